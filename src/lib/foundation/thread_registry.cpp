/*
 * Keeps a table of named threads, keyed by the kernel's thread id, behind one mutex. A Scope adds
 * its thread when built and removes it when destroyed; both steps ask for the calling thread's id,
 * so a Scope must live and die on the same thread. Readers receive copies made under the lock, not
 * references into the table.
 */
#include "thread_registry.h"

#include "foundation/logger.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace zev {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<ThreadRecord> threads; // guarded by mutex
    qint64 mainId = 0;                 // guarded by mutex
};

Registry& registry()
{
    static auto* r = new Registry; // never destroyed: threads may outlive static destruction
    return *r;
}

void add(qint64 id, const QString& name, bool daemon)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The kernel reuses thread ids and a thread may register again, so an older record with this
    // id goes first and an id occurs once.
    r.threads.erase(std::remove_if(r.threads.begin(), r.threads.end(), [id](const ThreadRecord& t) { return t.id == id; }),
                    r.threads.end());
    r.threads.push_back(ThreadRecord { id, name, daemon, true });
}

} // namespace

ThreadRegistry::Scope::Scope(const QString& name, bool daemon)
{
    add(currentThreadNumericId(), name, daemon);
    stack_t current {};
    // An alternate stack that is already in place is left alone; only a thread without one gets a
    // new one.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
        m_altStack = std::malloc(size);
        if (m_altStack) {
            stack_t alt {};
            alt.ss_sp = m_altStack;
            alt.ss_size = size;
            // If the kernel refuses the stack, the null pointer tells the destructor that there is
            // nothing to undo.
            if (::sigaltstack(&alt, nullptr) != 0) {
                std::free(m_altStack);
                m_altStack = nullptr;
            }
        }
    }
}

ThreadRegistry::Scope::~Scope()
{
    const qint64 id = currentThreadNumericId();
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.threads.erase(std::remove_if(r.threads.begin(), r.threads.end(), [id](const ThreadRecord& t) { return t.id == id; }),
                        r.threads.end());
    }
    if (m_altStack) {
        // The stack must be switched off before it is freed, or a signal arriving in between would
        // run on released memory.
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(m_altStack);
    }
}

void ThreadRegistry::registerMainThread()
{
    const qint64 id = currentThreadNumericId();
    add(id, QStringLiteral("MainThread"), false);
    Registry& r = registry();
    // Locked only after add has returned: add takes the same mutex, which is not recursive.
    std::lock_guard lock(r.mutex);
    r.mainId = id;
}

std::vector<ThreadRecord> ThreadRegistry::liveThreads()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.threads;
}

QString ThreadRegistry::currentName()
{
    const qint64 id = currentThreadNumericId();
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const ThreadRecord& t : r.threads) {
            if (t.id == id)
                return t.name;
        }
    }
    // Reached without a record, for instance on the main thread before registerMainThread has run.
    if (isMainThread())
        return QStringLiteral("MainThread");
    if (QThread* thread = QThread::currentThread(); thread && !thread->objectName().isEmpty())
        return thread->objectName();
    return QStringLiteral("Thread-%1").arg(id);
}

bool ThreadRegistry::isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // On Linux the first thread's id equals the process id, which serves until an application
    // object exists.
    return currentThreadNumericId() == static_cast<qint64>(::getpid());
}

} // namespace zev
