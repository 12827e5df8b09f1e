#pragma once

#include <mupdf/fitz.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zev::pdf {

// One pass of MuPDF over a page. MuPDF's interpreter stops at its next operator once the cookie says abort;
// a watched image (render_hooks.h) stops decoding within its next few kilobytes, where one operator can
// otherwise spend many seconds. The watchdog thread sets the abort once the pass has used the time it was given, a
// stop request sets it at once on the requesting thread; both only set flags, and everything else belongs
// to the pass's thread.
class PassWatch final {
public:
    using Clock = std::chrono::steady_clock;

    // A limit of Clock::duration::max() never expires.
    PassWatch(Clock::duration limit, std::stop_token stop);
    ~PassWatch();
    PassWatch(const PassWatch&) = delete;
    PassWatch& operator=(const PassWatch&) = delete;

    fz_cookie* cookie() { return &m_cookie; }
    // The pass has what it came for: MuPDF ends it as it ends an aborted one, without a failure.
    void finishEarly() { abort(); }
    bool expired() const { return m_expired.load(); }
    bool stopped() const { return m_stopped.load(); }
    bool aborted() const { return expired() || stopped(); }
    Clock::duration elapsed() const { return Clock::now() - m_started; }

private:
    struct StopPass {
        PassWatch* watch;
        void operator()() const noexcept
        {
            watch->m_stopped = true;
            watch->abort();
        }
    };

    void abort() { std::atomic_ref<int>(m_cookie.abort).store(1); } // MuPDF reads it between operators

    void watch(Clock::duration limit);

    const Clock::time_point m_started;
    fz_cookie m_cookie {};
    std::atomic<bool> m_expired { false };
    std::atomic<bool> m_stopped { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;                   // guarded by m_mutex
    std::stop_callback<StopPass> m_onStop; // after the state it sets: it may run from the constructor on
    std::thread m_watchdog;
};

} // namespace zev::pdf
