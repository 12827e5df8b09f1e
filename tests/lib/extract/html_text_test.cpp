#include "extract/html_text.h"

#include <gtest/gtest.h>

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

} // namespace zev::test
