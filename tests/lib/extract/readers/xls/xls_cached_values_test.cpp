#include "extract/content_extractor.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/libreoffice/libreoffice_automation.h"
#include "extract/readers/libreoffice/office_automation.h"
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/xls_workbook.h"

#include "support/office_fixture.h"
#include "support/reader_services_fixture.h"
#include "support/scoped_environment.h"
#include "support/xls_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>
#include <map>
#include <xlsxwriter.h>

namespace zev::test {

namespace {

// python3-xlrd's reading of every cell of a workbook's first sheet, each shown as Excel shows it: a number as
// the number xlrd gives, a date as "YYYY-MM-DD" (with " HH:MM:SS" when it has a time), TRUE and FALSE, errors
// by xlrd's own table of error texts.
const char* const kXlrdScript = R"PY(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    for c, cell in enumerate(sheet.row(r)):
        shown = None
        if cell.ctype == xlrd.XL_CELL_TEXT:
            kind, shown = "text", cell.value
        elif cell.ctype == xlrd.XL_CELL_NUMBER:
            kind, shown = "number", repr(cell.value)
        elif cell.ctype == xlrd.XL_CELL_DATE:
            y, m, d, hh, mm, ss = xlrd.xldate_as_tuple(cell.value, book.datemode)
            kind, shown = "date", "%04d-%02d-%02d" % (y, m, d) + (" %02d:%02d:%02d" % (hh, mm, ss) if hh or mm or ss else "")
        elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
            kind, shown = "boolean", "TRUE" if cell.value else "FALSE"
        elif cell.ctype == xlrd.XL_CELL_ERROR:
            kind, shown = "error", xlrd.error_text_from_code[cell.value]
        if shown is not None and shown != "":
            print(json.dumps([r, c, kind, shown]))
)PY";

struct XlrdCell {
    QString kind;
    QString shown;
};

std::map<std::pair<int, int>, XlrdCell> xlrdCells(const QString& workbook, const QString& folder)
{
    const QString script = writeFile(QDir(folder).filePath(QStringLiteral("xlrd_cells.py")), kXlrdScript);
    QProcess python;
    python.setProgram(QStringLiteral("/usr/bin/python3"));
    python.setArguments({ QStringLiteral("-I"), script, workbook });
    python.setStandardInputFile(QProcess::nullDevice());
    python.start();
    std::map<std::pair<int, int>, XlrdCell> cells;
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3-xlrd (installed by scripts/setup.sh) did not read the workbook: " << python.readAllStandardError().toStdString();
        return cells;
    }
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const QJsonArray cell = QJsonDocument::fromJson(line).array();
        if (cell.size() == 4)
            cells[{ cell[0].toInt(), cell[1].toInt() }] = { cell[2].toString(), cell[3].toString() };
    }
    return cells;
}

const SheetCell* cellAt(const Sheet& sheet, int row, int column)
{
    for (const SheetRow& kept : sheet.rows)
        if (kept.number == row + 1)
            return column < int(kept.cells.size()) ? &kept.cells[size_t(column)] : nullptr;
    return nullptr;
}

QString kindName(SheetCell::Kind kind)
{
    switch (kind) {
    case SheetCell::Kind::Text: return QStringLiteral("text");
    case SheetCell::Kind::Number: return QStringLiteral("number");
    case SheetCell::Kind::Date:
    case SheetCell::Kind::DateTime:
    case SheetCell::Kind::Time: return QStringLiteral("date");
    case SheetCell::Kind::Boolean: return QStringLiteral("boolean");
    case SheetCell::Kind::Error: return QStringLiteral("error");
    default: return QStringLiteral("empty");
    }
}

// Each cell of `expected` (as xlrdCells gives them) is the sheet's cell of that kind and text, a number within
// the last digit.
void expectXlrdCells(const Sheet& sheet, const std::map<std::pair<int, int>, XlrdCell>& expected)
{
    for (const auto& [place, cell] : expected) {
        SCOPED_TRACE(testing::Message() << "row " << place.first + 1 << ", column " << place.second + 1);
        const SheetCell* ours = cellAt(sheet, place.first, place.second);
        ASSERT_NE(ours, nullptr) << cell.shown.toStdString();
        EXPECT_EQ(kindName(ours->kind), cell.kind);
        if (cell.kind == QLatin1String("number"))
            EXPECT_NEAR(ours->text.toDouble(), cell.shown.toDouble(), 1e-12 * std::max(1.0, std::abs(cell.shown.toDouble())));
        else
            EXPECT_EQ(ours->text, cell.shown);
    }
}

// LibreOffice's process of the program's own automation layer, 0 when none runs.
qint64 keptOfficeProcess()
{
    const auto platform = std::dynamic_pointer_cast<LibreOfficeAutomation>(officeAutomationPlatform());
    return platform ? run_in_com_thread([platform](COMWorker&) { return platform->officeProcessId(); }, 600) : -1;
}


class XlsCachedValues : public ::testing::Test {
protected:
    // LibreOffice's private folder lands in the test's folder.
    void SetUp() override { env.setVariable("TMPDIR", env.root().toUtf8()); }

    ScopedTestEnvironment env;
};

} // namespace

// Fault pinned: the workbook's formulas were LibreOffice's recalculation, not what the file holds: a logarithm
// of a negative number came out as LibreOffice's own error where Excel saved #NUM!, and a cell computed by a
// function only the workbook's author had (a macro's) came out as an error in every row. Each formula cell now
// gives the cached result in its record, as python3-xlrd reads it, in a workbook LibreOffice wrote with every
// result computed; two results are then set in the file as Excel would have saved them.
TEST_F(XlsCachedValues, EachFormulaGivesTheResultTheFileHoldsAsXlrdReadsIt)
{
    const QString source = env.path(QStringLiteral("werte.xlsx"));
    lxw_workbook* book = workbook_new(QFile::encodeName(source).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Werte");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format_index(date, 14);
    struct Row {
        const char* name;
        const char* formula; // or a number
        double number;
        bool dated;
        const char* shown; // as Excel shows the saved result
    };
    const Row rows[] = {
        { "price", nullptr, 2.5, false, "2.5" },
        { "quantity", nullptr, 4, false, "4" },
        { "SUM", "=SUM(B2:B3)", 0, false, "6.5" },
        { "product", "=B2*B3*1.1", 0, false, "11" },
        { "CONCATENATE", "=CONCATENATE(\"Paper x\",B3)", 0, false, "Paper x4" },
        { "ampersand", "=\"Ink \"&B2&\" €\"", 0, false, "Ink 2.5 €" },
        { "DATE", "=DATE(2024,3,16)", 0, true, "2024-03-16" },
        { "due", "=B8+30", 0, false, "2024-04-15" },
        { "greater", "=B2>1", 0, false, "TRUE" },
        { "less", "=B2<1", 0, false, "FALSE" },
        { "per nothing", "=B2/0", 0, false, "#DIV/0!" },
        { "missing", "=NA()", 0, false, "#N/A" },
        { "logarithm", "=LOG(-1)", 0, false, "#NUM!" },
        { "macro", "=ZEVTAXRATE(B2)", 0, false, "0.19" },
        { "nothing", "=\"\"", 0, false, "" },
    };
    worksheet_write_string(sheet, 0, 0, "Case", nullptr);
    worksheet_write_string(sheet, 0, 1, "Value", nullptr);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const lxw_row_t r = lxw_row_t(i + 1);
        worksheet_write_string(sheet, r, 0, rows[i].name, nullptr);
        if (rows[i].formula)
            worksheet_write_formula(sheet, r, 1, rows[i].formula, rows[i].dated ? date : nullptr);
        else
            worksheet_write_number(sheet, r, 1, rows[i].number, nullptr);
    }
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    const QString written = convertRecalculatingWithLibreOffice({ source }, QStringLiteral("xls"), fixtures).value(0);
    ASSERT_FALSE(written.isEmpty()) << "LibreOffice (installed by scripts/setup.sh) did not write the .xls";

    // What LibreOffice cannot compute as Excel does, set in the file as Excel saves it.
    QByteArray stream = readCompoundStream(written, QStringLiteral("Workbook"));
    ASSERT_TRUE(patchFormulaResult(&stream, 13, 1, formulaErrorResult(0x24)));
    ASSERT_TRUE(patchFormulaResult(&stream, 14, 1, formulaNumberResult(0.19)));
    const QString path = writeCompoundFile(env.path(QStringLiteral("werte.xls")), QStringLiteral("Workbook"), stream);
    ASSERT_FALSE(path.isEmpty());

    const std::map<std::pair<int, int>, XlrdCell> expected = xlrdCells(path, env.root());
    ASSERT_FALSE(expected.empty());
    auto workbook = readXlsWorkbook(path);
    ASSERT_TRUE(workbook.ok()) << workbook.error().text().toStdString();
    const Sheet& read = workbook.value().sheets.at(0);
    expectXlrdCells(read, expected);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const SheetCell* ours = cellAt(read, int(i) + 1, 1);
        EXPECT_EQ(ours ? ours->text.toStdString() : std::string(), rows[i].shown);
    }

    // The readers give those values whether or not LibreOffice is there, and do not ask it.
    const ReaderResult text = extract_xls_content(path, 5000, true, {}, servicesThatMustNotAskTheOffice());
    EXPECT_EQ(text.method, reader_labels::kTableReader);
    for (const char* value : { "Paper x4", "2024-04-15", "#NUM!", "0.19", "#N/A", "TRUE" })
        EXPECT_TRUE(text.text.contains(QString::fromUtf8(value))) << value << " missing from:\n" << text.text.toStdString();
}

// A folder of workbooks LibreOffice wrote, and one of Excel 95, is read without LibreOffice; the one file
// whose records are too old for the reader (Excel 3) starts it and is read through it.
TEST_F(XlsCachedValues, AFolderOfWorkbooksStartsNoLibreOfficeUnlessAFileNeedsIt)
{
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    QStringList sources;
    for (int i = 0; i < 3; ++i)
        sources << writeWorkbookPackage(env.path(QStringLiteral("book%1.xlsx").arg(i)),
            { { QStringLiteral("Blatt"), { { "Artikel", "Menge" }, { QStringLiteral("MARK%1 Schrauben").arg(i), "12" }, { "Muttern", "40" } } } });
    QStringList current = convertWithLibreOffice(sources, QStringLiteral("xls"), fixtures);
    ASSERT_EQ(current.size(), 3) << "LibreOffice (installed by scripts/setup.sh) did not write the .xls files";
    XlsWriter excel95;
    excel95.setBiffVersion(0x0500);
    excel95.addSheet(QStringLiteral("Alt"));
    for (int r = 0; r < 3; ++r) {
        excel95.text(r, 0, QStringList { QStringLiteral("Artikel"), QStringLiteral("MARK3 Schrauben"), QStringLiteral("Unterlegscheiben") }[r]);
        excel95.number(r, 1, r * 150 + 7);
    }
    current << excel95.write(env.path(QStringLiteral("excel95.xls")));
    // Excel 3 wrote a bare record stream: a start record, its cells, an end record.
    const QByteArray label = QByteArray::fromHex("0000000000001000") + "MARKOLD Scheiben";
    const QString old = writeFile(env.path(QStringLiteral("old.xls")),
        XlsWriter::record(0x0209, QByteArray::fromHex("00001000")) + XlsWriter::record(0x0204, label) + XlsWriter::record(0x000A, {}));
    ASSERT_FALSE(readXlsWorkbook(old).ok());

    ExtractorConfig config;
    config.is_local = true;
    ContentExtractor extractor(config);
    for (int i = 0; i < 4; ++i) {
        const ExtractionResult result = extractor.extract(current[i]);
        EXPECT_EQ(result.method, reader_labels::kTableReader);
        EXPECT_TRUE(result.text.contains(QStringLiteral("MARK%1 Schrauben").arg(i))) << result.text.toStdString();
    }
    EXPECT_EQ(keptOfficeProcess(), 0);

    const ExtractionResult fallback = extractor.extract(old);
    EXPECT_TRUE(fallback.text.contains(QStringLiteral("MARKOLD Scheiben"))) << fallback.text.toStdString();
    EXPECT_GT(keptOfficeProcess(), 0);
    endOfficeAutomation(std::chrono::minutes(10));
}

// Fault pinned: a workbook encrypted with Excel's default password ("VelvetSweatshop", which Excel and
// LibreOffice try before they ask) ended with "PermissionError: the .xls workbook is password-protected",
// and LibreOffice was never asked, so all its text was lost. The workbook LibreOffice saves with that password
// is decrypted by the reader, without LibreOffice, to every cell python3-xlrd reads of the same workbook
// saved without a password.
TEST_F(XlsCachedValues, AWorkbookSavedWithTheDefaultPasswordGivesItsCells)
{
    const QString fixtures = env.path(QStringLiteral("fixtures"));
    SheetRows rows { { "Name", "Abteilung", "Betrag" } };
    for (int r = 1; r <= 60; ++r)
        rows.push_back({ QStringLiteral("Mitarbeiter %1 — 第%1号").arg(r), r % 2 ? "Vertrieb" : "Einkauf", QString::number(r * 101) });
    const QString source = writeWorkbookPackage(env.path(QStringLiteral("gehalt.xlsx")), { { QStringLiteral("Gehälter"), rows } });
    const QString sealed = env.path(QStringLiteral("gehalt-sealed.xls"));
    ASSERT_TRUE(saveProtectedWithLibreOffice({ { source, QStringLiteral("MS Excel 97"), sealed } }, QStringLiteral("VelvetSweatshop"), fixtures))
        << "LibreOffice and python3-uno (installed by scripts/setup.sh) did not write the protected workbook";
    const QString plain = convertWithLibreOffice(source, QStringLiteral("xls"), fixtures);
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_TRUE(readCompoundStream(sealed, QStringLiteral("Workbook")).contains(QByteArray::fromHex("2f003600"))) << "no FILEPASS record";

    const std::map<std::pair<int, int>, XlrdCell> expected = xlrdCells(plain, env.root());
    ASSERT_GT(expected.size(), 150u);
    auto workbook = readXlsWorkbook(sealed);
    ASSERT_TRUE(workbook.ok()) << workbook.error().text().toStdString();
    const Sheet& read = workbook.value().sheets.at(0);
    EXPECT_EQ(read.name, QStringLiteral("Gehälter"));
    for (const auto& [place, cell] : expected) {
        if (place.first > kMaxSheetRows)
            continue; // past the rows the reader keeps
        SCOPED_TRACE(testing::Message() << "row " << place.first + 1 << ", column " << place.second + 1);
        const SheetCell* ours = cellAt(read, place.first, place.second);
        ASSERT_NE(ours, nullptr) << cell.shown.toStdString();
        EXPECT_EQ(ours->text, cell.shown);
    }
    const ReaderResult text = extract_xls_content(sealed, 5000, true, {}, servicesThatMustNotAskTheOffice());
    EXPECT_EQ(text.method, reader_labels::kTableReader);
    EXPECT_TRUE(text.text.contains(QStringLiteral("Mitarbeiter 7 — 第7号"))) << text.text.toStdString();
}

// Fault pinned: Excel 5 and 95 workbooks went to LibreOffice (a start of seconds, then 43-218 ms a read). The
// reader reads their records: 8-bit texts in the code page the workbook names (here Windows-1252, GBK and Johab),
// sheet names and number formats included, and each formula's cached result, every cell as python3-xlrd
// reads it, without LibreOffice.
TEST_F(XlsCachedValues, Excel95WorkbooksGiveEveryCellAsXlrdReadsIt)
{
    struct Book {
        std::uint16_t codePage;
        const char* encoding;
        QString sheet;
        QStringList texts;
        QString formulaText; // xlrd takes the length of an Excel 95 formula's text for characters, where the
                             // file (and LibreOffice) counts bytes: one that is both is compared with it
    };
    const Book books[] = {
        { 1252, "windows-1252", QStringLiteral("Übersicht"), { QStringLiteral("Café"), QStringLiteral("Preis in €"), QStringLiteral("Größe") },
            QStringLiteral("Größe 4") },
        { 936, "GBK", QStringLiteral("报销"), { QStringLiteral("办公用品"), QStringLiteral("差旅费"), QStringLiteral("已报销") }, QStringLiteral("Summe 4") },
        // Fault pinned: code page 1361 (Johab) was read as Windows-1252, as ICU has no table for it.
        { 1361, "JOHAB", QStringLiteral("경비"), { QStringLiteral("사무용품"), QStringLiteral("출장비"), QStringLiteral("정산 완료") }, QStringLiteral("Summe 4") },
    };
    for (const Book& book : books) {
        SCOPED_TRACE(book.encoding);
        XlsWriter writer;
        writer.setBiffVersion(0x0500);
        writer.setCodePage(book.codePage, book.encoding);
        const int date = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("yyyy-mm-dd")));
        writer.addSheet(book.sheet);
        for (int i = 0; i < int(book.texts.size()); ++i)
            writer.text(0, i, book.texts[i]);
        writer.number(1, 0, 27.299999999999997);
        writer.rk(1, 1, (4200u << 2) | 0x02);
        writer.number(1, 2, 45367, date);
        writer.mulRk(2, 0, { (1u << 2) | 0x02, 0x3FF80000u, (12345u << 2) | 0x03 });
        writer.boolean(3, 0, true);
        writer.error(3, 1, 0x07);
        writer.formulaNumber(4, 0, 6.5);
        writer.formulaText(4, 1, book.formulaText);
        writer.formulaBoolean(4, 2, false);
        writer.formulaError(4, 3, 0x2A);
        writer.formulaNumber(4, 4, 45397, date);
        const QString path = writer.write(env.path(QStringLiteral("excel95-%1.xls").arg(book.codePage)));

        const std::map<std::pair<int, int>, XlrdCell> expected = xlrdCells(path, env.root());
        ASSERT_EQ(expected.size(), 16u);
        auto workbook = readXlsWorkbook(path);
        ASSERT_TRUE(workbook.ok()) << workbook.error().text().toStdString();
        const Sheet& read = workbook.value().sheets.at(0);
        EXPECT_EQ(read.name, book.sheet);
        expectXlrdCells(read, expected);
        const ReaderResult text = extract_xls_content(path, 5000, true, {}, servicesThatMustNotAskTheOffice());
        EXPECT_EQ(text.method, reader_labels::kTableReader);
        EXPECT_TRUE(text.text.contains(book.texts[1]) && text.text.contains(book.formulaText)) << text.text.toStdString();
    }
}

// Fault pinned: FORMULA records of the BIFF4 type (0x0406), which some writers (an export of Apple Numbers
// among them) put in an Excel 97 workbook, and those of BIFF3 (0x0206) were skipped: a workbook whose last row
// held only formulas lost the row (3, 2, 2009-01-02) without an error. Each reads as a FORMULA record, a
// number, a date, a text with its STRING record, a boolean and an error, every cell as python3-xlrd reads it
// (LibreOffice reads the records as formulas too, and shows them computed anew).
TEST_F(XlsCachedValues, OlderFormulaRecordsInAnExcel97WorkbookGiveTheirResults)
{
    for (std::uint16_t type : { 0x0406, 0x0206 }) {
        SCOPED_TRACE(type);
        XlsWriter writer;
        const int date = writer.addCellFormat(14);
        writer.addSheet(QStringLiteral("Sheet 1"));
        writer.text(0, 0, QStringLiteral("a"));
        writer.text(0, 1, QStringLiteral("b"));
        writer.text(0, 2, QStringLiteral("c"));
        writer.number(1, 0, 1);
        writer.number(1, 1, 2);
        writer.number(1, 2, 39814, date);
        writer.setFormulaRecordType(type);
        writer.formulaNumber(2, 0, 3);
        writer.formulaNumber(2, 1, 2);
        writer.formulaNumber(2, 2, 39815, date);
        writer.formulaText(3, 0, QStringLiteral("Summe"));
        writer.formulaBoolean(3, 1, true);
        writer.formulaError(3, 2, 0x07);
        const QString path = writer.write(env.path(QStringLiteral("formulas-%1.xls").arg(type, 4, 16, QLatin1Char('0'))));

        const std::map<std::pair<int, int>, XlrdCell> expected = xlrdCells(path, env.root());
        ASSERT_EQ(expected.size(), 12u);
        auto workbook = readXlsWorkbook(path);
        ASSERT_TRUE(workbook.ok()) << workbook.error().text().toStdString();
        expectXlrdCells(workbook.value().sheets.at(0), expected);
        const ReaderResult text = extract_xls_content(path, 5000, true, {}, servicesThatMustNotAskTheOffice());
        EXPECT_EQ(text.method, reader_labels::kTableReader);
        EXPECT_EQ(text.text, QStringLiteral("工作表: Sheet 1\n    a    b          c\n    1    2 2009-01-01\n    3    2 2009-01-02\nSumme TRUE    #DIV/0!"));
    }
}

} // namespace zev::test
