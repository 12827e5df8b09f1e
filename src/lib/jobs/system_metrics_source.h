#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace zev {

// What the performance monitor and the worker-count advisor read of the machine. Each answer is absent when
// the system-information facility cannot give it. Implementations may be called from any thread.
class SystemMetricsSource {
public:
    virtual ~SystemMetricsSource() = default;
    // Processor use since the previous call, in percent.
    virtual std::optional<double> cpuPercentSinceLastCall() = 0;
    // Physical memory in use, in percent of the total.
    virtual std::optional<double> memoryPercent() = 0;
    virtual std::optional<quint64> totalMemoryBytes() = 0;
};

// The process's facility: the foundation's /proc layer.
std::shared_ptr<SystemMetricsSource> systemMetricsSource();

} // namespace zev
