#include "extract/text/legacy_encoding_detection.h"

#include "extract/text/html_text.h"
#include "extract/text/text_decoding.h"

#include "support/encoded_samples.h"
#include "support/encoded_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace zev::test {

namespace {

// A text and the code page (iconv's name) its bytes are in.
struct TextInCodePage {
    QString text;
    const char* codePage;
};

// Ordinary one-line sentences of Western European languages, each with a few accented letters among ASCII
// ones, all of them in Latin-1.
const std::vector<QString>& westernSentences()
{
    static const std::vector<QString> sentences = {
        // Italian
        QStringLiteral("Più città, caffè e tè."), // read as "Pił cittą, caffč e tč" (ISO-8859-13)
        QStringLiteral("Perché non è venuto alla festa?"),
        QStringLiteral("La felicità è una scelta quotidiana."),
        QStringLiteral("Lunedì andrò all'università."),
        QStringLiteral("Ho già mangiato, grazie."),
        QStringLiteral("È così bello vederti qui."),
        QStringLiteral("La qualità del servizio è migliorata."),
        QStringLiteral("Venerdì c'è il mercato in piazza."),
        // Spanish
        QStringLiteral("El niño tiene cinco años."), // read as "El niņo tiene cinco aņos" (ISO-8859-10)
        QStringLiteral("¿Dónde está la estación de autobuses?"),
        QStringLiteral("Mañana iré al médico por la tarde."),
        QStringLiteral("La canción más famosa del año."),
        QStringLiteral("Él habló con su compañero de trabajo."),
        QStringLiteral("¡Qué difícil es aprender inglés!"),
        QStringLiteral("El señor García vive en el número diez."),
        QStringLiteral("Mi corazón está lleno de alegría."),
        // French
        QStringLiteral("Le garçon a mangé une pêche."),
        QStringLiteral("Où est la gare, s'il vous plaît ?"),
        QStringLiteral("Nous irons à la plage cet été."),
        QStringLiteral("L'élève a réussi son examen."),
        QStringLiteral("Ça coûte très cher à Noël."),
        QStringLiteral("La fenêtre de la chambre est fermée."),
        QStringLiteral("Il faut être honnête et prêt."),
        QStringLiteral("Je préfère le thé au café."),
        // German
        QStringLiteral("Die Brücke über den Fluss ist schön."),
        QStringLiteral("Ich möchte ein Stück Käse."),
        QStringLiteral("Wir fahren nächste Woche nach München."),
        QStringLiteral("Das Mädchen läuft schnell über die Straße."),
        QStringLiteral("Grüße aus Köln und Düsseldorf."),
        QStringLiteral("Er hat die Tür geöffnet."),
        QStringLiteral("Die Größe der Schuhe ist falsch."),
        QStringLiteral("Für dich würde ich alles tun."),
        // Portuguese
        QStringLiteral("A informação está disponível na página."),
        QStringLiteral("Não há pão na cozinha."),
        QStringLiteral("O avião chegou às três horas."),
        QStringLiteral("Você já foi à praia este mês?"),
        QStringLiteral("A lição de hoje é sobre a família."),
        QStringLiteral("Ele comprou um presente para a mãe."),
        QStringLiteral("As crianças estão no jardim."),
        QStringLiteral("É difícil encontrar a solução."),
    };
    return sentences;
}

// A small page around a sentence that declares no charset.
QString pageOf(const QString& sentence)
{
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<title>Nota</title>\n</head>\n<body>\n<p>%1</p>\n</body>\n</html>\n")
        .arg(sentence);
}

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
    const TextInCodePage rows[] = {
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
        // uchardet names ISO-8859-13, ICU Latin-1 with 19 ("ketvirèio darbuotojø"): the Latin-1 text reads
        // worse, č before an i and a vowel having become è.
        { QStringLiteral("Skyriaus ketvirčio ataskaita parengta visuotiniam darbuotojų susirinkimui."), "WINDOWS-1257" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString(row.text + QLatin1Char(' ') + QLatin1String(row.codePage)).toStdString());
        const QByteArray bytes = iconvEncode(row.text, row.codePage);
        ASSERT_EQ(iconvDecode(bytes, row.codePage), row.text);
        EXPECT_EQ(readAsTextFile(bytes), row.text) << detectTextEncoding(bytes).name.toStdString();
    }
}

// Fault pinned: where ICU's detector named Latin-1 for a short sentence below the confidence it gives a
// language it recognised, uchardet's guess (ISO-8859-13, -10, Windows-1258, IBM852) was read first, both
// readings held nothing implausible, and the tie went to uchardet: "Pił cittą, caffč e tč." for "Più città,
// caffè e tè.", "El niņo tiene cinco aņos.", as a text file and as a page that declares no charset.
TEST(LegacyEncodingDetectionTest, WesternSentencesInLatin1ReadInLatin1)
{
    for (const QString& sentence : westernSentences()) {
        SCOPED_TRACE(sentence.toStdString());
        const QByteArray bytes = iconvEncode(sentence, "ISO-8859-1");
        ASSERT_EQ(iconvDecode(bytes, "ISO-8859-1"), sentence);
        EXPECT_EQ(readAsTextFile(bytes).toStdString(), sentence.toStdString()) << detectTextEncoding(bytes).name.toStdString();
        const QByteArray page = iconvEncode(pageOf(sentence), "ISO-8859-1");
        EXPECT_EQ(decodeHtmlPage(page).toStdString(), pageOf(sentence).toStdString()) << detectTextEncoding(page).name.toStdString();
    }
}

// Fault pinned: ICU's detector reads only the first 8 KiB it is given, so for a file whose text came after a
// long ASCII head (a table's header, a program's licence) it weighed ASCII alone, and its guess, which takes a
// tie between readings, named no code page of the text. It weighs the lines from the first byte above 0x7F.
TEST(LegacyEncodingDetectionTest, TextAfterALongAsciiHeadReadsInItsCodePage)
{
    QString head;
    for (int row = 0; head.size() < 20000; ++row)
        head += QStringLiteral("%1,item-%1,%2.50,in stock\n").arg(row).arg(row % 97);
    const TextInCodePage rows[] = {
        { QStringLiteral("Záloha dat proběhne v pátek."), "WINDOWS-1250" },
        { QStringLiteral("Più città, caffè e tè."), "ISO-8859-1" },
        { QStringLiteral("Привет, как дела?"), "WINDOWS-1251" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString(row.text + QLatin1Char(' ') + QLatin1String(row.codePage)).toStdString());
        const QByteArray bytes = iconvEncode(head + row.text + QLatin1Char('\n'), row.codePage);
        EXPECT_EQ(readAsTextFile(bytes).right(row.text.size() + 1).toStdString(), QString(row.text + QLatin1Char('\n')).toStdString())
            << detectTextEncoding(bytes).name.toStdString();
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
        { QStringLiteral("İSTANBUL'DA ÇALIŞMA"), 0 },
        { QStringLiteral("Ïðèâåò"), 2 },          // Привет in Windows-1251 read as Windows-1252: all accented, of no one alphabet
        { QStringLiteral("biudþetas, siekë, eurø"), 1 }, // Lithuanian read as Latin-1: letters of three alphabets
        { QStringLiteral("Pił cittą, caffč"), 1 },        // Italian read as ISO-8859-13
        { QStringLiteral("það, Þórður, góðæri, città, Łódź"), 1 },
        { QStringLiteral("Oů est"), 1 },          // "Où est" read as ISO-8859-2: ů after a vowel
        { QStringLiteral("Ho giŕ"), 1 },          // "Ho già" read as ISO-8859-2: ŕ after a vowel
        { QStringLiteral("Ůdolí"), 1 },           // ů at a word's start
        { QStringLiteral("domů, půl"), 0 },       // Czech, after consonants
        { QStringLiteral("vŕba, kĺb"), 0 },       // Slovak, after consonants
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
