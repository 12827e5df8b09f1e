#pragma once

#include <QString>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zev {

// The outcome of one item of WorkerPool::map.
template <typename Item, typename Value>
struct WorkerResult {
    Item item;                     // the item as given to map
    std::optional<Value> result;   // what the operation returned
    std::optional<QString> error;  // why the item failed ("{kind}: {text}", "已取消", "处理超时 (N秒)")
    bool timed_out = false;        // the item's time limit ran out

    bool success() const { return !error.has_value() && !timed_out; }
};

// The waits of a WorkerPool; tests inject short ones.
struct WorkerPoolTiming {
    std::chrono::milliseconds pollInterval{1000};   // how long one collection wait lasts before deadlines are checked
    std::chrono::milliseconds failurePause{15000};  // the pause after the threshold of consecutive failures
    // How the collecting thread pauses (default: waits, ended early by a stop request); tests record the
    // pauses instead.
    std::function<void(std::chrono::milliseconds)> pause;
    // The memory-reclamation point every gcInterval results (default: malloc_trim(0), at most once a second).
    std::function<void()> reclaimMemory;
};

// Runs one operation over a list of items on a fixed number of threads and isolates the items from each
// other: an item that fails, overruns its limit or is cancelled becomes a failed WorkerResult, never an
// error of the whole run.
//
// Threads: map() is called on one thread (the "caller's thread"); the collection loop, the pause after a
// run of failures and every completion callback run there, one at a time. The operation runs on the
// pool's worker threads. request_stop() and stopped() may be called from any thread.
//
// Stops: each item's operation runs with a stop token of its own as the thread's current one
// (common/current_stop.h). A stop request of the pool and the item's time-out request it, so the steps below
// the operation that honour it (extractions, model calls, outside programs) end early instead of running on
// after their outcome was dropped.
//
// Ownership: worker threads are detached and may outlive map() (an item that overran its limit keeps its
// worker until it ends on its own). They hold shared ownership of the operation and the items, so the
// operation must itself hold shared ownership of everything it touches. Whatever an abandoned item returns
// later is dropped; it never reaches a caller, and never a later map() of this pool.
class WorkerPool final {
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;

    using Timing = WorkerPoolTiming;

    static constexpr int kFailureThreshold = 10;
    static constexpr int kDefaultGcInterval = 50;
    static constexpr Milliseconds kDefaultItemTimeout{300'000};

    explicit WorkerPool(int max_workers, QString name = QStringLiteral("worker"), Timing timing = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int maxWorkers() const noexcept { return m_maxWorkers; }
    const QString& name() const noexcept { return m_name; }

    // Runs fn(item) for every item and returns one result per item that finished, failed or timed out, in
    // the order the pool learned of them. onComplete(item, result) runs on the caller's thread for each.
    // The limit of an item counts from the moment a worker starts it. After a stop request the pending
    // items are cancelled and get neither a result nor a callback. Never throws because of an item.
    template <typename Item, typename Fn>
    auto map(Fn fn, std::vector<Item> items, Milliseconds timeoutPerItem = kDefaultItemTimeout,
             std::type_identity_t<std::function<void(const Item&,
                                                     const WorkerResult<Item, std::invoke_result_t<Fn&, const Item&>>&)>>
                 onComplete = {},
             int gcInterval = kDefaultGcInterval) -> std::vector<WorkerResult<Item, std::invoke_result_t<Fn&, const Item&>>>;

    // Sets the stop event (never cleared) and logs it. Any thread: a completion callback, or the job's
    // cancel from another thread, which wakes a running map() at once. From then on no worker starts an
    // item; map() returns without waiting for the items in flight, whose outcomes are dropped, and whose
    // work is told to stop.
    void request_stop();
    bool stopped() const noexcept;

    // "处理超时 (150秒)" for a limit of 150 s; fractions of a second are written as decimals.
    static QString timeoutErrorText(Milliseconds timeout);

private:
    // The type-erased outcome of one item, by its index in the item list.
    struct ErasedOutcome {
        std::size_t index = 0;
        std::any value;
        std::optional<QString> error;
        bool timedOut = false;
        bool success() const { return !error.has_value() && !timedOut; }
    };
    using ErasedWork = std::function<std::any(std::size_t index)>;
    // The typed side of a run: appends an outcome to the result list, then (separately, after the failure
    // pause) calls the completion callback for the result appended last.
    struct Sink {
        virtual ~Sink() = default;
        virtual void append(ErasedOutcome&& outcome) = 0;
        virtual void completeLast() = 0;
    };
    struct RunState;

    void runErased(std::size_t count, std::shared_ptr<const ErasedWork> work, Milliseconds timeout, int gcInterval,
                   Sink& sink);
    void handleOutcome(ErasedOutcome&& outcome, std::size_t processed, int gcInterval, Sink& sink);
    void startWorker(const std::shared_ptr<RunState>& run);
    QString tag() const;

    const int m_maxWorkers;
    const QString m_name;
    Timing m_timing;
    // Shared with the workers of every run, which may outlive the pool.
    std::shared_ptr<std::atomic_bool> m_stop;
    // The run of the map() under way, for request_stop() to wake; guarded by m_runMutex, which the default
    // failure pause also waits on (m_stopWake ends it at a stop request).
    std::mutex m_runMutex;
    std::condition_variable m_stopWake;
    std::weak_ptr<RunState> m_currentRun;
    int m_consecutiveFailures = 0; // caller's thread only; carries over between runs
    int m_workerSerial = 0;        // caller's thread only; numbers the worker threads' names
};

template <typename Item, typename Fn>
auto WorkerPool::map(Fn fn, std::vector<Item> items, Milliseconds timeoutPerItem,
                     std::type_identity_t<std::function<void(const Item&,
                                                             const WorkerResult<Item, std::invoke_result_t<Fn&, const Item&>>&)>>
                         onComplete,
                     int gcInterval) -> std::vector<WorkerResult<Item, std::invoke_result_t<Fn&, const Item&>>>
{
    using Value = std::invoke_result_t<Fn&, const Item&>;
    static_assert(!std::is_void_v<Value>, "the pool's operation must return a value");
    using Result = WorkerResult<Item, Value>;

    std::vector<Result> results;
    if (items.empty())
        return results;

    const auto sharedItems = std::make_shared<const std::vector<Item>>(std::move(items));
    auto work = std::make_shared<const ErasedWork>(
        [sharedItems, fn = std::move(fn)](std::size_t index) -> std::any { return std::any(fn((*sharedItems)[index])); });

    struct TypedSink final : Sink {
        const std::vector<Item>& items;
        std::vector<Result>& results;
        const std::function<void(const Item&, const Result&)>& onComplete;
        TypedSink(const std::vector<Item>& i, std::vector<Result>& r, const std::function<void(const Item&, const Result&)>& c)
            : items(i), results(r), onComplete(c) {}
        void append(ErasedOutcome&& outcome) override
        {
            Result result{items[outcome.index], std::nullopt, std::move(outcome.error), outcome.timedOut};
            if (outcome.value.has_value())
                result.result = std::any_cast<Value>(std::move(outcome.value));
            results.push_back(std::move(result));
        }
        void completeLast() override
        {
            if (onComplete)
                onComplete(results.back().item, results.back());
        }
    } sink(*sharedItems, results, onComplete);

    runErased(sharedItems->size(), std::move(work), timeoutPerItem, gcInterval, sink);
    return results;
}

} // namespace zev
