#pragma once

#include "common/result.h"

#include <QString>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace zev {

// One spreadsheet as the readers see it, whatever the file format: the first sheets with their first rows.
// Whether `text` holds only white space (as trimmed() sees it), without a copy of a long text.
bool blankText(const QString& text);

struct SheetCell {
    enum class Kind { Empty, Text, Number, Boolean, Date, DateTime, Time, Error };
    Kind kind = Kind::Empty;
    QString text; // the cell as displayed; dates as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", times as "HH:MM:SS"
    bool blank() const { return blankText(text); }
};

struct SheetRow {
    int number = 0;               // 1-based row number in the sheet
    std::vector<SheetCell> cells; // from column A on
    bool blank() const;
};

struct Sheet {
    QString name;
    std::vector<SheetRow> rows{}; // in row order; rows the file leaves out are absent
    int columnCount = 0;        // the widest row
    bool failed = false;        // the sheet could not be read: it is skipped
    QString failure{};
};

struct Workbook {
    std::vector<Sheet> sheets;
};

// How many sheets and rows the readers look at.
inline constexpr int kMaxSheets = 5;
inline constexpr int kMaxSheetRows = 50;

// The rows a reader needs of a sheet: the first 50 rows, and the heading row with the 50 rows after it.
// Returns true while rows up to `rowNumber` are still wanted, given the first non-blank row seen so far.
bool sheetRowWanted(int rowNumber, std::optional<int> firstNonBlankRow);

// How a cell's number format shows its number: as the number, as a date or a time of day, or as a time that
// has elapsed ("[h]:mm:ss", "[mm]:ss": 1.5 days shows as 36:00:00).
struct ElapsedTimeFormat;
struct NumberFormat {
    enum class Kind { Number, Date, Elapsed };
    Kind kind = Kind::Number;
    // An elapsed time's format code, read once into its parts and shared by the copies of the format: a sheet
    // of numbers in one format does not read its code again for every cell.
    std::shared_ptr<const ElapsedTimeFormat> elapsed{};
};
// By its format code (quoted text, escapes and [...] parts aside, only the first section) or, for a built-in
// format the file does not spell out, by its id.
NumberFormat numberFormatOfCode(const QString& code);
NumberFormat builtInNumberFormat(int id);
// The cell a number shows as in `format`, in the workbook's date system (1900 or 1904): a date or time as
// serialDateCell gives it, an elapsed time as Excel shows it, cut after kMaxElapsedTimeChars characters; a
// number beyond what the format can show (a negative time, a day past 9999-12-31) as its number.
SheetCell numberCell(double value, const NumberFormat& format, bool date1904);
// A format code holds at most 255 characters in the files Excel writes, which show fewer than this many; a
// longer one, as only a made file holds, would make every cell's text as long as the code.
inline constexpr qsizetype kMaxElapsedTimeChars = 1024;

// The table layout: "工作表: " + name + "\n" and the first non-blank row as headings above at most 50 data
// rows, columns aligned with spaces (right-aligned, one space apart), empty cells blank. A column is padded
// to at most kMaxAlignedWidth characters: a longer cell runs over and its row goes on after one space.
// Absent for a sheet without data rows. Laid out only as far as `maxChars` characters: the text may go on
// past them, and they are the first characters of the whole layout (a sheet whose cells each hold 65,535
// characters is not laid out whole to be cut to a few thousand).
inline constexpr qsizetype kMaxAlignedWidth = 20;
inline constexpr qsizetype kWholeLayout = std::numeric_limits<qsizetype>::max();
std::optional<QString> tableLayoutText(const Sheet& sheet, qsizetype maxChars = kWholeLayout);

enum class DateStyle {
    AsDisplayed,  // "2023-03-05"
    NoLeadingZeros // "2023-3-5"
};

// The pipe layout: "工作表: " + name + "\n" and, of the first 50 rows, every row with a non-blank cell as its
// cells joined by " | " and followed by "\n". A sheet without such rows keeps its heading. Laid out only as
// far as `maxChars` characters, as the table layout is.
QString pipeLayoutText(const Sheet& sheet, DateStyle dates, qsizetype maxChars = kWholeLayout);

// A number as a spreadsheet's General format writes it: its 15 significant digits, rounded, without trailing
// zeros ("27.3" for the stored 27.299999999999997, "0.333333333333333"); integers below 10^15 in full; written
// out from 10^-9 to 10^15, beyond with an exponent ("1E+20", "1.5E-10").
QString formatSpreadsheetNumber(double value);

// Excel's serial day number as a date and time in the workbook's date system (1900 or 1904); nothing before
// its first day or after 9999-12-31, its last.
struct SerialDateTime {
    int year, month, day, hour, minute, second;
};
std::optional<SerialDateTime> excelSerialToDateTime(double serial, bool date1904);
// A cell that shows a serial day number as a date: a time below 1, a date at midnight, else date and time;
// a number when the serial is out of range.
SheetCell serialDateCell(double serial, bool date1904);

} // namespace zev
