#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace zev::older {

// A small fixed pool of worker threads with futures. The threads are detached and share the queue's
// ownership, so an item that hangs past its caller's limit never blocks the pool's owner: dropping the pool
// stops taking new items, and each thread ends after the item it runs. Items queued but not started when
// the pool is dropped are discarded (their futures report a broken promise). Thread-safe.
class FixedThreadPool final {
public:
    explicit FixedThreadPool(int workers);
    ~FixedThreadPool(); // shutdown()
    FixedThreadPool(const FixedThreadPool&) = delete;
    FixedThreadPool& operator=(const FixedThreadPool&) = delete;

    template <typename Fn>
    auto submit(Fn function) -> std::future<std::invoke_result_t<Fn&>>
    {
        using R = std::invoke_result_t<Fn&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(function));
        std::future<R> future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Takes no more items and discards the queued ones; running items go on. Idempotent.
    void shutdown();
    int workers() const { return m_workers; }

    struct Queue;

private:
    void enqueue(std::function<void()> item);

    const int m_workers;
    std::shared_ptr<Queue> m_queue;
};

} // namespace zev::older
