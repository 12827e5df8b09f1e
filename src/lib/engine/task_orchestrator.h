#pragma once

#include "common/insertion_ordered_map.h"
#include "engine/folder_transfer.h"
#include "engine/organized_result_map.h"
#include "engine/rename_failure_marker.h"
#include "engine/refined_rule.h"
#include "engine/worker_pool.h"
#include "extract/extractor_config.h"
#include "foundation/task_options.h"
#include "models/ai_client_factory.h"
#include "models/connection_test_result.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace zev {

class ModelCallLedger;
class TaskCheckpoint;

// The public API bases the provider resolvers fall back to when the configuration names none.
struct ProviderEndpoints {
    QString openai = QStringLiteral("https://api.openai.com/v1");
    QString deepseek = QStringLiteral("https://api.deepseek.com");
    QString dashscope = QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1");
    QString moonshot = QStringLiteral("https://api.moonshot.cn/v1");
    QString volcengine_ark = QStringLiteral("https://ark.cn-beijing.volces.com/api/v3");
};

// What the built-in runtime says about its text model.
struct BuiltinModelState {
    bool loaded = false;
    QString model_path; // empty when the runtime gives none
};

inline constexpr std::chrono::milliseconds kOrganizeItemLimit{150'000};
inline constexpr std::chrono::milliseconds kFolderItemLimit{120'000};
inline constexpr std::chrono::milliseconds kRenameItemLimit{480'000};

// Services of other parts that the jobs call, and the waits they use. Every member has a working default:
// the circuit-breaker reset forgets every host's time-outs in the process-wide breaker, the built-in model's
// state comes from the process's LocalModel; tests inject short item limits.
struct OrchestratorServices {
    std::function<void()> reset_circuit_breaker;        // default: the process-wide breaker; failures are ignored
    std::function<BuiltinModelState()> builtin_model;   // default: the process's LocalModel
    std::function<ConnectionTestResult()> test_builtin_model;
    std::function<void(const QString& name, const QString& detail)> log_operation; // default: skipped
    ProviderEndpoints endpoints;
    ChatModelMaker chat_model_maker; // empty: the factory's own maker (the real servers)

    // The real waits per item. The texts of timed-out items always name the documented limits
    // (kOrganizeItemLimit, kFolderItemLimit), so a test that shortens the wait sees the user's text.
    std::chrono::milliseconds organize_item_limit = kOrganizeItemLimit;
    std::chrono::milliseconds folder_item_limit = kFolderItemLimit;
    std::chrono::milliseconds rename_item_limit = kRenameItemLimit;
    // An organise job's limit for a file's extraction in seconds; unset, or nothing for the file: the limit
    // of its type (12 s for a .doc).
    std::function<std::optional<double>(const QString& file_path)> extraction_time_limit;
    WorkerPoolTiming pool_timing;
};

// A file of an organise job.
struct FileItem {
    QString file_path; // as given
    QString file;      // its base name
    bool operator==(const FileItem&) const = default;
};

// A folder of a folder-classification job.
struct FolderItem {
    QString folder_path;
    QString folder_name;
    bool operator==(const FolderItem&) const = default;
};

// Path -> new file name (with extension), the file's own name when the model kept it, or
// kRenameFailureMarker when no name came back; in the order the files completed.
using RenameResultMap = InsertionOrderedMap<QString>;

// The engine's façade for one job: resolves and tests the model connection (init), then runs one of the
// organise, folder, rename or single-rename jobs, blocking the calling job thread (never the GUI thread)
// until every item is done. Made per job and not shared between threads; the per-item work runs on the
// job's worker pool and owns (shared) everything it touches, so abandoned workers never write into a
// later job.
class TaskOrchestrator final {
public:
    using TextSink = std::function<void(const QString&)>;
    using ProgressSink = std::function<void(int)>;
    // status_changed(path, busy, text) of the rename page's carrier, and its thread_finished().
    struct RenameSinks {
        std::function<void(const QString& file_path, bool busy, const QString& text)> status_changed;
        std::function<void()> thread_finished;
    };

    explicit TaskOrchestrator(TaskOptions options, OrchestratorServices services = {});

    // The job's stop request (set once, before a job runs). Once it is raised the job asks no model again:
    // its pool hands out no more items and stops waiting for the ones in flight (whatever they bring later
    // is dropped), no retry starts, and the job returns at once without aggregating; the result of a
    // stopped job is not to be shown. A stopped organise job's checkpoint is dropped, unless the stop is
    // an interruption.
    void set_stop_token(std::stop_token stop) { m_stop = std::move(stop); }
    bool stop_requested() const noexcept { return m_stop.stop_requested(); }
    // Raised before the stop token when the stop interrupts the job rather than cancelling it (the window
    // closes during the job): a stopped organise job then keeps its checkpoint, with every file recorded
    // so far, for the next start to resume.
    void set_interrupt_token(std::stop_token interrupt) { m_interrupt = std::move(interrupt); }

    // Resolves the connection and tests it; failure texts go to the sink (exactly one per failure).
    bool init(TextSink errormsg_signal);
    // Set when init answered false because a model server failed its connection test (not the built-in
    // model, not a stop): the address tested and the test's own text (the transport's error or the
    // server's reply), so that a window can say what to check instead of showing the raw text alone.
    struct ConnectionTestFailure {
        QString address;
        QString detail;
    };
    const std::optional<ConnectionTestFailure>& connectionTestFailure() const { return m_connectionTestFailure; }

    std::pair<bool, ModelConnectionRecord> _resolve_api_keys();
    // Restates a custom classification rule through the model. Never throws.
    static RefinedRule _refine_prompt(AIClientFactory& client_factory, const QString& custom_prompt, const QString& language);
    // Entries are paths or maps with `file_path` / `original_path`.
    static std::pair<std::vector<FileItem>, int> _filter_files(const nlohmann::ordered_json& filelist);
    static std::pair<std::vector<FolderItem>, int> _scan_folders(const QStringList& paths);

    // A resumed job (option `_resume_checkpoint`) skips the checkpoint's files and starts from its saved
    // part: the new results are folded onto the saved names and the whole map is aggregated once, so it
    // gives the tree an uninterrupted job gives.
    // When model calls failed, the result's processing_info carries "failed_model_calls",
    // "fallback_files" and "last_model_error". When the provider refused the key (HTTP 401/403) before
    // any call succeeded, the job stops: the remaining items are skipped, the error sink gets the
    // provider's message and stoppedByRefusedKey() answers true (the result is then empty).
    OrganizedFiles organize(const ProgressSink& progressChanged);
    OrganizedFiles organize_folders(const ProgressSink& progressChanged);
    bool stoppedByRefusedKey() const { return m_stoppedByRefusedKey; }
    // Each file's row text is its new name, noChangeText() or the failure marker (see RenameResultMap).
    // When calls failed because the model could not be reached, the error sink of init gets one text.
    RenameResultMap rename(const QStringList& filelist, const RenameSinks& status_signal);
    // The new name, the file's own name when the model kept it, or the failure marker.
    QString renameSingleFile(const QString& filepath, const TextSink& status_signal, const QStringList& oldname = {});
    FolderOperationReport execute_folder_operations(const OrganizedFiles& organized_folders, const ProgressSink& progressChanged);

    // "English" when the option `language`, in lower case, is "english"; else "Chinese".
    QString jobLanguage() const;
    // The rename rows' text for a file whose model kept its name.
    QString noChangeText() const;
    // What the rename job tells the user when files got no name because the model could not be reached.
    QString unreachableModelText(int files, const QString& lastError) const;

    TaskOptions options;
    std::optional<ModelConnectionRecord> aiinfo;
    std::optional<ModelConnectionRecord> moonshot_info;
    std::optional<ModelConnectionRecord> doubao_info;
    int max_worker = 4;
    bool _use_builtin_model = false;

private:
    // The rename rows' language: Chinese when the option `language` is "chinese" (its default).
    bool rowTextsInChinese() const;
    ModelConnectionRecord resolveOnline(const QString& provider);
    ModelConnectionRecord resolveLocal();
    ModelConnectionRecord moonshotRecord() const;
    void applyOnlineWorkerRule();
    const ModelConnectionRecord& connection() const; // throws when init did not resolve one
    ExtractorConfig extractorConfig(const QString& defaultPicMode, bool speedMode) const;
    std::shared_ptr<AIClientFactory> makeFactory() const;
    void resetCircuitBreaker() const;
    // After a job's items: reports a refused key (answers true: the job stopped) or notes failed calls in
    // the result.
    bool concludeModelCalls(const ModelCallLedger& ledger, OrganizedFiles& organized);
    // The organise job's aggregation of the whole map: the full one or only the duplicate merge.
    OrganizedFiles aggregateOrganized(const std::shared_ptr<AIClientFactory>& factory, OrganizedFiles organized) const;
    // After a stop: keeps the run's checkpoint when the stop is an interruption, else drops it.
    void endStoppedRun(TaskCheckpoint& checkpoint, std::uint64_t run, qsizetype recorded, double seconds) const;

    OrchestratorServices m_services;
    std::stop_token m_stop;
    std::stop_token m_interrupt;
    TextSink m_errormsg;
    bool m_stoppedByRefusedKey = false;
    std::optional<ConnectionTestFailure> m_connectionTestFailure;
};

} // namespace zev

Q_DECLARE_METATYPE(zev::RenameResultMap)
