#include "extract/text_decoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <vector>

namespace zev {

Result<std::unique_ptr<StreamingDecoder>> StreamingDecoder::create(const QString& encoding)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding.toLatin1().constData(), &status);
    if (U_FAILURE(status) || !converter) {
        if (converter)
            ucnv_close(converter);
        return Error(QStringLiteral("OSError"), QStringLiteral("unknown encoding %1").arg(encoding));
    }
    status = U_ZERO_ERROR;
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

} // namespace zev
