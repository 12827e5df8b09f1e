#include "common/current_stop.h"
#include "extract/readers/document_readers.h"
#include "extract/readers/ooxml/xlsx_workbook.h"
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/biff_stream.h"
#include "extract/readers/xls/xls_workbook.h"

#include "support/reader_services_fixture.h"
#include "support/scoped_environment.h"
#include "support/xls_fixture.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <xlsxwriter.h>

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

// Every cell of a workbook as "sheet!row:column=text", to compare two readings whole.
QStringList cellTexts(const Workbook& workbook)
{
    QStringList texts;
    for (const Sheet& sheet : workbook.sheets)
        for (const SheetRow& row : sheet.rows)
            for (size_t c = 0; c < row.cells.size(); ++c)
                if (!row.cells[c].blank())
                    texts << QStringLiteral("%1!%2:%3=%4").arg(sheet.name).arg(row.number).arg(c).arg(row.cells[c].text);
    return texts;
}

// Where the records of `type` start in a workbook stream.
std::vector<qsizetype> recordsOfType(const QByteArray& stream, quint16 type)
{
    std::vector<qsizetype> found;
    for (qsizetype at = 0; at + 4 <= stream.size(); at += 4 + qFromLittleEndian<quint16>(stream.constData() + at + 2))
        if (qFromLittleEndian<quint16>(stream.constData() + at) == type)
            found.push_back(at);
    return found;
}

quint16 recordSize(const QByteArray& stream, qsizetype at)
{
    return qFromLittleEndian<quint16>(stream.constData() + at + 2);
}

// Sets the stream offset of the sheet entry named `name` (a BIFF8 entry with an 8-bit name).
bool moveSheetEntry(QByteArray* stream, const QString& name, quint32 offset)
{
    for (qsizetype at : recordsOfType(*stream, 0x0085)) {
        if (stream->mid(at + 4 + 8, recordSize(*stream, at) - 8) == name.toLatin1()) {
            qToLittleEndian<quint32>(offset, stream->data() + at + 4);
            return true;
        }
    }
    return false;
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out(4, '\0');
    qToLittleEndian<quint32>(value, out.data());
    return out.left(bytes);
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

// What the reader cannot read fails the workbook (here each has one sheet), so the readers turn to the next way
// of reading it; a password-protected workbook fails as such, never with its encrypted records read as cells.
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
    // Excel 4 and older wrote a bare record stream, not a compound file; Excel 3 a sheet whose BOF record is 0x0209.
    const QByteArray excel3 = XlsWriter::record(0x0209, QByteArray::fromHex("00001000")) + XlsWriter::record(0x000A, {});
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
        { "Excel 3", writeCompoundFile(env.path(QStringLiteral("old.xls")), QStringLiteral("Book"), excel3), "XLRDError", "older than Excel 5" },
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

// Fault pinned: a number in an elapsed-time format was read as a date and time (1.5 in [h]:mm:ss gave
// 1900-01-01 12:00:00 where Excel shows 36:00:00), and a day past 9999-12-31 (a 1904 serial, a last second
// rounded into the next day) gave a year 10000 where Excel shows ####### for the cell. Both readers, .xls
// and .xlsx, now give what Excel shows, and the number where Excel cannot show it; the texts are those
// LibreOffice shows for the same format codes.
TEST(XlsWorkbookTest, ElapsedTimesAndDaysPastTheLastShowAsExcelShowsThem)
{
    ScopedTestEnvironment env;
    struct Case {
        const char* code; // empty: built-in format 46, [h]:mm:ss
        double value;
        Kind kind;
        const char* shown;
    };
    const Case cases[] = {
        { "[h]:mm:ss", 1.5, Kind::Time, "36:00:00" },
        { "", 1.5, Kind::Time, "36:00:00" },
        { "[mm]:ss", 1.5, Kind::Time, "2160:00" },
        { "[h]:mm", 0.75, Kind::Time, "18:00" },
        { "[ss]", 1.5, Kind::Time, "129600" },
        { "[h]:mm:ss.00", 1.0000115740740741, Kind::Time, "24:00:01.00" },
        { "[h]:mm:ss", 0.99999999, Kind::Time, "24:00:00" },
        { "[h]:mm:ss", 1000.25, Kind::Time, "24006:00:00" },
        { "[h]\" hrs\"", 2.5, Kind::Time, "60 hrs" },
        { "[h]:mm:ss;@", 1.5, Kind::Time, "36:00:00" },
        { "[h]:mm:ss", -1.5, Kind::Number, "-1.5" },
        { "yyyy-mm-dd", 2958465, Kind::Date, "9999-12-31" },
        { "yyyy-mm-dd", 2958466, Kind::Number, "2958466" },
        { "yyyy-mm-dd hh:mm:ss", 2958465.9999999, Kind::Number, "2958465.9999999" },
    };
    XlsWriter writer;
    writer.addSheet(QStringLiteral("Times"));
    const QString xlsxPath = env.path(QStringLiteral("times.xlsx"));
    lxw_workbook* book = workbook_new(QFile::encodeName(xlsxPath).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Times");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const bool builtIn = *cases[i].code == '\0';
        writer.number(int(i), 0, cases[i].value, writer.addCellFormat(builtIn ? 46 : writer.addNumberFormat(QString::fromUtf8(cases[i].code))));
        lxw_format* format = workbook_add_format(book);
        if (builtIn)
            format_set_num_format_index(format, 46);
        else
            format_set_num_format(format, cases[i].code);
        worksheet_write_number(sheet, lxw_row_t(i), 0, cases[i].value, format);
    }
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    const Workbook xls = readOrFail(writer.write(env.path(QStringLiteral("times.xls"))));
    auto xlsx = readXlsxWorkbook(xlsxPath);
    ASSERT_TRUE(xlsx.ok()) << xlsx.error().text().toStdString();
    for (const Workbook* workbook : std::initializer_list<const Workbook*> { &xls, &xlsx.value() }) {
        SCOPED_TRACE(workbook == &xls ? ".xls" : ".xlsx");
        ASSERT_EQ(workbook->sheets.size(), 1u);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message() << cases[i].code << " " << cases[i].value);
            const SheetCell* cell = cellAt(workbook->sheets[0], int(i) + 1, 0);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, cases[i].kind);
            EXPECT_EQ(cell->text.toStdString(), cases[i].shown);
        }
    }

    // The last day of the 1904 date system is 1,462 days earlier.
    XlsWriter mac;
    mac.setDate1904(true);
    const int date = mac.addCellFormat(14);
    mac.addSheet(QStringLiteral("Mac"));
    mac.number(0, 0, 2957003, date);
    mac.number(1, 0, 2957004, date);
    const Workbook macBook = readOrFail(mac.write(env.path(QStringLiteral("mac.xls"))));
    ASSERT_EQ(macBook.sheets.size(), 1u);
    EXPECT_EQ(cellAt(macBook.sheets[0], 1, 0)->text, QStringLiteral("9999-12-31"));
    EXPECT_EQ(cellAt(macBook.sheets[0], 2, 0)->text, QStringLiteral("2957004"));
}

// Fault pinned: one bad sheet entry or one short cell record failed the whole workbook over to LibreOffice (a
// start of seconds), which lost the cells of the sheets that read. Each sheet that cannot be read is now
// marked with the reason and the others keep their cells, without the office application; a MULRK record cut
// short in its last field keeps its whole cells instead of dropping them.
TEST(XlsWorkbookTest, ASheetThatCannotBeReadIsMarkedAndTheOthersKeepTheirCells)
{
    ScopedTestEnvironment env;
    XlsWriter writer;
    writer.addGlobalRecord(0x0085, QByteArray::fromHex("0000")); // an entry too short to say anything
    writer.addSheet(QStringLiteral("Good"));
    writer.text(0, 0, QStringLiteral("Artikel"));
    writer.text(1, 0, QStringLiteral("Schrauben"));
    writer.number(1, 1, 12);
    writer.addSheet(QStringLiteral("Outside"));
    writer.text(0, 0, QStringLiteral("never read"));
    writer.addSheet(QStringLiteral("Short"));
    writer.text(0, 0, QStringLiteral("Menge"));
    writer.sheetRecord(0x0203, QByteArray::fromHex("0100000000000000")); // a NUMBER without its number
    writer.addSheet(QStringLiteral("Multi"));
    writer.text(0, 1, QStringLiteral("Preis"));
    // Row 1 from column 1: two whole cells (10 and 1.0 as RK numbers), then the last-column field one byte short.
    writer.sheetRecord(0x00BD, QByteArray::fromHex("01000100" "00002a000000" "00000000f03f" "02"));
    QByteArray stream = writer.stream();
    ASSERT_TRUE(moveSheetEntry(&stream, QStringLiteral("Outside"), 0x7FFFFFF0u));
    const QString path = writeCompoundFile(env.path(QStringLiteral("mixed.xls")), QStringLiteral("Workbook"), stream);

    const Workbook workbook = readOrFail(path);
    ASSERT_EQ(workbook.sheets.size(), 5u);
    struct Expected {
        const char* name;
        const char* failure; // a part of it; empty: the sheet reads
    };
    const Expected expected[] = { { "", "short sheet entry" }, { "Good", "" }, { "Outside", "lies outside the workbook stream" },
        { "Short", "short number in sheet Short" }, { "Multi", "" } };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Sheet& sheet = workbook.sheets[i];
        SCOPED_TRACE(sheet.name.toStdString());
        EXPECT_EQ(sheet.name.toStdString(), expected[i].name);
        EXPECT_EQ(sheet.failed, *expected[i].failure != '\0');
        EXPECT_TRUE(sheet.failure.contains(QLatin1String(expected[i].failure))) << sheet.failure.toStdString();
        if (sheet.failed) {
            EXPECT_TRUE(sheet.rows.empty());
        }
    }
    EXPECT_EQ(cellAt(workbook.sheets[1], 2, 1)->text, QStringLiteral("12"));
    for (const auto& [column, shown] : { std::pair { 1, "10" }, std::pair { 2, "1" } }) {
        const SheetCell* cell = cellAt(workbook.sheets[4], 2, column);
        EXPECT_EQ(cell ? cell->text.toStdString() : std::string(), shown) << column;
    }

    const ReaderResult read = extract_xls_content(path, 5000, true, {}, servicesThatMustNotAskTheOffice());
    EXPECT_EQ(read.method, reader_labels::kTableReader);
    EXPECT_EQ(read.text, QStringLiteral("工作表: Good\n  Artikel\nSchrauben 12\n\n工作表: Multi\nPreis\n   10 1"));
}

// Fault pinned: a workbook encrypted with Excel's default password (which Excel and LibreOffice open without
// asking) ended with the protection error and lost all its text. Each RC4 form Excel writes is verified with
// the default password from its FILEPASS record and decrypted, across blocks of the stream and a string table
// in CONTINUE records, to the same cells as the workbook saved without a password; another password still
// ends with the protection error. XOR obfuscation with the default password is left to the office application.
TEST(XlsWorkbookTest, DefaultPasswordWorkbooksAreDecryptedAndOthersStayClosed)
{
    ScopedTestEnvironment env;
    const auto ledger = [](XlsWriter::Encryption form, const QString& password) {
        XlsWriter writer;
        writer.setPieceLimit(700); // the string table goes on in CONTINUE records over several 1,024-byte blocks
        writer.setEncryption(form, password);
        const int date = writer.addCellFormat(14);
        for (const char* name : { "Gehälter", "Übersicht" }) {
            writer.addSheet(QString::fromUtf8(name));
            writer.text(0, 0, QStringLiteral("Name"));
            writer.text(0, 1, QStringLiteral("Betrag"));
            for (int r = 1; r < 40; ++r) {
                writer.text(r, 0, QStringLiteral("Mitarbeiterin %1 — 北京办事处").arg(r));
                writer.number(r, 1, 4200 + r * 17.25);
                writer.rk(r, 2, 45000u << 2 | 0x02, date);
                writer.formulaText(r, 3, QStringLiteral("Zeile %1").arg(r));
            }
        }
        return writer;
    };
    using Encryption = XlsWriter::Encryption;
    const QStringList plain = cellTexts(readOrFail(ledger(Encryption::None, {}).write(env.path(QStringLiteral("plain.xls")))));
    ASSERT_EQ(plain.size(), 2 * (2 + 39 * 4));
    for (Encryption form : { Encryption::Rc4, Encryption::CryptoApi40, Encryption::CryptoApi128 }) {
        SCOPED_TRACE(int(form));
        const QString sealed = ledger(form, QStringLiteral("VelvetSweatshop")).write(env.path(QStringLiteral("default-%1.xls").arg(int(form))));
        EXPECT_EQ(cellTexts(readOrFail(sealed)), plain);
        auto locked = readXlsWorkbook(ledger(form, QStringLiteral("abcdefghij")).write(env.path(QStringLiteral("locked-%1.xls").arg(int(form)))));
        ASSERT_FALSE(locked.ok());
        EXPECT_EQ(locked.error().describe(), QStringLiteral("PermissionError: the .xls workbook is password-protected"));
    }
    auto obfuscated = readXlsWorkbook(ledger(Encryption::Xor, QStringLiteral("VelvetSweatshop")).write(env.path(QStringLiteral("xor.xls"))));
    ASSERT_FALSE(obfuscated.ok());
    EXPECT_EQ(obfuscated.error().kind(), QStringLiteral("XLRDError"));
    auto obfuscatedLocked = readXlsWorkbook(ledger(Encryption::Xor, QStringLiteral("abcdefghij")).write(env.path(QStringLiteral("xor-locked.xls"))));
    ASSERT_FALSE(obfuscatedLocked.ok());
    EXPECT_EQ(obfuscatedLocked.error().kind(), QStringLiteral("PermissionError"));
}

// A cell names its shared string by number, and only the strings the kept rows name are read: in any order
// the cells name them, split over CONTINUE records or not; a table cut short fails only the sheet that names
// a string past its end.
TEST(XlsWorkbookTest, SharedStringsAreFoundByNumberInAnyOrder)
{
    ScopedTestEnvironment env;
    QStringList strings;
    for (int i = 0; i < 600; ++i)
        strings << QStringLiteral("%1 %2").arg(i % 3 == 0 ? QStringLiteral("编号") : QStringLiteral("Nummer")).arg(i) + QString(i % 7, QLatin1Char('x'));
    // The rows name strings from the end of the table to its start, then a few far apart.
    std::vector<int> named;
    for (int r = 0; r < 40; ++r)
        named.push_back(599 - r * 15);
    for (int index : { 0, 7, 8, 9, 511, 8, 598 })
        named.push_back(index);
    const auto workbook = [&](int pieceLimit) {
        XlsWriter writer;
        writer.setPieceLimit(pieceLimit);
        writer.addSheet(QStringLiteral("Strings"));
        for (const QString& text : strings)
            writer.text(1000, 0, text); // a cell past the kept rows puts each string in the table
        writer.addSheet(QStringLiteral("First"));
        writer.sheetRecord(0x00FD, littleEndian(0, 2) + littleEndian(0, 4) + littleEndian(0, 4)); // A1: string 0
        QByteArray stream = writer.stream();
        // The kept rows' cells go right after the first sheet's BOF record, naming the strings in the order above.
        QByteArray cells;
        for (size_t r = 0; r < named.size(); ++r)
            cells += XlsWriter::record(0x00FD, littleEndian(quint32(r), 2) + littleEndian(0, 4) + littleEndian(quint32(named[r]), 4));
        const qsizetype sheetStart = recordsOfType(stream, 0x0809)[1];
        stream.insert(sheetStart + 4 + recordSize(stream, sheetStart), cells);
        // The second sheet starts that much later.
        const qsizetype entry = recordsOfType(stream, 0x0085).back();
        qToLittleEndian<quint32>(qFromLittleEndian<quint32>(stream.constData() + entry + 4) + quint32(cells.size()), stream.data() + entry + 4);
        return stream;
    };
    for (int pieceLimit : { 8224, 500, 97 }) {
        SCOPED_TRACE(pieceLimit);
        const Workbook read = readOrFail(writeCompoundFile(env.path(QStringLiteral("strings.xls")), QStringLiteral("Workbook"), workbook(pieceLimit)));
        ASSERT_EQ(read.sheets.size(), 2u);
        for (size_t r = 0; r < named.size(); ++r) {
            const SheetCell* cell = cellAt(read.sheets[0], int(r) + 1, 0);
            EXPECT_EQ(cell ? cell->text : QString(), strings[named[r]]) << "row " << r + 1;
        }
        EXPECT_EQ(cellAt(read.sheets[1], 1, 0)->text, strings[0]);
    }

    // The table's last CONTINUE record taken out: the sheet that names its strings fails, the other reads.
    QByteArray cut = workbook(500);
    const qsizetype last = recordsOfType(cut, 0x003C).back();
    const qsizetype removed = 4 + recordSize(cut, last);
    cut.remove(last, removed);
    for (qsizetype entry : recordsOfType(cut, 0x0085))
        qToLittleEndian<quint32>(qFromLittleEndian<quint32>(cut.constData() + entry + 4) - quint32(removed), cut.data() + entry + 4);
    const Workbook partly = readOrFail(writeCompoundFile(env.path(QStringLiteral("cut.xls")), QStringLiteral("Workbook"), cut));
    ASSERT_EQ(partly.sheets.size(), 2u);
    EXPECT_TRUE(partly.sheets[0].failed);
    EXPECT_TRUE(partly.sheets[0].failure.contains(QLatin1String("the string table ends before string 599"))) << partly.sheets[0].failure.toStdString();
    EXPECT_FALSE(partly.sheets[1].failed);
    EXPECT_EQ(cellAt(partly.sheets[1], 1, 0)->text, strings[0]);
}

// Fault pinned: a workbook whose cells all name one shared string of 65,535 characters (a few bytes a cell)
// decoded the string again for every cell and laid the sheet's whole table out before the extractor's cut of
// 5,000 characters: 2,560 such cells took 20 s and 1.3 GiB. The string is decoded once, every cell that names
// it shares its text, and the layout stops at the cut with the same first characters; a string in
// one-character CONTINUE pieces reads whole, once.
TEST(XlsWorkbookTest, CellsNamingOneLongStringShareItsText)
{
    ScopedTestEnvironment env;
    const QString longText = QStringLiteral("Quarterly figures of the eastern region — 东部地区季度数据. ").repeated(1300).left(65535);
    const QString pieced = QStringLiteral("Notes of the audit, page by page. ").repeated(100);
    for (int pieceLimit : { 8224, 2 }) {
        SCOPED_TRACE(pieceLimit);
        const QString& text = pieceLimit == 2 ? pieced : longText;
        XlsWriter writer;
        writer.setPieceLimit(pieceLimit);
        writer.addSheet(QStringLiteral("Strings"));
        writer.text(0, 0, text);
        for (int cell = 1; cell < 12 * 16; ++cell)
            writer.sharedText(cell / 16, cell % 16, 0);
        const QString path = writer.write(env.path(QStringLiteral("one-string-%1.xls").arg(pieceLimit)));
        const Workbook workbook = readOrFail(path);
        ASSERT_EQ(workbook.sheets.size(), 1u);
        const Sheet& sheet = workbook.sheets[0];
        ASSERT_EQ(sheet.rows.size(), 12u);
        for (const SheetRow& row : sheet.rows) {
            ASSERT_EQ(row.cells.size(), 16u);
            for (const SheetCell& cell : row.cells) {
                ASSERT_EQ(cell.text, text);
                ASSERT_EQ(cell.text.constData(), sheet.rows[0].cells[0].text.constData()) << "a copy decoded again";
            }
        }

        const std::optional<QString> whole = tableLayoutText(sheet);
        ASSERT_TRUE(whole);
        const ReaderResult read = extract_xls_content(path, 5000, true, {}, servicesThatMustNotAskTheOffice());
        EXPECT_EQ(read.method, reader_labels::kTableReader);
        EXPECT_EQ(read.text, whole->left(5000));
        const std::optional<QString> cut = tableLayoutText(sheet, 5000);
        ASSERT_TRUE(cut);
        EXPECT_TRUE(whole->startsWith(*cut));
        EXPECT_LE(cut->size(), 5000 + 2 * text.size()) << "laid out past the cut";
    }
}

// Fault pinned: a number format's code was read again for every cell that shows it, and a made elapsed-time
// format of 20,003 characters ("[h]" and 6,667 fields of seconds) gave each cell a text as long: a sheet of
// 12,800 such numbers took 50 s. The code is read once, and an elapsed time shows at most kMaxElapsedTimeChars
// characters, which a format Excel can save (255 characters) never reaches.
TEST(XlsWorkbookTest, ALongElapsedTimeFormatShowsACutText)
{
    ScopedTestEnvironment env;
    XlsWriter writer;
    const int hostile = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("[h]") + QStringLiteral(":ss").repeated(6666) + QStringLiteral("ss")));
    const QString longest = QStringLiteral("[h]") + QStringLiteral(":ss").repeated(84);
    const int allowed = writer.addCellFormat(writer.addNumberFormat(longest));
    writer.addSheet(QStringLiteral("Times"));
    for (int column = 0; column < 200; ++column)
        writer.number(0, column, 1.5 + column / 86400.0, hostile);
    writer.number(1, 0, 1.5 + 7 / 86400.0, allowed);
    const Workbook workbook = readOrFail(writer.write(env.path(QStringLiteral("format.xls"))));
    ASSERT_EQ(workbook.sheets.size(), 1u);
    const Sheet& sheet = workbook.sheets[0];
    ASSERT_EQ(sheet.rows.size(), 2u);
    ASSERT_EQ(sheet.rows[0].cells.size(), 200u);
    for (int column = 0; column < 200; ++column) {
        const SheetCell& cell = sheet.rows[0].cells[size_t(column)];
        SCOPED_TRACE(column);
        EXPECT_EQ(cell.kind, Kind::Time);
        EXPECT_EQ(cell.text, QString(QStringLiteral("36") + QStringLiteral(":%1").arg(column % 60, 2, 10, QLatin1Char('0')).repeated(341)).left(kMaxElapsedTimeChars));
    }
    EXPECT_EQ(longest.size(), 255);
    EXPECT_EQ(sheet.rows[1].cells.at(0).text, QStringLiteral("36") + QStringLiteral(":07").repeated(84));
}

// Fault pinned: a reading given up on (the extractor's time limit for the file ended it) read on through the
// workbook on its abandoned thread and, failing, went on to the office application and FreeXL. Once the stop
// token current at the start is requested, the record stream gives no record, and the reader and the
// extractor's .xls step end as stopped (Timeout), with no other way of reading started.
TEST(XlsWorkbookTest, AStoppedReadingEndsAsStoppedAndStartsNoOtherReader)
{
    ScopedTestEnvironment env;
    XlsWriter writer;
    for (int s = 0; s < 3; ++s) {
        writer.addSheet(QStringLiteral("Sheet%1").arg(s));
        for (int r = 0; r < 60; ++r)
            writer.text(r, 0, QStringLiteral("row %1 of sheet %2").arg(r).arg(s));
    }
    const QString path = writer.write(env.path(QStringLiteral("stopped.xls")));
    std::stop_source stop;
    const CurrentStopScope scope(stop.get_token());
    auto stream = biff::RecordStream::open(path);
    ASSERT_TRUE(stream.ok()) << stream.error().text().toStdString();
    biff::Record record;
    EXPECT_TRUE(stream.value()->next(record));
    EXPECT_TRUE(stream.value()->next(record));
    stop.request_stop();
    EXPECT_FALSE(stream.value()->next(record));
    EXPECT_TRUE(stream.value()->stopped());

    auto workbook = readXlsWorkbook(path);
    ASSERT_FALSE(workbook.ok());
    EXPECT_EQ(workbook.error().kind(), QStringLiteral("Timeout"));
    const ReaderResult read = extract_xls_content(path, 5000, false, QStringLiteral("a key the upload must not use"), servicesThatMustNotAskTheOffice());
    EXPECT_TRUE(read.text.isEmpty()) << read.text.toStdString();
    EXPECT_EQ(read.method, reader_labels::kNothingRead);
    ASSERT_TRUE(read.unreadable);
    EXPECT_EQ(read.unreadable->kind(), QStringLiteral("Timeout"));
}

} // namespace zev::test
