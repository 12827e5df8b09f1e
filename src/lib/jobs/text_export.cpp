#include "jobs/text_export.h"

#include "common/atomic_file.h"
#include "common/error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

Status export_text_file(const QString& path, const QString& text)
{
    const QFileInfo target(path);
    if (target.isDir())
        return Error::fromErrno(EISDIR, path);

    QString content = text;
#ifdef Q_OS_WIN
    content.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    const QByteArray data = content.toUtf8();

    const Result<QString> temp = createExclusiveTempFile(QStringLiteral(".") + target.fileName() + QStringLiteral("."),
        QStringLiteral(".part"), target.absolutePath());
    if (!temp)
        return temp.error();
    const QByteArray tempName = QFile::encodeName(temp.value());
    // The export's folder may be shared: the file made a moment ago is opened again without following a link
    // that someone may have put in its place, and its mode is set on the open file.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    // An exported text is an ordinary document: readable by others, as a new file would be.
    bool ok = fd >= 0 && writeFully(fd, data) && ::fsync(fd) == 0 && ::fchmod(fd, 0644) == 0;
    int savedErrno = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(tempName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(tempName.constData());
        return Error::fromErrno(savedErrno, path);
    }
    return Status::success();
}

} // namespace zev
