#pragma once

#include "extract/readers/libreoffice/libreoffice_run_folder.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <sys/types.h>

class QProcess;
class QProcessEnvironment;

// How a LibreOffice process of a run is started and waited for: shared by the kept session and the one-off
// conversion.

namespace zev::libreoffice {

using Clock = std::chrono::steady_clock;

// LibreOffice asks to be started again once after it set up a new profile (and after an update of its
// extensions); its own launcher does the same. At most this many such restarts follow one start.
inline constexpr int kMaxRestarts = 3;
bool isRestartCode(int code);

QString fileUrl(const QString& path);
// The profile's address as LibreOffice of `run` sees it.
QString profileUrl(const LibreOfficeRunFolder& run);

// Why LibreOffice's `process` ended during a start, for the log and the failure.
QString endedAtStart(const QProcess& process);

// Why no start of LibreOffice for `run` can be kept from other accounts here, empty when one can: outside a
// private view of /tmp, an account the system's user list does not know (LibreOffice opens its pipes in the
// shared folder to every account), or a shared folder where other accounts may replace what is not theirs. No
// new start changes it.
QString whyNoStartIsProtected(const LibreOfficeRunFolder& run);

// Readies the profile of `run` for the next start of LibreOffice, which accepts the connection on the pipe
// `acceptPipe` (empty: none): the pipes the last start left go, the profile takes a name no start had (so its
// single-instance pipe has one too) and the standing connection is written into it. No name a start uses
// appears anywhere before LibreOffice makes its socket, and each start's names differ from every earlier
// one's. Throws OSError when the profile cannot be written, or when something already lies under one of the
// start's pipe names (naming what it is, another account's socket among them).
void prepareStart(LibreOfficeRunFolder& run, const QString& acceptPipe);

// The single-instance pipe of the current profile of `run`, through which another LibreOffice started on it
// would hand its arguments over.
QString singleInstancePipeOf(const LibreOfficeRunFolder& run);

// The environment LibreOffice and its companion start with: the program's, without the variables through which
// Python imports from elsewhere than its installation or runs code at its start (every PYTHON* variable:
// PYTHONPATH, whose empty entry means the working folder, PYTHONHOME, PYTHONSTARTUP, PYTHONUSERBASE and the
// rest), with LibreOffice's own temporary files in the run folder (a LibreOffice that is killed cannot remove
// them itself), the profile given as a bootstrap variable (an environment only the user may read, where a
// command line is every account's: the profile's path names LibreOffice's single-instance pipe), and a character
// type in which LibreOffice can open every copy.
QProcessEnvironment runEnvironment(const LibreOfficeRunFolder& run);

// Sets `process` up to start `program` with `arguments` for `run`, in the working folder `workingFolder` of the
// run (empty: its empty "work"), in the run's private view of /tmp when it has one, as a member of `group` (0:
// the leader of a new one), its standard error going to the run folder's `log`. The descriptor `passed` (one
// this process opened close-on-exec; -1: none) stays open in the program under its number, for it to read a
// file through /dev/fd/<number>: a path that tells other accounts nothing.
void setUpRunProcess(QProcess& process, const LibreOfficeRunFolder& run, const QString& program, const QStringList& arguments,
    pid_t group, const QString& log, const QString& workingFolder = {}, int passed = -1);

// Starts LibreOffice (`program`) headless on the profile of `run` with `arguments` after the common ones, its
// output going to the folder's office.log, as a member of `group` (0: the leader of a new one). Throws
// FileNotFoundError when it cannot be started.
void startLibreOffice(QProcess& process, const QString& program, const LibreOfficeRunFolder& run, const QStringList& arguments, pid_t group,
    const QString& workingFolder = {});

// The milliseconds left until `deadline`, from 0 to `most`.
int millisecondsLeft(Clock::time_point deadline, int most);

// Waits until `process` (`what`), the leader of a process group of its own, has ended; past `deadline`
// (Error("Timeout", `late`)) or at the calling work's stop the group is ended and the wait given up.
void waitUntilEnded(QProcess& process, Clock::time_point deadline, const QString& what, const QString& late);

} // namespace zev::libreoffice
