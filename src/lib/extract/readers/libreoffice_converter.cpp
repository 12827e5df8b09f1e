#include "extract/readers/libreoffice_converter.h"

#include "common/error.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace zev {

namespace {

const QString kProfilePrefix = QStringLiteral("zev-office-profile-");

QString lastLines(const QByteArray& output)
{
    const QString text = QString::fromLocal8Bit(output).trimmed();
    return text.size() > 400 ? text.right(400) : text;
}

} // namespace

LibreOfficeConverter::LibreOfficeConverter(QString program, double timeLimitSeconds)
    : m_program(std::move(program))
    , m_timeLimitSeconds(timeLimitSeconds)
{
}

LibreOfficeConverter::~LibreOfficeConverter() = default;

QString LibreOfficeConverter::findProgram()
{
    for (const char* name : { "soffice", "libreoffice" }) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString LibreOfficeConverter::programPath() const
{
    return m_program.isEmpty() ? findProgram() : m_program;
}

void LibreOfficeConverter::removeAbandonedProfiles()
{
    // The program ends without running destructors, so a profile outlives its run; its folder names the
    // process it belonged to.
    QDir temp(QDir::tempPath());
    for (const QString& name : temp.entryList({ kProfilePrefix + QLatin1Char('*') }, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = name.mid(kProfilePrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == qint64(::getpid()))
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // still running, or not ours to judge
        QDir(temp.filePath(name)).removeRecursively();
    }
}

const QString& LibreOfficeConverter::profileUrl()
{
    if (!m_profile || !m_profile->isValid()) {
        removeAbandonedProfiles();
        m_profile = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(kProfilePrefix + QString::number(::getpid()) + QStringLiteral("-XXXXXX")));
        if (!m_profile->isValid())
            throw Error(QStringLiteral("OSError"), QStringLiteral("cannot create the LibreOffice profile folder: ") + m_profile->errorString());
        m_profileUrl = QUrl::fromLocalFile(m_profile->path()).toString(QUrl::FullyEncoded);
    }
    return m_profileUrl;
}

void LibreOfficeConverter::convert(
    const QString& source, const QString& format, const std::function<void(const QString& converted)>& read)
{
    const QString program = programPath();
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice is not installed"));

    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("zev-office-convert-XXXXXX")));
    if (!work.isValid())
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot create a temporary folder: ") + work.errorString());
    // LibreOffice gets a copy under a plain name: no lock file beside the user's file, and no file name that
    // the child's locale could mangle.
    const QString suffix = QFileInfo(source).suffix().toLower();
    const QString copy = work.filePath(QStringLiteral("source") + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
    if (!QFile::copy(source, copy))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot copy the file for conversion"));
    const QString outDir = work.filePath(QStringLiteral("out"));
    if (!QDir().mkpath(outDir))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot create the conversion folder"));

    QProcess process;
    process.setProgram(program);
    process.setArguments({ QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
        QStringLiteral("-env:UserInstallation=") + profileUrl(), QStringLiteral("--convert-to"), format,
        QStringLiteral("--outdir"), outDir, copy });
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // Its own process group: soffice starts soffice.bin and helpers, and a time-out must end them all.
    process.setChildProcessModifier([] { ::setsid(); });

    const auto started = std::chrono::steady_clock::now();
    process.start();
    if (!process.waitForStarted(30000))
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice cannot be started: ") + process.errorString());
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(m_timeLimitSeconds));
    const auto remaining = [&] {
        const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return int(std::max<qint64>(left.count(), 0));
    };
    QByteArray output;
    bool finished = false;
    do {
        finished = process.waitForFinished(std::min(remaining(), 1000));
        output += process.readAll(); // keeps the pipe from filling up
    } while (!finished && remaining() > 0 && process.state() != QProcess::NotRunning);
    if (!finished && process.state() != QProcess::NotRunning) {
        // The child is not reaped yet, so its process group is still the one it made.
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(10000);
        logger().warning(QStringLiteral("[LibreOffice] 转换超时，已结束进程: ") + QFileInfo(source).fileName());
        throw Error(QStringLiteral("Timeout"), QStringLiteral("LibreOffice conversion timed out (%1s)").arg(m_timeLimitSeconds));
    }
    output += process.readAll();
    const QString converted = QDir(outDir).filePath(QStringLiteral("source.") + format);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || QFileInfo(converted).size() <= 0)
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice could not convert the file (exit code %1) %2")
                                                   .arg(process.exitCode())
                                                   .arg(lastLines(output)));
    read(converted);
}

} // namespace zev
