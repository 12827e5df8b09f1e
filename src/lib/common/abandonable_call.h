#pragma once

#include "common/current_stop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace zev {

// Counts the calls whose caller stopped waiting while they still ran. Tests wait on it so that no abandoned
// call outlives the fixture it was started with. Thread-safe.
class AbandonedCalls final {
public:
    static int live() noexcept;
    // Waits until no abandoned call is running, at most `limit`; true when none is left.
    static bool waitUntilNone(std::chrono::milliseconds limit);

    // Used by AbandonableCall only.
    static void added() noexcept;
    static void finished() noexcept;
};

// Runs tasks on detached helper threads that are kept for the next task, so a caller that starts a call
// per item does not pay for a new thread each time. A task never waits for another: when no helper is
// idle, a new one starts. A helper idle for `idleLimit()` ends. Thread-safe.
class ParkedThreads final {
public:
    struct Task {
        virtual ~Task() = default;
        virtual void run() noexcept = 0;
    };
    // The task is destroyed on its helper thread right after it ran, so what it owns is released before
    // the helper waits for its next task.
    static void run(std::unique_ptr<Task> task);
    static std::chrono::milliseconds idleLimit() noexcept;
};

// A blocking call that its caller may stop waiting for. The call runs on a detached thread (one of the
// ParkedThreads, so thread-local state may outlive the call) that owns the functor (capture by value, and share ownership of everything the functor touches); whatever it records
// after its caller gave up is never read. A call given up on is told to stop: the functor runs with the
// call's own stop token as the thread's current one (common/current_stop.h), abandon() requests it, and
// the steps that honour it (PDF page passes, HTTP transfers, outside programs, image evaluations) end
// early. A call started by work that has a current stop token of its own is told to stop with that work.
// The caller reads the guarded state once after each wait:
//
//     auto call = AbandonableCall<QString>::start([model] { return model->ask(); });
//     if (!call->wait(limit)) { ...time-out handling... }
//     return call->take(); // rethrows the call's own failure unchanged
//
// A call that ended between the limit and the read counts as ended: its outcome is what the caller gets.
// start() and wait()/take()/abandon() are meant for one caller thread.
template <typename T>
class AbandonableCall final : public std::enable_shared_from_this<AbandonableCall<T>> {
    struct Token {};

public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <typename F>
    static std::shared_ptr<AbandonableCall> start(F&& function)
    {
        auto call = std::make_shared<AbandonableCall>(Token{});
        if (std::stop_token outer = currentStopToken(); outer.stop_possible())
            call->m_outerStop.emplace(std::move(outer), StopRequester{call->m_stop});
        ParkedThreads::run(std::make_unique<CallTask<std::decay_t<F>>>(call, std::forward<F>(function)));
        return call;
    }

    explicit AbandonableCall(Token) {}
    ~AbandonableCall() = default;
    AbandonableCall(const AbandonableCall&) = delete;
    AbandonableCall& operator=(const AbandonableCall&) = delete;

    // Waits at most `limit` for the call to end; true when it has ended. A negative limit waits not at all.
    template <typename Rep, typename Period>
    bool wait(std::chrono::duration<Rep, Period> limit)
    {
        auto steadyLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
        if (steadyLimit < steadyLimit.zero())
            steadyLimit = steadyLimit.zero();
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, steadyLimit, [this] { return m_done; });
        return m_done;
    }

    // True once the call has ended (with a value or a failure).
    bool done() const
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

    // The call's failure, rethrown as it was thrown, else its value. Only after wait() returned true.
    // Returns nullopt when the call ended with neither (which only a broken functor can do).
    std::optional<Value> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(m_value);
    }

    // The failure the call ended with, if any; only after wait() returned true.
    std::exception_ptr failure() const
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

    // The caller stops waiting: from now on the call counts as abandoned until it ends, and it is told to
    // stop. Calling it on an ended call, or twice, does nothing.
    void abandon()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_done || m_abandoned)
                return;
            m_abandoned = true;
            AbandonedCalls::added();
        }
        // Outside the lock: what the work registered on its stop token runs now, on this thread.
        m_stop.request_stop();
    }

private:
    template <typename F>
    struct CallTask final : ParkedThreads::Task {
        template <typename G>
        CallTask(std::shared_ptr<AbandonableCall> owner, G&& function)
            : call(std::move(owner))
            , fn(std::forward<G>(function))
        {
        }

        void run() noexcept override
        {
            std::optional<Value> value;
            std::exception_ptr failure;
            {
                const CurrentStopScope scope(call->m_stop.get_token());
                try {
                    if constexpr (std::is_void_v<T>) {
                        fn();
                        value.emplace();
                    } else {
                        value.emplace(fn());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            call->finish(std::move(value), std::move(failure));
        }

        std::shared_ptr<AbandonableCall> call;
        F fn;
    };

    // The task that calls this owns the call, so it lives on past the unlock; the waiter is woken after
    // the unlock, so it does not wake only to wait for the lock.
    void finish(std::optional<Value> value, std::exception_ptr failure) noexcept
    {
        m_outerStop.reset(); // waits for the outer work's stop request if it is running this moment
        {
            std::lock_guard lock(m_mutex);
            m_value = std::move(value);
            m_failure = std::move(failure);
            m_done = true;
            if (m_abandoned)
                AbandonedCalls::finished();
        }
        m_changed.notify_all();
    }

    struct StopRequester {
        std::stop_source source;
        void operator()() noexcept { source.request_stop(); }
    };

    std::stop_source m_stop;                                       // the functor's current stop token
    std::optional<std::stop_callback<StopRequester>> m_outerStop; // set by start(), reset by the call's end
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;              // guarded by m_mutex
    bool m_abandoned = false;         // guarded by m_mutex
    std::optional<Value> m_value;     // guarded by m_mutex
    std::exception_ptr m_failure;     // guarded by m_mutex
};

} // namespace zev
