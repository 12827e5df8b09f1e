/*
 * Adds up the time spent in waits: begin notes a start, end moves the elapsed span into the
 * finished sum, and total includes a running wait without ending it. A thread-local pointer holds
 * the current thread's record, which scopes swap in and put back.
 */
#include "common/turn_waits.h"

#include <utility>

namespace zev {

namespace {

thread_local std::shared_ptr<TurnWaits> t_current;

} // namespace

void TurnWaits::begin(Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    if (!m_since)
        m_since = at;
}

void TurnWaits::end(Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    if (!m_since)
        return;
    // An end earlier than the start counts as zero, so the sum never shrinks.
    m_ended += std::max(at - *m_since, Clock::duration::zero());
    m_since.reset();
}

TurnWaits::Clock::duration TurnWaits::total(Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    return m_since ? m_ended + std::max(now - *m_since, Clock::duration::zero()) : m_ended;
}

bool TurnWaits::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_since.has_value();
}

std::shared_ptr<TurnWaits> currentTurnWaits() noexcept
{
    return t_current;
}

CurrentTurnWaitsScope::CurrentTurnWaitsScope(std::shared_ptr<TurnWaits> waits) noexcept
    : m_previous(std::exchange(t_current, std::move(waits)))
{
}

CurrentTurnWaitsScope::~CurrentTurnWaitsScope()
{
    t_current = std::move(m_previous);
}

} // namespace zev
