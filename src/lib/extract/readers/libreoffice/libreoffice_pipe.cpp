/*
 * Names, checks and removes the sockets through which LibreOffice is reached. Each function works
 * out the folder and the socket's name in the same way, so that the path checked or removed is the
 * one LibreOffice uses. A caller asks for room and for a free name before a start, and checks the
 * socket again before connecting. Nothing is kept between calls: the answers come from the file
 * system and the user list each time.
 */
#include "extract/readers/libreoffice/libreoffice_pipe.h"

#include "common/private_folder.h"
#include "foundation/folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zev {

namespace {

// The clean-up of ended runs finds pipes by this prefix, so it must stay in step with the pattern
// in removePipesOfEndedRuns.
const QString kPipePrefix = QStringLiteral("zev-office-");
// The folders LibreOffice makes its pipes in, the first it may write in taken.
const char* const kPipeFolders[] = { "/tmp", "/var/tmp" };

QString socketName(const QString& name)
{
    // For uid 1000 the pipe "a" becomes "OSL_PIPE_1000_a", and "OSL_PIPE_a" when the user list
    // does not know the account.
    return (libreOfficeKnowsTheAccount() ? QStringLiteral("OSL_PIPE_%1_").arg(::getuid()) : QStringLiteral("OSL_PIPE_")) + name;
}

} // namespace

QString libreOfficePipeFolder(const QString& folder)
{
    if (!folder.isEmpty())
        return folder;
    for (const char* shared : kPipeFolders) {
        if (::access(shared, W_OK) == 0)
            return QString::fromLatin1(shared);
    }
    return {};
}

QString whyNoRoomForPipes(const QString& in)
{
    const QString folder = libreOfficePipeFolder(in);
    // Having no writable folder is not a lack of room; checkLibreOfficePipe refuses that case with
    // a message of its own.
    if (folder.isEmpty())
        return {};
    const QString noRoom = QStringLiteral("no room in ") + folder + QStringLiteral(" for LibreOffice's pipes: ");
    struct statvfs room {};
    // When statvfs fails, nothing is concluded from it and the probe below decides.
    const bool measured = ::statvfs(QFile::encodeName(folder).constData(), &room) == 0;
    // A file system that counts no inodes at all (f_files 0) makes them as it needs them.
    if (measured && room.f_files > 0 && room.f_favail == 0)
        return noRoom + QStringLiteral("no free inodes (ENOSPC)");
    const QByteArray probe = QFile::encodeName(QDir(folder).filePath(kPipePrefix + QString::number(::getpid()) + QLatin1Char('-')
        + unguessableHex() + QStringLiteral(".room")));
    // O_EXCL and O_NOFOLLOW make sure that the probe is a new file, so the unlink below removes
    // nothing that was there before.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.constData());
        return {};
    }
    const int err = errno;
    // Other errors, such as a missing permission, say nothing about room and are not reported as
    // such.
    if (err != ENOSPC && err != EDQUOT)
        return {};
    return noRoom + QString::fromLocal8Bit(std::strerror(err)) + (err == ENOSPC ? QStringLiteral(" (ENOSPC)") : QStringLiteral(" (EDQUOT)"));
}

bool libreOfficeKnowsTheAccount()
{
    passwd entry {};
    passwd* found = nullptr;
    // The buffer doubles from 16 KiB while the entry does not fit; the last try is made with 1
    // MiB. A lookup that fails leaves `found` null, and the account then counts as unknown.
    std::vector<char> buffer(16384);
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found != nullptr;
}

QString newLibreOfficePipeName()
{
    return kPipePrefix + QString::number(::getpid()) + QLatin1Char('-') + unguessableHex();
}

QString singleInstancePipeName(const QString& profileUrl)
{
    // The hash is taken over two bytes for each UTF-16 unit, low byte first: "f" (0x0066) gives 66
    // 00. Hashing UTF-8 instead would give another name than LibreOffice's.
    QByteArray units; // the address in UTF-16, little-endian
    for (const QChar c : profileUrl) {
        units.append(char(c.unicode() & 0xff));
        units.append(char(c.unicode() >> 8));
    }
    // Each byte in hexadecimal without a leading zero, as LibreOffice writes it.
    QString name = QStringLiteral("SingleOfficeIPC_");
    // The byte 0x0a adds "a" and 0x1f adds "1f", so the length of the name varies; padding to two
    // digits would miss LibreOffice's socket.
    for (const char byte : QCryptographicHash::hash(units, QCryptographicHash::Md5))
        name += QString::number(uchar(byte), 16);
    return name;
}

QString libreOfficePipePath(const QString& name, const QString& in)
{
    const QString folder = libreOfficePipeFolder(in);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(socketName(name));
}

LibreOfficePipeCheck checkLibreOfficePipe(const QString& name, const QString& in)
{
    using State = LibreOfficePipeCheck::State;
    const QString folder = libreOfficePipeFolder(in);
    if (folder.isEmpty())
        return { State::Refused, QStringLiteral("no folder for LibreOffice's pipes can be written") };
    // In a folder where others may remove what is not theirs, the socket checked now could be another by the
    // time the companion connects.
    if (!keeps_entries_in_place(folder))
        return { State::Refused, folder + QStringLiteral(" lets other accounts replace what is in it") };
    // The folder found above is passed on, so the path lies in the very folder whose protection
    // was just checked.
    const QString path = libreOfficePipePath(name, folder);
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link and report on its target.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // Only an absent entry means that LibreOffice may still make the pipe. Any other failure
        // leaves the socket's state unknown, so it is refused.
        if (errno == ENOENT)
            return { State::Missing, {} };
        return { State::Refused, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)) };
    }
    if (S_ISLNK(info.st_mode))
        return { State::Refused, path + QStringLiteral(" is a link") };
    if (!S_ISSOCK(info.st_mode))
        return { State::Refused, path + QStringLiteral(" is not a socket") };
    if (info.st_uid != ::getuid())
        return { State::Refused, path + QStringLiteral(" belongs to the account %1").arg(info.st_uid) };
    // In a private view the run's folder keeps every other account out; in the shared folder the socket must.
    if (in.isEmpty() && (info.st_mode & 077) != 0)
        return { State::Refused, path + QStringLiteral(" is open to other accounts (mode %1)").arg(info.st_mode & 0777, 4, 8, QLatin1Char('0')) };
    return { State::Own, {} };
}

void removeLibreOfficePipe(const QString& name, const QString& in)
{
    QStringList folders { in };
    if (in.isEmpty()) {
        // Both shared folders are searched, since the one that can be written now need not be the
        // one that was used when the pipe was made.
        folders.clear();
        for (const char* shared : kPipeFolders)
            folders << QString::fromLatin1(shared);
    }
    for (const QString& folder : folders) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(socketName(name)));
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
            ::unlink(path.constData());
    }
}

void removePipesOfEndedRuns(const std::function<bool(qint64 pid)>& ended)
{
    // Earlier versions numbered a run's pipes instead of drawing their names: both are removed.
    static const QRegularExpression runPipe(QStringLiteral("^zev-office-(\\d+)-[0-9a-f]+$"));
    // An empty pipe name leaves just the part LibreOffice puts in front. With it cut off,
    // "OSL_PIPE_1000_zev-office-4242-0a1b" becomes "zev-office-4242-0a1b", and `ended` is asked
    // about process 4242.
    const QString prefix = socketName(QString());
    for (const char* folder : kPipeFolders) {
        // Sockets are listed only with QDir::System; the usual file filters leave them out.
        for (const QString& entry : QDir(QString::fromLatin1(folder)).entryList({ prefix + kPipePrefix + QLatin1Char('*') }, QDir::System | QDir::Hidden)) {
            const QString name = entry.mid(prefix.size());
            if (const QRegularExpressionMatch match = runPipe.match(name); match.hasMatch() && ended(match.captured(1).toLongLong()))
                removeLibreOfficePipe(name);
        }
    }
}

} // namespace zev
