#include "extract/text/legacy_encoding_detection.h"

#include "extract/text/text_decoding.h"

#include "support/encoded_samples.h"
#include "support/encoded_text.h"

#include <gtest/gtest.h>

namespace zev::test {

namespace {


} // namespace

// Fault pinned: a text in a single-byte code page was read in whatever ICU's charset detector named first,
// however weak its guess: DOS Cyrillic (IBM866) as Windows-1252 or -1253 (confidence 13 to 16), every letter
// wrong; Thai (TIS-620) as EUC-JP; Baltic Windows-1257 as Latin-1; ISO-8859-15's euro sign and œ as ¤ and ½.
// Every text of the samples (19 languages in every code page of their script in common use, UTF-8, UTF-16
// with a byte-order mark; a line, a paragraph and a page of each) reads as iconv reads the same bytes. UTF-16
// without a byte-order mark is left out: ICU's detector tells its byte order by where NUL bytes stand, which
// text in other scripts than Latin has few of; it reads as before.
TEST(LegacyEncodingDetectionTest, TextInEveryCommonEncodingReadsAsIconvReadsIt)
{
    int compared = 0;
    for (const EncodedSample& sample : encodedSamples()) {
        if (sample.encoding == QLatin1String("UTF-16LE") || sample.encoding == QLatin1String("UTF-16BE"))
            continue;
        SCOPED_TRACE(QString(sample.encoding + QLatin1Char(' ') + sample.language + QLatin1Char(' ') + sample.size).toStdString());
        ASSERT_FALSE(sample.iconvText.isEmpty());
        EXPECT_EQ(readAsTextFile(sample.bytes), sample.iconvText) << detectTextEncoding(sample.bytes).name.toStdString();
        ++compared;
    }
    EXPECT_GE(compared, 250);
}

// Short texts and texts of a few accented letters among ASCII, where the two detectors disagree and the text
// each reads decides, or reads alike and the order of the guesses does: each reads as iconv reads it.
TEST(LegacyEncodingDetectionTest, ShortAndMostlyAsciiTextsReadInTheirCodePage)
{
    const struct {
        QString text;
        const char* codePage;
    } rows[] = {
        { QStringLiteral("Meet me at the café at noon."), "WINDOWS-1252" },
        { QStringLiteral("Storage temperature: 4 °C to 25 °C. Copyright © 2021 Example Ltd."), "WINDOWS-1252" },
        { QStringLiteral("Her naïve résumé listed a “vision” – nothing else."), "WINDOWS-1252" },
        { QStringLiteral("id,name,city\n1,Müller,Köln\n2,Schröder,München\n3,Smith,London\n"), "WINDOWS-1252" },
        { QStringLiteral("Größe: 12 cm × 4 cm"), "WINDOWS-1252" },
        { QStringLiteral("Total: 100 €"), "WINDOWS-1252" },
        { QStringLiteral("Price £5, ½ off"), "ISO-8859-1" },
        { QStringLiteral("/* Autor: José Núñez, año 2019 */\nint main(void) { return 0; }\n"), "ISO-8859-1" },
        // uchardet names ISO-8859-10 (ņ for ñ), ICU ISO-8859-1 with a confidence of 80: ICU's goes first.
        { QStringLiteral("Añadir el año y la señal."), "WINDOWS-1252" },
        // uchardet names Windows-1252, ICU Windows-1254 with 37: ICU weighed 1252 lower, its own goes first.
        { QStringLiteral("Projenin adı “Arşiv” idi – maliyeti 12 milyon TL oldu."), "WINDOWS-1254" },
        // ICU named ISO-8859-1 with 58 ("Ìîñêâà"), uchardet Windows-1251: its text reads.
        { QStringLiteral("The office in Moscow (Москва) opens on Monday, see the plan attached."), "WINDOWS-1251" },
        { QStringLiteral("Привет"), "IBM866" },
        { QStringLiteral("Привет"), "WINDOWS-1251" },
        { QStringLiteral("Привет, как дела?"), "KOI8-R" },
        // ICU names GB18030 at its floor of 10 (two Han characters), uchardet ISO-8859-5.
        { QStringLiteral("лева."), "ISO-8859-5" },
        { QStringLiteral("Záloha dat proběhne v pátek."), "WINDOWS-1250" },
        { QStringLiteral("Skyriaus ataskaita parengta visuotiniam darbuotojų susirinkimui."), "WINDOWS-1257" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString(row.text + QLatin1Char(' ') + QLatin1String(row.codePage)).toStdString());
        const QByteArray bytes = iconvEncode(row.text, row.codePage);
        ASSERT_EQ(iconvDecode(bytes, row.codePage), row.text);
        EXPECT_EQ(readAsTextFile(bytes), row.text) << detectTextEncoding(bytes).name.toStdString();
    }
}

// What makes a reading implausible: text in its own encoding holds none of it, in another one it does.
TEST(LegacyEncodingDetectionTest, ImplausibleCharactersAreThoseOfAnotherCodePagesText)
{
    const struct {
        QString text;
        int implausible;
    } rows[] = {
        { QStringLiteral("Привет, как дела? Всё хорошо."), 0 },
        { QStringLiteral("PDFファイルを開く、文件夹和 Windows版"), 0 },
        { QStringLiteral("รายงานผลการดำเนินงาน 2024"), 0 },
        { QStringLiteral("צה״ל, “ציטוט” – 50°C, 3 m², ½ kg, naïve résumé, İstanbul, Ægir"), 0 },
        { QStringLiteral("Ïðèâåò"), 1 },          // Привет in Windows-1251 read as Windows-1252: all accented
        { QStringLiteral("рТЙЧЕФ"), 1 },          // Привет in KOI8-R read as Windows-1251: a capital after a small letter
        { QStringLiteral("Αthens"), 1 },          // a Greek capital alpha before Latin letters
        { QStringLiteral("l'½uvre"), 1 },         // œ in Latin-9 read as Latin-1: a symbol inside a word
        { QStringLiteral("12 ¤"), 1 },            // the euro sign in Latin-9 read as Latin-1
        { QStringLiteral("a\u0081b\u0090"), 2 }, // bytes Windows-1252 has no character for
        { QStringLiteral("x\uFFFDy\uE000"), 2 },  // a byte that did not decode, a private-use character
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(implausibleCharacters(row.text), row.implausible);
    }
}

} // namespace zev::test
