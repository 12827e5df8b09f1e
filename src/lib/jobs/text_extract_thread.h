#pragma once

#include "common/result.h"
#include "extract/document_loader.h"
#include "extract/extractor_config.h"
#include "foundation/config_store.h"
#include "jobs/stoppable_job.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace zev {

// The characters of text the text-extraction page asks for per file.
inline constexpr int kTextExtractMaxChars = 100000;

// What the text-extraction page hands its thread, passed on to the document loader for every file.
struct TextExtractOptions {
    bool is_local = false;
    QString online_model = QStringLiteral("deepseek");
    QString api_key; // local: the local server's key; online: the chosen provider's key
    QString api_base;
    QString model_name;
    QString moonshot_key;
    std::optional<ModelConnectionRecord> doubao_info; // online only, when a Doubao key is configured
};

// The options from one reading of the configuration (its settings and its provider record). A reading
// that failed gives the online defaults without any key, and logs the failure (never the keys).
TextExtractOptions build_text_extract_options(const Result<Config>& config);

// The body of a loader record: the "文件名：" header up to its first blank line dropped; any other text whole.
QString text_extract_body(const QString& record_text);

// Extracts the text of each file in order on its own thread, through the document loader. Its signals are
// emitted from the run, so receivers on the GUI thread get them queued, in emission order: per file
// `progress_changed` then `file_completed`, and `all_completed` once at the end.
// A stop request is honoured before the next file (the file being read is finished first); the run then
// reports what it did. Made and owned on the GUI thread; never destroyed while it runs.
class TextExtractThread final : public QThread, public StoppableJob {
    Q_OBJECT
public:
    TextExtractThread(QStringList file_list, TextExtractOptions options,
                      std::shared_ptr<DocumentLoader> loader = DocumentLoader::installed(), QObject* parent = nullptr);

    void request_stop() noexcept override { m_stop.store(true); }
    bool stop_requested() const noexcept { return m_stop.load(); }

Q_SIGNALS:
    void progress_changed(int current, int total, const QString& filename);
    void file_completed(const QString& file_path, const QString& text);
    void all_completed(int success_count, int fail_count);

protected:
    void run() override;

private:
    DocumentLoadRequest requestFor(const QString& file_path) const;

    const QStringList m_files;
    const TextExtractOptions m_options;
    const std::shared_ptr<DocumentLoader> m_loader;
    std::atomic_bool m_stop{false};
};

} // namespace zev
