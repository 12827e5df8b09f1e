/*
 * Counts and cuts text by walking its UTF-16 units, stepping over a high surrogate and the low one
 * after it together. The code-point cuts first turn a position into a unit index and then slice
 * the string there. The byte-limited cut walks the same way but adds up encoded widths instead.
 */
#include "text_cut.h"

namespace zev {

namespace {

// UTF-16 index of the code point with the given code-point index, or text.size() past the end.
qsizetype unitIndexOfCodePoint(const QString& text, qsizetype codePoints)
{
    // For "a", an emoji of two units and "b", code-point index 2 gives unit index 3.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && codePoints > 0) {
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            i += 2;
        else
            i += 1;
        --codePoints;
    }
    return i;
}

} // namespace

qsizetype codePointCount(const QString& text)
{
    qsizetype count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString leftCodePoints(const QString& text, qsizetype maxCodePoints)
{
    if (maxCodePoints <= 0)
        return {};
    return text.left(unitIndexOfCodePoint(text, maxCodePoints));
}

QString rightCodePoints(const QString& text, qsizetype maxCodePoints)
{
    if (maxCodePoints <= 0)
        return {};
    const qsizetype total = codePointCount(text);
    // Returning here also keeps the subtraction below positive.
    if (maxCodePoints >= total)
        return text;
    return text.mid(unitIndexOfCodePoint(text, total - maxCodePoints));
}

QString midCodePoints(const QString& text, qsizetype from, qsizetype count)
{
    const qsizetype start = unitIndexOfCodePoint(text, qMax<qsizetype>(from, 0));
    // A negative count has to be caught here, because leftCodePoints returns an empty string for
    // it.
    if (count < 0)
        return text.mid(start);
    const QString rest = text.mid(start);
    return leftCodePoints(rest, count);
}

QString leftUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return {};
    qsizetype bytes = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype units = 1;
        char32_t cp = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            units = 2;
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        }
        // An unpaired surrogate is written as U+FFFD, three bytes.
        const qsizetype width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Stops at the first code point that does not fit, so the result stays a prefix: "a€€"
        // with a limit of 4 takes 1 + 3 bytes and gives "a€".
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += units;
    }
    return text.left(i);
}

} // namespace zev
