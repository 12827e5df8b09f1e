#include "extract/readers/libreoffice_pipe.h"

#include "common/private_folder.h"
#include "foundation/folders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

namespace {

const QString kPipePrefix = QStringLiteral("zev-office-");
// The folders LibreOffice makes its pipes in, the first it may write in taken.
const char* const kPipeFolders[] = { "/tmp", "/var/tmp" };

QString socketName(const QString& name)
{
    return QStringLiteral("OSL_PIPE_%1_").arg(::getuid()) + name;
}

QString pipeFolder()
{
    for (const char* folder : kPipeFolders) {
        if (::access(folder, W_OK) == 0)
            return QString::fromLatin1(folder);
    }
    return {};
}

} // namespace

QString newLibreOfficePipeName()
{
    return kPipePrefix + QString::number(::getpid()) + QLatin1Char('-') + unguessableHex();
}

QString libreOfficePipePath(const QString& name)
{
    const QString folder = pipeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(socketName(name));
}

LibreOfficePipeCheck checkLibreOfficePipe(const QString& name)
{
    using State = LibreOfficePipeCheck::State;
    const QString folder = pipeFolder();
    if (folder.isEmpty())
        return { State::Refused, QStringLiteral("no folder for LibreOffice's pipes can be written") };
    // In a folder where others may remove what is not theirs, the socket checked now could be another by the
    // time the companion connects.
    if (!keeps_entries_in_place(folder))
        return { State::Refused, folder + QStringLiteral(" lets other accounts replace what is in it") };
    const QString path = libreOfficePipePath(name);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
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
    return { State::Own, {} };
}

void removeLibreOfficePipe(const QString& name)
{
    for (const char* folder : kPipeFolders) {
        const QByteArray path = QFile::encodeName(QDir(QString::fromLatin1(folder)).filePath(socketName(name)));
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
            ::unlink(path.constData());
    }
}

void removePipesOfEndedRuns(const std::function<bool(qint64 pid)>& ended)
{
    // Earlier versions numbered a run's pipes instead of drawing their names: both are removed.
    static const QRegularExpression runPipe(QStringLiteral("^zev-office-(\\d+)-[0-9a-f]+$"));
    const QString prefix = socketName(QString());
    for (const char* folder : kPipeFolders) {
        for (const QString& entry : QDir(QString::fromLatin1(folder)).entryList({ prefix + kPipePrefix + QLatin1Char('*') }, QDir::System | QDir::Hidden)) {
            const QString name = entry.mid(prefix.size());
            if (const QRegularExpressionMatch match = runPipe.match(name); match.hasMatch() && ended(match.captured(1).toLongLong()))
                removeLibreOfficePipe(name);
        }
    }
}

} // namespace zev
