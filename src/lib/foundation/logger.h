#pragma once

#include <QString>

#include <source_location>

namespace zev {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// The one shared logger "zevorurud" of every subsystem. Any thread may log at any time; each line is
// written whole. The first use configures the handlers and writes the start banner.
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

private:
    friend Logger& logger();
    Logger() = default;
};

// The shared logger, configured on first use.
Logger& logger();

} // namespace zev
