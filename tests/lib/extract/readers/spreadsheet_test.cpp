#include "extract/readers/document_readers.h"
#include "extract/readers/ooxml/xlsx_workbook.h"
#include "extract/readers/spreadsheet.h"

#include "support/office_fixture.h"
#include "support/scoped_environment.h"
#include "support/zip_fixture.h"

#include "common/text_cut.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace zev::test {

namespace {

struct NumberCase {
    const char* stored; // the cell's value as the file holds it
    const char* shown;
    bool asLibreOffice; // LibreOffice's text export of the cell gives the same
};

// Rows on both sides of each limit: the 15th digit, 10^15 and 10^-9.
const NumberCase kNumbers[] = {
    { "27.299999999999997", "27.3", true },
    { "4.1000000000000005", "4.1", true },
    { "0.30000000000000004", "0.3", true },
    { "-27.299999999999997", "-27.3", true },
    { "0.3333333333333333", "0.333333333333333", true },
    { "0.6666666666666666", "0.666666666666667", true },
    { "3.141592653589793", "3.14159265358979", true },
    { "0.1234567890123456789", "0.123456789012346", true },
    { "1234567.891", "1234567.891", true },
    { "123456789012.345", "123456789012.345", true },
    { "98765432109876.5", "98765432109876.5", true },
    { "-0.5", "-0.5", true },
    { "100", "100", true },
    { "999999999999999", "999999999999999", true },
    { "0.000123", "0.000123", true },
    { "2.5E-5", "0.000025", true },
    { "1.1E-9", "0.0000000011", true },
    { "1E-10", "1E-10", false }, // LibreOffice writes it out, "0.0000000001"
    { "1E-15", "1E-15", false }, // LibreOffice: "1E-015"
    { "1E+20", "1E+20", false }, // LibreOffice: "1E+020"
    { "1.5E+300", "1.5E+300", true },
    { "123456789012345678", "1.23456789012346E+17", false }, // LibreOffice: "1.23456789012346E+017"
    { "1E+15", "1E+15", false }, // LibreOffice: "1000000000000000"
};

QString numberCell(int row, const char* value)
{
    return QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%2</v></c></row>").arg(row).arg(QString::fromLatin1(value));
}

// A workbook of one sheet whose column A holds `values` as stored numbers, complete enough for LibreOffice.
QString writeNumberWorkbook(const QString& path, const QStringList& rowsXml)
{
    const QByteArray sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/"
                             "spreadsheetml/2006/main\"><sheetData>" + rowsXml.join(QString()).toUtf8() + "</sheetData></worksheet>";
    return writeZip(path,
        { { QStringLiteral("[Content_Types].xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType="
              "\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override PartName=\"/xl/"
              "worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
              "</Types>" },
            { QStringLiteral("_rels/.rels"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>" },
            { QStringLiteral("xl/workbook.xml"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"S\" "
                "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>" },
            { QStringLiteral("xl/_rels/workbook.xml.rels"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>" },
            { QStringLiteral("xl/worksheets/sheet1.xml"), sheet } });
}

} // namespace

// Fault pinned: a number was written as the shortest text of its binary double, so a cell that Excel shows
// as 27.3 reached the model as 27.299999999999997.
TEST(SpreadsheetTest, NumbersAreWrittenAsTheGeneralFormatShowsThem)
{
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(formatSpreadsheetNumber(std::strtod(c.stored, nullptr)), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(formatSpreadsheetNumber(-0.0), QStringLiteral("0"));
    EXPECT_EQ(formatSpreadsheetNumber(std::numeric_limits<double>::infinity()), QStringLiteral("inf"));
}

// Every layout of the readers shows the cell so: the table reader's and the .xlsx reader's pipes.
TEST(SpreadsheetTest, EveryTableLayoutShowsTheRoundedNumber)
{
    ScopedTestEnvironment env;
    const QString path = writeNumberWorkbook(env.path(QStringLiteral("prices.xlsx")),
        { QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Price</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>Rate</t>"
                         "</is></c></row><row r=\"2\"><c r=\"A2\"><v>27.299999999999997</v></c><c r=\"B2\"><v>4.1000000000000005</v>"
                         "</c></row>") });
    ReaderServices services = ReaderServices::withFileExtract(nullptr);
    services.automationAvailable = [] { return false; };
    EXPECT_EQ(extract_xlsx_content(path, 5000, services).text, QStringLiteral("工作表: S\nPrice Rate\n 27.3  4.1"));
    auto workbook = readXlsxWorkbook(path);
    ASSERT_TRUE(workbook.ok());
    EXPECT_EQ(pipeLayoutText(workbook.value().sheets.at(0), DateStyle::AsDisplayed), QStringLiteral("工作表: S\nPrice | Rate\n27.3 | 4.1\n"));
}

// The table above against LibreOffice's own text export of the same cells. Takes seconds.
TEST(SpreadsheetTest, NumbersAreWrittenAsLibreOfficesExportShowsThem)
{
    ScopedTestEnvironment env;
    QStringList rows;
    std::vector<const NumberCase*> compared;
    for (const NumberCase& c : kNumbers) {
        if (!c.asLibreOffice)
            continue;
        compared.push_back(&c);
        rows << numberCell(int(compared.size()), c.stored);
    }
    const QString path = writeNumberWorkbook(env.path(QStringLiteral("numbers.xlsx")), rows);
    const QString exported = convertWithLibreOffice(path, QStringLiteral("csv"), env.path(QStringLiteral("export")));
    ASSERT_FALSE(exported.isEmpty()) << "LibreOffice did not export the workbook";
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), qsizetype(compared.size()));
    for (size_t i = 0; i < compared.size(); ++i) {
        SCOPED_TRACE(compared[i]->stored);
        EXPECT_EQ(lines[qsizetype(i)].trimmed(), formatSpreadsheetNumber(std::strtod(compared[i]->stored, nullptr)));
    }
}

// Fault pinned: the layouts were written whole before the readers cut them to the extractor's limit, so a sheet
// whose cells each name one string of 65,535 characters was laid out to gigabytes for 5,000 characters. Cut at
// any limit, each layout begins as the whole layout does and holds at least the limit's characters (all of
// them where it has fewer): cut inside a column's padding, on the spaces the end of a line loses, between
// lines, inside a cell that runs over, beside a character outside the BMP.
TEST(SpreadsheetTest, ALayoutCutAtALimitBeginsAsTheWholeLayout)
{
    const auto text = [](const char* shown) { return SheetCell { SheetCell::Kind::Text, QString::fromUtf8(shown) }; };
    Sheet sheet { QStringLiteral("Kunden") };
    sheet.rows = {
        { 2, { text("Nr"), text(""), text("Kunde"), text("  "), text("Notiz"), text("Seit") } },
        { 3, { text("1"), text(""), text("Müller GmbH"), text(""), text("ruft an \U0001D11E zurück, Termin am Montag früh"),
                 { SheetCell::Kind::Date, QStringLiteral("2023-03-05") } } },
        { 4, { text("2"), text(""), text(""), text(""), text(""), text("") } },
        { 5, { text("3"), text(""), text("Ørsted   "), text("") } },
        { 6, { text(" "), text("") } },
        { 7, { text("\U0001D11E\U0001D11E"), text(""), text("x"), text(""), text("Ende"), { SheetCell::Kind::Date, QStringLiteral("2024-12-01") } } },
    };
    sheet.columnCount = 6;
    const QString wholeTable = tableLayoutText(sheet).value_or(QString());
    ASSERT_TRUE(wholeTable.contains(QStringLiteral("\n 2\n"))) << wholeTable.toStdString();
    const QString wholePipes = pipeLayoutText(sheet, DateStyle::NoLeadingZeros);
    ASSERT_TRUE(wholePipes.contains(QStringLiteral("2023-3-5"))) << wholePipes.toStdString();
    for (const auto& [what, whole, layout] : {
             std::tuple { "table", wholeTable, std::function([&](qsizetype limit) { return tableLayoutText(sheet, limit).value_or(QString()); }) },
             std::tuple { "pipes", wholePipes, std::function([&](qsizetype limit) { return pipeLayoutText(sheet, DateStyle::NoLeadingZeros, limit); }) },
         }) {
        const qsizetype characters = codePointCount(whole);
        for (qsizetype limit = 0; limit <= characters + 2; ++limit) {
            SCOPED_TRACE(testing::Message() << what << " cut at " << limit);
            const QString cut = layout(limit);
            ASSERT_TRUE(whole.startsWith(cut)) << cut.toStdString();
            ASSERT_GE(codePointCount(cut), std::min(limit, characters)) << cut.toStdString();
        }
    }
}

} // namespace zev::test
