#include "extract/readers/libreoffice/libreoffice_run_folder.h"

#include "common/error.h"
#include "common/process_liveness.h"
#include "common/text_cut.h"
#include "common/tree_removal.h"
#include "extract/readers/libreoffice/libreoffice_companion_script.h"
#include "extract/readers/libreoffice/libreoffice_pipe.h"
#include "extract/readers/libreoffice/libreoffice_profile.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <climits>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

namespace {

const QString kFolderPrefix = QStringLiteral("zev-office-");
const QString kCompanionName = QStringLiteral("companion.py");
// The folder of a one-off conversion inside a run folder, as earlier versions made it.
const QString kOldConversionFolder = QStringLiteral("convert");
// The most a path below a run folder takes beyond the folder's own path: a private copy "read-<n>/<name>" under
// a name of 255 bytes, or LibreOffice's deepest files in its profile and temporary folder (under 200 bytes), with
// room to spare.
constexpr qsizetype kDeepestBelowRun = 512;

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Why the deepest paths of the run folder `folder` cannot be made there, empty when they can: its paths stay within
// PATH_MAX, and the file system takes a private copy under a name of the longest length a name may have.
QString deepestPathProblem(const QString& folder)
{
    if (QFile::encodeName(folder).size() + kDeepestBelowRun >= PATH_MAX)
        return QStringLiteral("its paths would pass PATH_MAX (%1 bytes)").arg(PATH_MAX);
    const QString probe = QDir(folder).filePath(QStringLiteral("read-0"));
    QFile copy(QDir(probe).filePath(QString(kMaxFileNameBytes, QLatin1Char('x'))));
    const bool made = QDir().mkdir(probe) && copy.open(QIODevice::WriteOnly);
    const QString why = made ? QString() : QStringLiteral("a copy under a name of %1 bytes cannot be made: %2").arg(kMaxFileNameBytes).arg(copy.errorString());
    (void)removeTree(probe);
    return why;
}

// Why the run folder `run` lacks what every start needs ("tmp", "work" and, with `companion`, the companion's
// source) and cannot be given it; empty when it has it now.
QString startFilesProblem(const QDir& run, bool companion)
{
    if (!run.mkpath(QStringLiteral("tmp")) || !run.mkpath(QStringLiteral("work")))
        return QStringLiteral("its folders cannot be made");
    if (companion && !writeWhole(run.filePath(kCompanionName), QByteArray(libreOfficeCompanionScript())))
        return QStringLiteral("the companion's source cannot be written");
    return {};
}

// Why `folder` cannot hold a run, empty when it holds one now.
QString preparedProblem(const QString& folder, bool companion)
{
    const QDir run(folder);
    if (!prepareLibreOfficeProfile(run.filePath(QStringLiteral("profile"))))
        return QStringLiteral("LibreOffice's profile cannot be written");
    if (const QString problem = startFilesProblem(run, companion); !problem.isEmpty())
        return problem;
    return deepestPathProblem(folder);
}

} // namespace

Result<LibreOfficeRunFolder> LibreOfficeRunFolder::make(bool companion)
{
    const QString prefix = kFolderPrefix + QString::number(::getpid()) + QLatin1Char('-');
    std::optional<PrivateFolder> made;
    QStringList passedOver;
    find_private_temp_dir([&](const QString& place) {
        Result<PrivateFolder> folder = PrivateFolder::create(place, prefix);
        const QString why = !folder ? folder.error().text() : preparedProblem(folder.value().path(), companion);
        if (why.isEmpty()) {
            made = std::move(folder).value();
            return true;
        }
        logger().warning(QStringLiteral("[LibreOffice] 私有临时目录 ") + place + QStringLiteral(" 无法容纳运行目录，改用下一个位置: ") + why);
        passedOver << place + QStringLiteral(": ") + why;
        return false; // a folder half made goes with `folder`
    });
    if (!made)
        return Error(QStringLiteral("OSError"),
            QStringLiteral("no private place can hold LibreOffice's run folder")
                + (passedOver.isEmpty() ? QStringLiteral(" (there is no private temporary folder)") : QStringLiteral(": ") + passedOver.join(QStringLiteral("; "))));
    return LibreOfficeRunFolder(std::move(*made));
}

QString LibreOfficeRunFolder::profile() const
{
    return QDir(path()).filePath(m_profileName);
}

QString LibreOfficeRunFolder::companion() const
{
    return QDir(path()).filePath(kCompanionName);
}

bool LibreOfficeRunFolder::renewProfile()
{
    // The run folder is the user's alone: no one else can put anything under the new name meanwhile.
    const QString name = QStringLiteral("profile-") + unguessableHex();
    if (::rename(QFile::encodeName(profile()).constData(), QFile::encodeName(QDir(path()).filePath(name)).constData()) != 0)
        return false;
    m_profileName = name;
    return true;
}

bool LibreOfficeRunFolder::intact() const
{
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const QByteArray settings = QFile::encodeName(m_profileName) + "/user/registrymodifications.xcu";
    const bool own = ::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700
        && ::fstatat(fd, settings.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return own;
}

bool LibreOfficeRunFolder::refresh(bool companion) const
{
    return startFilesProblem(QDir(path()), companion).isEmpty();
}

QString LibreOfficeRunFolder::seen(const QString& inside) const
{
    if (!m_viewed)
        return inside;
    const QString below = QDir(path()).relativeFilePath(inside);
    return below == QLatin1String(".") ? QStringLiteral("/tmp") : QStringLiteral("/tmp/") + below;
}

void LibreOfficeRunFolder::removeLeftoversOfEndedRuns()
{
    static const QRegularExpression runFolder(QStringLiteral("^zev-office-(?:profile-)?(\\d+)-"));
    const auto ended = [](qint64 pid) { return pid != qint64(::getpid()) && !processIsRunning(pid); };
    const auto endedRun = [&ended](const QRegularExpressionMatch& match) { return match.hasMatch() && ended(match.captured(1).toLongLong()); };
    // Only the private places are looked at, and in them only this user's own folders under the program's names:
    // a link there is never followed, whoever made it.
    find_private_temp_dir(
        [&](const QString& place) {
            const int fd = ::open(QFile::encodeName(place).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return false;
            QList<QByteArray> names;
            if (DIR* dir = ::fdopendir(::dup(fd))) {
                while (const dirent* entry = ::readdir(dir))
                    names << QByteArray(entry->d_name);
                ::closedir(dir);
            }
            for (const QByteArray& name : names) {
                const QString text = QFile::decodeName(name);
                struct stat info {};
                if (!text.startsWith(kFolderPrefix) || !endedRun(runFolder.match(text))
                    || ::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
                    continue;
                // A run outside a private view left its single-instance pipe in the shared folder.
                const QString path = QDir(place).filePath(text);
                QStringList profiles = QDir(path).entryList({ QStringLiteral("profile*") }, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
                for (QString& profile : profiles)
                    profile = QDir(path).filePath(profile);
                profiles << QDir(path).filePath(kOldConversionFolder + QStringLiteral("/profile"));
                for (const QString& profile : profiles)
                    removeLibreOfficePipe(singleInstancePipeName(QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded)));
                if (const Status removed = removeTreeAt(fd, name); !removed)
                    logger().warning(QStringLiteral("[LibreOffice] 无法清理已结束运行的临时目录 ") + path + QStringLiteral(": ") + removed.error().text());
            }
            ::close(fd);
            return false; // every place is looked at
        },
        PrivatePlaces::ExistingOnly);
    removePipesOfEndedRuns(ended);
}

} // namespace zev
