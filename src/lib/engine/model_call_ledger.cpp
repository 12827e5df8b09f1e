/*
 * Keeps a job's call counts in atomics and its error details under a mutex, so worker threads can
 * report while others read.
 */
#include "engine/model_call_ledger.h"

#include "common/secret_scrubber.h"

namespace zev {

void ModelCallLedger::recordSuccess()
{
    m_successes.fetch_add(1);
}

void ModelCallLedger::recordFailure(const Error& error)
{
    m_failures.fetch_add(1);
    std::lock_guard lock(m_mutex);
    m_lastFailure = SecretScrubber::scrub(error.kind() + QStringLiteral(": ") + error.text());
    // Only the first refusal is kept, and only while no call has succeeded: a key that worked once
    // is not taken as refused.
    if (!m_refusal && m_successes.load() == 0 && isAuthenticationError(error)) {
        m_refusal = error;
        m_refused.store(true);
    }
}

void ModelCallLedger::recordFallback()
{
    m_fallbacks.fetch_add(1);
}

QString ModelCallLedger::lastFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

std::optional<Error> ModelCallLedger::authenticationRefusal() const
{
    // The flag is set after the refusal is stored, so the usual case of no refusal returns without
    // taking the lock.
    if (!m_refused.load())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

bool ModelCallLedger::isAuthenticationError(const Error& error)
{
    return error.kind() == QLatin1String("HTTPError")
        && (error.text().startsWith(QLatin1String("Error code: 401")) || error.text().startsWith(QLatin1String("Error code: 403")));
}

} // namespace zev
