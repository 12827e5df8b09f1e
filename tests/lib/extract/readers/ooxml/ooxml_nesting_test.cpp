#include "extract/readers/ooxml/ooxml_readers.h"

#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include <gtest/gtest.h>

#include <functional>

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

// Fault pinned: a cell's text was built from the whole texts of the tables nested in it, level by level, so a
// table nested 100,000 levels deep with a paragraph at every level cost the square of its depth (10.3 s), and
// the limit was checked only once the outermost row had ended. The text is now written once, as it is met, and
// the reading stops inside the row where the limit is reached, with the text up to the limit.
TEST(OoxmlNesting, TablesNestedWithAParagraphAtEveryLevelReadUpToTheLimit)
{
    ScopedTestEnvironment env;
    constexpr int kLevels = 100000;
    QByteArray body = paragraph("title");
    QString expected = QStringLiteral("title");
    for (int level = 0; level < kLevels; ++level) {
        body += "<w:tbl><w:tr><w:tc>" + paragraph("L" + QByteArray::number(level));
        if (expected.size() < 6000)
            expected += QStringLiteral("\nL") + QString::number(level);
    }
    body += QByteArray("</w:tc></w:tr></w:tbl>").repeated(kLevels);
    const QString path = writeDocx(env.path(QStringLiteral("deep.docx")), body);
    const Result<QString> text = readDocxParagraphsAndTables(path, 5000);
    ASSERT_TRUE(text.ok()) << text.error().describe().toStdString();
    EXPECT_EQ(text.value(), expected.left(5000));
}

// Text boxes hold paragraphs that hold text boxes without bound, and a box in a cell holds tables: boxes nested
// 100,000 levels deep, and boxes and tables nested in each other 50,000 times, each level with a line of its
// own, read without a crash in time linear in their depth, each level's line in its place, up to the limit.
TEST(OoxmlNesting, TextBoxesNestedInBoxesAndCellsReadUpToTheLimit)
{
    ScopedTestEnvironment env;
    const QByteArray openBox = "<w:r><w:drawing><wps:txbx><w:txbxContent>";
    const QByteArray closeBox = "</w:txbxContent></wps:txbx></w:drawing></w:r>";
    auto line = [](int level) -> QByteArray { return "<w:r><w:t>L" + QByteArray::number(level) + "</w:t></w:r>"; };
    struct Shape {
        const char* name;
        int levels;
        std::function<QByteArray(int)> open; // a level, up to where the next one opens (inside a paragraph)
        QByteArray close;
    };
    const Shape shapes[] = {
        // a paragraph's line, then a box whose paragraph is the next level
        { "boxes in boxes", 100000, [&](int level) -> QByteArray { return line(level) + openBox + "<w:p>"; }, "</w:p>" + closeBox },
        // a box whose paragraph is the level's line, then a table whose cell's paragraph is the next level
        { "boxes in cells in boxes", 50000, [&](int level) -> QByteArray { return openBox + "<w:p>" + line(level) + "</w:p><w:tbl><w:tr><w:tc><w:p>"; },
            "</w:p></w:tc></w:tr></w:tbl>" + closeBox },
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        QByteArray body = "<w:p>";
        QString expected;
        for (int level = 0; level < shape.levels; ++level) {
            body += shape.open(level);
            if (expected.size() < 6000)
                expected += (level > 0 ? QStringLiteral("\nL") : QStringLiteral("L")) + QString::number(level);
        }
        body += shape.close.repeated(shape.levels) + "</w:p>";
        const Result<QString> text = readDocxParagraphsAndTables(writeDocx(env.path(QStringLiteral("boxes.docx")), body), 5000);
        ASSERT_TRUE(text.ok()) << text.error().describe().toStdString();
        EXPECT_EQ(text.value(), expected.left(5000));
    }
}

// The text of nested cells as it was built before, now written as it is met: a cell's text trimmed, blank
// cells and rows without text left out, a nested table's rows on lines of their own between the cell's
// paragraphs, an empty paragraph inside a cell an empty line.
TEST(OoxmlNesting, NestedCellsKeepTheirSeparatorsAndTrimming)
{
    ScopedTestEnvironment env;
    struct Row {
        const char* name;
        QByteArray table;
        QString text;
    };
    const Row rows[] = {
        { "white space and blank parts around a nested table",
            wordTable(wordRow(wordCell(paragraph(" a ")
                                  + wordTable(wordRow(wordCell(paragraph("")) + wordCell(paragraph(" b "))) + wordRow(wordCell(paragraph(" "))))
                                  + paragraph("") + paragraph("c "))
                + wordCell(paragraph("  ")) + wordCell(paragraph("d")))),
            QStringLiteral("a \nb\n\nc | d") },
        { "a nested table first in its cell, its rows apart",
            wordTable(wordRow(wordCell(wordTable(wordRow(wordCell(paragraph("x")) + wordCell(paragraph("y"))) + wordRow(wordCell(paragraph("z"))))
                                  + paragraph("after"))
                + wordCell(wordTable(wordRow(wordCell(paragraph(" "))))) + wordCell(paragraph("e")))
                + wordRow(wordCell(paragraph(" ")))),
            QStringLiteral("x | y\nz\nafter | e") },
        { "a row whose only text is nested two levels down",
            wordTable(wordRow(wordCell(paragraph("")) + wordCell(wordTable(wordRow(wordCell(wordTable(wordRow(wordCell(paragraph("deep")))))))))),
            QStringLiteral("deep") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result<QString> text = readDocxParagraphsAndTables(writeDocx(env.path(QStringLiteral("cells.docx")), row.table), 5000);
        ASSERT_TRUE(text.ok()) << text.error().describe().toStdString();
        EXPECT_EQ(text.value(), row.text);
    }
}

} // namespace zev::test
