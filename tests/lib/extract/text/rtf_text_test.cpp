#include "extract/text/rtf_text.h"

#include "support/encoded_text.h"
#include "support/office_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace zev::test {

namespace {

QString readAll(const QByteArray& rtf, qsizetype maxChars = -1)
{
    QBuffer buffer;
    buffer.setData(rtf);
    buffer.open(QIODevice::ReadOnly);
    auto text = readRtfText(buffer, maxChars);
    return text ? text.value() : QStringLiteral("<failed>");
}

// The same document fed a byte at a time: no token, escape or multi-byte character may depend on where a
// chunk of the file ends.
QString readByteByByte(const QByteArray& rtf)
{
    RtfTextReader reader;
    for (qsizetype i = 0; i < rtf.size() && !reader.done(); ++i)
        reader.feed(rtf.constData() + i, 1);
    return reader.text();
}

QByteArray escaped(const QByteArray& bytes)
{
    QByteArray out;
    for (const char byte : bytes)
        out += "\\'" + QByteArray::number(static_cast<unsigned char>(byte), 16).rightJustified(2, '0');
    return out;
}

// A header as Word writes one: many fonts in many character sets, colours, a long style sheet, lists,
// revision ids, the theme and the latent styles, before a single word of the body.
QByteArray wordStyleHeader()
{
    QByteArray header = "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0\\stshfdbch31505\\stshfloch31506"
                        "\\stshfhich31506\\stshfbi31507\\deflang1033\\deflangfe2052\\themelang1033\\themelangfe2052\\themelangcs0";
    header += "{\\fonttbl";
    const int charsets[] = { 0, 238, 204, 161, 162, 177, 178, 186, 163 };
    int font = 0;
    for (const char* name : { "Times New Roman", "Arial", "Courier New", "Calibri", "Cambria Math", "Calibri Light" })
        for (const int charset : charsets)
            header += "{\\f" + QByteArray::number(font++) + "\\fbidi \\froman\\fcharset" + QByteArray::number(charset)
                + "\\fprq2{\\*\\panose 02020603050405020304}" + name + ";}\n";
    header += "{\\f60\\fbidi \\fnil\\fcharset134\\fprq2{\\*\\panose 02010600030101010101}SimSun{\\*\\falt \\'cb\\'ce\\'cc\\'e5};}}\n";
    header += "{\\colortbl;";
    for (int i = 0; i < 40; ++i)
        header += "\\red" + QByteArray::number(i * 3 % 256) + "\\green" + QByteArray::number(i * 7 % 256) + "\\blue0;";
    header += "}\n{\\*\\defchp \\f31506\\fs21\\kerning2\\loch\\af31506\\hich\\af31506\\dbch\\af31505 }\n{\\stylesheet";
    for (int i = 0; i < 120; ++i)
        header += "{\\s" + QByteArray::number(i) + "\\ql \\li0\\ri0\\sa160\\sl259\\slmult1\\widctlpar\\wrapdefault\\aspalpha"
            "\\aspnum\\faauto\\adjustright\\rin0\\lin0\\itap0 \\rtlch\\fcs1 \\af31507\\afs22\\alang1025 \\ltrch\\fcs0 \\f31506"
            "\\fs22\\lang1033\\langfe2052\\cgrid\\langnp1033\\langfenp2052 \\sbasedon0 \\snext0 \\sqformat Style number "
            + QByteArray::number(i) + ";}\n";
    header += "}\n{\\*\\listtable";
    for (int i = 0; i < 30; ++i)
        header += "{\\list\\listtemplateid" + QByteArray::number(1000 + i) + "\\listhybrid{\\listlevel\\levelnfc23\\leveljc0"
            "\\levelfollow0\\levelstartat1{\\leveltext\\leveltemplateid67698689\\'01\\u-3913 ?;}{\\levelnumbers;}\\f3\\fbias0 "
            "\\fi-360\\li720\\lin720 }{\\listname ;}\\listid" + QByteArray::number(i) + "}\n";
    header += "}\n{\\*\\rsidtbl ";
    for (int i = 0; i < 300; ++i)
        header += "\\rsid" + QByteArray::number(1000000 + i * 7919);
    header += "}\n{\\*\\generator Microsoft Word 16.0;}{\\info{\\title Draft title}{\\author Someone}{\\operator Someone}"
              "{\\creatim\\yr2024\\mo3\\dy5\\hr9\\min12}{\\version2}{\\nofpages1}{\\nofwords40}}\n"
              "{\\*\\xmlnstbl {\\xmlns1 http://schemas.microsoft.com/office/word/2003/wordml}}\n{\\*\\themedata ";
    for (int i = 0; i < 9000; ++i)
        header += "0123456789abcdef"[(i * 7) % 16];
    header += "}\n{\\*\\latentstyles\\lsdstimax376\\lsdlockeddef0";
    for (int i = 0; i < 60; ++i)
        header += "{\\lsdlockedexcept \\lsdqformat1 \\lsdpriority" + QByteArray::number(i) + " \\lsdlocked0 heading "
            + QByteArray::number(i) + ";}";
    header += "}\n\\paperw11906\\paperh16838\\margl1800\\margr1800\\margt1440\\margb1440\\gutter0\\ltrsect\n";
    return header;
}

const QString kHan = QStringLiteral("我们公司今年的销售额比去年增长了百分之二十主要原因是新产品受到客户欢迎同时市场部门加强了推广工作"
                                    "明年计划继续扩大规模并开拓海外市场希望大家共同努力完成目标");

// A valid picture of one pixel: LibreOffice refuses a document whose picture data is broken.
const QByteArray kOnePixelPng = "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8cfc0"
                                "000003010100c9fe92ef0000000049454e44ae426082";

struct Case {
    const char* name;
    QByteArray rtf;
    QString text;
    bool asLibreOffice; // LibreOffice's own text export gives the same lines
};

// The cases, with the text LibreOffice's text export gives for each (where `asLibreOffice` is set; the
// other rows say where this reader differs and why).
std::vector<Case> cases()
{
    const QByteArray han = encodeText(kHan, "GBK");
    return {
        { "Word-style document: the body after 60 KB of header tables",
            wordStyleHeader() + "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\sa160\\sl259\\slmult1\\widctlpar\\rtlch\\fcs1 \\af31507"
                "\\ltrch\\fcs0 \\f0\\fs22\\lang1033 {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid123 Quarterly revenue grew in "
                "every region. The team\\rquote s plan is on track.}{\\insrsid123 \\par }\\pard Second paragraph.\\par }",
            QStringLiteral("Quarterly revenue grew in every region. The team’s plan is on track.\nSecond paragraph.\n"), true },
        { "WordPad document in Chinese: GBK bytes of a charset-134 font, split over lines of the file",
            "{\\rtf1\\ansi\\ansicpg936\\deff0\\nouicompat\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil\\fcharset134 "
            "\\'cb\\'ce\\'cc\\'e5;}}\r\n{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n\\pard\\sa200\\sl276\\slmult1\\f0"
            "\\fs22\\lang2052 " + escaped(han.left(80)) + "\r\n" + escaped(han.mid(80)) + "\\par\r\n}\r\n",
            kHan + QLatin1Char('\n'), true },
        { "the document code page decodes a font without a character set, a font's own \\cpg wins",
            "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil\\fcharset0\\cpg1251 X;}{\\f2\\fnil\\fcharset238 CE;}}"
            "\\f0 \\'c4\\'e3\\par\\f1 \\'c4\\'e3\\par{\\f2 \\'e8\\'9a}\\par\\plain \\'c4\\'e3\\par}",
            QStringLiteral("你\nДг\nčš\n你\n"), true },
        { "a lead byte followed by a literal trail byte in a double-byte font",
            "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\\f0 \\'83e\\par}", QStringLiteral("僥\n"), true },
        { "\\uN with its fallback skipped, \\uc2 fallbacks, negative values and surrogate pairs",
            "{\\rtf1\\ansi\\uc1 Unicode {\\u20320?\\u22909?} {\\uc2\\u27979\\'b2\\'e2} {\\u-10179?\\u-8704?} end\\par}",
            QString::fromUtf8("Unicode 你好 测 \xF0\x9F\x98\x80 end\n"), true },
        { "typographic characters as control words",
            "{\\rtf1\\ansi Jane\\rquote s \\ldblquote note\\rdblquote  \\endash  a\\emdash b\\bullet\\~c\\_d\\-e\\tab f\\par}",
            QString::fromUtf8("Jane’s “note” – a—b•\xC2\xA0" "c\u2011" "de\tf\n"), false },
        // LibreOffice keeps \- as an invisible soft hyphen (U+00AD); here it is left out like any hyphenation point.
        { "escaped braces and backslashes, line breaks and a Cocoa line end",
            "{\\rtf1\\ansi \\{a\\} \\\\ b\\line c\\\nd\\par}", QStringLiteral("{a} \\ b\nc\nd\n"), true },
        { "a field gives its result, not its instruction",
            "{\\rtf1\\ansi See {\\field{\\*\\fldinst {HYPERLINK \"http://example.com\"}}{\\fldrslt {\\ul Example}}} now\\par}",
            QStringLiteral("See Example now\n"), true },
        { "header, footer, comment, information, picture and unknown destinations are no body text",
            "{\\rtf1\\ansi{\\info{\\title T}{\\author A}}{\\header \\pard Head\\par}{\\footer \\pard Foot\\par}"
            "\\pard One two {\\*\\atnid J}{\\*\\atnauthor Jane}\\chatn{\\*\\annotation{\\*\\atnref 1} Comment}three "
            "{\\*\\shppict{\\pict\\pngblip\\picw1\\pich1\\picwgoal15\\pichgoal15 " + kOnePixelPng + "}}"
            "{\\nonshppict{\\pict\\wmetafile8 0100}}four{\\*\\unknownthing five} six\\par}",
            QStringLiteral("One two three four six\n"), true },
        { "a footnote is not body text", "{\\rtf1\\ansi One{\\footnote \\pard Note\\par} two\\par}",
            QStringLiteral("One two\n"), false },
        // LibreOffice writes the footnote's number where the footnote stands ("One1 two").
        { "list labels written for older readers are left out",
            "{\\rtf1\\ansi{\\listtext\\pard\\plain \\'b7\\tab}\\pard\\ls1 Bullet\\par{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec}"
            "\\pard Numbered\\par}",
            QStringLiteral("Bullet\nNumbered\n"), false },
        // LibreOffice numbers the list itself and writes "    • Bullet"; the document's words are the same.
        { "table cells each on a line, an empty cell an empty line",
            "{\\rtf1\\ansi\\trowd\\cellx2000\\cellx4000\\cellx6000\\pard\\intbl A1\\cell B1\\cell \\cell\\row"
            "\\trowd\\cellx2000\\cellx4000\\cellx6000\\pard\\intbl A2\\cell B2\\cell C2\\cell\\row\\pard After\\par}",
            QStringLiteral("A1\nB1\n\nA2\nB2\nC2\nAfter\n"), true },
        { "shapes and text boxes are no body text",
            "{\\rtf1\\ansi Before\\par{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 202}}{\\shptxt \\pard Box\\par}}"
            "{\\shprslt{\\*\\do\\dobxcolumn{\\dptxbx{\\dptxbxtext \\pard Old box\\par}}}}}After\\par}",
            QStringLiteral("Before\nAfter\n"), true },
        { "binary data may hold braces and backslashes",
            "{\\rtf1\\ansi A{\\*\\blob\\bin6 }{\\\\x}}B{\\pict\\bin4 {{\\\\}C\\par}", QStringLiteral("ABC\n"), false },
        { "hidden text is not shown",
            "{\\rtf1\\ansi Hidden {\\v secret words} visible\\v more\\v0  end\\par}", QStringLiteral("Hidden  visible end\n"), false },
        // LibreOffice's export writes hidden text as if it were shown.
        { "an \\upr pair gives its Unicode part only",
            "{\\rtf1\\ansi {\\upr{Ansi version}{\\*\\ud{Unicode version}}}\\par}", QStringLiteral("Unicode version\n"), false },
        // LibreOffice writes both parts one after the other.
        { "text after the document's last brace is not the document's",
            "{\\rtf1\\ansi Body\\par}trailing garbage", QStringLiteral("Body\n"), true },
    };
}

// `count` Han characters of GB2312's first level in its code order from row `row` on, as GBK bytes.
QByteArray gbkHan(int count, int row)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += char(row + i / 94) + QByteArray(1, char(0xA1 + i % 94));
    return bytes;
}

// WordPad's lines of \'hh escapes, 32 bytes to a line.
QByteArray wordPadLines(const QByteArray& bytes)
{
    QByteArray out;
    for (qsizetype at = 0; at < bytes.size(); at += 32)
        out += escaped(bytes.mid(at, 32)) + "\r\n";
    return out;
}

// The cases of faults once seen against LibreOffice's text export, which gives each text below.
std::vector<Case> pinnedCases()
{
    const QByteArray paragraph = gbkHan(2867, 0xB0);
    const QByteArray run = gbkHan(2400, 0xB8);
    return {
        // A run of text was decoded 4,096 bytes at a time, each piece as if it were the last: a lead byte at the
        // cut was dropped and the rest of the run read out of step (720 of the last 733 characters wrong).
        { "a WordPad paragraph of 2,867 Chinese characters in \\'hh escapes",
            "{\\rtf1\\ansi\\ansicpg936\\deff0\\nouicompat\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil\\fcharset134 "
            "\\'cb\\'ce\\'cc\\'e5;}}\r\n{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n\\pard\\sa200\\sl276"
            "\\slmult1\\f0\\fs22\\lang2052 " + wordPadLines(paragraph) + "\\par\r\n}\r\n",
            iconvDecode(paragraph, "GBK") + QLatin1Char('\n'), true },
        { "X and 2,400 Han characters as raw 8-bit bytes in one run",
            "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\\f0 X" + run + "\\par}",
            QLatin1Char('X') + iconvDecode(run, "GBK") + QLatin1Char('\n'), true },
        // The default font's character set (\deff0, \fcharset0) decoded text before any font was chosen, which
        // is in the document's code page (\ansicpg936): "ÖÐÎÄ" for 中文. Once \f0 or \plain chooses that font,
        // character set 0 is Windows-1252, also in such a document.
        { "a \\fcharset0 default font in an \\ansicpg936 document",
            "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset134 SimSun;}}"
            "\\pard \\'d6\\'d0\\'ce\\'c4\\par{\\f1 \\'d6\\'d0}\\'ce\\'c4\\par\\f0 \\'d6\\'d0\\par\\plain \\'ce\\'c4\\par}",
            QStringLiteral("中文\n中文\nÖÐ\nÎÄ\n"), true },
        // A line end of the file right after \uN counted as a byte of its \uc fallback, so the fallback's "?" was
        // kept ("A“?B").
        { "\\uN before a line end of the file",
            "{\\rtf1\\ansi\\uc1 A\\u8220\r\n?B\\par\\uc2 C\\u8221\n\\'94\r\n\\'94D\\par}",
            QStringLiteral("A“B\nC”D\n"), true },
    };
}

// Text in code pages whose tables Debian's ICU lacks, and GBK's euro sign, as LibreOffice's export gives them.
std::vector<Case> codePageCases()
{
    const QString korean = QStringLiteral("한국어 문서의 본문입니다");
    const QString japanese = QStringLiteral("会議の議事録：第三四半期の予算を確認しました。");
    const QByteArray johab = escaped(iconvEncode(korean, "JOHAB"));
    const QByteArray shiftJis = escaped(iconvEncode(japanese, "SHIFT_JIS"));
    return {
        { "Johab text of a charset-130 font",
            "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times;}{\\f1\\fnil\\fcharset130 Gulim;}}"
            "\\pard\\plain\\f1 " + johab + "\\par}",
            korean + QLatin1Char('\n'), true },
        { "an \\ansicpg1361 document", "{\\rtf1\\ansi\\ansicpg1361\\deff0{\\fonttbl{\\f0\\fnil Gulim;}}\\pard\\plain " + johab + "\\par}",
            korean + QLatin1Char('\n'), true },
        { "Mac Japanese text of a charset-78 font in a Mac document",
            "{\\rtf1\\mac\\deff0{\\fonttbl{\\f0\\fnil\\fcharset78 Osaka;}}\\pard\\plain\\f0 " + shiftJis + "\\par}",
            japanese + QLatin1Char('\n'), true },
        { "Mac Japanese text of a charset-78 font in a Windows document",
            "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times;}{\\f1\\fnil\\fcharset78 Osaka;}}"
            "\\pard\\plain\\f1 " + shiftJis + "\\par}",
            japanese + QLatin1Char('\n'), true },
        { "GBK's euro sign in an \\ansicpg936 document",
            "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\\pard\\plain\\f0 "
            + escaped(iconvEncode(QStringLiteral("价格为100€。"), "CP936")) + "\\par}",
            QStringLiteral("价格为100€。\n"), true },
    };
}

std::vector<Case> allCases()
{
    std::vector<Case> all = cases();
    for (std::vector<Case> more : { pinnedCases(), codePageCases() })
        for (Case& c : more)
            all.push_back(std::move(c));
    return all;
}

} // namespace

TEST(RtfTextTest, ReadsTheVisibleTextOfTheBody)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.rtf), c.text);
        EXPECT_EQ(readByteByByte(c.rtf), c.text);
    }
}

// Fault pinned: see pinnedCases(): a double-byte run longer than 4 KB decoded out of step, the default font's
// character set taken for text before any font was chosen, a line end eating a \uN fallback.
TEST(RtfTextTest, LongDoubleByteRunsFontlessTextAndUnicodeBeforeALineEndReadAsShown)
{
    for (const Case& c : pinnedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.rtf), c.text);
        EXPECT_EQ(readByteByByte(c.rtf), c.text);
    }
}

// Fault pinned: the reader named tables Debian's ICU lacks for Johab (\\fcharset130, \\ansicpg1361) and Mac
// Japanese (\\fcharset78), so their text was read as Windows-1252 ("ÐeŠ‚´á ..." for 한국어 문서의 본문입니다); and it
// read code page 936 as GB18030, which has no euro sign at 0x80, where the .xls reader read it as GBK.
TEST(RtfTextTest, TextInJohabMacJapaneseAndGbkReadsAsShown)
{
    for (const Case& c : codePageCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.rtf), c.text);
        EXPECT_EQ(readByteByByte(c.rtf), c.text);
    }
}

// The tables above against LibreOffice's own text export of the same files: where the reader means to agree
// with it, it does, line for line. Takes seconds (one LibreOffice run for all the files).
TEST(RtfTextTest, GivesTheLinesOfLibreOfficesTextExport)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList sources;
    std::vector<const Case*> compared;
    const std::vector<Case> all = allCases();
    for (const Case& c : all) {
        if (!c.asLibreOffice)
            continue;
        const QString path = folder.filePath(QStringLiteral("case-%1.rtf").arg(compared.size()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.rtf);
        sources << path;
        compared.push_back(&c);
    }
    const QStringList exported = convertWithLibreOffice(sources, QStringLiteral("txt:Text (encoded):UTF8"), folder.path());
    ASSERT_EQ(exported.size(), sources.size()) << "LibreOffice did not export the files";
    for (size_t i = 0; i < compared.size(); ++i) {
        SCOPED_TRACE(compared[i]->name);
        QFile file(exported[qsizetype(i)]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(readAll(compared[i]->rtf), text);
    }
}

// The limit ends the reading: a document is read only as far as its text needs, and a body that comes after
// megabytes of pictures is still found.
TEST(RtfTextTest, ReadsAsFarAsTheLimitNeeds)
{
    const QByteArray picture = "{\\pict\\pngblip " + QByteArray(8 << 20, 'a') + "}";
    const QByteArray words = QByteArray("word ").repeated(2000);
    const QByteArray document = "{\\rtf1\\ansi " + picture + "\\pard " + words + "\\par " + picture + " tail\\par}";
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    const auto text = readRtfText(buffer, 100);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text.value().startsWith(QStringLiteral("word word ")));
    EXPECT_GE(text.value().size(), 100);
    EXPECT_LT(buffer.pos(), document.size() - picture.size() / 2); // the second picture was not read through
    EXPECT_TRUE(readAll(document).endsWith(QStringLiteral("\n tail\n")));
}

} // namespace zev::test
