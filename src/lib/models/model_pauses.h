#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace zev {

// Why the model access layer waits.
enum class PauseKind {
    RateLimitRetry,    // call_with_retry after a 429 / rate-limit failure: 2 s x attempt
    ConnectivityRetry, // between the two attempts of a connection test: 0.5 s
    ClientRetry,       // a chat client repeating its own failed exchange
    TransportRetry,    // a guarded provider exchange repeating a failed connect or a gateway answer
};

// Every wait of the model access layer goes through here, so tests replace it and run in milliseconds.
// Thread-safe.
class ModelPauses final {
public:
    using Sleeper = std::function<void(PauseKind, std::chrono::milliseconds)>;

    // Ends early once the stop token of the work it serves (common/current_stop.h) is requested.
    static void sleep(PauseKind kind, std::chrono::milliseconds duration);
    // The same, ending early once `stop` is raised (or, when it cannot be, the work's own stop token).
    static void sleep(PauseKind kind, std::chrono::milliseconds duration, std::stop_token stop);
    // Replaces the sleeper (an empty function restores the real one); returns the previous one.
    static Sleeper setSleeperForTesting(Sleeper sleeper);
};

} // namespace zev
