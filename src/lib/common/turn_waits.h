#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace zev {

// The time a piece of work spent waiting its turn at a resource it shares with other work (the one office
// thread runs one read at a time), which the work's own time limit does not count: a file queued behind
// another file's hung read must not run out of time for it. The work's owner keeps one (see
// CurrentTurnWaitsScope and waitForOwnTime); the shared resource's queue marks each wait. Thread-safe.
class TurnWaits final {
public:
    using Clock = std::chrono::steady_clock;

    // A wait for a turn begins; beginning while one is under way does nothing.
    void begin(Clock::time_point at = Clock::now());
    // The wait under way ends; without one it does nothing.
    void end(Clock::time_point at = Clock::now());
    // All waits up to `now`, the one under way included.
    Clock::duration total(Clock::time_point now = Clock::now()) const;
    bool waiting() const;

private:
    mutable std::mutex m_mutex;
    Clock::duration m_ended {};             // guarded by m_mutex
    std::optional<Clock::time_point> m_since; // guarded by m_mutex
};

// The turn waits of the work running on this thread, null outside any scope: a shared resource marks the
// time this thread's work waits in its queue there.
std::shared_ptr<TurnWaits> currentTurnWaits() noexcept;

// Makes `waits` this thread's current turn waits for the life of the scope; the previous ones come back after it.
class CurrentTurnWaitsScope final {
public:
    explicit CurrentTurnWaitsScope(std::shared_ptr<TurnWaits> waits) noexcept;
    ~CurrentTurnWaitsScope();
    CurrentTurnWaitsScope(const CurrentTurnWaitsScope&) = delete;
    CurrentTurnWaitsScope& operator=(const CurrentTurnWaitsScope&) = delete;

private:
    std::shared_ptr<TurnWaits> m_previous;
};

// Waits for `call` (an AbandonableCall) until it has used `limit` of its own time: the time in `turns`, the
// call's waits for its turn, is added to the limit, so the limit stands still while the call waits its turn.
// True when the call has ended.
template <typename Call, typename Rep, typename Period>
bool waitForOwnTime(Call& call, std::chrono::duration<Rep, Period> limit, const TurnWaits& turns)
{
    using Clock = TurnWaits::Clock;
    // A turn wait that began just short of the limit leaves a tiny remainder while it lasts: it is rechecked
    // this often instead of at once.
    constexpr Clock::duration kQueuedRecheck = std::chrono::milliseconds(50);
    const Clock::time_point started = Clock::now();
    const auto own = std::chrono::duration_cast<Clock::duration>(limit);
    for (;;) {
        const bool queued = turns.waiting();
        const Clock::time_point now = Clock::now();
        Clock::duration left = started + own + turns.total(now) - now;
        if (left <= Clock::duration::zero())
            return call.done();
        if (queued)
            left = std::max(left, kQueuedRecheck);
        if (call.wait(left))
            return true;
    }
}

} // namespace zev
