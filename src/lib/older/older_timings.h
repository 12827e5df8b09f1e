#pragma once

#include <chrono>
#include <functional>

namespace zev::older {

// Every wait of the older batch routines, in seconds, in one record, so that tests run them scaled down.
// Read with timings() at the moment of the wait; thread-safe.
struct OlderTimings {
    double decorator_limit = 30;         // the 30-second wrappers of classification and matching
    double load_limit_factor = 1;        // multiplies the computed per-file load limit
    double load_grace = 5;               // extra wait of a load past its limit
    double hard_classify_limit = 60;     // `_classify_with_hard_timeout`'s default
    double watchdog = 45;                // around each classification attempt
    double rate_limit_base_delay = 2;    // `retry_on_rate_limit`'s base
    double rate_limit_jitter = 1;        // the random part added to each rate-limit wait
    double retry_pause_first = 1;        // after a failed first classification attempt
    double retry_pause_second = 2;       // after a failed second attempt
    double probe_limit = 10;             // the reachability probe
    double breaker_cool_down = 20;       // the directory driver's circuit breaker
    double stall_poll = 1;               // the directory driver's stall monitor wakes this often
    double stall_after = 3;              // and checks the progress this long after its last check
    double breaker_pause = 1;            // a worker's sleep while the circuit breaker is open
    double worker_join = 2;              // the directory driver's wait for each worker at the end
    double worker_error_pause = 0.5;     // a worker's pause after a failure outside its file step
    double pipeline_retry_delay = 1;     // the per-file step's pause after a failed first attempt
    double file_limit = 150;             // the rule-priority driver's outer limit per file
    double queue_poll = 1;               // a worker's wait on an empty queue
    double file_retry_pause = 0.5;       // `safe_file_operation`, times the attempt number
    double folder_limit = 600;           // one folder classification with a model other than the built-in one
    double folder_wait = 180;            // the folder driver's wait for one folder's result
    double progress_pause = 0.01;        // after each folder's progress report
    double batch_pause = 0.05;           // after each batch of folders

    // Every wait multiplied by `factor` (tests use small factors).
    OlderTimings scaled(double factor) const;
};

// The current record.
OlderTimings timings();
// Replaces the record; returns the previous one. For tests.
OlderTimings setTimingsForTesting(const OlderTimings& timings);

// Seconds on a monotonic clock: the steady clock unless a test installed another. Thread-safe.
double olderClock();
using OlderClock = std::function<double()>;
// Installs a clock (empty: the steady clock); returns the previous one. For tests.
OlderClock setClockForTesting(OlderClock clock);

// Sleeps `seconds` (nothing for a value of 0 or less).
void sleepSeconds(double seconds);
std::chrono::duration<double> secondsOf(double seconds);

} // namespace zev::older
