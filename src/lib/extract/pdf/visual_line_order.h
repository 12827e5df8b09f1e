#pragma once

#include <QString>

#include <span>
#include <vector>

namespace zev::pdf {

// One character of a line of a PDF page's text in the order the page drew it: its code point and where it
// starts along the line's direction (in page units; larger is further along, to the right for ordinary text).
struct DrawnChar {
    char32_t code;
    float along;
};

enum class ParagraphDirection { LeftToRight, RightToLeft };

// Some producers (word processors among them) draw right-to-left text already laid out, glyph after glyph from
// left to right, so the characters of the line come in visual order; others draw them in the order of the text,
// each one to the left of the one before. The drawing order is the one evidence: the line is taken as visual
// when more of its neighbouring right-to-left letters advance forward along the line than backward. Where no
// two right-to-left letters stand side by side, a line of Arabic presentation forms (shaped glyphs, which only
// a producer that laid the text out itself writes) is taken as visual. A line without right-to-left letters is
// never visual.
bool drawnInVisualOrder(std::span<const DrawnChar> line);

// `visual`, a line in visual order (leftmost character first), put into logical order by the inverse of the
// Unicode bidirectional algorithm in a paragraph of `direction`: right-to-left runs are reversed, runs of
// left-to-right text and numbers inside them keep their order, and brackets and other mirrored characters in
// right-to-left runs become their mirror images, so that "(" drawn at the left end of an Arabic phrase reads as
// its closing bracket. A bracket pair given as ")…(" (the characters of the text rather than the glyphs shown)
// is first read as the "(…)" the page shows. Gives `visual` unchanged when ICU refuses it.
QString logicalOrderOf(const QString& visual, ParagraphDirection direction);

// A line judged visual by drawnInVisualOrder, in logical order: its characters are first put in the order of
// their places along the line, since a layout engine may hand out the runs of a line in the order of the text
// and only each run's glyphs from left to right, then read as logicalOrderOf reads them. A code point that is
// not a character becomes U+FFFD.
QString logicalLineOf(std::vector<DrawnChar> line, ParagraphDirection direction);

// The paragraph direction of a page whose strong characters are these: right to left when right-to-left
// letters outnumber left-to-right ones.
ParagraphDirection paragraphDirectionOf(qint64 leftToRightLetters, qint64 rightToLeftLetters);

// Whether `code` is a strong right-to-left character (Hebrew, Arabic and the like); a strong left-to-right one.
bool isRightToLeft(char32_t code);
bool isLeftToRight(char32_t code);

} // namespace zev::pdf
