/*
 * A pass with a limit gets a thread that sleeps until the destructor wakes it or the limit passes;
 * only the latter aborts the pass.
 */
#include "extract/pdf/pass_watch.h"

namespace zev::pdf {

PassWatch::PassWatch(Clock::duration limit, std::stop_token stop)
    : m_started(Clock::now())
    , m_onStop(std::move(stop), StopPass { this })
{
    if (limit != Clock::duration::max())
        m_watchdog = std::thread([this, limit] { watch(limit); });
}

PassWatch::~PassWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void PassWatch::watch(Clock::duration limit)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value: true means the pass ended in time.
    if (m_wake.wait_for(lock, limit, [this] { return m_done; }))
        return;
    m_expired = true;
    abort();
}

} // namespace zev::pdf
