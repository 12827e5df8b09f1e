/*
 * Classifies the files of one run on worker threads that share a queue, and returns them filed by
 * category. Each worker takes a file, classifies it with a chat model of its own thread, reports
 * the outcome to a circuit breaker that can pause the workers, and files the result under a lock.
 * The calling thread meanwhile watches for stalls, then waits a limited time for the workers,
 * closes the run and only then merges and aggregates the categories. Closing has to come first,
 * because the threads are detached and may still hand in results.
 */
#include "older/directory_driver.h"

#include "common/error.h"
#include "foundation/crash_handler.h"
#include "foundation/logger.h"
#include "models/local_vision_model.h"
#include "older/cache_manager.h"
#include "older/category_merging.h"
#include "older/client_setup.h"
#include "older/run_models.h"
#include "older/time_limits.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

namespace zev::older {

namespace {

// Consecutive checks without progress before the monitor acts. Progress sets the count back to 0.
constexpr int kStallLimit = 20;
// Limit on recoveries over the whole run. Each one starts a single worker, and progress in between
// does not give a used recovery back.
constexpr int kMaxRecoveryWorkers = 3;

// Entries are lower case with a leading dot, the form extensionOf() returns, so a plain contains()
// is enough. Both the worker count and the limit for the local vision model rest on this list.
const QStringList& imageExtensions()
{
    static const QStringList extensions{QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"), QStringLiteral(".png"),
        QStringLiteral(".jpeg"), QStringLiteral(".tiff"), QStringLiteral(".webp")};
    return extensions;
}

QString extensionOf(const FileRecord& record)
{
    // Takes only the part after the last dot, in lower case: "Scan.Final.JPG" gives ".jpg". A name
    // without a suffix gives an empty string, which is in none of the lists and so counts as a
    // complex file.
    const QString suffix = QFileInfo(recordPath(record)).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

QString fileNameOf(const FileRecord& record)
{
    // The record's own "file" entry wins. If it is absent or not a string, the name is cut from
    // the path, so a malformed record does not throw here.
    const auto it = record.find("file");
    if (it != record.end() && it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QFileInfo(recordPath(record)).fileName();
}

// Takes a fraction, not a percentage: 0.825 gives "82.5%".
QString percentText(double fraction) { return QString::number(fraction * 100, 'f', 1) + QLatin1Char('%'); }

// The comparison is case-sensitive, so callers pass lower-cased text. The words go through
// fromUtf8 because some of them are Chinese.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.contains(QString::fromUtf8(word)))
            return true;
    return false;
}

// The files of a run, first in first out, with the count of files not yet marked done. Thread-safe.
class FileQueue final {
public:
    // The unfinished count starts at the number of files and covers queued files as well as those
    // a worker holds, so an empty queue does not yet mean that the work is done.
    explicit FileQueue(const std::vector<FileRecord>& files)
        : m_items(files.begin(), files.end())
        , m_unfinished(static_cast<int>(files.size()))
    {
    }
    // The answer can be outdated as soon as the lock is released, since another worker may take
    // the last file. Callers must still handle an empty take().
    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }
    // Never waits.
    std::optional<FileRecord> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        FileRecord record = std::move(m_items.front());
        m_items.pop_front();
        return record;
    }
    // Must be called exactly once for each record taken. One call too few would leave
    // waitAllDone() waiting; one too many would release it while a file is still being worked on.
    void markDone()
    {
        std::lock_guard lock(m_mutex);
        if (--m_unfinished <= 0)
            m_allDone.notify_all();
    }
    void waitAllDone()
    {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first wait, so a count that already reached zero
        // returns at once and an earlier notification is not missed.
        m_allDone.wait(lock, [this] { return m_unfinished <= 0; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_allDone;
    std::deque<FileRecord> m_items; // guarded by m_mutex
    int m_unfinished = 0;           // guarded by m_mutex
};

// One worker thread as the monitor and the collection see it.
struct WorkerSlot {
    QString name;
    // Starts as true, so a worker whose thread has not been scheduled yet already counts as live.
    // It is cleared under m_workersMutex, which lets waitForWorker() wait on it without missing
    // the change.
    std::atomic<bool> alive{true};
};

// The shared state of one process_directory call. Workers hold it by shared_ptr, so a late worker may
// outlive the call; once the run is closed, whatever it hands in is dropped.
class DirectoryRun final : public std::enable_shared_from_this<DirectoryRun> {
public:
    DirectoryRun(const std::vector<FileRecord>& files, const SingleFileSettings& settings, RunModels::Maker maker)
        : queue(files)
        , fileSettings(withGuardedProgress(settings))
        , models(std::move(maker))
    {
    }

    void handle_result(const FileResult& result);
    void worker(const QString& name);
    // Starts a detached worker thread.
    void startWorker(const QString& name);
    int liveWorkers() const;
    int startedWorkers() const;
    // Waits up to `seconds` for the worker to end; false when it is still alive.
    bool waitForWorker(const std::shared_ptr<WorkerSlot>& slot, double seconds);
    std::vector<std::shared_ptr<WorkerSlot>> workerSlots() const;
    // Files every file still queued as unclassified with `error`.
    void drainQueue(const QString& error);
    // Ends the collection: takes the result map out; later results are dropped.
    OrganizedFiles close();

    FileQueue queue;
    PipelineRunState pipeline;
    DirectoryCircuitBreaker breaker;
    // Fixed at construction, so all workers read it without a lock. Its progress callback is
    // already the guarded one.
    const SingleFileSettings fileSettings;

private:
    // The per-file step calls the progress callback under the pipeline lock; once close() has set
    // m_progressClosed under that lock, a late worker's call is dropped and never reaches the caller.
    SingleFileSettings withGuardedProgress(SingleFileSettings settings)
    {
        // The wrapper captures a plain pointer to the run. A shared_ptr would form a cycle,
        // because the wrapper is stored in a member of the run, and each worker already keeps the
        // run alive through its own shared_ptr.
        if (settings.progress_callback)
            settings.progress_callback = [this, callback = settings.progress_callback](int count) {
                if (!m_progressClosed)
                    callback(count);
            };
        return settings;
    }
    ChatModelPtr threadModel(const QString& name);
    void renewThreadModel(const QString& name);
    void recordOutcome(const FileResult& result, const QString& name);

    RunModels models;

    std::mutex m_resultMutex;
    // Filled only by handle_result() and moved out once by close().
    OrganizedFiles m_result; // guarded by m_resultMutex
    bool m_closed = false;   // guarded by m_resultMutex
    bool m_progressClosed = false; // guarded by pipeline.lock

    mutable std::mutex m_workersMutex;
    std::condition_variable m_workerEnded;
    // Slots are not removed when a worker ends, so the list also holds finished and recovery
    // workers: 4 workers and 1 recovery give 5 started.
    std::vector<std::shared_ptr<WorkerSlot>> m_workers; // guarded by m_workersMutex
};

// Gives the calling thread's model, made on first use. The size before and after serves only to
// decide whether a creation is logged.
ChatModelPtr DirectoryRun::threadModel(const QString& name)
{
    const int before = models.size();
    ChatModelPtr model = models.forCurrentThread();
    if (models.size() > before)
        logger().info(QStringLiteral("🔧 线程 ") + name + QStringLiteral(" 创建了独立的 LLM 实例"));
    return model;
}

// Drops the calling thread's model and builds a new one at once, so the next file does not run on
// the connection that just failed. A failure while building passes to the caller.
void DirectoryRun::renewThreadModel(const QString& name)
{
    models.invalidateCurrentThread();
    logger().info(QStringLiteral("🔄 线程 ") + name + QStringLiteral(" 已销毁 LLM 实例"));
    (void)threadModel(name);
}

void DirectoryRun::recordOutcome(const FileResult& result, const QString& name)
{
    // Success means that no error text is set, so a skipped file without one also counts as a
    // success and lowers the failure count.
    if (!result.error) {
        breaker.update_error_stats(FailureKind::Other, true, pipeline.processed_count);
        return;
    }
    const FailureKind kind = classifyFailure(*result.error);
    breaker.update_error_stats(kind, false, pipeline.processed_count);
    // Only network failures cost a new model, since file and model-answer errors would come back
    // with a fresh instance too. If rebuilding throws, worker() catches it and files the record as
    // failed.
    if (kind == FailureKind::Network)
        renewThreadModel(name);
}

// Works until the queue is empty. There are two layers of handling: the inner one turns a failure
// on one file into a failed result, the outer one catches what goes wrong around it, so that the
// loop goes on.
void DirectoryRun::worker(const QString& name)
{
    const QString id = QString::number(currentThreadNumericId());
    logger().info(QStringLiteral("工作线程 ") + name + QStringLiteral("(") + id + QStringLiteral(") 启动"));
    (void)threadModel(name); // a failure here ends the worker before it takes a file

    while (!queue.empty()) {
        try {
            // The breaker is asked before a file is taken. While it is open the files stay in the
            // queue and are not lost to a worker that is only waiting.
            const DirectoryCircuitBreaker::Decision decision = breaker.should_skip_due_to_circuit_breaker();
            if (decision.skip) {
                logger().warning(QStringLiteral("线程 ") + name + QStringLiteral(": 断路器已打开，跳过处理。剩余等待时间: ")
                    + QString::number(decision.seconds_left, 'f', 1) + QStringLiteral("秒"));
                sleepSeconds(timings().breaker_pause);
                continue;
            }
            std::optional<FileRecord> record = queue.take();
            // Another worker took the last file between the empty() test and take(), so there is
            // nothing left to do.
            if (!record)
                break;
            // Marks the file done when the scope ends, on success and on failure alike. As it is
            // declared before the inner try, it runs after handle_result(), so waitAllDone() does
            // not return before the result is filed.
            struct DoneMark {
                FileQueue& queue;
                ~DoneMark() { queue.markDone(); }
            } done{queue};
            try {
                const FileResult result = process_single_file(*record, threadModel(name), pipeline, fileSettings);
                // Comes before handle_result(), because it may throw while renewing the model. The
                // file is then not filed yet, and the handler below files it once, as failed.
                recordOutcome(result, name);
                handle_result(result);
            } catch (...) {
                const Error error = Error::fromCurrentException();
                logger().error(QStringLiteral("线程 ") + id + QStringLiteral(" 处理文件时出错: ") + error.text());
                // An exception counts as Other whatever its text says. The text decides only
                // whether the thread gets a new model.
                breaker.update_error_stats(FailureKind::Other, false, pipeline.processed_count);
                if (containsAny(error.text().toLower(), {"timeout", "ssl", "connection", "超时"})) {
                    // Has its own handler so that a failed rebuild does not skip the lines below,
                    // which file the record as failed.
                    try {
                        renewThreadModel(name);
                    } catch (...) {
                        logger().error(QStringLiteral("线程 ") + id + QStringLiteral(" 重建 LLM 实例失败: ")
                            + Error::fromCurrentException().text());
                    }
                }
                FileResult failed;
                failed.file_info = *record;
                failed.error = QStringLiteral("处理异常: ") + error.text();
                handle_result(failed);
            }
        } catch (...) {
            logger().error(QStringLiteral("工作线程 ") + id + QStringLiteral(" 出现严重错误: ") + Error::fromCurrentException().text());
            breaker.update_error_stats(FailureKind::Other, false, pipeline.processed_count);
            // The pause keeps a worker that fails again and again from spinning through the loop.
            sleepSeconds(timings().worker_error_pause);
        }
    }
    // Models belong to a thread, so each worker releases its own before it ends. A failure to do
    // so is ignored, as the work is already finished.
    try {
        models.invalidateCurrentThread();
    } catch (...) {
    }
    logger().info(QStringLiteral("工作线程 ") + id + QStringLiteral(" 结束"));
}

// The slot is listed before the thread starts, so the monitor and the final wait see the worker
// from the beginning. The run must be owned by a shared_ptr, or shared_from_this() throws.
void DirectoryRun::startWorker(const QString& name)
{
    auto slot = std::make_shared<WorkerSlot>();
    slot->name = name;
    {
        std::lock_guard lock(m_workersMutex);
        m_workers.push_back(slot);
    }
    // The thread holds the run by shared_ptr. Since it is detached, this keeps the queue, the
    // settings and the locks valid for a worker that ends after process_directory() has returned.
    std::thread([self = shared_from_this(), slot] {
        thread_exception_handler(slot->name, [&] { self->worker(slot->name); }, true);
        // Clearing the flag and notifying under the mutex means that a waiter cannot test the
        // flag, miss the change and then sleep on until its time runs out.
        std::lock_guard lock(self->m_workersMutex);
        slot->alive = false;
        self->m_workerEnded.notify_all();
    }).detach();
}

int DirectoryRun::liveWorkers() const
{
    std::lock_guard lock(m_workersMutex);
    int live = 0;
    for (const auto& slot : m_workers)
        live += slot->alive ? 1 : 0;
    return live;
}

int DirectoryRun::startedWorkers() const
{
    std::lock_guard lock(m_workersMutex);
    return static_cast<int>(m_workers.size());
}

// The predicate guards against spurious wake-ups and the end of other workers, which signal the
// same condition variable.
bool DirectoryRun::waitForWorker(const std::shared_ptr<WorkerSlot>& slot, double seconds)
{
    std::unique_lock lock(m_workersMutex);
    return m_workerEnded.wait_for(lock, secondsOf(seconds), [&] { return !slot->alive; });
}

// Returns a copy of the list, so the caller can wait on each slot without holding the mutex that
// an ending worker needs.
std::vector<std::shared_ptr<WorkerSlot>> DirectoryRun::workerSlots() const
{
    std::lock_guard lock(m_workersMutex);
    return m_workers;
}

// Used when no worker is left to take the files. Each record is also marked done, otherwise the
// monitor's final waitAllDone() would not return.
void DirectoryRun::drainQueue(const QString& error)
{
    while (std::optional<FileRecord> record = queue.take()) {
        FileResult failed;
        failed.file_info = std::move(*record);
        failed.error = error;
        handle_result(failed);
        queue.markDone();
    }
}

// Files one result, testing in a fixed order: an empty result, a closed run, a skip, a
// classification, and finally an error. A skipped file is only logged and appears neither in a
// category nor among the unclassified.
void DirectoryRun::handle_result(const FileResult& result)
{
    if (result.file_info.is_null() && !result.classification && !result.skip && !result.error) {
        logger().warning(QStringLiteral("处理文件时返回了空结果"));
        return;
    }
    const QString name = fileNameOf(result.file_info);
    std::lock_guard lock(m_resultMutex);
    // Tested under the same lock that close() takes, so a late worker cannot write into the map
    // after it has been moved out.
    if (m_closed) {
        logger().debug(QStringLiteral("运行已结束，丢弃迟到的结果: ") + name);
        return;
    }
    if (result.skip) {
        logger().debug(QStringLiteral("跳过文件 ") + name + QStringLiteral(": ")
            + (result.reason.isEmpty() ? QStringLiteral("未知原因") : result.reason));
        return;
    }
    if (result.classification) {
        const FiledPlace place = fileIntoCategories(m_result, recordPath(result.file_info), name, *result.classification);
        logger().info(QStringLiteral("已将文件 ") + name + QStringLiteral(" 分类到 ") + place.category + QLatin1Char('/') + place.subcategory
            + QStringLiteral(" 类别 (置信度: ") + QString::number(result.classification->confidence, 'f', 2) + QStringLiteral(")"));
        return;
    }
    // A result with neither skip, classification nor error text still ends up unclassified, with a
    // generic message, so the file does not vanish from the outcome.
    const QString error = result.error && !result.error->isEmpty() ? *result.error : QStringLiteral("未知错误");
    m_result.unclassified.push_back({recordPath(result.file_info), name, {}, error});
    logger().error(QStringLiteral("处理文件 ") + name + QStringLiteral(" 时出错: ") + error);
}

// Ends the run in two separate steps. Progress is shut off under the pipeline lock, then the
// results under theirs. The two locks are not held together, so no lock order arises between them.
OrganizedFiles DirectoryRun::close()
{
    {
        std::lock_guard lock(pipeline.lock);
        m_progressClosed = true;
    }
    std::lock_guard lock(m_resultMutex);
    m_closed = true;
    return std::move(m_result);
}

// The stall monitor of the calling thread: logs progress every few seconds and restarts the workers
// when none is left and nothing moved for kStallLimit checks.
void monitorStalls(DirectoryRun& run, int total)
{
    using Clock = std::chrono::steady_clock;
    // Measured on the steady clock, so a change of the system time neither fakes nor hides a
    // stall.
    const auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    Clock::time_point lastCheck = Clock::now();
    int lastCount = run.pipeline.processed_count;
    int stalls = 0;
    int recoveries = 0;
    while (!run.queue.empty()) {
        const OlderTimings t = timings();
        // The poll interval is separate from stall_after: the loop notices an empty queue after a
        // short sleep, while progress is judged only once stall_after seconds have passed.
        sleepSeconds(t.stall_poll);
        if (seconds(lastCheck) < t.stall_after)
            continue;
        const int count = run.pipeline.processed_count;
        // A stall means that the processed count did not move between two checks while files are
        // still queued.
        if (count == lastCount && !run.queue.empty()) {
            ++stalls;
            const int live = run.liveWorkers();
            const QString progress = QString::number(stalls) + QLatin1Char('/') + QString::number(kStallLimit);
            if (live > 0)
                logger().info(QStringLiteral("处理进度暂停 (") + progress + QStringLiteral(") - 线程正常运行中，可能在处理复杂文件"));
            else
                logger().warning(QStringLiteral("检测到处理停滞 (") + progress + QStringLiteral(") - 无活跃线程"));
            if (stalls >= kStallLimit) {
                if (live > 0) {
                    logger().warning(QStringLiteral("线程运行中但长时间无进度，可能在处理复杂文件（PDF/大图片）"));
                    logger().warning(QStringLiteral("活跃线程数: ") + QString::number(live) + QLatin1Char('/')
                        + QString::number(run.startedWorkers()));
                    // Live workers are left alone, as one large file may explain the silence.
                    // Going back to 10 rather than 0 repeats the warning after 10 more stalled
                    // checks instead of 20.
                    stalls = 10;
                } else if (recoveries < kMaxRecoveryWorkers) {
                    logger().error(QStringLiteral("所有工作线程已停止，尝试恢复..."));
                    ++recoveries;
                    // One worker is enough to tell whether workers can run again, and it takes on
                    // the remaining queue. The stall count starts afresh, which gives it a full 20
                    // checks to show progress.
                    run.startWorker(QStringLiteral("Recovery-Worker-1"));
                    logger().info(QStringLiteral("重新启动了 1 个恢复线程"));
                    stalls = 0;
                } else {
                    logger().error(QStringLiteral("恢复线程也已停止 (") + QString::number(kMaxRecoveryWorkers)
                        + QStringLiteral(" 次)，剩余文件记为未分类"));
                    // Reached when all 3 recoveries are used and another 20 stalled checks found
                    // no live worker. Emptying the queue ends the loop, with each remaining file
                    // recorded as unclassified.
                    run.drainQueue(QStringLiteral("处理异常: 工作线程无法启动"));
                }
            }
        } else {
            stalls = 0;
        }
        const double failed = run.breaker.errorStats().failedFiles();
        // With nothing processed yet the rate is 0, which avoids a division by zero.
        const double errorRate = count > 0 ? failed / count : 0.0;
        logger().info(QStringLiteral("处理进度: ") + QString::number(count) + QLatin1Char('/') + QString::number(total) + QStringLiteral(" (速度: ")
            + QString::number((count - lastCount) / t.stall_after, 'f', 1) + QStringLiteral("文件/秒, 错误率: ") + percentText(errorRate)
            + QStringLiteral(")"));
        // Needs more than 10 processed files, so that a few early failures do not raise the
        // warning: 6 failures in 9 files stay silent, 7 in 12 (58.3%) do not.
        if (errorRate > 0.5 && count > 10)
            logger().warning(QStringLiteral("错误率较高 (") + percentText(errorRate) + QStringLiteral(")，请检查网络连接和API配置"));
        lastCheck = Clock::now();
        lastCount = count;
    }
    // An empty queue says only that the last files were taken. This blocks until the workers
    // holding them have marked them done.
    run.queue.waitAllDone();
}

// The total is the number of files after deduplication. With 50 files, 48 processed and 6 failed,
// it reports 42 successes and a rate of 84.0%.
void logStatistics(DirectoryRun& run, int total, double elapsed)
{
    const DirectoryCircuitBreaker::ErrorStats stats = run.breaker.errorStats();
    const int failed = stats.failedFiles();
    const int succeeded = run.pipeline.processed_count - failed;
    logger().info(QStringLiteral("=== 处理完成统计 ==="));
    logger().info(QStringLiteral("总耗时: ") + QString::number(elapsed, 'f', 2) + QStringLiteral(" 秒"));
    logger().info(QStringLiteral("总文件数: ") + QString::number(total));
    logger().info(QStringLiteral("成功处理: ") + QString::number(succeeded));
    logger().info(QStringLiteral("失败数量: ") + QString::number(failed));
    logger().info(QStringLiteral("成功率: ") + percentText(double(succeeded) / std::max(total, 1)));
    if (failed > 0) {
        logger().info(QStringLiteral("网络错误: ") + QString::number(stats.network_errors));
        logger().info(QStringLiteral("文件错误: ") + QString::number(stats.file_errors));
        logger().info(QStringLiteral("AI错误: ") + QString::number(stats.ai_errors));
        logger().info(QStringLiteral("其他错误: ") + QString::number(stats.other_errors));
    }
    if (run.breaker.state().is_open)
        logger().warning(QStringLiteral("注意: 断路器处于打开状态，部分文件可能未被处理"));
}

// Used for the run's own model and, through the maker, for the model of each worker thread. A hook
// replaces the standard construction in both cases.
ChatModelPtr makeRunModel(const DirectoryRunSettings& settings, const DirectoryRunHooks& hooks)
{
    if (hooks.make_model)
        return hooks.make_model(settings);
    return create_robust_llm(settings.llm_type, settings.model_name, settings.api_base, settings.api_key, 0, 1, 60);
}

// The hook is asked first, and the process-wide vision model only when there is no hook.
bool visionModelLoaded(const DirectoryRunHooks& hooks)
{
    return hooks.vision_model_loaded ? hooks.vision_model_loaded() : get_vision_model().is_loaded();
}

QString presence(bool given) { return given ? QStringLiteral("已提供") : QStringLiteral("未提供"); }

// For the Moonshot key it logs only whether one is given, never its value. Keep it that way when
// adding settings to the banner.
void logBanner(const DirectoryRunSettings& settings, int files)
{
    const QString rule(80, QLatin1Char('='));
    logger().info(rule);
    logger().info(QStringLiteral("📁 [目录处理-开始] 文件数=") + QString::number(files) + QStringLiteral(", 线程数=")
        + QString::number(settings.max_workers));
    logger().info(QStringLiteral("   模型类型: ") + settings.llm_type);
    logger().info(QStringLiteral("   模型: ") + settings.model_name);
    logger().info(QStringLiteral("   API地址: ") + settings.api_base.value_or(QStringLiteral("None")));
    logger().info(QStringLiteral("   图片识别方式: ") + settings.image_recognition_method);
    logger().info(QStringLiteral("   语言: ") + settings.language);
    logger().info(QStringLiteral("   智能聚合: ") + (settings.enable_aggregation ? QStringLiteral("True") : QStringLiteral("False")));
    logger().info(QStringLiteral("   最大分类数: ") + QString::number(settings.max_categories));
    logger().info(QStringLiteral("   Moonshot密钥: ") + presence(settings.moonshot_key && !settings.moonshot_key->isEmpty()));
    logger().info(rule);
}

} // namespace

// Sorts an error text by the first group with a matching word, so the order decides: "model file
// missing" is File because "file" is tested before "model", and "connection to model lost" is
// Network.
FailureKind classifyFailure(const QString& error)
{
    const QString lower = error.toLower();
    if (containsAny(lower, {"network", "timeout", "connection", "api", "ssl", "超时"}))
        return FailureKind::Network;
    if (containsAny(lower, {"file", "permission", "not found"}))
        return FailureKind::File;
    if (containsAny(lower, {"ai", "model", "classification"}))
        return FailureKind::Ai;
    return FailureKind::Other;
}

// Keeps two tallies. The counts by kind only grow and feed the statistics, while failure_count
// falls with successes and drives the breaker together with the run of consecutive failures.
void DirectoryCircuitBreaker::update_error_stats(FailureKind kind, bool success, int processed)
{
    std::lock_guard lock(m_mutex);
    if (success) {
        m_stats.consecutive_failures = 0;
        // Each success outweighs two failures, down to zero at the lowest.
        m_state.failure_count = std::max(0, m_state.failure_count - 2);
        // A success can arrive while the breaker is open, from a worker that took its file
        // earlier. With a failure count of 7 it drops to 5, so the breaker closes before the
        // cool-down ends.
        if (m_state.is_open && m_state.failure_count <= 5) {
            m_state.is_open = false;
            m_state.failure_count = 0;
            logger().info(QStringLiteral("断路器提前重置，因为最近处理成功且失败次数较少"));
        }
        return;
    }
    switch (kind) {
    case FailureKind::Network: ++m_stats.network_errors; break;
    case FailureKind::File: ++m_stats.file_errors; break;
    case FailureKind::Ai: ++m_stats.ai_errors; break;
    case FailureKind::Other: ++m_stats.other_errors; break;
    }
    ++m_stats.consecutive_failures;
    ++m_state.failure_count;
    // Set again by each failure, also while the breaker is open. The cool-down therefore runs from
    // the latest failure, not from the moment of opening.
    m_state.last_failure_time = olderClock();
    // Uses the reduced failure count. 33 failures in 40 processed files give 0.825 and open the
    // breaker; 33 in 60 give 0.55 and do not, so there the limit of 80 applies.
    const double errorRate = processed > 0 ? double(m_state.failure_count) / processed : 0.0;
    QString reason;
    if (m_stats.consecutive_failures >= m_stats.max_consecutive_failures)
        reason = QStringLiteral("连续失败次数过多: ") + QString::number(m_stats.consecutive_failures);
    else if (m_state.failure_count >= 30 && errorRate > 0.8)
        reason = QStringLiteral("总失败次数过多且错误率过高: ") + QString::number(m_state.failure_count) + QStringLiteral(" 次失败, 错误率: ")
            + percentText(errorRate);
    else if (m_state.failure_count >= 80)
        reason = QStringLiteral("总失败次数过多: ") + QString::number(m_state.failure_count) + QStringLiteral(" (阈值: 80)");
    if (reason.isEmpty())
        return;
    m_state.is_open = true;
    logger().warning(QStringLiteral("断路器已打开，暂停处理。原因: ") + reason);
}

// Besides answering, it closes the breaker once the cool-down is over, so no timer is needed. The
// first worker to ask after that resumes the work for all.
DirectoryCircuitBreaker::Decision DirectoryCircuitBreaker::should_skip_due_to_circuit_breaker()
{
    std::lock_guard lock(m_mutex);
    if (!m_state.is_open)
        return {};
    // With a cool-down of 60 seconds, for example, and the last failure 45 seconds ago, the answer
    // is to skip, with 15 seconds left.
    const double openFor = olderClock() - m_state.last_failure_time;
    const double period = timings().breaker_cool_down;
    if (openFor > period) {
        m_state.is_open = false;
        // The run of consecutive failures is not cleared here. If that run had opened the breaker,
        // the next failure opens it again, unless a success comes first.
        m_state.failure_count = 0;
        logger().info(QStringLiteral("断路器已重置，恢复处理"));
        return {};
    }
    return {true, period - openFor};
}

// Returns a copy made under the lock, so the counts belong to one moment even while workers go on
// reporting.
DirectoryCircuitBreaker::ErrorStats DirectoryCircuitBreaker::errorStats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

DirectoryCircuitBreaker::State DirectoryCircuitBreaker::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

// Chooses the number of workers from the mix of file types, the advice function and the given
// maximum. It only counts and logs; the threads are started by process_directory().
int calculate_optimal_workers(const std::vector<FileRecord>& files, int max_workers, bool is_local, const WorkerAdvice& worker_advice)
{
    static const QStringList simpleExtensions{QStringLiteral(".md"), QStringLiteral(".csv"), QStringLiteral(".log"), QStringLiteral(".rtf"),
        QStringLiteral(".txt"), QStringLiteral(".json")};
    int simple = 0;
    int complex = 0;
    int images = 0;
    for (const FileRecord& record : files) {
        const QString extension = extensionOf(record);
        if (simpleExtensions.contains(extension))
            ++simple;
        else if (imageExtensions().contains(extension))
            ++images;
        else
            ++complex;
    }
    const int count = static_cast<int>(files.size());
    // Without an advice function the maximum itself serves as the advice.
    int advice = max_workers;
    if (worker_advice) {
        // For an online model the file mix does not matter. For a local one, 6 images among 10
        // files (6 > 5) ask for image advice, and 8 simple files among 10 (8 > 7) for simple
        // advice; other mixes count as medium.
        if (!is_local)
            advice = worker_advice(QStringLiteral("online_model"), count, QStringLiteral("medium"));
        else if (images > count / 2.0)
            advice = worker_advice(QStringLiteral("image_processing"), count, QStringLiteral("complex"));
        else if (simple > count * 0.7)
            advice = worker_advice(QStringLiteral("local_model"), count, QStringLiteral("simple"));
        else
            advice = worker_advice(QStringLiteral("local_model"), count, QStringLiteral("medium"));
    }
    int workers = 0;
    // Up to 3 files the advice is not used: one file with a maximum of 8 gives max(2, min(1, 8)) =
    // 2. From 4 to 10 files the advice counts, still with at least two workers. Above 10 there is
    // no lower bound, so advice of 1 is followed.
    if (count <= 3)
        workers = std::max(2, std::min(count, max_workers));
    else if (count <= 10)
        workers = std::max(2, std::min(advice, max_workers));
    else
        workers = std::min(advice, max_workers);
    logger().info(QStringLiteral("文件分析: 简单文件 ") + QString::number(simple) + QStringLiteral(" 个，复杂文件 ") + QString::number(complex)
        + QStringLiteral(" 个，图片文件 ") + QString::number(images) + QStringLiteral(" 个"));
    logger().info(QStringLiteral("推荐线程数: ") + QString::number(workers) + QStringLiteral(" (系统最大: ") + QString::number(max_workers)
        + QStringLiteral(")"));
    return workers;
}

// Runs on the calling thread until the result is complete. A failing model gives a result with all
// files unclassified, whereas an output directory that cannot be made throws, so callers must
// handle both.
OrganizedFiles process_directory(const std::vector<FileRecord>& files_to_process, const DirectoryRunSettings& settings,
    const WorkerAdvice& worker_advice, const DirectoryRunHooks& hooks)
{
    const auto started = std::chrono::steady_clock::now();
    logBanner(settings, static_cast<int>(files_to_process.size()));

    std::vector<FileRecord> files = files_to_process;
    if (settings.enable_deduplication) {
        logger().info(QStringLiteral("启用文件去重功能"));
        // Deduplication comes before anything that counts files, so the total, the worker count
        // and the statistics refer to the remaining files.
        files = deduplicate_files_by_content(files, settings.progress_callback);
    } else {
        logger().info(QStringLiteral("文件去重功能已禁用"));
    }
    if (files.empty()) {
        logger().warning(QStringLiteral("没有文件需要处理"));
        return {};
    }
    if (settings.tesseract_path && !settings.tesseract_path->isEmpty())
        logger().info(QStringLiteral("存在tesseract_path ") + *settings.tesseract_path);

    // Kept by the calling thread for merging and aggregating at the end. Creating it now also
    // shows a bad configuration before any worker starts.
    ChatModelPtr runModel;
    try {
        runModel = makeRunModel(settings, hooks);
        logger().info(QStringLiteral("LLM初始化成功: ") + settings.llm_type + QLatin1Char('/') + settings.model_name);
    } catch (...) {
        const QString error = QStringLiteral("LLM初始化失败: ") + Error::fromCurrentException().text();
        logger().error(error);
        OrganizedFiles failed;
        for (const FileRecord& record : files)
            failed.unclassified.push_back({recordPath(record), fileNameOf(record), {}, error});
        return failed;
    }

    if (!QDir().mkpath(settings.output_base_dir))
        throw Error(QStringLiteral("OSError"), QStringLiteral("无法创建输出目录: ") + settings.output_base_dir);

    SingleFileSettings fileSettings;
    fileSettings.match_existing = settings.match_existing;
    if (settings.match_existing) {
        fileSettings.existing_categories = get_existing_categories(settings.output_base_dir);
        // Without existing categories there is nothing to match against, so matching is switched
        // off for this run and files are classified the default way.
        if (fileSettings.existing_categories.isEmpty()) {
            logger().warning(QStringLiteral("警告：输出目录下没有找到任何分类目录，将使用默认分类方式"));
            fileSettings.match_existing = false;
        }
    }
    const int total = static_cast<int>(files.size());
    fileSettings.api_key = settings.api_key.value_or(QString());
    fileSettings.is_local = settings.is_local;
    fileSettings.custom_prompt = settings.custom_prompt;
    fileSettings.image_recognition_method = settings.image_recognition_method;
    // The plain callback goes in here; the run wraps it so that calls after close() are dropped.
    fileSettings.progress_callback = settings.progress_callback;
    fileSettings.total_files = total;
    fileSettings.reference_items = settings.reference_items;
    fileSettings.language = settings.language;
    fileSettings.enable_cache = true;
    fileSettings.cache = hooks.cache;
    fileSettings.online_model = settings.model_name;
    fileSettings.api_base = settings.api_base;
    fileSettings.model_name = settings.model_name;
    fileSettings.moonshot_key = settings.moonshot_key;
    fileSettings.doubao_info = settings.doubao_info;
    fileSettings.speed_mode = settings.speed_mode;
    fileSettings.moonshot_info = settings.moonshot_info;

    logger().info(QStringLiteral("共找到 ") + QString::number(total) + QStringLiteral(" 个文件需要处理"));
    // Must be a shared_ptr, as the workers extend the life of the run. The maker copies settings
    // and hooks because a late worker may need a model after the caller's references are gone.
    auto run = std::make_shared<DirectoryRun>(files, fileSettings, [settings, hooks] { return makeRunModel(settings, hooks); });

    int workers = calculate_optimal_workers(files, settings.max_workers, settings.is_local, worker_advice);
    try {
        const bool hasImage = std::any_of(files.begin(), files.end(), [](const FileRecord& r) { return imageExtensions().contains(extensionOf(r)); });
        // Local image work with a loaded vision model runs on one thread, since concurrent use may
        // crash it, as the log text says. If the check itself throws, the calculated number stays.
        if (settings.is_local && hasImage && workers != 1 && visionModelLoaded(hooks)) {
            logger().warning(QStringLiteral("检测到内置视觉模型+图片任务，线程数从 ") + QString::number(workers)
                + QStringLiteral(" 强制调整为 1 以避免并发崩溃"));
            workers = 1;
        }
    } catch (...) {
        logger().debug(QStringLiteral("视觉模型检查失败: ") + Error::fromCurrentException().text());
    }
    int plainText = 0;
    for (const FileRecord& record : files)
        plainText += QStringList{QStringLiteral(".md"), QStringLiteral(".rtf"), QStringLiteral(".txt")}.contains(extensionOf(record)) ? 1 : 0;
    logger().info(QStringLiteral("🚀 使用 ") + QString::number(workers) + QStringLiteral(" 线程并行处理文件（用户设置: ")
        + QString::number(settings.max_workers) + QStringLiteral("）"));
    logger().info(QStringLiteral("文件类型分布: 文本文件 ") + QString::number(plainText) + QStringLiteral(" 个，其他文件 ")
        + QString::number(total - plainText) + QStringLiteral(" 个"));
    logger().info(QStringLiteral("启动 ") + QString::number(workers) + QStringLiteral(" 个工作线程处理 ") + QString::number(total)
        + QStringLiteral(" 个文件"));

    for (int i = 1; i <= workers; ++i)
        run->startWorker(QStringLiteral("Worker-") + QString::number(i));

    // An exception in the monitor does not end the run: the code goes on to wait for the workers
    // and collects what they have filed so far.
    try {
        monitorStalls(*run, total);
    } catch (...) {
        logger().error(QStringLiteral("监控过程中出错: ") + Error::fromCurrentException().text());
    }

    logger().info(QStringLiteral("等待所有工作线程完成..."));
    // The list is read after monitoring, so recovery workers are included. Each slot gets its own
    // waiting time, so 4 stuck workers and a limit of 2 seconds add up to about 8 seconds.
    for (const std::shared_ptr<WorkerSlot>& slot : run->workerSlots())
        if (!run->waitForWorker(slot, timings().worker_join))
            logger().warning(QStringLiteral("线程 ") + slot->name + QStringLiteral(" 未能在2秒内完成，强制继续避免卡死"));

    // From here on the result belongs to this thread alone, so the steps below change it without a
    // lock.
    OrganizedFiles organized = run->close();
    logStatistics(*run, total, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    if (organized.categories.size() > 1) {
        try {
            OrganizedFiles merged = merge_similar_categories(organized, 0.8, runModel);
            // The merged result is taken only if it has fewer categories. Otherwise, or after an
            // exception, the result from before stays in use.
            if (merged.categories.size() < organized.categories.size()) {
                logger().info(QStringLiteral("合并后的类别数量: ") + QString::number(merged.categories.size()) + QStringLiteral(" (原: ")
                    + QString::number(organized.categories.size()) + QStringLiteral(")"));
                organized = std::move(merged);
            } else {
                logger().info(QStringLiteral("没有找到需要合并的类别"));
            }
        } catch (...) {
            logger().error(QStringLiteral("合并类别时出错: ") + Error::fromCurrentException().text());
            logger().info(QStringLiteral("继续使用原始分类结果"));
        }
    }
    // Runs on whichever result is current, also when merging failed or there were too few
    // categories to try it.
    _post_merge_categories(organized);

    if (settings.enable_aggregation) {
        if (settings.progress_callback) {
            try {
                logger().info(QStringLiteral("⏳ 所有文件已处理完成，正在优化分类结构..."));
                // Calls the caller's own callback, not the guarded one. This cannot overlap with a
                // worker's progress call, because close() has already shut those off.
                settings.progress_callback(total);
            } catch (...) {
                logger().warning(QStringLiteral("通知聚合阶段失败: ") + Error::fromCurrentException().text());
            }
        }
        // Follows the same rule as merging: only a result with fewer categories replaces the
        // current one, and a failure leaves it as it was.
        try {
            OrganizedFiles aggregated = intelligent_aggregate_categories(organized, runModel, settings.max_categories, settings.language);
            if (aggregated.categories.size() < organized.categories.size()) {
                logger().info(QStringLiteral("聚合后的类别数量: ") + QString::number(aggregated.categories.size()) + QStringLiteral(" (原: ")
                    + QString::number(organized.categories.size()) + QStringLiteral(")"));
                organized = std::move(aggregated);
            } else {
                logger().info(QStringLiteral("类别数量未超过限制，无需聚合"));
            }
        } catch (...) {
            logger().error(QStringLiteral("智能聚合类别时出错: ") + Error::fromCurrentException().text());
            logger().info(QStringLiteral("继续使用合并后的分类结果"));
        }
    } else {
        logger().info(QStringLiteral("智能聚合功能已禁用"));
    }
    return organized;
}

} // namespace zev::older
