#include "folders.h"

#include "common/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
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

// The folder `name` in `parent` when it is (or, with `create`, has just been made as) this user's own: not a
// link, owned by the user, mode 0700 (narrowed when it is wider), writable, in a parent where no one else can
// swap it. Empty text otherwise.
QString ownPrivateFolder(const QString& parent, const QString& name, bool create)
{
    if (!keeps_entries_in_place(parent))
        return {};
    const QString path = QDir(parent).filePath(name);
    const QByteArray native = QFile::encodeName(path);
    if (create && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return own && ::access(native.constData(), W_OK | X_OK) == 0 ? path : QString();
}

// A folder "<prefix><32 hex digits>" of this user's own in `parent`: the one found there from an earlier call
// or run, else a new one. Empty text when there is none and none can be made.
QString unguessableTempFolder(const QString& parent, const QString& prefix)
{
    static std::mutex mutex;
    static QString lastFound; // guarded by mutex
    std::lock_guard lock(mutex);
    if (lastFound.startsWith(QDir(parent).filePath(prefix))
        && !ownPrivateFolder(parent, QFileInfo(lastFound).fileName(), false).isEmpty())
        return lastFound;
    if (!keeps_entries_in_place(parent))
        return {};
    static const QRegularExpression ownName(QStringLiteral("^[0-9a-f]{32}$"));
    for (const QString& name : QDir(parent).entryList({ prefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!ownName.match(name.mid(prefix.size())).hasMatch())
            continue;
        if (QString found = ownPrivateFolder(parent, name, false); !found.isEmpty())
            return lastFound = found;
    }
    Result<PrivateFolder> made = PrivateFolder::create(parent, prefix);
    if (!made)
        return {};
    // Kept for later runs, as the folder under the fixed name would be.
    PrivateFolder folder = std::move(made).value();
    const QString path = folder.path();
    folder.release();
    return lastFound = ownPrivateFolder(parent, QFileInfo(path).fileName(), false);
}

Error noPrivateFolder()
{
    return Error(QStringLiteral("PermissionError"),
        QStringLiteral("no private temporary folder: every candidate is another user's, a link or open to others"));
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
    const QString temp = QDir::tempPath();
    const QString uid = QString::number(::getuid());
    if (QString named = ownPrivateFolder(temp, QStringLiteral("zevorurud-") + uid, true); !named.isEmpty())
        return named;
    // The name is taken (by another account, or by a link): the user's runtime folder, then a folder of an
    // unguessable name of this user's own in the temporary folder, then the home data folder.
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); QDir::isAbsolutePath(runtime)) {
        if (QString own = ownPrivateFolder(runtime, QStringLiteral("zevorurud"), true); !own.isEmpty())
            return own;
    }
    if (QString own = unguessableTempFolder(temp, QStringLiteral("zevorurud-") + uid + QLatin1Char('-')); !own.isEmpty())
        return own;
    const QString home = home_dot_dir();
    if (QDir().mkpath(home))
        return ownPrivateFolder(home, QStringLiteral("tmp"), true);
    return {};
}

Result<QString> createPrivateTempFile(const QString& prefix, const QString& suffix)
{
    const QString folder = private_temp_dir();
    if (folder.isEmpty())
        return noPrivateFolder();
    return createExclusiveTempFile(prefix, suffix, folder);
}

Result<PrivateFolder> createPrivateTempFolder(const QString& prefix)
{
    const QString folder = private_temp_dir();
    if (folder.isEmpty())
        return noPrivateFolder();
    return PrivateFolder::create(folder, prefix);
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

bool keeps_entries_in_place(const QString& folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool is_users_own_folder(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
