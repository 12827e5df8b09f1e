#pragma once

#include "common/result.h"
#include "common/turn_waits.h"

#include <QString>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zev {

// An Office application created by the automation layer (Word, Excel or PowerPoint). It lives on the
// automation thread only: it is created, used and released there.
class OfficeApplication {
public:
    virtual ~OfficeApplication() = default;
    virtual void quit() = 0; // may throw; the worker ignores its failure
};

// The platform's automation client: initialises the thread's apartment and creates applications by ProgID.
// Every call comes from the automation thread.
class OfficeAutomationPlatform {
public:
    virtual ~OfficeAutomationPlatform() = default;
    virtual Status initializeThread() = 0;
    virtual std::shared_ptr<OfficeApplication> createApplication(const QString& progId) = 0; // throws on failure
    virtual void releaseLeftovers() = 0; // the clean-up pass after every task
    virtual void uninitializeThread() = 0;
    // Whether the platform's Office application is installed and can be run (the automation check), asked
    // before every automation step: from any thread, at once, starting nothing. A start of the application
    // that fails says nothing about the next one. A platform without an application says no.
    virtual bool checkAvailable() { return false; }
};

// The one thread ("COM-Worker") that runs every Office automation task of the process, strictly one at a time
// in submission order, and caches one application per ProgID for all later tasks. Callers on any thread submit
// a task and wait for its plain-data result. The worker is shared: its thread holds it alive, so a caller that
// gave up waiting leaves a task that stays valid until it has run.
class COMWorker final : public std::enable_shared_from_this<COMWorker> {
public:
    using Configure = std::function<void(OfficeApplication&)>;

    static std::shared_ptr<COMWorker> create(std::shared_ptr<OfficeAutomationPlatform> platform);

    // Runs `func(worker)` on the automation thread and returns its result. Waits at most `timeoutSeconds`
    // counted from the submission, and no longer than the calling work's stop token (common/current_stop.h)
    // allows; then throws Error("Timeout", "COM 任务超时 (<seconds>s)"), or at the stop the stopped-for-caller
    // failure, and the task is told to stop: it runs with a stop token of its own as the automation thread's
    // current one, which is then requested, so a read under way ends at once (LibreOffice is ended with it)
    // and a task still queued never runs. Its late result is dropped. A failure of the task is rethrown
    // unchanged. The time the task waits in the queue behind other callers' tasks is marked on the calling
    // work's turn waits (common/turn_waits.h), so a file's own time limit does not count it; where the calling
    // work has turn waits, `timeoutSeconds` does not count it either (it is counted from the task's start).
    template <typename Func>
    auto submit(Func func, double timeoutSeconds = 180) -> decltype(func(std::declval<COMWorker&>()));

    // Inside a task only: the cached application for the ProgID, created (and configured once) on first use.
    std::shared_ptr<OfficeApplication> get_app(const QString& progId, const Configure& configure = {});
    // Inside a task only: forgets the application and asks it to quit, so the next get_app creates a new one.
    void drop_app(const QString& progId);

    // Queues the stop request: the thread ends after the tasks before it and quits every cached application.
    void requestStop();
    // Waits at most `limit` until the thread's loop has ended (at once when the thread never started).
    bool waitUntilStopped(std::chrono::milliseconds limit);

    static inline const QString kThreadName = QStringLiteral("COM-Worker");

private:
    explicit COMWorker(std::shared_ptr<OfficeAutomationPlatform> platform) : m_platform(std::move(platform)) {}

    struct Task {
        std::function<std::any(COMWorker&)> func; // empty: the stop request
        std::stop_source stop;                    // requested when its caller gives up waiting
        std::shared_ptr<TurnWaits> turnWaits;     // the caller's, marked while the task is queued; may be null
        std::atomic<bool> turnWaitEnded { false }; // the caller's next task may be waiting on the same turn waits
        std::mutex mutex;
        std::condition_variable_any doneSignal;   // its waits also end at the caller's stop
        std::optional<std::chrono::steady_clock::time_point> started; // guarded by mutex
        bool done = false;             // guarded by mutex
        std::any result;               // guarded by mutex
        std::exception_ptr failure;    // guarded by mutex
    };

    std::any submitErased(std::function<std::any(COMWorker&)> func, double timeoutSeconds);
    void ensureStarted();
    void enqueue(std::shared_ptr<Task> task);
    static void endTurnWait(Task& task);
    void runLoop();

    const std::shared_ptr<OfficeAutomationPlatform> m_platform;
    std::mutex m_startMutex;
    bool m_started = false; // guarded by m_startMutex
    std::mutex m_queueMutex;
    std::condition_variable m_queueSignal;
    std::deque<std::shared_ptr<Task>> m_queue; // guarded by m_queueMutex
    std::map<QString, std::shared_ptr<OfficeApplication>> m_apps; // touched only on the worker thread
    std::condition_variable m_stoppedSignal;
    bool m_stopped = false; // guarded by m_startMutex
};

template <typename Func>
auto COMWorker::submit(Func func, double timeoutSeconds) -> decltype(func(std::declval<COMWorker&>()))
{
    using R = decltype(func(std::declval<COMWorker&>()));
    if constexpr (std::is_void_v<R>) {
        submitErased([f = std::move(func)](COMWorker& w) -> std::any { f(w); return {}; }, timeoutSeconds);
    } else {
        std::any value = submitErased([f = std::move(func)](COMWorker& w) -> std::any { return f(w); }, timeoutSeconds);
        return std::any_cast<R>(std::move(value));
    }
}

// The process's single worker, on the platform's automation layer (on systems without COM automation it
// reports itself unavailable). Its thread starts with the first task and lives as long as the process.
COMWorker& comWorker();

// The readers' one entry: submit to the single worker.
template <typename Func>
auto run_in_com_thread(Func func, double timeoutSeconds = 180)
{
    return comWorker().submit(std::move(func), timeoutSeconds);
}

} // namespace zev
