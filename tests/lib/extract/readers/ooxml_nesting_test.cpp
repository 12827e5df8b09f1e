#include "extract/readers/ooxml_readers.h"

#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include <gtest/gtest.h>

namespace zev::test {

// Regression: the text walk recursed once per element level, so one document nested 50,000 levels deep
// overflowed a worker's stack and killed the whole organise job.
TEST(OoxmlNesting, ADocumentNestedAHundredThousandLevelsDeepReadsWithoutACrash)
{
    ScopedTestEnvironment env;
    constexpr int kLevels = 100000;
    const QByteArray body = paragraph("start")
        // a paragraph whose run sits below 100,000 hyperlinks
        + "<w:p>" + QByteArray("<w:hyperlink>").repeated(kLevels) + "<w:r><w:t>linked</w:t></w:r>"
        + QByteArray("</w:hyperlink>").repeated(kLevels) + "</w:p>"
        // a paragraph below 100,000 content controls
        + QByteArray("<w:sdt>").repeated(kLevels) + paragraph("deep text") + QByteArray("</w:sdt>").repeated(kLevels)
        // a cell below 100,000 tables nested in cells
        + QByteArray("<w:tbl><w:tr><w:tc>").repeated(kLevels) + paragraph("deepest cell") + QByteArray("</w:tc></w:tr></w:tbl>").repeated(kLevels);
    const QString path = writeDocx(env.path(QStringLiteral("deep.docx")), body);

    const Result<QString> paragraphs = readDocxParagraphsAndTables(path, 5000);
    ASSERT_TRUE(paragraphs.ok()) << paragraphs.error().describe().toStdString();
    EXPECT_EQ(paragraphs.value(), QStringLiteral("start\nlinked\ndeep text\ndeepest cell"));

    const Result<QString> converted = convertDocxToText(path, 5000);
    ASSERT_TRUE(converted.ok()) << converted.error().describe().toStdString();
    EXPECT_EQ(converted.value(), QStringLiteral("start\nlinked\ndeep text\ndeepest cell"));
}

} // namespace zev::test
