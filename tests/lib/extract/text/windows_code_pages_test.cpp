#include "extract/text/windows_code_pages.h"

#include "extract/text/rtf_text.h"
#include "extract/text/text_decoding.h"

#include "support/encoded_text.h"
#include "support/office_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace zev::test {

namespace {

// The code pages of two bytes a character, of UTF-8 and of UTF-16.
const std::set<int> kDoubleByte = { 932, 936, 949, 950, 1361, 10001, 10002, 10003, 10008, 51932, 51949, 54936 };
const std::set<int> kUnicode = { 1200, 1201, 65001 };

// Code pages LibreOffice reads as Latin-1 in RTF, having no table of that number: iconv's table is the
// reference there (DOS Arabic, 720, is in neither; its table is ICU's alone).
const std::map<int, const char*> kNotInLibreOffice = { { 720, nullptr }, { 858, "CP858" }, { 28603, "ISO-8859-13" }, { 54936, "GB18030" } };

// Where ICU's table (the decoder's) and LibreOffice's give another character for the same byte: the micro
// sign as the Greek letter mu in DOS code pages, 850's dotless i (LibreOffice gives the euro of 858), 852's
// not sign (missing from ICU's table), three shaped forms of DOS Arabic, the Greek ano teleia and tonos of DOS
// Greek as their Latin look-alikes, and a few bytes of the Mac's Greek and Cyrillic tables, whose Apple
// versions differ.
struct KnownDifference {
    int codePage;
    QString ours;
    QString libreOffice;
};
QString character(char16_t c)
{
    return QString(QChar(c));
}
const KnownDifference kKnownDifferences[] = {
    { 437, character(0x03BC), character(0x00B5) }, { 860, character(0x03BC), character(0x00B5) },
    { 861, character(0x03BC), character(0x00B5) }, { 862, character(0x03BC), character(0x00B5) },
    { 863, character(0x03BC), character(0x00B5) }, { 865, character(0x03BC), character(0x00B5) },
    { 850, QStringLiteral("ı"), QStringLiteral("€") }, { 852, QString(), QStringLiteral("¬") },
    { 864, character(0xFEC3), character(0xFEC1) }, { 864, character(0xFEC7), character(0xFEC5) },
    { 864, character(0xFE7C), character(0x0651) },
    { 869, character(0x0387), character(0x00B7) }, { 869, character(0x00B4), character(0x0384) },
    { 10006, QStringLiteral("€"), character(0x00AD) }, { 10007, QStringLiteral("Ґ"), QStringLiteral("¢") },
    { 10007, QStringLiteral("ґ"), QStringLiteral("∂") }, { 10007, QStringLiteral("€"), QStringLiteral("¤") },
};

// Mac Japanese read as Shift_JIS: its row of lead byte 0x87 holds NEC's characters (circled numbers, Roman
// numerals) in Windows' table, Apple's own (parenthesised ideographs) in the Mac's.
struct StandInRow {
    int codePage;
    int lead;
};
const StandInRow kStandInRows[] = { { 10001, 0x87 } };

bool isPrivateUse(QChar c)
{
    return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF;
}

// The bytes the document of a code page holds, one code a word: each byte from 0x80 on, or for a double-byte
// code page a spread of lead and trail bytes, those the decoder reads as one character of two bytes (not a
// single-byte character such as the half-width katakana of Shift_JIS and a byte of no character, nor a code
// the code page leaves to its users).
std::vector<QByteArray> codesOf(int codePage, const QString& encoding)
{
    std::vector<QByteArray> codes;
    if (!kDoubleByte.count(codePage)) {
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            codes.push_back(QByteArray(1, char(byte)));
        return codes;
    }
    for (int lead = 0x81; lead <= 0xFE; lead += 3)
        for (int trail = 0x40; trail <= 0xFE; trail += 11) {
            const QByteArray code = QByteArray(1, char(lead)) + char(trail);
            const QString read = decodeDroppingInvalid(code, encoding);
            const bool one = read.size() == 1 || (read.size() == 2 && read[0].isHighSurrogate());
            if (one && read[0].unicode() >= 0xA0 && !isPrivateUse(read[0]) && decodeDroppingInvalid(code.left(1), encoding).isEmpty())
                codes.push_back(code);
        }
    return codes;
}

QByteArray escaped(const QByteArray& bytes)
{
    QByteArray out;
    for (const char byte : bytes)
        out += "\\'" + QByteArray::number(static_cast<unsigned char>(byte), 16).rightJustified(2, '0');
    return out;
}

// A document in the code page: 16 codes to a paragraph, a space between two.
QByteArray documentOf(int codePage, const std::vector<QByteArray>& codes)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg" + QByteArray::number(codePage) + "\\deff0{\\fonttbl{\\f0\\fnil Arial;}}\\pard\\plain ";
    for (size_t i = 0; i < codes.size(); ++i)
        rtf += (i == 0 ? "" : i % 16 == 0 ? "\\par\n" : " ") + escaped(codes[i]);
    return rtf + "\\par}";
}

QString readRtf(const QByteArray& rtf)
{
    QBuffer buffer;
    buffer.setData(rtf);
    buffer.open(QIODevice::ReadOnly);
    auto text = readRtfText(buffer, -1);
    return text ? text.value() : QStringLiteral("<failed>");
}

// The words of a text export, a line a paragraph.
QStringList wordsOf(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList words;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        words += line.split(QLatin1Char(' '));
    return words;
}

// LibreOffice's word for a code of no character in its table: a private-use character (U+F1xx for a single
// byte) or U+FFFD (for the vendor rows of Windows' Shift_JIS, which the Mac's lacks).
bool isNoCharacter(const QString& word)
{
    return word.size() == 1 && (isPrivateUse(word[0]) || word[0].unicode() == 0xFFFD);
}

} // namespace

// Fault pinned: the .xls and the RTF reader each had a table of code pages, which answered differently for
// the same number (936), and the RTF one named tables Debian's ICU lacks (ibm-1361 for Johab, x-mac-japanese),
// so such text became Windows-1252. Every name of the one table opens in the readers' decoder, and a document
// in each code page reads as LibreOffice reads it (as iconv where LibreOffice has no table of that number),
// but for the codes of no character (see isNoCharacter) and the known differences of the tables above. Takes seconds (one LibreOffice run for all of them).
TEST(WindowsCodePagesTest, EveryCodePageReadsAsLibreOfficeReadsIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList sources;
    std::vector<std::pair<int, std::vector<QByteArray>>> compared;
    for (const int codePage : windowsCodePages()) {
        SCOPED_TRACE(codePage);
        const QString encoding = encodingOfWindowsCodePage(codePage);
        ASSERT_TRUE(StreamingDecoder::create(encoding)) << encoding.toStdString();
        if (kUnicode.count(codePage)) {
            const QString text = QStringLiteral("Привет, 你好, 안녕하세요 😀");
            const char* name = codePage == 1200 ? "UTF-16LE" : codePage == 1201 ? "UTF-16BE" : "UTF-8";
            EXPECT_EQ(decodeDroppingInvalid(iconvEncode(text, name), encoding), text);
            continue;
        }
        const std::vector<QByteArray> codes = codesOf(codePage, encoding);
        ASSERT_GE(codes.size(), kDoubleByte.count(codePage) ? 100u : 128u);
        if (const auto other = kNotInLibreOffice.find(codePage); other != kNotInLibreOffice.end()) {
            for (const QByteArray& code : codes) {
                const QString read = decodeDroppingInvalid(code, encoding);
                if (other->second)
                    EXPECT_EQ(read, iconvDecode(code, other->second)) << code.toHex().constData();
                else
                    EXPECT_LE(read.size(), 1) << code.toHex().constData();
            }
            continue;
        }
        const QString path = folder.filePath(QStringLiteral("cp%1.rtf").arg(codePage));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(documentOf(codePage, codes));
        sources << path;
        compared.emplace_back(codePage, codes);
    }
    const QStringList exported = convertWithLibreOffice(sources, QStringLiteral("txt:Text (encoded):UTF8"), folder.path());
    ASSERT_EQ(exported.size(), sources.size()) << "LibreOffice did not export the files";
    for (size_t i = 0; i < compared.size(); ++i) {
        const auto& [codePage, codes] = compared[i];
        SCOPED_TRACE(codePage);
        QFile file(exported[qsizetype(i)]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString theirs = QString::fromUtf8(file.readAll());
        if (theirs.startsWith(QChar(0xFEFF)))
            theirs.remove(0, 1);
        QFile source(sources[qsizetype(i)]);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QStringList ourWords = wordsOf(readRtf(source.readAll()));
        const QStringList theirWords = wordsOf(theirs);
        ASSERT_EQ(ourWords.size(), qsizetype(codes.size()));
        ASSERT_EQ(theirWords.size(), qsizetype(codes.size()));
        for (size_t at = 0; at < codes.size(); ++at) {
            const QString& ours = ourWords[qsizetype(at)];
            const QString& libreOffice = theirWords[qsizetype(at)];
            if (ours == libreOffice || isNoCharacter(libreOffice))
                continue;
            const bool known = std::any_of(std::begin(kKnownDifferences), std::end(kKnownDifferences), [&](const KnownDifference& d) {
                return d.codePage == codePage && d.ours == ours && d.libreOffice == libreOffice;
            }) || std::any_of(std::begin(kStandInRows), std::end(kStandInRows), [&](const StandInRow& row) {
                return row.codePage == codePage && static_cast<unsigned char>(codes[at][0]) == row.lead;
            });
            EXPECT_TRUE(known) << "byte " << codes[at].toHex().constData() << ": " << ours.toStdString() << " (U+"
                               << (ours.isEmpty() ? QString() : QString::number(ours[0].unicode(), 16)).toStdString()
                               << "), LibreOffice " << libreOffice.toStdString() << " (U+"
                               << (libreOffice.isEmpty() ? QString() : QString::number(libreOffice[0].unicode(), 16)).toStdString()
                               << ")";
        }
    }
}

} // namespace zev::test
