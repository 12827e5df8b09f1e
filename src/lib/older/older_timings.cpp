/*
 * Keeps the process-wide waits and the clock of the older batch routines behind one mutex. Readers
 * receive copies, so a replacement affects later reads but not a wait already under way. The
 * helpers that return references to this state need the mutex held for as long as the reference is
 * used.
 */
#include "older/older_timings.h"

#include <mutex>
#include <thread>

namespace zev::older {

namespace {

std::mutex& stateMutex()
{
    static auto* mutex = new std::mutex; // leaked: abandoned calls may read it during exit
    return *mutex;
}

OlderTimings& current() // guarded by stateMutex()
{
    static auto* record = new OlderTimings;
    return *record;
}

OlderClock& installedClock() // guarded by stateMutex()
{
    static auto* clock = new OlderClock;
    return *clock;
}

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// A new wait must be added to this list, or scaled tests would still wait its full length. With a
// factor of 0.01, a limit of 30 becomes 0.3.
OlderTimings OlderTimings::scaled(double factor) const
{
    OlderTimings out = *this;
    for (double* wait : {&out.decorator_limit, &out.load_limit_factor, &out.load_grace, &out.hard_classify_limit,
             &out.watchdog, &out.rate_limit_base_delay, &out.rate_limit_jitter, &out.retry_pause_first,
             &out.retry_pause_second, &out.probe_limit, &out.breaker_cool_down, &out.stall_poll, &out.stall_after,
             &out.breaker_pause, &out.worker_join, &out.worker_error_pause, &out.pipeline_retry_delay,
             &out.file_limit, &out.queue_poll, &out.file_retry_pause, &out.folder_limit, &out.folder_wait, &out.progress_pause,
             &out.batch_pause})
        *wait *= factor;
    return out;
}

OlderTimings timings()
{
    std::lock_guard lock(stateMutex());
    return current();
}

OlderTimings setTimingsForTesting(const OlderTimings& timings)
{
    std::lock_guard lock(stateMutex());
    OlderTimings previous = current();
    current() = timings;
    return previous;
}

double olderClock()
{
    // The clock is copied under the lock but called after its release: the mutex is not recursive,
    // so an installed clock that calls timings() would otherwise deadlock.
    OlderClock clock;
    {
        std::lock_guard lock(stateMutex());
        clock = installedClock();
    }
    return clock ? clock() : steadyNow();
}

OlderClock setClockForTesting(OlderClock clock)
{
    std::lock_guard lock(stateMutex());
    OlderClock previous = std::move(installedClock());
    installedClock() = std::move(clock);
    return previous;
}

// Negative values and NaN both fail the comparison and become zero.
std::chrono::duration<double> secondsOf(double seconds)
{
    return std::chrono::duration<double>(seconds > 0 ? seconds : 0);
}

void sleepSeconds(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(secondsOf(seconds));
}

} // namespace zev::older
