#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace zev {
class StreamingDecoder;
}

namespace zev::biff {

// Decodes the 8-bit strings of an Excel 5 or 95 workbook (sheet names, texts, number formats), which are in
// the code page its CODEPAGE record names: Windows-1252 where it names none or one ICU does not know. Not
// shared between threads.
class CodePageText {
public:
    CodePageText();
    ~CodePageText();
    CodePageText(const CodePageText&) = delete;
    CodePageText& operator=(const CodePageText&) = delete;

    void setCodePage(std::uint16_t codePage);
    QString decode(const QByteArray& bytes);

private:
    std::uint16_t m_codePage = 1252;
    std::unique_ptr<StreamingDecoder> m_decoder; // made at the first string that is not ASCII
};

} // namespace zev::biff
