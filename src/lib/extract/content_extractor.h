#pragma once

#include "extract/extraction_services.h"
#include "extract/extractor_config.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace zev {

// The engine's one way of turning a file into text for a model. One extractor is built per job and shared by
// all of its worker threads, which call `extract` concurrently. It dispatches by extension, applies the
// speed-mode cap, cuts the text to the caller's limit and caches results for its own lifetime.
// Every public operation is thread-safe and never throws.
class ContentExtractor final {
public:
    explicit ContentExtractor(std::optional<ExtractorConfig> config = std::nullopt,
        ExtractionServices services = ExtractionServices::installed());
    ~ContentExtractor();
    ContentExtractor(const ContentExtractor&) = delete;
    ContentExtractor& operator=(const ContentExtractor&) = delete;

    ExtractionResult extract(const QString& file_path, int max_chars = 5000);

    // Runs `extract` on a background thread and waits at most `timeoutSeconds` (computed from the file when
    // absent). A late extraction is told to stop: its PDF passes, transfers and outside programs end early,
    // it keeps what it uses alive until it ends, and what it gives then is neither read nor cached.
    ExtractionResult extract_with_timeout(
        const QString& file_path, int max_chars = 5000, std::optional<double> timeoutSeconds = std::nullopt);

    void clear_cache();
    std::size_t cache_size() const;

    ExtractorConfig config() const;
    void setConfig(const ExtractorConfig& config); // affects the next handler run; cached results stay

    bool supports(const QString& file_path) const;
    static QSet<QString> supported_extensions();
    static const QSet<QString>& imageExtensions(); // `_IMAGE_EXTS`

    // The time limit in whole seconds for `extract_with_timeout`, from the extension and the file's size.
    static int _get_dynamic_timeout(const QString& file_path);

    // A load limit's base seconds scaled by the file's size (x1.3 above 10 MiB, x1.5 above 50, x2 above 100,
    // x2.5 above 200), the fraction dropped, held between 5 and 30 (60 above 50 MiB, 90 above 100 MiB).
    static int scaleLimitBySize(double base_seconds, qint64 size_bytes);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zev
