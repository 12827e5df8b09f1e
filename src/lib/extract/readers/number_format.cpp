#include "extract/readers/spreadsheet.h"

#include "common/text_cut.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

// Number formats as the spreadsheet readers need them: which show a date, which an elapsed time, and how an
// elapsed time is written.

namespace zev {

namespace {

// The first section of a format code: the one for positive numbers (sections are split by ';' outside quoted
// text, escapes and [...] parts).
QString firstSection(const QString& code)
{
    bool quoted = false;
    bool bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (bracket) {
            bracket = c != QLatin1Char(']');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            bracket = true;
        } else if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char(';')) {
            return code.left(i);
        }
    }
    return code;
}

const QRegularExpression& elapsedUnit()
{
    static const QRegularExpression unit(QStringLiteral("^\\[(h+|m+|s+)\\]$"), QRegularExpression::CaseInsensitiveOption);
    return unit;
}

bool showsElapsedTime(const QString& section)
{
    static const QRegularExpression brackets(QStringLiteral("\"[^\"]*\"|\\\\.|(\\[[^\\]]*\\])"));
    for (auto match = brackets.globalMatch(section); match.hasNext();) {
        const QString part = match.next().captured(1);
        if (!part.isEmpty() && elapsedUnit().match(part).hasMatch())
            return true;
    }
    return false;
}

bool showsDate(QString code)
{
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\"|\\\\.|\\[[^\\]]*\\]"));
    code.remove(quoted);
    for (QChar c : code) {
        const QChar lower = c.toLower();
        if (lower == QLatin1Char('y') || lower == QLatin1Char('m') || lower == QLatin1Char('d') || lower == QLatin1Char('h')
            || lower == QLatin1Char('s'))
            return true;
    }
    return false;
}

// One part of an elapsed-time format: a count of hours, minutes or seconds (the whole time in its largest
// unit when elapsed, else what is left of the next larger unit), a fraction of a second, or literal text.
struct TimePart {
    enum class Kind { Hours, Minutes, Seconds, Fraction, Literal };
    Kind kind;
    int width = 0; // digits at least (of a fraction: exactly)
    bool elapsed = false;
    QString text{};
    qsizetype characters = 0; // of the literal text
};

std::vector<TimePart> timeParts(const QString& section)
{
    std::vector<TimePart> parts;
    const auto literal = [&](const QString& text) {
        if (!parts.empty() && parts.back().kind == TimePart::Kind::Literal)
            parts.back().text += text;
        else
            parts.push_back({ TimePart::Kind::Literal, 0, false, text });
    };
    for (qsizetype i = 0; i < section.size();) {
        const QChar c = section.at(i);
        const QChar lower = c.toLower();
        if (c == QLatin1Char('"')) {
            const qsizetype end = section.indexOf(QLatin1Char('"'), i + 1);
            literal(section.mid(i + 1, (end < 0 ? section.size() : end) - i - 1));
            i = end < 0 ? section.size() : end + 1;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // An escaped character, the room of one (as a space), a fill character (left out).
            if (c != QLatin1Char('*') && i + 1 < section.size())
                literal(c == QLatin1Char('_') ? QStringLiteral(" ") : QString(section.at(i + 1)));
            i += 2;
        } else if (c == QLatin1Char('[')) {
            const qsizetype end = section.indexOf(QLatin1Char(']'), i);
            const QString part = section.mid(i, end < 0 ? -1 : end - i + 1);
            if (elapsedUnit().match(part).hasMatch()) {
                const QChar unit = part.at(1).toLower();
                const auto kind = unit == QLatin1Char('h') ? TimePart::Kind::Hours : unit == QLatin1Char('m') ? TimePart::Kind::Minutes : TimePart::Kind::Seconds;
                parts.push_back({ kind, int(part.size() - 2), true });
            } // a colour, a locale or a condition shows nothing
            i = end < 0 ? section.size() : end + 1;
        } else if (lower == QLatin1Char('h') || lower == QLatin1Char('m') || lower == QLatin1Char('s')) {
            qsizetype run = i;
            while (run < section.size() && section.at(run).toLower() == lower)
                ++run;
            const auto kind = lower == QLatin1Char('h') ? TimePart::Kind::Hours : lower == QLatin1Char('m') ? TimePart::Kind::Minutes : TimePart::Kind::Seconds;
            parts.push_back({ kind, int(run - i), false });
            i = run;
        } else if (c == QLatin1Char('.') && !parts.empty() && parts.back().kind == TimePart::Kind::Seconds && i + 1 < section.size()
            && section.at(i + 1) == QLatin1Char('0')) {
            qsizetype run = i + 1;
            while (run < section.size() && section.at(run) == QLatin1Char('0'))
                ++run;
            parts.push_back({ TimePart::Kind::Fraction, int(std::min<qsizetype>(run - i - 1, 3)), false });
            i = run;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    return parts;
}

} // namespace

struct ElapsedTimeFormat {
    std::vector<TimePart> parts;
    int fractionDigits = 0; // of the last fraction of a second shown: the time is rounded to it
};

namespace {

// Writes `value` (not negative) with at least `width` digits, zeros before it, but the zeros only as far
// as `room` characters: a made format's width of thousands is cut as its text is. Gives the characters written.
qsizetype appendDigits(QString& text, qint64 value, int width, qsizetype room)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    const qsizetype zeros = std::max<qsizetype>(0, std::min<qsizetype>(width - count, room));
    if (zeros > 0)
        text.resize(text.size() + zeros, QLatin1Char('0'));
    std::reverse(digits, digits + count);
    text.append(QLatin1StringView(digits, count));
    return zeros + count;
}

// How Excel writes `days` in an elapsed-time format: rounded to the smallest unit shown, the elapsed part
// the whole time in its unit. Written only as far as kMaxElapsedTimeChars characters: each part adds one
// at least (but merged literal text), so the parts written stay few however many the code has.
std::optional<QString> elapsedTimeText(double days, const ElapsedTimeFormat& format)
{
    if (!std::isfinite(days) || days < 0 || days >= 2958466)
        return std::nullopt;
    const qint64 scale = qint64(std::pow(10, format.fractionDigits));
    const qint64 total = qint64(std::llround(days * 86400.0 * double(scale)));
    const qint64 seconds = total / scale;
    QString text;
    qsizetype characters = 0; // of text
    for (const TimePart& part : format.parts) {
        const qsizetype room = kMaxElapsedTimeChars - characters;
        if (room <= 0)
            break;
        qint64 value = 0;
        switch (part.kind) {
        case TimePart::Kind::Literal:
            text += part.characters <= room ? part.text : leftCodePoints(part.text, room);
            characters += std::min(part.characters, room);
            continue;
        case TimePart::Kind::Hours: value = part.elapsed ? seconds / 3600 : seconds / 3600 % 24; break;
        case TimePart::Kind::Minutes: value = part.elapsed ? seconds / 60 : seconds / 60 % 60; break;
        case TimePart::Kind::Seconds: value = part.elapsed ? seconds : seconds % 60; break;
        case TimePart::Kind::Fraction:
            text += QLatin1Char('.');
            characters += 1 + appendDigits(text, total % scale, part.width, room - 1);
            continue;
        }
        characters += appendDigits(text, value, part.width, room);
    }
    // Digits past the cut end the text, a unit each.
    if (characters > kMaxElapsedTimeChars)
        text.chop(characters - kMaxElapsedTimeChars);
    // A long text is kept by its cell: not with the room it grew into.
    if (text.capacity() - text.size() > 64)
        text.squeeze();
    return text;
}

} // namespace

NumberFormat numberFormatOfCode(const QString& code)
{
    const QString section = firstSection(code);
    if (showsElapsedTime(section)) {
        auto format = std::make_shared<ElapsedTimeFormat>();
        format->parts = timeParts(section);
        for (TimePart& part : format->parts) {
            if (part.kind == TimePart::Kind::Fraction)
                format->fractionDigits = part.width;
            part.characters = codePointCount(part.text);
        }
        return { NumberFormat::Kind::Elapsed, std::move(format) };
    }
    return { showsDate(code) ? NumberFormat::Kind::Date : NumberFormat::Kind::Number };
}

NumberFormat builtInNumberFormat(int id)
{
    static const NumberFormat elapsedHours = numberFormatOfCode(QStringLiteral("[h]:mm:ss"));
    if (id == 46)
        return elapsedHours;
    const bool date = (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58);
    return { date ? NumberFormat::Kind::Date : NumberFormat::Kind::Number };
}

SheetCell numberCell(double value, const NumberFormat& format, bool date1904)
{
    switch (format.kind) {
    case NumberFormat::Kind::Date: return serialDateCell(value, date1904);
    case NumberFormat::Kind::Elapsed:
        if (const auto text = format.elapsed ? elapsedTimeText(value, *format.elapsed) : std::nullopt)
            return { SheetCell::Kind::Time, *text };
        break;
    case NumberFormat::Kind::Number: break;
    }
    return { SheetCell::Kind::Number, formatSpreadsheetNumber(value) };
}

} // namespace zev
