/*
 * Sits between MuPDF's interpreter and the structured-text device. A hooked call finds its
 * TextHooks through the context, has the text filtered by visibleText, and passes the result to
 * collect with a lambda that calls the device's saved function. After a delivery countAdded walks
 * the new characters on the page, and its total decides whether later text is still handed on. So
 * the context's user pointer must be the attached TextHooks while the device receives text.
 */
#include "extract/pdf/text_hooks.h"

#include "extract/pdf/pass_watch.h"

#include <algorithm>
#include <cmath>

namespace zev::pdf {

namespace {

// Whether `m` maps the glyph's square onto a line or a point (its determinant is nothing beside its entries).
bool flattens(fz_matrix m)
{
    // Determinant and scale are both quadratic in the entries, so glyph size cancels out: at 12
    // units upright they are 144 and 288, not flat. For `0 0 0 1` they are 0 and 1, flat; the `<=`
    // also catches an all-zero matrix.
    const float determinant = m.a * m.d - m.b * m.c;
    const float scale = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
    return std::fabs(determinant) <= 1e-6f * scale;
}

} // namespace

TextHooks::~TextHooks()
{
    // Null until visibleText makes its first copy; that context must still exist here.
    if (m_ctx) {
        fz_drop_text(m_ctx, m_lastVisible);
        fz_drop_text(m_ctx, m_lastGiven);
    }
}

const fz_text* TextHooks::visibleText(fz_context* ctx, const fz_text* text, fz_matrix ctm)
{
    // An address is enough to compare because the reference held on m_lastGiven keeps its memory
    // from being reused for another text.
    if (text == m_lastGiven)
        return m_lastVisible;
    bool anyFlat = false;
    for (const fz_text_span* span = text->head; span && !anyFlat; span = span->next)
        anyFlat = flattens(fz_concat(span->trm, ctm));
    if (!anyFlat)
        return text;
    fz_text* visible = fz_new_text(ctx);
    fz_try(ctx)
    {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            if (flattens(fz_concat(span->trm, ctm)))
                continue;
            for (int i = 0; i < span->len; ++i) {
                const fz_text_item& item = span->items[i];
                fz_matrix trm = span->trm;
                // A span's matrix is shared by its glyphs; the position of a glyph is in its item.
                trm.e = item.x;
                trm.f = item.y;
                fz_show_glyph(ctx, visible, span->font, trm, item.gid, item.ucs, span->wmode, span->bidi_level,
                    fz_bidi_direction(span->markup_dir), fz_text_language(span->language));
            }
        }
    }
    fz_catch(ctx)
    {
        fz_drop_text(ctx, visible);
        fz_rethrow(ctx);
    }
    // The old pair goes only once the new copy is complete, so a throw above leaves the cache as
    // it was.
    fz_drop_text(ctx, m_lastVisible);
    fz_drop_text(ctx, m_lastGiven);
    m_ctx = ctx;
    m_lastGiven = fz_keep_text(ctx, text);
    m_lastVisible = visible;
    return visible;
}

template <typename Forward>
void TextHooks::collect(fz_context* ctx, const fz_text* text, const Forward& forward)
{
    if (m_reached)
        return;
    qint64 glyphs = 0;
    for (const fz_text_span* span = text->head; span; span = span->next)
        glyphs += span->len;
    // With 100 wanted and 90 counted, 10 glyphs go whole and 11 take the loop below.
    if (glyphs <= m_wanted - m_counted) {
        forward(text);
        countAdded();
        return;
    }
    const fz_text_span* span = text->head;
    int next = 0; // the first item of `span` not handed over yet
    // Glyphs sent and characters added may differ, so the shortfall is measured again after each
    // piece: if 10 glyphs add 8 characters, the next piece holds 2. The abort is checked here
    // because this loop runs inside a single operator.
    while (span && !m_reached && !m_watch->aborted()) {
        fz_text* volatile piece = nullptr;
        fz_try(ctx)
        {
            piece = fz_new_text(ctx);
            // At least one glyph is taken, even when 0 characters are wanted.
            for (qint64 left = std::max<qint64>(1, m_wanted - m_counted); span && left > 0;) {
                // Moving to the next span, or past an empty one, uses up none of `left`.
                if (next >= span->len) {
                    span = span->next;
                    next = 0;
                    continue;
                }
                const fz_text_item& item = span->items[next++];
                fz_matrix trm = span->trm;
                trm.e = item.x;
                trm.f = item.y;
                fz_show_glyph(ctx, piece, span->font, trm, item.gid, item.ucs, span->wmode, span->bidi_level,
                    fz_bidi_direction(span->markup_dir), fz_text_language(span->language));
                --left;
            }
            forward(piece);
        }
        fz_always(ctx)
        {
            fz_drop_text(ctx, piece);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
        countAdded();
    }
}

void TextHooks::countAdded()
{
    // Stays null while the page has no blocks, so the next call tries again.
    if (!m_block)
        m_block = m_page->first_block;
    while (m_block) {
        if (m_block->type == FZ_STEXT_BLOCK_TEXT) {
            if (!m_line)
                m_line = m_block->u.t.first_line;
            while (m_line) {
                // Resumes after the last counted character, or at the line's first when none is
                // counted there yet.
                for (fz_stext_char* next = m_char ? m_char->next : m_line->first_char; next; next = next->next) {
                    m_char = next;
                    ++m_counted;
                }
                // The last line stays current, since the next text may still extend it; the last
                // block is kept below for the same reason.
                if (!m_line->next)
                    break;
                m_line = m_line->next;
                m_char = nullptr;
            }
        }
        if (!m_block->next)
            break;
        m_block = m_block->next;
        m_line = nullptr;
        m_char = nullptr;
    }
    if (m_counted >= m_wanted) {
        // Makes collect return at once from now on, so finishEarly is called a single time.
        m_reached = true;
        m_watch->finishEarly();
    }
}

void TextHooks::fillText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
    fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params)
{
    TextHooks& hooks = of(ctx);
    hooks.collect(ctx, hooks.visibleText(ctx, text, ctm), [&](const fz_text* piece) {
        hooks.m_fillText(ctx, device, piece, ctm, colorspace, color, alpha, params);
    });
}

void TextHooks::strokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state* stroke,
    fz_matrix ctm, fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params)
{
    TextHooks& hooks = of(ctx);
    // For a text just filled, visibleText returns the same copy, so the device sees the same
    // address twice.
    hooks.collect(ctx, hooks.visibleText(ctx, text, ctm), [&](const fz_text* piece) {
        hooks.m_strokeText(ctx, device, piece, stroke, ctm, colorspace, color, alpha, params);
    });
}

void TextHooks::clipText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    TextHooks& hooks = of(ctx);
    hooks.collect(ctx, hooks.visibleText(ctx, text, ctm),
        [&](const fz_text* piece) { hooks.m_clipText(ctx, device, piece, ctm, scissor); });
}

void TextHooks::clipStrokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state* stroke,
    fz_matrix ctm, fz_rect scissor)
{
    TextHooks& hooks = of(ctx);
    hooks.collect(ctx, hooks.visibleText(ctx, text, ctm),
        [&](const fz_text* piece) { hooks.m_clipStrokeText(ctx, device, piece, stroke, ctm, scissor); });
}

void TextHooks::ignoreText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm)
{
    TextHooks& hooks = of(ctx);
    // Ignored text counts towards the wanted characters like painted text, as far as the device
    // adds it to the page.
    hooks.collect(ctx, hooks.visibleText(ctx, text, ctm),
        [&](const fz_text* piece) { hooks.m_ignoreText(ctx, device, piece, ctm); });
}

} // namespace zev::pdf
