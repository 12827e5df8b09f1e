#include "extract/pdf/visual_line_order.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace zev::pdf {

namespace {

bool isArabicPresentationForm(char32_t code)
{
    return (code >= 0xFB50 && code <= 0xFDFF) || (code >= 0xFE70 && code <= 0xFEFF);
}

// `visual` with each bracket pair that reads ")…(" turned into "(…)". A page always shows a bracket pair as
// "(…)" from left to right; a producer that maps a mirrored glyph to the character of the text (a layout
// engine's output) gives a pair of right-to-left text as ")…(", one that maps glyphs to what they show (a word
// processor's export) as "(…)". Turned as shown, both read the same way. A lone bracket is left as it is.
constexpr size_t kMostOpenBrackets = 63;

QString withBracketPairsAsShown(QString visual)
{
    std::vector<qsizetype> open; // opening brackets not closed yet, innermost last
    std::vector<qsizetype> strayClosing; // closing brackets with no opening one before them
    for (qsizetype i = 0; i < visual.size(); ++i) {
        const char16_t code = visual.at(i).unicode();
        const auto type = UBidiPairedBracketType(u_getIntPropertyValue(code, UCHAR_BIDI_PAIRED_BRACKET_TYPE));
        if (type == U_BPT_OPEN) {
            // As in the bidirectional algorithm, pairing ends where 63 brackets are open at once (which also keeps
            // a line of thousands of brackets from costing more than a few passes over it).
            if (open.size() == kMostOpenBrackets)
                break;
            open.push_back(i);
        } else if (type == U_BPT_CLOSE) {
            const char16_t opening = char16_t(u_getBidiPairedBracket(code));
            const auto match = std::find_if(
                open.rbegin(), open.rend(), [&](qsizetype at) { return visual.at(at).unicode() == opening; });
            if (match == open.rend())
                strayClosing.push_back(i);
            else
                open.erase(std::prev(match.base()), open.end());
        }
    }
    for (const qsizetype closing : strayClosing) {
        const char16_t opening = char16_t(u_getBidiPairedBracket(visual.at(closing).unicode()));
        const auto partner = std::find_if(
            open.begin(), open.end(), [&](qsizetype at) { return at > closing && visual.at(at).unicode() == opening; });
        if (partner == open.end())
            continue;
        visual[closing] = QChar(opening);
        visual[*partner] = QChar(char16_t(u_getBidiPairedBracket(opening)));
        open.erase(partner);
    }
    return visual;
}

} // namespace

bool isRightToLeft(char32_t code)
{
    const UCharDirection direction = u_charDirection(UChar32(code));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

bool isLeftToRight(char32_t code)
{
    return u_charDirection(UChar32(code)) == U_LEFT_TO_RIGHT;
}

bool drawnInVisualOrder(std::span<const DrawnChar> line)
{
    qint64 forward = 0;
    qint64 backward = 0;
    bool anyRightToLeft = false;
    bool presentationForms = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (!isRightToLeft(line[i].code))
            continue;
        anyRightToLeft = true;
        presentationForms = presentationForms || isArabicPresentationForm(line[i].code);
        if (i + 1 < line.size() && isRightToLeft(line[i + 1].code)) {
            if (line[i + 1].along > line[i].along)
                ++forward;
            else if (line[i + 1].along < line[i].along)
                ++backward;
        }
    }
    if (!anyRightToLeft)
        return false;
    if (forward != backward)
        return forward > backward;
    return forward == 0 && presentationForms;
}

QString logicalOrderOf(const QString& visual, ParagraphDirection direction)
{
    if (visual.isEmpty())
        return visual;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
    if (!bidi)
        return visual;
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    UErrorCode status = U_ZERO_ERROR;
    const QString shown = withBracketPairsAsShown(visual);
    const auto* source = reinterpret_cast<const UChar*>(shown.utf16());
    ubidi_setPara(bidi.get(), source, int32_t(shown.size()), direction == ParagraphDirection::RightToLeft ? 1 : 0,
        nullptr, &status);
    if (U_FAILURE(status))
        return visual;
    // Mirroring and reordering keep the length; no marks are inserted.
    QString logical(visual.size(), Qt::Uninitialized);
    const int32_t written = ubidi_writeReordered(
        bidi.get(), reinterpret_cast<UChar*>(logical.data()), int32_t(logical.size()), UBIDI_DO_MIRRORING, &status);
    if (U_FAILURE(status) || written != int32_t(visual.size()))
        return visual;
    return logical;
}

QString logicalLineOf(std::vector<DrawnChar> line, ParagraphDirection direction)
{
    std::stable_sort(
        line.begin(), line.end(), [](const DrawnChar& a, const DrawnChar& b) { return a.along < b.along; });
    QString visual;
    visual.reserve(qsizetype(line.size()));
    for (const DrawnChar& ch : line) {
        const bool character = ch.code <= 0x10FFFF && !QChar::isSurrogate(ch.code);
        const char32_t code = character ? ch.code : char32_t(QChar::ReplacementCharacter);
        visual.append(QString::fromUcs4(&code, 1));
    }
    return logicalOrderOf(visual, direction);
}

ParagraphDirection paragraphDirectionOf(qint64 leftToRightLetters, qint64 rightToLeftLetters)
{
    return rightToLeftLetters > leftToRightLetters ? ParagraphDirection::RightToLeft : ParagraphDirection::LeftToRight;
}

} // namespace zev::pdf
