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

// The process's facility. Until the foundation's system-information layer is wired in, this is the source
// that answers "absent" to everything, as the monitor and advisor expect of a missing facility.
std::shared_ptr<SystemMetricsSource> systemMetricsSource();

} // namespace zev
