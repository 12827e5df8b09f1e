#pragma once

#include <QtGlobal>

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

} // namespace zev::test
