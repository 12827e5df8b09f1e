/*
 * Waits for a given duration, which a stop token can cut short, unless an installed sleeper takes
 * over.
 */
#include "model_pauses.h"

#include "common/current_stop.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zev {

namespace {

std::mutex& sleeperMutex()
{
    static std::mutex m;
    return m;
}

ModelPauses::Sleeper& installedSleeper() // guarded by sleeperMutex()
{
    static ModelPauses::Sleeper s;
    return s;
}

} // namespace

void ModelPauses::sleep(PauseKind kind, std::chrono::milliseconds duration)
{
    sleep(kind, duration, std::stop_token());
}

void ModelPauses::sleep(PauseKind kind, std::chrono::milliseconds duration, std::stop_token stop)
{
    // Without a stop of its own the wait ends when the work it serves is told to stop.
    if (!stop.stop_possible())
        stop = currentStopToken();
    Sleeper sleeper;
    {
        // Copied under the lock but called after its release, so a sleeper may itself call sleep()
        // or setSleeperForTesting() without deadlock.
        std::lock_guard lock(sleeperMutex());
        sleeper = installedSleeper();
    }
    if (sleeper) {
        // Gets zero and negative durations too, and no stop token.
        sleeper(kind, duration);
    } else if (duration.count() > 0 && !stop.stop_possible()) {
        std::this_thread::sleep_for(duration);
    } else if (duration.count() > 0) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate stays false, so a spurious wakeup cannot end the wait; only the timeout or
        // a stop request does.
        woken.wait_for(lock, stop, duration, [] { return false; });
    }
}

// An empty sleeper brings back real waiting.
ModelPauses::Sleeper ModelPauses::setSleeperForTesting(Sleeper sleeper)
{
    std::lock_guard lock(sleeperMutex());
    Sleeper previous = std::move(installedSleeper());
    installedSleeper() = std::move(sleeper);
    return previous;
}

} // namespace zev
