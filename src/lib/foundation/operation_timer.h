#pragma once

#include "common/error.h"
#include "foundation/logger.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

namespace zev {

// Seconds on a monotonic clock; tests inject their own.
using SecondsClock = std::function<double()>;
double steadySeconds();

// A timed scope: "⏱️ [开始] name (extra) [Thread-id]" at DEBUG on entry; on exit the elapsed seconds
// after "耗时=" at ERROR ("⏱️ [异常] ", when the scope ends by an exception), WARNING ("⏱️ [慢操作] ",
// above 30 s), INFO ("⏱️ [完成] " ... "(较慢)", above 5 s) or DEBUG ("⏱️ [完成] "). Use on one thread.
class OperationTimer final {
public:
    explicit OperationTimer(QString operation_name, QString extra_info = {}, SecondsClock clock = {});
    ~OperationTimer();
    OperationTimer(const OperationTimer&) = delete;
    OperationTimer& operator=(const OperationTimer&) = delete;

    // Names the failure that is ending the scope (the destructor cannot see the exception itself).
    void failed(const Error& error) { m_failure = error.describe(); }

    // Runs `fn` in a timed scope; an exception is logged with its kind and text and passed on.
    template <typename Fn>
    static decltype(auto) run(const QString& operation_name, Fn&& fn, const QString& extra_info = {})
    {
        OperationTimer timer(operation_name, extra_info);
        try {
            return std::forward<Fn>(fn)();
        } catch (...) {
            timer.failed(Error::fromCurrentException());
            throw;
        }
    }

private:
    QString m_name;
    SecondsClock m_clock;
    double m_start;
    int m_uncaughtAtStart;
    QString m_failure;
};

namespace detail {
void logCallStart(const QString& name);
void logCallReturn(const QString& name, double seconds);
void logCallFailure(const QString& name, double seconds, const Error& error);
} // namespace detail

// Runs `fn`, logging "📌 [调用] name" before it, "📌 [返回] name 耗时=..." after it (WARNING with "(>30s)"
// above 30 s) and "📌 [异常] name 耗时=... 错误=kind: text" at ERROR before passing an exception on.
template <typename Fn>
decltype(auto) log_function_call(const QString& name, Fn&& fn)
{
    detail::logCallStart(name);
    const double start = steadySeconds();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
            std::forward<Fn>(fn)();
            detail::logCallReturn(name, steadySeconds() - start);
        } else {
            decltype(auto) result = std::forward<Fn>(fn)();
            detail::logCallReturn(name, steadySeconds() - start);
            return result;
        }
    } catch (...) {
        detail::logCallFailure(name, steadySeconds() - start, Error::fromCurrentException());
        throw;
    }
}

} // namespace zev
