#include "extract/pdf_document.h"

#include "foundation/image_limits.h"
#include "foundation/logger.h"

#include <QFile>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace zev {

// MuPDF reports failures by longjmp: the fz_try blocks below touch only plain C values, never objects with
// destructors, and the errors are built after the block.
struct PdfDocument::Handles {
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

// Time limit of one render. MuPDF's interpreter stops at its next operator once the cookie says abort; a
// watched image (below) stops decoding within its next few kilobytes, where one operator can otherwise spend
// many seconds. The watchdog thread only sets the two flags; everything else belongs to the render's thread.
class RenderWatch final {
public:
    // A limit of 0 or less never expires.
    explicit RenderWatch(std::chrono::milliseconds limit)
    {
        if (limit.count() > 0)
            m_watchdog = std::thread([this, limit] { watch(limit); });
    }
    ~RenderWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }
    RenderWatch(const RenderWatch&) = delete;
    RenderWatch& operator=(const RenderWatch&) = delete;

    fz_cookie* cookie() { return &m_cookie; }
    bool expired() const { return m_expired.load(); }

private:
    void watch(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, limit, [this] { return m_done; }))
            return;
        m_expired = true;
        std::atomic_ref<int>(m_cookie.abort).store(1); // MuPDF reads it between operators
    }

    fz_cookie m_cookie {};
    std::atomic<bool> m_expired { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false; // guarded by m_mutex
    std::thread m_watchdog;
};

// Images at least this large can keep one operator busy long enough to matter; smaller ones decode in
// milliseconds, as MuPDF decodes them.
constexpr qint64 kWatchedImagePixels = 1'000'000;

// A stand-in for a large compressed image of the page: the same image to the draw device, decoded from the
// same data, but through a stream that gives up once the render's time is over.
struct WatchedImage {
    fz_image super; // first: MuPDF takes a WatchedImage for an fz_image
    fz_image* original; // one reference
    const RenderWatch* watch; // valid while its render runs, the only time it is decoded
    WatchedImage* next; // the render's list of stand-ins
};

struct WatchedStream {
    fz_stream* source; // not owned
    const RenderWatch* watch;
};

int nextWatchedBytes(fz_context* ctx, fz_stream* stream, size_t max)
{
    auto* state = static_cast<WatchedStream*>(stream->state);
    if (state->watch->expired())
        fz_throw(ctx, FZ_ERROR_ABORT, "render time limit passed");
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

fz_stream* openWatchedStream(fz_context* ctx, fz_stream* source, const RenderWatch* watch)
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

// What a render hooks into its draw device, reached through the context's user pointer: the device's own
// image functions, called with stand-ins for large compressed images.
class RenderHooks final {
public:
    explicit RenderHooks(const RenderWatch& watch)
        : m_watch(&watch)
    {
    }

    void attach(fz_device* device)
    {
        m_fillImage = device->fill_image;
        m_fillImageMask = device->fill_image_mask;
        m_clipImageMask = device->clip_image_mask;
        if (m_fillImage)
            device->fill_image = fillImage;
        if (m_fillImageMask)
            device->fill_image_mask = fillImageMask;
        if (m_clipImageMask)
            device->clip_image_mask = clipImageMask;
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

    const RenderWatch* m_watch;
    decltype(fz_device::fill_image) m_fillImage = nullptr;
    decltype(fz_device::fill_image_mask) m_fillImageMask = nullptr;
    decltype(fz_device::clip_image_mask) m_clipImageMask = nullptr;
    WatchedImage* m_images = nullptr; // each held by one reference
};

} // namespace

Result<std::unique_ptr<PdfDocument>> PdfDocument::open(const QString& path)
{
    auto handles = std::make_unique<Handles>();
    handles->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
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
    return document;
}

PdfDocument::~PdfDocument() = default;

Result<QString> PdfDocument::pageText(int index)
{
    if (index < 0 || index >= m_pageCount)
        return Error(QStringLiteral("IndexError"), QStringLiteral("page %1 out of range").arg(index));
    fz_context* ctx = m_handles->ctx;
    fz_page* volatile page = nullptr;
    fz_stext_page* volatile stext = nullptr;
    fz_buffer* volatile buffer = nullptr;
    QByteArray utf8;
    char message[512] = { 0 };
    bool failed = false;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, m_handles->doc, index);
        stext = fz_new_stext_page_from_page(ctx, page, nullptr);
        buffer = fz_new_buffer_from_stext_page(ctx, stext);
    }
    fz_always(ctx)
    {
        fz_drop_stext_page(ctx, stext);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    if (failed)
        return mupdfError("cannot read page text", message);
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    utf8 = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    fz_drop_buffer(ctx, buffer);
    return QString::fromUtf8(utf8);
}

Result<RgbImage> PdfDocument::renderPage(int index, float zoom)
{
    if (index < 0 || index >= m_pageCount)
        return Error(QStringLiteral("IndexError"), QStringLiteral("page %1 out of range").arg(index));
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
    std::optional<RenderWatch> watch;
    try {
        image.pixels = QByteArray(width * height * 3, Qt::Uninitialized);
        watch.emplace(limits.lockTimeLimit);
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
    const bool expired = watch->expired();
    watch.reset();
    if (expired)
        return Error(QStringLiteral("Timeout"),
            QStringLiteral("第%1页渲染超过 %2 秒，已放弃")
                .arg(index + 1)
                .arg(double(limits.lockTimeLimit.count()) / 1000.0, 0, 'f', 1));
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
