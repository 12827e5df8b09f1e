#include "extract/readers/xls/xls_workbook.h"

#include "extract/readers/xls/biff_stream.h"
#include "extract/readers/xls/xls_globals.h"

#include <map>
#include <optional>
#include <vector>

// The .xls reader: the workbook stream's records (BIFF8 of Excel 97 and later, BIFF5 of Excel 5 and 95) as
// Excel wrote them. The workbook's global records give the sheets, the shared strings and the cell formats;
// each sheet's records are read only as far as the rows the readers keep. A formula cell carries the result
// Excel computed when it saved the file, which is what the reader gives: no formula is evaluated here.

namespace zev {

namespace {

using biff::ContinuedBody;
using biff::Record;
using biff::RecordStream;
using biff::u16At;
using biff::u32At;

constexpr int kColumnLimit = 256; // sheets of Excel 97 to 2003 have columns A to IV

// The error values as Excel writes them, by their code in the file.
std::optional<QString> errorText(std::uint8_t code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return std::nullopt;
    }
}

// The cells of one sheet as they are read, kept only for the rows the readers want.
class SheetCells {
public:
    explicit SheetCells(const XlsGlobals& globals)
        : m_globals(globals)
    {
    }

    enum class Want { Keep, Skip, Stop };
    // Whether the cells of 0-based `row` are wanted; Stop once rows that come in order are past the kept ones,
    // so the rest of the sheet need not be read.
    Want want(int row)
    {
        const int number = row + 1;
        m_inOrder = m_inOrder && number >= m_lastRow;
        m_lastRow = std::max(m_lastRow, number);
        if (sheetRowWanted(number, m_firstNonBlank))
            return Want::Keep;
        return m_inOrder ? Want::Stop : Want::Skip;
    }

    void put(int row, int column, SheetCell cell)
    {
        if (column >= kColumnLimit || cell.kind == SheetCell::Kind::Empty)
            return;
        SheetRow& kept = m_rows[row + 1];
        kept.number = row + 1;
        if (int(kept.cells.size()) <= column)
            kept.cells.resize(size_t(column) + 1);
        if (!cell.blank() && (!m_firstNonBlank || row + 1 < *m_firstNonBlank))
            m_firstNonBlank = row + 1;
        kept.cells[size_t(column)] = std::move(cell);
    }

    SheetCell number(double value, std::uint16_t xf) const
    {
        if (xf < m_globals.cellFormats.size())
            return numberCell(value, m_globals.cellFormats[xf], m_globals.date1904);
        return { SheetCell::Kind::Number, formatSpreadsheetNumber(value) };
    }

    // The rows in order, as far as the readers want them (rows read out of order are sorted here).
    void into(Sheet* sheet)
    {
        std::optional<int> firstNonBlank;
        for (auto& [number, row] : m_rows) {
            if (!sheetRowWanted(number, firstNonBlank))
                break;
            if (!firstNonBlank && !row.blank())
                firstNonBlank = number;
            sheet->columnCount = std::max(sheet->columnCount, int(row.cells.size()));
            sheet->rows.push_back(std::move(row));
        }
    }

private:
    const XlsGlobals& m_globals;
    std::map<int, SheetRow> m_rows;
    std::optional<int> m_firstNonBlank;
    int m_lastRow = 0;
    bool m_inOrder = true;
};

bool booleanOrError(std::uint8_t value, bool isError, SheetCell* cell)
{
    if (!isError) {
        *cell = { SheetCell::Kind::Boolean, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE") };
        return true;
    }
    if (const auto text = errorText(value)) {
        *cell = { SheetCell::Kind::Error, *text };
        return true;
    }
    return false;
}

// A formula whose result is text: the STRING record after it holds the text.
struct CellPlace {
    int row, column;
};

// Puts the value of a cell record, whose place is read, among `cells`; a formula whose result is text leaves
// its place in `awaitingText` for the STRING record after it.
Status putCell(const Record& record, int row, int column, XlsGlobals& globals, const QString& sheetName, SheetCells& cells,
    std::optional<CellPlace>* awaitingText)
{
    const std::uint16_t xf = u16At(record.data + 4);
    switch (record.type) {
    case biff::kLabelSst: {
        if (record.size < 10)
            return xlsDamaged(QStringLiteral("short cell in sheet %1").arg(sheetName));
        const std::uint32_t index = u32At(record.data + 6);
        if (index >= globals.sharedStrings.size())
            return xlsDamaged(QStringLiteral("sheet %1 names string %2 of %3").arg(sheetName).arg(index).arg(globals.sharedStrings.size()));
        std::optional<QString> text = globals.sharedStrings.at(index);
        if (!text)
            return xlsDamaged(QStringLiteral("the string table ends before string %1, which sheet %2 names").arg(index).arg(sheetName));
        cells.put(row, column, { SheetCell::Kind::Text, std::move(*text) });
        break;
    }
    case biff::kLabel:
    case biff::kRString: {
        ContinuedBody body(record);
        body.skip(6);
        QString text;
        if (!readXlsText(body, globals, false, &text))
            return xlsDamaged(QStringLiteral("short text cell in sheet %1").arg(sheetName));
        cells.put(row, column, { SheetCell::Kind::Text, std::move(text) });
        break;
    }
    case biff::kNumber:
        if (record.size < 14)
            return xlsDamaged(QStringLiteral("short number in sheet %1").arg(sheetName));
        cells.put(row, column, cells.number(biff::f64At(record.data + 6), xf));
        break;
    case biff::kRk:
        if (record.size < 10)
            return xlsDamaged(QStringLiteral("short number in sheet %1").arg(sheetName));
        cells.put(row, column, cells.number(biff::rkValue(u32At(record.data + 6)), xf));
        break;
    case biff::kMulRk:
        // Row, first column, then a cell format and an RK number per column, then the last column (a record
        // cut short in that field keeps its whole cells).
        for (std::size_t at = 4, c = std::size_t(column); at + 6 <= record.size; at += 6, ++c)
            cells.put(row, int(c), cells.number(biff::rkValue(u32At(record.data + at + 2)), u16At(record.data + at)));
        break;
    case biff::kBoolErr: {
        SheetCell cell;
        if (record.size >= 8 && booleanOrError(record.data[6], record.data[7] != 0, &cell))
            cells.put(row, column, std::move(cell));
        break;
    }
    case biff::kFormula:
    case biff::kFormula3:
    case biff::kFormula4: {
        // Row, column, cell format, the result and the options; BIFF5 and later then count the formula's
        // uses, which the older records leave out.
        if (record.size < (record.type == biff::kFormula ? 20 : 16))
            return xlsDamaged(QStringLiteral("short formula in sheet %1").arg(sheetName));
        const std::uint8_t* result = record.data + 6;
        if (u16At(result + 6) != 0xFFFF) {
            cells.put(row, column, cells.number(biff::f64At(result), xf));
            break;
        }
        SheetCell cell;
        switch (result[0]) {
        case 0x00: *awaitingText = CellPlace { row, column }; break;
        case 0x01: booleanOrError(result[2], false, &cell); break;
        case 0x02: booleanOrError(result[2], true, &cell); break;
        default: break; // 0x03: the empty text
        }
        cells.put(row, column, std::move(cell));
        break;
    }
    default:
        break;
    }
    return Status::success();
}

// A sheet's records from its BOF record at `offset` to its EOF record; a chart drawn on the sheet brings its
// own BOF and EOF records, which nest.
Status readSheet(RecordStream& stream, std::uint32_t offset, XlsGlobals& globals, Sheet* sheet)
{
    if (!stream.seek(offset))
        return xlsDamaged(QStringLiteral("the sheet %1 lies outside the workbook stream").arg(sheet->name));
    Record record;
    if (!stream.next(record) || record.type != biff::kBof)
        return xlsDamaged(QStringLiteral("the sheet %1 does not start where the workbook says").arg(sheet->name));
    SheetCells cells(globals);
    std::optional<CellPlace> awaitingText;
    int depth = 1;
    SheetCells::Want want = SheetCells::Want::Keep;
    while (depth > 0 && stream.next(record)) {
        int row = 0;
        int column = 0;
        if (record.type == biff::kBof) {
            ++depth;
            continue;
        }
        if (record.type == biff::kEof) {
            --depth;
            continue;
        }
        if (depth > 1)
            continue;
        if (record.type == biff::kString) {
            if (awaitingText) {
                ContinuedBody body(record);
                body.takeContinues(stream);
                QString text;
                if (!readXlsText(body, globals, false, &text))
                    return xlsDamaged(QStringLiteral("short formula text in sheet %1").arg(sheet->name));
                cells.put(awaitingText->row, awaitingText->column, { SheetCell::Kind::Text, std::move(text) });
                awaitingText.reset();
            }
            continue;
        }
        switch (record.type) {
        case biff::kLabelSst:
        case biff::kLabel:
        case biff::kRString:
        case biff::kNumber:
        case biff::kRk:
        case biff::kMulRk:
        case biff::kBoolErr:
        case biff::kFormula:
        case biff::kFormula3:
        case biff::kFormula4:
            if (record.size < 6) // row, column and cell format come first
                return xlsDamaged(QStringLiteral("short cell in sheet %1").arg(sheet->name));
            row = u16At(record.data);
            column = u16At(record.data + 2);
            awaitingText.reset();
            want = cells.want(row);
            break;
        default:
            continue;
        }
        if (want == SheetCells::Want::Stop)
            break;
        if (want == SheetCells::Want::Skip)
            continue;
        if (Status put = putCell(record, row, column, globals, sheet->name, cells, &awaitingText); !put)
            return put;
    }
    if (want != SheetCells::Want::Stop && stream.damaged())
        return xlsDamaged(QStringLiteral("a record of sheet %1 runs past the workbook stream").arg(sheet->name));
    cells.into(sheet);
    return Status::success();
}

} // namespace

Result<Workbook> readXlsWorkbook(const QString& path)
{
    auto opened = RecordStream::open(path);
    if (!opened)
        return opened.error();
    RecordStream& stream = *opened.value();
    XlsGlobals globals;
    // A reading given up on ends at its next record or read (what it found then says nothing of the file), and
    // fails as stopped: no other way of reading the file starts for it.
    if (Status read = readXlsGlobals(stream, &globals); !read)
        return stream.stopped() ? biff::readingStopped() : read.error();
    // A sheet that cannot be read is marked and the others are kept; the workbook fails only when none reads.
    Workbook workbook;
    std::optional<Error> firstFailure;
    bool anyRead = false;
    for (const XlsSheetEntry& entry : globals.worksheets) {
        if (int(workbook.sheets.size()) >= kMaxSheets)
            break;
        Sheet sheet;
        sheet.name = entry.name;
        const Status read = entry.damage ? Status(xlsDamaged(*entry.damage)) : readSheet(stream, entry.offset, globals, &sheet);
        if (stream.stopped())
            return biff::readingStopped();
        if (read) {
            anyRead = true;
        } else {
            sheet = Sheet { entry.name };
            sheet.failed = true;
            sheet.failure = read.error().text();
            if (!firstFailure)
                firstFailure = read.error();
        }
        workbook.sheets.push_back(std::move(sheet));
    }
    if (!anyRead && firstFailure)
        return *firstFailure;
    return workbook;
}

} // namespace zev
