#pragma once

#include <QList>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace zev::test {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:" ...); -1 when it cannot be read.
qint64 procStatusKiB(const char* field);

// The growth of this process's peak resident memory from start() on (the kernel's high-water mark, reset at
// start() where it allows). Where it cannot be reset the all-time peak's growth is measured, which can only
// understate, never fail a test by itself.
class PeakMemory {
public:
    void start();
    double growthMib() const;
    // The largest peak of the children this process reaped.
    static double reapedChildrenPeakMib();

private:
    static qint64 highWaterKib();
    qint64 m_base = 0;
};

// The processor time this process has used so far (all its threads, user and system), in seconds.
double processCpuSeconds();

// The processes whose parent is `parent` (0: this process) that still run; a zombie (ended, waiting to be
// reaped) does not count.
QList<qint64> runningChildren(qint64 parent = 0);
// Whether process `pid` still runs (a zombie does not).
bool processRuns(qint64 pid);
// Waits until none of runningChildren(parent) is left, at most `limit`; gives how long it took, or nothing
// when some still ran at the limit.
std::optional<std::chrono::milliseconds> waitUntilNoChildren(std::chrono::milliseconds limit, qint64 parent = 0);

} // namespace zev::test
