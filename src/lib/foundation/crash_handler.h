#pragma once

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QObject;

namespace zev {

// The crash handler: crash records in crash.log (context, error, stack, system, threads, the operations in
// flight), native fault dumps, a Qt message filter, the start block and the exit line, and the crash
// dialogs. Any thread may write records; dialogs are shown by the GUI thread only. Nothing here throws,
// except crash_protected and CrashContext::run, which pass the error on unchanged.

// Set-up, once (a second call does nothing): opens crash.log for native fault dumps (SEGV, ILL, BUS, FPE,
// ABRT, on an alternate stack), replaces the terminate handler, installs the Qt message handler,
// registers on_exit and writes the start block.
void init_crash_handler();
QString get_crash_log_path();

// Appends one crash record (kind "Unknown" when empty; stack lines may be empty).
void write_crash_log(const QString& error_type, const QString& error_value, const QStringList& error_tb,
                     const QString& context = {});
void write_crash_log(const Error& error, const QString& context = {});
// The record's text, as write_crash_log assembles it (for tests and the last-resort handler).
QString format_crash_record(const QString& error_type, const QString& error_value, const QStringList& error_tb,
                            const QString& context = {});

// Appends the exit line once per run and flushes every log.
void on_exit();
// on_exit, then ends the process at once with `code` (without waiting for background threads).
[[noreturn]] void exit_now(int code);

// "[操作] name: details" at INFO.
void log_operation(const QString& operation_name, const QString& details = {});
void set_main_window(QObject* window);

// Dialogs: shown at once on the GUI thread, posted to it from other threads; without a Qt application or
// presenter the texts go to standard error.
void show_error_dialog(const QString& title, const QString& message, const std::optional<QString>& detail = std::nullopt,
                       const std::optional<QString>& suggestion = std::nullopt);
void show_network_error_dialog(const Error& error, const std::optional<QString>& endpoint = std::nullopt);
void show_crash_dialog(const Error& error, const std::optional<QString>& context = std::nullopt);

// Whether an error kind names a network failure ("Connection", "Timeout", "Proxy", "SSL", "HTTP" and,
// with `broad`, "Network" and "Socket").
bool is_network_error_kind(const QString& kind, bool broad);

// The hooks for failures nobody handled. GUI thread: a record ("全局未捕获异常"), a CRITICAL log line and
// a dialog (network or crash). Other threads: a record naming the thread and a CRITICAL log line only.
void handle_gui_exception(const Error& error);
void handle_thread_exception(const Error& error);
// Chooses by the calling thread.
void handle_uncaught_exception(const Error& error);

// The guard at every thread entry of the program: registers the thread under its name (daemon: the
// process does not wait for it) and runs `body`; an escaping exception ends the thread with a crash record
// "线程 'name' (ID: id) 中发生异常" and a CRITICAL log line, and the other threads run on.
void thread_exception_handler(const QString& thread_name, const std::function<void()>& body, bool daemon = false);

// A scope on the process-wide stack of operation descriptions. An error leaving CrashContext::run writes a
// record with "操作链: a -> b" and is passed on.
class CrashContext final {
public:
    explicit CrashContext(QString description);
    ~CrashContext();
    CrashContext(const CrashContext&) = delete;
    CrashContext& operator=(const CrashContext&) = delete;

    template <typename Fn>
    static decltype(auto) run(const QString& description, Fn&& fn)
    {
        CrashContext scope(description);
        try {
            return std::forward<Fn>(fn)();
        } catch (...) {
            scope.record(Error::fromCurrentException());
            throw;
        }
    }

private:
    void record(const Error& error);
    QString m_description;
};
// The current stack of descriptions joined by " -> ", or "无".
QString get_current_context();

namespace detail {
void reportProtectedFailure(const QString& name, const Error& error);
void reportSafeFailure(const Error& error, const QString& name, bool show_dialog, const QString& context, bool async);
} // namespace detail

// Runs `fn`; an escaping error is written as a record ("在函数 'name' 中发生异常") and passed on.
template <typename Fn>
decltype(auto) crash_protected(const QString& name, Fn&& fn)
{
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        detail::reportProtectedFailure(name, Error::fromCurrentException());
        throw;
    }
}

// Runs `fn`; an error is logged, written as a record, shown (when show_dialog) and replaced by
// default_return. The async form is for operations on other threads (its dialogs reach the GUI thread).
template <typename Fn, typename R = std::invoke_result_t<Fn>>
R safe_execute(const QString& name, Fn&& fn, bool show_dialog = true,
               std::conditional_t<std::is_void_v<R>, std::nullptr_t, R> default_return = {}, const QString& context = {},
               bool async = false)
{
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        detail::reportSafeFailure(Error::fromCurrentException(), name, show_dialog, context, async);
        if constexpr (!std::is_void_v<R>)
            return default_return;
    }
}

template <typename Fn, typename R = std::invoke_result_t<Fn>>
R safe_execute_async(const QString& name, Fn&& fn, bool show_dialog = true,
                     std::conditional_t<std::is_void_v<R>, std::nullptr_t, R> default_return = {},
                     const QString& context = {})
{
    return safe_execute<Fn, R>(name, std::forward<Fn>(fn), show_dialog, std::move(default_return), context, true);
}

} // namespace zev
