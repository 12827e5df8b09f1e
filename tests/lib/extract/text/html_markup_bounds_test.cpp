#include "extract/text/html_markup_bounds.h"

#include "extract/text/html_text.h"

#include <gtest/gtest.h>

#include <gumbo.h>

#include <vector>

namespace zev::test {

namespace {

QByteArray times(const QByteArray& unit, int count)
{
    return unit.repeated(count);
}

// The depth of the parser's own tree of `page`: the elements on its longest path, the document's html, head
// and body left out.
int parserTreeDepth(const QByteArray& page)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, page.constData(), size_t(page.size()));
    int deepest = 0;
    std::vector<std::pair<const GumboNode*, int>> pending { { output->document, 0 } };
    while (!pending.empty()) {
        const auto [node, above] = pending.back();
        pending.pop_back();
        int depth = above;
        const GumboVector* children = &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement& element = node->v.element;
            const bool root = element.tag_namespace == GUMBO_NAMESPACE_HTML
                && (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_HEAD || element.tag == GUMBO_TAG_BODY);
            depth += root ? 0 : 1;
            children = &element.children;
        } else if (node->type != GUMBO_NODE_DOCUMENT) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (unsigned i = 0; i < children->length; ++i)
            pending.push_back({ static_cast<const GumboNode*>(children->data[i]), depth });
    }
    gumbo_destroy_output(&options, output);
    return deepest;
}

MarkupBoundsReport boundsOf(const QByteArray& page)
{
    MarkupBoundsReport report;
    boundedMarkup(page, &report);
    return report;
}

} // namespace

// Fault pinned: the scan that keeps deep nesting from the parser left rt, rp and rb out, though outside a
// ruby element they nest: 100,000 <rt> tags reached the parser, whose work grows with the depth at every tag
// (26.9 s); and it lowered its count at every end tag, also one that closes nothing, so stray end tags let any
// depth through. The scan now follows the parser's rules for what an end tag closes and what it reopens; in
// each row the depth it finds is the one the parser builds.
TEST(HtmlMarkupBoundsTest, TheNestingIsTheDepthTheParserKeepsOpen)
{
    QByteArray distinctBold; // formatting elements the parser reopens after every block, never three alike
    for (int i = 0; i < 500; ++i)
        distinctBold += "<div><b id=" + QByteArray::number(i) + ">x</div>";
    struct Row {
        const char* name;
        QByteArray page;
        int depth; // the most elements open at once, and those the next text reopens; above kMaxNesting the page is cut
    };
    const Row rows[] = {
        { "<rt> outside a ruby nests", times("<rt>", 100000), kMaxNesting + 1 },
        { "in a ruby each <rt> and <rp> closes the one before", "<ruby>" + times("漢<rp>(</rp><rt>kan<rp>)", 5000) + "</ruby>", 2 },
        { "<rb> closes an <rtc>, <rt> leaves it open", "<ruby>" + times("<rb>a<rtc>b<rt>c", 5000) + "</ruby>", 3 },
        { "end tags that close nothing", times("<div>", 300) + times("</span></b>", 1000) + times("<div>", 200), kMaxNesting + 1 },
        { "an inline end tag closes nothing past a block", times("<span><div></span>", 300), kMaxNesting + 1 },
        { "a block's end tag closes nothing past a table", times("<div><table><tr><td></div>", 300), kMaxNesting + 1 },
        { "a table in a block placed before a table ends that table", times("<div><table></div>", 300), 2 },
        { "a slash closes no HTML element", times("<div/>", 500), kMaxNesting + 1 },
        { "a slash closes SVG's elements", "<svg>" + times("<path d='M0 0'/>", 5000) + "</svg>", 1 },
        { "a block's end tag closes what was left open in it", times("<div><span><i>x</div>", 5000), 6 }, // <i> reopened, three alike
        { "an unclosed element in a table cell closes with the cell",
            "<table>" + times("<tr><td><font>a<td><span>b</font></tr>", 5000) + "</table>", 5 }, // table, tbody, tr, td, span
        { "elements the parser closes by itself", "<ul>" + times("<li><p>x<option>y", 5000) + "</ul><dl>" + times("<dt>a<dd>b", 5000) + "</dl>", 4 },
        { "bold left open in blocks, each of its own", distinctBold, kMaxNesting + 1 },
        { "the same bold left open in blocks", times("<div><b>x</div>", 5000), 5 },
        { "bold left open in paragraphs", times("<p><b>x</p>", 5000), 5 },
        { "bold left open in list items", "<ul>" + times("<li><b>x", 5000), 6 },
        { "a link closes the link before, a button the button, a form opens once",
            times("<a name=\"s\"/>Section <a href=\"#s\"><b>back</b>", 1000) + times("<form><button>OK", 1000), 3 },
        { "well-formed nesting", times("<section><div><b>", 100) + "x" + times("</b></div></section>", 100) + times("<div><i>y</i></div>", 5000), 300 },
        { "a quoted '>' inside an attribute", times("<div title=\"a>b\">", 300) + times("</div>", 300), 300 },
        { "tags in comments, scripts and titles are text",
            "<!--" + times("<div>", 1000) + "--><script>" + times("<div>", 1000) + "</SCRIPT><title>" + times("<b>", 1000)
                + "</title><!-->" + times("<i>", 10),
            10 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MarkupBoundsReport report = boundsOf(row.page);
        if (row.depth > kMaxNesting) {
            EXPECT_GE(report.nestingCut, 0);
            EXPECT_EQ(report.deepestNesting, kMaxNesting);
            // The parser's own tree is that deep where the page was cut (its cost grows with the depth: it
            // reads only a little past the cut).
            EXPECT_GT(parserTreeDepth(row.page.left(report.nestingCut + 2000)), kMaxNesting);
        } else {
            EXPECT_EQ(report.nestingCut, -1);
            EXPECT_EQ(report.deepestNesting, row.depth);
            // Void elements and "/>" leaves are the one level the scan does not count.
            const int tree = parserTreeDepth(row.page);
            EXPECT_TRUE(tree == row.depth || tree == row.depth + 1) << tree;
        }
    }
}

// Fault pinned: inside <svg> or <math> the scan opened every tag, with no way out and no HTML inside, so an
// ordinary page was cut at about 400 tags, and nothing told of it: an unclosed inline <svg> before 600
// paragraphs gave 398 of them, 600 <br> lines in a <foreignObject> 3,473 of 5,303 characters, an unclosed
// <math> 3,492. HTML's breakout tags (p, br, div, li, table, a heading, font with a colour, ...) close SVG
// and MathML; foreignObject, desc, title and MathML's text elements hold HTML. Each page now reads whole, as
// the parser's tree of the whole page holds it.
TEST(HtmlMarkupBoundsTest, SvgAndMathContentEndsAtHtmlAndHoldsHtmlAtItsIntegrationPoints)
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
        { "MathML text elements hold HTML", "<math>" + times("<mtext>", 1) + lines + "</math>", 600 },
        { "an annotation encoded as HTML", "<math><annotation-xml encoding=\"text/html\">" + paragraphs + "</math>", 600 },
        { "font with a size breaks out", fontLines, 600 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MarkupBoundsReport report = boundsOf(row.page);
        EXPECT_EQ(report.nestingCut, -1);
        EXPECT_LE(report.deepestNesting, parserTreeDepth(row.page));
        EXPECT_LE(parserTreeDepth(row.page), 5);
        const QString text = visibleHtmlText(QString::fromUtf8(row.page));
        EXPECT_EQ(text.count(QStringLiteral(" of the ")), row.lines);
    }
    // SVG's own elements still nest, whatever their names: a deep SVG page is cut.
    const QByteArray deepPages[] = { "<svg>" + times("<g>", 1000), "<svg>" + times("<style>", 1000), "<math>" + times("<mrow>", 1000),
        "<svg>" + times("<foreignObject><div><svg>", 500),
        // The text of a CDATA section keeps a frame set from replacing the body: what follows nests.
        "<svg><![CDATA[text]]></svg><frameset>" + times("<div>", 1000),
        // Nor does a list before it: the parser may still take the frame sets, which nest.
        "<ol>" + times("<frameset>", 1000) };
    for (const QByteArray& deep : deepPages) {
        SCOPED_TRACE(deep.left(40).constData());
        const MarkupBoundsReport report = boundsOf(deep);
        EXPECT_GE(report.nestingCut, 0);
        EXPECT_GT(parserTreeDepth(deep.left(report.nestingCut + 2000)), kMaxNesting);
    }
}

// Fault pinned: where the parser closes or moves elements on common misnestings the scan kept them open and
// cut pages the parser's tree held 4 to 304 deep: <i><h2>...</i></h2>, <b><div>...</b></div>, a <table>
// straight inside a table. The scan now follows the parser (gumbo) in these: its depth is that of the parser's
// own tree of the page, or one less where the deepest element is a leaf.
TEST(HtmlMarkupBoundsTest, MisnestingsNestNoDeeperThanTheParsersTree)
{
    const QByteArray shapes[] = {
        times("<i><h2>Heading</i></h2>", 2000),
        times("<b><div>Block</b></div>", 2000),
        times("<b><p>x</b></p>", 2000),
        times("<a href=x><div>link</a></div>", 2000),
        times("<b><i>x</b></i>", 2000),
        times("<em><p>x</em>", 2000),
        times("<table>", 2000),
        times("<table><tr><td>x<table>", 100),
        times("<table><div><table>", 2000),
        "<table>" + times("<div>", 300),
        times("<table><tr><td>a</td><td>b", 2000),
        times("<form><div></form>", 300),
        times("<x-card>item</x-other>", 2000), // gumbo takes any unknown end tag as closing an unknown element
        "<select>" + times("<div><option>x", 2000),
        times("<frameset>", 300) + times("<div>", 2000),
        times("<h1><h2>", 2000),
        times("<nobr>x", 2000),
        times("<button><div>", 2000),
        times("<rt>", 300),
        "<ul>" + times("<li><b>x", 2000),
        times("<div><b>x</div>\n", 2000) + "y", // white space reopens the bold elements, as text does
        "<table><tr><td><select>" + times("<option><td>", 2000),
        // A block inside formatting elements, each misnested: the block moves up to the common ancestor.
        times("<a href=x><code><span><strong><i class=a><code><dt><a href=x>", 300),
        times("<template><td><form><em><font><td>", 500), // a template holding a row's cells
        times("<template><tr><td>x", 500),
    };
    for (const QByteArray& page : shapes) {
        SCOPED_TRACE(page.left(60).constData());
        MarkupBoundsReport report;
        const QByteArray kept = boundedMarkup(page, &report);
        const int tree = parserTreeDepth(kept);
        EXPECT_LE(report.deepestNesting, tree);
        EXPECT_GE(report.deepestNesting + 1, tree);
        if (report.nestingCut >= 0) {
            EXPECT_GT(parserTreeDepth(page.left(report.nestingCut + 2000)), kMaxNesting);
        }
    }
}

// Fault pinned: each tag walked the elements open (up to 400) comparing their names as text: <li></li>
// under 399 open <div> (2 MB) cost 11.8 s, 40,000 <li> under 398 open <span> 3.4 s in the scan alone. The
// scan's steps are now a comparison of numbers, most of them looked up; and as the parser's own walks of
// its stack cost it as much at this depth (2.8 s of gumbo for the first page), the scan counts their steps
// and cuts the page where they pass kMaxParserSteps. The count grows with the page, no faster.
TEST(HtmlMarkupBoundsTest, TheParsersWorkIsCountedAndBounded)
{
    auto listItems = [](int count) -> QByteArray { return times("<div>", 399) + times("<li></li>", count) + "<p>end</p>"; };
    const MarkupBoundsReport some = boundsOf(listItems(10000));
    const MarkupBoundsReport twice = boundsOf(listItems(20000));
    EXPECT_EQ(some.stepsCut, -1);
    EXPECT_EQ(twice.stepsCut, -1);
    EXPECT_GT(some.parserSteps, 10000LL * 399); // the parser walks the divs at each item
    EXPECT_LT(double(twice.parserSteps), 2.05 * double(some.parserSteps));

    MarkupBoundsReport report;
    const QByteArray page = listItems(250000);
    const QByteArray kept = boundedMarkup(page, &report);
    EXPECT_GE(report.stepsCut, 0);
    EXPECT_EQ(report.nestingCut, -1);
    EXPECT_EQ(kept, page.left(report.stepsCut));
    EXPECT_TRUE(kept.endsWith("</li>"));
    EXPECT_LE(report.parserSteps, kMaxParserSteps);

    // Shallow pages of the parser's whole 4 MiB stay far below the bound.
    const QByteArray shallowPages[] = { times("<p>some text</p>", 260000), times("<div><span>a</span></div>", 160000),
        times("<table><tr><td>x</td></tr></table>", 120000), "<ul>" + times("<li>item", 500000) };
    for (const QByteArray& shallow : shallowPages) {
        const MarkupBoundsReport bounds = boundsOf(shallow);
        EXPECT_EQ(bounds.stepsCut, -1);
        EXPECT_LT(bounds.parserSteps, kMaxParserSteps / 10);
    }
}

// Fault pinned: the parser compares each attribute of a tag with every one before it, so one tag of tens of
// thousands of attributes cost it seconds under both of the reader's cuts. It gets a tag's first 64 only; none
// of them is text, so the page's text is unchanged.
TEST(HtmlMarkupBoundsTest, ATagReachesTheParserWithItsFirstAttributesOnly)
{
    QByteArray attributes;
    for (int i = 0; i < 40000; ++i)
        attributes += " a" + QByteArray::number(i, 36) + (i % 2 ? "=\"x>y\"" : "");
    const QByteArray page = "<html><head><meta" + attributes + " charset=\"utf-8\"><title>T</title></head><body><p>Body text</p>"
        + "<img" + attributes + "/><p>More text</p></body></html>";
    MarkupBoundsReport report;
    const QByteArray bounded = boundedMarkup(page, &report);
    EXPECT_EQ(report.tagsShortened, 2);
    EXPECT_EQ(report.nestingCut, -1);
    const QByteArray kept = attributes.left(attributes.indexOf(QByteArray(" a" + QByteArray::number(kMaxAttributesPerTag, 36))));
    EXPECT_EQ(bounded, "<html><head><meta" + kept + "><title>T</title></head><body><p>Body text</p><img" + kept + "/><p>More text</p></body></html>");
    EXPECT_EQ(visibleHtmlText(QString::fromUtf8(page)), QStringLiteral("T\nBody text\nMore text"));
}

} // namespace zev::test
