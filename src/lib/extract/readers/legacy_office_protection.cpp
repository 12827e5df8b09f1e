#include "extract/readers/legacy_office_protection.h"

#include "extract/readers/xls/compound_file.h"
#include "extract/readers/xls/little_endian.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zev {

namespace {

using cfb::CompoundFile;
using cfb::CompoundStream;
using cfb::StreamEntry;

// The first bytes of a Word File Information Block: wIdent (Word 97 and later, or Word 6 and 95), and the
// flags word at offset 10 with fEncrypted (also set for Word's XOR obfuscation, which a password opens too).
constexpr std::uint16_t kWord97Ident = 0xA5EC;
constexpr std::uint16_t kWord6Ident = 0xA5DC;
constexpr std::size_t kFibFlagsOffset = 10;
constexpr std::uint16_t kFibEncrypted = 0x0100;

// PowerPoint's records: a header of 8 bytes (version and instance, type, length), then the record.
constexpr std::size_t kRecordHeaderSize = 8;
constexpr std::uint16_t kCurrentUserAtom = 0x0FF6;
constexpr std::uint16_t kUserEditAtom = 0x0FF5;
constexpr std::uint16_t kPersistDirectoryAtom = 0x1772;
constexpr std::uint16_t kCryptSession10Container = 0x2F14;
// CurrentUserAtom.headerToken of an encrypted document (an unencrypted one has 0xE391C05F).
constexpr std::uint32_t kEncryptedDocumentToken = 0xF3D1C4DF;
// A UserEditAtom of this length ends with encryptSessionPersistIdRef; one of 0x1C bytes has none.
constexpr std::uint32_t kEditWithEncryptionLength = 0x20;
// The persist directories read while looking for the encryption session, in bytes all told: a chain of
// edits that names the same large directory again and again is given up on.
constexpr std::size_t kMaxDirectoryBytes = 8u << 20;

class Compound {
public:
    static std::optional<Compound> open(const QString& path)
    {
        auto file = CompoundFile::open(path);
        if (!file)
            return std::nullopt;
        Compound compound;
        compound.m_file = std::move(file.value());
        compound.m_streams = compound.m_file->rootStreams();
        return compound;
    }

    // Stream names compare without regard to case, as in the compound file's directory.
    const StreamEntry* stream(const char* name) const
    {
        for (const StreamEntry& entry : m_streams)
            if (entry.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return &entry;
        return nullptr;
    }

    std::unique_ptr<CompoundStream> openStream(const char* name)
    {
        const StreamEntry* entry = stream(name);
        if (!entry)
            return nullptr;
        auto opened = m_file->openStream(*entry);
        return opened ? std::move(opened.value()) : nullptr;
    }

    // A protected .docx, .xlsx or .pptx: the encrypted package and how it was encrypted.
    bool holdsEncryptedPackage() const { return stream("EncryptionInfo") && stream("EncryptedPackage"); }

private:
    Compound() = default;
    std::unique_ptr<CompoundFile> m_file;
    std::vector<StreamEntry> m_streams;
};

// Reads a PowerPoint record's header at `offset`: its type and length.
struct RecordHeader {
    std::uint16_t type = 0;
    std::uint32_t length = 0;
};
std::optional<RecordHeader> recordAt(CompoundStream& stream, std::int64_t offset)
{
    std::uint8_t header[kRecordHeaderSize];
    if (!stream.read(offset, sizeof header, header))
        return std::nullopt;
    return RecordHeader { u16At(header + 2), u32At(header + 4) };
}

// Where the persist directory at `offset` puts the object `id`: its entries are runs of consecutive ids, each
// a word (the first id in its low 20 bits, the count in its high 12) and an offset per id.
std::optional<std::uint32_t> persistOffset(CompoundStream& stream, std::int64_t offset, std::uint32_t id, std::size_t& budget)
{
    const auto header = recordAt(stream, offset);
    if (!header || header->type != kPersistDirectoryAtom || header->length > budget || header->length > stream.size())
        return std::nullopt;
    budget -= header->length;
    std::vector<std::uint8_t> entries(header->length);
    if (!stream.read(offset + std::int64_t(kRecordHeaderSize), entries.size(), entries.data()))
        return std::nullopt;
    for (std::size_t at = 0; at + 4 <= entries.size();) {
        const std::uint32_t word = u32At(entries.data() + at);
        const std::uint32_t first = word & 0xFFFFFu;
        const std::uint32_t count = word >> 20;
        at += 4;
        if (id >= first && id - first < count) {
            const std::size_t place = at + 4 * std::size_t(id - first);
            return place + 4 <= entries.size() ? std::optional(u32At(entries.data() + place)) : std::nullopt;
        }
        at += 4 * std::size_t(count);
    }
    return std::nullopt;
}

// Whether the UserEditAtom at `offset` (the current edit) names an encryption session: its persist object, found
// in the directory of that edit or of an earlier one (an incremental save writes only what it changed), is a
// CryptSession10Container.
bool currentEditIsEncrypted(CompoundStream& stream, std::uint32_t offset)
{
    const auto current = recordAt(stream, offset);
    if (!current || current->type != kUserEditAtom || current->length < kEditWithEncryptionLength)
        return false;
    std::uint8_t edit[kRecordHeaderSize + kEditWithEncryptionLength];
    if (!stream.read(offset, sizeof edit, edit))
        return false;
    const std::uint32_t session = u32At(edit + 36);
    if (session == 0)
        return false;
    std::size_t budget = kMaxDirectoryBytes;
    // Each edit lies before the one saved after it: a chain that does not go back is damaged.
    for (std::uint32_t at = offset;;) {
        const auto header = recordAt(stream, at);
        if (!header || header->type != kUserEditAtom || !stream.read(at, 28, edit))
            return false;
        if (const auto found = persistOffset(stream, u32At(edit + 20), session, budget)) {
            const auto record = recordAt(stream, *found);
            return record && record->type == kCryptSession10Container;
        }
        const std::uint32_t earlier = u32At(edit + 16);
        if (earlier == 0 || earlier >= at)
            return false;
        at = earlier;
    }
}

} // namespace

bool isPasswordProtectedWordDocument(const QString& path)
{
    try {
        auto compound = Compound::open(path);
        if (!compound)
            return false;
        if (compound->holdsEncryptedPackage())
            return true;
        const auto word = compound->openStream("WordDocument");
        std::uint8_t fib[kFibFlagsOffset + 2];
        if (!word || !word->read(0, sizeof fib, fib))
            return false;
        const std::uint16_t ident = u16At(fib);
        return (ident == kWord97Ident || ident == kWord6Ident) && (u16At(fib + kFibFlagsOffset) & kFibEncrypted) != 0;
    } catch (...) {
        return false;
    }
}

bool isPasswordProtectedPresentation(const QString& path)
{
    try {
        auto compound = Compound::open(path);
        if (!compound)
            return false;
        if (compound->holdsEncryptedPackage() || compound->stream("EncryptedSummary"))
            return true;
        const auto user = compound->openStream("Current User");
        const auto document = compound->openStream("PowerPoint Document");
        // CurrentUserAtom: its header, size, headerToken and offsetToCurrentEdit.
        std::uint8_t atom[kRecordHeaderSize + 12];
        if (!user || !document || !user->read(0, sizeof atom, atom) || u16At(atom + 2) != kCurrentUserAtom)
            return false;
        return u32At(atom + 12) == kEncryptedDocumentToken || currentEditIsEncrypted(*document, u32At(atom + 16));
    } catch (...) {
        return false;
    }
}

} // namespace zev
