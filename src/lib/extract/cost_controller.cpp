#include "extract/cost_controller.h"

#include "extract/multimodal_ai_service.h"

#include <QDateTime>

namespace zev {

namespace {

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString dollars(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

CostController::CostController(double budget_limit)
    : m_budgetLimit(budget_limit)
{
}

double CostController::estimate_cost(const QString& provider, int image_count, const MultimodalConfig& config) const
{
    const MultimodalProviderRow* row = config.find(provider);
    return image_count * (row ? row->cost_per_image : 0.02);
}

std::pair<bool, QString> CostController::check_budget(double estimated_cost) const
{
    std::lock_guard lock(m_mutex);
    if (m_currentUsage + estimated_cost > m_budgetLimit)
        return {false, QStringLiteral("预算不足。剩余预算: $") + dollars(m_budgetLimit - m_currentUsage)
                           + QStringLiteral(", 需要: $") + dollars(estimated_cost)};
    return {true, QString()};
}

void CostController::record_usage(const QString& provider, double cost)
{
    std::lock_guard lock(m_mutex);
    m_currentUsage += cost;
    m_history.push_back({nowSeconds(), provider, cost});
    const double rate = m_budgetLimit != 0.0 ? m_currentUsage / m_budgetLimit : 0.0;
    auto has = [&](const QString& type) {
        for (const Alert& alert : m_alerts)
            if (alert.type == type)
                return true;
        return false;
    };
    auto message = [&](const char* percent) {
        return QStringLiteral("预算使用已达到%1（$%2/$%3）").arg(QLatin1String(percent), dollars(m_currentUsage), dollars(m_budgetLimit));
    };
    if (rate >= 0.8 && !has(QStringLiteral("80%")))
        m_alerts.push_back({QStringLiteral("80%"), message("80%"), nowSeconds()});
    else if (rate >= 0.9 && !has(QStringLiteral("90%")))
        m_alerts.push_back({QStringLiteral("90%"), message("90%"), nowSeconds()});
}

double CostController::budget_limit() const
{
    std::lock_guard lock(m_mutex);
    return m_budgetLimit;
}

void CostController::set_budget_limit(double limit)
{
    std::lock_guard lock(m_mutex);
    m_budgetLimit = limit;
}

double CostController::current_usage() const
{
    std::lock_guard lock(m_mutex);
    return m_currentUsage;
}

std::vector<CostController::UsageRecord> CostController::usage_history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

std::vector<CostController::Alert> CostController::cost_alerts() const
{
    std::lock_guard lock(m_mutex);
    return m_alerts;
}

} // namespace zev
