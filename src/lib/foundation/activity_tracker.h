#pragma once

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace zev {

// Breadcrumbs of risky operations (a file extraction) so that a native fault or a hang still says which
// thread worked on which file: each scope writes a BEGIN line to activity.log before the work starts, and
// an END or ERROR line after. Each line is one write() on a descriptor opened for appending, so a crash of
// the process keeps every line written before it; a background sync forces the file to disk at most once
// a second while lines arrive (and flush() at exit), so that a system crash loses at most the last second
// and the workers never wait for the disk. A board of the operations in flight feeds crash records;
// the "ActivityWatchdog" thread reports an operation running for 90 s or more once (a warning in app.log
// and a STUCK line). Any thread may track. Nothing here throws to its caller.
class ActivityTracker final {
public:
    struct Options {
        QString logPath; // empty: activity.log in the log folder
        std::chrono::milliseconds watchInterval { 15000 };
        double freezeWarnSeconds = 90.0; // FREEZE_WARN_SECONDS
        std::function<double()> monotonicSeconds; // empty: the steady clock
        bool startWatchdog = true; // tests may drive watchOnce() themselves
        // The background sync: at most one per interval, after new lines. Empty `sync`: fdatasync.
        std::chrono::milliseconds syncInterval { 1000 };
        std::function<void(int fd)> sync;
    };

    // One tracked operation; leaving it writes END, or ERROR when it ends by an exception.
    class Scope final {
    public:
        ~Scope();
        Scope(Scope&& other) noexcept;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        // Names the failure that is ending the scope, for the ERROR line.
        void failed(const Error& error);

    private:
        friend class ActivityTracker;
        struct Impl;
        explicit Scope(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> m_impl;
    };

    explicit ActivityTracker(Options options);
    ~ActivityTracker();

    // The process's tracker (activity.log in the log folder, 15 s watchdog, 90 s threshold).
    static ActivityTracker& instance();

    Scope track(const QString& op, const QString& file = {}, const QString& detail = {});

    // Runs `fn` in a scope; a failure writes the ERROR line with its kind and text and is passed on.
    template <typename Fn>
    decltype(auto) run(const QString& op, const QString& file, const QString& detail, Fn&& fn)
    {
        Scope scope = track(op, file, detail);
        try {
            return std::forward<Fn>(fn)();
        } catch (...) {
            scope.failed(Error::fromCurrentException());
            throw;
        }
    }

    // "  [thread] op | path | detail | 已运行 12.3s (始于 10:11:12)", oldest start first.
    QStringList snapshot() const;
    // One watchdog pass: reports every not yet reported operation past the threshold.
    void watchOnce();
    // Forces activity.log to disk now (the exit hook).
    void flush();
    // Closes activity.log; the next line opens it again in the log folder as it is then. The program's log
    // folder never moves during a run; tests that give each case its own home folder call this when they
    // change it, so that each case's lines land in its own activity.log.
    void reopenForTesting();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The process tracker's scope and snapshot.
ActivityTracker::Scope track(const QString& op, const QString& file = {}, const QString& detail = {});
template <typename Fn>
decltype(auto) track_call(const QString& op, const QString& file, const QString& detail, Fn&& fn)
{
    return ActivityTracker::instance().run(op, file, detail, std::forward<Fn>(fn));
}
QStringList snapshot();

} // namespace zev
