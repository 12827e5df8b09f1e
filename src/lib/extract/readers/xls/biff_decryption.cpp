/*
 * Finds out whether a workbook's encryption yields to kDefaultPassword and, for the two RC4 forms,
 * builds the object that decrypts its records. checkDefaultPassword picks the form from the record
 * body, and the check for that form derives block 0's key and tests it on the stored verifier. On
 * a match the same key function moves into a BlockRc4Decryptor, which the verdict then owns. The
 * XOR form is only recognised: its verdict is given no decryptor here.
 */
#include "extract/readers/xls/biff_decryption.h"

#include "extract/readers/xls/biff_stream.h"

#include <QCryptographicHash>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace zev::biff {

Rc4::Rc4(const QByteArray& key)
{
    for (int i = 0; i < 256; ++i)
        m_state[size_t(i)] = std::uint8_t(i);
    // The key's size is the divisor in the loop below, so an empty key has to leave here, with the
    // state still in counting order.
    if (key.isEmpty())
        return;
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = std::uint8_t(j + m_state[size_t(i)] + std::uint8_t(key[i % key.size()]));
        std::swap(m_state[size_t(i)], m_state[j]);
    }
}

// Each call moves the state on by one step, so the bytes come in one fixed order and cannot be
// revisited without a new Rc4.
std::uint8_t Rc4::nextByte()
{
    ++m_i;
    m_j = std::uint8_t(m_j + m_state[m_i]);
    std::swap(m_state[m_i], m_state[m_j]);
    return m_state[std::uint8_t(m_state[m_i] + m_state[m_j])];
}

// XOR undoes itself, so this both encrypts and decrypts. A second call goes on in the key stream
// where the first ended.
void Rc4::apply(std::uint8_t* data, std::size_t size)
{
    for (std::size_t k = 0; k < size; ++k)
        data[k] ^= nextByte();
}

// RC4 cannot jump ahead: the skipped bytes are generated and dropped.
void Rc4::skip(std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        nextByte();
}

// Tells which records keep a plain body even in an encrypted workbook. A type not listed counts as
// encrypted.
bool recordBodyEncrypted(std::uint16_t type)
{
    switch (type) {
    case kBof:
    case kFilePass:
    case 0x00E1: // INTERFACEHDR
    case 0x0138: // RRDHEAD
    case 0x0194: // USREXCL
    case 0x0195: // FILELOCK
    case 0x0196: // RRDINFO
        return false;
    default:
        return true;
    }
}

// For the one-byte password "A" the bytes are 01 41: the fold gives 0x0041, then 0x0082 ^ 0x01 =
// 0x0083, and the last XOR makes it 0xCEC8.
std::uint16_t xorPasswordVerifier(const QByteArray& password)
{
    // The password's length and its bytes, folded from the last byte to the length.
    QByteArray bytes = QByteArray(1, char(password.size())) + password;
    std::uint16_t verifier = 0;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        // A rotation within 15 bits: bit 14 comes back as bit 0, so 0x4000 turns into 0x0001.
        const std::uint16_t carried = (verifier & 0x4000) ? 1 : 0;
        verifier = std::uint16_t(((verifier << 1) & 0x7FFF) | carried) ^ std::uint8_t(bytes[i]);
    }
    return verifier ^ 0xCE4B;
}

namespace {

// RC4 restarts with a key of its own at each 1,024-byte block of the workbook stream, counted from the
// stream's start whether or not the bytes there are encrypted (record headers never are).
class BlockRc4Decryptor final : public RecordDecryptor {
public:
    using KeyOfBlock = std::function<QByteArray(std::uint32_t block)>;
    explicit BlockRc4Decryptor(KeyOfBlock keyOfBlock)
        : m_keyOfBlock(std::move(keyOfBlock))
    {
    }

    // Decrypts in place and splits the data at block borders: 100 bytes at offset 1000 are 24
    // bytes under block 0's key and 76 under block 1's. The offset must be the data's true place
    // in the stream, as both key and key stream position follow from it.
    void decrypt(std::uint8_t* data, std::size_t size, std::int64_t streamOffset) override
    {
        while (size > 0) {
            const auto block = std::uint32_t(streamOffset / kBlockSize);
            const auto within = std::size_t(streamOffset % kBlockSize);
            // The key stream only runs forward, so a step back within a block needs a fresh cipher
            // just as a new block does.
            if (!m_cipher || block != m_block || within < m_within) {
                m_cipher.emplace(m_keyOfBlock(block));
                m_block = block;
                m_within = 0;
            }
            // Bytes passed over since the last call still use up key stream: after bytes 0 to 99,
            // a call at offset 104 drops four.
            m_cipher->skip(within - m_within);
            const std::size_t taken = std::min(size, kBlockSize - within);
            m_cipher->apply(data, taken);
            m_within = within + taken;
            data += taken;
            size -= taken;
            streamOffset += std::int64_t(taken);
        }
    }

private:
    static constexpr std::size_t kBlockSize = 1024;
    KeyOfBlock m_keyOfBlock;
    std::optional<Rc4> m_cipher;
    std::uint32_t m_block = 0;
    std::size_t m_within = 0; // the key stream's place in the current block
};

QByteArray littleEndian32(std::uint32_t value)
{
    const char bytes[4] = { char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char((value >> 24) & 0xFF) };
    return QByteArray(bytes, 4);
}

QByteArray passwordBytes()
{
    const QString password = QString::fromLatin1(kDefaultPassword);
    QByteArray bytes;
    for (QChar c : password) { // UTF-16LE
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray hashOf(QCryptographicHash::Algorithm algorithm, const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, algorithm);
}

// Decrypts the stored verifier and its hash with block 0's key: the password is right when the hash is the
// verifier's.
bool verifierMatches(const QByteArray& blockZeroKey, QByteArray verifier, QByteArray verifierHash, QCryptographicHash::Algorithm algorithm)
{
    // One cipher serves both fields, in this order: the hash was encrypted with the key stream
    // that follows the verifier's 16 bytes.
    Rc4 cipher(blockZeroKey);
    cipher.apply(reinterpret_cast<std::uint8_t*>(verifier.data()), std::size_t(verifier.size()));
    cipher.apply(reinterpret_cast<std::uint8_t*>(verifierHash.data()), std::size_t(verifierHash.size()));
    return hashOf(algorithm, verifier) == verifierHash;
}

FilePassVerdict decryptable(BlockRc4Decryptor::KeyOfBlock keyOfBlock)
{
    FilePassVerdict verdict;
    verdict.kind = FilePassVerdict::Kind::Decryptable;
    verdict.decryptor = std::make_unique<BlockRc4Decryptor>(std::move(keyOfBlock));
    return verdict;
}

FilePassVerdict verdictOf(FilePassVerdict::Kind kind)
{
    FilePassVerdict verdict;
    verdict.kind = kind;
    return verdict;
}

// The older RC4 form: a salt, the verifier and its MD5 hash, keys from MD5.
FilePassVerdict checkRc4(const std::uint8_t* header, std::size_t size)
{
    // Four version bytes, then salt, verifier and hash of 16 bytes each, at offsets 4, 20 and 36.
    if (size < 4 + 48)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const QByteArray salt(reinterpret_cast<const char*>(header + 4), 16);
    const QByteArray verifier(reinterpret_cast<const char*>(header + 20), 16);
    const QByteArray verifierHash(reinterpret_cast<const char*>(header + 36), 16);
    const QByteArray truncated = hashOf(QCryptographicHash::Md5, passwordBytes()).left(5);
    QByteArray repeated;
    // Five hash bytes and the 16 of the salt, sixteen times over, make 336 bytes. Their MD5 is
    // again cut to five, but each block's key is a whole 16-byte MD5.
    for (int i = 0; i < 16; ++i)
        repeated += truncated + salt;
    const QByteArray keyMaterial = hashOf(QCryptographicHash::Md5, repeated).left(5);
    auto keyOfBlock = [keyMaterial](std::uint32_t block) { return hashOf(QCryptographicHash::Md5, keyMaterial + littleEndian32(block)); };
    if (!verifierMatches(keyOfBlock(0), verifier, verifierHash, QCryptographicHash::Md5))
        return verdictOf(FilePassVerdict::Kind::OtherPassword);
    return decryptable(std::move(keyOfBlock));
}

// The CryptoAPI form: an encryption header naming RC4, SHA-1 and the key size, then the salt, the verifier
// and its SHA-1 hash.
FilePassVerdict checkCryptoApi(const std::uint8_t* header, std::size_t size)
{
    if (size < 12)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const std::uint32_t headerSize = u32At(header + 8);
    // The lower bound covers the fields read below, up to offset 20. The upper one keeps the
    // verifier size from wrapping below zero.
    if (headerSize < 32 || headerSize > size - 12)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const std::uint8_t* encryption = header + 12;
    const std::uint32_t algorithm = u32At(encryption + 8);
    const std::uint32_t hashAlgorithm = u32At(encryption + 12);
    std::uint32_t keyBits = u32At(encryption + 16);
    if (keyBits == 0)
        keyBits = 40;
    // Zero for either algorithm is taken as RC4 or SHA-1. Whole bytes from 40 to 128 bits mean a
    // key of 5 to 16 of the hash's 20 bytes.
    if ((algorithm != 0 && algorithm != 0x6801) || (hashAlgorithm != 0 && hashAlgorithm != 0x8004) || keyBits < 40 || keyBits > 128
        || keyBits % 8 != 0)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const std::uint8_t* verifierPart = encryption + headerSize;
    const std::size_t verifierSize = size - 12 - headerSize;
    // The sizes of salt and hash stand before them, at 0 and 36, and must be 16 and 20, since the
    // offsets below are fixed.
    if (verifierSize < 4 + 16 + 16 + 4 + 20 || u32At(verifierPart) != 16 || u32At(verifierPart + 36) != 20)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const QByteArray salt(reinterpret_cast<const char*>(verifierPart + 4), 16);
    const QByteArray verifier(reinterpret_cast<const char*>(verifierPart + 20), 16);
    const QByteArray verifierHash(reinterpret_cast<const char*>(verifierPart + 40), 20);
    const QByteArray passwordHash = hashOf(QCryptographicHash::Sha1, salt + passwordBytes());
    // Captures by value, because the decryptor calls this after the function has returned. The
    // zeros added to a 40-bit key matter: RC4 repeats its key over the state, so five bytes alone
    // would give another key stream.
    auto keyOfBlock = [passwordHash, keyBits](std::uint32_t block) {
        QByteArray key = hashOf(QCryptographicHash::Sha1, passwordHash + littleEndian32(block)).left(int(keyBits / 8));
        // A 40-bit key is used as 128 bits whose last 88 are zero.
        if (keyBits == 40)
            key += QByteArray(11, '\0');
        return key;
    };
    if (!verifierMatches(keyOfBlock(0), verifier, verifierHash, QCryptographicHash::Sha1))
        return verdictOf(FilePassVerdict::Kind::OtherPassword);
    return decryptable(std::move(keyOfBlock));
}

// Compares only the second word, the verifier; the first is left unread.
FilePassVerdict checkXor(const std::uint8_t* obfuscation, std::size_t size)
{
    if (size < 4)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const bool isDefault = u16At(obfuscation + 2) == xorPasswordVerifier(QByteArray(kDefaultPassword));
    return verdictOf(isDefault ? FilePassVerdict::Kind::DefaultObfuscated : FilePassVerdict::Kind::OtherPassword);
}

} // namespace

// A BIFF5 body starts directly with the XOR words, while later ones put a type word first: 0 for
// XOR, 1 for RC4. A body too short for its form, or a version not listed, gives Unknown.
FilePassVerdict checkDefaultPassword(const std::uint8_t* body, std::size_t size, bool biff5)
{
    if (biff5)
        return checkXor(body, size);
    if (size < 2)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const std::uint16_t encryption = u16At(body);
    if (encryption == 0)
        return checkXor(body + 2, size - 2);
    if (encryption != 1 || size < 6)
        return verdictOf(FilePassVerdict::Kind::Unknown);
    const std::uint16_t major = u16At(body + 2);
    const std::uint16_t minor = u16At(body + 4);
    // Both RC4 checks get the body from its version words on, and count their offsets from there.
    if (major == 1 && minor == 1)
        return checkRc4(body + 2, size - 2);
    if (major >= 2 && major <= 4 && minor == 2)
        return checkCryptoApi(body + 2, size - 2);
    return verdictOf(FilePassVerdict::Kind::Unknown);
}

} // namespace zev::biff
