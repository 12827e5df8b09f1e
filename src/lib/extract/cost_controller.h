#pragma once

#include <QString>

#include <mutex>
#include <utility>
#include <vector>

namespace zev {

struct MultimodalConfig;

// The spending guard of one vision service for the current run (it lives in memory only). Thread-safe:
// estimating, checking and recording happen under its lock.
class CostController final {
public:
    struct UsageRecord {
        double timestamp = 0.0; // seconds since the epoch
        QString provider;
        double cost = 0.0;
    };
    struct Alert {
        QString type; // "80%" or "90%"
        QString message;
        double timestamp = 0.0;
    };

    explicit CostController(double budget_limit = 50.0);

    // image_count × the provider's cost per image; 0.02 per image for a provider without a row.
    double estimate_cost(const QString& provider, int image_count, const MultimodalConfig& config) const;
    // (false, "预算不足。...") when the estimate would pass the limit; (true, "") otherwise.
    std::pair<bool, QString> check_budget(double estimated_cost) const;
    // Adds the cost; adds at most one alert per call, each alert once per run.
    void record_usage(const QString& provider, double cost);

    double budget_limit() const;
    void set_budget_limit(double limit);
    double current_usage() const;
    std::vector<UsageRecord> usage_history() const;
    std::vector<Alert> cost_alerts() const;

private:
    mutable std::mutex m_mutex;
    double m_budgetLimit;               // guarded by m_mutex
    double m_currentUsage = 0.0;        // guarded by m_mutex
    std::vector<UsageRecord> m_history; // guarded by m_mutex
    std::vector<Alert> m_alerts;        // guarded by m_mutex
};

} // namespace zev
