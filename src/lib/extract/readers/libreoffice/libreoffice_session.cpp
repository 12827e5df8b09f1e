#include "extract/readers/libreoffice/libreoffice_session.h"

#include "common/current_stop.h"
#include "common/error.h"
#include "common/process_liveness.h"
#include "extract/readers/libreoffice/libreoffice_document_copy.h"
#include "extract/readers/libreoffice/libreoffice_pipe.h"
#include "extract/readers/libreoffice/libreoffice_process.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"
#include "extract/tool_run.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

namespace zev {

using namespace libreoffice;

namespace {

using json = nlohmann::json;

// Starts tried for one read when they fail: a first start may fall over (a crash, a pipe name someone else took)
// where the next, afresh, succeeds.
constexpr int kStartAttempts = 3;

// The failure of a start that no new start would change: no start can be kept from other accounts here.
class UnprotectedStart final : public Error {
public:
    explicit UnprotectedStart(const QString& why) : Error(QStringLiteral("OSError"), QStringLiteral("no start of LibreOffice can be protected here: ") + why) { }
};

// The failure of a start not made: the folder of the pipes has no room for them. LibreOffice there ends at once
// (exit code 1) or waits for a pipe it never makes, until the caller gives up on it.
class NoRoomForPipes final : public Error {
public:
    explicit NoRoomForPipes(const QString& why) : Error(QStringLiteral("OSError"), why) { }
};

} // namespace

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

QString LibreOfficeSession::officeBinary(const QString& given)
{
    const QString program = given.isEmpty() ? findProgram() : given;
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

QString LibreOfficeSession::companionPython(const QString& python)
{
    return python.isEmpty() ? QStringLiteral("/usr/bin/python3") : python;
}

QString LibreOfficeSession::folder() const
{
    return m_run ? m_run->path() : QString();
}

bool LibreOfficeSession::inPrivateTmpView() const
{
    return officeProcessId() != 0 && m_run && m_run->viewed();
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

void LibreOfficeSession::prepareRunFolder()
{
    // A cleaner of the temporary folder may have removed the folder, or part of it, since the last start.
    if (m_run && !m_run->intact()) {
        logger().warning(QStringLiteral("[LibreOffice] 运行目录已被删除或不完整，重新建立: ") + m_run->path());
        m_run.reset();
    }
    if (m_run && !m_run->refresh(true))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot write LibreOffice's run folder ") + m_run->path());
    if (m_run)
        return;
    m_profileReady = false;
    LibreOfficeRunFolder::removeLeftoversOfEndedRuns();
    Result<LibreOfficeRunFolder> made = LibreOfficeRunFolder::make(true);
    if (!made)
        throw made.error();
    m_run = std::make_unique<LibreOfficeRunFolder>(std::move(made).value());
}

void LibreOfficeSession::initialiseProfile(const QString& office, Clock::time_point deadline)
{
    // LibreOffice sets a new profile up at its first start and then asks to be started again; a connection
    // taken meanwhile would go to the process that is about to end. So the first start of the profile only
    // sets it up and ends (it accepts nothing).
    for (int run = 0; run <= kMaxRestarts && !m_profileReady; ++run) {
        prepareStart(*m_run, {});
        QProcess setUp;
        startLibreOffice(setUp, office, *m_run, { QStringLiteral("--terminate_after_init") }, 0);
        waitUntilEnded(setUp, deadline, QStringLiteral("LibreOffice 启动"), QStringLiteral("LibreOffice did not start in time"));
        const int code = setUp.exitStatus() == QProcess::NormalExit ? setUp.exitCode() : -1;
        if (code == 0)
            m_profileReady = true;
        else if (!isRestartCode(code))
            throw Error(QStringLiteral("OSError"), endedAtStart(setUp));
    }
    removeLibreOfficePipe(singleInstancePipeOf(*m_run), m_run->pipeFolder());
}

void LibreOfficeSession::startOffice(const QString& office)
{
    // The pipe stands in the profile, not on the command line, where every account could read its name before
    // LibreOffice has made it.
    m_pipe = newLibreOfficePipeName();
    prepareStart(*m_run, m_pipe);
    m_office = std::make_unique<QProcess>();
    startLibreOffice(*m_office, office, *m_run, {}, pid_t(m_group));
}

void LibreOfficeSession::ensureRunning(Clock::time_point deadline)
{
    // A LibreOffice whose run folder a cleaner removed has lost its profile and the folder for the copies.
    if (running() && m_run->intact())
        return;
    kill(); // whatever is left of an earlier start
    const QString office = officeBinary(m_options.program);
    if (office.isEmpty() || !QFileInfo(office).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice is not installed"));
    const QString python = companionPython(m_options.python);
    if (!QFileInfo(python).isExecutable())
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("Python (python3-uno) is not installed: ") + python);
    const auto now = [this] { return m_options.now ? m_options.now() : Clock::now(); };
    if (m_noRoom) {
        if (now() - m_noRoomSince < m_options.noRoomPause) {
            logger().debug(QStringLiteral("[LibreOffice] 管道目录没有空间，暂不启动: ") + m_noRoom->describe());
            throw LibreOfficeStartError(*m_noRoom);
        }
        m_noRoom.reset();
    }
    for (int attempt = 1;; ++attempt) {
        try {
            startOnce(office, python, deadline);
            return;
        } catch (const UnprotectedStart& error) {
            kill();
            m_run.reset();
            // Said once: every later read fails the same way at once.
            if (m_unprotectedLogged != error.text())
                logger().warning(QStringLiteral("[LibreOffice] 无法保护 LibreOffice 的启动，不启动 LibreOffice: ") + error.text());
            m_unprotectedLogged = error.text();
            throw LibreOfficeStartError(error);
        } catch (const Error& error) {
            kill();
            // The room may also have gone while LibreOffice started, which then ends with an exit code that
            // does not say why.
            const bool notMade = dynamic_cast<const NoRoomForPipes*>(&error) != nullptr;
            const QString noRoom = notMade ? error.text() : m_run ? roomForPipes(m_run->pipeFolder()) : QString();
            // What made it fail may lie in the run folder (a profile a crash left half made, a place without room,
            // names someone else saw): the next start is made afresh, in a new run folder with new names. A start
            // given up on (past the deadline, or the caller stopped waiting) ends there.
            m_run.reset();
            if (error.kind() == QLatin1String("Timeout") || currentStopToken().stop_requested()) {
                logger().warning(QStringLiteral("[LibreOffice] 启动已放弃: ") + error.describe());
                throw;
            }
            const Error cause = noRoom.isEmpty() || notMade ? error : Error(QStringLiteral("OSError"), noRoom + QStringLiteral("; ") + error.text());
            logger().warning(QStringLiteral("[LibreOffice] 启动失败 (第 %1 次): ").arg(attempt) + cause.describe());
            // No new start finds room that this one had not: none is made until the pause is over.
            if (!noRoom.isEmpty()) {
                m_noRoom = cause;
                m_noRoomSince = now();
                throw LibreOfficeStartError(cause);
            }
            if (error.kind() == QLatin1String("FileNotFoundError") || attempt >= kStartAttempts || Clock::now() >= deadline)
                throw LibreOfficeStartError(error);
        } catch (...) {
            kill();
            throw;
        }
    }
}

QString LibreOfficeSession::roomForPipes(const QString& pipeFolder) const
{
    try {
        return m_options.whyNoRoomForPipes ? m_options.whyNoRoomForPipes(pipeFolder) : whyNoRoomForPipes(pipeFolder);
    } catch (...) {
        return {};
    }
}

void LibreOfficeSession::startOnce(const QString& office, const QString& python, Clock::time_point deadline)
{
    prepareRunFolder();
    // Decided anew at every start: the system may allow the view at one time and not at another.
    m_run->setViewed(m_options.privateTmpView && startsInTmpView(office) && startsInTmpView(python) && privateTmpViewAllowed(m_run->path()));
    if (const QString why = whyNoStartIsProtected(*m_run); !why.isEmpty())
        throw UnprotectedStart(why);
    if (const QString noRoom = roomForPipes(m_run->pipeFolder()); !noRoom.isEmpty())
        throw NoRoomForPipes(noRoom);
    initialiseProfile(office, deadline);

    // The companion first: it leads the process group that LibreOffice joins. It learns the pipe only once its
    // socket is the one LibreOffice made for this user, so that it never connects to another account's listener.
    // Its source comes through a descriptor it inherits: its command line names nothing of the run.
    const QByteArray source = QFile::encodeName(m_run->companion());
    const int sourceFd = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (sourceFd < 0)
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot read the companion's source in ") + folder());
    const auto closeSource = qScopeGuard([sourceFd] { ::close(sourceFd); });
    m_companion = std::make_unique<QProcess>();
    setUpRunProcess(*m_companion, *m_run, python, { QStringLiteral("-I"), QStringLiteral("/dev/fd/%1").arg(sourceFd) }, 0,
        QStringLiteral("companion.log"), {}, sourceFd);
    m_companion->start();
    if (!m_companion->waitForStarted(30000))
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("Python cannot be started: ") + m_companion->errorString());
    m_group = m_companion->processId();
    startOffice(office);

    const std::stop_token stop = currentStopToken();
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
        if (!companionRunning()) {
            // The companion's last line may have come in as its end was noticed.
            if (m_companion->canReadLine())
                continue;
            const int code = m_companion->exitStatus() == QProcess::NormalExit ? m_companion->exitCode() : -1;
            throw Error(QStringLiteral("OSError"),
                code == kNoTmpViewExit ? QStringLiteral("LibreOffice's companion could not get its private view of /tmp")
                                       : QStringLiteral("LibreOffice's companion ended at start: ") + companionLogTail());
        }
        if (!officeRunning()) {
            const int code = m_office->exitStatus() == QProcess::NormalExit ? m_office->exitCode() : -1;
            // A LibreOffice that handed its start over to someone else's single-instance pipe ends too.
            refuseForeignSingleInstancePipe();
            // A pipe that may already be in the companion's hands is not made again by another LibreOffice.
            if (isRestartCode(code) && !connecting && restarts++ < kMaxRestarts) {
                removeLibreOfficePipe(m_pipe, m_run->pipeFolder());
                startOffice(office);
                continue;
            }
            throw Error(QStringLiteral("OSError"), endedAtStart(*m_office));
        }
        if (!connecting)
            connecting = connectWhenPipeIsOwn();
        // A start that hangs (LibreOffice stopped, a profile that never gets ready) ends at the caller's stop as a
        // read does, not only at its own deadline: every later file waits for it.
        if (stop.stop_requested())
            throw stoppedForCaller(QStringLiteral("LibreOffice 启动"));
        if (Clock::now() >= deadline)
            throw Error(QStringLiteral("Timeout"), QStringLiteral("LibreOffice did not start in time"));
        m_companion->waitForReadyRead(std::max(1, millisecondsLeft(deadline, 50)));
    }
    m_documentsSinceStart = 0;
    logger().info(QStringLiteral("[LibreOffice] 已启动 (pid %1，%2)")
                      .arg(m_office->processId())
                      .arg(m_run->viewed() ? QStringLiteral("私有 /tmp 视图") : QStringLiteral("共享 /tmp，管道名在 LibreOffice 建立之前无人可知")));
}

void LibreOfficeSession::refuseForeignSingleInstancePipe()
{
    const LibreOfficePipeCheck check = checkLibreOfficePipe(singleInstancePipeOf(*m_run), m_run->pipeFolder());
    if (check.state != LibreOfficePipeCheck::State::Refused)
        return;
    // LibreOffice hands its arguments to whoever listens there, and waits for an answer that may never come.
    logger().warning(QStringLiteral("[LibreOffice] 单实例管道不是 LibreOffice 为本用户建立的，本次启动结束: ") + check.problem);
    throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice's single-instance pipe is not the one LibreOffice made for this user: ") + check.problem);
}

bool LibreOfficeSession::connectWhenPipeIsOwn()
{
    refuseForeignSingleInstancePipe();
    const LibreOfficePipeCheck pipe = checkLibreOfficePipe(m_pipe, m_run->pipeFolder());
    if (pipe.state == LibreOfficePipeCheck::State::Missing)
        return false;
    if (pipe.state == LibreOfficePipeCheck::State::Refused) {
        // Someone was there first, or could swap the socket: nothing connects, and the next start draws a new name.
        logger().warning(QStringLiteral("[LibreOffice] 管道不是 LibreOffice 为本用户建立的，不予连接，本次启动结束: ") + pipe.problem);
        throw Error(QStringLiteral("OSError"), QStringLiteral("LibreOffice's pipe is not the one LibreOffice made for this user: ") + pipe.problem);
    }
    // The companion has its source through a descriptor: LibreOffice loads the module from the run folder.
    const json connect { { "op", "connect" }, { "pipe", m_pipe.toStdString() },
        { "module", QFile::encodeName(m_run->seen(m_run->companion())).toStdString() } };
    const QByteArray line = QByteArray::fromStdString(connect.dump()) + '\n';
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
    // file's own name in a folder of its own in the run folder (made again when a new start has a new one).
    std::optional<LibreOfficeDocumentCopy> copy;
    parameters["op"] = operation.toStdString();
    for (int attempt = 0;; ++attempt) {
        if (!copy || !copy->path().startsWith(folder() + QLatin1Char('/'))) {
            copy.reset();
            copy.emplace(source, QDir(folder()).filePath(QStringLiteral("read-%1").arg(++m_copies)));
        }
        parameters["path"] = QFile::encodeName(m_run->seen(copy->path())).toStdString();
        ++m_documentsSinceStart;
        const json answer = exchange(parameters, deadline);
        if (answer.value("ok", false))
            return answer;
        const QString kind = QString::fromStdString(answer.value("kind", std::string("OSError")));
        if (kind != QLatin1String("Disposed") && officeRunning())
            throw LibreOfficeReadError(kind, QString::fromStdString(answer.value("message", std::string())),
                QString::fromStdString(answer.value("filter", std::string())));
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
    m_pipe.clear();
}

void LibreOfficeSession::removePipes()
{
    if (!m_run)
        return;
    if (!m_pipe.isEmpty())
        removeLibreOfficePipe(m_pipe, m_run->pipeFolder());
    removeLibreOfficePipe(singleInstancePipeOf(*m_run), m_run->pipeFolder());
}

} // namespace zev
