#include "encoded_text.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <vector>

namespace zev::test {

QByteArray encodeText(const QString& text, const char* encoding)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &status);
    std::vector<char> out(size_t(text.size()) * 4 + 16);
    const int32_t length = ucnv_fromUChars(converter, out.data(), int32_t(out.size()),
        reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << encoding;
    return QByteArray(out.data(), length);
}

} // namespace zev::test
