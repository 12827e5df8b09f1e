#include "extract/readers/xls/biff_code_page.h"

#include "extract/text/text_decoding.h"

#include <algorithm>

namespace zev::biff {

namespace {

// The ICU name of a Windows code page number as Excel writes it.
QString encodingOfCodePage(std::uint16_t codePage)
{
    switch (codePage) {
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
        return QStringLiteral("windows-%1").arg(codePage);
    case 10000:
    case 0x8000: // Excel's own number for Mac Roman
        return QStringLiteral("macintosh");
    default:
        break;
    }
    if (codePage >= 1250 && codePage <= 1258)
        return QStringLiteral("windows-%1").arg(codePage);
    if (codePage >= 437 && codePage <= 869)
        return QStringLiteral("cp%1").arg(codePage);
    return QStringLiteral("windows-1252"); // also for 367 (ASCII) and 0x8001, both written for Windows-1252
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
