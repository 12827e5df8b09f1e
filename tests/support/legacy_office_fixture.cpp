#include "support/legacy_office_fixture.h"

#include "support/compound_file_fixture.h"
#include "support/encoded_text.h"

#include <QtEndian>

namespace zev::test {

namespace {

const char* const kRuns[] = { "Quarterly budget review", "Travel expenses summary", "Approved by the board",
    "Closing remarks and questions from staff" };

QByteArray u16(std::uint16_t value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray u32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A PowerPoint record: version and instance, type, length, then its bytes.
QByteArray record(std::uint16_t versionAndInstance, std::uint16_t type, const QByteArray& body)
{
    return u16(versionAndInstance) + u16(type) + u32(std::uint32_t(body.size())) + body;
}

// A persist directory of one run of ids from 1.
QByteArray persistDirectory(const std::vector<std::uint32_t>& offsets)
{
    QByteArray body = u32(1u | (std::uint32_t(offsets.size()) << 20));
    for (std::uint32_t offset : offsets)
        body += u32(offset);
    return record(0x0000, 0x1772, body);
}

// A UserEditAtom; `session` 0 writes its short form, without encryptSessionPersistIdRef.
QByteArray userEdit(std::uint32_t lastEdit, std::uint32_t directory, std::uint32_t session)
{
    QByteArray body = u32(256) + u16(0) + QByteArray(1, '\0') + QByteArray(1, '\3') + u32(lastEdit) + u32(directory) + u32(1) + u32(3)
        + u16(1) + u16(0);
    if (session != 0)
        body += u32(session);
    return record(0x0000, 0x0FF5, body);
}

} // namespace

QString writeWordDocumentRecords(const QString& path, std::uint16_t ident, std::uint16_t flags)
{
    // wIdent, nFib, unused, lid, pnNext, then the flags word; the rest of a FIB's 32-byte base left empty.
    QByteArray stream = u16(ident) + u16(0x00C1) + u16(0) + u16(0x0409) + u16(0) + u16(flags) + QByteArray(20, '\0');
    for (const char* run : kRuns)
        stream += QByteArray::fromHex("00ff01fe0203") + run;
    stream += QByteArray(600, '\0');
    return writeCompoundFile(path, { { "WordDocument", stream }, { "1Table", QByteArray(512, '\0') } });
}

QString writePresentationRecords(const QString& path, const PresentationRecords& records)
{
    using Session = PresentationRecords::Session;
    QByteArray content;
    for (const char* run : kRuns)
        content += QByteArray::fromHex("00ff01fe0203") + encodeText(QString::fromLatin1(run), "UTF-16LE");
    QByteArray document = record(0x000F, 0x03E8, content); // the document container (its atoms stand for ciphertext)
    const std::uint32_t sessionRecord = std::uint32_t(document.size());
    // An RC4 CryptoAPI encryption header stands for the session's EncryptionInfo.
    document += record(0x000F, 0x2F14, u16(4) + u16(2) + u32(0x04) + QByteArray(64, '\x5A'));
    const std::uint32_t session = records.session == Session::None ? 0 : 2;
    const std::uint32_t sessionTarget = records.session == Session::NotASession ? 0 : sessionRecord;
    std::uint32_t currentEdit = 0;
    if (records.session == Session::InEarlierEdit || records.session == Session::ChainLoops) {
        // The first save's directory and edit, then a second edit whose directory maps the document alone.
        const std::uint32_t firstDirectory = std::uint32_t(document.size());
        document += persistDirectory({ 0, sessionTarget });
        const std::uint32_t firstEdit = std::uint32_t(document.size());
        document += userEdit(0, firstDirectory, session);
        const std::uint32_t secondDirectory = std::uint32_t(document.size());
        document += persistDirectory({ 0 });
        currentEdit = std::uint32_t(document.size());
        document += userEdit(records.session == Session::ChainLoops ? currentEdit : firstEdit, secondDirectory, session);
    } else {
        const std::uint32_t directory = std::uint32_t(document.size());
        document += persistDirectory({ 0, sessionTarget });
        currentEdit = std::uint32_t(document.size());
        document += userEdit(0, directory, session);
    }
    document += QByteArray(600, '\0');
    const QByteArray userName = "Tester";
    const QByteArray currentUser = record(0x0000, 0x0FF6,
        u32(0x14) + u32(records.headerToken) + u32(currentEdit) + u16(std::uint16_t(userName.size())) + u16(0x03F4) + QByteArray(1, '\3')
            + QByteArray(1, '\0') + u16(0) + userName + u32(8));
    CompoundStreams streams { { "Current User", currentUser }, { "PowerPoint Document", document } };
    if (records.encryptedSummary)
        streams.push_back({ "EncryptedSummary", QByteArray(200, '\x33') });
    return writeCompoundFile(path, streams);
}

} // namespace zev::test
