#include "extract/readers/xls/biff_code_page.h"

#include "extract/text/rtf_text.h"
#include "extract/text/windows_code_pages.h"

#include "support/encoded_text.h"

#include <gtest/gtest.h>

namespace zev::test {

namespace {

QString decodedAs(std::uint16_t codePage, const QByteArray& bytes)
{
    biff::CodePageText text;
    text.setCodePage(codePage);
    return text.decode(bytes);
}

QString readRtf(const QByteArray& rtf)
{
    RtfTextReader reader;
    reader.feed(rtf.constData(), rtf.size());
    return reader.text();
}

} // namespace

// Fault pinned: the .xls reader and the RTF reader each had a table of code pages, and they read the same
// number differently: 936 as GBK in one and as GB18030 (without GBK's euro sign at 0x80) in the other, and
// Johab (1361) as Windows-1252 in both. An Excel 95 string in each code page of the one table reads as the
// same bytes read in an RTF document of that code page; Excel's own numbers read as the code pages they stand
// for; and UTF-16 (1200, which Excel 97 workbooks name) leaves 8-bit strings in Windows-1252.
TEST(BiffCodePageTest, EveryCodePageReadsAsInAnRtfDocument)
{
    QByteArray bytes;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        bytes += char(byte);
    for (const int codePage : windowsCodePages()) {
        if (codePage == 1200 || codePage == 1201 || codePage > 0xFFFF)
            continue;
        SCOPED_TRACE(codePage);
        QByteArray escapes;
        for (const char byte : bytes)
            escapes += "\\'" + QByteArray::number(static_cast<unsigned char>(byte), 16);
        const QString rtf = readRtf("{\\rtf1\\ansi\\ansicpg" + QByteArray::number(codePage) + "\\pard " + escapes + "\\par}");
        EXPECT_EQ(decodedAs(std::uint16_t(codePage), bytes) + QLatin1Char('\n'), rtf);
    }
    const QString korean = QStringLiteral("사무용품 정산 완료");
    EXPECT_EQ(decodedAs(1361, iconvEncode(korean, "JOHAB")), korean);
    EXPECT_EQ(decodedAs(936, iconvEncode(QStringLiteral("价格为100€"), "CP936")), QStringLiteral("价格为100€"));
    EXPECT_EQ(decodedAs(0x8000, bytes), decodedAs(10000, bytes));
    EXPECT_EQ(decodedAs(0x8001, bytes), decodedAs(1252, bytes));
    EXPECT_EQ(decodedAs(1200, bytes), decodedAs(1252, bytes));
    EXPECT_EQ(decodedAs(9999, bytes), decodedAs(1252, bytes)); // a code page of no table
}

} // namespace zev::test
