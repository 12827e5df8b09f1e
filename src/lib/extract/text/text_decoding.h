#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

class QIODevice;

#include <memory>
#include <optional>

namespace zev {

// Decodes bytes of a named encoding ("utf-8", "gbk", "utf-16le", "latin1", "JOHAB", ...), dropping bytes that do
// not decode. Qt 6.4 has no GBK codec, so every legacy decoding of the program goes here: through ICU, and
// through the C library's iconv for the encodings ICU has no table for (JOHAB, ISO-8859-16, VISCII, ...).
// Feed a file in chunks: a character split between two chunks is decoded whole. Not thread-safe: one per caller.
class StreamingDecoder final {
public:
    // What becomes of bytes that do not decode: dropped, or each sequence replaced by kDroppedMark so a
    // caller sees where text lost bytes.
    enum class InvalidBytes { Drop, Mark };
    static constexpr char16_t kDroppedMark = 0xFFFD;

    // Fails (OSError) when neither ICU nor iconv knows the encoding. ISO-2022-JP gives the characters the JIS
    // standard (and iconv) gives for its six codes that ICU maps to Windows' full-width forms (a wave dash, not
    // a full-width tilde); ISO-2022-JP, -KR and -CN keep an ESC that starts none of their escape sequences, as
    // iconv does.
    static Result<std::unique_ptr<StreamingDecoder>> create(const QString& encoding, InvalidBytes invalid = InvalidBytes::Drop);
    ~StreamingDecoder();
    StreamingDecoder(const StreamingDecoder&) = delete;
    StreamingDecoder& operator=(const StreamingDecoder&) = delete;

    // Decodes the next chunk; `last` flushes a trailing incomplete sequence (it is dropped).
    QString feed(const char* data, qsizetype size, bool last);

    class Backend; // ICU's converter or iconv's

private:
    explicit StreamingDecoder(std::unique_ptr<Backend> backend);
    std::unique_ptr<Backend> m_backend;
};

// One-shot decoding of a whole buffer, dropping undecodable bytes (or marking each sequence with
// StreamingDecoder::kDroppedMark). An unknown encoding gives empty text.
QString decodeDroppingInvalid(const QByteArray& bytes, const QString& encoding);
QString decodeMarkingInvalid(const QByteArray& bytes, const QString& encoding);

// How many bytes from the start of a text file decide its encoding.
inline constexpr qint64 kEncodingSampleBytes = 64 * 1024;

struct TextEncoding {
    QString name;       // a name ICU knows ("utf-8", "UTF-16LE", "GB18030", "Big5", ...)
    int bomLength = 0;  // bytes of a byte-order mark to skip
};

// The encoding whose byte-order mark starts `bytes` (UTF-8, UTF-32LE, UTF-32BE, UTF-16LE, UTF-16BE; the
// four-byte marks are tested first, as FF FE 00 00 also starts with the UTF-16LE mark); nothing without one.
std::optional<TextEncoding> byteOrderMark(const QByteArray& bytes);

// The encoding of a text from its first bytes: a byte-order mark decides; bytes that hold no NUL byte and are
// UTF-8 (a sequence cut off at the end of the sample included), save a few stray bytes among many multi-byte
// characters, are UTF-8; bytes with NUL bytes (UTF-16 without a mark among them) are what ICU's charset
// detector names; anything else is in a legacy code page (detectLegacyEncoding); UTF-8 where no detector
// names an encoding the decoder knows.
TextEncoding detectTextEncoding(const QByteArray& sample);

// Reads a text from an open device in its detected encoding, dropping bytes that do not decode and the
// byte-order mark, and stops once `maxChars` code points are read (all of it when negative; the result may
// run a little past the limit: cut it). Fails (OSError) with the device's error text when reading fails.
// The one text-file decoding of the program: the content extractor and the document loader use it.
Result<QString> readDecodedText(QIODevice& device, qsizetype maxChars);

// The ICU name of the encoding a document declares by `label` (a charset of an HTML page, the encoding of an
// XML declaration), read as browsers read labels: the GB2312 and GBK family is GB18030 (its superset), Big5 is
// Big5-HKSCS, EUC-KR is windows-949, Latin-1 and ASCII are windows-1252, and a UTF-16 or UTF-32 label is UTF-8
// (a label read as ASCII bytes is not in those). Empty for a label ICU does not know.
QString encodingForLabel(const QByteArray& label);

// Whether `encoding` (a name ICU knows) writes its text in 7-bit bytes with escapes or shifts between
// character sets: ISO-2022-JP, -KR and -CN, HZ, UTF-7.
bool isSevenBitEncoding(const QString& encoding);

// Whether ICU's converter of `encoding` reads more than one byte a character (Shift_JIS, GB18030, Big5,
// EUC-KR, ...).
bool isMultiByteEncoding(const QString& encoding);

// The bytes without a UTF-8 sequence that their end cuts short (of a document read only in part): a decoder
// drops such a sequence.
QByteArrayView withoutCutUtf8Sequence(QByteArrayView bytes);

// What decodes a document whose encoding no byte-order mark or declaration gives.
enum class UndeclaredEncoding { Detect, Utf8 };

// The text of a whole document: its byte-order mark decides (and is dropped), then the encoding it declares
// (`declaredLabel`, see encodingForLabel), else detectTextEncoding or UTF-8. Bytes that are valid UTF-8 are
// read as UTF-8 whatever they declare: a declaration left over from before a page was converted to UTF-8 is
// not followed; only a 7-bit encoding declared for bytes that are all 7-bit wins over UTF-8 (ISO-2022-JP is
// ASCII as far as UTF-8 goes). Undecodable bytes are dropped.
QString decodeDocument(const QByteArray& bytes, const QByteArray& declaredLabel, UndeclaredEncoding undeclared);

// The encoding decodeDocument reads a whole document in, and the byte-order mark it skips.
TextEncoding documentEncoding(const QByteArray& bytes, const QByteArray& declaredLabel, UndeclaredEncoding undeclared);

// The text of an XML document (an e-book chapter): its byte-order mark, then the encoding of its XML
// declaration, else UTF-8, the XML default.
QString decodeXmlDocument(const QByteArray& bytes);

// UTF-8, dropping undecodable bytes.
inline QString decodeUtf8DroppingInvalid(const QByteArray& bytes)
{
    return decodeDroppingInvalid(bytes, QStringLiteral("utf-8"));
}

} // namespace zev
