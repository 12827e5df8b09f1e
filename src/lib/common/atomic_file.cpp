/*
 * Writes, reads and sets aside whole files, reporting failures through errno values that
 * Error::fromErrno turns into kinds. The replacing save and writeFully share one write loop,
 * writeAll, which leaves errno describing the failure. Names that must not collide are claimed by
 * the kernel in a single call, O_EXCL or RENAME_NOREPLACE, and a taken name leads to another
 * attempt.
 */
#include "atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zev {

namespace {

bool writeAll(int fd, const QByteArray& data, const AtomicWriteOptions& options)
{
    const char* p = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (left > 0) {
        const ssize_t n = options.writer ? options.writer(fd, p, left) : ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return sets no errno, so EIO is put there; callers would otherwise report a stale
        // value.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Status writeFileAtomically(const QString& path, const QByteArray& data, const AtomicWriteOptions& options)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = target + ".tmp";
    // A leftover .tmp of an interrupted save is removed first, so the new file gets the asked permissions.
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions);
    if (fd < 0)
        return Error::fromErrno(errno, QStringLiteral("cannot create %1.tmp").arg(path));

    // The flush comes before the rename, so the new name cannot reach the disk ahead of its data.
    // errno is saved at once because close and unlink may change it.
    bool ok = writeAll(fd, data, options) && ::fsync(fd) == 0;
    int savedErrno = errno;
    // A late write error can surface at close; it counts only when nothing failed earlier, so the
    // first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(tmp.constData(), target.constData()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(tmp.constData());
        return Error::fromErrno(savedErrno, QStringLiteral("cannot write %1").arg(path));
    }
    return Status::success();
}

Result<QString> createExclusiveTempFile(const QString& prefix, const QString& suffix, const QString& directory)
{
    if (directory.isEmpty())
        return Error(QStringLiteral("OSError"), QStringLiteral("no folder for a temporary file"));
    const QString& dir = directory;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString id = QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString path = QDir(dir).absoluteFilePath(prefix + id + suffix);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name clash is worth another random id; a missing folder or refused access would
        // fail the same way each time.
        if (errno != EEXIST)
            return Error::fromErrno(errno, QStringLiteral("cannot create a temporary file in %1").arg(dir));
    }
    return Error(QStringLiteral("OSError"), QStringLiteral("no free temporary file name in %1").arg(dir));
}

bool writeFully(int fd, const QByteArray& bytes)
{
    return writeAll(fd, bytes, AtomicWriteOptions {});
}

Result<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // QFile gives no errno here, so one is worked out: missing gives ENOENT, present but
        // unreadable EACCES, and readable yet unopenable, such as a folder, EIO.
        const int err = file.exists() ? (QFileInfo(path).isReadable() ? EIO : EACCES) : ENOENT;
        return Error::fromErrno(err, path);
    }
    return file.readAll();
}

Result<QString> setDamagedFileAside(const QString& path)
{
    // Taken once before the loop, so the attempts differ only in their suffix: none, then "-1" up
    // to "-999".
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    for (int n = 0; n < 1000; ++n) {
        const QString aside = path + QStringLiteral(".bad-") + stamp + (n == 0 ? QString() : QStringLiteral("-%1").arg(n));
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return Error::fromErrno(errno, QStringLiteral("cannot set %1 aside").arg(path));
    }
    return Error::fromErrno(EEXIST, QStringLiteral("cannot set %1 aside").arg(path));
}

} // namespace zev
