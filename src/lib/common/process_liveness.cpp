#include "common/process_liveness.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace zev {

bool processIsRunning(qint64 pid)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // "<pid> (<name>) <state> ...": the name may hold spaces and parentheses, the state follows the last ')'.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return !QFile::exists(QStringLiteral("/proc/self")); // gone since the signal test, unless there is no /proc to ask
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'Z';
}

} // namespace zev
