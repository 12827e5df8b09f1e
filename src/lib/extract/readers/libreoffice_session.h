#pragma once

#include "common/error.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>

class QProcess;

namespace zev {

class PrivateFolder;

struct LibreOfficeSessionOptions {
    QString program;  // LibreOffice ("soffice", or its soffice.bin); empty: found on PATH when first needed
    QString python;   // the Python that has LibreOffice's bridge (python3-uno); empty: the system's python3
    std::chrono::milliseconds quitGrace { 3000 }; // how long LibreOffice may take to end when asked
    // LibreOffice is started anew after this many documents (0: never): its memory grows by some tens of KiB
    // per document read.
    int documentsPerStart = 1000;
    // Tests only: called with LibreOffice's process just before each document request goes to it.
    std::function<void(qint64 officeProcess)> beforeRequest;
};

// The failure of a read during which LibreOffice or its companion ended (crashed or was killed); kind
// "OSError". The document may be what ends it, so a caller can still read it another way.
class LibreOfficeEndedError final : public Error {
public:
    explicit LibreOfficeEndedError(QString text) : Error(QStringLiteral("OSError"), std::move(text)) { }
};

// One LibreOffice kept running for the program, and the companion that reads documents through it with the
// office suite's component API. LibreOffice runs headless with a private profile and accepts only a pipe (never
// a TCP port) of a name drawn anew for each start, which the companion is given only once the pipe's socket
// is LibreOffice's for this user, not another account's listener. Both processes form one process group of their
// own, so that ending the group ends everything they started, and the kernel kills both when the thread that
// started them ends (the automation thread lives as long as the program), also after a kill -9 of the program.
// Everything of a run lives in one folder "zev-office-<pid>-<32 hex digits>" (mode 0700) of the private
// temporary folder (private_temp_dir()): the profile, the companion's source and the private copy of the document
// being read (in a folder of its own per read); a one-off conversion has a folder of the same form of its own.
// Not thread-safe: only the automation thread uses a session.
class LibreOfficeSession final {
public:
    using Clock = std::chrono::steady_clock;

    explicit LibreOfficeSession(LibreOfficeSessionOptions options = {});
    ~LibreOfficeSession(); // ends the processes and removes the private folder
    LibreOfficeSession(const LibreOfficeSession&) = delete;
    LibreOfficeSession& operator=(const LibreOfficeSession&) = delete;

    // Starts LibreOffice and the companion unless both run. Throws Error: FileNotFoundError when LibreOffice,
    // Python or the bridge is missing, Timeout past `deadline` (everything started is ended), OSError when
    // LibreOffice fails to start.
    void ensureRunning(Clock::time_point deadline);

    // Reads a private copy of `source` with the companion's `operation` ("word", "excel", "powerpoint"),
    // starting LibreOffice first when it does not run; returns the companion's answer. Past `deadline` the
    // process group is ended and Error("Timeout") thrown. When LibreOffice or the companion ends during the
    // read, the whole group is ended at once and LibreOfficeEndedError thrown, its text "LibreOffice ended
    // while reading " and `source`; the next read starts a new one. A document that cannot be read
    // throws the companion's error (PermissionError for a password-protected document), LibreOffice stays.
    nlohmann::json read(const QString& operation, const QString& source, nlohmann::json parameters, Clock::time_point deadline);

    // Reads `source` as text through a LibreOffice process of its own that converts it and ends (the way a
    // file that ends the kept LibreOffice is still read). It runs in a folder of its own in the private
    // temporary folder (profile, copy, temporary files and text), removed afterwards; past `deadline` the process is
    // ended and Error("Timeout") thrown. Throws FileNotFoundError when LibreOffice is missing, OSError when it
    // could not convert the file. The kept LibreOffice is left as it is.
    QString convertToText(const QString& source, Clock::time_point deadline);

    // Asks LibreOffice to end, and ends the process group after the grace. Nothing when nothing runs.
    void quit();
    // Ends the process group at once and waits for its processes.
    void kill();

    bool running();
    qint64 officeProcessId() const;   // LibreOffice's own process, 0 when none runs
    QString officePipe() const;       // the pipe LibreOffice accepts connections on, empty when none runs
    qint64 processGroup() const;      // the group of LibreOffice and the companion, 0 when none runs
    int documentsRead() const { return m_documentsSinceStart; } // since the last start
    QString folder() const;           // the private folder, empty before the first start

    // The LibreOffice program on PATH ("soffice", else "libreoffice"), or empty text when there is none.
    static QString findProgram();
    // Removes what runs of the program that no longer exist left: their folders in the private temporary
    // folder (profile, document copies, conversions) and the pipes their LibreOffice left. Only this user's
    // own folders and sockets under the program's names are removed, and never through a link. Never touches
    // anything of a process that still runs.
    static void removeLeftoversOfEndedRuns();

private:
    QString officeBinary() const;
    void prepareFolder();
    void initialiseProfile(Clock::time_point deadline);
    void startOffice();
    // Hands the pipe to the companion once its socket is LibreOffice's for this user; false while there is none
    // yet. Throws OSError (and logs why) when something else is there.
    bool connectWhenPipeIsOwn();
    nlohmann::json exchange(const nlohmann::json& request, Clock::time_point deadline);
    bool officeRunning();
    bool companionRunning();
    QString companionLogTail() const;
    void removePipes();

    const LibreOfficeSessionOptions m_options;
    std::unique_ptr<PrivateFolder> m_folder;
    std::unique_ptr<QProcess> m_companion;
    std::unique_ptr<QProcess> m_office;
    qint64 m_group = 0;
    QString m_pipe;
    bool m_profileReady = false;
    int m_copies = 0;
    int m_documentsSinceStart = 0;
};

// Makes `folder` a LibreOffice profile that starts without the first-start work of a new installation (a profile
// that already holds settings is left as it is). False when it cannot be written.
bool prepareLibreOfficeProfile(const QString& folder);

} // namespace zev
