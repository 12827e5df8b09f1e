#include "extract/content_extractor_state.h"

#include "common/text_cut.h"
#include "extract/failure_text.h"
#include "extract/image/image_library.h"
#include "extract/pdf/pdf_document.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

// The content extractor's PDF steps: the text layer, then the rendered pages read as images, then the
// file-extract service, each within the one time budget of the open file.

namespace zev {

using namespace content_extraction;

namespace {

const QString kTextLayerLabel = QStringLiteral("mupdf_text_layer");
const QString kRenderedPagesLabel = QStringLiteral("mupdf_render+ocr");

} // namespace

std::optional<QString> ContentExtractor::State::pdfTextLayer(PdfDocument& document, int limit, const ExtractorConfig& cfg,
    QString* shortText, std::optional<Error>* timedOut, QString* unreadablePages)
{
    if (cfg.speed_mode && document.pageCount() < 1) {
        logger().debug(QStringLiteral("[ContentExtractor] PDF text layer failed: the document has no pages"));
        return std::nullopt;
    }
    const int pages = cfg.speed_mode ? 1 : std::min(5, document.pageCount());
    QString text;
    QStringList unreadable;
    for (int i = 0; i < pages; ++i) {
        // Only the characters still missing are collected: a page of millions of glyphs costs what they cost.
        auto pageText = document.pageTextAsFarAsReadable(i, limit - codePointCount(text));
        if (!pageText && pageText.error().kind() == QLatin1String("Timeout")) {
            *timedOut = pageText.error();
            break;
        }
        // One damaged page (a broken image, a bad stream) costs that page, or its rest, never the pages around it.
        if (!pageText) {
            logger().warning(QStringLiteral("[ContentExtractor] PDF page %1 unreadable, skipped: %2").arg(i + 1).arg(pageText.error().text()));
            unreadable.append(QStringLiteral("page %1: %2").arg(i + 1).arg(pageText.error().text()));
            continue;
        }
        if (const std::optional<Error>& brokeOff = pageText.value().brokeOff) {
            logger().warning(QStringLiteral("[ContentExtractor] PDF page %1 read up to an unreadable object (%2 characters kept): %3")
                                 .arg(i + 1)
                                 .arg(codePointCount(pageText.value().text))
                                 .arg(brokeOff->text()));
            unreadable.append(QStringLiteral("page %1: %2").arg(i + 1).arg(brokeOff->text()));
        }
        if (!pageText.value().text.isEmpty())
            text += pageText.value().text + QStringLiteral("\n\n");
        if (codePointCount(text) >= limit)
            break;
    }
    *unreadablePages = unreadable.join(QStringLiteral("; "));
    if (longerThan50(text))
        return leftCodePoints(text, limit);
    *shortText = leftCodePoints(text.trimmed(), limit);
    return std::nullopt;
}

std::optional<QString> ContentExtractor::State::pdfRenderedPages(
    PdfDocument& document, int limit, const ExtractorConfig& cfg, std::optional<Error>* timedOut)
{
    const int pages = cfg.speed_mode ? std::min(1, document.pageCount()) : std::min(3, document.pageCount());
    const int pageLimit = limit / 3;
    const QString key = cfg.fileExtractKey();
    // Rendering costs most of a scanned PDF's time: done only when a step can read the page images.
    const bool pageUpload = !cfg.is_local && !key.isEmpty()
        && !std::dynamic_pointer_cast<FileExtractServiceNotInstalled>(services.fileExtract);
    if (!pageUpload && !services.imagePipeline->canRecognize(pipelineRequest(cfg, QString(), pageLimit))) {
        logger().debug(QStringLiteral("[ContentExtractor] PDF pages not rendered: no recognition step is available"));
        return std::nullopt;
    }
    QStringList texts;
    for (int i = 0; i < pages; ++i) {
        auto rendered = document.renderPage(i, 1.2f);
        if (!rendered && rendered.error().kind() == QLatin1String("Timeout")) {
            *timedOut = rendered.error(); // no further page is started; the pages read so far count
            break;
        }
        if (!rendered) {
            logger().debug(QStringLiteral("[ContentExtractor] PDF page rendering failed: ") + rendered.error().text());
            continue;
        }
        Result<QString> imagePath = [&]() -> Result<QString> {
            std::lock_guard lock(imageMutex);
            auto jpeg = encodeJpeg(rendered.value(), 80);
            if (!jpeg)
                return jpeg.error();
            auto created = createPrivateTempFile(QStringLiteral("pdf_page_"), QStringLiteral(".jpg"));
            if (!created)
                return created.error();
            QFile out(created.value());
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(jpeg.value()) != jpeg.value().size()) {
                const QString why = out.errorString();
                out.close();
                QFile::remove(created.value());
                return Error(QStringLiteral("OSError"), QStringLiteral("cannot write page image: ") + why);
            }
            return created.value();
        }();
        if (!imagePath) {
            logger().debug(QStringLiteral("[ContentExtractor] PDF page image failed: ") + imagePath.error().text());
            continue;
        }
        QString pageText;
        try {
            // Rendered pages go without the vision record: only their text is wanted.
            pageText = services.imagePipeline->recognize_image_with_priority(pipelineRequest(cfg, imagePath.value(), pageLimit)).text;
        } catch (...) {
        }
        if (pageText.trimmed().isEmpty() && !cfg.is_local && !key.isEmpty()) {
            try {
                pageText = askFileExtract(imagePath.value(), key, pageLimit);
            } catch (...) {
            }
        }
        if (!pageText.trimmed().isEmpty())
            texts.append(pageText.trimmed());
        QFile::remove(imagePath.value());
    }
    if (texts.isEmpty())
        return std::nullopt;
    return leftCodePoints(texts.join(QStringLiteral("\n\n")), limit);
}

ExtractionResult ContentExtractor::State::extractPdf(const QString& path, int limit)
{
    const ExtractorConfig cfg = config();
    const QString name = stemOf(path) + QStringLiteral(".pdf");
    auto opened = PdfDocument::open(path);
    if (!opened)
        logger().debug(QStringLiteral("[ContentExtractor] PDF text layer failed: ") + opened.error().text());
    QString shortText;
    std::optional<Error> timedOut;
    QString unreadablePages;
    if (opened) {
        PdfDocument& document = *opened.value();
        if (auto text = pdfTextLayer(document, limit, cfg, &shortText, &timedOut, &unreadablePages))
            return succeeded(*text, kTextLayerLabel);
        if (!timedOut) {
            if (auto text = pdfRenderedPages(document, limit, cfg, &timedOut))
                return succeeded(*text, kRenderedPagesLabel);
        }
    }
    if (timedOut) {
        // The file has had its time: nothing more is asked of it, nor of a service on its behalf.
        logger().warning(QStringLiteral("[ContentExtractor] PDF timed out: ") + timedOut->text());
        if (!shortText.isEmpty())
            return succeeded(shortText, kTextLayerLabel);
        return failed(QStringLiteral("PDF reading timed out: ") + timedOut->text(), QStringLiteral("File: ") + name,
            QStringLiteral("timeout"));
    }
    if (std::optional<ExtractionResult> uploaded = fileExtractFallback(path, limit, cfg, QStringLiteral("Moonshot PDF")))
        return *uploaded;
    // Short text of the text layer says more about the file than its page count.
    if (!shortText.isEmpty())
        return succeeded(shortText, kTextLayerLabel);
    if (!opened)
        return failed(QStringLiteral("All PDF extraction methods failed"), QStringLiteral("PDF file: ") + name,
            QStringLiteral("filename_only"));
    const double kib = double(QFileInfo(path).size()) / 1024.0;
    // A result read from the pages that could be read carries no note of the others (its error would make it
    // a failure): they are in the log. A file that ends here says which of its pages could not be read.
    const QString unreadableNote = unreadablePages.isEmpty() ? QString() : QStringLiteral(" (unreadable: ") + unreadablePages + QLatin1Char(')');
    return failed(QStringLiteral("Could not extract text content") + unreadableNote,
        QStringLiteral("PDF: ") + name + QStringLiteral(" | ") + QString::number(opened.value()->pageCount())
            + QStringLiteral(" pages | ") + QString::number(qint64(std::nearbyint(kib))) + QStringLiteral(" KB"),
        QStringLiteral("pdf_metadata"));
}

} // namespace zev
