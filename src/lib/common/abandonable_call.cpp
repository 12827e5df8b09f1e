#include "abandonable_call.h"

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

} // namespace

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
