/*
 * Keeps one stop token per thread for long steps to poll. A CurrentStopScope swaps its token in
 * and puts the earlier one back when destroyed, so nested scopes must end in reverse order on the
 * thread that opened them.
 */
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

QString stoppedForCallerText(const QString& what)
{
    return what + QStringLiteral("已停止（调用方不再等待）");
}

Error stoppedForCaller(const QString& what, const QString& rest)
{
    const QString text = stoppedForCallerText(what);
    return Error(QStringLiteral("Timeout"), rest.isEmpty() ? text : text + QStringLiteral("，") + rest);
}

} // namespace zev
