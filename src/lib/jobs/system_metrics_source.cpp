#include "jobs/system_metrics_source.h"

namespace zev {

namespace {

class AbsentSystemMetrics final : public SystemMetricsSource {
public:
    std::optional<double> cpuPercentSinceLastCall() override { return std::nullopt; }
    std::optional<double> memoryPercent() override { return std::nullopt; }
    std::optional<quint64> totalMemoryBytes() override { return std::nullopt; }
};

} // namespace

std::shared_ptr<SystemMetricsSource> systemMetricsSource()
{
    static const std::shared_ptr<SystemMetricsSource> source = std::make_shared<AbsentSystemMetrics>();
    return source;
}

} // namespace zev
