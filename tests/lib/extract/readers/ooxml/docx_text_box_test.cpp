#include "extract/readers/document_readers.h"
#include "extract/text/html_text.h"

#include "support/office_fixture.h"
#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace zev::test {

// Fault pinned: the paragraphs of text boxes were skipped, so what templates keep in boxes (a résumé's name and
// job title, a letterhead, the labels of a flow chart) never reached the model. A box is read once, though Word
// stores it twice (as a drawing and as a VML shape), where it is anchored: the paragraph that holds it is cut
// there, and the box's paragraphs and tables count as the content of that place, in the body or in a cell.
TEST(DocxTextBoxes, AreReadOnceWhereTheyAreAnchored)
{
    ScopedTestEnvironment env;
    struct Case {
        const char* name;
        QByteArray body;
        QString text;
    };
    const Case cases[] = {
        { "a box alone in its paragraph",
            paragraph("Curriculum vitae") + "<w:p>" + wordTextBox(paragraph("Jane Doe") + paragraph("Senior Engineer")) + "</w:p>" + paragraph("Experience"),
            QStringLiteral("Curriculum vitae\nJane Doe\nSenior Engineer\nExperience") },
        { "a box inside a line", "<w:p>" + wordRun("Dear customer, ") + wordTextBox(paragraph("Northwind Traders")) + wordRun("thank you.") + "</w:p>",
            QStringLiteral("Dear customer,\nNorthwind Traders\nthank you.") },
        { "two boxes of one paragraph", "<w:p>" + wordRun("Start") + wordTextBox(paragraph("Decision")) + wordTextBox(paragraph("  ")) + wordTextBox(paragraph("End")) + "</w:p>",
            QStringLiteral("Start\nDecision\nEnd") },
        { "a VML box of an older Word", "<w:p>" + wordVmlTextBox(paragraph("Draft for review")) + "</w:p>" + paragraph("Body"),
            QStringLiteral("Draft for review\nBody") },
        { "a box in a box",
            "<w:p>" + wordTextBox(paragraph("Outer") + "<w:p>" + wordTextBox(paragraph("Inner")) + "</w:p>" + paragraph("Outer end")) + "</w:p>",
            QStringLiteral("Outer\nInner\nOuter end") },
        { "a table in a box, in the box's place before the body's tables",
            "<w:p>" + wordTextBox(paragraph("Contact") + wordTable(wordRow(wordCell(paragraph("Phone")) + wordCell(paragraph("555-0101"))))) + "</w:p>"
                + wordTable(wordRow(wordCell(paragraph("Body table")))) + paragraph("Closing"),
            QStringLiteral("Contact\nPhone | 555-0101\nClosing\nBody table") },
        { "a box in a cell",
            wordTable(wordRow(wordCell(paragraph("Step 1")) + wordCell("<w:p>" + wordRun("see") + wordTextBox(paragraph("Approve?")) + "</w:p>"))
                + wordRow(wordCell("<w:p>" + wordTextBox(wordTable(wordRow(wordCell(paragraph("yes")) + wordCell(paragraph("no"))))) + "</w:p>") + wordCell(paragraph("Step 2")))),
            QStringLiteral("Step 1 | see\nApprove?\nyes | no | Step 2") },
        { "a box in a content control", wordControl("<w:p>" + wordTextBox(paragraph("Letterhead")) + "</w:p>") + paragraph("Body"),
            QStringLiteral("Letterhead\nBody") },
        { "deleted text and field codes in a box",
            "<w:p>" + wordTextBox("<w:p><w:del><w:r><w:delText>old</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r>" + wordRun("new") + "</w:p>") + "</w:p>",
            QStringLiteral("new") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderResult result = extract_docx_content(writeDocx(env.path(QStringLiteral("box.docx")), c.body));
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.method, reader_labels::kDocxReader);
    }

    // The limit counts the box's lines as the body's: the reading stops inside the box.
    const QString boxed = writeDocx(env.path(QStringLiteral("limit.docx")),
        "<w:p>" + wordTextBox(paragraph("aaaaaaaaaa") + paragraph("bbbbbbbbbb") + paragraph("cccccccccc")) + wordRun("after") + "</w:p>" + paragraph("dddd"));
    EXPECT_EQ(extract_docx_content(boxed, 20).text, QStringLiteral("aaaaaaaaaa\nbbbbbbbbb"));
}

// LibreOffice shows each box once, where it is anchored. Its text export leaves boxes out (LibreOffice 7.4), so
// its HTML export, which writes each box in its place, is the reference here: the words of the reader's text come
// in the order of that rendering. The fixtures' boxes stand in their paragraphs after the paragraph's own text
// (LibreOffice's HTML writes a box floating beside a paragraph one character into it) and their only tables are
// in boxes or make the whole body (the reader gives the body's tables after its paragraphs).
TEST(DocxTextBoxes, GiveTheWordsOfLibreOfficesRenderingInItsOrder)
{
    ScopedTestEnvironment env;
    const QByteArray resume = "<w:p>" + wordTextBox(paragraph("Margaret Okonkwo") + paragraph("Senior Water Engineer")) + "</w:p>"
        + paragraph("Profile") + paragraph("Twelve years of pump station design and repair.")
        + "<w:p>" + wordRun("Contact details") + wordTextBox(paragraph("Northwind Traders")
            + wordTable(wordRow(wordCell(paragraph("Phone")) + wordCell(paragraph("555-0101"))) + wordRow(wordCell(paragraph("Mail")) + wordCell(paragraph("office@example.org"))))
            + "<w:p>" + wordRun("Office hours") + wordTextBox(paragraph("Monday to Friday")) + "</w:p>")
        + "</w:p>" + "<w:p>" + wordVmlTextBox(paragraph("Draft copy")) + "</w:p>" + paragraph("References on request");
    const QByteArray flowChart = wordTable(
        wordRow(wordCell(paragraph("Request")) + wordCell("<w:p>" + wordRun("Review") + wordTextBox(paragraph("Approved?")) + "</w:p>"))
        + wordRow(wordCell("<w:p>" + wordTextBox(wordTable(wordRow(wordCell(paragraph("yes")) + wordCell(paragraph("no"))))) + "</w:p>")
            + wordCell(paragraph("Archive"))));
    const QStringList documents { writeWordBodyPackage(env.path(QStringLiteral("resume.docx")), resume),
        writeWordBodyPackage(env.path(QStringLiteral("flow.docx")), flowChart) };
    const QStringList pages = convertWithLibreOffice(documents, QStringLiteral("html"), env.path(QStringLiteral("rendered")));
    ASSERT_EQ(pages.size(), documents.size()) << "LibreOffice (installed by scripts/setup.sh) did not render the documents";

    auto words = [](QString text) {
        text.replace(QStringLiteral(" | "), QStringLiteral(" "));
        return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    };
    for (qsizetype i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i].toStdString());
        const Result<QString> rendered = readVisibleHtmlFile(pages[i]);
        ASSERT_TRUE(rendered.ok()) << rendered.error().describe().toStdString();
        const ReaderResult read = extract_docx_content(documents[i]);
        EXPECT_EQ(read.method, reader_labels::kDocxReader);
        EXPECT_EQ(words(read.text), words(rendered.value())) << read.text.toStdString() << "\n---\n" << rendered.value().toStdString();
    }
}

} // namespace zev::test
