#include "extract/pdf/pdf_document.h"

#include "common/current_stop.h"
#include "foundation/image_limits.h"
#include "foundation/logger.h"

#include <QFile>
#include <QFileInfo>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <malloc.h>

namespace zev {

namespace {

// What MuPDF holds for one document, counted by its context's allocator. While a text pass is watched, its
// growth is bounded: past kSoftGrowth the pass is ended at MuPDF's next operator (text accumulated within
// one operator's text object is still handed over, and cut to what is asked), and an allocation that would
// take it past kHardGrowth fails, so that no single operator can build more. Used by the context's thread only.
struct HeldMemory {
    static constexpr qint64 kSoftGrowth = qint64(128) << 20;
    static constexpr qint64 kHardGrowth = qint64(192) << 20;

    qint64 bytes = 0;
    qint64 passStart = 0;
    fz_cookie* pass = nullptr; // the watched pass's cookie; null when no pass is watched
    bool exceeded = false;

    void watch(fz_cookie* cookie)
    {
        pass = cookie;
        passStart = bytes;
        exceeded = false;
    }
    void unwatch() { pass = nullptr; }

    bool refuses(size_t size) const { return pass && bytes - passStart + qint64(size) > kHardGrowth; }
    void add(qint64 delta)
    {
        bytes += delta;
        if (pass && !exceeded && bytes - passStart > kSoftGrowth) {
            exceeded = true;
            std::atomic_ref<int>(pass->abort).store(1);
        }
    }
};

void* heldMalloc(void* user, size_t size)
{
    auto* held = static_cast<HeldMemory*>(user);
    if (held->refuses(size))
        return nullptr;
    void* block = std::malloc(size);
    if (block)
        held->add(qint64(malloc_usable_size(block)));
    return block;
}

// MuPDF grows some arrays by a fixed step (a text object by 36 glyphs at a time), which costs a copy of the
// whole array per step once the allocator cannot grow it in place: a page that shows millions of glyphs in
// one text object then spends its time copying. Large blocks therefore grow by half again, and a block that
// already holds the size asked for is kept as it is.
void* heldRealloc(void* user, void* old, size_t size)
{
    constexpr size_t kGrownGeometrically = size_t(1) << 16;
    auto* held = static_cast<HeldMemory*>(user);
    const size_t before = old ? malloc_usable_size(old) : 0;
    if (old && size <= before && size >= before / 2)
        return old;
    if (old && size > before && size >= kGrownGeometrically)
        size = std::max(size, before + before / 2);
    if (size > before && held->refuses(size - before))
        return nullptr;
    void* block = std::realloc(old, size);
    if (block)
        held->add(qint64(malloc_usable_size(block)) - qint64(before));
    else if (size == 0 && old)
        held->add(-qint64(before)); // freed
    return block;
}

void heldFree(void* user, void* block)
{
    if (!block)
        return;
    static_cast<HeldMemory*>(user)->add(-qint64(malloc_usable_size(block)));
    std::free(block);
}

} // namespace

// MuPDF reports failures by longjmp: the fz_try blocks below touch only plain C values, never objects with
// destructors, and the errors are built after the block.
struct PdfDocument::Handles {
    HeldMemory held; // first: the context's allocator counts into it until the context is gone
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    ~Handles()
    {
        if (ctx) {
            fz_drop_document(ctx, doc);
            fz_drop_context(ctx);
        }
    }
};

namespace {

void ignoreMessage(void*, const char*) { }

Error mupdfError(const char* what, const char* message)
{
    return Error(QStringLiteral("OSError"), QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(message)));
}

// The scale, `zoom` or less, at which the page `bounds` covers at most `mostPixels` whole pixels; `box` gets
// the page's pixel rectangle at that scale.
float fittedScale(fz_rect bounds, float zoom, double mostPixels, fz_irect* box)
{
    float scale = zoom;
    for (int attempt = 0; attempt < 8; ++attempt) {
        *box = fz_round_rect(fz_transform_rect(bounds, fz_scale(scale, scale)));
        const double pixels = double(box->x1 - box->x0) * double(box->y1 - box->y0);
        if (pixels <= mostPixels)
            break;
        // Both sides shrink with the scale; once a side is down to its last pixel only the other one does.
        const double ratio = mostPixels / pixels;
        scale = float(scale * 0.999 * (attempt == 0 ? std::sqrt(ratio) : ratio));
    }
    return scale;
}

// One pass of MuPDF over a page. MuPDF's interpreter stops at its next operator once the cookie says abort;
// a watched image (below) stops decoding within its next few kilobytes, where one operator can otherwise
// spend many seconds. The watchdog thread sets the abort once the pass has used the time it was given, a
// stop request sets it at once on the requesting thread; both only set flags, and everything else belongs
// to the pass's thread.
class PassWatch final {
public:
    using Clock = std::chrono::steady_clock;

    // A limit of Clock::duration::max() never expires.
    PassWatch(Clock::duration limit, std::stop_token stop)
        : m_started(Clock::now())
        , m_onStop(std::move(stop), StopPass { this })
    {
        if (limit != Clock::duration::max())
            m_watchdog = std::thread([this, limit] { watch(limit); });
    }
    ~PassWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }
    PassWatch(const PassWatch&) = delete;
    PassWatch& operator=(const PassWatch&) = delete;

    fz_cookie* cookie() { return &m_cookie; }
    // The pass has what it came for: MuPDF ends it as it ends an aborted one, without a failure.
    void finishEarly() { abort(); }
    bool expired() const { return m_expired.load(); }
    bool stopped() const { return m_stopped.load(); }
    bool aborted() const { return expired() || stopped(); }
    Clock::duration elapsed() const { return Clock::now() - m_started; }

private:
    struct StopPass {
        PassWatch* watch;
        void operator()() const noexcept
        {
            watch->m_stopped = true;
            watch->abort();
        }
    };

    void abort() { std::atomic_ref<int>(m_cookie.abort).store(1); } // MuPDF reads it between operators

    void watch(Clock::duration limit)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, limit, [this] { return m_done; }))
            return;
        m_expired = true;
        abort();
    }

    const Clock::time_point m_started;
    fz_cookie m_cookie {};
    std::atomic<bool> m_expired { false };
    std::atomic<bool> m_stopped { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;                   // guarded by m_mutex
    std::stop_callback<StopPass> m_onStop; // after the state it sets: it may run from the constructor on
    std::thread m_watchdog;
};

// Images at least this large can keep one operator busy long enough to matter; smaller ones decode in
// milliseconds, as MuPDF decodes them.
constexpr qint64 kWatchedImagePixels = 1'000'000;

// A stand-in for a large compressed image of the page: the same image to the draw device, decoded from the
// same data, but through a stream that gives up once the render is aborted.
struct WatchedImage {
    fz_image super; // first: MuPDF takes a WatchedImage for an fz_image
    fz_image* original; // one reference
    const PassWatch* watch; // valid while its render runs, the only time it is decoded
    WatchedImage* next; // the render's list of stand-ins
};

struct WatchedStream {
    fz_stream* source; // not owned
    const PassWatch* watch;
};

int nextWatchedBytes(fz_context* ctx, fz_stream* stream, size_t max)
{
    auto* state = static_cast<WatchedStream*>(stream->state);
    if (state->watch->aborted())
        fz_throw(ctx, FZ_ERROR_ABORT, "render aborted");
    const size_t available = fz_available(ctx, state->source, max);
    if (available == 0)
        return EOF;
    stream->rp = state->source->rp;
    stream->wp = stream->rp + available;
    state->source->rp = stream->wp;
    stream->pos += int64_t(available);
    return *stream->rp++;
}

void dropWatchedStream(fz_context* ctx, void* state)
{
    fz_free(ctx, state);
}

fz_stream* openWatchedStream(fz_context* ctx, fz_stream* source, const PassWatch* watch)
{
    auto* state = static_cast<WatchedStream*>(fz_calloc(ctx, 1, sizeof(WatchedStream)));
    state->source = source;
    state->watch = watch;
    fz_stream* volatile stream = nullptr;
    fz_try(ctx)
    {
        stream = fz_new_stream(ctx, state, nextWatchedBytes, dropWatchedStream);
    }
    fz_catch(ctx)
    {
        fz_free(ctx, state);
        fz_rethrow(ctx);
    }
    return stream;
}

// Filters whose whole output comes from reading one stream of samples; images of other kinds (JPEG with its
// header repairs, JPEG 2000, JBIG2, ...) are left to MuPDF's own decoding.
bool decodedAsSampleStream(int type)
{
    return type == FZ_IMAGE_RAW || type == FZ_IMAGE_FAX || type == FZ_IMAGE_FLATE || type == FZ_IMAGE_LZW
        || type == FZ_IMAGE_RLD;
}

fz_pixmap* decodeWatchedImage(fz_context* ctx, fz_image* image, fz_irect* subarea, int, int, int* l2factor)
{
    auto* watched = reinterpret_cast<WatchedImage*>(image);
    fz_image* original = watched->original;
    // These filters cannot subsample while decoding; what is asked is done while the samples are read, except
    // for an image with a matte colour, whose tile must match its mask's size (the caller subsamples it after).
    int none = 0;
    int* volatile whileReading = original->use_colorkey && original->mask ? &none : l2factor;
    fz_stream* volatile source
        = fz_open_image_decomp_stream_from_buffer(ctx, fz_compressed_image_buffer(ctx, original), nullptr);
    fz_stream* volatile stream = nullptr;
    fz_pixmap* volatile tile = nullptr;
    fz_try(ctx)
    {
        stream = openWatchedStream(ctx, source, watched->watch);
        tile = fz_decomp_image_from_stream(ctx, stream, reinterpret_cast<fz_compressed_image*>(original), subarea,
            fz_colorspace_is_indexed(ctx, original->colorspace), 0, whileReading);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
        fz_drop_stream(ctx, source);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return tile;
}

size_t watchedImageSize(fz_context*, fz_image*)
{
    return sizeof(WatchedImage);
}

void dropWatchedImage(fz_context* ctx, fz_image* image)
{
    fz_drop_image(ctx, reinterpret_cast<WatchedImage*>(image)->original);
}

// Puts `replacement` into a device's function slot, keeping what was there in `saved`; an empty slot, which
// the device does not use, stays empty.
template <typename Slot>
void hookSlot(Slot& slot, Slot& saved, Slot replacement)
{
    saved = slot;
    if (saved)
        slot = replacement;
}

// What a render hooks into its draw device, reached through the context's user pointer: the device's own
// image functions, called with stand-ins for large compressed images.
class RenderHooks final {
public:
    explicit RenderHooks(const PassWatch& watch)
        : m_watch(&watch)
    {
    }

    void attach(fz_device* device)
    {
        hookSlot(device->fill_image, m_fillImage, fillImage);
        hookSlot(device->fill_image_mask, m_fillImageMask, fillImageMask);
        hookSlot(device->clip_image_mask, m_clipImageMask, clipImageMask);
    }

    // Drops the render's stand-ins (tiles MuPDF keeps of them go with them). Never throws.
    void release(fz_context* ctx)
    {
        while (m_images) {
            WatchedImage* next = m_images->next;
            fz_drop_image(ctx, &m_images->super);
            m_images = next;
        }
    }

private:
    static RenderHooks& of(fz_context* ctx) { return *static_cast<RenderHooks*>(fz_user_context(ctx)); }

    static void fillImage(
        fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params)
    {
        RenderHooks& hooks = of(ctx);
        hooks.m_fillImage(ctx, device, hooks.watched(ctx, image), ctm, alpha, params);
    }
    static void fillImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
        fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params)
    {
        RenderHooks& hooks = of(ctx);
        hooks.m_fillImageMask(ctx, device, hooks.watched(ctx, image), ctm, colorspace, color, alpha, params);
    }
    static void clipImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, fz_rect scissor)
    {
        RenderHooks& hooks = of(ctx);
        hooks.m_clipImageMask(ctx, device, hooks.watched(ctx, image), ctm, scissor);
    }

    // `image` itself, or its stand-in when it is large and decoded from a stream of samples (one per image
    // and render, so an image drawn again reuses its decoded tile as before).
    fz_image* watched(fz_context* ctx, fz_image* image)
    {
        if (!image || qint64(image->w) * image->h < kWatchedImagePixels)
            return image;
        const fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
        if (!buffer || !decodedAsSampleStream(buffer->params.type))
            return image;
        for (WatchedImage* known = m_images; known; known = known->next) {
            if (known->original == image)
                return &known->super;
        }
        fz_image* made = fz_new_image_of_size(ctx, image->w, image->h, image->bpc, image->colorspace, image->xres,
            image->yres, image->interpolate, image->imagemask, nullptr, nullptr, image->mask, sizeof(WatchedImage),
            decodeWatchedImage, watchedImageSize, dropWatchedImage);
        // As the original reads its samples: the same decode array, colour key and flags.
        made->use_decode = image->use_decode;
        std::memcpy(made->decode, image->decode, sizeof made->decode);
        made->use_colorkey = image->use_colorkey;
        std::memcpy(made->colorkey, image->colorkey, sizeof made->colorkey);
        made->invert_cmyk_jpeg = image->invert_cmyk_jpeg;
        made->orientation = image->orientation;
        auto* stand = reinterpret_cast<WatchedImage*>(made);
        stand->original = fz_keep_image(ctx, image);
        stand->watch = m_watch;
        stand->next = m_images;
        m_images = stand;
        return made;
    }

    const PassWatch* m_watch;
    decltype(fz_device::fill_image) m_fillImage = nullptr;
    decltype(fz_device::fill_image_mask) m_fillImageMask = nullptr;
    decltype(fz_device::clip_image_mask) m_clipImageMask = nullptr;
    WatchedImage* m_images = nullptr; // each held by one reference
};

// What a text pass hooks into its structured-text device, reached through the context's user pointer: the
// device's own text functions, each followed by a count of the characters it added. Once `wanted` are there
// the pass is ended through its cookie and later text is no longer collected. A text object of more glyphs
// than are still missing (a page may show millions in one object) goes to the device in pieces of what is
// missing, so the page's structured text never holds much more than its caller asked for.
class TextHooks final {
public:
    TextHooks(qint64 wanted, PassWatch& watch)
        : m_wanted(wanted)
        , m_watch(&watch)
    {
    }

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
        fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params)
    {
        TextHooks& hooks = of(ctx);
        hooks.collect(ctx, text, [&](const fz_text* piece) {
            hooks.m_fillText(ctx, device, piece, ctm, colorspace, color, alpha, params);
        });
    }
    static void strokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state* stroke,
        fz_matrix ctm, fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params)
    {
        TextHooks& hooks = of(ctx);
        hooks.collect(ctx, text, [&](const fz_text* piece) {
            hooks.m_strokeText(ctx, device, piece, stroke, ctm, colorspace, color, alpha, params);
        });
    }
    static void clipText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm, fz_rect scissor)
    {
        TextHooks& hooks = of(ctx);
        hooks.collect(ctx, text, [&](const fz_text* piece) { hooks.m_clipText(ctx, device, piece, ctm, scissor); });
    }
    static void clipStrokeText(fz_context* ctx, fz_device* device, const fz_text* text, const fz_stroke_state* stroke,
        fz_matrix ctm, fz_rect scissor)
    {
        TextHooks& hooks = of(ctx);
        hooks.collect(
            ctx, text, [&](const fz_text* piece) { hooks.m_clipStrokeText(ctx, device, piece, stroke, ctm, scissor); });
    }
    static void ignoreText(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix ctm)
    {
        TextHooks& hooks = of(ctx);
        hooks.collect(ctx, text, [&](const fz_text* piece) { hooks.m_ignoreText(ctx, device, piece, ctm); });
    }

    // Hands `text` to the device through `forward`, whole or in pieces, until enough is collected. Called
    // from MuPDF, which may unwind through it by longjmp: nothing here has a destructor to skip.
    template <typename Forward>
    void collect(fz_context* ctx, const fz_text* text, const Forward& forward)
    {
        if (m_reached)
            return;
        qint64 glyphs = 0;
        for (const fz_text_span* span = text->head; span; span = span->next)
            glyphs += span->len;
        if (glyphs <= m_wanted - m_counted) {
            forward(text);
            countAdded();
            return;
        }
        const fz_text_span* span = text->head;
        int next = 0; // the first item of `span` not handed over yet
        while (span && !m_reached && !m_watch->aborted()) {
            fz_text* volatile piece = nullptr;
            fz_try(ctx)
            {
                piece = fz_new_text(ctx);
                for (qint64 left = std::max<qint64>(1, m_wanted - m_counted); span && left > 0;) {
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

    // The device only appends: blocks to the page, lines to the last block, characters to the last line. So
    // the count goes on from the last character counted, and each character is visited once.
    void countAdded()
    {
        if (!m_block)
            m_block = m_page->first_block;
        while (m_block) {
            if (m_block->type == FZ_STEXT_BLOCK_TEXT) {
                if (!m_line)
                    m_line = m_block->u.t.first_line;
                while (m_line) {
                    for (fz_stext_char* next = m_char ? m_char->next : m_line->first_char; next; next = next->next) {
                        m_char = next;
                        ++m_counted;
                    }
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
            m_reached = true;
            m_watch->finishEarly();
        }
    }

    const qint64 m_wanted;
    PassWatch* m_watch;
    fz_stext_page* m_page = nullptr;
    fz_stext_block* m_block = nullptr; // the last block, line and character counted
    fz_stext_line* m_line = nullptr;
    fz_stext_char* m_char = nullptr;
    qint64 m_counted = 0;
    bool m_reached = false;
    decltype(fz_device::fill_text) m_fillText = nullptr;
    decltype(fz_device::stroke_text) m_strokeText = nullptr;
    decltype(fz_device::clip_text) m_clipText = nullptr;
    decltype(fz_device::clip_stroke_text) m_clipStrokeText = nullptr;
    decltype(fz_device::ignore_text) m_ignoreText = nullptr;
};

QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0, 'f', 1);
}

} // namespace

Result<std::unique_ptr<PdfDocument>> PdfDocument::open(const QString& path)
{
    auto handles = std::make_unique<Handles>();
    const fz_alloc_context allocator { &handles->held, heldMalloc, heldRealloc, heldFree };
    handles->ctx = fz_new_context(&allocator, nullptr, FZ_STORE_DEFAULT);
    if (!handles->ctx)
        return Error(QStringLiteral("MemoryError"), QStringLiteral("cannot create a MuPDF context"));
    fz_context* ctx = handles->ctx;
    fz_set_warning_callback(ctx, ignoreMessage, nullptr);
    fz_set_error_callback(ctx, ignoreMessage, nullptr);
    const QByteArray encoded = QFile::encodeName(path);
    fz_document* volatile doc = nullptr;
    volatile int pages = 0;
    char message[512] = { 0 };
    bool failed = false;
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, encoded.constData());
        pages = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    handles->doc = doc;
    if (failed)
        return mupdfError("cannot open PDF", message);
    std::unique_ptr<PdfDocument> document(new PdfDocument());
    document->m_handles = std::move(handles);
    document->m_pageCount = pages;
    document->m_name = QFileInfo(path).fileName();
    document->m_limit = imageLimits().lockTimeLimit;
    document->m_timeLeft = document->m_limit;
    document->m_stop = currentStopToken();
    return document;
}

PdfDocument::~PdfDocument() = default;

bool PdfDocument::outOfTime() const
{
    return m_stopped || m_stop.stop_requested() || (m_limit.count() > 0 && m_timeLeft <= Clock::duration::zero());
}

std::optional<Error> PdfDocument::passRefused(int index) const
{
    if (m_stopped || m_stop.stop_requested())
        return Error(QStringLiteral("Timeout"),
            QStringLiteral("PDF文件 %1 的读取已停止（调用方不再等待），第%2页未读取").arg(m_name).arg(index + 1));
    if (m_limit.count() > 0 && m_timeLeft <= Clock::duration::zero())
        return Error(QStringLiteral("Timeout"),
            QStringLiteral("PDF文件 %1 的页面处理已用完 %2 秒（整个文件的时限），第%3页未读取")
                .arg(m_name, secondsText(m_limit))
                .arg(index + 1));
    return std::nullopt;
}

PdfDocument::Clock::duration PdfDocument::passLimit() const
{
    return m_limit.count() > 0 ? m_timeLeft : Clock::duration::max();
}

std::optional<Error> PdfDocument::passEnded(int index, Clock::duration spent, bool expired, bool stopped)
{
    if (m_limit.count() > 0)
        m_timeLeft = expired ? Clock::duration::zero() : m_timeLeft - spent;
    if (stopped) {
        m_stopped = true;
        return Error(QStringLiteral("Timeout"),
            QStringLiteral("PDF文件 %1 的读取已停止（调用方不再等待），第%2页未完成").arg(m_name).arg(index + 1));
    }
    if (expired)
        return Error(QStringLiteral("Timeout"),
            QStringLiteral("PDF文件 %1 的页面处理超过 %2 秒（整个文件的时限），第%3页未完成，已放弃")
                .arg(m_name, secondsText(m_limit))
                .arg(index + 1));
    return std::nullopt;
}

Result<QString> PdfDocument::pageText(int index, qint64 mostChars)
{
    if (index < 0 || index >= m_pageCount)
        return Error(QStringLiteral("IndexError"), QStringLiteral("page %1 out of range").arg(index));
    if (std::optional<Error> refused = passRefused(index))
        return *refused;
    std::optional<PassWatch> watch;
    try {
        watch.emplace(passLimit(), m_stop);
    } catch (...) {
        return Error::fromCurrentException();
    }
    fz_context* ctx = m_handles->ctx;
    fz_page* volatile page = nullptr;
    fz_stext_page* volatile stext = nullptr;
    fz_device* volatile device = nullptr;
    fz_buffer* volatile buffer = nullptr;
    char message[512] = { 0 };
    bool failed = false;
    TextHooks hooks(std::max<qint64>(1, mostChars), *watch);
    void* const previousUser = fz_user_context(ctx);
    fz_set_user_context(ctx, &hooks);
    // As fz_new_stext_page_from_page reads a page (its contents, not its annotations), under the cookie.
    fz_try(ctx)
    {
        page = fz_load_page(ctx, m_handles->doc, index);
        stext = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        device = fz_new_stext_device(ctx, stext, nullptr);
        hooks.attach(device, stext);
        m_handles->held.watch(watch->cookie());
        fz_run_page_contents(ctx, page, device, fz_identity, watch->cookie());
    }
    fz_catch(ctx)
    {
        // A pass ended at the characters asked for has all its caller wants, however MuPDF ended it.
        if (!hooks.reached()) {
            failed = true;
            std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
        }
    }
    fz_try(ctx)
    {
        if (!failed) {
            fz_close_device(ctx, device);
            buffer = fz_new_buffer_from_stext_page(ctx, stext);
        }
    }
    fz_always(ctx)
    {
        m_handles->held.unwatch();
        fz_drop_device(ctx, device);
        fz_drop_stext_page(ctx, stext);
        fz_drop_page(ctx, page);
        fz_set_user_context(ctx, previousUser);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    const bool complete = hooks.reached();
    if (m_handles->held.exceeded && !complete)
        logger().info(QStringLiteral("[PDF] %1 第%2页的文本超出内存上限，只取已读到的部分").arg(m_name).arg(index + 1));
    const std::optional<Error> ended
        = passEnded(index, watch->elapsed(), watch->expired() && !complete, watch->stopped() && !complete);
    watch.reset();
    QByteArray utf8;
    if (buffer) {
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, buffer, &data);
        utf8 = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        fz_drop_buffer(ctx, buffer);
    }
    if (ended)
        return *ended;
    if (failed)
        return mupdfError("cannot read page text", message);
    return QString::fromUtf8(utf8);
}

Result<RgbImage> PdfDocument::renderPage(int index, float zoom)
{
    if (index < 0 || index >= m_pageCount)
        return Error(QStringLiteral("IndexError"), QStringLiteral("page %1 out of range").arg(index));
    if (std::optional<Error> refused = passRefused(index))
        return *refused;
    fz_context* ctx = m_handles->ctx;
    const ImageLimits limits = imageLimits();
    const double mostPixels = double(std::min(kMostPagePixels, limits.maxPixels));

    fz_page* volatile page = nullptr;
    fz_irect box {};
    volatile float scale = zoom;
    char message[512] = { 0 };
    bool failed = false;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, m_handles->doc, index);
        scale = fittedScale(fz_bound_page(ctx, page), zoom, mostPixels, &box);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    if (failed) {
        fz_drop_page(ctx, page);
        return mupdfError("cannot render page", message);
    }
    const qint64 width = qint64(box.x1) - box.x0;
    const qint64 height = qint64(box.y1) - box.y0;
    if (width <= 0 || height <= 0 || double(width) * double(height) > mostPixels) {
        fz_drop_page(ctx, page);
        return Error(QStringLiteral("ValueError"),
            QStringLiteral("page %1 cannot be rendered within %2 pixels (%3 x %4)")
                .arg(index + 1)
                .arg(qint64(mostPixels))
                .arg(width)
                .arg(height));
    }
    if (scale != zoom)
        logger().info(QStringLiteral("[PDF] 第%1页尺寸过大，按 %2 倍而非 %3 倍渲染（像素上限 %4）")
                          .arg(index + 1)
                          .arg(double(scale), 0, 'g', 3)
                          .arg(double(zoom))
                          .arg(qint64(mostPixels)));

    // MuPDF draws straight into the pixels the caller keeps: the page image exists once.
    RgbImage image;
    std::optional<PassWatch> watch;
    try {
        image.pixels = QByteArray(width * height * 3, Qt::Uninitialized);
        watch.emplace(passLimit(), m_stop);
    } catch (...) {
        fz_drop_page(ctx, page);
        return Error::fromCurrentException();
    }
    image.width = int(width);
    image.height = int(height);
    RenderHooks hooks(*watch);
    fz_pixmap* volatile pixmap = nullptr;
    fz_device* volatile device = nullptr;
    void* const previousUser = fz_user_context(ctx);
    fz_set_user_context(ctx, &hooks);
    fz_try(ctx)
    {
        pixmap = fz_new_pixmap_with_bbox_and_data(
            ctx, fz_device_rgb(ctx), box, nullptr, 0, reinterpret_cast<unsigned char*>(image.pixels.data()));
        fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
        device = fz_new_draw_device(ctx, fz_scale(scale, scale), pixmap);
        hooks.attach(device);
        fz_run_page(ctx, page, device, fz_identity, watch->cookie());
        fz_close_device(ctx, device);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap); // the samples stay: they were never the pixmap's
        hooks.release(ctx);
        fz_set_user_context(ctx, previousUser);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    const std::optional<Error> ended = passEnded(index, watch->elapsed(), watch->expired(), watch->stopped());
    watch.reset();
    if (ended)
        return *ended;
    if (failed)
        return mupdfError("cannot render page", message);
    return image;
}

Status PdfDocument::saveFirstPages(int count, const QString& path)
{
    fz_context* ctx = m_handles->ctx;
    pdf_document* source = pdf_specifics(ctx, m_handles->doc);
    if (!source)
        return Error(QStringLiteral("ValueError"), QStringLiteral("not a PDF document"));
    const int pages = count < m_pageCount ? (count < 0 ? 0 : count) : m_pageCount;
    const QByteArray encoded = QFile::encodeName(path);
    pdf_document* volatile target = nullptr;
    char message[512] = { 0 };
    bool failed = false;
    fz_try(ctx)
    {
        target = pdf_create_document(ctx);
        for (int page = 0; page < pages; ++page)
            pdf_graft_page(ctx, target, -1, source, page);
        pdf_write_options options = pdf_default_write_options;
        pdf_save_document(ctx, target, encoded.constData(), &options);
    }
    fz_always(ctx)
    {
        pdf_drop_document(ctx, target);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    if (failed)
        return mupdfError("cannot write the extracted pages", message);
    return Status::success();
}

} // namespace zev
