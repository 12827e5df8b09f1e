#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zev::biff {

// The RC4 stream cipher: a key schedule and the key stream XORed over the data.
class Rc4 {
public:
    explicit Rc4(const QByteArray& key);
    void apply(std::uint8_t* data, std::size_t size);
    void skip(std::size_t count);

private:
    std::uint8_t nextByte();

    std::array<std::uint8_t, 256> m_state {};
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
};

// Undoes the encryption of record bodies in a workbook stream saved with a password. Not shared between threads.
class RecordDecryptor {
public:
    virtual ~RecordDecryptor() = default;
    // Decrypts `size` bytes in place that lie at `streamOffset` in the workbook stream.
    virtual void decrypt(std::uint8_t* data, std::size_t size, std::int64_t streamOffset) = 0;
};

// Whether the body of a record of `type` is encrypted in a workbook with a FILEPASS record: a few records
// (the BOF records, FILEPASS itself, the interface and sharing headers) are stored as they are.
bool recordBodyEncrypted(std::uint16_t type);

// Excel encrypts a workbook with this password when it is saved with a protected structure and no password
// to open it, and tries it before it asks for one.
inline constexpr char kDefaultPassword[] = "VelvetSweatshop";

// What a FILEPASS record says about opening the workbook with the default password, from its header alone.
struct FilePassVerdict {
    enum class Kind {
        Decryptable,       // the default password opens it: `decryptor` undoes the encryption
        OtherPassword,     // it needs a password of its own
        DefaultObfuscated, // the default password opens it, by the older XOR obfuscation this reader does not undo
        Unknown,           // an encryption this reader does not know, or a damaged record
    };
    Kind kind = Kind::Unknown;
    std::unique_ptr<RecordDecryptor> decryptor;
};
// `body` is the FILEPASS record's body; `biff5` for Excel 5 and 95, whose record holds only XOR obfuscation.
FilePassVerdict checkDefaultPassword(const std::uint8_t* body, std::size_t size, bool biff5);

// The 16-bit verifier that XOR obfuscation stores for an 8-bit password.
std::uint16_t xorPasswordVerifier(const QByteArray& password);

} // namespace zev::biff
