#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace zev::test {

// Word 97-2003 and PowerPoint 97-2003 files reduced to the records that say whether a password protects them,
// each with text runs after its records that a scan of the raw bytes would find (in 8-bit text for Word, in
// UTF-16 for PowerPoint), as an encrypted file's bytes give noise that passes for text.

inline constexpr std::uint16_t kWord97Ident = 0xA5EC;
inline constexpr std::uint16_t kWord6Ident = 0xA5DC;
inline constexpr std::uint16_t kFibEncrypted = 0x0100;
inline constexpr std::uint16_t kFibWhichTableStream = 0x0200;
inline constexpr std::uint16_t kFibObfuscated = 0x8000;

// A .doc whose WordDocument stream starts with a File Information Block of `ident` and `flags`.
QString writeWordDocumentRecords(const QString& path, std::uint16_t ident, std::uint16_t flags);

inline constexpr std::uint32_t kPlainDocumentToken = 0xE391C05F;
inline constexpr std::uint32_t kEncryptedDocumentToken = 0xF3D1C4DF;

// A .ppt: its Current User record, and a PowerPoint Document stream of a document container, an encryption
// session record (CryptSession10Container), and its edits with their persist directories.
struct PresentationRecords {
    std::uint32_t headerToken = kPlainDocumentToken;
    enum class Session {
        None,             // the current edit names no encryption session (its short form)
        InCurrentEdit,    // it does, and its own persist directory maps it to the session record
        InEarlierEdit,    // it does, and the directory of the edit saved before it maps it
        NotASession,      // it does, and the id maps to the document container
        ChainLoops,       // it does, its directory lacks the id, and it names itself as the edit saved before it
    } session = Session::None;
    bool encryptedSummary = false; // an EncryptedSummary stream (the properties encrypted)
};
QString writePresentationRecords(const QString& path, const PresentationRecords& records);

} // namespace zev::test
