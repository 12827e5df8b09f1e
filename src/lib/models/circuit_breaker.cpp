/*
 * Counts time-outs in a row for each host in one mutex-guarded map and judges from that count
 * whether the host should still be called. The free functions pass on to a single process-wide
 * breaker. Recording and asking meet on the same count only if both use the same host text, which
 * _extract_host derives from an address.
 */
#include "circuit_breaker.h"

#include <QUrl>

namespace zev {

int CircuitBreaker::recordTimeout(const QString& host)
{
    if (host.isEmpty())
        return 0;
    std::lock_guard lock(m_mutex);
    // A host not seen before starts at 0, so its first time-out returns 1.
    return ++m_consecutiveTimeouts[host];
}

void CircuitBreaker::recordSuccess(const QString& host)
{
    if (host.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    m_consecutiveTimeouts[host] = 0;
}

bool CircuitBreaker::isOpen(const QString& host, int threshold) const
{
    // timeoutCount takes the mutex itself, so it must not be held here: std::mutex is not
    // recursive. With threshold 3, a count of 2 is closed and 3 is open.
    return !host.isEmpty() && timeoutCount(host) >= threshold;
}

int CircuitBreaker::timeoutCount(const QString& host) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_consecutiveTimeouts.find(host);
    return it == m_consecutiveTimeouts.end() ? 0 : it->second;
}

void CircuitBreaker::reset(const std::optional<QString>& host)
{
    std::lock_guard lock(m_mutex);
    if (host)
        m_consecutiveTimeouts.erase(*host);
    else
        m_consecutiveTimeouts.clear();
}

CircuitBreaker& circuit_breaker()
{
    static CircuitBreaker breaker;
    return breaker;
}

QString _extract_host(const QString& url)
{
    // Only an address with a scheme has a network location ("//host" after "scheme:").
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return {};
    QString host = parsed.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']'); // an IPv6 literal keeps its brackets
    const int port = parsed.port();
    return port >= 0 ? host + QLatin1Char(':') + QString::number(port) : host;
}

int record_request_timeout(const QString& host)
{
    return circuit_breaker().recordTimeout(host);
}

void record_request_success(const QString& host)
{
    circuit_breaker().recordSuccess(host);
}

bool is_circuit_open(const QString& host, int threshold)
{
    return circuit_breaker().isOpen(host, threshold);
}

void reset_circuit_breaker(const std::optional<QString>& host)
{
    circuit_breaker().reset(host);
}

} // namespace zev
