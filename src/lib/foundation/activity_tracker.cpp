/*
 * Keeps operations in flight on an in-memory board keyed by thread id and appends their BEGIN,
 * END, ERROR and STUCK lines to a log. track() puts a record on the board, writes BEGIN and
 * returns a Scope, whose destructor takes the entry off and writes the closing line. All of this
 * works on one shared State, which scopes and the two detached threads hold as well, so it can
 * outlive the tracker. Board and file have separate mutexes and no method here holds both, so a
 * slow disk does not block the board.
 */
#include "activity_tracker.h"

#include "common/atomic_file.h"
#include "common/local_time_text.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/thread_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zev {

namespace {

struct Record {
    QString threadName;
    qint64 threadId = 0;
    QString op;
    QString file;
    QString detail;
    double startMonotonic = 0;
    qint64 startWallMs = 0; // since the epoch; shown in local time only when asked
    std::atomic<bool> reported { false }; // set only by the watchdog
};

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString fileBaseName(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

// Seconds on a clock that does not jump when the wall clock is set, so differences give true
// elapsed times.
double steadyNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct ActivityTracker::State : std::enable_shared_from_this<ActivityTracker::State> {
    Options options;

    mutable std::mutex boardMutex;
    // One entry per thread: a nested track() on the same thread replaces the outer record. Readers
    // copy the shared pointers out and go on without the lock.
    std::map<qint64, std::shared_ptr<Record>> board; // guarded by boardMutex
    bool watchdogStarted = false;                     // guarded by boardMutex

    std::mutex fileMutex;
    int fd = -1;                // guarded by fileMutex
    bool unsynced = false;      // lines written since the last sync; guarded by fileMutex
    bool syncerStarted = false; // guarded by fileMutex
    bool closing = false;       // the tracker is destroyed: the syncer ends; guarded by fileMutex
    std::condition_variable linesWritten;

    double now() const { return options.monotonicSeconds ? options.monotonicSeconds() : steadyNow(); }

    QString path() const
    {
        return options.logPath.isEmpty() ? QDir(get_log_paths().log_dir).filePath(QStringLiteral("activity.log"))
                                         : options.logPath;
    }

    // Appends one line and swallows every exception, since the Scope destructor and the watchdog
    // call it. A BEGIN for op "extract" on /a/b.pdf by thread W1 without detail ends in "BEGIN |
    // W1 | extract | b.pdf | -"; END is padded to five characters to keep the columns aligned.
    void writeLine(const QString& kind, const Record& r, const QString& extra)
    {
        try {
            QString line = QLatin1Char('[') + currentLocalTimeText(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                + QStringLiteral("] ") + kind.leftJustified(5, QLatin1Char(' ')) + QStringLiteral(" | ") + r.threadName
                + QStringLiteral(" | ") + r.op + QStringLiteral(" | ") + orDash(fileBaseName(r.file))
                + QStringLiteral(" | ") + orDash(r.detail);
            if (!extra.isEmpty())
                line += QStringLiteral(" | ") + extra;
            const QByteArray bytes = line.toUtf8() + '\n';
            // The text is built before the lock is taken, so threads wait for each other only
            // during the file work.
            std::lock_guard lock(fileMutex);
            if (fd < 0) {
                // The path is worked out at each opening, which is how a reopened log can land in
                // another folder. O_NOFOLLOW makes the open fail if the log name itself is a
                // symbolic link.
                fd = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
                if (fd < 0)
                    return; // this line is lost; the next one tries again
            }
            (void)writeFully(fd, bytes);
            // The syncer is woken only when the flag goes up; lines that follow before the next
            // sync join the one already due.
            if (!unsynced) {
                unsynced = true;
                linesWritten.notify_one();
            }
            // If the thread cannot be created the exception ends this call with the flag still
            // false, so the next line tries again.
            if (!syncerStarted)
                syncerStarted = startSyncer();
        } catch (...) {
        }
    }

    void syncDescriptor(int descriptor) const
    {
        if (options.sync)
            options.sync(descriptor);
        else
            ::fdatasync(descriptor);
    }

    // Syncs a copy of the descriptor outside the lock, so writers go on meanwhile and a close cannot hand
    // its number to another file under the sync. Caller holds `lock`; it is held again on return.
    void syncUnlocked(std::unique_lock<std::mutex>& lock)
    {
        if (fd < 0)
            return;
        // Cleared before the lock is released: a line written during the sync raises it again and
        // so gets a sync of its own.
        unsynced = false;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;
        lock.unlock();
        syncDescriptor(copy);
        ::close(copy);
        lock.lock();
    }

    // Caller holds fileMutex. The syncer owns a share of the state, like the watchdog.
    bool startSyncer();

    void watchOnce()
    {
        // The copied shared pointers keep each record alive even if its scope ends during the
        // pass, and the slow logging below runs without the board lock.
        std::vector<std::shared_ptr<Record>> records;
        {
            std::lock_guard lock(boardMutex);
            for (const auto& [id, record] : board)
                records.push_back(record);
        }
        const double t = now();
        for (const auto& r : records) {
            const double elapsed = t - r->startMonotonic;
            // The time test must come first, because exchange() marks the record as reported. With
            // a threshold of 90, a pass at 80 s leaves the mark alone, one at 95 s sets it and
            // reports, and one at 110 s skips. The exchange is atomic, so two passes at once give
            // one report.
            if (elapsed < options.freezeWarnSeconds || r->reported.exchange(true))
                continue;
            const QString seconds = QString::number(elapsed, 'f', 0);
            logger().warning(QStringLiteral("⏳ 疑似卡死: 线程 ") + r->threadName + QStringLiteral(" 处理 ")
                             + orDash(fileBaseName(r->file)) + QStringLiteral(" (") + r->op + QLatin1Char('/')
                             + orDash(r->detail) + QStringLiteral(") 已 ") + seconds + QStringLiteral(" 秒未完成"));
            writeLine(QStringLiteral("STUCK"), *r, seconds + QLatin1Char('s'));
        }
    }
};

bool ActivityTracker::State::startSyncer()
{
    // shared_from_this() throws when no shared_ptr owns the state; the false returned then leaves
    // the start to a later line.
    std::weak_ptr<State> weak;
    try {
        weak = shared_from_this();
    } catch (...) {
        return false;
    }
    // The thread gets a weak pointer, so if the state is gone before it runs it simply returns.
    // Once running it holds a strong share until closing is set.
    std::thread([weak] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        ThreadRegistry::Scope registered(QStringLiteral("ActivitySync"), true);
        // writeLine() still holds this mutex while it starts the thread, so the loop begins after
        // the first line is finished.
        std::unique_lock lock(state->fileMutex);
        while (!state->closing) {
            // The predicate also catches a notification sent before this thread was waiting, as
            // happens with the very first line.
            state->linesWritten.wait(lock, [&] { return state->unsynced || state->closing; });
            if (state->closing)
                break;
            // A line after a quiet spell is synced at once. With an interval of 1 s and an instant
            // sync, a line at 0 s is synced at 0 s, and those at 0.2 s and 0.7 s together at 1 s.
            state->syncUnlocked(lock);
            // At most one sync per interval; lines of the interval are synced together at its end.
            state->linesWritten.wait_for(lock, state->options.syncInterval, [&] { return state->closing; });
        }
    }).detach();
    return true;
}

namespace {

// The watchdog owns a share of the state, so it may run on after everything else is gone.
void startWatchdog(const std::shared_ptr<ActivityTracker::State>& state)
{
    // Nothing ends this loop, so once it has started the state stays allocated until the process
    // exits.
    std::thread([state] {
        ThreadRegistry::Scope registered(QStringLiteral("ActivityWatchdog"), true);
        while (true) {
            // Sleeping comes first, so with the default 15 s interval and 90 s threshold an
            // operation is reported about 90 to 105 s after its start.
            std::this_thread::sleep_for(state->options.watchInterval);
            try {
                state->watchOnce();
            } catch (...) {
                // One failed pass is ignored; the next one runs.
            }
        }
    }).detach();
}

} // namespace

struct ActivityTracker::Scope::Impl {
    std::shared_ptr<State> state;
    std::shared_ptr<Record> record;
    // Exceptions already in flight when the scope opened. Comparing with this count, not with
    // zero, keeps a scope opened during stack unwinding from being logged as ERROR when its own
    // work succeeds.
    int uncaughtAtStart = 0;
    QString failure;
};

ActivityTracker::Scope::Scope(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Moving empties the source's m_impl, and the destructor of an empty scope writes nothing, so an
// operation gets one closing line.
ActivityTracker::Scope::Scope(Scope&& other) noexcept = default;

// Only stores the text; the destructor writes the line. A later call replaces an earlier text.
void ActivityTracker::Scope::failed(const Error& error)
{
    if (m_impl)
        m_impl->failure = error.describe();
}

ActivityTracker::Scope::~Scope()
{
    if (!m_impl)
        return;
    try {
        State& state = *m_impl->state;
        const Record& r = *m_impl->record;
        {
            std::lock_guard lock(state.boardMutex);
            // Uses the id stored at the start, so a scope destroyed on another thread still clears
            // the entry of the thread that opened it.
            auto it = state.board.find(r.threadId);
            if (it != state.board.end() && it->second == m_impl->record)
                state.board.erase(it);
            else if (it != state.board.end())
                state.board.erase(it); // an inner scope's entry replaced ours: the thread has none now
        }
        const QString elapsed = QString::number(state.now() - r.startMonotonic, 'f', 1) + QLatin1Char('s');
        // Either a text given through failed() or an exception passing through marks the scope as
        // failed. The destructor cannot read the passing exception, hence the fixed text when none
        // was given.
        if (!m_impl->failure.isEmpty() || std::uncaught_exceptions() > m_impl->uncaughtAtStart) {
            const QString failure = m_impl->failure.isEmpty() ? QStringLiteral("UnknownError: unknown exception") : m_impl->failure;
            state.writeLine(QStringLiteral("ERROR"), r, elapsed + QStringLiteral(" | ") + failure);
        } else {
            state.writeLine(QStringLiteral("END"), r, elapsed);
        }
    } catch (...) {
    }
}

ActivityTracker::ActivityTracker(Options options)
    : m_state(std::make_shared<State>())
{
    // Set before any thread or scope exists and only read afterwards, so the options need no lock.
    m_state->options = std::move(options);
}

ActivityTracker::~ActivityTracker()
{
    std::lock_guard lock(m_state->fileMutex);
    // Set under the file lock so that the syncer cannot miss it between testing its predicate and
    // going to sleep. The syncer leaves without a last sync, so that is done here.
    m_state->closing = true;
    m_state->linesWritten.notify_all();
    if (m_state->fd >= 0) {
        if (m_state->unsynced)
            m_state->syncDescriptor(m_state->fd);
        ::close(m_state->fd);
        m_state->fd = -1;
    }
}

void ActivityTracker::reopenForTesting()
{
    std::lock_guard lock(m_state->fileMutex);
    if (m_state->fd < 0)
        return;
    if (m_state->unsynced)
        m_state->syncDescriptor(m_state->fd);
    ::close(m_state->fd);
    m_state->fd = -1;
    // Must drop together with the close: writeLine() notifies the syncer only when it finds the
    // flag down.
    m_state->unsynced = false;
}

ActivityTracker& ActivityTracker::instance()
{
    // As the destructor does not run for this one, its final sync does not happen either; flush()
    // takes that part at exit.
    static auto* tracker = new ActivityTracker(Options {}); // lives to the end of the process
    return *tracker;
}

ActivityTracker::Scope ActivityTracker::track(const QString& op, const QString& file, const QString& detail)
{
    auto record = std::make_shared<Record>();
    record->threadName = ThreadRegistry::currentName();
    record->threadId = currentThreadNumericId();
    record->op = op;
    record->file = file;
    record->detail = detail;
    record->startMonotonic = m_state->now();
    record->startWallMs = QDateTime::currentMSecsSinceEpoch();
    bool startNow = false;
    {
        std::lock_guard lock(m_state->boardMutex);
        // The decision is made under the lock so that concurrent first calls start one watchdog;
        // the thread itself is created after the lock is released.
        if (!m_state->watchdogStarted && m_state->options.startWatchdog) {
            m_state->watchdogStarted = true;
            startNow = true;
        }
        m_state->board[record->threadId] = record;
    }
    if (startNow)
        startWatchdog(m_state);
    m_state->writeLine(QStringLiteral("BEGIN"), *record, {});
    auto impl = std::make_unique<Scope::Impl>();
    impl->state = m_state;
    impl->record = std::move(record);
    impl->uncaughtAtStart = std::uncaught_exceptions();
    return Scope(std::move(impl));
}

QStringList ActivityTracker::snapshot() const
{
    std::vector<std::shared_ptr<Record>> records;
    {
        std::lock_guard lock(m_state->boardMutex);
        for (const auto& [id, record] : m_state->board)
            records.push_back(record);
    }
    // Operations with equal start times keep the board's order, which is by thread id.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a->startMonotonic < b->startMonotonic; });
    const double t = m_state->now();
    QStringList lines;
    for (const auto& r : records) {
        // Gives the full path, where the log lines carry just the file name.
        lines << QStringLiteral("  [") + r->threadName + QStringLiteral("] ") + r->op + QStringLiteral(" | ")
                + orDash(r->file) + QStringLiteral(" | ") + orDash(r->detail) + QStringLiteral(" | 已运行 ")
                + QString::number(t - r->startMonotonic, 'f', 1) + QStringLiteral("s (始于 ")
                + QDateTime::fromMSecsSinceEpoch(r->startWallMs).toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(')');
    }
    return lines;
}

void ActivityTracker::watchOnce()
{
    m_state->watchOnce();
}

void ActivityTracker::flush()
{
    // A unique_lock is needed because syncUnlocked() releases and retakes it. The caller waits for
    // the disk; if no log is open nothing happens.
    std::unique_lock lock(m_state->fileMutex);
    m_state->syncUnlocked(lock);
}

ActivityTracker::Scope track(const QString& op, const QString& file, const QString& detail)
{
    return ActivityTracker::instance().track(op, file, detail);
}

QStringList snapshot()
{
    return ActivityTracker::instance().snapshot();
}

} // namespace zev
