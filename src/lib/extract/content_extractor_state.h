#pragma once

// The content extractor's own state and the pieces its handlers share; for content_extractor*.cpp only.

#include "common/error.h"
#include "extract/bounded_cache.h"
#include "extract/content_extractor.h"
#include "extract/extraction_services.h"
#include "extract/reader_result.h"

#include <QString>

#include <mutex>
#include <optional>

namespace zev {

class PdfDocument;

namespace content_extraction {

// The extension as os.path.splitext sees it: from the last dot of the base name, leading dots ignored.
QString extensionOf(const QString& path);
QString stemOf(const QString& path);
ExtractionResult failed(const QString& error, const QString& text = {}, const QString& method = {});
ExtractionResult succeeded(const QString& text, const QString& method);
bool longerThan50(const QString& text);
ImageRecognitionRequest pipelineRequest(const ExtractorConfig& cfg, const QString& imagePath, int limit);

} // namespace content_extraction

struct ContentExtractor::State {
    explicit State(ExtractorConfig initial, ExtractionServices svc)
        : m_config(std::move(initial))
        , services(std::move(svc))
    {
        if (!services.imagePipeline)
            services.imagePipeline = std::make_shared<ImageTextPipelineNotInstalled>();
        if (!services.fileExtract)
            services.fileExtract = std::make_shared<FileExtractServiceNotInstalled>();
    }

    ExtractorConfig config() const
    {
        std::lock_guard lock(configMutex);
        return m_config;
    }
    void setConfig(const ExtractorConfig& config)
    {
        std::lock_guard lock(configMutex);
        m_config = config;
    }

    ExtractionResult extract(const QString& filePath, int maxChars);

    using Handler = ExtractionResult (State::*)(const QString& path, int limit);
    struct HandlerEntry {
        Handler handler = nullptr;
        const char* name = "";
    };
    static HandlerEntry handlerFor(const QString& extension);

    ExtractionResult extractText(const QString& path, int limit);
    ExtractionResult extractImage(const QString& path, int limit);
    ExtractionResult extractVideo(const QString& path, int limit);
    ExtractionResult extractEbook(const QString& path, int limit);
    ExtractionResult extractOfficeModern(const QString& path, int limit);
    ExtractionResult extractOfficeLegacy(const QString& path, int limit);
    ExtractionResult extractPdf(const QString& path, int limit);
    ExtractionResult extractHtml(const QString& path, int limit);

    // After a reader gave no content: the upload online with the file-extract key, else the reader's short text,
    // else the file's name as a failure; a file the reader found password-protected fails with that error.
    ExtractionResult officeMoonshotFallback(const QString& path, int limit, const ExtractorConfig& config, const ReaderResult& shortRead);
    ExtractionResult videoFallback(const QString& path, const QString& name, const QString& failure);
    // The PDF steps share one open of the file, and with it the file's time budget. A step that runs out of
    // it (or is stopped) records the time-out in `timedOut` and gives what it read before. A page the text
    // layer cannot read costs that page only: it is skipped (or kept up to where it broke off) and named in
    // `unreadablePages` ("page 2: why; page 4: why").
    std::optional<QString> pdfTextLayer(PdfDocument& document, int limit, const ExtractorConfig& config, QString* shortText,
        std::optional<Error>* timedOut, QString* unreadablePages);
    std::optional<QString> pdfRenderedPages(
        PdfDocument& document, int limit, const ExtractorConfig& config, std::optional<Error>* timedOut);
    QString askFileExtract(const QString& path, const QString& key, int limit);
    // The text of the file uploaded online with the file-extract key, cut to `limit`, when it says more than
    // 50 characters; nothing for a local configuration, without a key, or when the upload fails (logged as
    // "<what> failed").
    std::optional<ExtractionResult> fileExtractFallback(const QString& path, int limit, const ExtractorConfig& config, const QString& what);

    mutable std::mutex configMutex;
    ExtractorConfig m_config; // guarded by configMutex
    ExtractionServices services;
    BoundedCache cache { 500 };
    std::mutex imageMutex; // this extractor's image-library work, across its worker threads
};

} // namespace zev
