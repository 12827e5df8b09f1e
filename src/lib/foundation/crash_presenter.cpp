#include "crash_presenter.h"

#include <mutex>

namespace zev {

namespace {

std::mutex& presenterMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<CrashPresenter>& presenterSlot() // guarded by presenterMutex()
{
    static std::shared_ptr<CrashPresenter> presenter;
    return presenter;
}

} // namespace

void setCrashPresenter(std::shared_ptr<CrashPresenter> presenter)
{
    std::lock_guard lock(presenterMutex());
    presenterSlot() = std::move(presenter);
}

std::shared_ptr<CrashPresenter> crashPresenter()
{
    std::lock_guard lock(presenterMutex());
    return presenterSlot();
}

} // namespace zev
