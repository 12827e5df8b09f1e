#pragma once

#include "common/abandonable_call.h"
#include "common/error.h"
#include "extract/document_loader.h"
#include "models/chat_model.h"
#include "older/older_timings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zev::older {

// A guarded document load that overran its limit and the grace period. Caught apart from the time-out
// failure (kind "Timeout") that the call limits raise.
class FileLoadTimeoutException final : public Error {
public:
    explicit FileLoadTimeoutException(const QString& file_path);
};

// The information line "[LLM-DEBUG][Thread-<id>] " + message.
void _debug_log_llm(const QString& message);

// Seconds as the time-out texts show them: "30", "0.5".
QString limitText(double seconds);

namespace detail {
// Logs "函数 <name> 执行超时 (<s>秒)" and gives the failure to throw.
Error callTimeoutError(const QString& name, double seconds);
Error noResultError(const QString& name);
void logHardTimeout(double seconds);
} // namespace detail

// Runs `function` on an abandonable call and waits at most `timeout_seconds`. Over the limit: the error
// line "函数 <name> 执行超时 (<s>秒)" and a "Timeout" failure "函数执行超时 (<s>秒)"; the call runs on and
// its outcome is never read. A failure of the call is raised unchanged; a call that ended without a result
// gives a "RuntimeError" "函数 <name> 未正常返回结果". The functor must own what it touches.
template <typename Fn>
auto callWithTimeLimit(const QString& name, double timeout_seconds, Fn function)
{
    using R = std::invoke_result_t<Fn&>;
    auto call = AbandonableCall<R>::start(std::move(function));
    if (!call->wait(secondsOf(timeout_seconds))) {
        call->abandon();
        throw detail::callTimeoutError(name, timeout_seconds);
    }
    auto value = call->take();
    if (!value)
        throw detail::noResultError(name);
    if constexpr (!std::is_void_v<R>)
        return std::move(*value);
}

// `timeout_decorator`: an operation with the same arguments and result that gives up after
// `timeout_seconds`. The arguments are copied into the call, so the abandoned call keeps them alive.
template <typename Fn>
auto timeout_decorator(QString name, Fn function, double timeout_seconds = 30)
{
    return [name = std::move(name), function = std::move(function), timeout_seconds](auto&&... args) {
        return callWithTimeLimit(name, timeout_seconds,
            [function, bound = std::make_tuple(std::decay_t<decltype(args)>(std::forward<decltype(args)>(args))...)]() mutable {
                return std::apply(function, bound);
            });
    };
}

// The per-file load limit in whole seconds from the extension and the file's size; 15 when the size cannot
// be read (with a warning).
int get_dynamic_timeout(const QString& file_path);

// Loads the document through DocumentLoader::installed() on an abandonable call. The limit is
// get_dynamic_timeout() (times the timings' load factor) when `use_dynamic_timeout`, else `timeout`; past it
// the caller waits the grace period more. Throws FileLoadTimeoutException when both passed; a failure of the
// loader within the limit passes unchanged.
std::vector<DocumentRecord> load_document_with_timeout(
    const DocumentLoadRequest& request, double timeout = 30, bool use_dynamic_timeout = true);

// Closes the HTTP clients under the model (logging "🔌 已强制关闭LLM的HTTP客户端"); a model without them is
// left alone and nothing is logged. Never throws.
void _force_close_llm_client(const ChatModelPtr& llm) noexcept;

// Runs the classification on an abandonable call and waits at most `timeout_seconds`. Over the limit: the
// error line "⏰ [AI分类-硬超时] <s>秒内未完成，强制终止", the model's connections closed, and a "Timeout"
// failure "AI分类超时 (<s>秒)". Failures pass unchanged; no result gives "AI分类未返回结果".
template <typename Fn>
auto _classify_with_hard_timeout(Fn classify_func, double timeout_seconds, const ChatModelPtr& llm_to_close = nullptr)
{
    using R = std::invoke_result_t<Fn&>;
    auto call = AbandonableCall<R>::start(std::move(classify_func));
    if (!call->wait(secondsOf(timeout_seconds))) {
        call->abandon();
        detail::logHardTimeout(timeout_seconds);
        if (llm_to_close)
            _force_close_llm_client(llm_to_close);
        throw Error(QStringLiteral("Timeout"), QStringLiteral("AI分类超时 (") + limitText(timeout_seconds) + QStringLiteral("秒)"));
    }
    auto value = call->take();
    if (!value)
        throw Error(QStringLiteral("RuntimeError"), QStringLiteral("AI分类未返回结果"));
    if constexpr (!std::is_void_v<R>)
        return std::move(*value);
}

// A timer that only reports: `timeout` seconds after start() it calls `callback` (or logs the error
// "看门狗超时 (<s>秒)") on a thread of its own, unless stop() came first. start() on an armed watchdog
// restarts the full period. Used by one thread; the callback runs on the timer's thread.
class WatchdogTimer final {
public:
    explicit WatchdogTimer(double timeout, std::function<void()> callback = {});
    ~WatchdogTimer(); // stops
    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;

    void start();
    void stop();
    // From start() until the timer fires or stop() is called.
    bool is_active() const;
    double timeout() const { return m_timeout; }

    struct Pending;

private:
    static void _timeout_handler(Pending& pending, const std::function<void()>& callback, double timeout) noexcept;

    const double m_timeout;
    const std::function<void()> m_callback;
    std::shared_ptr<Pending> m_timer; // the pending one-shot timer, if any
};

} // namespace zev::older
