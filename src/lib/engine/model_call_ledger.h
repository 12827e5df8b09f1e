#pragma once

#include "common/error.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

namespace zev {

// The model calls of one job, counted across its worker threads: how many failed, how many files fell
// back to a category named from their extension because of that, and whether the provider refused the
// key before any call of the job succeeded (the job then stops instead of classifying every file by its
// extension). Thread-safe; shared by the job's classifier and its orchestrator.
class ModelCallLedger final {
public:
    void recordSuccess();
    void recordFailure(const Error& error);
    void recordFallback();

    int failures() const { return m_failures.load(); }
    int fallbacks() const { return m_fallbacks.load(); }
    // The last failure's text (already free of keys), empty when none failed.
    QString lastFailure() const;
    // The refusal (HTTP 401 or 403) that came before any successful call, if there was one.
    std::optional<Error> authenticationRefusal() const;

    // Whether an error is the provider refusing the key ("Error code: 401 ..." or 403 of an HTTPError).
    static bool isAuthenticationError(const Error& error);

private:
    std::atomic<int> m_successes{0};
    std::atomic<int> m_failures{0};
    std::atomic<int> m_fallbacks{0};
    std::atomic<bool> m_refused{false};
    mutable std::mutex m_mutex;
    std::optional<Error> m_refusal; // guarded by m_mutex
    QString m_lastFailure;          // guarded by m_mutex
};

} // namespace zev
