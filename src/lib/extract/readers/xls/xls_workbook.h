#pragma once

#include "common/result.h"
#include "extract/readers/spreadsheet.h"

#include <QString>

namespace zev {

// Reads the first 5 worksheets of an .xls workbook of Excel 5 or later (BIFF5, BIFF8) from its own records: a
// formula gives the result the file holds (as Excel last computed it), a number gives what its format shows
// (see numberCell) in the workbook's date system. A workbook saved with Excel's default password is
// decrypted. A sheet that cannot be read is marked failed and the others kept; fails for older BIFF
// versions, damaged global records, a workbook none of whose sheets reads, an encryption it cannot undo, with
// kind PermissionError for a workbook that needs a password, and with kind Timeout once the work that reads
// it is stopped (common/current_stop.h): the reading ends at its next record.
Result<Workbook> readXlsWorkbook(const QString& path);
// The same through FreeXL, which also reads older BIFF versions but gives no value for a formula.
Result<Workbook> readXlsWorkbookWithFreeXL(const QString& path);

} // namespace zev
