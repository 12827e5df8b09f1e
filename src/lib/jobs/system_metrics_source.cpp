/*
 * Answers the metrics interface from the system-information layer through one object, made on the
 * first request and shared by the whole process. Memory is read afresh for each question, but
 * processor use comes from a single sampler, so all its callers share one "previous call".
 */
#include "jobs/system_metrics_source.h"

#include "foundation/system_info.h"

namespace zev {

namespace {

// The foundation's /proc layer.
class ProcSystemMetrics final : public SystemMetricsSource {
public:
    std::optional<double> cpuPercentSinceLastCall() override { return m_cpu.sample(); }
    std::optional<double> memoryPercent() override
    {
        const auto memory = systemMemory();
        return memory ? std::optional<double>(memory->percentUsed) : std::nullopt;
    }
    std::optional<quint64> totalMemoryBytes() override
    {
        const auto memory = systemMemory();
        return memory ? std::optional<quint64>(memory->totalBytes) : std::nullopt;
    }

private:
    CpuUsageSampler m_cpu;
};

} // namespace

std::shared_ptr<SystemMetricsSource> systemMetricsSource()
{
    static const std::shared_ptr<SystemMetricsSource> source = std::make_shared<ProcSystemMetrics>();
    return source;
}

} // namespace zev
