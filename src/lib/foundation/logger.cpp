/*
 * Writes each log record twice, as a short line to stderr and as a detailed one, with source
 * position and thread, to the application log file. The file is opened by the first record and not
 * at construction, and a start-up banner goes in ahead of that record. Three mutexes divide the
 * work: one for opening, one for the console and one for the file descriptor and its path. If the
 * file cannot be opened, logging goes on to the console alone.
 */
#include "logger.h"

#include "common/atomic_file.h"
#include "common/secret_scrubber.h"
#include "foundation/folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace zev {

namespace {

// Keeps the console lines of different threads whole, without making console output wait for the
// file mutex.
std::mutex& consoleMutex()
{
    static std::mutex m;
    return m;
}

QString timeStamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Milliseconds are padded to three digits, so 7 ms is written as ",007".
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(',')
        + QStringLiteral("%1").arg(now.time().msec(), 3, 10, QLatin1Char('0'));
}

QString sourceFileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    // "src/a/b.cpp" gives "b.cpp"; a path without a slash is used whole.
    return QString::fromUtf8(slash ? slash + 1 : path);
}

} // namespace

qint64 currentThreadNumericId()
{
    // The kernel's id of the thread, the number that system tools show for it.
    return static_cast<qint64>(::syscall(SYS_gettid));
}

QString standardLogLine(LogLevel level, const QString& message)
{
    return timeStamp() + QStringLiteral(" - zevorurud - ") + Logger::levelName(level) + QStringLiteral(" - ") + message;
}

QString detailedLogLine(LogLevel level, const QString& message, const std::source_location& where)
{
    return timeStamp() + QStringLiteral(" - zevorurud - ") + Logger::levelName(level) + QStringLiteral(" - [")
        + sourceFileName(where.file_name()) + QLatin1Char(':') + QString::number(where.line())
        + QStringLiteral("] [Thread-") + QString::number(currentThreadNumericId()) + QStringLiteral("] - ") + message;
}

Logger& logger()
{
    static Logger instance;
    return instance;
}

void Logger::ensureOpen()
{
    // The banner's own records come back here while the file is being opened.
    thread_local bool writingBanner = false;
    // Without the flag, the banner's info calls would lock m_openMutex a second time on this same
    // thread and hang. It is thread_local, so other threads still wait for the banner.
    if (!m_openPending || writingBanner)
        return;
    // Records of other threads wait until the file is open and its banner written, so the banner comes first.
    std::lock_guard openLock(m_openMutex);
    // Another thread may have finished opening while this one waited for the lock.
    if (!m_openPending)
        return;
    const QString path = get_log_paths().app_log;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Saved at once, because the calls before the warning may change errno.
    const int openError = errno;
    {
        std::lock_guard lock(m_fileMutex);
        // A descriptor is still open here only after reopenForTesting asked for a new one.
        if (m_fileFd >= 0)
            ::close(m_fileFd);
        // After a failed open this is -1, which log and flush take as having no file.
        m_fileFd = fd;
        m_appLogPath = fd >= 0 ? path : QString();
    }
    if (fd < 0) {
        // Printed directly, since there is no log file to hold it.
        const QByteArray warning = "Warning: Could not configure logger with file handlers: "
            + QFile::encodeName(path) + ": " + std::strerror(openError) + "\n";
        std::fwrite(warning.constData(), 1, static_cast<size_t>(warning.size()), stdout);
        std::fflush(stdout);
    }
    writingBanner = true;
    writeBanner();
    writingBanner = false;
    // Cleared last, so that other threads keep waiting at the mutex until the banner is complete.
    // It is cleared after a failed open too, so later records do not try again.
    m_openPending = false;
}

void Logger::reopenForTesting()
{
    // The switch happens with the next record or path query, which closes the old descriptor.
    m_openPending = true;
}

void Logger::writeBanner()
{
    const LogPaths paths = get_log_paths();
    const QString rule(80, QLatin1Char('='));
    // Passed to each call, so that all banner lines show this one source position.
    const std::source_location here = std::source_location::current();
    info(rule, here);
    info(QStringLiteral("========== 程序启动 %1 ==========")
             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
         here);
    // This goes through ensureOpen again, which returns at once because the banner flag is set. An
    // empty answer means that the open failed, and the intended path is shown instead.
    const QString opened = appLogPath();
    info(QStringLiteral("日志文件位置: ") + (opened.isEmpty() ? paths.app_log : opened), here);
    info(QStringLiteral("崩溃日志位置: ") + paths.crash_log, here);
    info(QStringLiteral("日志级别: 文件=DEBUG, 控制台=DEBUG"), here);
    info(QStringLiteral("运行环境: Qt %1, %2").arg(QString::fromLatin1(qVersion()), QStringLiteral("C++ " __VERSION__)), here);
    info(QStringLiteral("进程PID: ") + QString::number(QCoreApplication::applicationPid()), here);
    info(rule, here);
}

QString Logger::name() const
{
    return QStringLiteral("zevorurud");
}

QString Logger::appLogPath() const
{
    // Opening is delayed until first use, so even this const query may have to do it before the
    // path is known.
    const_cast<Logger*>(this)->ensureOpen();
    std::lock_guard lock(m_fileMutex);
    return m_appLogPath;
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

void Logger::log(LogLevel level, const QString& message, std::source_location where)
{
    try {
        ensureOpen();
        // Scrubbed once, before either line is built, so both outputs carry the same cleaned text.
        const QString clean = SecretScrubber::scrub(message);
        const QByteArray consoleLine = standardLogLine(level, clean).toUtf8() + '\n';
        {
            std::lock_guard lock(consoleMutex());
            std::fwrite(consoleLine.constData(), 1, static_cast<size_t>(consoleLine.size()), stderr);
            std::fflush(stderr);
        }
        const QByteArray fileLine = detailedLogLine(level, clean, where).toUtf8() + '\n';
        // Taken only after the console lock is released, so the two are never held together here.
        std::lock_guard lock(m_fileMutex);
        if (m_fileFd >= 0)
            (void)writeFully(m_fileFd, fileLine);
    } catch (...) {
        // A log record never fails its caller.
    }
}

void Logger::flush()
{
    std::fflush(stderr);
    std::lock_guard lock(m_fileMutex);
    // Records are written straight to the descriptor, so no buffer of our own needs emptying; this
    // asks the system to put the data on disk.
    if (m_fileFd >= 0)
        ::fdatasync(m_fileFd);
}

// These pass on the position they received; left out, the record would not name the place that
// asked for it.
void Logger::debug(const QString& m, std::source_location w) { log(LogLevel::Debug, m, w); }
void Logger::info(const QString& m, std::source_location w) { log(LogLevel::Info, m, w); }
void Logger::warning(const QString& m, std::source_location w) { log(LogLevel::Warning, m, w); }
void Logger::error(const QString& m, std::source_location w) { log(LogLevel::Error, m, w); }
void Logger::critical(const QString& m, std::source_location w) { log(LogLevel::Critical, m, w); }

} // namespace zev
