#include "process_status.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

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

namespace {

// The state letter and the parent of a process from /proc/<pid>/stat; false when it is gone.
bool readStat(qint64 pid, char& state, qint64& parent)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold blanks and parentheses: the fields after it start past the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return false;
    state = fields[0].at(0);
    parent = fields[1].toLongLong();
    return true;
}

} // namespace

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool processRuns(qint64 pid)
{
    char state = 0;
    qint64 parent = 0;
    return readStat(pid, state, parent) && state != 'Z' && state != 'X';
}

QList<qint64> runningChildren(qint64 parent)
{
    const qint64 wanted = parent > 0 ? parent : qint64(::getpid());
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        char state = 0;
        qint64 itsParent = 0;
        if (number && readStat(pid, state, itsParent) && itsParent == wanted && state != 'Z' && state != 'X')
            children << pid;
    }
    return children;
}

std::optional<std::chrono::milliseconds> waitUntilNoChildren(std::chrono::milliseconds limit, qint64 parent)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (runningChildren(parent).isEmpty())
            return waited;
        if (waited >= limit)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zev::test
