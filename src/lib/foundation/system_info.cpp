/*
 * Reads memory, CPU and kernel figures from /proc and system calls and converts them to bytes and
 * percentages. A /proc file that cannot be opened reads as empty text, which fails the readers'
 * format checks and comes back as an empty optional. Only the CPU sampler keeps state between
 * calls, because the kernel's counters run from boot and a percentage needs two readings.
 */
#include "system_info.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zev {

namespace {

QByteArray readProcFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The value in kB of a "Name:   123 kB" line of /proc/meminfo, in bytes.
std::optional<quint64> meminfoValue(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        // The colon makes the whole name match, and the test at the line start keeps "SwapCached:"
        // from passing for "Cached".
        if (!line.startsWith(QByteArray(name + ':')))
            continue;
        bool ok = false;
        // "MemTotal:   16384 kB" leaves "16384 kB" after the name, then 16384, and the function
        // returns 16777216.
        const quint64 kb = line.mid(name.size() + 1).trimmed().split(' ').value(0).toULongLong(&ok);
        if (ok)
            return kb * 1024;
    }
    return std::nullopt;
}

} // namespace

std::optional<SystemMemory> systemMemory()
{
    const QByteArray text = readProcFile("/proc/meminfo");
    const auto total = meminfoValue(text, "MemTotal");
    auto available = meminfoValue(text, "MemAvailable");
    // Without a MemAvailable line the figure is estimated from free memory plus page cache and
    // buffers; the last two count as 0 when absent.
    if (!available) {
        const auto freeBytes = meminfoValue(text, "MemFree");
        if (freeBytes)
            available = *freeBytes + meminfoValue(text, "Cached").value_or(0) + meminfoValue(text, "Buffers").value_or(0);
    }
    if (!total || !available || *total == 0)
        return std::nullopt;
    SystemMemory memory;
    memory.totalBytes = *total;
    // The cap keeps the unsigned subtraction below from wrapping. With 8 GiB in total and 2 GiB
    // available the result is 75 percent.
    memory.availableBytes = std::min(*available, *total);
    memory.percentUsed = 100.0 * double(memory.totalBytes - memory.availableBytes) / double(memory.totalBytes);
    return memory;
}

std::optional<ProcessMemory> processMemory()
{
    const QList<QByteArray> fields = readProcFile("/proc/self/statm").trimmed().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool okVirtual = false;
    bool okResident = false;
    const quint64 pages = fields[0].toULongLong(&okVirtual);
    const quint64 resident = fields[1].toULongLong(&okResident);
    if (!okVirtual || !okResident)
        return std::nullopt;
    // statm counts in pages: at 4096 bytes per page, 1000 resident pages are 4096000 bytes.
    const auto pageSize = static_cast<quint64>(::sysconf(_SC_PAGESIZE));
    return ProcessMemory { resident * pageSize, pages * pageSize };
}

std::optional<OperatingSystem> operatingSystem()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return std::nullopt;
    return OperatingSystem { QString::fromLocal8Bit(names.sysname), QString::fromLocal8Bit(names.release),
                             QString::fromLocal8Bit(names.version), QString::fromLocal8Bit(names.machine) };
}

int cpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask respects a restriction to some processors: a process pinned to 2 of 16
    // gets 2. The online count serves only when the mask cannot be read.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::optional<double> CpuUsageSampler::sample()
{
    const QByteArray text = readProcFile("/proc/stat");
    const QByteArray first = text.left(text.indexOf('\n'));
    // The blank after "cpu" selects the line for the whole machine, not "cpu0" and its like.
    if (!first.startsWith("cpu "))
        return std::nullopt;
    const QList<QByteArray> fields = first.mid(4).simplified().split(' ');
    if (fields.size() < 4)
        return std::nullopt;
    quint64 total = 0;
    quint64 idle = 0;
    // The fields after the eighth are guest times, which the kernel already includes in user and
    // nice time.
    for (qsizetype i = 0; i < fields.size() && i < 8; ++i) {
        const quint64 v = fields[i].toULongLong();
        total += v;
        if (i == 3 || i == 4) // idle, iowait
            idle += v;
    }
    const quint64 busy = total - idle;
    std::lock_guard lock(m_mutex);
    double percent = 0.0;
    // From busy 100 of 1000 to busy 150 of 1200 gives 50 / 200, or 25 percent. An unchanged total
    // gives 0 instead of a division by zero, and std::min stops a wrap when busy has fallen.
    if (m_lastTotal != 0 && total > m_lastTotal)
        percent = 100.0 * double(busy - std::min(busy, m_lastBusy)) / double(total - m_lastTotal);
    m_lastBusy = busy;
    m_lastTotal = total;
    return std::clamp(percent, 0.0, 100.0);
}

} // namespace zev
