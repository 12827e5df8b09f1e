#include "extract/text_decoding.h"

#include "common/text_cut.h"

#include <QIODevice>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>

#include <vector>

namespace zev {

namespace {

void markInvalidBytes(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason, UErrorCode* error)
{
    if (reason > UCNV_IRREGULAR) // reset, close, clone: nothing to write
        return;
    const UChar mark = StreamingDecoder::kDroppedMark;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &mark, 1, 0, error);
}

} // namespace

Result<std::unique_ptr<StreamingDecoder>> StreamingDecoder::create(const QString& encoding, InvalidBytes invalid)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding.toLatin1().constData(), &status);
    if (U_FAILURE(status) || !converter) {
        if (converter)
            ucnv_close(converter);
        return Error(QStringLiteral("OSError"), QStringLiteral("unknown encoding %1").arg(encoding));
    }
    status = U_ZERO_ERROR;
    if (invalid == InvalidBytes::Mark)
        ucnv_setToUCallBack(converter, markInvalidBytes, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
    return std::unique_ptr<StreamingDecoder>(new StreamingDecoder(converter));
}

StreamingDecoder::~StreamingDecoder()
{
    ucnv_close(static_cast<UConverter*>(m_converter));
}

QString StreamingDecoder::feed(const char* data, qsizetype size, bool last)
{
    auto* converter = static_cast<UConverter*>(m_converter);
    QString out;
    std::vector<UChar> buffer(static_cast<size_t>(std::max<qsizetype>(size, 0)) + 64);
    const char* source = data;
    const char* sourceEnd = data + std::max<qsizetype>(size, 0);
    for (;;) {
        UChar* target = buffer.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, buffer.data() + buffer.size(), &source, sourceEnd, nullptr, last, &status);
        out.append(reinterpret_cast<const QChar*>(buffer.data()), target - buffer.data());
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        break; // any other failure of a skipping converter leaves nothing more to decode
    }
    return out;
}

QString decodeDroppingInvalid(const QByteArray& bytes, const QString& encoding)
{
    auto decoder = StreamingDecoder::create(encoding);
    if (!decoder)
        return {};
    return decoder.value()->feed(bytes.constData(), bytes.size(), true);
}

namespace {

bool startsWith(const QByteArray& bytes, std::initializer_list<unsigned char> prefix)
{
    if (bytes.size() < qsizetype(prefix.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char byte : prefix)
        if (static_cast<unsigned char>(bytes.at(i++)) != byte)
            return false;
    return true;
}

// Text in UTF-8, or in UTF-8 that a few stray bytes spoil (a byte of another encoding pasted in): its
// multi-byte characters outnumber the sequences that do not decode at least four to one. The charset
// detector names a single-byte encoding for the spoilt kind, which would misread every character the stray
// bytes did not touch. Text in another encoding decodes mostly as errors.
bool mostlyUtf8(const QByteArray& sample)
{
    QStringDecoder decoder(QStringDecoder::Utf8); // stateful: a sequence cut off at the end is no error
    const QString decoded = decoder.decode(sample);
    qsizetype characters = 0;
    qsizetype errors = 0;
    for (const QChar c : decoded) {
        if (c.unicode() == 0xFFFD)
            ++errors;
        else if (c.unicode() >= 0x80 && !c.isLowSurrogate())
            ++characters;
    }
    return characters >= 4 * errors;
}

QString detectedByIcu(const QByteArray& sample)
{
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = ucsdet_open(&status);
    if (U_FAILURE(status) || !detector)
        return {};
    QString name;
    ucsdet_setText(detector, sample.constData(), int32_t(sample.size()), &status);
    const UCharsetMatch* match = U_SUCCESS(status) ? ucsdet_detect(detector, &status) : nullptr;
    if (U_SUCCESS(status) && match) {
        const char* found = ucsdet_getName(match, &status);
        if (U_SUCCESS(status) && found)
            name = QString::fromLatin1(found);
    }
    ucsdet_close(detector);
    return name;
}

} // namespace

std::optional<TextEncoding> byteOrderMark(const QByteArray& bytes)
{
    if (startsWith(bytes, { 0xEF, 0xBB, 0xBF }))
        return TextEncoding { QStringLiteral("utf-8"), 3 };
    if (startsWith(bytes, { 0xFF, 0xFE, 0x00, 0x00 }))
        return TextEncoding { QStringLiteral("UTF-32LE"), 4 };
    if (startsWith(bytes, { 0x00, 0x00, 0xFE, 0xFF }))
        return TextEncoding { QStringLiteral("UTF-32BE"), 4 };
    if (startsWith(bytes, { 0xFF, 0xFE }))
        return TextEncoding { QStringLiteral("UTF-16LE"), 2 };
    if (startsWith(bytes, { 0xFE, 0xFF }))
        return TextEncoding { QStringLiteral("UTF-16BE"), 2 };
    return std::nullopt;
}

TextEncoding detectTextEncoding(const QByteArray& sample)
{
    const QByteArray head = sample.left(kEncodingSampleBytes);
    if (std::optional<TextEncoding> marked = byteOrderMark(head))
        return *marked;
    // NUL bytes are valid UTF-8 but never stand in a text: without a mark they mean UTF-16 (or UTF-32), which
    // the charset detector recognises.
    if (!head.contains('\0') && mostlyUtf8(head))
        return { QStringLiteral("utf-8"), 0 };
    const QString detected = detectedByIcu(head);
    if (!detected.isEmpty() && StreamingDecoder::create(detected))
        return { detected, 0 };
    return { QStringLiteral("utf-8"), 0 };
}

Result<QString> readDecodedText(QIODevice& device, qsizetype maxChars)
{
    const QByteArray sample = device.read(kEncodingSampleBytes);
    if (sample.isEmpty() && !device.atEnd())
        return Error(QStringLiteral("OSError"), device.errorString());
    const TextEncoding encoding = detectTextEncoding(sample);
    auto decoder = StreamingDecoder::create(encoding.name);
    if (!decoder)
        return decoder.error();
    const bool all = maxChars < 0;
    QString text = decoder.value()->feed(sample.constData() + encoding.bomLength, sample.size() - encoding.bomLength, device.atEnd());
    // Reads only as far as the limit needs: no encoding takes more than 4 bytes for a character.
    const qint64 chunk = all ? qint64(1024 * 1024) : std::max<qint64>(4096, qint64(maxChars) * 4 + 4);
    while (!device.atEnd() && (all || codePointCount(text) < maxChars)) {
        const QByteArray bytes = device.read(chunk);
        if (bytes.isEmpty()) {
            if (!device.atEnd())
                return Error(QStringLiteral("OSError"), device.errorString());
            break;
        }
        text += decoder.value()->feed(bytes.constData(), bytes.size(), device.atEnd());
    }
    return text;
}

} // namespace zev
