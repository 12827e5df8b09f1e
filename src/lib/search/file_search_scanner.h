#pragma once

#include "jobs/stoppable_job.h"
#include "models/chat_model.h"
#include "search/file_search_db.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zev {

class DocumentLoader;

class ContentExtractor;

// The model connection and reader settings of one scan, as the search page builds them.
struct SearchScanOptions {
    bool islocal = false;
    QString onlinemodel;
    QString api_key; // the provider key, for the document reader's own services
    QString ai_url;  // the chat model's server address ("builtin://local" selects the built-in model)
    QString ai_key;
    QString ai_model;
};

// What a scan reaches beyond the index. Every member has a working default; tests replace them.
struct SearchScanServices {
    // The text of one file for the model: "文件名：" + stem + a blank line + the content (at most maxChars
    // characters of it), or empty text when the file gives no content. May throw.
    // Default: the document loader below, with the content extractor's time limit for the file.
    std::function<QString(const QString& path, int maxChars, const SearchScanOptions& options)> load_document;
    // The loader of the default; null: the installed one.
    std::shared_ptr<DocumentLoader> loader;
    // The default's time limit; absent: ContentExtractor::_get_dynamic_timeout of the file. A load that runs
    // longer goes on on its own thread to its end and its answer is dropped.
    std::optional<std::chrono::milliseconds> load_time_limit;
    // The scan's one chat model, made on first use. May throw. Default: create_llm("custom", ...).
    std::function<ChatModelPtr(const SearchScanOptions& options)> make_chat_model;
    // How often the scan thread looks at the stop flag while a model call runs.
    std::chrono::milliseconds model_poll_interval { 500 };
};

// The summary and keywords the analysis gives one file.
struct SearchFileAnalysis {
    QString summary;
    QString keywords;
};

// Fills the search index for one folder: walks it for known extensions, skips paths already indexed and
// writes one row per new file, with a model-written summary and keywords for documents and images and
// keywords from the file name for everything else (and whenever the model gives nothing).
//
// Threads: made on the GUI thread and never moved; `run` executes on the scan thread (the only writer of the
// index, through that thread's own connection) and emits every signal there, so receivers get them queued.
// `stop` / `request_stop` may be called from any thread at any time. Nothing escapes `run`.
class FileSearchScanner final : public QObject, public StoppableJob {
    Q_OBJECT
public:
    // The 28 extensions whose content goes to the model, and the 70 indexed at all (lower case, dotted).
    static const QSet<QString>& AI_ANALYZABLE_EXTENSIONS();
    static const QSet<QString>& ALL_SCAN_EXTENSIONS();

    // `db` is the window's store; the scanner keeps its own handle on the same index file, so a scan that
    // outlives the window still writes to a valid object.
    FileSearchScanner(QString scan_dir, SearchScanOptions options, const FileSearchDB& db,
                      SearchScanServices services = {}, QObject* parent = nullptr);
    ~FileSearchScanner() override;

    // The whole scan on the calling thread; returns when it ended (one `scan_finished` or `error_occurred`).
    void run();
    void stop() noexcept { m_stop.store(true); }
    void request_stop() noexcept override { stop(); }
    bool stop_requested() const noexcept { return m_stop.load(); }

    // Files written so far by this scan.
    int analyzed_files() const noexcept { return m_analyzed.load(); }

    // Up to ten parts of at least two characters of the name (without its last extension), split at
    // "-", "_", white space, ".", brackets and parentheses (also the full-width ones), joined by ",".
    static QString _extract_keywords_from_name(const QString& file_name);
    // The one user message that asks the model about a file.
    static QString search_keyword_prompt(const QString& file_name, const QString& content);
    // Reads the model's reply: fences and think blocks removed, then a JSON object with text (or a list of
    // texts) under `summary` and `keywords`; the summary is cut to 200 characters, the keywords to 500.
    // Throws zev::Error when the reply is not such an object.
    static SearchFileAnalysis parse_search_reply(const QString& reply);

Q_SIGNALS:
    void progress_changed(int current, int total, const QString& file_name);
    void scan_finished(bool success, const QString& message);
    void error_occurred(const QString& message);

private:
    struct Stopped { }; // thrown inside the scan when a stop check finds the flag set

    void scan();
    QStringList _collect_files();
    SearchFileAnalysis _analyze_file_with_ai(const QString& file_path, const QString& file_name);
    QString loadContent(const QString& file_path);
    QString askModel(const QString& prompt);
    void checkStop() const;
    void finishCancelled(std::int64_t task_id);

    const QString m_scanDir;
    const SearchScanOptions m_options;
    FileSearchDB m_db;
    SearchScanServices m_services;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_analyzed { 0 };
    ChatModelPtr m_chatModel;                      // scan thread only; made on first use
};

} // namespace zev
