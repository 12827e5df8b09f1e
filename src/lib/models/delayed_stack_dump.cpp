/*
 * Runs a dump on a detached thread after a delay unless it is cancelled first. The default dump
 * signals the process's threads one after another; the handler runs on the signalled thread,
 * writes that thread's frames and sets a shared flag, for which the dumping thread waits before it
 * goes on.
 */
#include "delayed_stack_dump.h"

#include <QDir>

#include <condition_variable>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zev {

struct DelayedStackDump::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false; // guarded by mutex
};

namespace {

std::atomic<bool> g_stackWritten{false};

// Uses write() because the signal handler calls this, and buffered output is not
// async-signal-safe.
void writeRaw(const char* text)
{
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void onStackRequest(int)
{
    // The handler can interrupt code between a failed call and its reading of errno, so the value
    // is put back at the end.
    const int savedErrno = errno;
    char header[64];
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    // Async-signal-safe number formatting.
    char digits[24];
    int n = 0;
    long value = tid;
    // Digits come out lowest first: 417 is stored as 7, 1, 4 and copied backwards into the header
    // below.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    int pos = 0;
    const char prefix[] = "\n线程 ";
    for (const char* p = prefix; *p; ++p)
        header[pos++] = *p;
    while (n > 0)
        header[pos++] = digits[--n];
    header[pos] = '\0';
    writeRaw(header);
    writeRaw(" 的堆栈:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    g_stackWritten.store(true);
    errno = savedErrno;
}

int stackRequestSignal()
{
    static const int signalNumber = [] {
        // backtrace() loads libgcc on its first call, which allocates: do it here, not inside the handler.
        void* warmup[4];
        ::backtrace(warmup, 4);
        const int sig = SIGRTMIN + 4;
        struct sigaction action {};
        action.sa_handler = onStackRequest;
        // Lets many blocking calls that the signal interrupts resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
        return sig;
    }();
    return signalNumber;
}

} // namespace

bool hasErrorStream()
{
    return ::fcntl(STDERR_FILENO, F_GETFD) != -1;
}

void writeAllThreadStacksToStderr()
{
    static std::mutex dumpMutex; // one dump at a time: the handler reports through one flag
    std::lock_guard lock(dumpMutex);
    try {
        const int sig = stackRequestSignal();
        const pid_t pid = ::getpid();
        writeRaw("\n===== 诊断: 所有线程的堆栈 =====\n");
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            bool ok = false;
            const long tid = task.toLong(&ok);
            if (!ok)
                continue;
            // Cleared before the signal is sent; clearing it afterwards could wipe out a quick
            // answer.
            g_stackWritten.store(false);
            // Fails for a thread that has ended since the folder was listed.
            if (::syscall(SYS_tgkill, pid, tid, sig) != 0)
                continue;
            for (int waited = 0; waited < 200 && !g_stackWritten.load(); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writeRaw("===== 诊断结束 =====\n");
    } catch (...) {
    }
}

DelayedStackDump::DelayedStackDump(std::chrono::milliseconds delay, Dump dump)
    : m_state(std::make_shared<State>())
{
    if (!dump)
        dump = writeAllThreadStacksToStderr;
    try {
        std::thread([state = m_state, delay, dump = std::move(dump)] {
            std::unique_lock lock(state->mutex);
            // The predicate is checked before waiting too, so a cancel() that comes before this
            // thread gets here still counts.
            if (state->changed.wait_for(lock, delay, [&] { return state->cancelled; }))
                return;
            // Released so that cancel() does not block while the dump runs; a dump that has begun
            // is not stopped.
            lock.unlock();
            try {
                dump();
            } catch (...) {
            }
        }).detach();
    } catch (...) {
        // No thread: the diagnostic is skipped, the guarded step runs as usual.
    }
}

DelayedStackDump::~DelayedStackDump()
{
    cancel();
}

void DelayedStackDump::cancel()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
    }
    m_state->changed.notify_all();
}

} // namespace zev
