#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace zev::test {

// A TrueType font on this machine with Latin, Arabic (with its presentation forms) and Hebrew glyphs; empty
// when none is installed.
QString fontWithArabicAndHebrew();

// One line of a page written by makeDrawnTextPdf. The line is laid out as a reader sees it (its Arabic letters
// in their contextual forms, the text put in visual order by the Unicode bidirectional algorithm with brackets
// mirrored, in a left-to-right paragraph unless `rightToLeft`), then its glyphs are drawn one by one at their
// places: from left to right (the visual order some word processors write), run by run in the order of the
// text but each run's glyphs from left to right (as a layout engine hands them out), or in the order of the text.
// Drawn from left to right, a mirrored bracket maps to the bracket it looks like; otherwise to the character of
// the text it stands for.
struct DrawnLine {
    enum class Order { Visual, VisualRuns, Logical };
    QString text; // in logical order
    Order order = Order::Visual;
    bool presentationForms = false; // the ToUnicode map gives Arabic letters as their contextual forms
    bool rightToLeft = true; // the paragraph direction the line is laid out in
};

// A one-page PDF (600 x 400 points) that draws `lines` one under another in 14-point glyphs of the TrueType
// font `fontFile`, embedded whole, with a ToUnicode map that gives every drawn glyph the character it stands
// for. Throws std::runtime_error when the font lacks a glyph.
QByteArray makeDrawnTextPdf(const QString& fontFile, const std::vector<DrawnLine>& lines);

// A one-page PDF whose first line draws "BUTTO", then a space under the degenerate text matrix 0 0 0 1 0 0,
// then "N" right after the "O" (as a form's field labels may be written), and a second line "CHECKBOX", all
// in the text render mode `renderMode` (0 fill, 2 fill and stroke, 3 invisible).
QByteArray makeWordWithDegenerateSpacePdf(int renderMode = 0);

} // namespace zev::test
