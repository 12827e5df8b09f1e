#include "extract/text/html_text.h"

#include "support/encoded_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace zev::test {

TEST(HtmlTextTest, StripTagsKeepsTextAndBreaksAfterBlocks)
{
    struct Row {
        const char* html;
        QString expected;
    };
    const Row rows[] = {
        { "a<script>x</script><p>b</p>c", QStringLiteral("ab\nc") },
        { "<style>p{color:red}</style><h2>Title</h2><ul><li>one</li><li>two</li></ul>", QStringLiteral("Title\none\ntwo") },
        { "<table><tr><td>x</td><td>y</td></tr><tr><td>z</td></tr></table>", QStringLiteral("x y\nz") },
        { "caf&eacute; &amp; &#20013;&#25991;<br/>end", QStringLiteral("café & 中文\nend") },
        { "<!-- hidden -->  <div> spaced </div>  ", QStringLiteral("spaced") },
        { "", QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(_strip_html_tags(QString::fromUtf8(row.html)), row.expected);
    }
}

TEST(HtmlTextTest, VisibleTextSplitsLinesAndDoubleSpaces)
{
    EXPECT_EQ(visibleHtmlText(QStringLiteral("<title>T</title><body>one  two\n\n   three <b>bold</b><script>no</script></body>")),
        QStringLiteral("Tone\ntwo\nthree bold")); // text nodes join without a separator
}

namespace {

struct BothTexts {
    const char* html;
    QString visible;  // what visibleHtmlText gives
    QString stripped; // what _strip_html_tags gives
};

void expectBothTexts(const std::vector<BothTexts>& rows)
{
    for (const BothTexts& row : rows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(visibleHtmlText(QString::fromUtf8(row.html)), row.visible);
        EXPECT_EQ(_strip_html_tags(QString::fromUtf8(row.html)), row.stripped);
    }
}

} // namespace

// Fault pinned: text of neighbouring cells and blocks ran together where no white space stood between the
// tags, as in generated or minified pages: <td>21</td><td>6</td><td>160</td> gave "216160".
TEST(HtmlTextTest, CellsAndBlocksNoLongerRunTogether)
{
    expectBothTexts({
        { "<table><tr><th>Age</th><th>Kg</th><th>Cm</th></tr><tr><td>21</td><td>6</td><td>160</td></tr></table>",
            QStringLiteral("Age Kg Cm\n21 6 160"), QStringLiteral("Age Kg Cm\n21 6 160") },
        { "<h1>Title</h1><div>a</div><div>b</div><ul><li>Home</li><li>News</li></ul><p>one<br>two</p>",
            QStringLiteral("Title\na\nb\nHome\nNews\none\ntwo"), QStringLiteral("Title\na\nb\nHome\nNews\none\ntwo") },
        // The visible text breaks before a block too; the readers' stripping breaks only after one.
        { "x<div>y</div>z", QStringLiteral("x\ny\nz"), QStringLiteral("xy\nz") },
        { "<table><tr><td><p>a</p></td><td>b</td></tr></table>", QStringLiteral("a\nb"), QStringLiteral("a\nb") },
        // Inline elements join as a browser shows them.
        { "<b>bold</b><i>ital</i><a>link</a>", QStringLiteral("bolditallink"), QStringLiteral("bolditallink") },
    });
}

// Where white space already stands between cells, nothing is added, and a line end already in the text ends
// the line a block owes: such pages read as they always did.
TEST(HtmlTextTest, WhiteSpaceBetweenTagsKeepsTheTextAsItWas)
{
    expectBothTexts({
        { "<table>\n<tr><td>21</td> <td>6</td> <td>160</td></tr>\n<tr>\n<td>7</td>\n<td>8</td>\n</tr></table>",
            QStringLiteral("21 6 160\n7\n8"), QStringLiteral("21 6 160\n\n\n7\n8") },
        { "<p>one</p>\n<p>two</p>\n<div>three\n</div><div>four</div>", QStringLiteral("one\ntwo\nthree\nfour"),
            QStringLiteral("one\n\ntwo\n\nthree\n\nfour") },
        { "<table><tr><td>a&nbsp;</td><td>b</td><td>\xE3\x80\x80" "c</td></tr></table>", QString::fromUtf8("a\xC2\xA0" "b\xE3\x80\x80" "c"),
            QString::fromUtf8("a\xC2\xA0" "b\xE3\x80\x80" "c") }, // a no-break and an ideographic space
        { "a <br> b", QStringLiteral("a\nb"), QStringLiteral("a \n b") },
    });
}

// Fault pinned: only p, div, br, h1-h6, li and tr ended a line, and a line owed was dropped where the text
// so far ended in any white space: <dt>Name</dt><dd>Alice</dd> gave "NameAlice", sections, quotations,
// captions, headers and footers ran into each other, and "<li>Apple </li><li>Pear</li>" gave "Apple Pear".
// The lines are those a browser shows; LibreOffice's export of the page agrees where it knows the elements.
TEST(HtmlTextTest, EveryBlockOfTheRenderingRulesEndsALine)
{
    const char* blocks = "<dl><dt>Name</dt><dd>Alice</dd></dl><blockquote>Quoted</blockquote><pre>code</pre>"
                         "<table><caption>Prices</caption><tr><td>Tea</td><td>3</td></tr></table><section>Section</section>"
                         "<article>Article</article><header>Header</header><footer>Footer</footer><address>Address</address>"
                         "<aside>Aside</aside><nav>Nav</nav><main>Main</main><figure><figcaption>Caption</figcaption></figure>"
                         "<details><summary>Summary</summary>Details</details><fieldset><legend>Legend</legend>Field</fieldset>"
                         "<hr>Rule<dialog open>Dialog</dialog><search>Search</search><span>in</span><b>line</b>";
    const QString lines = QStringLiteral("Name\nAlice\nQuoted\ncode\nPrices\nTea 3\nSection\nArticle\nHeader\nFooter\n"
                                         "Address\nAside\nNav\nMain\nCaption\nSummary\nDetails\nLegend\nField\nRule\n"
                                         "Dialog\nSearch\ninline");
    // The readers' stripping breaks after a block only, as it always has after p, div, br, h1-h6, li and tr.
    const QString stripped = QStringLiteral("Name\nAlice\nQuoted\ncode\nPrices\nTea 3\nSection\nArticle\nHeader\nFooter\n"
                                            "Address\nAside\nNav\nMain\nCaption\nSummary\nDetails\nLegend\nField\nRuleDialog\n"
                                            "Search\ninline");
    expectBothTexts({
        { blocks, lines, stripped },
        { "<ul><li>Apple </li><li>Pear</li></ul><p>one</p> <p>two</p>", QStringLiteral("Apple\nPear\none\ntwo"),
            QStringLiteral("Apple \nPear\none\n two") },
        { "x<section>y</section>z", QStringLiteral("x\ny\nz"), QStringLiteral("xy\nz") },
    });
}

// Fault pinned: every page was read as UTF-8, so a page in GBK or Big5 lost its Chinese and a UTF-16 page
// came back as its own markup. The fixtures' bytes are the ones iconv gives for these texts.
TEST(HtmlTextTest, PagesAreDecodedByTheirMarkOrTheirDeclaredCharset)
{
    const QString chinese = QStringLiteral("本季度销售报告：华东地区的销售额比去年同期增长了百分之十二。");
    const QString traditional = QStringLiteral("本季度銷售報告：華東地區的銷售額比去年同期增長了百分之十二。");
    const QString japanese = QStringLiteral("会議の議事録：第三四半期の予算");
    auto page = [](const QByteArray& head, const QString& body) -> QString {
        return QString::fromUtf8("<html><head>" + head + "<title>T</title></head>\n<body><p>") + body + QStringLiteral("</p></body></html>");
    };
    auto visible = [](const QString& body) -> QString { return QStringLiteral("T\n") + body; };
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const Row rows[] = {
        { "utf-8", page("<meta charset=\"utf-8\">", chinese).toUtf8(), visible(chinese) },
        { "utf-8 without a declaration", page("", chinese).toUtf8(), visible(chinese) },
        { "utf-8 with mark", "\xEF\xBB\xBF" + page("", chinese).toUtf8(), visible(chinese) },
        { "gbk by meta charset", encodeText(page("<meta charset=\"gbk\">", chinese), "GBK"), visible(chinese) },
        { "gb2312 label over GBK bytes", encodeText(page("<META CHARSET=gb2312>", QStringLiteral("朱镕基")), "GBK"),
            visible(QStringLiteral("朱镕基")) }, // 镕 is GBK, not GB2312: browsers read the label as GBK
        { "big5 by http-equiv",
            encodeText(page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">", traditional), "Big5"),
            visible(traditional) },
        { "shift_jis in single quotes", encodeText(page("<meta charset='Shift_JIS' />", japanese), "Shift_JIS"), visible(japanese) },
        { "utf-16be with mark", "\xFE\xFF" + encodeText(page("<meta charset=\"utf-16\">", chinese), "UTF-16BE"), visible(chinese) },
        { "utf-16le with mark", "\xFF\xFE" + encodeText(page("", chinese), "UTF-16LE"), visible(chinese) },
        { "utf-32le with mark", QByteArray("\xFF\xFE\0\0", 4) + encodeText(page("", chinese), "UTF-32LE"), visible(chinese) },
        { "a declaration inside a comment is not one",
            encodeText(page("<!-- <meta charset=\"big5\"> --><meta charset=\"gbk\">", chinese), "GBK"), visible(chinese) },
        { "a content without http-equiv declares nothing, detection decides",
            encodeText(page("<meta content=\"text/html; charset=big5\">", chinese.repeated(4)), "GBK"), visible(chinese.repeated(4)) },
        { "an unknown label, detection decides", encodeText(page("<meta charset=\"no-such\">", chinese.repeated(4)), "GBK"),
            visible(chinese.repeated(4)) },
        { "utf-8 bytes under a stale gbk declaration", page("<meta charset=\"gbk\">", chinese).toUtf8(), visible(chinese) },
        // A huge page is read only in part, perhaps up to the middle of a character.
        { "utf-8 cut inside a character, under a stale gbk declaration",
            page("<meta charset=\"gbk\">", chinese).toUtf8().left(page("<meta charset=\"gbk\">", chinese).toUtf8().indexOf("。") + 1),
            visible(chinese.chopped(1)) },
        { "utf-8 with a stray byte", page("", chinese).toUtf8().replace("。", "\xFF。"), visible(chinese) },
        { "latin-1 label read as windows-1252",
            encodeText(page("<meta charset=\"iso-8859-1\">", QStringLiteral("“Résumé”")), "windows-1252"),
            visible(QStringLiteral("“Résumé”")) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(visibleHtmlText(decodeHtmlPage(row.bytes)), row.text);
        EXPECT_EQ(visibleHtmlPageText(row.bytes), row.text) << "read from the bytes";
    }

    // A declaration that a page means is followed even when it is wrong, early or late in the head; one in the
    // body is not the page's.
    const QString early = page("<meta charset=\"big5\">", chinese.repeated(4));
    const QString late = page("<!--" + QByteArray(1024, 'x') + "--><meta charset=\"big5\">", chinese.repeated(4));
    EXPECT_NE(visibleHtmlText(decodeHtmlPage(encodeText(early, "GBK"))), visible(chinese.repeated(4)));
    EXPECT_NE(visibleHtmlText(decodeHtmlPage(encodeText(late, "GBK"))), visible(chinese.repeated(4)));
    const QString inBody = QStringLiteral("<html><head><title>T</title></head>") + QString(1100, QLatin1Char(' '))
        + QStringLiteral("<body><meta charset=\"big5\"><p>") + chinese.repeated(4) + QStringLiteral("</p></body></html>");
    EXPECT_EQ(visibleHtmlText(decodeHtmlPage(encodeText(inBody, "GBK"))), visible(chinese.repeated(4)));
}

// A UTF-8 page is read from its bytes, with the text its decoding gives: where bytes do not decode (they are
// dropped, so what stood around them meets) and where the page is cut inside a character.
TEST(HtmlTextTest, APagesBytesGiveTheTextOfItsDecoding)
{
    const QByteArray pages[] = {
        "<p>caf\xC3\xA9 &amp; \xE4\xB8\xAD&eacute;\xE6\x96\x87</p><td>\xF0\x9F\x98\x80</td><td>x",
        "<pre>\n\xE4\xB8\xAD</pre><textarea>\r\n\xE6\x96\x87</textarea><script>\xE4\xB8\xAD</script>\xE6\x96\x87",
        "<meta charset=utf-8><p>one<\xFF" "div>two</p>", // the dropped byte joins "<" to a tag's name
        "<meta charset=utf-8><p>one</\xC3p>two<p>three",  // and "</" to one
        "<meta charset=utf-8><p>\xE4\xB8\xAD  \xFF\xFE</p>x\xE4", // stray bytes, and a sequence the end cuts short
        "<p>\xE4\xB8\xAD</p></\xE4\xB8",       // "</" and then a cut sequence: "</" ends the page
        "<p>one<\xFF" "div>two</p>",       // undeclared: not UTF-8, read in the code page detected
        "\xEF\xBB\xBF<p>marked \xE4\xB8\xAD</p>",
        "<p>a</p>\xEF\xBB\xBF" "b<b>\xEF\xBB\xBF</b>", // a U+FEFF inside the page is text
        "<meta charset=gbk><p>\xD6\xD0\xCE\xC4</p>", // GBK bytes: read decoded
    };
    for (const QByteArray& page : pages) {
        SCOPED_TRACE(page.toStdString());
        EXPECT_EQ(visibleHtmlPageText(page), visibleHtmlText(decodeHtmlPage(page)));
    }
    EXPECT_EQ(visibleHtmlPageText("<meta charset=utf-8><p>one<\xFF" "div>two</p>"), QStringLiteral("one\ntwo"));
    EXPECT_EQ(visibleHtmlPageText("<p>\xE4\xB8\xAD</p></\xE4\xB8"), QStringLiteral("中\n</"));
}

// Fault pinned: a page whose declaration stood after its first 1,024 bytes (behind a long style sheet or
// script) was left to the detector, which read a Big5 or Thai page as Latin-1 or EUC-JP, and bytes with no NUL
// as UTF-16BE, English and all in CJK. The declaration later in the head now decides, and UTF-16 and UTF-32 are
// never guessed for bytes without a NUL. The expected texts are the pages' own, which iconv gives back from
// these bytes.
TEST(HtmlTextTest, ADeclarationLaterInTheHeadDecidesAndNoNulMeansNoUtf16)
{
    const QByteArray style = "<style>" + QByteArray("body { margin: 0; padding: 0; font-family: Arial, sans-serif; }\n").repeated(20) + "</style>";
    // A declaration that the script writes is no declaration of the page (past the first 1,024 bytes, where
    // browsers look before parsing and would take it).
    const QByteArray script = "<script>" + QByteArray("if (a < b) { total = total + a * 2; }\n").repeated(30)
        + "document.write('<meta charset=\"koi8-r\">');</script>";
    const QString traditional = QStringLiteral("本季度銷售報告");
    const QString thai = QStringLiteral("รายงานประจำไตรมาส");
    auto page = [](const QByteArray& head, const char* charset, const QString& body) -> QString {
        return QString::fromUtf8("<html><head>" + head + "<meta charset=\"" + charset + "\"><title>Report</title></head><body><p>")
            + body + QStringLiteral("</p></body></html>");
    };
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const Row rows[] = {
        { "big5 behind a style sheet", encodeText(page(style, "big5", QStringLiteral("Quarterly report. ") + traditional), "Big5"),
            QStringLiteral("Report\nQuarterly report. ") + traditional },
        { "windows-874 behind a script that writes another declaration",
            encodeText(page(script, "windows-874", QStringLiteral("Quarterly report. ") + thai), "windows-874"),
            QStringLiteral("Report\nQuarterly report. ") + thai },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(visibleHtmlText(decodeHtmlPage(row.bytes)), row.text);
        EXPECT_EQ(visibleHtmlPageText(row.bytes), row.text) << "read from the bytes";
    }
    // A table drawn in an old DOS code page, without a declaration: the detector's best guess is UTF-16BE, which
    // turned every letter into CJK. Whatever it reads the box drawing as, the words stay words.
    const QString table = QStringLiteral("┌──────┬──────┐\n│ Name │ Qty  │\n├──────┼──────┤\n│ Tea  │ 3    │\n└──────┴──────┘\n");
    const QString drawn = visibleHtmlText(decodeHtmlPage(encodeText(QStringLiteral("<pre>") + table.repeated(10) + QStringLiteral("</pre>"), "ibm-437")));
    EXPECT_EQ(drawn.count(QStringLiteral("Name")), 10) << drawn.toStdString();
    EXPECT_EQ(drawn.count(QStringLiteral("Tea")), 10);
}

// Fault pinned: a page declaring iso-2022-jp gave 21-23 characters of ASCII with its escape sequences kept
// instead of its Japanese: as 7-bit bytes it is valid UTF-8, which replaced the declared encoding. Both forms
// of the declaration (the meta charset, the http-equiv form of Japanese mail) now decide, a page without one
// is recognised by its escapes, and a stray ESC in the body changes nothing; each page gives the text of
// iconv's decoding of the same bytes.
TEST(HtmlTextTest, PagesDeclaredIso2022JpReadAsJapanese)
{
    const QString japanese = QStringLiteral("会議の議事録：第三四半期の予算を確認しました。次回は十月です。");
    auto page = [](const char* head, const QString& body) -> QString {
        return QString::fromLatin1(head) + QStringLiteral("<title>議事録</title></head><body><p>") + body + QStringLiteral("</p></body></html>");
    };
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        { "meta charset", iconvEncode(page("<html><head><meta charset=\"iso-2022-jp\">", japanese), "ISO-2022-JP") },
        { "http-equiv", iconvEncode(page("<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-2022-JP\">", japanese),
                            "ISO-2022-JP") },
        { "no declaration", iconvEncode(page("<html><head>", japanese), "ISO-2022-JP") },
        { "declared, with a colour code in the body",
            iconvEncode(page("<html><head><meta charset=\"iso-2022-jp\">", japanese), "ISO-2022-JP").replace("<p>", "<p>\x1B[1m") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.isEmpty());
        const QString text = visibleHtmlText(decodeHtmlPage(row.bytes));
        EXPECT_EQ(text, visibleHtmlText(iconvDecode(row.bytes, "ISO-2022-JP")));
        EXPECT_TRUE(text.contains(japanese)) << text.toStdString();
    }
}

// Fault pinned: the charset scan of the head kept every attribute name of a meta element it had seen in a
// list it searched for each new one, so one meta of 40,000 attributes cost seconds before the parser began. A
// declaration after thousands of attributes still counts, and of an attribute named twice only the first.
TEST(HtmlTextTest, AMetaElementOfThousandsOfAttributesStillDeclaresItsCharset)
{
    const QString chinese = QStringLiteral("本季度销售报告：华东地区的销售额比去年同期增长了百分之十二。");
    QByteArray attributes;
    for (int i = 0; i < 40000; ++i)
        attributes += " a" + QByteArray::number(i, 36);
    auto page = [&](const QByteArray& meta) {
        return encodeText(QString::fromLatin1("<html><head><meta" + meta + "><title>T</title></head><body><p>") + chinese
                              + QStringLiteral("</p></body></html>"),
            "GBK");
    };
    EXPECT_EQ(visibleHtmlText(decodeHtmlPage(page(attributes + " charset=\"gbk\""))), QStringLiteral("T\n") + chinese);
    EXPECT_EQ(visibleHtmlText(decodeHtmlPage(page(" charset=\"gbk\" charset=\"big5\""))), QStringLiteral("T\n") + chinese);
}

// Fault pinned: each meta element naming a label no decoder knows cost a failed decoder's creation (about
// 0.1 ms, most of it the error's backtrace): 20,000 made-up labels in a head (569 KB) cost 2.2 s before the
// parser began. A label is looked up once, and a page that names more than a few different ones declares
// nothing (detection decides); a declaration after a made-up one or two still counts.
TEST(HtmlTextTest, MadeUpCharsetLabelsAreLookedUpOnceAndOnlyAFew)
{
    const QString chinese = QStringLiteral("本季度销售报告：华东地区的销售额比去年同期增长了百分之十二。");
    auto page = [&](const QByteArray& metas, const char* charset) {
        return encodeText(QString::fromLatin1("<html><head>" + metas + "<title>T</title></head><body><p>") + chinese.repeated(4)
                              + QStringLiteral("</p></body></html>"),
            charset);
    };
    const QString text = QStringLiteral("T\n") + chinese.repeated(4);
    const QByteArray sameLabel = QByteArray("<meta charset=\"x-made-up\">").repeated(20000);
    EXPECT_EQ(visibleHtmlText(decodeHtmlPage(page(sameLabel + "<meta charset=\"gbk\">", "GBK"))), text);
    EXPECT_EQ(visibleHtmlText(decodeHtmlPage(page("<meta charset=\"no-such\"><meta charset=\"gb2312\">", "GBK"))), text);
    // Declared Big5 after a few made-up labels: followed, though the bytes are GBK.
    EXPECT_NE(visibleHtmlText(decodeHtmlPage(page("<meta charset=\"no-such\"><meta charset=\"big5\">", "GBK"))), text);
    QByteArray manyLabels;
    for (int i = 0; i < 20000; ++i)
        manyLabels += "<meta charset=\"made-up-" + QByteArray::number(i) + "\">";
    // Too many to be the page's own: the Big5 declaration after them is not taken, detection decides as for a
    // page that declares nothing it knows.
    EXPECT_EQ(decodeHtmlPage(page(manyLabels + "<meta charset=\"big5\">", "GBK")),
        decodeHtmlPage(page(manyLabels + "<meta charset=\"made\">", "GBK")).replace(QStringLiteral("\"made\""), QStringLiteral("\"big5\"")));
}

namespace {

QByteArray times(const QByteArray& markup, int count)
{
    return markup.repeated(count);
}

} // namespace

// Fault pinned: the reader built the parser's whole tree and bounded it by a model of that tree, which some
// shapes hid from it: a <frameset> after <body>, or <math><image><xmp>, passed the whole page on (300,000
// divs: no answer after 300 s; 600,000 spans: a crash in the tree's recursive free), an inline SVG chart's
// <image> made every <rect/> after it count as open (the page read "Chart"), and deep or long pages were cut
// without a word (500 divs, 101 nested tables, 200,000 list items). A page is now a stream of tokens with no
// tree: each reads whole, its last words included.
TEST(HtmlTextTest, EveryPageReadsWholeWhateverItsNesting)
{
    QByteArray chart = "<h1>Chart</h1><svg viewBox=\"0 0 10 10\"><image href=\"logo.png\" width=\"2\" height=\"2\"/>";
    for (int i = 0; i < 450; ++i)
        chart += "<rect x=\"" + QByteArray::number(i) + "\" y=\"1\" width=\"1\" height=\"3\"/>";
    chart += "</svg>";
    for (int i = 0; i < 50; ++i)
        chart += "<p>Paragraph " + QByteArray::number(i) + " of the chart's notes.</p>";
    struct Row {
        const char* name;
        QByteArray page;
        QString first; // the visible text's first line
        QString last;  // and its last
    };
    const Row rows[] = {
        { "a frameset after the body, 300,000 divs (1.5 MB)",
            "<!DOCTYPE html><html><body><p>top text</p><frameset>" + times("<div>", 300000) + "last words", QStringLiteral("top text"),
            QStringLiteral("last words") },
        { "a frameset after the body, 600,000 spans (3.6 MB)",
            "<!DOCTYPE html><html><body><p>top text</p><frameset>" + times("<span>", 600000) + "last words", QStringLiteral("top text"),
            QStringLiteral("last words") },
        { "math image xmp, 300,000 divs", "<p>top text</p><math><image><xmp>" + times("<div>", 300000) + "last words",
            QStringLiteral("top text"), QStringLiteral("last words") },
        { "svg image then textarea", "<p>top text</p><svg><image><textarea>" + times("<div>", 3000) + "last words",
            QStringLiteral("top text"), QStringLiteral("last words") },
        { "svg image then style", "<p>top text</p><svg><image><style>s</style>" + times("<div>", 3000) + "last words",
            QStringLiteral("top text"), QStringLiteral("last words") },
        { "svg image then noembed", "<p>top text</p><svg><image><noembed>" + times("<div>", 3000) + "last words",
            QStringLiteral("top text"), QStringLiteral("last words") },
        { "an inline svg chart", chart, QStringLiteral("Chart"), QStringLiteral("Paragraph 49 of the chart's notes.") },
        { "500 divs", "<p>top text</p>" + times("<div>", 500) + "deep text", QStringLiteral("top text"), QStringLiteral("deep text") },
        { "101 nested tables", times("<table><tr><td>", 101) + "deep text" + times("</td></tr></table>", 101), QStringLiteral("deep text"),
            QStringLiteral("deep text") },
        { "200,000 list items under 399 divs", times("<div>", 399) + "<ul>" + times("<li>item</li>", 199999) + "<li>last item</li>",
            QStringLiteral("item"), QStringLiteral("last item") },
        { "nested template table cells (25 KB)", times("<template><table><td>", 1200) + "last words", QStringLiteral("last words"),
            QStringLiteral("last words") },
        { "200,000 nested divs", "<p>top text</p>" + times("<div>", 200000) + "deep text" + times("</div>", 200000) + "<p>after</p>",
            QStringLiteral("top text"), QStringLiteral("after") },
        { "10,000 nested tables", "<p>top text</p>" + times("<table><tr><td>", 10000) + "deep text" + times("</td></tr></table>", 10000)
                + "<p>after</p>",
            QStringLiteral("top text"), QStringLiteral("after") },
        { "300,000 stray span ends under 300,000 divs", times("<div>", 300000) + "top text" + times("</span>", 300000) + "last words",
            QStringLiteral("top textlast words"), QStringLiteral("top textlast words") },
        { "above 4 MiB of words in one paragraph", "<p>top text</p><p>" + times("filler ", 700000) + "</p><p>last words</p>",
            QStringLiteral("top text"), QStringLiteral("last words") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = visibleHtmlText(decodeHtmlPage(row.page));
        EXPECT_EQ(text.section(QLatin1Char('\n'), 0, 0), row.first);
        EXPECT_EQ(text.section(QLatin1Char('\n'), -1), row.last);
        const QString stripped = _strip_html_tags(QString::fromUtf8(row.page));
        EXPECT_TRUE(stripped.endsWith(row.last));
    }
}

// Fault pinned: a page whose every other line was hidden by the old tree model's foreign content came back
// short; SVG and MathML content now ends where a tag only HTML has stands, and holds HTML where the page
// leaves it open: each of these reads all of its lines.
TEST(HtmlTextTest, SvgAndMathContentEndsAtHtml)
{
    QByteArray paragraphs;
    QByteArray lines;
    QByteArray fontLines;
    for (int i = 0; i < 600; ++i) {
        paragraphs += "<p>Paragraph " + QByteArray::number(i) + " of the report.\n";
        lines += "Line " + QByteArray::number(i) + " of the legend<br>\n";
        fontLines += "<svg><g><font size=2>Line " + QByteArray::number(i) + " of the legend</font>\n";
    }
    struct Row {
        const char* name;
        QByteArray page;
        int lines; // the paragraphs or lines the text holds
    };
    const Row rows[] = {
        { "an unclosed inline svg before paragraphs", "<html><body><p>Logo <svg><circle r=1>" + paragraphs + "</body></html>", 600 },
        { "line breaks in a foreignObject", "<svg><foreignObject>" + lines + "</foreignObject></svg>", 600 },
        { "line breaks in an svg title and desc", "<svg><title>" + lines + "</title><desc>" + lines + "</desc></svg>", 1200 },
        { "an unclosed math", "<math><mi>x</mi><mo>=</mo>" + lines, 600 },
        { "an annotation encoded as HTML", "<math><annotation-xml encoding=\"text/html\">" + paragraphs + "</math>", 600 },
        { "font with a size breaks out", fontLines, 600 },
        // An svg left open before a script: the end of its div ends it, and the script stays hidden.
        { "an svg closed by its div", "<div><svg><rect></div><script>if (a<b) x = '<p>';</script>" + paragraphs, 600 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = visibleHtmlText(QString::fromUtf8(row.page));
        EXPECT_EQ(text.count(QStringLiteral(" of the ")), row.lines);
        EXPECT_FALSE(text.contains(QStringLiteral("if (a")));
    }
}

// The implied ends of elements a later tag closes keep the readers' stripped lines apart, as the tree did.
TEST(HtmlTextTest, ElementsEndedByALaterTagEndTheirLines)
{
    expectBothTexts({
        { "<ul><li>Apple<li>Pear</ul>after", QStringLiteral("Apple\nPear\nafter"), QStringLiteral("Apple\nPear\nafter") },
        { "<p>one<p>two<div>three</div>", QStringLiteral("one\ntwo\nthree"), QStringLiteral("one\ntwo\nthree") },
        { "<dl><dt>Name<dd>Alice</dl>x", QStringLiteral("Name\nAlice\nx"), QStringLiteral("Name\nAlice\nx") },
        { "<table><tr><td>a<td>b<tr><td>c</table>d", QStringLiteral("a b\nc\nd"), QStringLiteral("a b\nc\nd") },
        { "<h1>Title<h2>Sub</h2>", QStringLiteral("Title\nSub"), QStringLiteral("Title\nSub") },
        // A self-closing tag is its start and end, as XHTML chapters write them.
        { "one<p/>two<br/>three", QStringLiteral("one\ntwo\nthree"), QStringLiteral("one\ntwo\nthree") },
    });
}

} // namespace zev::test
