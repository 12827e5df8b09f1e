#include "extract/html_text.h"

#include <gtest/gtest.h>

#include <chrono>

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
        { "<table><tr><td>x</td><td>y</td></tr><tr><td>z</td></tr></table>", QStringLiteral("xy\nz") },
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

QString nested(const QByteArray& open, const QByteArray& close, int levels, const QByteArray& innermost)
{
    return QString::fromUtf8("<p>top</p>" + open.repeated(levels) + innermost + close.repeated(levels) + "<p>after</p>");
}

} // namespace

// Regression: the whole page went to the parser, whose time and memory grow with the nesting: 10,000
// nested tables took 18.7 s and 3 GiB, 200,000 nested divs more than two minutes. The parser now reads at
// most 4 MiB and stops where the markup nests deeper than 400 elements; the text before that is kept.
TEST(HtmlTextTest, DeepOrHugePagesAreCutBeforeTheParser)
{
    struct Row {
        const char* name;
        QString html;
        bool keepsInnermost;
    };
    const Row rows[] = {
        { "200,000 nested divs", nested("<div>", "</div>", 200000, "bottom"), false },
        { "10,000 nested tables", nested("<table><tr><td>", "</td></tr></table>", 10000, "bottom"), false },
        { "300 nested divs", nested("<div>", "</div>", 300, "bottom"), true },
        { "5,000 paragraphs and line breaks", nested("<p>x<br>", "</p>", 5000, "bottom"), true },
        { "divs inside a script", nested("<script>", "</script>", 1, QByteArray("<div>").repeated(1000) + "</SCRIPT><b>bottom</b>"), true },
        { "a page above 4 MiB", QString::fromUtf8("<p>top</p>" + QByteArray("<p>filler</p>").repeated(400000) + "<p>bottom</p>"), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        const QString text = _strip_html_tags(row.html);
        EXPECT_TRUE(text.startsWith(QStringLiteral("top")));
        EXPECT_EQ(text.contains(QStringLiteral("bottom")), row.keepsInnermost);
        // A wide margin: the fault took minutes, the bounded parse well under a second (see html_parse_bench).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

} // namespace zev::test
