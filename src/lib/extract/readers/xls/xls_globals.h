#pragma once

#include "common/result.h"
#include "extract/readers/spreadsheet.h"
#include "extract/readers/xls/biff_code_page.h"
#include "extract/readers/xls/biff_shared_strings.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zev::biff {
class ContinuedBody;
class RecordStream;
} // namespace zev::biff

namespace zev {

// A worksheet the workbook lists, and where its records start.
struct XlsSheetEntry {
    QString name;
    std::uint32_t offset = 0;         // of the sheet's BOF record in the stream
    std::optional<QString> damage{};  // the entry could not be read: why
};

// What the global records of an .xls workbook say that its sheets need.
struct XlsGlobals {
    bool biff5 = false; // Excel 5 and 95: 8-bit strings in the code page, no shared strings
    bool date1904 = false;
    biff::CodePageText codePage;
    biff::SharedStrings sharedStrings;
    std::vector<NumberFormat> cellFormats; // each cell format's number format, by the cell format's index
    std::vector<XlsSheetEntry> worksheets;
};

Error xlsDamaged(const QString& why);

// A string as the workbook's version stores it: UTF-16 or 8-bit characters (Excel 97 and later), or bytes in
// the workbook's code page (Excel 5 and 95); with a 1-byte length for `shortLength`, else a 2-byte one.
bool readXlsText(biff::ContinuedBody& body, XlsGlobals& globals, bool shortLength, QString* text);

// Reads the global records from the stream's start to their EOF record. A workbook saved with Excel's default
// password is decrypted from here on; one saved with another password fails with kind PermissionError.
Status readXlsGlobals(biff::RecordStream& stream, XlsGlobals* globals);

} // namespace zev
