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
// the leader of a new one), its standard error going to the run folder's `log`.
void setUpRunProcess(QProcess& process, const LibreOfficeRunFolder& run, const QString& program, const QStringList& arguments,
    pid_t group, const QString& log, const QString& workingFolder = {});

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
