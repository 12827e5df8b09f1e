#include "worker_pool.h"

#include "common/current_stop.h"
#include "common/error.h"
#include "foundation/logger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>

namespace zev {

namespace {

// Thread names are limited to 15 bytes by the kernel.
void nameCurrentThread(const QString& name)
{
    const QByteArray bytes = name.toUtf8().left(15);
    pthread_setname_np(pthread_self(), bytes.constData());
}

// Hands the allocator's free pages back to the system, at most once a second: a trim walks every arena
// under its lock and the next allocations fault the pages in again, which at 50 results of small files
// cost more than the files themselves. Large documents still free their memory within a second.
void trimFreedMemory()
{
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> lastTrim{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep last = lastTrim.load();
    const auto spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    if ((last != 0 && now - last < spacing) || !lastTrim.compare_exchange_strong(last, now))
        return;
    malloc_trim(0);
}

} // namespace

// One run of map(), shared by the collecting thread and every worker thread of that run. A worker whose
// item was abandoned keeps the state alive until it ends; the state then dies with it.
struct WorkerPool::RunState {
    struct ItemState {
        bool started = false;
        bool finished = false;   // its outcome was handed to `done`
        bool abandoned = false;  // reported as timed out; whatever it returns is dropped
        Clock::time_point startedAt;
        // The item's work runs with this as its current stop token: the pool's stop and the item's own
        // time-out request it, so what the work started below it (an extraction, a model call, an outside
        // program) ends too instead of running on unseen.
        std::stop_source stop;
    };

    RunState(std::size_t count, std::shared_ptr<const ErasedWork> w, std::shared_ptr<std::atomic_bool> s, QString t)
        : items(count), work(std::move(w)), stop(std::move(s)), tag(std::move(t)) {}

    std::mutex mutex;
    std::condition_variable outcomeReady;
    // Guarded by mutex:
    std::vector<ItemState> items;
    std::size_t nextIndex = 0;
    bool released = false; // map() has returned or stopped: take no more items, drop every outcome
    std::deque<ErasedOutcome> done;

    const std::shared_ptr<const ErasedWork> work;
    const std::shared_ptr<std::atomic_bool> stop;
    const QString tag;

    // Tells the work of every item that has started and not ended to stop. Takes `mutex`; the stop
    // callbacks run after it is given back, on the calling thread.
    void stopItemsInFlight()
    {
        std::vector<std::stop_source> inFlight;
        {
            std::lock_guard lock(mutex);
            for (const ItemState& item : items)
                if (item.started && !item.finished)
                    inFlight.push_back(item.stop);
        }
        for (std::stop_source& source : inFlight)
            source.request_stop();
    }
};

WorkerPool::WorkerPool(int max_workers, QString name, Timing timing)
    : m_maxWorkers(max_workers < 1 ? 1 : max_workers)
    , m_name(std::move(name))
    , m_timing(std::move(timing))
    , m_stop(std::make_shared<std::atomic_bool>(false))
{
    if (!m_timing.pause)
        m_timing.pause = [this](Milliseconds wait) {
            std::unique_lock lock(m_runMutex);
            m_stopWake.wait_for(lock, wait, [this] { return m_stop->load(); });
        };
    if (!m_timing.reclaimMemory)
        m_timing.reclaimMemory = trimFreedMemory;
}

WorkerPool::~WorkerPool() = default;

QString WorkerPool::tag() const { return QStringLiteral("[WorkerPool-%1]").arg(m_name); }

void WorkerPool::request_stop()
{
    m_stop->store(true);
    logger().info(tag() + QStringLiteral(" 收到停止请求"));
    std::shared_ptr<RunState> run;
    {
        std::lock_guard lock(m_runMutex);
        run = m_currentRun.lock();
    }
    m_stopWake.notify_all();
    if (!run)
        return;
    // Also takes run->mutex once, so that a collector about to wait sees the flag or gets the wake-up.
    run->stopItemsInFlight();
    run->outcomeReady.notify_all();
}

bool WorkerPool::stopped() const noexcept { return m_stop->load(); }

QString WorkerPool::timeoutErrorText(Milliseconds timeout)
{
    const auto ms = timeout.count();
    const QString seconds = ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0);
    return QStringLiteral("处理超时 (%1秒)").arg(seconds);
}

void WorkerPool::startWorker(const std::shared_ptr<RunState>& run)
{
    const QString threadName = QStringLiteral("%1-%2").arg(m_name).arg(m_workerSerial++);
    // The thread entry catches everything: no exception may leave it.
    std::thread([run, threadName]() noexcept {
        try {
            nameCurrentThread(threadName);
            for (;;) {
                std::size_t index = 0;
                std::stop_token itemStop;
                {
                    std::lock_guard lock(run->mutex);
                    // After a stop no item starts: a stopped run hands out nothing more.
                    if (run->released || run->stop->load() || run->nextIndex >= run->items.size())
                        return;
                    index = run->nextIndex++;
                    run->items[index].started = true;
                    run->items[index].startedAt = Clock::now();
                    itemStop = run->items[index].stop.get_token();
                }
                ErasedOutcome outcome;
                outcome.index = index;
                if (run->stop->load()) {
                    outcome.error = QStringLiteral("已取消");
                } else {
                    const CurrentStopScope scope(itemStop);
                    try {
                        outcome.value = (*run->work)(index);
                    } catch (...) {
                        const QString text = Error::fromCurrentException().describe();
                        outcome.error = text;
                        logger().error(run->tag + QStringLiteral(" 执行异常: ") + text);
                    }
                }
                bool first = false;
                {
                    std::lock_guard lock(run->mutex);
                    // A worker whose item was abandoned has been replaced: it ends here, so the run never has
                    // more live workers than the pool's count.
                    if (run->released || run->items[index].abandoned)
                        return;
                    run->items[index].finished = true;
                    first = run->done.empty();
                    run->done.push_back(std::move(outcome));
                }
                // The collecting thread takes every waiting outcome at once: only the first one since it
                // last took them need wake it.
                if (first)
                    run->outcomeReady.notify_one();
            }
        } catch (...) {
            // Only a failure of the pool's own bookkeeping (for example memory) can land here; the item is
            // then reported by its deadline.
            logger().error(run->tag + QStringLiteral(" 工作线程异常: ") + Error::fromCurrentException().describe());
        }
    }).detach();
}

void WorkerPool::runErased(std::size_t count, std::shared_ptr<const ErasedWork> work, Milliseconds timeout,
                           int gcInterval, Sink& sink)
{
    logger().info(tag() + QStringLiteral(" 开始处理 %1 个任务，%2 线程").arg(count).arg(m_maxWorkers));
    auto run = std::make_shared<RunState>(count, std::move(work), m_stop, tag());
    {
        std::lock_guard lock(m_runMutex);
        m_currentRun = run;
    }

    const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(m_maxWorkers));
    for (std::size_t i = 0; i < threads; ++i)
        startWorker(run);

    std::size_t pending = count;
    std::size_t processed = 0;
    std::size_t successes = 0;
    std::size_t failures = 0;
    const auto handle = [&](ErasedOutcome&& outcome) {
        ++processed;
        --pending;
        (outcome.success() ? successes : failures) += 1;
        handleOutcome(std::move(outcome), processed, gcInterval, sink);
    };

    while (pending > 0) {
        if (m_stop->load()) {
            logger().info(tag() + QStringLiteral(" 已停止，取消剩余任务"));
            break;
        }
        std::deque<ErasedOutcome> finished;
        {
            std::unique_lock lock(run->mutex);
            // A stop request wakes the wait: the items in flight are not waited for.
            run->outcomeReady.wait_for(lock, m_timing.pollInterval, [&] { return !run->done.empty() || m_stop->load(); });
            if (m_stop->load())
                continue; // cancelled at the top of the loop, without this batch
            finished.swap(run->done);
        }
        if (!finished.empty()) {
            for (auto& outcome : finished)
                handle(std::move(outcome));
            continue;
        }

        // A quiet wait: report every overdue item once and give its worker's place to a new worker, so items
        // that hang for good never keep the waiting ones from starting.
        std::vector<std::size_t> overdue;
        std::vector<std::stop_source> overdueStops;
        bool itemsWaiting = false;
        {
            std::lock_guard lock(run->mutex);
            const auto now = Clock::now();
            for (std::size_t i = 0; i < run->items.size(); ++i) {
                auto& item = run->items[i];
                if (item.started && !item.finished && !item.abandoned && now - item.startedAt >= timeout) {
                    item.abandoned = true;
                    overdue.push_back(i);
                    overdueStops.push_back(item.stop);
                }
            }
            itemsWaiting = run->nextIndex < run->items.size();
        }
        // Outside the lock: the work's stop callbacks run now, on this thread.
        for (std::stop_source& source : overdueStops)
            source.request_stop();
        for (const std::size_t index : overdue) {
            if (itemsWaiting)
                startWorker(run);
            ErasedOutcome outcome;
            outcome.index = index;
            outcome.error = timeoutErrorText(timeout);
            outcome.timedOut = true;
            logger().error(tag() + QStringLiteral(" 任务超时 (%1/%2)").arg(processed + 1).arg(count));
            handle(std::move(outcome));
        }
    }

    {
        std::lock_guard lock(run->mutex);
        run->released = true;
        run->done.clear();
    }
    {
        std::lock_guard lock(m_runMutex);
        m_currentRun.reset();
    }
    logger().info(tag() + QStringLiteral(" 完成: 成功=%1, 失败=%2").arg(successes).arg(failures));
}

void WorkerPool::handleOutcome(ErasedOutcome&& outcome, std::size_t processed, int gcInterval, Sink& sink)
{
    const bool success = outcome.success();
    sink.append(std::move(outcome));

    if (success) {
        m_consecutiveFailures = 0;
    } else if (++m_consecutiveFailures >= kFailureThreshold) {
        logger().warning(tag() + QStringLiteral(" 连续失败 %1 次，暂停 %2 秒")
                                     .arg(m_consecutiveFailures)
                                     .arg(QString::number(double(m_timing.failurePause.count()) / 1000.0)));
        m_timing.pause(m_timing.failurePause);
        m_consecutiveFailures = 0;
    }

    try {
        sink.completeLast();
    } catch (...) {
        logger().error(tag() + QStringLiteral(" 回调异常: ") + Error::fromCurrentException().text());
    }

    if (gcInterval > 0 && processed % static_cast<std::size_t>(gcInterval) == 0)
        m_timing.reclaimMemory();
}

} // namespace zev
