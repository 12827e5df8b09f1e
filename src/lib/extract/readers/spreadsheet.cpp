#include "extract/readers/spreadsheet.h"

#include "common/text_cut.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zev {

bool blankText(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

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

const QString& displayedRowCell(const SheetRow& row, int column)
{
    static const QString empty;
    return column < int(row.cells.size()) ? row.cells[size_t(column)].text : empty;
}

// At most kMaxAlignedWidth characters: a cell that sets its column's width.
std::optional<qsizetype> alignedLength(const QString& text)
{
    // A character takes one or two UTF-16 units: a long text is not counted through.
    if (text.size() > 2 * kMaxAlignedWidth)
        return std::nullopt;
    const qsizetype length = codePointCount(text);
    return length <= kMaxAlignedWidth ? std::optional(length) : std::nullopt;
}

// A layout written up to a cut: the characters it holds, and where its last line ends once the spaces at
// its end are left out (as a line of the layout is written).
class CutText {
public:
    CutText(QString start, qsizetype maxChars)
        : m_text(std::move(start))
        , m_maxChars(maxChars)
    {
        m_count = codePointCount(m_text);
        m_solidEnd = m_text.size();
        m_solidCount = m_count;
    }

    // Adds `piece`; true once the text up to its last character that is no space holds the cut.
    bool add(const QString& piece)
    {
        m_text += piece;
        const qsizetype length = codePointCount(piece);
        qsizetype trailing = 0; // spaces are one unit, one character each
        while (trailing < piece.size() && piece.at(piece.size() - 1 - trailing) == QLatin1Char(' '))
            ++trailing;
        m_count += length;
        if (trailing < piece.size()) {
            m_solidEnd = m_text.size() - trailing;
            m_solidCount = m_count - trailing;
        }
        return m_solidCount >= m_maxChars;
    }
    bool add(QChar c) { return add(QString(c)); }

    // Ends the line: the spaces at its end go.
    void endLine()
    {
        m_text.truncate(m_solidEnd);
        m_count = m_solidCount;
    }
    bool full() const { return m_solidCount >= m_maxChars; }
    QString take()
    {
        endLine();
        return std::move(m_text);
    }

private:
    QString m_text;
    qsizetype m_maxChars;
    qsizetype m_count = 0;
    qsizetype m_solidEnd = 0;   // in m_text: past its last character that is no space
    qsizetype m_solidCount = 0; // characters up to there
};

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

std::optional<QString> tableLayoutText(const Sheet& sheet, qsizetype maxChars)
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
            const QString& text = displayedRowCell(*row, c);
            any = any || !blankText(text);
            if (const std::optional<qsizetype> length = alignedLength(text))
                width = std::max(width, *length);
        }
        if (any) {
            kept.push_back(c);
            widths.push_back(width);
        }
    }
    CutText text(heading(sheet), maxChars);
    for (size_t r = 0; r < all.size() && !text.full(); ++r) {
        if (r > 0 && text.add(QLatin1Char('\n')))
            break;
        for (size_t k = 0; k < kept.size(); ++k) {
            const QString& cell = displayedRowCell(*all[r], kept[k]);
            const qsizetype padding = std::max<qsizetype>(0, widths[k] - codePointCount(cell));
            if (text.add((k > 0 ? QString(padding + 1, QLatin1Char(' ')) : QString(padding, QLatin1Char(' '))) + cell))
                break;
        }
        text.endLine();
    }
    return text.take();
}

QString pipeLayoutText(const Sheet& sheet, DateStyle dates, qsizetype maxChars)
{
    QString text = heading(sheet);
    qsizetype count = codePointCount(text);
    const auto add = [&](const QString& piece) {
        text += piece;
        count += codePointCount(piece);
        return count >= maxChars;
    };
    for (const SheetRow& row : sheet.rows) {
        if (count >= maxChars || row.number > kMaxSheetRows)
            break;
        if (row.blank())
            continue;
        for (int c = 0; c < sheet.columnCount; ++c) {
            const QString separator = c > 0 ? QStringLiteral(" | ") : QString();
            if (c >= int(row.cells.size())) {
                if (add(separator))
                    break;
                continue;
            }
            const SheetCell& cell = row.cells[size_t(c)];
            const bool isDate = cell.kind == SheetCell::Kind::Date || cell.kind == SheetCell::Kind::DateTime;
            if (add(separator + ((isDate && dates == DateStyle::NoLeadingZeros) ? noLeadingZeroDate(cell) : cell.text)))
                break;
        }
        if (count >= maxChars)
            break;
        add(QStringLiteral("\n"));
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
