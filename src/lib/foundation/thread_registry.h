#pragma once

#include <QString>

#include <vector>

namespace zev {

// The program's own named threads (Qt's, libvips's and ggml's are not listed), for crash records.
// The thread guard fills it; any thread may read it.
struct ThreadRecord {
    qint64 id = 0;
    QString name;
    bool daemon = false; // the process ends without waiting for it
    bool alive = true;
};

class ThreadRegistry final {
public:
    // Registers the calling thread until the scope ends; gives it an alternate signal stack, so a stack
    // overflow on it still reaches the fault dump.
    class Scope final {
    public:
        Scope(const QString& name, bool daemon);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        void* m_altStack = nullptr;
    };

    // Registers the main (GUI) thread as "MainThread"; called by the crash handler's set-up.
    static void registerMainThread();
    static std::vector<ThreadRecord> liveThreads();
    // The calling thread's registered name, else its QThread's object name, else "Thread-<id>".
    static QString currentName();
    static bool isMainThread();
};

} // namespace zev
