#include "extract/readers/xls/biff_code_page.h"

#include "extract/text/text_decoding.h"
#include "extract/text/windows_code_pages.h"

#include <algorithm>

namespace zev::biff {

namespace {

// The decoder's name of the code page a CODEPAGE record names: a Windows code page, or one of Excel's own
// numbers (0x8000 for Mac Roman, 0x8001 and 367, ASCII, both written for Windows-1252). The 8-bit strings of
// a workbook that names UTF-16 (1200, as every Excel 97 workbook does) are read as Windows-1252 too.
QString encodingOfCodePage(std::uint16_t codePage)
{
    switch (codePage) {
    case 0x8000:
        return encodingOfWindowsCodePage(10000);
    case 0x8001:
    case 367:
    case 1200:
        return encodingOfWindowsCodePage(1252);
    default:
        return encodingOfWindowsCodePage(codePage);
    }
}

} // namespace

CodePageText::CodePageText() = default;
CodePageText::~CodePageText() = default;

void CodePageText::setCodePage(std::uint16_t codePage)
{
    if (codePage != m_codePage)
        m_decoder.reset();
    m_codePage = codePage;
}

QString CodePageText::decode(const QByteArray& bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; }))
        return QString::fromLatin1(bytes);
    if (!m_decoder) {
        auto made = StreamingDecoder::create(encodingOfCodePage(m_codePage));
        if (!made)
            made = StreamingDecoder::create(QStringLiteral("windows-1252"));
        if (!made)
            return QString::fromLatin1(bytes);
        m_decoder = std::move(made.value());
    }
    return m_decoder->feed(bytes.constData(), bytes.size(), true);
}

} // namespace zev::biff
