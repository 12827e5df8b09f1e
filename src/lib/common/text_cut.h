#pragma once

#include <QString>

namespace zev {

// "Characters" in every limit of the program are Unicode code points, never UTF-16 units:
// these helpers are the one place where text is counted and cut, and they never split a surrogate pair.

// Number of code points in the text (an unpaired surrogate counts as one).
qsizetype codePointCount(const QString& text);

// The first maxCodePoints code points of the text (the whole text when it is shorter; empty for <= 0).
QString leftCodePoints(const QString& text, qsizetype maxCodePoints);

// The last maxCodePoints code points of the text.
QString rightCodePoints(const QString& text, qsizetype maxCodePoints);

// The code points from index `from` (counted in code points), at most `count` of them (-1: to the end).
QString midCodePoints(const QString& text, qsizetype from, qsizetype count = -1);

// The longest prefix whose UTF-8 form has at most maxBytes bytes, cut on a code-point boundary.
QString leftUtf8Bytes(const QString& text, qsizetype maxBytes);

// A name that goes to disk: at most 255 bytes of UTF-8.
inline constexpr qsizetype kMaxFileNameBytes = 255;
inline QString fitFileNameBytes(const QString& name) { return leftUtf8Bytes(name, kMaxFileNameBytes); }

} // namespace zev
