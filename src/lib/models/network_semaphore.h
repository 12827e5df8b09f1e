#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zev {

// Permits of the process-wide network semaphore: at most this many guarded provider exchanges at once.
inline constexpr int kMaxConcurrentSsl = 3;

// A counting semaphore with a bounded wait. Thread-safe.
class NetworkSemaphore final {
public:
    explicit NetworkSemaphore(int permits);
    NetworkSemaphore(const NetworkSemaphore&) = delete;
    NetworkSemaphore& operator=(const NetworkSemaphore&) = delete;

    // False when no permit became free within `wait`, or once the stop token of the calling work
    // (common/current_stop.h) is requested: work given up on leaves the queue at once.
    bool tryAcquireFor(std::chrono::milliseconds wait);
    void release();
    int available() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_freed; // waits end at a stop request too
    int m_available; // guarded by m_mutex
};

// One held permit, given back when the scope ends (also on an exception).
class NetworkPermit final {
public:
    NetworkPermit(NetworkSemaphore& semaphore, std::chrono::milliseconds wait);
    ~NetworkPermit();
    NetworkPermit(const NetworkPermit&) = delete;
    NetworkPermit& operator=(const NetworkPermit&) = delete;

    bool held() const { return m_held; }

private:
    NetworkSemaphore& m_semaphore;
    bool m_held;
};

// The process-wide semaphore of kMaxConcurrentSsl permits shared by every guarded provider exchange.
NetworkSemaphore& global_network_lock();

} // namespace zev
