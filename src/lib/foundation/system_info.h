#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace zev {

// The machine as /proc and uname(2) describe it. Every call reads anew; never throws. Used by crash
// records, the start-up system check and the scanner's performance monitor.
struct SystemMemory {
    quint64 totalBytes = 0;
    quint64 availableBytes = 0;
    double percentUsed = 0.0;
};
std::optional<SystemMemory> systemMemory();

struct ProcessMemory {
    quint64 residentBytes = 0;
    quint64 virtualBytes = 0;
};
std::optional<ProcessMemory> processMemory();

struct OperatingSystem {
    QString name;    // "Linux"
    QString release; // kernel release
    QString version; // kernel build version
    QString machine; // "x86_64"
};
std::optional<OperatingSystem> operatingSystem();

// Processors this process may run on (at least 1).
int cpuCount();

// CPU use of the whole machine in percent between two samples; the first sample gives 0. Thread-safe.
class CpuUsageSampler final {
public:
    std::optional<double> sample();

private:
    std::mutex m_mutex;
    quint64 m_lastBusy = 0;  // guarded by m_mutex
    quint64 m_lastTotal = 0; // guarded by m_mutex
};

} // namespace zev
