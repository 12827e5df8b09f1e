#pragma once

#include "extract/pdf/device_slot.h"

#include <QtGlobal>

#include <mupdf/fitz.h>

namespace zev::pdf {

class PassWatch;

// What a text pass hooks into its structured-text device, reached through the context's user pointer: the
// device's own text functions, each followed by a count of the characters it added. Once `wanted` are there
// the pass is ended through its cookie and later text is no longer collected. A text object of more glyphs
// than are still missing (a page may show millions in one object) goes to the device in pieces of what is
// missing, so the page's structured text never holds much more than its caller asked for.
//
// Glyphs drawn under a degenerate matrix (one that flattens them to a line or a point, as `0 0 0 1 0 0 Tm` does
// for a space some form writers put between two halves of a word) have no direction along a line and no size:
// the device would start a new line and a new block at each one, and again at the next ordinary glyph. They
// show nothing, so the hooks leave them out of what the device receives.
class TextHooks final {
public:
    TextHooks(qint64 wanted, PassWatch& watch)
        : m_wanted(wanted)
        , m_watch(&watch)
    {
    }
    ~TextHooks();
    TextHooks(const TextHooks&) = delete;
    TextHooks& operator=(const TextHooks&) = delete;

    void attach(fz_device* device, fz_stext_page* page)
    {
        m_page = page;
        hookSlot(device->fill_text, m_fillText, fillText);
        hookSlot(device->stroke_text, m_strokeText, strokeText);
        hookSlot(device->clip_text, m_clipText, clipText);
        hookSlot(device->clip_stroke_text, m_clipStrokeText, clipStrokeText);
        hookSlot(device->ignore_text, m_ignoreText, ignoreText);
    }

    bool reached() const { return m_reached; }

private:
    static TextHooks& of(fz_context* ctx) { return *static_cast<TextHooks*>(fz_user_context(ctx)); }

    static void fillText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm,
        fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params);
    static void strokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state* stroke,
        fz_matrix ctm, fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params);
    static void clipText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm, fz_rect scissor);
    static void clipStrokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state* stroke,
        fz_matrix ctm, fz_rect scissor);
    static void ignoreText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm);

    // Hands `text` to the device through `forward`, whole or in pieces, until enough is collected. Called
    // from MuPDF, which may unwind through it by longjmp: nothing here has a destructor to skip.
    template <typename Forward>
    void collect(fz_context* ctx, const fz_text* text, const Forward& forward);
    // `text`, or a copy of it without the spans drawn under a degenerate matrix. The copy made for the last text
    // is kept and given again for the same text: the device skips a text object it has just received (one
    // that is filled and then stroked), which it can only see by its address.
    const fz_text* visibleText(fz_context* ctx, const fz_text* text, fz_matrix ctm);

    // The device only appends: blocks to the page, lines to the last block, characters to the last line. So
    // the count goes on from the last character counted, and each character is visited once.
    void countAdded();

    const qint64 m_wanted;
    PassWatch* m_watch;
    fz_stext_page* m_page = nullptr;
    fz_stext_block* m_block = nullptr; // the last block, line and character counted
    fz_stext_line* m_line = nullptr;
    fz_stext_char* m_char = nullptr;
    qint64 m_counted = 0;
    bool m_reached = false;
    fz_context* m_ctx = nullptr; // set with the copies below, which it drops
    fz_text* m_lastGiven = nullptr;
    fz_text* m_lastVisible = nullptr;
    decltype(fz_device::fill_text) m_fillText = nullptr;
    decltype(fz_device::stroke_text) m_strokeText = nullptr;
    decltype(fz_device::clip_text) m_clipText = nullptr;
    decltype(fz_device::clip_stroke_text) m_clipStrokeText = nullptr;
    decltype(fz_device::ignore_text) m_ignoreText = nullptr;
};

} // namespace zev::pdf
