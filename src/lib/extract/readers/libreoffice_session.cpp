#include "extract/readers/libreoffice_session.h"

#include "common/current_stop.h"
#include "common/error.h"
#include "common/private_folder.h"
#include "common/process_liveness.h"
#include "common/tree_removal.h"
#include "extract/readers/libreoffice_companion_script.h"
#include "extract/readers/libreoffice_document_copy.h"
#include "extract/readers/libreoffice_pipe.h"
#include "extract/tool_run.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace zev {

namespace {

using json = nlohmann::json;

const QString kFolderPrefix = QStringLiteral("zev-office-");
// The folder of a one-off conversion inside a run folder, as earlier versions made it.
const QString kOldConversionFolder = QStringLiteral("convert");
// The most of a conversion's text that is read.
constexpr qint64 kMaxConvertedBytes = 64LL * 1024 * 1024;
// LibreOffice asks to be started again once after it set up a new profile (and after an update of its
// extensions); its own launcher does the same.
constexpr int kRestartExitCodes[] = { 79, 81 };
constexpr int kMaxRestarts = 3;

bool isRestartCode(int code)
{
    return std::find(std::begin(kRestartExitCodes), std::end(kRestartExitCodes), code) != std::end(kRestartExitCodes);
}

// The prefix of a run's folders and pipes: "zev-office-<pid>-".
QString runPrefix()
{
    return kFolderPrefix + QString::number(::getpid()) + QLatin1Char('-');
}

QString profileUrl(const QString& folder)
{
    return QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("profile"))).toString(QUrl::FullyEncoded);
}

// The pipe through which a second LibreOffice on the same profile hands over to the first: named for the
// MD5 of the profile's address as UTF-16.
QString singleInstancePipe(const QString& folder)
{
    const QString url = profileUrl(folder);
    QByteArray units;
    for (const QChar c : url) {
        units.append(char(c.unicode() & 0xff));
        units.append(char(c.unicode() >> 8));
    }
    // Each byte in hexadecimal without a leading zero, as LibreOffice writes it.
    QString name = QStringLiteral("SingleOfficeIPC_");
    for (const char byte : QCryptographicHash::hash(units, QCryptographicHash::Md5))
        name += QString::number(uchar(byte), 16);
    return name;
}

// LibreOffice's own temporary files go into the private folder: a LibreOffice that is killed cannot remove
// them itself, and the private folder is removed with the session or by the next start.
QProcessEnvironment officeEnvironment(const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), QDir(folder).filePath(QStringLiteral("tmp")));
    if (const QString variable = officeCharacterType(environment).variable; !variable.isEmpty())
        environment.insert(variable, QStringLiteral("C.UTF-8"));
    return environment;
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

int millisecondsLeft(LibreOfficeSession::Clock::time_point deadline, int most)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LibreOfficeSession::Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, most));
}

// Starts LibreOffice (`program`) headless on the profile in `folder` with `arguments` after the common ones, its
// output going to the folder's office.log, as a member of `group` (0: the leader of a new one). Throws
// FileNotFoundError when it cannot be started.
void startLibreOffice(QProcess& process, const QString& program, const QString& folder, const QStringList& arguments, pid_t group)
{
    process.setProgram(program);
    process.setArguments(QStringList { QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--nologo"),
                             QStringLiteral("--norestore"), QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                             QStringLiteral("-env:UserInstallation=") + profileUrl(folder) }
        + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessEnvironment(officeEnvironment(folder));
    const QString log = QDir(folder).filePath(QStringLiteral("office.log"));
    process.setStandardOutputFile(log, QIODevice::Append);
    process.setStandardErrorFile(log, QIODevice::Append);
    setOutsideProgramSetUp(process, group, true);
    process.start();
    if (!process.waitForStarted(30000))
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice cannot be started: ") + process.errorString());
}

// Waits until `process`, the leader of a process group of its own, has ended; past `deadline` ends the group and
// throws Error("Timeout", `late`).
void waitUntilEnded(QProcess& process, LibreOfficeSession::Clock::time_point deadline, const QString& late)
{
    const qint64 group = process.processId();
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(std::max(1, millisecondsLeft(deadline, 100)))) {
        if (LibreOfficeSession::Clock::now() < deadline)
            continue;
        // Not reaped yet, so the group's number is still its own.
        if (group > 0)
            ::kill(-pid_t(group), SIGKILL);
        process.waitForFinished(10000);
        throw Error(QStringLiteral("Timeout"), late);
    }
}

} // namespace

bool prepareLibreOfficeProfile(const QString& folder)
{
    // A new profile makes LibreOffice believe it was just installed or updated, and it then spends seconds of
    // processor time testing its drawing back-ends before it does anything: the profile says it has run.
    static const QByteArray settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                                       "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                                       "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\">"
                                       "<value>99.9</value></prop></item>\n"
                                       "</oor:items>\n";
    const QDir profile(folder);
    const QString file = profile.filePath(QStringLiteral("user/registrymodifications.xcu"));
    return QFileInfo::exists(file) || (profile.mkpath(QStringLiteral("user")) && writeWhole(file, settings));
}

LibreOfficeSession::LibreOfficeSession(LibreOfficeSessionOptions options)
    : m_options(std::move(options))
{
}

LibreOfficeSession::~LibreOfficeSession()
{
    kill();
}

QString LibreOfficeSession::findProgram()
{
    for (const char* name : { "soffice", "libreoffice" }) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString LibreOfficeSession::officeBinary() const
{
    const QString program = m_options.program.isEmpty() ? findProgram() : m_options.program;
    if (program.isEmpty())
        return {};
    // "soffice" is a script whose launcher forks the real program: the real one is started directly, so that
    // it is the process the kernel ends with the program.
    const QString real = QFileInfo(program).canonicalFilePath();
    if (real.isEmpty())
        return program;
    const QString binary = QFileInfo(real).dir().filePath(QStringLiteral("soffice.bin"));
    return QFileInfo(binary).isExecutable() ? binary : real;
}

QString LibreOfficeSession::folder() const
{
    return m_folder ? m_folder->path() : QString();
}

qint64 LibreOfficeSession::officeProcessId() const
{
    return m_office && m_office->state() != QProcess::NotRunning ? m_office->processId() : 0;
}

QString LibreOfficeSession::officePipe() const
{
    return officeProcessId() != 0 ? m_pipe : QString();
}

qint64 LibreOfficeSession::processGroup() const
{
    return m_group;
}

bool LibreOfficeSession::officeRunning()
{
    if (!m_office)
        return false;
    m_office->waitForFinished(0); // takes note of an exit without an event loop
    // A process that has just died may not be noticed yet: the liveness check takes its zombie as ended.
    return m_office->state() == QProcess::Running && processIsRunning(m_office->processId());
}

bool LibreOfficeSession::companionRunning()
{
    if (!m_companion)
        return false;
    if (m_companion->bytesAvailable() == 0)
        m_companion->waitForFinished(0);
    return m_companion->state() == QProcess::Running;
}

bool LibreOfficeSession::running()
{
    return officeRunning() && companionRunning();
}

QString LibreOfficeSession::companionLogTail() const
{
    QFile log(QDir(folder()).filePath(QStringLiteral("companion.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(log.readAll()).trimmed();
    return text.size() > 400 ? text.right(400) : text;
}

void LibreOfficeSession::removeLeftoversOfEndedRuns()
{
    static const QRegularExpression runFolder(QStringLiteral("^zev-office-(?:profile-)?(\\d+)-"));
    const auto ended = [](qint64 pid) { return pid != qint64(::getpid()) && !processIsRunning(pid); };
    const auto endedRun = [&ended](const QRegularExpressionMatch& match) { return match.hasMatch() && ended(match.captured(1).toLongLong()); };
    // Only the private folder is looked at, and in it only this user's own folders under the program's names:
    // a link there is never followed, whoever made it.
    const QString privateFolder = private_temp_dir();
    const int fd = privateFolder.isEmpty() ? -1 : ::open(QFile::encodeName(privateFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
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
            const QString path = QDir(privateFolder).filePath(text);
            removeLibreOfficePipe(singleInstancePipe(path));
            removeLibreOfficePipe(singleInstancePipe(QDir(path).filePath(kOldConversionFolder)));
            if (const Status removed = removeTreeAt(fd, name); !removed)
                logger().warning(QStringLiteral("[LibreOffice] 无法清理已结束运行的临时目录 ") + path + QStringLiteral(": ") + removed.error().text());
        }
        ::close(fd);
    }
    removePipesOfEndedRuns(ended);
}

void LibreOfficeSession::prepareFolder()
{
    if (m_folder)
        return;
    removeLeftoversOfEndedRuns();
    Result<PrivateFolder> made = createPrivateTempFolder(runPrefix());
    if (!made)
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot create LibreOffice's private folder: ") + made.error().text());
    m_folder = std::make_unique<PrivateFolder>(std::move(made).value());
    const QDir folder(m_folder->path());
    const QByteArray source(libreOfficeCompanionScript());
    if (!prepareLibreOfficeProfile(folder.filePath(QStringLiteral("profile"))) || !folder.mkpath(QStringLiteral("tmp"))
        || !writeWhole(folder.filePath(QStringLiteral("companion.py")), source))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot write LibreOffice's private folder"));
}

void LibreOfficeSession::initialiseProfile(Clock::time_point deadline)
{
    // LibreOffice sets a new profile up at its first start and then asks to be started again; a connection
    // taken meanwhile would go to the process that is about to end. So the first start of the profile only
    // sets it up and ends.
    for (int run = 0; run <= kMaxRestarts && !m_profileReady; ++run) {
        QProcess setUp;
        startLibreOffice(setUp, officeBinary(), folder(), { QStringLiteral("--terminate_after_init") }, 0);
        waitUntilEnded(setUp, deadline, QStringLiteral("LibreOffice did not start in time"));
        const int code = setUp.exitStatus() == QProcess::NormalExit ? setUp.exitCode() : -1;
        if (code == 0)
            m_profileReady = true;
        else if (!isRestartCode(code))
            throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice ended at start (exit code %1)").arg(code));
    }
    removeLibreOfficePipe(singleInstancePipe(folder()));
}

void LibreOfficeSession::startOffice()
{
    m_office = std::make_unique<QProcess>();
    startLibreOffice(*m_office, officeBinary(), folder(),
        { QStringLiteral("--accept=pipe,name=") + m_pipe + QStringLiteral(";urp;StarOffice.ComponentContext") }, pid_t(m_group));
}

void LibreOfficeSession::ensureRunning(Clock::time_point deadline)
{
    if (running())
        return;
    kill(); // whatever is left of an earlier start
    const QString office = officeBinary();
    if (office.isEmpty() || !QFileInfo(office).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice is not installed"));
    const QString python = m_options.python.isEmpty() ? QStringLiteral("/usr/bin/python3") : m_options.python;
    if (!QFileInfo(python).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("Python (python3-uno) is not installed: ") + python);
    prepareFolder();
    auto failed = qScopeGuard([this] { kill(); });
    initialiseProfile(deadline);

    m_pipe = newLibreOfficePipeName();
    // The companion first: it leads the process group that LibreOffice joins. It learns the pipe only once its
    // socket is the one LibreOffice made for this user, so that it never connects to another account's listener.
    m_companion = std::make_unique<QProcess>();
    m_companion->setProgram(python);
    m_companion->setArguments({ QStringLiteral("-I"), QDir(folder()).filePath(QStringLiteral("companion.py")) });
    m_companion->setStandardErrorFile(QDir(folder()).filePath(QStringLiteral("companion.log")), QIODevice::Append);
    setOutsideProgramSetUp(*m_companion, 0, true);
    m_companion->start();
    if (!m_companion->waitForStarted(30000))
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("Python cannot be started: ") + m_companion->errorString());
    m_group = m_companion->processId();
    startOffice();

    int restarts = 0;
    bool connecting = false;
    for (;;) {
        if (m_companion->canReadLine()) {
            const json hello = json::parse(m_companion->readLine().toStdString(), nullptr, false);
            if (hello.is_object() && hello.value("ok", false) && hello.value("ready", false))
                break;
            const QString kind = hello.is_object() ? QString::fromStdString(hello.value("kind", std::string("OSError"))) : QStringLiteral("OSError");
            const QString message = hello.is_object() ? QString::fromStdString(hello.value("message", std::string())) : QString();
            throw Error(kind, message.isEmpty() ? QStringLiteral("LibreOffice's companion did not start") : message);
        }
        if (!companionRunning())
            throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice's companion ended at start: ") + companionLogTail());
        if (!officeRunning()) {
            const int code = m_office->exitStatus() == QProcess::NormalExit ? m_office->exitCode() : -1;
            // A pipe that may already be in the companion's hands is not made again by another LibreOffice.
            if (isRestartCode(code) && !connecting && restarts++ < kMaxRestarts) {
                m_pipe = newLibreOfficePipeName();
                startOffice();
                continue;
            }
            throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice ended at start (exit code %1)").arg(code));
        }
        if (!connecting)
            connecting = connectWhenPipeIsOwn();
        if (Clock::now() >= deadline)
            throw Error(QStringLiteral("Timeout"), QStringLiteral("LibreOffice did not start in time"));
        m_companion->waitForReadyRead(std::max(1, millisecondsLeft(deadline, 50)));
    }
    failed.dismiss();
    m_documentsSinceStart = 0;
    logger().info(QStringLiteral("[LibreOffice] 已启动 (pid %1)").arg(m_office->processId()));
}

bool LibreOfficeSession::connectWhenPipeIsOwn()
{
    const LibreOfficePipeCheck pipe = checkLibreOfficePipe(m_pipe);
    if (pipe.state == LibreOfficePipeCheck::State::Missing)
        return false;
    if (pipe.state == LibreOfficePipeCheck::State::Refused) {
        // Someone was there first, or could swap the socket: nothing connects, and the next start draws a new name.
        logger().warning(QStringLiteral("[LibreOffice] 管道不是 LibreOffice 为本用户建立的，不予连接，本次启动结束: ") + pipe.problem);
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice's pipe is not the one LibreOffice made for this user: ") + pipe.problem);
    }
    const QByteArray line = QByteArray::fromStdString(json { { "op", "connect" }, { "pipe", m_pipe.toStdString() } }.dump()) + '\n';
    if (m_companion->write(line) != line.size())
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot reach LibreOffice's companion"));
    return true;
}

json LibreOfficeSession::exchange(const json& request, Clock::time_point deadline)
{
    // A read given up on (its caller stopped waiting) is not started; one under way ends LibreOffice at once,
    // as one past its time does: it may hang, and every later file waits for this one.
    const std::stop_token stop = currentStopToken();
    if (stop.stop_requested())
        throw stoppedForCaller(QStringLiteral("LibreOffice 读取"));
    if (m_options.beforeRequest)
        m_options.beforeRequest(officeProcessId());
    const QByteArray line = QByteArray::fromStdString(request.dump()) + '\n';
    if (m_companion->write(line) != line.size())
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot reach LibreOffice's companion"));
    while (!m_companion->canReadLine()) {
        if (!companionRunning() || !officeRunning())
            return { { "ok", false }, { "kind", "Disposed" } };
        if (Clock::now() >= deadline || stop.stop_requested()) {
            kill();
            throw stop.stop_requested() ? stoppedForCaller(QStringLiteral("LibreOffice 读取"))
                                        : Error(QStringLiteral("Timeout"), QStringLiteral("LibreOffice did not finish the file in time"));
        }
        m_companion->waitForBytesWritten(0);
        m_companion->waitForReadyRead(std::max(1, millisecondsLeft(deadline, 100)));
    }
    json answer = json::parse(m_companion->readLine().toStdString(), nullptr, false);
    if (!answer.is_object()) {
        kill();
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice's companion gave an unreadable answer"));
    }
    return answer;
}

json LibreOfficeSession::read(const QString& operation, const QString& source, json parameters, Clock::time_point deadline)
{
    if (!QFileInfo(source).isFile())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("the file does not exist"));
    if (m_options.documentsPerStart > 0 && m_documentsSinceStart >= m_options.documentsPerStart && running()) {
        logger().info(QStringLiteral("[LibreOffice] 已读取 %1 个文件，重新启动").arg(m_documentsSinceStart));
        quit();
    }
    ensureRunning(deadline);

    // LibreOffice reads a private copy, so that no lock file ever appears beside the user's file, under the
    // file's own name in a folder of its own.
    const LibreOfficeDocumentCopy copy(source, QDir(folder()).filePath(QStringLiteral("read-%1").arg(++m_copies)));
    parameters["op"] = operation.toStdString();
    parameters["path"] = QFile::encodeName(copy.path()).toStdString();
    for (int attempt = 0;; ++attempt) {
        ++m_documentsSinceStart;
        const json answer = exchange(parameters, deadline);
        if (answer.value("ok", false))
            return answer;
        const QString kind = QString::fromStdString(answer.value("kind", std::string("OSError")));
        if (kind != QLatin1String("Disposed") && officeRunning())
            throw Error(kind, QString::fromStdString(answer.value("message", std::string())));
        // LibreOffice went away during the read, or its companion did (which then ends): the group is ended at
        // once, never waiting for a LibreOffice that still runs; one that has ended is only reaped, to tell how.
        const bool ended = m_office && !officeRunning();
        if (ended && m_office->state() != QProcess::NotRunning)
            m_office->waitForFinished(1000);
        const QString how = !ended                                 ? QStringLiteral("its companion ended")
            : m_office->state() != QProcess::NotRunning            ? QStringLiteral("ended")
            : m_office->exitStatus() == QProcess::NormalExit       ? QStringLiteral("exit code %1").arg(m_office->exitCode())
                                                                   : QStringLiteral("crashed, signal %1").arg(m_office->exitCode());
        const bool firstOfStart = m_documentsSinceStart == 1;
        kill();
        const QString what = QStringLiteral("[LibreOffice] 读取 ") + source + QStringLiteral(" 时进程结束 (") + how + QLatin1Char(')');
        // Just after its start LibreOffice may still ask to be started again, or fall over a document that
        // comes before it is quite ready: the first document of a start is tried once more with a new one.
        if (attempt == 0 && firstOfStart) {
            logger().warning(what + QStringLiteral("，重新启动后再试一次"));
            ensureRunning(deadline);
            continue;
        }
        logger().warning(what);
        throw LibreOfficeEndedError(QStringLiteral("LibreOffice ended while reading ") + source + QStringLiteral(" (") + how + QLatin1Char(')'));
    }
}

void LibreOfficeSession::quit()
{
    if (!m_companion && !m_office)
        return;
    if (running()) {
        const QByteArray line = QByteArrayLiteral("{\"op\":\"quit\"}\n");
        if (m_companion->write(line) == line.size()) {
            const auto deadline = Clock::now() + m_options.quitGrace;
            while (Clock::now() < deadline && (companionRunning() || officeRunning())) {
                m_companion->readAll();
                if (m_companion->state() != QProcess::NotRunning)
                    m_companion->waitForFinished(millisecondsLeft(deadline, 50));
                else
                    m_office->waitForFinished(millisecondsLeft(deadline, 50));
            }
        }
    }
    kill();
}

void LibreOfficeSession::kill()
{
    // The group is ended while one of its processes is not yet reaped, so its number is still its own.
    const bool unreaped = (m_companion && m_companion->state() != QProcess::NotRunning) || (m_office && m_office->state() != QProcess::NotRunning);
    if (m_group > 0 && unreaped)
        ::kill(-pid_t(m_group), SIGKILL);
    for (std::unique_ptr<QProcess>* process : { &m_office, &m_companion }) {
        if (!*process)
            continue;
        if ((*process)->state() != QProcess::NotRunning) {
            (*process)->kill();
            (*process)->waitForFinished(10000);
        }
        process->reset();
    }
    m_group = 0;
    removePipes();
}

QString LibreOfficeSession::convertToText(const QString& source, Clock::time_point deadline)
{
    const QString office = officeBinary();
    if (office.isEmpty() || !QFileInfo(office).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice is not installed"));
    if (!QFileInfo(source).isFile())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("the file does not exist"));
    if (!m_folder)
        removeLeftoversOfEndedRuns();
    // A folder of its own beside the run's folder: the conversion's command line names the copy in it, and
    // that must tell nothing of the kept LibreOffice's folder.
    Result<PrivateFolder> made = createPrivateTempFolder(runPrefix());
    if (!made)
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot create LibreOffice's private folder: ") + made.error().text());
    const PrivateFolder conversion = std::move(made).value();
    const QDir work(conversion.path());
    const auto removePipeOfWork = qScopeGuard([&] { removeLibreOfficePipe(singleInstancePipe(work.path())); });
    const QString out = work.filePath(QStringLiteral("out"));
    if (!prepareLibreOfficeProfile(work.filePath(QStringLiteral("profile"))) || !work.mkpath(QStringLiteral("tmp")) || !work.mkpath(QStringLiteral("out")))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot prepare the file for LibreOffice's conversion"));
    const LibreOfficeDocumentCopy copy(source, work.filePath(QStringLiteral("document")));

    // A new profile may make LibreOffice ask to be started again before it converts anything.
    for (int run = 0;; ++run) {
        QProcess convert;
        startLibreOffice(convert, office, work.path(),
            { QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), out, copy.path() }, 0);
        waitUntilEnded(convert, deadline, QStringLiteral("LibreOffice did not convert the file in time"));
        const bool exited = convert.exitStatus() == QProcess::NormalExit;
        if (exited && convert.exitCode() == 0)
            break;
        if (exited && isRestartCode(convert.exitCode()) && run < kMaxRestarts)
            continue;
        throw Error(QStringLiteral("OSError"),
            QStringLiteral("LibreOffice could not convert the file (%1 %2)")
                .arg(exited ? QStringLiteral("exit code") : QStringLiteral("signal"))
                .arg(convert.exitCode()));
    }
    // The text is the one file LibreOffice wrote, named for the copy.
    const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
    QFile text(QDir(out).filePath(written.value(0)));
    if (written.size() != 1 || !text.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice wrote no text for the file"));
    QString converted = QString::fromUtf8(text.read(kMaxConvertedBytes));
    if (converted.startsWith(QChar(0xfeff)))
        converted.remove(0, 1);
    while (converted.endsWith(QLatin1Char('\n')) || converted.endsWith(QLatin1Char('\r')))
        converted.chop(1);
    return converted;
}

void LibreOfficeSession::removePipes()
{
    if (!m_pipe.isEmpty())
        removeLibreOfficePipe(m_pipe);
    if (!folder().isEmpty())
        removeLibreOfficePipe(singleInstancePipe(folder()));
}

} // namespace zev
