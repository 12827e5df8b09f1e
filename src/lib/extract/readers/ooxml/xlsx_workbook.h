#pragma once

#include "common/result.h"
#include "extract/readers/spreadsheet.h"

#include <QString>

namespace zev {

// Reads the first 5 sheets of an .xlsx workbook (cached values: a formula gives its last computed result).
Result<Workbook> readXlsxWorkbook(const QString& path);

} // namespace zev
