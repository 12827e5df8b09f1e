/*
 * Both functions follow links: one judges the path with stat, the other opens first, judges the
 * descriptor and then hands it to the QFile.
 */
#include "common/regular_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

bool isRegularFile(const QString& path)
{
    struct stat st {};
    // A missing file or a dangling link makes stat fail and so gives false.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// `file` must not be open yet, since QFile refuses a second open.
Status openRegularFile(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Error::fromErrno(errno, path);
    struct stat st {};
    // Until the QFile takes the descriptor over with AutoCloseHandle, it belongs to this function,
    // so each failure below closes it.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error::fromErrno(err, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error(QStringLiteral("OSError"), QStringLiteral("Not a regular file: ") + path);
    }
    // Reads of a regular file never wait, so the non-blocking flag changes nothing from here on.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Error(QStringLiteral("OSError"), file.errorString());
    }
    return {};
}

} // namespace zev
