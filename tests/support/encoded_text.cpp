#include "encoded_text.h"

#include "extract/text/text_decoding.h"

#include <QBuffer>

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <vector>

namespace zev::test {

QByteArray encodeText(const QString& text, const char* encoding)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &status);
    if (U_FAILURE(status)) {
        const QByteArray bytes = iconvEncode(text, encoding);
        EXPECT_FALSE(bytes.isEmpty() && !text.isEmpty()) << encoding;
        return bytes;
    }
    std::vector<char> out(size_t(text.size()) * 4 + 16);
    const int32_t length = ucnv_fromUChars(converter, out.data(), int32_t(out.size()),
        reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << encoding;
    return QByteArray(out.data(), length);
}

namespace {

QByteArray iconvConvert(const QByteArray& input, const char* to, const char* from)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return {};
    QByteArray out(input.size() * 8 + 64, Qt::Uninitialized);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = size_t(input.size());
    char* target = out.data();
    size_t outLeft = size_t(out.size());
    const size_t converted = iconv(converter, &in, &inLeft, &target, &outLeft);
    const size_t flushed = converted == size_t(-1) ? converted : iconv(converter, nullptr, nullptr, &target, &outLeft);
    iconv_close(converter);
    if (flushed == size_t(-1))
        return {};
    out.truncate(target - out.data());
    return out;
}

} // namespace

QByteArray iconvEncode(const QString& text, const char* encoding)
{
    return iconvConvert(text.toUtf8(), encoding, "UTF-8");
}

QString iconvDecode(const QByteArray& bytes, const char* encoding)
{
    return QString::fromUtf8(iconvConvert(bytes, "UTF-8", encoding));
}

QString readAsTextFile(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const auto text = readDecodedText(buffer, -1);
    return text ? text.value() : QStringLiteral("<failed>");
}

} // namespace zev::test
