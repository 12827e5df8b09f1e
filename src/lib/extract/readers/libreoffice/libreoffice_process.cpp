/*
 * Starts LibreOffice for a run folder and waits for it under a deadline. prepareStart renews the
 * profile and makes sure that the pipe names are free, and must come before startLibreOffice,
 * which sets environment, folders and log and launches the program. The profile's address ties the
 * steps together: it is handed to LibreOffice in the environment and also gives the name of the
 * single-instance pipe. Paths that LibreOffice is given go through the run's `seen`, since a
 * private view of /tmp can show them elsewhere.
 */
#include "extract/readers/libreoffice/libreoffice_process.h"

#include "common/current_stop.h"
#include "common/error.h"
#include "extract/readers/libreoffice/libreoffice_document_copy.h"
#include "extract/readers/libreoffice/libreoffice_pipe.h"
#include "extract/readers/libreoffice/libreoffice_profile.h"
#include "extract/readers/libreoffice/libreoffice_tmp_view.h"
#include "extract/tool_run.h"
#include "foundation/folders.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace zev::libreoffice {

namespace {

constexpr int kRestartExitCodes[] = { 79, 81 };

} // namespace

bool isRestartCode(int code)
{
    return std::find(std::begin(kRestartExitCodes), std::end(kRestartExitCodes), code) != std::end(kRestartExitCodes);
}

QString fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString profileUrl(const LibreOfficeRunFolder& run)
{
    // The address must be the one LibreOffice itself sees, because the single-instance pipe is
    // named for its hash: the path as this process knows it would give another name inside a
    // private view.
    return fileUrl(run.seen(run.profile()));
}

QString endedAtStart(const QProcess& process)
{
    // After a crash, QProcess gives the signal's number as the exit code on Unix, so this case
    // comes before any comparison with exit codes.
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("LibreOffice crashed at start (signal %1)").arg(process.exitCode());
    if (process.exitCode() == kNoTmpViewExit)
        return QStringLiteral("LibreOffice could not get its private view of /tmp (exit code %1)").arg(process.exitCode());
    return QStringLiteral("LibreOffice ended at start (exit code %1)").arg(process.exitCode());
}

QString whyNoStartIsProtected(const LibreOfficeRunFolder& run)
{
    // In a private view the pipes lie in the run's own folder, so neither the account's entry nor
    // the shared folder matters.
    if (run.viewed())
        return {};
    if (!libreOfficeKnowsTheAccount())
        return QStringLiteral("this account (uid %1) is not in the system's user list, so LibreOffice would open its pipes in the shared "
                              "/tmp to every account, and LibreOffice can have no private view of /tmp here")
            .arg(::getuid());
    const QString folder = libreOfficePipeFolder();
    if (folder.isEmpty() || !keeps_entries_in_place(folder))
        return QStringLiteral("LibreOffice's pipes would lie in %1, where other accounts may replace what is not theirs, and LibreOffice can have "
                              "no private view of /tmp here")
            .arg(folder);
    return {};
}

QString singleInstancePipeOf(const LibreOfficeRunFolder& run)
{
    return singleInstancePipeName(profileUrl(run));
}

void prepareStart(LibreOfficeRunFolder& run, const QString& acceptPipe)
{
    // A pipe left by an earlier start is removed first: the name depends on the profile's address,
    // which has to be read before the profile is renewed, and a leftover under the same name would
    // fail the check below.
    removeLibreOfficePipe(singleInstancePipeOf(run), run.pipeFolder());
    if (!run.renewProfile() || !setLibreOfficeStandingConnection(run.profile(), acceptPipe.isEmpty() ? QString() : libreOfficeAcceptString(acceptPipe)))
        throw Error(QStringLiteral("OSError"), QStringLiteral("cannot write LibreOffice's profile in ") + run.path());
    // The names are new: nothing of anyone's can be there, unless someone could work them out.
    QStringList names { singleInstancePipeOf(run) };
    // A conversion passes no pipe to accept on, so just the single-instance name is checked for
    // it.
    if (!acceptPipe.isEmpty())
        names << acceptPipe;
    for (const QString& name : names) {
        const LibreOfficePipeCheck check = checkLibreOfficePipe(name, run.pipeFolder());
        // Even a socket of this user's own is an error here, as LibreOffice has not started yet.
        // That state carries no problem text, so the message then names the path.
        if (check.state != LibreOfficePipeCheck::State::Missing)
            throw Error(QStringLiteral("OSError"),
                QStringLiteral("the name of LibreOffice's pipe is taken before its start: ")
                    + (check.problem.isEmpty() ? libreOfficePipePath(name, run.pipeFolder()) + QStringLiteral(" exists") : check.problem));
    }
}

QProcessEnvironment runEnvironment(const LibreOfficeRunFolder& run)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries during the loop is fine. Variables
    // such as PYTHONPATH or PYTHONHOME would otherwise change where the Python run here finds its
    // modules.
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("PYTHON")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("TMPDIR"), run.seen(QDir(run.path()).filePath(QStringLiteral("tmp"))));
    environment.insert(QStringLiteral("UserInstallation"), profileUrl(run));
    // With LANG=C alone this sets LC_CTYPE=C.UTF-8. With LC_ALL=C it replaces LC_ALL itself, which
    // would override LC_CTYPE. A locale the user chose otherwise stays as it is.
    if (const QString variable = officeCharacterType(environment).variable; !variable.isEmpty())
        environment.insert(variable, QStringLiteral("C.UTF-8"));
    return environment;
}

void setUpRunProcess(QProcess& process, const LibreOfficeRunFolder& run, const QString& program, const QStringList& arguments,
    pid_t group, const QString& log, const QString& workingFolder, int passed)
{
    const QString working = workingFolder.isEmpty() ? QDir(run.path()).filePath(QStringLiteral("work")) : workingFolder;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(runEnvironment(run));
    process.setWorkingDirectory(working);
    process.setStandardErrorFile(QDir(run.path()).filePath(log), QIODevice::Append);
    // The function is built here in the parent, because the child may make nothing but system
    // calls before exec. It stays empty for a run without a private view.
    std::function<void()> view = run.viewed() ? privateTmpViewSetUp(run.path(), run.seen(working)) : std::function<void()>();
    // Runs in the child between fork and exec: system calls only.
    std::function<void()> inChild = passed < 0 ? view : [passed, view] {
        // Clearing the descriptor's flags drops close-on-exec, so the program inherits `passed`.
        // If that fails, the child ends with 127 instead of running without it; a negative
        // `passed` means there is none to hand over.
        if (::fcntl(passed, F_SETFD, 0) != 0)
            ::_exit(127);
        if (view)
            view();
    };
    setOutsideProgramSetUp(process, group, true, std::move(inChild));
}

void startLibreOffice(QProcess& process, const QString& program, const LibreOfficeRunFolder& run, const QStringList& arguments, pid_t group,
    const QString& workingFolder)
{
    setUpRunProcess(process, run, program,
        QStringList { QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--nologo"), QStringLiteral("--norestore"),
            QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck") }
            + arguments,
        group, QStringLiteral("office.log"), workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    // Standard output joins standard error in office.log. Both are opened to append, so neither
    // overwrites the other, and a later start in the same run folder adds to the log.
    process.setStandardOutputFile(QDir(run.path()).filePath(QStringLiteral("office.log")), QIODevice::Append);
    process.start();
    if (!process.waitForStarted(30000))
        throw Error(QStringLiteral("FileNotFoundError"), QStringLiteral("LibreOffice cannot be started: ") + process.errorString());
}

int millisecondsLeft(Clock::time_point deadline, int most)
{
    // A passed deadline gives 0, not a negative number, which Qt's waits take as no limit at all.
    // With 5000 ms left and `most` 200 the result is 200, so the conversion to int cannot overflow
    // while `most` is at least 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, most));
}

void waitUntilEnded(QProcess& process, Clock::time_point deadline, const QString& what, const QString& late)
{
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const ProcessWait waited = waitForProcess(process, limit);
    if (waited == ProcessWait::Finished)
        return;
    // The process is ended before either error is thrown, so a caller that then removes the run
    // folder does not do so under a running LibreOffice. A stop by the caller is told apart from a
    // missed deadline.
    killAndReap(process);
    if (waited == ProcessWait::Stopped)
        throw stoppedForCaller(what);
    throw Error(QStringLiteral("Timeout"), late);
}

} // namespace zev::libreoffice
