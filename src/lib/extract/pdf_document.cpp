#include "extract/pdf_document.h"

#include "foundation/image_limits.h"
#include "foundation/logger.h"

#include <QFile>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cmath>
#include <cstring>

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
    fz_page* volatile page = nullptr;
    fz_pixmap* volatile pixmap = nullptr;
    char message[512] = { 0 };
    bool failed = false;
    // A page may claim any size; its render is held to the pixel limit of every image of the process.
    const double mostPixels = double(imageLimits().maxPixels);
    volatile float scale = zoom;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, m_handles->doc, index);
        const fz_rect bounds = fz_bound_page(ctx, page);
        const double pixels = double(bounds.x1 - bounds.x0) * zoom * double(bounds.y1 - bounds.y0) * zoom;
        if (pixels > mostPixels)
            scale = float(zoom * std::sqrt(mostPixels / pixels) * 0.999);
        pixmap = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale), fz_device_rgb(ctx), 0);
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::strncpy(message, fz_caught_message(ctx), sizeof message - 1);
    }
    if (failed)
        return mupdfError("cannot render page", message);
    if (scale != zoom)
        logger().info(QStringLiteral("[PDF] 第%1页尺寸过大，按 %2 倍而非 %3 倍渲染（像素上限 %4）").arg(index + 1).arg(double(scale), 0, 'g', 3)
                          .arg(double(zoom)).arg(qint64(mostPixels)));
    RgbImage image;
    image.width = fz_pixmap_width(ctx, pixmap);
    image.height = fz_pixmap_height(ctx, pixmap);
    const int components = fz_pixmap_components(ctx, pixmap);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
    const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    if (components != 3) {
        fz_drop_pixmap(ctx, pixmap);
        return Error(QStringLiteral("OSError"), QStringLiteral("unexpected pixel layout (%1 components)").arg(components));
    }
    const qsizetype rowBytes = qsizetype(image.width) * 3;
    image.pixels.resize(rowBytes * image.height);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + rowBytes * y, samples + stride * y, size_t(rowBytes));
    fz_drop_pixmap(ctx, pixmap);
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
