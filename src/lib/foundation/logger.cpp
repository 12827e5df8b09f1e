#include "logger.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace zev {

namespace {

std::mutex& consoleMutex()
{
    static std::mutex m;
    return m;
}

QString standardLine(LogLevel level, const QString& name, const QString& message)
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(',')
        + QStringLiteral("%1").arg(now.time().msec(), 3, 10, QLatin1Char('0')) + QStringLiteral(" - ") + name
        + QStringLiteral(" - ") + Logger::levelName(level) + QStringLiteral(" - ") + message;
}

} // namespace

Logger& logger()
{
    static Logger instance;
    return instance;
}

QString Logger::name() const
{
    return QStringLiteral("zevorurud");
}

QString Logger::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Critical:
        return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("DEBUG");
}

void Logger::log(LogLevel level, const QString& message, std::source_location)
{
    const QByteArray line = standardLine(level, name(), message).toUtf8() + '\n';
    std::lock_guard lock(consoleMutex());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

void Logger::debug(const QString& m, std::source_location w) { log(LogLevel::Debug, m, w); }
void Logger::info(const QString& m, std::source_location w) { log(LogLevel::Info, m, w); }
void Logger::warning(const QString& m, std::source_location w) { log(LogLevel::Warning, m, w); }
void Logger::error(const QString& m, std::source_location w) { log(LogLevel::Error, m, w); }
void Logger::critical(const QString& m, std::source_location w) { log(LogLevel::Critical, m, w); }

} // namespace zev
