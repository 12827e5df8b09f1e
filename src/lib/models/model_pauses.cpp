#include "model_pauses.h"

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
    Sleeper sleeper;
    {
        std::lock_guard lock(sleeperMutex());
        sleeper = installedSleeper();
    }
    if (sleeper)
        sleeper(kind, duration);
    else if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

ModelPauses::Sleeper ModelPauses::setSleeperForTesting(Sleeper sleeper)
{
    std::lock_guard lock(sleeperMutex());
    Sleeper previous = std::move(installedSleeper());
    installedSleeper() = std::move(sleeper);
    return previous;
}

} // namespace zev
