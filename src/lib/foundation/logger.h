#pragma once

#include <QString>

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

private:
    friend Logger& logger();
    Logger();
    void writeBanner();

    int m_fileFd = -1; // app.log, open for the whole run; written with O_APPEND, one write per line
    QString m_appLogPath;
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
