#include "extract/readers/spreadsheet.h"

#include "common/text_cut.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zev {

bool SheetRow::blank() const
{
    for (const SheetCell& cell : cells)
        if (!cell.blank())
            return false;
    return true;
}

bool sheetRowWanted(int rowNumber, std::optional<int> firstNonBlankRow)
{
    if (rowNumber <= kMaxSheetRows)
        return true;
    return !firstNonBlankRow || rowNumber <= *firstNonBlankRow + kMaxSheetRows;
}

std::optional<SerialDateTime> excelSerialToDateTime(double serial, bool date1904)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) // Excel's last day is 9999-12-31
        return std::nullopt;
    double days = std::floor(serial);
    const double fraction = serial - days;
    QDate date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(qint64(days));
    } else {
        if (days == 60) // the day Excel believes 1900 had: 29 February
            return std::nullopt;
        date = days < 60 ? QDate(1899, 12, 31).addDays(qint64(days)) : QDate(1899, 12, 30).addDays(qint64(days));
    }
    qint64 seconds = qint64(std::llround(fraction * 86400.0));
    if (seconds >= 86400) {
        date = date.addDays(1);
        seconds -= 86400;
    }
    if (date.year() > 9999) // a 1904 serial, or a last second rounded into the next day
        return std::nullopt;
    return SerialDateTime { date.year(), date.month(), date.day(), int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60) };
}

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

SheetCell serialDateCell(double serial, bool date1904)
{
    const auto moment = excelSerialToDateTime(serial, date1904);
    if (!moment)
        return { SheetCell::Kind::Number, formatSpreadsheetNumber(serial) };
    const QString date = QStringLiteral("%1-%2-%3").arg(moment->year, 4, 10, QLatin1Char('0')).arg(twoDigits(moment->month), twoDigits(moment->day));
    const QString time = twoDigits(moment->hour) + QLatin1Char(':') + twoDigits(moment->minute) + QLatin1Char(':') + twoDigits(moment->second);
    if (serial < 1)
        return { SheetCell::Kind::Time, time };
    if (moment->hour == 0 && moment->minute == 0 && moment->second == 0)
        return { SheetCell::Kind::Date, date };
    return { SheetCell::Kind::DateTime, date + QLatin1Char(' ') + time };
}

namespace {

QString displayedRowCell(const SheetRow& row, int column)
{
    return column < int(row.cells.size()) ? row.cells[size_t(column)].text : QString();
}

QString noLeadingZeroDate(const SheetCell& cell)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})-(\\d{1,2})-(\\d{1,2})"));
    const QRegularExpressionMatch match = pattern.match(cell.text);
    if (!match.hasMatch())
        return cell.text;
    return QString::number(match.captured(1).toInt()) + QLatin1Char('-') + QString::number(match.captured(2).toInt())
        + QLatin1Char('-') + QString::number(match.captured(3).toInt());
}

QString heading(const Sheet& sheet)
{
    return QStringLiteral("工作表: ") + sheet.name + QLatin1Char('\n');
}

} // namespace

std::optional<QString> tableLayoutText(const Sheet& sheet)
{
    const SheetRow* headingRow = nullptr;
    std::vector<const SheetRow*> dataRows;
    for (const SheetRow& row : sheet.rows) {
        if (row.blank())
            continue;
        if (!headingRow) {
            headingRow = &row;
            continue;
        }
        if (row.number > headingRow->number + kMaxSheetRows)
            break;
        dataRows.push_back(&row);
    }
    if (!headingRow || dataRows.empty())
        return std::nullopt;

    std::vector<const SheetRow*> all { headingRow };
    all.insert(all.end(), dataRows.begin(), dataRows.end());
    int columns = 0;
    for (const SheetRow* row : all)
        columns = std::max(columns, int(row->cells.size()));
    // A column is as wide as its widest cell of at most kMaxAlignedWidth characters; a longer cell (a note, a
    // description) runs over its column and the row goes on after one space, so that one long cell cannot
    // pad every row of the sheet to its width.
    std::vector<int> kept;
    std::vector<qsizetype> widths;
    for (int c = 0; c < columns; ++c) {
        qsizetype width = 0;
        bool any = false;
        for (const SheetRow* row : all) {
            const QString text = displayedRowCell(*row, c);
            any = any || !text.trimmed().isEmpty();
            if (const qsizetype length = codePointCount(text); length <= kMaxAlignedWidth)
                width = std::max(width, length);
        }
        if (any) {
            kept.push_back(c);
            widths.push_back(width);
        }
    }
    QStringList lines;
    for (const SheetRow* row : all) {
        QStringList cells;
        for (size_t k = 0; k < kept.size(); ++k) {
            const QString text = displayedRowCell(*row, kept[k]);
            cells << QString(std::max<qsizetype>(0, widths[k] - codePointCount(text)), QLatin1Char(' ')) + text;
        }
        QString line = cells.join(QLatin1Char(' '));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        lines << line;
    }
    return heading(sheet) + lines.join(QLatin1Char('\n'));
}

QString pipeLayoutText(const Sheet& sheet, DateStyle dates)
{
    QString text = heading(sheet);
    for (const SheetRow& row : sheet.rows) {
        if (row.number > kMaxSheetRows)
            break;
        if (row.blank())
            continue;
        QStringList cells;
        for (int c = 0; c < sheet.columnCount; ++c) {
            if (c >= int(row.cells.size())) {
                cells << QString();
                continue;
            }
            const SheetCell& cell = row.cells[size_t(c)];
            const bool isDate = cell.kind == SheetCell::Kind::Date || cell.kind == SheetCell::Kind::DateTime;
            cells << ((isDate && dates == DateStyle::NoLeadingZeros) ? noLeadingZeroDate(cell) : cell.text);
        }
        text += cells.join(QStringLiteral(" | ")) + QLatin1Char('\n');
    }
    return text;
}


QString formatSpreadsheetNumber(double value)
{
    if (!std::isfinite(value))
        return QString::number(value); // no cell holds one; kept readable all the same
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // The 15 significant digits a spreadsheet keeps of a number, rounded: the binary noise of the stored
    // double (27.299999999999997) is no digit of it.
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.14e", value); // "-2.73000000000000e+01"
    const bool negative = rounded[0] == '-';
    const char* mantissa = rounded + (negative ? 1 : 0);
    QByteArray digits = QByteArray(1, mantissa[0]) + QByteArray(mantissa + 2, 14);
    const int exponent = std::atoi(std::strchr(mantissa, 'e') + 1);
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    QByteArray shown;
    if (exponent >= 15 || exponent < -9) {
        // Too long to write out: "1.5E+300", "1E-10", the exponent with at least two digits.
        shown = digits.left(1) + (digits.size() > 1 ? "." + digits.mid(1) : QByteArray()) + (exponent < 0 ? "E-" : "E+")
            + QByteArray::number(std::abs(exponent)).rightJustified(2, '0');
    } else if (exponent >= 0) {
        const QByteArray whole = digits.left(exponent + 1).leftJustified(exponent + 1, '0');
        const QByteArray fraction = digits.mid(exponent + 1);
        shown = whole + (fraction.isEmpty() ? QByteArray() : "." + fraction);
    } else {
        shown = "0." + QByteArray(-exponent - 1, '0') + digits;
    }
    return QString::fromLatin1((negative ? "-" : "") + shown);
}

} // namespace zev
