/*
 * Copies an .xls file's sheets, row by row, from FreeXL into a Workbook. Failures to open the
 * file, to get past its password or to count its sheets end the call with an error; after that a
 * failure stays with its sheet or cell, so a workbook whose sheets all failed still comes back as
 * a value. FreeXL answers for one active sheet at a time, so a sheet is selected before its size
 * and cells are asked for. Each way out closes the handle if there is one.
 */
#include "extract/readers/xls/xls_workbook.h"

#include <QFile>

#include <algorithm>
#include <freexl.h>

// The fallback .xls reader: FreeXL reads every BIFF version, but gives no value for a formula cell.

namespace zev {

Result<Workbook> readXlsWorkbookWithFreeXL(const QString& path)
{
    const void* handle = nullptr;
    // The encoded path is a temporary that lives until the end of this statement, long enough for
    // the call.
    const int opened = freexl_open(QFile::encodeName(path).constData(), &handle);
    if (opened != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        return Error(QStringLiteral("XLRDError"), QStringLiteral("cannot read the .xls workbook (FreeXL error %1)").arg(opened));
    }
    // FreeXL can say yes without a handle (a file whose root entry has no mini stream): that is no workbook,
    // not an empty one, so the chain goes on to the next reader.
    if (!handle)
        return Error(QStringLiteral("XLRDError"), QStringLiteral("cannot read the .xls workbook (FreeXL gave no handle)"));
    // An encrypted workbook's records are noise to FreeXL, which cannot decrypt them.
    if (unsigned int password = 0; freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        return Error(QStringLiteral("PermissionError"), QStringLiteral("the .xls workbook is password-protected"));
    }
    Workbook workbook;
    unsigned int sheetCount = 0;
    if (const int info = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheetCount); info != FREEXL_OK) {
        freexl_close(handle);
        return Error(QStringLiteral("XLRDError"), QStringLiteral("cannot read the .xls workbook's sheets (FreeXL error %1)").arg(info));
    }
    for (unsigned int index = 0; index < std::min<unsigned int>(sheetCount, kMaxSheets); ++index) {
        Sheet sheet;
        const char* name = nullptr;
        // A sheet whose name cannot be had keeps an empty one and is still read.
        if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(index), &name) == FREEXL_OK && name)
            sheet.name = QString::fromUtf8(name);
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(index)) != FREEXL_OK
            || freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
            // The failed sheet keeps its place in the list, so the sheets after it do not move up.
            sheet.failed = true;
            sheet.failure = QStringLiteral("cannot select the sheet");
            workbook.sheets.push_back(std::move(sheet));
            continue;
        }
        sheet.columnCount = columns;
        std::optional<int> firstNonBlank;
        // FreeXL counts rows from 0, sheetRowWanted from 1: r = 0 is asked about as row 1. Rows
        // come in ascending order, so the first one refused ends the sheet.
        for (unsigned int r = 0; r < rows && sheetRowWanted(int(r) + 1, firstNonBlank); ++r) {
            SheetRow row;
            row.number = int(r) + 1;
            // Sized up front, so a cell that FreeXL cannot give, or gives with no type handled
            // below, stays a default cell and the later ones keep their columns.
            row.cells.resize(columns);
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK)
                    continue;
                SheetCell& cell = row.cells[c];
                switch (value.type) {
                case FREEXL_CELL_INT:
                    cell = { SheetCell::Kind::Number, QString::number(value.value.int_value) };
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell = { SheetCell::Kind::Number, formatSpreadsheetNumber(value.value.double_value) };
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    cell = { SheetCell::Kind::Text, QString::fromUtf8(value.value.text_value) };
                    break;
                // Dates and times arrive from FreeXL as text, so no number format is applied here.
                case FREEXL_CELL_DATE:
                    cell = { SheetCell::Kind::Date, QString::fromUtf8(value.value.text_value) };
                    break;
                case FREEXL_CELL_DATETIME:
                    cell = { SheetCell::Kind::DateTime, QString::fromUtf8(value.value.text_value) };
                    break;
                case FREEXL_CELL_TIME:
                    cell = { SheetCell::Kind::Time, QString::fromUtf8(value.value.text_value) };
                    break;
                default:
                    break;
                }
            }
            // Set only once the row's cells are filled; from the next row on, sheetRowWanted takes
            // it into account.
            if (!firstNonBlank && !row.blank())
                firstNonBlank = row.number;
            sheet.rows.push_back(std::move(row));
        }
        workbook.sheets.push_back(std::move(sheet));
    }
    freexl_close(handle);
    return workbook;
}

} // namespace zev
