#pragma once

#include "common/error.h"
#include "extract/readers/libreoffice/libreoffice_run_folder.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace zev {

struct LibreOfficeSessionOptions {
    QString program;  // LibreOffice ("soffice", or its soffice.bin); empty: found on PATH when first needed
    QString python;   // the Python that has LibreOffice's bridge (python3-uno); empty: the system's python3
    std::chrono::milliseconds quitGrace { 3000 }; // how long LibreOffice may take to end when asked
    // LibreOffice is started anew after this many documents (0: never): its memory grows by some tens of KiB
    // per document read.
    int documentsPerStart = 1000;
    // Whether LibreOffice and its companion run in a private view of /tmp where the system allows one
    // (libreoffice_tmp_view.h); false: always in the shared one, as where the system forbids it.
    bool privateTmpView = true;
    // Tests only: called with LibreOffice's process just before each document request goes to it.
    std::function<void(qint64 officeProcess)> beforeRequest;
    // Why the folder of LibreOffice's pipes (empty: the shared one) has no room for them, asked before each start
    // and when one failed; empty text where it has room. Empty: whyNoRoomForPipes (libreoffice_pipe.h).
    std::function<QString(const QString& pipeFolder)> whyNoRoomForPipes;
    // How long after a start that failed for want of room for its pipes no start is made: every read in that
    // time fails at once with that cause, for no start could succeed until room is made.
    std::chrono::milliseconds noRoomPause { 60000 };
    // The clock of that pause; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The failure of a read during which LibreOffice or its companion ended (crashed or was killed); kind
// "OSError". The document may be what ends it, so a caller can still read it another way.
class LibreOfficeEndedError final : public Error {
public:
    explicit LibreOfficeEndedError(QString text) : Error(QStringLiteral("OSError"), std::move(text)) { }
};

// The failure of a LibreOffice that could not be started, however often it was tried (its text says why the
// last start failed, its kind is that failure's). The file was not read: no other reading of its bytes stands in
// for LibreOffice's while LibreOffice is installed.
class LibreOfficeStartError final : public Error {
public:
    explicit LibreOfficeStartError(const Error& cause) : Error(cause.kind(), QStringLiteral("LibreOffice could not start: ") + cause.text()) { }
};

// The companion's failure for a document it could not read (its kind and text), with the import filter that
// LibreOffice's type detection chose for the file where it chose one before the failure: a file of another
// kind of document than the one asked for, or bytes of no format, which detection gives the plain-text import.
class LibreOfficeReadError final : public Error {
public:
    LibreOfficeReadError(QString kind, QString text, QString filter)
        : Error(std::move(kind), std::move(text))
        , m_filter(std::move(filter))
    {
    }
    const QString& filter() const noexcept { return m_filter; }

private:
    QString m_filter;
};

// One LibreOffice kept running for the program, and the companion that reads documents through it with the
// office suite's component API. LibreOffice runs headless with a private profile and accepts only a pipe (never
// a TCP port) of a name drawn anew for each start, which the companion is given only once the pipe's socket
// is LibreOffice's for this user, not another account's listener. No command line names the pipe, the profile
// or the run folder (every account may read command lines): the profile reaches LibreOffice through its
// environment (which only the user may read), the pipe it accepts as a setting of that profile, the companion
// its source through an inherited descriptor and everything else on its standard input. Where the system allows
// it, both run in a private view of /tmp in which the run's folder is /tmp, so their pipes are made there, out
// of other accounts' reach; elsewhere in the shared /tmp, where each name first shows when LibreOffice has made
// its socket there (which no other account may then replace or connect to), and no start uses a name an earlier
// start showed: each start draws a new pipe and gives the profile a new name, and with it a new single-instance
// pipe. Where no start can be protected (an account the system's user list does not know, outside a private
// view), LibreOffice is not started at all: every read fails at once with that cause, logged once. Both start
// without the PYTHON* variables of the program's environment, in the run's own empty working folder. Both
// processes form one process group of their own, so that ending the group ends everything they started, and
// the kernel kills both when the thread that started them ends (the automation thread lives as long as the
// program), also after a kill -9 of the program.
// Everything of a run lives in one run folder (libreoffice_run_folder.h); a one-off conversion
// (libreoffice_conversion.h) has one of its own.
// A start that fails, times out or is given up on is logged with its cause and its run folder dropped; one
// that fails is tried again afresh (a new run folder, new names) while the deadline allows, twice at most; a
// run folder a cleaner removed is made again at the next start. Where the folder of the pipes has no room for
// them (no inode left in the shared /tmp), as found before each start or after one failed, the start fails with
// that cause (LibreOffice would end at once, or wait for a pipe it never makes) and is not tried again: for the
// pause after it (a minute) every read fails at once with that cause, and the first read after it starts afresh.
// Not thread-safe: only the automation thread uses a session.
class LibreOfficeSession final {
public:
    using Clock = std::chrono::steady_clock;

    explicit LibreOfficeSession(LibreOfficeSessionOptions options = {});
    ~LibreOfficeSession(); // ends the processes and removes the private folder
    LibreOfficeSession(const LibreOfficeSession&) = delete;
    LibreOfficeSession& operator=(const LibreOfficeSession&) = delete;

    // Starts LibreOffice and the companion unless both run. Throws Error: FileNotFoundError when LibreOffice or
    // Python is missing, Timeout past `deadline` or at the calling work's stop (everything started is ended),
    // LibreOfficeStartError when every start tried failed.
    void ensureRunning(Clock::time_point deadline);

    // Reads a private copy of `source` with the companion's `operation` ("word", "excel", "powerpoint"),
    // starting LibreOffice first when it does not run; returns the companion's answer. Past `deadline` the
    // process group is ended and Error("Timeout") thrown. When LibreOffice or the companion ends during the
    // read, the whole group is ended at once and LibreOfficeEndedError thrown, its text "LibreOffice ended
    // while reading " and `source`; the next read starts a new one. A document that cannot be read
    // throws the companion's error as a LibreOfficeReadError (PermissionError for a password-protected
    // document), LibreOffice stays. An answer names the import filter that read the document ("filter").
    nlohmann::json read(const QString& operation, const QString& source, nlohmann::json parameters, Clock::time_point deadline);

    // Asks LibreOffice to end, and ends the process group after the grace. Nothing when nothing runs.
    void quit();
    // Ends the process group at once and waits for its processes.
    void kill();

    bool running();
    qint64 officeProcessId() const;   // LibreOffice's own process, 0 when none runs
    QString officePipe() const;       // the pipe LibreOffice accepts connections on, empty when none runs
    qint64 processGroup() const;      // the group of LibreOffice and the companion, 0 when none runs
    int documentsRead() const { return m_documentsSinceStart; } // since the last start
    QString folder() const;           // the run folder, empty before the first start
    bool inPrivateTmpView() const;    // whether the running LibreOffice has a private view of /tmp
    const LibreOfficeSessionOptions& options() const { return m_options; }

    // The LibreOffice program on PATH ("soffice", else "libreoffice"), or empty text when there is none.
    static QString findProgram();
    // The program that is started for `program` (empty: findProgram()): LibreOffice's own binary where
    // `program` is its launcher script; empty when there is none.
    static QString officeBinary(const QString& program);
    // The Python that runs the companion for `python` (empty: the system's).
    static QString companionPython(const QString& python);

private:
    void startOnce(const QString& office, const QString& python, Clock::time_point deadline);
    // Why the folder of the pipes has no room for them (options' check), or empty text. Never throws.
    QString roomForPipes(const QString& pipeFolder) const;
    void prepareRunFolder();
    void initialiseProfile(const QString& office, Clock::time_point deadline);
    void startOffice(const QString& office);
    // Hands the pipe to the companion once its socket is LibreOffice's for this user; false while there is none
    // yet. Throws OSError (and logs why) when something else is there, or under the single-instance pipe's name.
    bool connectWhenPipeIsOwn();
    // Throws OSError (and logs why) when the single-instance pipe's socket is not LibreOffice's for this user.
    void refuseForeignSingleInstancePipe();
    nlohmann::json exchange(const nlohmann::json& request, Clock::time_point deadline);
    bool officeRunning();
    bool companionRunning();
    QString companionLogTail() const;
    void removePipes();

    const LibreOfficeSessionOptions m_options;
    std::unique_ptr<LibreOfficeRunFolder> m_run;
    std::unique_ptr<QProcess> m_companion;
    std::unique_ptr<QProcess> m_office;
    qint64 m_group = 0;
    QString m_pipe;
    bool m_profileReady = false;
    int m_copies = 0;
    int m_documentsSinceStart = 0;
    QString m_unprotectedLogged; // why no start can be protected, as last logged
    // The last start that failed for want of room for the pipes, and when: no start is made during the pause.
    std::optional<Error> m_noRoom;
    Clock::time_point m_noRoomSince {};
};

} // namespace zev
