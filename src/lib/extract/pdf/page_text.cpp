/*
 * Turns MuPDF's structured text of a page into UTF-8. A first walk counts the left-to-right and
 * right-to-left letters; the counts give the paragraph direction and decide whether lines are
 * examined for visual order at all. A second walk prints each line, either straight from MuPDF's
 * characters or reordered by the functions of visual_line_order.h. A wrapper hands the same bytes
 * over as a MuPDF buffer and turns C++ exceptions into MuPDF errors.
 */
#include "extract/pdf/page_text.h"

#include "extract/pdf/visual_line_order.h"

#include <vector>

namespace zev::pdf {

namespace {

void appendRune(QByteArray& out, int rune)
{
    // The bytes are not null-terminated, so the count fz_runetochar returns is the length: U+00E9
    // appends two bytes.
    char utf8[FZ_UTFMAX];
    out.append(utf8, fz_runetochar(utf8, rune));
}

struct LetterCounts {
    qint64 leftToRight = 0;
    qint64 rightToLeft = 0;
};

LetterCounts lettersOf(const fz_stext_page* page)
{
    LetterCounts counts;
    for (const fz_stext_block* block = page->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next)
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                // A negative value is no code point and has no direction; drawnCharsOf keeps its
                // place with U+FFFD instead.
                if (ch->c < 0)
                    continue;
                if (isRightToLeft(char32_t(ch->c)))
                    ++counts.rightToLeft;
                else if (isLeftToRight(char32_t(ch->c)))
                    ++counts.leftToRight;
            }
    }
    return counts;
}

// The line's characters in drawing order with their places along the line; empty for a vertical line, whose
// text is never right to left.
std::vector<DrawnChar> drawnCharsOf(const fz_stext_line* line)
{
    std::vector<DrawnChar> chars;
    if (line->wmode != 0)
        return chars;
    // The place is the origin projected on the line's direction: origin (100, 700) gives 100 for
    // direction (1, 0), and slanted lines are measured along their own slope.
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
        chars.push_back({ ch->c < 0 ? char32_t(QChar::ReplacementCharacter) : char32_t(ch->c),
            ch->origin.x * line->dir.x + ch->origin.y * line->dir.y });
    return chars;
}

} // namespace

QByteArray printedPageText(const fz_stext_page* page)
{
    const LetterCounts letters = lettersOf(page);
    const ParagraphDirection direction = paragraphDirectionOf(letters.leftToRight, letters.rightToLeft);
    QByteArray out;
    for (const fz_stext_block* block = page->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            std::vector<DrawnChar> drawn;
            // A page without right-to-left letters is spared a copy of each line.
            if (letters.rightToLeft > 0)
                drawn = drawnCharsOf(line);
            if (drawnInVisualOrder(drawn)) {
                out += logicalLineOf(std::move(drawn), direction).toUtf8();
            } else {
                for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                    appendRune(out, ch->c);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

fz_buffer* newPageTextBuffer(fz_context* ctx, const fz_stext_page* page)
{
    // MuPDF's errors unwind by longjmp: the text is held by a plain pointer while MuPDF may throw.
    QByteArray* text = nullptr;
    try {
        text = new QByteArray(printedPageText(page));
    } catch (...) {
        text = nullptr;
    }
    // Thrown only after the catch block has ended, because a longjmp out of a handler would skip
    // the exception's own cleanup.
    if (!text)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory while printing the page's text");
    fz_buffer* volatile buffer = nullptr;
    fz_try(ctx)
    {
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(text->constData()), size_t(text->size()));
    }
    fz_always(ctx)
    {
        // Runs on success and on failure alike, so the text is freed before the return or the
        // rethrow.
        delete text;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return buffer;
}

} // namespace zev::pdf
