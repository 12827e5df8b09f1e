#include "abandonable_call.h"

#include <deque>

namespace zev {

namespace {

// Leaked on purpose: a detached call may end while the process runs its exit handlers.

std::mutex& countMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& countChanged()
{
    static auto* changed = new std::condition_variable;
    return *changed;
}

int& liveCount()
{
    static int count = 0; // guarded by countMutex()
    return count;
}

// The helpers of ParkedThreads. Leaked like the counters above: a helper may still wait on it while the
// process exits.
class Helpers final {
public:
    static Helpers& instance()
    {
        static auto* helpers = new Helpers;
        return *helpers;
    }

    // Throws std::system_error, as std::thread does, when no helper can be started.
    void run(std::unique_ptr<ParkedThreads::Task> task)
    {
        {
            std::lock_guard lock(m_mutex);
            // Every queued task needs a helper of its own that is waiting now: one that is running a task
            // may be stuck in it for good.
            if (m_idle > m_tasks.size()) {
                m_tasks.push_back(std::move(task));
                task = nullptr;
            }
        }
        if (!task) {
            m_queued.notify_one(); // after the unlock: the helper need not wait for the lock once woken
            return;
        }
        std::thread([this, first = std::move(task)]() mutable noexcept { serve(std::move(first)); }).detach();
    }

private:
    void serve(std::unique_ptr<ParkedThreads::Task> task) noexcept
    {
        for (;;) {
            task->run();
            task.reset(); // what the task owns goes now, not when the next one comes
            std::unique_lock lock(m_mutex);
            if (m_tasks.empty()) {
                ++m_idle;
                const bool woken = m_queued.wait_for(lock, ParkedThreads::idleLimit(), [this] { return !m_tasks.empty(); });
                --m_idle;
                if (!woken)
                    return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::unique_ptr<ParkedThreads::Task>> m_tasks; // guarded by m_mutex
    std::size_t m_idle = 0;                                   // helpers waiting for a task; guarded by m_mutex
};

} // namespace

void ParkedThreads::run(std::unique_ptr<Task> task)
{
    if (task)
        Helpers::instance().run(std::move(task));
}

std::chrono::milliseconds ParkedThreads::idleLimit() noexcept
{
    return std::chrono::seconds(10);
}

int AbandonedCalls::live() noexcept
{
    std::lock_guard lock(countMutex());
    return liveCount();
}

bool AbandonedCalls::waitUntilNone(std::chrono::milliseconds limit)
{
    std::unique_lock lock(countMutex());
    return countChanged().wait_for(lock, limit, [] { return liveCount() == 0; });
}

void AbandonedCalls::added() noexcept
{
    std::lock_guard lock(countMutex());
    ++liveCount();
}

void AbandonedCalls::finished() noexcept
{
    {
        std::lock_guard lock(countMutex());
        --liveCount();
    }
    countChanged().notify_all();
}

} // namespace zev
