/*
 * Opens a document with MuPDF, reads page text, renders pages and copies the first pages into a
 * new PDF. Each document has its own context, whose allocator counts memory. Text and render
 * passes draw on one time budget for the whole file: passRefused is asked first, PassWatch runs
 * under what passLimit returns, and passEnded charges the time spent and turns expiry or a stop
 * into an error. A stop is remembered, so later passes are refused. MuPDF's messages are copied
 * inside the catch blocks and become Error values after them.
 */
#include "extract/pdf/pdf_document.h"

#include "common/current_stop.h"
#include "extract/pdf/held_memory.h"
#include "extract/pdf/page_text.h"
#include "extract/pdf/pass_watch.h"
#include "extract/pdf/render_hooks.h"
#include "extract/pdf/text_hooks.h"
#include "foundation/image_limits.h"
#include "foundation/logger.h"

#include <QFile>
#include <QFileInfo>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

namespace zev {

using pdf::HeldMemory;
using pdf::PassWatch;
using pdf::RenderHooks;
using pdf::TextHooks;

// MuPDF reports failures by longjmp: the fz_try blocks below touch only plain C values, never objects with
// destructors, and the errors are built after the block. A local that a block sets and that is read after
// its fz_catch is volatile: after the longjmp any other may hold a stale value.
struct PdfDocument::Handles {
    HeldMemory held; // first: the context's allocator counts into it until the context is gone
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    ~Handles()
    {
        // The document goes first because dropping it needs the context. `doc` may still be null
        // here, when opening failed, which MuPDF's drop functions accept.
        if (ctx) {
            fz_drop_document(ctx, doc);
            fz_drop_context(ctx);
        }
    }
};

namespace {

// Keeps MuPDF from printing its messages to stderr; failures still reach the caller through
// fz_caught_message.
void ignoreMessage(void*, const char*) { }

Error mupdfError(const char* what, const char* message)
{
    return Error(QStringLiteral("OSError"), QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(message)));
}

// The scale, `zoom` or less, at which the page `bounds` covers at most `mostPixels` whole pixels; `box` gets
// the page's pixel rectangle at that scale.
float fittedScale(fz_rect bounds, float zoom, double mostPixels, fz_irect* box)
{
    // For a page of 1000 x 1000 at zoom 2 with 1,000,000 pixels allowed, the first try gives
    // 4,000,000 pixels and a ratio of 0.25. The root halves the scale and 0.999 leaves room for
    // rounding to whole pixels: 0.999, or 999 x 999 pixels, which fits.
    float scale = zoom;
    // The tries are bounded, so the last box may still be too large; renderPage checks it again.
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

QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0, 'f', 1);
}

} // namespace

Result<std::unique_ptr<PdfDocument>> PdfDocument::open(const QString& path)
{
    auto handles = std::make_unique<Handles>();
    const fz_alloc_context allocator = pdf::countingAllocator(handles->held);
    handles->ctx = fz_new_context(&allocator, nullptr, FZ_STORE_DEFAULT);
    if (!handles->ctx)
        return Error(QStringLiteral("MemoryError"), QStringLiteral("cannot create a MuPDF context"));
    fz_context* ctx = handles->ctx;
    fz_set_warning_callback(ctx, ignoreMessage, nullptr);
    fz_set_error_callback(ctx, ignoreMessage, nullptr);
    const QByteArray encoded = QFile::encodeName(path);
    fz_document* volatile doc = nullptr;
    volatile int pages = 0;
    volatile bool locked = false;
    char message[512] = { 0 };
    volatile bool failed = false;
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, encoded.constData());
        // MuPDF has already tried the empty password: a file only an owner password protects reads as any other.
        locked = fz_needs_password(ctx, doc);
        // Pages are counted only when the file is unlocked; a locked one is reported below as a
        // PermissionError.
        if (!locked)
            pages = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        failed = true;
        // At most 511 bytes are copied, so the last zero of the initialised array always ends the
        // text.
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    // Handed over before any return: a document that opened but failed at a later step, such as
    // the page count, is dropped with the handles.
    handles->doc = doc;
    if (failed)
        return mupdfError("cannot open PDF", message);
    if (locked)
        return Error(QStringLiteral("PermissionError"), QStringLiteral("the PDF needs a password to open"));
    std::unique_ptr<PdfDocument> document(new PdfDocument());
    document->m_handles = std::move(handles);
    document->m_pageCount = pages;
    document->m_name = QFileInfo(path).fileName();
    // The limit and the stop token are taken once, at opening, and govern the text and render
    // passes that follow.
    document->m_limit = imageLimits().lockTimeLimit;
    document->m_timeLeft = document->m_limit;
    document->m_stop = currentStopToken();
    return document;
}

PdfDocument::~PdfDocument() = default;

bool PdfDocument::outOfTime() const
{
    // A limit of zero or less means no limit, so the time left counts only when the limit is
    // positive.
    return m_stopped || m_stop.stop_requested() || (m_limit.count() > 0 && m_timeLeft <= Clock::duration::zero());
}

std::optional<Error> PdfDocument::passRefused(int index) const
{
    // A stop is tested before the time, so a document that is both stopped and out of time reports
    // the stop. Messages number pages from 1, while `index` starts at 0.
    if (m_stopped || m_stop.stop_requested())
        return stoppedForCaller(QStringLiteral("PDF文件 %1 的读取").arg(m_name), QStringLiteral("第%1页未读取").arg(index + 1));
    if (m_limit.count() > 0 && m_timeLeft <= Clock::duration::zero())
        return Error(QStringLiteral("Timeout"),
            QStringLiteral("PDF文件 %1 的页面处理已用完 %2 秒（整个文件的时限），第%3页未读取")
                .arg(m_name, secondsText(m_limit))
                .arg(index + 1));
    return std::nullopt;
}

PdfDocument::Clock::duration PdfDocument::passLimit() const
{
    // A pass gets what earlier passes left, not the full limit. Without a limit the maximum
    // duration makes PassWatch start no watchdog thread.
    return m_limit.count() > 0 ? m_timeLeft : Clock::duration::max();
}

std::optional<Error> PdfDocument::passEnded(int index, Clock::duration spent, bool expired, bool stopped)
{
    // With a limit of 10 seconds, a pass of 4 seconds leaves 6. An expired pass leaves exactly
    // zero, whatever its measured time, so passRefused turns the next one away. A pass that ends
    // by itself just over its time can leave a negative rest, which counts as used up too.
    if (m_limit.count() > 0)
        m_timeLeft = expired ? Clock::duration::zero() : m_timeLeft - spent;
    if (stopped) {
        m_stopped = true;
        return stoppedForCaller(QStringLiteral("PDF文件 %1 的读取").arg(m_name), QStringLiteral("第%1页未完成").arg(index + 1));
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
    Result<PdfPageText> read = pageTextAsFarAsReadable(index, mostChars);
    if (!read)
        return read.error();
    // This stricter form gives up the partial text: a page that broke off is an error here.
    if (read.value().brokeOff)
        return *read.value().brokeOff;
    return std::move(read.value().text);
}

Result<PdfPageText> PdfDocument::pageTextAsFarAsReadable(int index, qint64 mostChars)
{
    if (index < 0 || index >= m_pageCount)
        return Error(QStringLiteral("IndexError"), QStringLiteral("page %1 out of range").arg(index));
    if (std::optional<Error> refused = passRefused(index))
        return *refused;
    std::optional<PassWatch> watch;
    // Starting the watchdog thread can throw. This happens before any MuPDF object of the page
    // exists, so returning leaks nothing.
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
    volatile bool failed = false;   // nothing of the page was read
    volatile bool brokeOff = false; // the pass ended at an object MuPDF could not read
    // A request for zero or fewer characters is raised to one.
    TextHooks hooks(std::max<qint64>(1, mostChars), *watch);
    void* const previousUser = fz_user_context(ctx);
    // The hooks are reached through the context's user pointer; the previous one is put back in
    // the fz_always block below.
    fz_set_user_context(ctx, &hooks);
    // As fz_new_stext_page_from_page reads a page (its contents, not its annotations), under the cookie.
    fz_try(ctx)
    {
        page = fz_load_page(ctx, m_handles->doc, index);
        stext = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        device = fz_new_stext_device(ctx, stext, nullptr);
        hooks.attach(device, stext);
        // Growth is measured from this point, so what loading the page and creating the device
        // took is not charged to the pass.
        m_handles->held.watch(watch->cookie());
        fz_run_page_contents(ctx, page, device, fz_identity, watch->cookie());
    }
    fz_catch(ctx)
    {
        // A pass ended at the characters asked for has all its caller wants, however MuPDF ended it.
        if (!hooks.reached()) {
            // Once the page runs, its device keeps what the objects before the failing one gave: that text
            // is still the page's. MuPDF unwinds its interpreter's state before the error reaches here.
            if (device)
                brokeOff = true;
            else
                failed = true;
            std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
        }
    }
    // Also runs after a pass that broke off or was aborted, so that the text gathered up to then
    // is finished and printed. An error here leaves no text and counts as a failure of the whole
    // page.
    fz_try(ctx)
    {
        if (!failed) {
            fz_close_device(ctx, device);
            buffer = pdf::newPageTextBuffer(ctx, stext);
        }
    }
    fz_always(ctx)
    {
        // The allocator holds a pointer to the watch's cookie, so it must let go before
        // watch.reset() destroys that cookie.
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
    // A pass that got its characters is a success even if the limit or a stop struck meanwhile;
    // its time is still charged. Running into the memory bound is no error either, only a log
    // entry.
    const bool complete = hooks.reached();
    if (m_handles->held.exceeded && !complete)
        logger().info(QStringLiteral("[PDF] %1 第%2页的文本超出内存上限，只取已读到的部分").arg(m_name).arg(index + 1));
    const std::optional<Error> ended
        = passEnded(index, watch->elapsed(), watch->expired() && !complete, watch->stopped() && !complete);
    // Joins the watchdog, so the watch's results have to be read before this.
    watch.reset();
    QByteArray utf8;
    // The storage belongs to the buffer: it is copied before the drop, and the drop comes before
    // the error returns below.
    if (buffer) {
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, buffer, &data);
        utf8 = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        fz_drop_buffer(ctx, buffer);
    }
    // A stop or timeout outranks a MuPDF failure and discards the text. Only a page that broke off
    // at an unreadable object returns its text together with the error.
    if (ended)
        return *ended;
    if (failed)
        return mupdfError("cannot read page text", message);
    PdfPageText read { QString::fromUtf8(utf8), std::nullopt };
    if (brokeOff)
        read.brokeOff = mupdfError("cannot read page text", message);
    return read;
}

Result<RgbImage> PdfDocument::renderPage(int index, float zoom)
{
    if (index < 0 || index >= m_pageCount)
        return Error(QStringLiteral("IndexError"), QStringLiteral("page %1 out of range").arg(index));
    if (std::optional<Error> refused = passRefused(index))
        return *refused;
    fz_context* ctx = m_handles->ctx;
    const ImageLimits limits = imageLimits();
    // The smaller of the two bounds wins; fittedScale lowers the zoom to meet it.
    const double mostPixels = double(std::min(kMostPagePixels, limits.maxPixels));

    fz_page* volatile page = nullptr;
    fz_irect box {};
    volatile float scale = zoom;
    char message[512] = { 0 };
    volatile bool failed = false;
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
    // Catches pages with an empty rectangle and those fittedScale could not fit, before their size
    // is used for the allocation.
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
        // Three bytes per pixel and no row padding, so 100 x 50 pixels take 15,000 bytes. They can
        // start uninitialised because the pixmap is cleared before drawing.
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
        // The pixmap takes the page's own box, so a page whose bounds do not begin at 0 still
        // starts at the image's first pixel.
        pixmap = fz_new_pixmap_with_bbox_and_data(
            ctx, fz_device_rgb(ctx), box, nullptr, 0, reinterpret_cast<unsigned char*>(image.pixels.data()));
        // White paper: there is no alpha channel, and areas the page does not paint keep this
        // value.
        fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
        device = fz_new_draw_device(ctx, fz_scale(scale, scale), pixmap);
        hooks.attach(device);
        // Unlike the text pass, this draws the annotations as well. The scale is already in the
        // draw device, hence the identity matrix.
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
    // Expiry and stop are passed on unfiltered, unlike in the text pass: a partly drawn page is
    // not returned.
    const std::optional<Error> ended = passEnded(index, watch->elapsed(), watch->expired(), watch->stopped());
    watch.reset();
    if (ended)
        return *ended;
    if (failed)
        return mupdfError("cannot render page", message);
    return image;
}

// Runs without a PassWatch, so it neither uses up the time budget nor heeds the stop token.
Status PdfDocument::saveFirstPages(int count, const QString& path)
{
    fz_context* ctx = m_handles->ctx;
    // Gives null for a document of another format, which MuPDF's registered handlers may also have
    // opened.
    pdf_document* source = pdf_specifics(ctx, m_handles->doc);
    if (!source)
        return Error(QStringLiteral("ValueError"), QStringLiteral("not a PDF document"));
    // The count is clamped to the pages there are: for a file of 3 pages, 5 becomes 3 and -2
    // becomes 0.
    const int pages = count < m_pageCount ? (count < 0 ? 0 : count) : m_pageCount;
    const QByteArray encoded = QFile::encodeName(path);
    pdf_document* volatile target = nullptr;
    char message[512] = { 0 };
    volatile bool failed = false;
    fz_try(ctx)
    {
        target = pdf_create_document(ctx);
        // The target position -1 appends, which keeps the pages in their source order.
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
