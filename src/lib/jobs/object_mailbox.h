#pragma once

#include <QMetaObject>

#include <mutex>
#include <utility>

namespace zev {

// The address of a GUI-thread object for the detached worker threads that report to it. The object closes
// its mailbox when it is destroyed; a worker reaches it only while it is open, under the mutex, so the object
// cannot vanish in the middle of a post. Posted calls still queued when the object goes are dropped by Qt.
// Workers hold the mailbox by shared pointer, so it outlives the object.
template <typename Target>
class ObjectMailbox {
public:
    explicit ObjectMailbox(Target* target) : m_target(target) {}

    // The object's destructor calls this; afterwards every post and visit does nothing.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

    // Queues `deliver(target)` on the object's thread; false when the object is gone.
    template <typename Deliver>
    bool post(Deliver deliver)
    {
        std::lock_guard lock(m_mutex);
        if (!m_target)
            return false;
        Target* target = m_target;
        QMetaObject::invokeMethod(
            target, [target, deliver = std::move(deliver)]() mutable { deliver(*target); }, Qt::QueuedConnection);
        return true;
    }

    // Calls `visit(target)` right away on the caller's thread, under the mutex; only for members that are
    // themselves thread-safe. False when the object is gone.
    template <typename Visit>
    bool visit(Visit visitor)
    {
        std::lock_guard lock(m_mutex);
        if (!m_target)
            return false;
        visitor(*m_target);
        return true;
    }

private:
    std::mutex m_mutex;
    Target* m_target; // guarded by m_mutex
};

} // namespace zev
