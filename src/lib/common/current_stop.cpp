#include "common/current_stop.h"

#include <utility>

namespace zev {

namespace {

thread_local std::stop_token t_current;

} // namespace

std::stop_token currentStopToken() noexcept
{
    return t_current;
}

CurrentStopScope::CurrentStopScope(std::stop_token token) noexcept
    : m_previous(std::exchange(t_current, std::move(token)))
{
}

CurrentStopScope::~CurrentStopScope()
{
    t_current = std::move(m_previous);
}

} // namespace zev
