#pragma once

#include "engine/organized_result_map.h"
#include "extract/extraction_services.h"
#include "models/chat_model.h"
#include "older/document_classifier.h"
#include "older/duplicate_files.h"
#include "older/file_pipeline.h"
#include "older/older_timings.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zev {
class CacheManager;
}

namespace zev::older {

// The settings of one directory run, with their defaults.
struct DirectoryRunSettings {
    QString output_base_dir;
    bool is_local = false;            // a local model: the built-in one or a local server
    double confidence_threshold = 0.8; // not used by the standard driver
    bool match_existing = false;      // match against the output folder's subfolders
    std::optional<ReferenceItems> reference_items;
    QString custom_prompt;
    QString image_recognition_method = QStringLiteral("tesseract");
    QString llm_type = QStringLiteral("openai"); // the kinds of create_llm
    QString model_name = QStringLiteral("gpt-3.5-turbo");
    std::optional<QString> api_base;
    std::optional<QString> api_key;
    int max_workers = 4;
    std::optional<QString> tesseract_path; // only logged: text recognition reads its program per call
    // The finished-file count after each file, once more with the file count when aggregation starts, and
    // duplicate elimination's steps. Called from the workers, never two calls at once.
    std::function<void(int)> progress_callback;
    bool enable_aggregation = true;
    int max_categories = 8;
    bool enable_deduplication = false;
    QString language = QStringLiteral("Chinese");
    std::optional<QString> moonshot_key;
    std::optional<ModelConnectionRecord> doubao_info;
    bool speed_mode = false;
    std::optional<ModelConnectionRecord> moonshot_info;
};

// The machine's worker advice: task "local_model", "image_processing" or "online_model", the file count and
// the complexity "simple", "medium" or "complex". Callers pass thread_manager().get_workers_for_task
// (jobs/smart_thread_manager.h); tests pass a fixed count.
using WorkerAdvice = std::function<int(const QString& task_type, int file_count, const QString& file_complexity)>;

// What a run reaches outside itself, replaceable by tests.
struct DirectoryRunHooks {
    // Makes the run's model and each worker's (empty: create_robust_llm with max_retries 1, timeout 60).
    std::function<ChatModelPtr(const DirectoryRunSettings&)> make_model;
    // Whether the built-in vision model is loaded (empty: get_vision_model().is_loaded()).
    std::function<bool()> vision_model_loaded;
    CacheManager* cache = nullptr; // empty: cache_manager()
};

// Classifies the files into the organised result map without moving anything: a queue fed to plain worker
// threads that run process_single_file, a circuit breaker that pauses every worker after a burst of
// failures, a stall monitor on the calling thread that logs progress and restarts dead workers (at most 3
// recovery workers; files left after that are unclassified with "处理异常: 工作线程无法启动"), then the
// model's similarity merge, the merge pass and, when enabled, aggregation. Blocks its caller. Reports
// nothing to the organise job's checkpoint. A failure to create the output folder is raised.
OrganizedFiles process_directory(const std::vector<FileRecord>& files_to_process, const DirectoryRunSettings& settings,
    const WorkerAdvice& worker_advice, const DirectoryRunHooks& hooks = {});

// The worker count: the advice for the kind of files (empty advice: max_workers), held to max_workers;
// runs of up to 10 files get at least 2.
int calculate_optimal_workers(const std::vector<FileRecord>& files, int max_workers, bool is_local, const WorkerAdvice& worker_advice);

// The kind a failed file is counted as, from its lower-cased error text.
enum class FailureKind { Network, File, Ai, Other };
FailureKind classifyFailure(const QString& error);

// The failure counts and the circuit breaker of one run, under one lock. Times come from olderClock() and
// the open period from the timings (20 s). Thread-safe.
class DirectoryCircuitBreaker final {
public:
    struct ErrorStats {
        int network_errors = 0;
        int file_errors = 0;
        int ai_errors = 0;
        int other_errors = 0;
        int consecutive_failures = 0;
        int max_consecutive_failures = 15;
        int failedFiles() const { return network_errors + file_errors + ai_errors + other_errors; }
    };
    struct State {
        bool is_open = false;
        int failure_count = 0;
        double last_failure_time = 0;
    };
    // What should_skip_due_to_circuit_breaker decided.
    struct Decision {
        bool skip = false;
        double seconds_left = 0; // of the open period, with skip
    };

    // Records one finished file: a failure of `kind`, or a success (kind ignored). `processed` is the
    // run's finished-file count, for the error rate.
    void update_error_stats(FailureKind kind, bool success, int processed);
    // Before each file: false lets it through (closing a breaker whose open period has passed).
    Decision should_skip_due_to_circuit_breaker();

    ErrorStats errorStats() const;
    State state() const;

private:
    mutable std::mutex m_mutex;
    ErrorStats m_stats; // guarded by m_mutex
    State m_state;      // guarded by m_mutex
};

} // namespace zev::older
