#include "folders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

namespace {

// Creates the folder with its parents when missing and tells whether this user may write into it.
bool usableFolder(const QString& path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(name.constData(), W_OK | X_OK) == 0;
}

QString firstDataCandidate()
{
#if defined(Q_OS_WIN)
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("zevorurud"));
#elif defined(Q_OS_MACOS)
    return QDir(QDir::homePath()).filePath(QStringLiteral("Library/Application Support/zevorurud"));
#else
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/share/zevorurud"));
#endif
}

} // namespace

QString private_temp_dir()
{
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("zevorurud-%1").arg(::getuid()));
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return {};
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return {};
    return path;
}

QString user_data_dir()
{
    const QString first = firstDataCandidate();
    if (usableFolder(first))
        return first;
    const QString second = private_temp_dir();
    if (!second.isEmpty())
        return second;
    return QDir::tempPath();
}

QString user_log_dir()
{
    const QString logs = QDir(user_data_dir()).filePath(QStringLiteral("logs"));
    if (usableFolder(logs))
        return logs;
    const QString privateTemp = private_temp_dir();
    if (!privateTemp.isEmpty())
        return privateTemp;
    return QDir::tempPath();
}

QString home_dot_dir()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".zevorurud"));
}

LogPaths get_log_paths()
{
    const QString dir = user_log_dir();
    return LogPaths { QDir(dir).filePath(QStringLiteral("app.log")), QDir(dir).filePath(QStringLiteral("crash.log")), dir };
}

} // namespace zev
