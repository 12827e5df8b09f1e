#include "process_status.h"

#include <QByteArray>
#include <QFile>

#include <sys/resource.h>

namespace zev::test {

qint64 procStatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void PeakMemory::start()
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    m_base = highWaterKib();
}

double PeakMemory::growthMib() const
{
    return double(highWaterKib() - m_base) / 1024.0;
}

double PeakMemory::reapedChildrenPeakMib()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

qint64 PeakMemory::highWaterKib()
{
    if (const qint64 kib = procStatusKiB("VmHWM:"); kib >= 0)
        return kib;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace zev::test
