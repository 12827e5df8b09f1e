/*
 * Runs queued functions on detached threads that sleep on a condition variable until an item
 * arrives or the pool stops. Producers and workers meet only in the shared Queue, whose mutex
 * covers both the items and the stop flag.
 */
#include "older/fixed_thread_pool.h"

#include "common/error.h"

#include <algorithm>
#include <thread>

namespace zev::older {

struct FixedThreadPool::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> items; // guarded by mutex
    bool stopped = false;                    // guarded by mutex
};

FixedThreadPool::FixedThreadPool(int workers)
    : m_workers(std::max(1, workers))
    , m_queue(std::make_shared<Queue>())
{
    for (int i = 0; i < m_workers; ++i) {
        // The thread captures the queue's shared pointer and not `this`, because it may outlive
        // the pool object.
        std::thread([queue = m_queue] {
            for (;;) {
                std::function<void()> item;
                {
                    std::unique_lock lock(queue->mutex);
                    queue->changed.wait(lock, [&] { return queue->stopped || !queue->items.empty(); });
                    // The stop flag is tested before the items, so no further item starts once
                    // shutdown has set it.
                    if (queue->stopped)
                        return;
                    item = std::move(queue->items.front());
                    queue->items.pop_front();
                }
                item(); // a packaged task: its failure goes to its future
            }
        }).detach();
    }
}

FixedThreadPool::~FixedThreadPool()
{
    shutdown();
}

void FixedThreadPool::shutdown()
{
    // Declared outside the locked block so that the discarded items are destroyed after the mutex
    // is released.
    std::deque<std::function<void()>> discarded;
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopped = true;
        discarded.swap(m_queue->items);
    }
    m_queue->changed.notify_all();
    // `discarded` dies here: the packaged tasks' futures see a broken promise.
}

void FixedThreadPool::enqueue(std::function<void()> item)
{
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->stopped)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("cannot schedule new futures after shutdown"));
        m_queue->items.push_back(std::move(item));
    }
    m_queue->changed.notify_one();
}

} // namespace zev::older
