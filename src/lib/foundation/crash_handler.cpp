/*
 * Records failures in crash.log and tells the user about them. init_crash_handler() hooks fatal
 * signals, std::terminate, Qt messages and process exit, and should run early on the main thread.
 * C++ errors are routed by thread: each gets a record and a log line, and those on the main thread
 * also a dialog. Native faults bypass all this and write straight to a descriptor opened
 * beforehand, because Qt and the heap cannot be relied on then. The reporting functions swallow
 * their own exceptions, so that a failing report does not hide the first error.
 */
#include "crash_handler.h"

#include "common/atomic_file.h"
#include "common/secret_scrubber.h"
#include "foundation/activity_tracker.h"
#include "foundation/crash_presenter.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/system_info.h"
#include "foundation/thread_registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace zev {

namespace {

const QString kRule = QString(80, QLatin1Char('='));

std::atomic<int> g_faultFd { -1 }; // crash.log kept open for the native fault dump
// Set at the end of init_crash_handler() and makes a second call return early.
std::atomic<bool> g_initialised { false };
// on_exit() may be called directly and again by the atexit hook; this flag keeps the exit line to
// one.
std::atomic<bool> g_exitWritten { false };

// Created on first use, so it does not depend on the order in which static objects of different
// files are set up.
std::mutex& stateMutex()
{
    static std::mutex m;
    return m;
}

// QPointer does not own the window and becomes null when the window is destroyed.
QPointer<QObject>& mainWindowSlot() // guarded by stateMutex()
{
    static QPointer<QObject> window;
    return window;
}

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Flushed at once, since the process may end abruptly right after the message.
void printTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Opens the file for each call. O_APPEND makes writes land at the end even though g_faultFd has
// the same file open, and O_NOFOLLOW makes the open fail when the path is a symbolic link. `error`
// may be null.
bool appendToCrashLog(const QByteArray& bytes, QString* error)
{
    const int fd = ::open(QFile::encodeName(get_crash_log_path()).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool ok = writeFully(fd, bytes);
    // errno is read before close(), which could overwrite it.
    if (!ok && error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
}

QString oneDecimal(double v)
{
    return QString::number(v, 'f', 1);
}

// Each fact is optional: one that is unavailable is skipped, and an exception ends the collection
// but keeps the lines gathered so far.
QStringList systemInformationLines()
{
    QStringList lines;
    try {
        if (const auto os = operatingSystem()) {
            lines << QStringLiteral("操作系统: %1 %2 (%3)").arg(os->name, os->release, os->version);
            lines << QStringLiteral("架构: ") + os->machine;
        }
        // qVersion() is the Qt library loaded at run time, QT_VERSION_STR the one compiled
        // against; the two can differ.
        lines << QStringLiteral("运行环境: Qt %1 (构建于 %2), C++ %3")
                     .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR), QStringLiteral(__VERSION__));
        if (const auto memory = systemMemory()) {
            // 1073741824 is 1024 * 1024 * 1024, so 8589934592 bytes print as 8.0GB.
            lines << QStringLiteral("内存: 总计 %1GB, 可用 %2GB, 使用率 %3%")
                         .arg(oneDecimal(double(memory->totalBytes) / 1073741824.0),
                              oneDecimal(double(memory->availableBytes) / 1073741824.0), oneDecimal(memory->percentUsed));
        }
        if (const auto process = processMemory()) {
            lines << QStringLiteral("进程内存: RSS %1MB, VMS %2MB")
                         .arg(oneDecimal(double(process->residentBytes) / 1048576.0),
                              oneDecimal(double(process->virtualBytes) / 1048576.0));
        }
        lines << QStringLiteral("Qt版本: ") + QString::fromLatin1(qVersion());
        lines << QStringLiteral("当前目录: ") + QDir::currentPath();
        // applicationFilePath() needs an application object, which need not exist yet at start or
        // any longer at exit.
        if (QCoreApplication::instance())
            lines << QStringLiteral("可执行文件: ") + QCoreApplication::applicationFilePath();
    } catch (...) {
    }
    return lines;
}

QString pyBool(bool v)
{
    return v ? QStringLiteral("True") : QStringLiteral("False");
}

QStringList threadInformationLines(const std::vector<ThreadRecord>& threads)
{
    QStringList lines;
    lines << QStringLiteral("当前线程: %1 (ID: %2)").arg(ThreadRegistry::currentName()).arg(currentThreadNumericId());
    lines << QStringLiteral("活动线程数: %1").arg(threads.size());
    for (const ThreadRecord& t : threads)
        lines << QStringLiteral("  - %1 (daemon: %2, alive: %3)").arg(t.name, pyBool(t.daemon), pyBool(t.alive));
    return lines;
}

QStringList allThreadStackLines(const std::vector<ThreadRecord>& threads)
{
    QStringList lines;
    // Stacks are listed just on the main thread and with at most five live threads; with six, the
    // two lines below take their place.
    if (!ThreadRegistry::isMainThread() || threads.size() > 5) {
        lines << QStringLiteral("跳过（多线程环境，活动线程数: %1，当前线程: %2）").arg(threads.size()).arg(ThreadRegistry::currentName());
        lines << QStringLiteral("提示：在多线程环境下获取所有线程堆栈可能导致 access violation");
        return lines;
    }
    const qint64 self = currentThreadNumericId();
    for (const ThreadRecord& t : threads) {
        lines << QString() << QStringLiteral("--- 线程 %1 ---").arg(t.id);
        // The running thread can walk just its own stack, so the others get a line saying that
        // theirs is not available.
        if (t.id == self)
            lines << captureBacktrace(2);
        else
            lines << QStringLiteral("无法获取线程堆栈");
    }
    return lines;
}

// A failure here becomes a line of the record instead of costing the whole record.
QStringList activityLines()
{
    try {
        const QStringList lines = snapshot();
        if (lines.isEmpty())
            return { QStringLiteral("  (无进行中的受追踪操作)") };
        return lines;
    } catch (...) {
        return { QStringLiteral("  (无法获取活动快照: ") + Error::fromCurrentException().describe() + QLatin1Char(')') };
    }
}

// --- native faults: only async-signal-safe calls below ---

void writeRaw(int fd, const char* text)
{
    size_t left = std::strlen(text);
    // write() may take part of the text, so the rest is sent in further rounds. An error gives up,
    // because the handler must not spin.
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Converts without printf or the heap by filling the buffer from its end: -42 stores '2', '4',
// then '-'. The longest value takes 20 characters and the terminator, which fits in 24.
void writeNumber(int fd, long long value)
{
    char buffer[24];
    char* p = buffer + sizeof buffer;
    *--p = '\0';
    const bool negative = value < 0;
    // Negated as unsigned, because the smallest long long has no positive counterpart.
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // The body runs before the test, so that zero still prints one digit.
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    writeRaw(fd, p);
}

// Returns literals, so nothing is allocated. The cases match the signals hooked in
// installFaultHandlers(); another one added there would print as unknown.
const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV (段错误)";
    case SIGILL:
        return "SIGILL (非法指令)";
    case SIGBUS:
        return "SIGBUS (总线错误)";
    case SIGFPE:
        return "SIGFPE (浮点异常)";
    case SIGABRT:
        return "SIGABRT (程序中止)";
    default:
        return "未知信号";
    }
}

// Writes the signal, thread and stack, syncs the file, then restores the default action and raises
// the signal again. The signal is blocked while its handler runs, so it takes effect on return and
// the process still ends by the original signal.
void onFatalSignal(int sig, siginfo_t*, void*)
{
    // Without an open crash.log the dump goes to standard error.
    int fd = g_faultFd.load();
    if (fd < 0)
        fd = STDERR_FILENO;
    writeRaw(fd, "\n致命错误: ");
    writeRaw(fd, signalName(sig));
    writeRaw(fd, "\n线程 ");
    writeNumber(fd, static_cast<long long>(::syscall(SYS_gettid)));
    writeRaw(fd, " 的堆栈 (最近的调用在前):\n");
    // A fixed array on the handler's stack avoids allocation; frames beyond 128 are cut off.
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    writeRaw(fd, "\n");
    ::fsync(fd);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void installFaultHandlers()
{
    // backtrace() loads libgcc on its first call, which allocates: do it now, not inside the handler.
    void* warmup[4];
    ::backtrace(warmup, 4);

    // After a stack overflow the normal stack has no room for a handler, so it runs on this one.
    // sigaltstack() applies to the calling thread alone. The array is static because it must
    // outlive this function.
    static char mainAltStack[256 * 1024];
    stack_t alt {};
    alt.ss_sp = mainAltStack;
    alt.ss_size = sizeof mainAltStack;
    ::sigaltstack(&alt, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_SIGINFO selects the three-argument handler, and SA_ONSTACK makes it use the alternate
    // stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : { SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGABRT })
        ::sigaction(sig, &action, nullptr);
}

void onTerminate()
{
    // A second entry, from another thread or from a failure while reporting, goes straight to
    // abort().
    static std::atomic<bool> entered { false };
    if (!entered.exchange(true)) {
        try {
            // terminate() can also be called with no exception in flight; then the log is just
            // flushed.
            if (std::current_exception()) {
                try {
                    std::rethrow_exception(std::current_exception());
                } catch (...) {
                    handle_uncaught_exception(Error::fromCurrentException());
                }
            }
            logger().flush();
        } catch (...) {
        }
    }
    // abort() raises SIGABRT, so onFatalSignal() adds the native stack below the record written
    // above.
    std::abort();
}

// Replaces Qt's own output. Fatal messages get a crash record, critical ones a log line, and
// warnings are logged just when their text points to threads or crashes. Other types are dropped.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    try {
        // Qt may leave the file and function null, as it does by default in release builds.
        const QString file = QString::fromUtf8(context.file ? context.file : "");
        switch (type) {
        case QtFatalMsg:
            write_crash_log(QStringLiteral("RuntimeError"), QStringLiteral("Qt Fatal: ") + message, {},
                            QStringLiteral("Qt致命错误\n文件: %1\n行: %2\n函数: %3")
                                .arg(file)
                                .arg(context.line)
                                .arg(QString::fromUtf8(context.function ? context.function : "")));
            // No exit is needed here: Qt itself aborts once the handler returns from a fatal
            // message.
            break;
        case QtCriticalMsg:
            logger().critical(QStringLiteral("Qt Critical: %1 (at %2:%3)").arg(message, file).arg(context.line));
            break;
        case QtWarningMsg:
            // "QThread" must match in this spelling, while "segfault" and "crash" match in any
            // letter case.
            if (message.contains(QStringLiteral("QThread")) || message.toLower().contains(QStringLiteral("segfault"))
                || message.toLower().contains(QStringLiteral("crash")))
                logger().warning(QStringLiteral("Qt Warning: ") + message);
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

// Runs when main() returns or exit() is called, but not after _exit() or abort().
void exitHook()
{
    on_exit();
}

// Descriptions may repeat, so an entry is found again by its id.
struct ContextEntry {
    quint64 id;
    QString description;
};

std::mutex& contextMutex()
{
    static std::mutex m;
    return m;
}

// One list shared by all threads, in order of creation. The chain in a record can therefore mix
// them: "A" opened on one thread and "B" on another give "A -> B".
std::vector<ContextEntry>& contextStack() // guarded by contextMutex()
{
    static std::vector<ContextEntry> stack;
    return stack;
}

// Ids of the scopes open on this thread, innermost last. They let a destructor pick its own entry
// out of the shared list.
thread_local std::vector<quint64> t_contextIds;

QString joinedContext()
{
    std::lock_guard lock(contextMutex());
    QStringList parts;
    for (const ContextEntry& e : contextStack())
        parts << e.description;
    return parts.join(QStringLiteral(" -> "));
}

QString formatted(const Error& error)
{
    QString text = error.describe();
    if (!error.backtrace().isEmpty())
        text += QLatin1Char('\n') + error.backtrace().join(QLatin1Char('\n'));
    return text;
}

} // namespace

// The path is fixed at the first call; later changes to the log paths have no effect on it.
QString get_crash_log_path()
{
    static const QString path = get_log_paths().crash_log;
    return path;
}

void init_crash_handler()
{
    std::lock_guard lock(stateMutex());
    if (g_initialised.load())
        return;
    // Comes before the hooks, because the routing of errors asks ThreadRegistry whether it is on
    // the main thread.
    ThreadRegistry::registerMainThread();
    const QString path = get_crash_log_path();
    // Opened now because a fault handler cannot build a path or allocate. A failed open stores -1,
    // which onFatalSignal() takes as a sign to use standard error.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    g_faultFd.store(fd);
    installFaultHandlers();
    std::set_terminate(onTerminate);
    qInstallMessageHandler(qtMessageHandler);
    std::atexit(exitHook);

    QStringList block { QString(), kRule, QStringLiteral("[%1] 程序启动").arg(now()), kRule };
    block << systemInformationLines();
    // The null pointer means that a failed write of the start block is ignored; startup goes on.
    appendToCrashLog(SecretScrubber::scrub(block.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), nullptr);
    g_initialised.store(true);
    printTo(stdout, QStringLiteral("崩溃日志系统已初始化，日志文件: ") + path);
}

QString format_crash_record(const QString& error_type, const QString& error_value, const QStringList& error_tb,
                            const QString& context)
{
    // Taken once, so that the thread list and the stack section describe the same set of threads.
    const std::vector<ThreadRecord> threads = ThreadRegistry::liveThreads();
    QStringList lines { QString(), kRule, QStringLiteral("崩溃时间: ") + now(), kRule };
    if (!context.isEmpty())
        lines << QString() << QStringLiteral("【上下文】") << context;
    lines << QString() << QStringLiteral("【错误类型】")
          << (error_type.isEmpty() ? QStringLiteral("Unknown") : error_type) + QStringLiteral(": ") + error_value;
    lines << QString() << QStringLiteral("【堆栈追踪】") << error_tb;
    lines << QString() << QStringLiteral("【系统信息】") << systemInformationLines();
    lines << QString() << QStringLiteral("【线程信息】") << threadInformationLines(threads);
    lines << QString() << QStringLiteral("【崩溃时各线程正在处理】") << activityLines();
    lines << QString() << QStringLiteral("【所有线程堆栈】") << allThreadStackLines(threads);
    lines << QString() << kRule << QString();
    // Scrubbing comes last, over the joined text, so it covers the caller's context, the error
    // text and the activity lines alike.
    return SecretScrubber::scrub(lines.join(QLatin1Char('\n')));
}

void write_crash_log(const QString& error_type, const QString& error_value, const QStringList& error_tb,
                     const QString& context)
{
    try {
        const QString record = format_crash_record(error_type, error_value, error_tb, context);
        QString failure;
        // When the file cannot be written, the complete record goes to standard error so that it
        // is not lost.
        if (appendToCrashLog(record.toUtf8(), &failure)) {
            printTo(stdout, QStringLiteral("崩溃日志已保存到: ") + get_crash_log_path());
        } else {
            printTo(stderr, QStringLiteral("无法写入崩溃日志: ") + failure);
            printTo(stderr, record);
        }
    } catch (...) {
    }
}

void write_crash_log(const Error& error, const QString& context)
{
    write_crash_log(error.kind(), error.text(), error.backtrace(), context);
}

void on_exit()
{
    try {
        if (!g_exitWritten.exchange(true))
            appendToCrashLog((QStringLiteral("\n[%1] 程序正常退出\n").arg(now())).toUtf8(), nullptr);
        // Flushing is repeated on each call, even when the exit line is already there, because
        // more may have been logged since.
        logger().flush();
        ActivityTracker::instance().flush();
        if (const int fd = g_faultFd.load(); fd >= 0)
            ::fsync(fd);
    } catch (...) {
    }
}

// _exit() skips atexit hooks, static destructors and the flushing of stdio buffers, so what
// matters from these is done by hand first.
void exit_now(int code)
{
    on_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void log_operation(const QString& operation_name, const QString& details)
{
    try {
        logger().info(QStringLiteral("[操作] ") + operation_name + QStringLiteral(": ") + details);
    } catch (...) {
    }
}

void set_main_window(QObject* window)
{
    std::lock_guard lock(stateMutex());
    mainWindowSlot() = window;
}

// May be called from any thread. On the GUI thread the presenter is called directly; elsewhere the
// call is queued and this function returns before the dialog appears.
void show_error_dialog(const QString& title, const QString& message, const std::optional<QString>& detail,
                       const std::optional<QString>& suggestion)
{
    try {
        const QString cleanTitle = SecretScrubber::scrub(title);
        QString text = message;
        if (suggestion && !suggestion->isEmpty())
            text += QStringLiteral("\n\n💡 建议: ") + *suggestion;
        text = SecretScrubber::scrub(text);
        const QString cleanDetail = detail ? SecretScrubber::scrub(*detail) : QString();

        QCoreApplication* app = QCoreApplication::instance();
        // Without an application or a presenter, the text goes to standard error.
        if (!app || !crashPresenter()) {
            printTo(stderr, QStringLiteral("[") + cleanTitle + QStringLiteral("] ") + text);
            if (detail)
                printTo(stderr, QStringLiteral("详情: ") + cleanDetail);
            return;
        }
        // Captures copies, because a queued call runs after this function has returned. The
        // presenter is fetched again inside, since it may have gone by then.
        auto present = [cleanTitle, text, cleanDetail] {
            try {
                if (auto presenter = crashPresenter())
                    presenter->showErrorDialog(cleanTitle, text, cleanDetail);
            } catch (...) {
                printTo(stderr, QStringLiteral("显示错误弹窗失败: ") + Error::fromCurrentException().describe());
            }
        };
        if (QThread::currentThread() == app->thread()) {
            present();
        } else if (!QMetaObject::invokeMethod(app, present, Qt::QueuedConnection)) {
            printTo(stderr, QStringLiteral("无法显示错误弹窗: ") + cleanTitle);
        }
    } catch (...) {
        printTo(stderr, QStringLiteral("无法显示错误弹窗: ") + Error::fromCurrentException().describe());
    }
}

// Looks for parts of the name and minds letter case: "ReadTimeout" matches through "Timeout",
// "timeout" does not. `broad` adds two more words.
bool is_network_error_kind(const QString& kind, bool broad)
{
    QStringList names { QStringLiteral("Connection"), QStringLiteral("Timeout"), QStringLiteral("Proxy"),
                        QStringLiteral("SSL"), QStringLiteral("HTTP") };
    if (broad)
        names << QStringLiteral("Network") << QStringLiteral("Socket");
    for (const QString& name : names) {
        if (kind.contains(name))
            return true;
    }
    return false;
}

void show_network_error_dialog(const Error& error, const std::optional<QString>& endpoint)
{
    try {
        const QString type = error.kind();
        const QString lower = error.text().toLower();
        QString title;
        QString message;
        QString suggestion;
        // The first match wins, so the order matters: a ReadTimeout whose text is "connection
        // timed out" is shown as a connection failure, not as a timeout.
        if (type.contains(QStringLiteral("ConnectionError")) || lower.contains(QStringLiteral("connection"))) {
            title = QStringLiteral("网络连接失败");
            message = QStringLiteral("无法连接到服务器，请检查您的网络连接。");
            suggestion = QStringLiteral("请检查网络连接后重启软件重试");
        } else if (type.contains(QStringLiteral("Timeout")) || lower.contains(QStringLiteral("timeout"))) {
            title = QStringLiteral("网络请求超时");
            message = QStringLiteral("服务器响应超时，可能是网络不稳定或服务器繁忙。");
            suggestion = QStringLiteral("请稍后重启软件重试");
        } else if (type.contains(QStringLiteral("ProxyError")) || lower.contains(QStringLiteral("proxy"))) {
            title = QStringLiteral("代理连接失败");
            message = QStringLiteral("通过代理连接服务器失败，请检查代理设置。");
            suggestion = QStringLiteral("请检查代理设置或关闭代理后重启软件重试");
        } else if (type.contains(QStringLiteral("SSLError")) || lower.contains(QStringLiteral("ssl"))) {
            title = QStringLiteral("SSL/TLS 错误");
            message = QStringLiteral("安全连接失败，可能是证书问题或网络被拦截。");
            suggestion = QStringLiteral("请检查系统时间是否正确，或重启软件重试");
        } else {
            title = QStringLiteral("网络请求失败");
            // No known pattern fits here, so the error's kind is shown to give the user something
            // to report.
            message = QStringLiteral("请求服务器时发生错误: ") + type;
            suggestion = QStringLiteral("请重启软件重试，如问题持续请联系客服");
        }
        logger().error(QStringLiteral("🌐 ") + title + QStringLiteral(": ") + error.text());
        QString detail = QStringLiteral("错误类型: ") + type + QStringLiteral("\n错误信息: ") + error.text();
        if (endpoint) {
            logger().error(QStringLiteral("   请求地址: ") + *endpoint);
            detail += QStringLiteral("\n请求地址: ") + *endpoint;
        }
        show_error_dialog(title, message, detail, suggestion);
    } catch (...) {
    }
}

// The message stays short, while kind, context and backtrace go into the detail text.
void show_crash_dialog(const Error& error, const std::optional<QString>& context)
{
    try {
        QString detail = QStringLiteral("错误类型: ") + error.kind() + QStringLiteral("\n错误信息: ") + error.text();
        if (context)
            detail += QStringLiteral("\n上下文: ") + *context;
        if (!error.backtrace().isEmpty())
            detail += QStringLiteral("\n\n堆栈追踪:\n") + error.backtrace().join(QLatin1Char('\n'));
        show_error_dialog(QStringLiteral("程序发生错误"), QStringLiteral("程序运行时发生了一个错误:\n") + error.describe(), detail,
                          QStringLiteral("请重启软件重试。如果问题持续出现，请将日志文件发送给客服。"));
    } catch (...) {
    }
}

void handle_gui_exception(const Error& error)
{
    try {
        // The record is written before any dialog, so it exists even if showing the dialog fails.
        write_crash_log(error, QStringLiteral("全局未捕获异常"));
        logger().critical(QStringLiteral("未捕获的全局异常:\n") + formatted(error));
        // Uses the broad match: a "SocketError" gets the network dialog here, but the crash dialog
        // in reportSafeFailure().
        if (is_network_error_kind(error.kind(), true))
            show_network_error_dialog(error);
        else
            show_crash_dialog(error, QStringLiteral("程序运行时发生未捕获的异常"));
        printTo(stderr, SecretScrubber::scrub(formatted(error)));
    } catch (...) {
    }
}

// Shows no dialog: a failure on a worker thread ends up in crash.log and the program log.
void handle_thread_exception(const Error& error)
{
    try {
        const QString name = ThreadRegistry::currentName();
        write_crash_log(error, QStringLiteral("线程 '%1' (ID: %2) 中发生异常").arg(name).arg(currentThreadNumericId()));
        // The error text is appended after arg(), so a "%1" inside it is not taken for a
        // placeholder.
        logger().critical(QStringLiteral("线程异常 [%1]:\n").arg(name) + formatted(error));
    } catch (...) {
    }
}

void handle_uncaught_exception(const Error& error)
{
    if (ThreadRegistry::isMainThread())
        handle_gui_exception(error);
    else
        handle_thread_exception(error);
}

// The registration outlives the catch block, so the record still carries thread_name. No exception
// leaves this function through `body`; an empty `body` throws std::bad_function_call, which is
// recorded like any other.
void thread_exception_handler(const QString& thread_name, const std::function<void()>& body, bool daemon)
{
    ThreadRegistry::Scope registered(thread_name, daemon);
    try {
        body();
    } catch (...) {
        handle_thread_exception(Error::fromCurrentException());
    }
}

CrashContext::CrashContext(QString description)
    : m_description(std::move(description))
{
    // Atomic, so ids stay unique across threads.
    static std::atomic<quint64> nextId { 1 };
    const quint64 id = nextId++;
    t_contextIds.push_back(id);
    std::lock_guard lock(contextMutex());
    contextStack().push_back(ContextEntry { id, m_description });
}

// Takes the innermost id of the current thread, so a scope must end on the thread that opened it
// and in reverse order of creation. With ids 1 and 2 here and 3 on another thread, the first to
// end removes 2 and leaves 1 and 3.
CrashContext::~CrashContext()
{
    if (t_contextIds.empty())
        return;
    const quint64 id = t_contextIds.back();
    t_contextIds.pop_back();
    std::lock_guard lock(contextMutex());
    auto& stack = contextStack();
    // The entry need not be the last one, as other threads may have added theirs since.
    for (auto it = stack.begin(); it != stack.end(); ++it) {
        if (it->id == id) {
            stack.erase(it);
            break;
        }
    }
}

// Must be called while the scope is still open, or its description is missing from the chain.
void CrashContext::record(const Error& error)
{
    write_crash_log(error, QStringLiteral("操作链: ") + joinedContext());
}

QString get_current_context()
{
    const QString joined = joinedContext();
    return joined.isEmpty() ? QStringLiteral("无") : joined;
}

namespace detail {

void reportProtectedFailure(const QString& name, const Error& error)
{
    write_crash_log(error, QStringLiteral("在函数 '%1' 中发生异常").arg(name));
}

void reportSafeFailure(const Error& error, const QString& name, bool show_dialog, const QString& context, bool async)
{
    try {
        // The caller's context, when given, replaces the function name in the log line, and below
        // in the record too.
        const QString label = context.isEmpty() ? name : context;
        logger().error((async ? QStringLiteral("❌ [异步-") : QStringLiteral("❌ [")) + label + QStringLiteral("] 发生异常: ")
                       + formatted(error));
        const QString recordContext = !context.isEmpty()
            ? context
            : (async ? QStringLiteral("异步函数 '%1'") : QStringLiteral("函数 '%1'")).arg(name);
        write_crash_log(error, recordContext);
        // The log line and the record are already written, so turning the dialog off loses no
        // information.
        if (!show_dialog)
            return;
        if (is_network_error_kind(error.kind(), false))
            show_network_error_dialog(error);
        else
            show_crash_dialog(error, recordContext);
    } catch (...) {
    }
}

} // namespace detail

} // namespace zev
