#pragma once

#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace zev {

// Consecutive time-outs to one host that open the breaker for it.
inline constexpr int kTimeoutTripThreshold = 3;

// A per-host count of consecutive time-outs of the guarded provider calls. A host's breaker is open while
// its count is at least the threshold: callers that consult it then give up at once, without traffic. The
// count falls only through a success from the same host or a reset; there is no timed recovery, so one
// stalled vision host never costs a batch more than three time-outs. The empty host (an address that has
// no network location) is ignored by every operation. Thread-safe: the mutex is held for one short step and
// never while waiting for the network.
class CircuitBreaker final {
public:
    // Adds one to the host's count and returns the new count; 0 and no change for the empty host.
    int recordTimeout(const QString& host);
    // Sets the host's count back to 0.
    void recordSuccess(const QString& host);
    bool isOpen(const QString& host, int threshold = kTimeoutTripThreshold) const;
    // The host's current count (0 when unknown).
    int timeoutCount(const QString& host) const;
    // Without a host forgets every count; with one forgets that host's.
    void reset(const std::optional<QString>& host = std::nullopt);

private:
    mutable std::mutex m_mutex;
    std::map<QString, int> m_consecutiveTimeouts; // guarded by m_mutex
};

// The process-wide breaker that the guarded provider calls, the vision service and the jobs share.
CircuitBreaker& circuit_breaker();

// The network location of an address: the host, with ":port" when the address names a port, lower-cased;
// "" when the address cannot be parsed or has none. "api.x.com" and "api.x.com:443" are two hosts.
QString _extract_host(const QString& url);

// The operations on the process-wide breaker. Never throw.
int record_request_timeout(const QString& host);
void record_request_success(const QString& host);
bool is_circuit_open(const QString& host, int threshold = kTimeoutTripThreshold);
void reset_circuit_breaker(const std::optional<QString>& host = std::nullopt);

} // namespace zev
