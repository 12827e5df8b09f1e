/*
 * Puts time limits on document loading and holds the helpers for calls that overrun.
 * load_document_with_timeout takes a limit from the file's type and size, runs the loader as an
 * abandonable call, waits, adds a short grace period and then gives up with
 * FileLoadTimeoutException. The helpers in `detail` build the errors and log lines for timed-out
 * calls. WatchdogTimer stands apart: a cancellable one-shot timer whose detached thread shares its
 * state through Pending.
 */
#include "older/time_limits.h"

#include "extract/content_extractor.h"
#include "foundation/logger.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zev::older {

FileLoadTimeoutException::FileLoadTimeoutException(const QString& file_path)
    : Error(QStringLiteral("FileLoadTimeoutException"), QStringLiteral("文件加载超时：") + file_path)
{
}

void _debug_log_llm(const QString& message)
{
    logger().info(QStringLiteral("[LLM-DEBUG][Thread-") + QString::number(currentThreadNumericId()) + QStringLiteral("] ")
        + message);
}

// Writes whole numbers without a fraction: 60.0 gives "60" and 0.25 gives "0.25". The 1e15 bound
// keeps the cast within qint64 and sends infinity to the general format.
QString limitText(double seconds)
{
    if (std::floor(seconds) == seconds && std::abs(seconds) < 1e15)
        return QString::number(static_cast<qint64>(seconds));
    return QString::number(seconds, 'g', 6);
}

namespace detail {

// The kind "Timeout" is what the rule path compares with when it decides on a retry, so the two
// spellings must stay the same.
Error callTimeoutError(const QString& name, double seconds)
{
    logger().error(QStringLiteral("函数 ") + name + QStringLiteral(" 执行超时 (") + limitText(seconds) + QStringLiteral("秒)"));
    return Error(QStringLiteral("Timeout"), QStringLiteral("函数执行超时 (") + limitText(seconds) + QStringLiteral("秒)"));
}

Error noResultError(const QString& name)
{
    return Error(QStringLiteral("RuntimeError"), QStringLiteral("函数 ") + name + QStringLiteral(" 未正常返回结果"));
}

void logHardTimeout(double seconds)
{
    logger().error(QStringLiteral("⏰ [AI分类-硬超时] ") + limitText(seconds) + QStringLiteral("秒内未完成，强制终止"));
}

} // namespace detail

namespace {

// Base seconds by suffix, which must come in lower case with its dot. An unlisted or empty suffix
// gets 10.
int baseLoadLimit(const QString& extension)
{
    static const QStringList five{".txt", ".md", ".rtf", ".svg"};
    static const QStringList ten{".docx", ".xlsx", ".gif"};
    static const QStringList twelve{".doc", ".xls", ".pptx"};
    static const QStringList fifteen{".ppt", ".pdf", ".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".webp"};
    if (five.contains(extension))
        return 5;
    if (ten.contains(extension))
        return 10;
    if (twelve.contains(extension))
        return 12;
    if (fifteen.contains(extension))
        return 15;
    return 10;
}

// "Report.PDF" gives ".pdf" and "a.tar.gz" gives ".gz". A name whose only dot comes first, such as
// ".profile", has no suffix here.
QString lowerSuffix(const QString& file_path)
{
    const QString name = QFileInfo(file_path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// Lets the log say whether a value was given without writing the value itself.
QString presence(bool given)
{
    return given ? QStringLiteral("有") : QStringLiteral("无");
}

} // namespace

// A missing path or a folder gets a flat 15 seconds and a warning instead of an exception; the
// size rule applies to real files only.
int get_dynamic_timeout(const QString& file_path)
{
    const QFileInfo info(file_path);
    if (!info.exists() || !info.isFile()) {
        logger().warning(QStringLiteral("计算文件 ") + file_path + QStringLiteral(" 超时时间失败: [Errno 2] No such file or directory: '")
            + file_path + QStringLiteral("'"));
        return 15;
    }
    // The older base table differs from the extractor's; the size rule is the same.
    return ContentExtractor::scaleLimitBySize(baseLoadLimit(lowerSuffix(file_path)), info.size());
}

// Returns the loader's records or throws. A failure within the limit comes out as the loader's own
// exception; one during the grace period is logged and becomes FileLoadTimeoutException.
std::vector<DocumentRecord> load_document_with_timeout(const DocumentLoadRequest& request, double timeout, bool use_dynamic_timeout)
{
    const QString& path = request.file_path;
    logger().info(QStringLiteral("📂 [文档加载-开始] 文件=") + QFileInfo(path).fileName() + QStringLiteral(" 路径=") + path);
    logger().info(QStringLiteral("📂 [文档加载-参数] max_chars=") + QString::number(request.max_chars) + QStringLiteral(" is_local=")
        + (request.is_local ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(" image_recognition_method=")
        + request.image_recognition_method + QStringLiteral(" online_model=") + request.online_model.value_or(QStringLiteral("None"))
        + QStringLiteral(" moonshot_key=") + presence(request.moonshot_key && !request.moonshot_key->isEmpty())
        + QStringLiteral(" doubao_info=") + presence(request.doubao_info.has_value()));

    // `timeout` counts only when the dynamic limit is off; otherwise the computed one replaces it.
    double limit = timeout;
    if (use_dynamic_timeout) {
        const int seconds = get_dynamic_timeout(path);
        logger().info(QStringLiteral("📂 [文档加载-超时] 文件=") + QFileInfo(path).fileName() + QStringLiteral(" 超时=")
            + QString::number(seconds) + QStringLiteral("秒"));
        limit = seconds * timings().load_limit_factor;
    }

    const double started = olderClock();
    std::shared_ptr<DocumentLoader> loader = DocumentLoader::installed();
    // The job owns a share of the loader and a copy of the request, because it may run on after
    // this function has thrown.
    auto call = AbandonableCall<std::vector<DocumentRecord>>::start(
        [loader, request] { return loader->load_document(request); });

    if (call->wait(secondsOf(limit))) {
        std::vector<DocumentRecord> records = call->take().value_or(std::vector<DocumentRecord>{}); // rethrows a failure
        logger().info(QStringLiteral("📂 [文档加载-成功] 文件=") + QFileInfo(path).fileName() + QStringLiteral(" 耗时=")
            + QString::number(olderClock() - started, 'f', 2) + QStringLiteral("s 内容长度=")
            + QString::number(records.empty() ? 0 : records.front().page_content.size()));
        return records;
    }

    logger().warning(QStringLiteral("文件 ") + path + QStringLiteral(" 加载超时（") + limitText(limit)
        + QStringLiteral("秒），短暂等待后跳过..."));
    if (call->wait(secondsOf(timings().load_grace))) {
        // The failure is looked at before take(), which would rethrow it as it is.
        if (const std::exception_ptr failure = call->failure()) {
            QString text;
            try {
                std::rethrow_exception(failure);
            } catch (...) {
                text = Error::fromCurrentException().describe();
            }
            logger().error(QStringLiteral("等待文件 ") + path + QStringLiteral(" 加载时发生异常: ") + text);
            logger().warning(QStringLiteral("忽略该异常，继续处理"));
            throw FileLoadTimeoutException(path);
        }
        if (std::optional<std::vector<DocumentRecord>> records = call->take()) {
            logger().info(QStringLiteral("延长等待后成功获取结果: ") + path);
            return std::move(*records);
        }
        throw FileLoadTimeoutException(path);
    }
    call->abandon();
    logger().error(QStringLiteral("文件 ") + path + QStringLiteral(" 最终超时，快速失败避免卡死"));
    logger().warning(QStringLiteral("注意：后台任务将继续完成（不会影响后续处理）"));
    throw FileLoadTimeoutException(path);
}

void _force_close_llm_client(const ChatModelPtr& llm) noexcept
{
    try {
        // A null model or one without an HTTP client is passed over, so callers need not test
        // first.
        if (!llm || !llm->hasHttpClient())
            return;
        llm->forceClose();
        logger().info(QStringLiteral("🔌 已强制关闭LLM的HTTP客户端"));
    } catch (...) {
        // forceClose never throws; logging must not end the caller either.
    }
}

// The one-shot timer behind a watchdog: a thread that waits for the period or for its cancellation.
struct WatchdogTimer::Pending {
    std::mutex mutex;
    std::condition_variable cancelled;
    bool cancel = false;             // guarded by mutex
    // Atomic because is_active() reads it without taking the mutex.
    std::atomic<bool> active{true};  // until it fires or is stopped
};

WatchdogTimer::WatchdogTimer(double timeout, std::function<void()> callback)
    : m_timeout(timeout)
    , m_callback(std::move(callback))
{
}

WatchdogTimer::~WatchdogTimer()
{
    stop();
}

void WatchdogTimer::start()
{
    // A second start() cancels the running period and begins a full new one.
    stop();
    auto pending = std::make_shared<Pending>();
    m_timer = pending;
    // The thread is detached and captures copies, never `this`, so the timer object may be
    // destroyed while the thread still waits.
    std::thread([pending, callback = m_callback, timeout = m_timeout] {
        {
            std::unique_lock lock(pending->mutex);
            // True means cancelled. The predicate also catches a stop() that came before the wait
            // began, and spurious wake-ups.
            if (pending->cancelled.wait_for(lock, secondsOf(timeout), [&] { return pending->cancel; }))
                return;
            pending->cancel = true; // fired: a later stop() changes nothing
        }
        // Called with the mutex released, so a stop() during a long callback does not block.
        _timeout_handler(*pending, callback, timeout);
    }).detach();
}

// Does not wait for the thread: a callback that has already begun runs to its end. Calling it
// twice, or before start(), does nothing.
void WatchdogTimer::stop()
{
    if (!m_timer)
        return;
    m_timer->active.store(false);
    {
        std::lock_guard lock(m_timer->mutex);
        m_timer->cancel = true;
    }
    m_timer->cancelled.notify_all();
    m_timer.reset();
}

bool WatchdogTimer::is_active() const
{
    return m_timer && m_timer->active.load();
}

// `active` is cleared first, so is_active() is already false while the callback runs. Without a
// callback the timeout is only logged.
void WatchdogTimer::_timeout_handler(Pending& pending, const std::function<void()>& callback, double timeout) noexcept
{
    pending.active.store(false);
    try {
        if (callback)
            callback();
        else
            logger().error(QStringLiteral("看门狗超时 (") + limitText(timeout) + QStringLiteral("秒)"));
    } catch (...) {
        // A reporting callback must not end the timer's thread with an exception.
    }
}

} // namespace zev::older
