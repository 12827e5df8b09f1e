/*
 * Counts free permits under a mutex, and NetworkPermit ties one of them to a scope, so a permit is
 * released only if it was obtained.
 */
#include "network_semaphore.h"

#include "common/current_stop.h"

namespace zev {

NetworkSemaphore::NetworkSemaphore(int permits)
    : m_available(permits)
{
}

bool NetworkSemaphore::tryAcquireFor(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    // The result is the predicate's value, so a free permit is taken even with a zero wait or a
    // stop already requested.
    if (!m_freed.wait_for(lock, currentStopToken(), wait, [this] { return m_available > 0; }))
        return false;
    --m_available;
    return true;
}

void NetworkSemaphore::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_available;
    }
    m_freed.notify_one();
}

int NetworkSemaphore::available() const
{
    std::lock_guard lock(m_mutex);
    return m_available;
}

NetworkPermit::NetworkPermit(NetworkSemaphore& semaphore, std::chrono::milliseconds wait)
    : m_semaphore(semaphore)
    , m_held(semaphore.tryAcquireFor(wait))
{
}

NetworkPermit::~NetworkPermit()
{
    if (m_held)
        m_semaphore.release();
}

NetworkSemaphore& global_network_lock()
{
    static NetworkSemaphore semaphore(kMaxConcurrentSsl);
    return semaphore;
}

} // namespace zev
