#include "extract/readers/spreadsheet.h"

#include "support/scoped_environment.h"
#include "support/xls_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace zev::test {

namespace {

using Kind = SheetCell::Kind;

std::uint32_t rkInteger(std::int32_t value, bool hundredths = false)
{
    return (std::uint32_t(value) << 2) | 0x02 | (hundredths ? 0x01 : 0x00);
}

const SheetCell* cellAt(const Sheet& sheet, int rowNumber, int column)
{
    for (const SheetRow& row : sheet.rows)
        if (row.number == rowNumber)
            return column < int(row.cells.size()) ? &row.cells[size_t(column)] : nullptr;
    return nullptr;
}

Workbook readOrFail(const QString& path)
{
    auto workbook = readXlsWorkbook(path);
    EXPECT_TRUE(workbook.ok()) << workbook.error().text().toStdString();
    return workbook.ok() ? workbook.value() : Workbook {};
}

} // namespace

// Every kind of cell record, and every kind of result a formula record caches, as the file holds it: the
// reader evaluates nothing, so a formula's value is the one written in its record.
TEST(XlsWorkbookTest, EveryCellRecordGivesTheValueTheFileHolds)
{
    ScopedTestEnvironment env;
    XlsWriter writer;
    const int isoDate = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("yyyy-mm-dd hh:mm")));
    const int builtInDate = writer.addCellFormat(14);
    const int builtInTime = writer.addCellFormat(20);
    const int twoDecimals = writer.addCellFormat(2);
    const int quotedDays = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("0 \"days\"")));
    writer.addSheet(QStringLiteral("Cells"));
    struct Case {
        const char* what;
        std::function<void(int row)> write;
        Kind kind;
        const char* shown;
    };
    const std::vector<Case> cases {
        { "shared string", [&](int r) { writer.text(r, 0, QStringLiteral("办公用品")); }, Kind::Text, "办公用品" },
        { "own text", [&](int r) { writer.label(r, 0, QStringLiteral("Café")); }, Kind::Text, "Café" },
        { "double", [&](int r) { writer.number(r, 0, 27.299999999999997); }, Kind::Number, "27.3" },
        { "RK integer", [&](int r) { writer.rk(r, 0, rkInteger(-42)); }, Kind::Number, "-42" },
        { "RK hundredths", [&](int r) { writer.rk(r, 0, rkInteger(12345, true)); }, Kind::Number, "123.45" },
        { "RK double", [&](int r) { writer.rk(r, 0, 0x3FE00000u); }, Kind::Number, "0.5" },
        { "boolean", [&](int r) { writer.boolean(r, 0, true); }, Kind::Boolean, "TRUE" },
        { "error", [&](int r) { writer.error(r, 0, 0x07); }, Kind::Error, "#DIV/0!" },
        { "SUM", [&](int r) { writer.formulaNumber(r, 0, 6.5); }, Kind::Number, "6.5" },
        { "text from &", [&](int r) { writer.formulaText(r, 0, QStringLiteral("Paper x4")); }, Kind::Text, "Paper x4" },
        { "comparison", [&](int r) { writer.formulaBoolean(r, 0, false); }, Kind::Boolean, "FALSE" },
        { "comparison true", [&](int r) { writer.formulaBoolean(r, 0, true); }, Kind::Boolean, "TRUE" },
        { "#NULL!", [&](int r) { writer.formulaError(r, 0, 0x00); }, Kind::Error, "#NULL!" },
        { "#DIV/0!", [&](int r) { writer.formulaError(r, 0, 0x07); }, Kind::Error, "#DIV/0!" },
        { "#VALUE!", [&](int r) { writer.formulaError(r, 0, 0x0F); }, Kind::Error, "#VALUE!" },
        { "#REF!", [&](int r) { writer.formulaError(r, 0, 0x17); }, Kind::Error, "#REF!" },
        { "#NAME?", [&](int r) { writer.formulaError(r, 0, 0x1D); }, Kind::Error, "#NAME?" },
        { "#NUM!", [&](int r) { writer.formulaError(r, 0, 0x24); }, Kind::Error, "#NUM!" },
        { "#N/A", [&](int r) { writer.formulaError(r, 0, 0x2A); }, Kind::Error, "#N/A" },
        { "empty text", [&](int r) { writer.formulaEmptyText(r, 0); }, Kind::Empty, "" },
        { "date", [&](int r) { writer.number(r, 0, 45367, builtInDate); }, Kind::Date, "2024-03-16" },
        { "date from a formula", [&](int r) { writer.formulaNumber(r, 0, 45397, builtInDate); }, Kind::Date, "2024-04-15" },
        { "date and time", [&](int r) { writer.formulaNumber(r, 0, 45367.5, isoDate); }, Kind::DateTime, "2024-03-16 12:00:00" },
        { "time", [&](int r) { writer.rk(r, 0, 0x3FE80000u, builtInTime); }, Kind::Time, "18:00:00" },
        { "decimals format", [&](int r) { writer.number(r, 0, 3.14159, twoDecimals); }, Kind::Number, "3.14159" },
        { "quoted letters", [&](int r) { writer.number(r, 0, 12, quotedDays); }, Kind::Number, "12" },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].write(int(i));
    writer.mulRk(int(cases.size()), 1, { rkInteger(1), rkInteger(25, true), 0x3FF80000u });

    const Workbook workbook = readOrFail(writer.write(env.path(QStringLiteral("cells.xls"))));
    ASSERT_EQ(workbook.sheets.size(), 1u);
    const Sheet& sheet = workbook.sheets[0];
    EXPECT_EQ(sheet.name, QStringLiteral("Cells"));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const SheetCell* cell = cellAt(sheet, int(i) + 1, 0);
        if (cases[i].kind == Kind::Empty) {
            EXPECT_TRUE(!cell || cell->blank());
            continue;
        }
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, cases[i].kind);
        EXPECT_EQ(cell->text.toStdString(), cases[i].shown);
    }
    const int mulRow = int(cases.size()) + 1;
    for (const auto& [column, shown] : { std::pair { 1, "1" }, std::pair { 2, "0.25" }, std::pair { 3, "1.5" } }) {
        const SheetCell* cell = cellAt(sheet, mulRow, column);
        ASSERT_NE(cell, nullptr) << column;
        EXPECT_EQ(cell->text.toStdString(), shown);
    }
    EXPECT_EQ(sheet.columnCount, 4);

    // The 1904 date system moves every date serial by 1,462 days.
    XlsWriter mac;
    mac.setDate1904(true);
    const int date = mac.addCellFormat(14);
    mac.addSheet(QStringLiteral("Mac"));
    mac.number(0, 0, 45367 - 1462, date);
    const Workbook macBook = readOrFail(mac.write(env.path(QStringLiteral("mac.xls"))));
    ASSERT_EQ(macBook.sheets.size(), 1u);
    ASSERT_NE(cellAt(macBook.sheets[0], 1, 0), nullptr);
    EXPECT_EQ(cellAt(macBook.sheets[0], 1, 0)->text, QStringLiteral("2024-03-16"));
}

// Fault pinned by construction: a string whose characters go on in a CONTINUE record has a new option byte
// there, and its characters may change width at that point; read as plain bytes, the rest of the string table
// shifts and every later text is wrong. Limits on both sides of each string's header and characters.
TEST(XlsWorkbookTest, StringsSplitOverContinueRecordsReadWhole)
{
    ScopedTestEnvironment env;
    const QStringList texts { QStringLiteral("Quarterly revenue by region and product line"), QStringLiteral("华东地区第一季度销售额汇总表（含税）"),
        QStringLiteral("Total 合计 before tax: 税前 ") + QString(30, QLatin1Char('x')), QString(), QStringLiteral("ü"),
        QStringLiteral("Ende") };
    const QString formulaText = QStringLiteral("Summe über alle Regionen — 所有地区合计 ") + QString(40, QLatin1Char('='));
    for (int limit : { 9, 10, 11, 12, 17, 33, 64, 8224 }) {
        SCOPED_TRACE(limit);
        XlsWriter writer;
        writer.setPieceLimit(limit);
        writer.addSheet(QStringLiteral("Strings"));
        for (int i = 0; i < int(texts.size()); ++i)
            writer.text(i, 0, texts[i]);
        writer.formulaText(int(texts.size()), 0, formulaText);
        const Workbook workbook = readOrFail(writer.write(env.path(QStringLiteral("strings-%1.xls").arg(limit))));
        ASSERT_EQ(workbook.sheets.size(), 1u);
        for (int i = 0; i < int(texts.size()); ++i) {
            const SheetCell* cell = cellAt(workbook.sheets[0], i + 1, 0);
            EXPECT_EQ(cell ? cell->text : QString(), texts[i]) << i;
        }
        const SheetCell* formula = cellAt(workbook.sheets[0], int(texts.size()) + 1, 0);
        EXPECT_EQ(formula ? formula->text : QString(), formulaText);
    }
}

// The first five worksheets in the workbook's order (a chart sheet holds no cells and is no sheet here), each
// read only as far as the heading row and the 50 rows after it: a record past them is never read, so damage
// there cannot hurt.
TEST(XlsWorkbookTest, ReadsTheFirstFiveWorksheetsAndOnlyTheRowsKept)
{
    ScopedTestEnvironment env;
    XlsWriter writer;
    writer.addSheet(QStringLiteral("Chart"), 2);
    writer.addSheet(QStringLiteral("Tall"));
    writer.text(2, 1, QStringLiteral("Name"));
    for (int r = 3; r < 120; ++r)
        writer.rk(r, 1, rkInteger(r + 1));
    // A cell naming a string the table does not hold would fail the workbook, were it read.
    writer.sheetRecord(0x00FD, QByteArray::fromHex("7800010000000f270000"));
    for (int s = 2; s <= 7; ++s) {
        writer.addSheet(QStringLiteral("Sheet%1").arg(s));
        writer.label(0, 0, QStringLiteral("only %1").arg(s));
    }
    const Workbook workbook = readOrFail(writer.write(env.path(QStringLiteral("sheets.xls"))));
    ASSERT_EQ(workbook.sheets.size(), 5u);
    EXPECT_EQ(workbook.sheets[0].name, QStringLiteral("Tall"));
    EXPECT_EQ(workbook.sheets[4].name, QStringLiteral("Sheet5"));
    const Sheet& tall = workbook.sheets[0];
    ASSERT_EQ(tall.rows.size(), 51u); // the heading at row 3 and rows 4 to 53
    EXPECT_EQ(tall.rows.front().number, 3);
    EXPECT_EQ(tall.rows.back().number, 53);
    EXPECT_EQ(tall.rows.back().cells.at(1).text, QStringLiteral("53"));
    EXPECT_EQ(tall.columnCount, 2);
}

// What the reader cannot read fails the whole workbook, so the readers turn to the next way of reading it;
// a password-protected workbook fails as such, never with its encrypted records read as cells.
TEST(XlsWorkbookTest, WorkbooksItCannotReadFailWithTheReason)
{
    ScopedTestEnvironment env;
    const auto plain = [] {
        XlsWriter writer;
        writer.addSheet(QStringLiteral("S"));
        writer.text(0, 0, QStringLiteral("Gehaltsliste"));
        writer.number(1, 0, 4200);
        return writer;
    };
    XlsWriter biff5 = plain();
    biff5.setBiffVersion(0x0500);
    XlsWriter sealed = plain();
    sealed.addGlobalRecord(0x002F, QByteArray::fromHex("0100010001000000") + QByteArray(48, '\x5a'));
    const QByteArray whole = plain().stream();
    QByteArray unknownString = whole;
    const QByteArray firstText = QByteArray::fromHex("fd000a0000000000000000000000"); // A1: string 0
    ASSERT_TRUE(unknownString.contains(firstText));
    unknownString.replace(firstText, QByteArray::fromHex("fd000a0000000000000009000000"));
    struct Case {
        const char* what;
        QString path;
        const char* kind;
        const char* text; // a part of the error's text
    };
    const Case cases[] = {
        { "BIFF5", biff5.write(env.path(QStringLiteral("old.xls"))), "XLRDError", "BIFF version 0500" },
        { "password", sealed.write(env.path(QStringLiteral("sealed.xls"))), "PermissionError", "the .xls workbook is password-protected" },
        { "no compound file", writeFile(env.path(QStringLiteral("page.xls")), "<table><tr><td>1</td></tr></table>"), "XLRDError", "not a compound file" },
        { "no workbook stream", writeCompoundFile(env.path(QStringLiteral("other.xls")), QStringLiteral("WordDocument"), whole), "XLRDError",
            "no workbook stream" },
        { "cut short", writeCompoundFile(env.path(QStringLiteral("cut.xls")), QStringLiteral("Workbook"), whole.left(whole.size() - 7)),
            "XLRDError", "runs past" },
        { "unknown string", writeCompoundFile(env.path(QStringLiteral("unknown.xls")), QStringLiteral("Workbook"), unknownString),
            "XLRDError", "string 9 of 1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.isEmpty());
        auto workbook = readXlsWorkbook(c.path);
        ASSERT_FALSE(workbook.ok());
        EXPECT_EQ(workbook.error().kind().toStdString(), c.kind);
        EXPECT_TRUE(workbook.error().text().contains(QLatin1String(c.text))) << workbook.error().text().toStdString();
    }
    // The older name of the stream holds a BIFF8 workbook as well.
    const Workbook book = readOrFail(writeCompoundFile(env.path(QStringLiteral("book.xls")), QStringLiteral("Book"), whole));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(cellAt(book.sheets[0], 2, 0)->text, QStringLiteral("4200"));
}

} // namespace zev::test
