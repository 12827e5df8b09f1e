/*
 * Derives the mode of new files from the process's umask and applies it to an existing file
 * through an open descriptor.
 */
#include "new_file_mode.h"

#include "error.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

mode_t newFileMode()
{
    // Stays in force when the status file cannot be opened or has no readable Umask line: 0666 &
    // ~077 gives 0600.
    constexpr mode_t kUnknownUmask = 077;
    mode_t umask = kUnknownUmask;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned int value = 0;
            if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &value) == 1) {
                umask = mode_t(value) & 0777;
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~umask;
}

Status giveNewFileMode(const QString& path)
{
    // O_NOFOLLOW makes the open fail on a link, and fchmod then changes the very file opened, even
    // if the path is renamed in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Error::fromErrno(errno, QStringLiteral("open ") + path);
    const int changed = ::fchmod(fd, newFileMode());
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (changed != 0)
        return Error::fromErrno(err, QStringLiteral("chmod ") + path);
    return Status::success();
}

} // namespace zev
