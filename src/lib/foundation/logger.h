#pragma once

#include <QString>

#include <atomic>
#include <mutex>

#include <source_location>

namespace zev {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// The one shared logger "zevorurud" of every subsystem, at DEBUG. Each record goes to standard error in
// the standard layout and to app.log (in the log folder, appended, UTF-8) in the detailed layout, once,
// after passing through the secret scrubber. Any thread may log at any time; each line is written whole;
// a failing console or file never reaches the caller. The first use opens app.log (console only when it
// cannot be opened) and writes the start banner.
class Logger final {
public:
    void debug(const QString& message, std::source_location where = std::source_location::current());
    void info(const QString& message, std::source_location where = std::source_location::current());
    void warning(const QString& message, std::source_location where = std::source_location::current());
    void error(const QString& message, std::source_location where = std::source_location::current());
    void critical(const QString& message, std::source_location where = std::source_location::current());
    void log(LogLevel level, const QString& message, std::source_location where = std::source_location::current());

    QString name() const;
    static QString levelName(LogLevel level);

    // The path of app.log, or empty when the logger runs console-only.
    QString appLogPath() const;
    // Forces what was written to the disk (the exit hook calls it before the process ends at once).
    void flush();

    // Makes the next use open app.log of the log folder as it is then, with the banner, as the first use
    // does. The program's log folder never moves during a run; tests that give each case its own home
    // folder call this whenever they change it, so that each case's records land in its own app.log.
    void reopenForTesting();

private:
    friend Logger& logger();
    Logger() = default;
    // Opens app.log when the first use, or a reopen, asks for it; writes the banner after opening.
    void ensureOpen();
    void writeBanner();

    std::atomic<bool> m_openPending{true};
    std::mutex m_openMutex; // held while app.log is opened and its banner written
    mutable std::mutex m_fileMutex;
    int m_fileFd = -1; // guarded by m_fileMutex; app.log, written with O_APPEND, one write per line
    QString m_appLogPath; // guarded by m_fileMutex
};

// The shared logger, configured on first use.
Logger& logger();

// "yyyy-MM-dd HH:mm:ss,mmm - zevorurud - LEVEL - message"
QString standardLogLine(LogLevel level, const QString& message);
// "... - LEVEL - [file.cpp:42] [Thread-1234] - message"
QString detailedLogLine(LogLevel level, const QString& message, const std::source_location& where);

// The numeric identifier of the calling thread (the kernel's thread id), as app.log and crash records show it.
qint64 currentThreadNumericId();

} // namespace zev
