/*
 * Scans folders on a detached worker thread and hands the results to the scanner object through a
 * mailbox. For each root the worker first makes a capped count as an estimate, then walks the
 * folders, tests the files against the rules and gathers the accepted ones into batches. The
 * statistics and the full list follow after the last root. The two sides share two atomic flags
 * and a done flag with its condition variable; the lists and counters belong to the worker, so
 * reports carry copies of them.
 */
#include "jobs/async_file_scanner.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "jobs/folder_walk.h"
#include "jobs/object_mailbox.h"
#include "jobs/scan_file_rules.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zev {

ScanRules ScanRules::standard()
{
    return ScanRules{standardTempFileTest(), standardSupportedExtensions()};
}

// One scan: the state its worker thread shares with the scanner. The worker holds it by shared pointer, so
// the run outlives the scanner when the worker is abandoned.
class ScanRun {
public:
    ScanRun(std::shared_ptr<ScannerMailbox> mailbox, quint64 generation, ScanRules rules, ScanTimings timings)
        : m_mailbox(std::move(mailbox)), m_generation(generation), m_rules(std::move(rules)), m_timings(timings)
    {
    }

    std::atomic<bool> should_stop{false};
    // Starts true, so the scanner counts as busy from the moment the run is stored, even before
    // the thread has executed anything.
    std::atomic<bool> is_scanning{true};

    // The worker's body; never throws.
    void work(const QStringList& roots)
    {
        try {
            runRoots(roots);
        } catch (...) {
            const QString text = describeCurrentException();
            logger().error(QStringLiteral("扫描过程出错: ") + text);
            // Cleared before the error is posted, so a receiver that answers scan_error by
            // starting a new scan is not refused.
            is_scanning = false;
            post([text](AsyncFileScanner& s) { Q_EMIT s.scan_error(text); });
        }
        is_scanning = false;
        {
            // The flag changes under the mutex, so a waiter cannot test it, miss the change and
            // then sleep through the notification.
            std::lock_guard lock(m_doneMutex);
            m_done = true;
        }
        m_doneChanged.notify_all();
    }

    // Waits until the worker has ended, at most `limit`; true when it ended.
    bool waitForEnd(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_doneMutex);
        return m_doneChanged.wait_for(lock, limit, [this] { return m_done; });
    }

private:
    static QString describeCurrentException()
    {
        try {
            // Rethrows the exception being handled to sort it by type; called outside a catch
            // block, this would end the program.
            throw;
        } catch (const Error& e) {
            return e.text();
        } catch (const std::exception& e) {
            return QString::fromLocal8Bit(e.what());
        } catch (...) {
            return QStringLiteral("未知错误");
        }
    }

    // Reports to the scanner, unless it is gone or a newer scan has begun by the time the report arrives.
    void post(std::function<void(AsyncFileScanner&)> deliver)
    {
        m_mailbox->post([generation = m_generation, deliver = std::move(deliver)](AsyncFileScanner& scanner) {
            // The numbers are compared on delivery, not on posting: if run 3 posts and start_scan
            // then raises the scanner to 4, the report is dropped.
            if (scanner.m_generation == generation)
                deliver(scanner);
        });
    }

    void runRoots(const QStringList& roots)
    {
        for (const QString& root : roots) {
            // A stop skips the remaining roots but leaves only this loop, so the statistics and
            // the completion below are still sent.
            if (should_stop)
                break;
            post([root](AsyncFileScanner& s) { Q_EMIT s.scan_started(root); });
            logger().info(QStringLiteral("开始扫描目录: ") + root);
            m_estimate = quickCount(root);
            logger().info(QStringLiteral("预估文件数量: ") + QString::number(m_estimate));
            m_batch.clear();
            m_sinceProgress.start();
            walkRoot(root);
            // Reports the files accepted since the last progress message; without this, the tail
            // of a root that fell inside the 50 ms interval would go unreported.
            if (m_reportedCount < m_accepted.size())
                reportProgress();
            if (!m_batch.isEmpty()) {
                FileInfoList rest = std::move(m_batch);
                m_batch.clear();
                post([rest](AsyncFileScanner& s) { Q_EMIT s.batch_ready(rest); });
            }
        }
        const ScanStats stats{m_skippedUnsupported};
        post([stats](AsyncFileScanner& s) { Q_EMIT s.scan_stats(stats); });
        const FileInfoList all = m_accepted;
        // Idle before the completion is sent, so its receiver may start the next scan at once.
        is_scanning = false;
        post([all](AsyncFileScanner& s) { Q_EMIT s.scan_completed(all); });
        logger().info(QStringLiteral("🔍 [文件扫描-完成] 有效文件=") + QString::number(all.size()));
        logger().info(QStringLiteral("扫描统计: 有效文件 ") + QString::number(all.size()) +
                      QStringLiteral(" 个, 不支持的文件类型 ") + QString::number(m_skippedUnsupported) +
                      QStringLiteral(" 个"));
    }

    // The estimate of one root: every file of every folder outside "output" folders, dot-folders included,
    // capped at estimate_cap. Never throws.
    int quickCount(const QString& root)
    {
        try {
            qint64 sum = 0;
            walkTopDown(root, [&](WalkedFolder& folder) {
                if (should_stop)
                    return WalkStep::Stop;
                if (isOutputFolderPath(folder.path)) {
                    folder.subfolderNames.clear(); // everything below contains the text too
                    return WalkStep::Continue;
                }
                sum += folder.fileNames.size();
                // With 9990 files counted, a folder of 20 makes 10010, which stops the walk and is
                // cut to 10000 below; a sum of exactly 10000 goes on to the next folder.
                return sum > AsyncFileScanner::estimate_cap ? WalkStep::Stop : WalkStep::Continue;
            });
            return static_cast<int>(std::min<qint64>(sum, AsyncFileScanner::estimate_cap));
        } catch (...) {
            // A failed count costs only the estimate; the scan goes on with 1000 in its place.
            logger().warning(QStringLiteral("快速统计文件数量失败: ") + describeCurrentException());
            return 1000;
        }
    }

    void walkRoot(const QString& root)
    {
        const QByteArray encoded = QFile::encodeName(root);
        if (root.isEmpty() || !QFileInfo::exists(root)) {
            logger().error(QStringLiteral("目录不存在: ") + root);
            const QString message = QStringLiteral("目录不存在: ") + root;
            post([message](AsyncFileScanner& s) { Q_EMIT s.scan_error(message); });
            return;
        }
        if (::access(encoded.constData(), R_OK) != 0) {
            logger().error(QStringLiteral("无权限访问目录: ") + root);
            post([](AsyncFileScanner& s) { Q_EMIT s.scan_error(QStringLiteral("无权限访问该文件夹，请检查权限设置")); });
            return;
        }
        try {
            walkTopDown(root, [this](WalkedFolder& folder) { return visit(folder); });
        } catch (const Error& e) {
            // A throw from one handler is not caught by its siblings, so another kind of Error
            // leaves runRoots as well and ends in work(): later roots are not scanned and no
            // completion is sent.
            if (e.kind() != QLatin1String("PermissionError"))
                throw;
            logger().error(QStringLiteral("权限错误: ") + root + QStringLiteral(": ") + e.text());
            post([](AsyncFileScanner& s) { Q_EMIT s.scan_error(QStringLiteral("无法访问文件夹，权限不足")); });
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            const QString text = describeCurrentException();
            logger().error(QStringLiteral("递归扫描目录失败 ") + root + QStringLiteral(": ") + text);
            const QString message = QStringLiteral("扫描失败: ") + text;
            post([message](AsyncFileScanner& s) { Q_EMIT s.scan_error(message); });
        }
    }

    WalkStep visit(WalkedFolder& folder)
    {
        if (should_stop)
            return WalkStep::Stop;
        if (isOutputFolderPath(folder.path)) {
            folder.subfolderNames.clear(); // nothing below an "output" folder is examined
            return WalkStep::Continue;
        }
        // The walk goes from the top down, so folders whose names are removed here are not
        // entered. quickCount keeps dot-folders, which can make the estimate higher than the
        // number of files examined.
        folder.subfolderNames.removeIf([](const QString& name) { return name.startsWith(QLatin1Char('.')); });
        for (const QString& name : std::as_const(folder.fileNames)) {
            if (should_stop)
                return WalkStep::Stop;
            examineFile(joinPath(folder.path, name));
        }
        return WalkStep::Continue;
    }

    void examineFile(const QString& path)
    {
        ++m_examined;
        FileInfo info = FileInfo::examine(path, m_rules.isTempFile);
        if (!info.is_valid)
            return;
        if (!m_rules.supportedExtensions.contains(info.file_type)) {
            ++m_skippedUnsupported;
            return;
        }
        // Names with a leading dot or tilde are dropped without a count, though one with an
        // unsupported extension was already counted above.
        if (!info.file_name.startsWith(QLatin1Char('.')) && !info.file_name.startsWith(QLatin1Char('~'))) {
            m_lastAcceptedName = info.file_name;
            m_batch.append(info);
            m_accepted.append(std::move(info));
            // Read before the batch is emptied, since both tests below depend on it. The progress
            // message goes out first, so its count already includes the files of the batch that
            // follows.
            const bool batchFull = m_batch.size() >= AsyncFileScanner::batch_size;
            if (batchFull || m_sinceProgress.hasExpired(AsyncFileScanner::progress_interval_ms))
                reportProgress();
            if (batchFull) {
                FileInfoList full = std::move(m_batch);
                m_batch.clear();
                post([full](AsyncFileScanner& s) { Q_EMIT s.batch_ready(full); });
            }
        }
        if (m_examined % 100 == 0 && m_timings.pauseEveryHundred.count() > 0)
            std::this_thread::sleep_for(m_timings.pauseEveryHundred);
    }

    // One progress message for the files accepted since the last one, named by the latest of them.
    void reportProgress()
    {
        const int accepted = static_cast<int>(m_accepted.size());
        const int estimate = m_estimate;
        const QString name = m_lastAcceptedName;
        m_reportedCount = m_accepted.size();
        m_sinceProgress.start();
        post([accepted, estimate, name](AsyncFileScanner& s) { Q_EMIT s.scan_progress(accepted, estimate, name); });
    }

    std::shared_ptr<ScannerMailbox> m_mailbox;
    const quint64 m_generation;
    const ScanRules m_rules;
    const ScanTimings m_timings;

    // Worker thread only.
    FileInfoList m_accepted;
    FileInfoList m_batch;
    QString m_lastAcceptedName;
    qsizetype m_reportedCount = 0; // accepted files the last progress message counted
    QElapsedTimer m_sinceProgress;
    qint64 m_examined = 0;
    int m_skippedUnsupported = 0;
    int m_estimate = 0;

    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false; // guarded by m_doneMutex
};

AsyncFileScanner::AsyncFileScanner(QObject* parent, ScanRules rules, ScanTimings timings)
    : QObject(parent), m_rules(std::move(rules)), m_timings(timings)
{
    registerScanMetaTypes();
    m_mailbox = std::make_shared<ScannerMailbox>(this);
}

AsyncFileScanner::~AsyncFileScanner()
{
    // Closed first, so that reports still to come find no scanner. The destructor does not wait:
    // the worker keeps its run alive and ends once it sees the stop flag.
    m_mailbox->close();
    if (m_run)
        m_run->should_stop = true;
}

bool AsyncFileScanner::is_scanning() const
{
    return m_run && m_run->is_scanning.load();
}

bool AsyncFileScanner::start_scan(const QStringList& roots)
{
    if (is_scanning()) {
        logger().warning(QStringLiteral("扫描已在进行中"));
        return false;
    }
    logger().info(QStringLiteral("🔍 [文件扫描-开始] 路径数=") + QString::number(roots.size()));
    for (const QString& root : roots)
        logger().info(QStringLiteral("🔍 [文件扫描-路径] ") + root);

    // Raised before the run is made, so the run carries the new number and late reports of the
    // previous run no longer match.
    ++m_generation;
    auto run = std::make_shared<ScanRun>(m_mailbox, m_generation, m_rules, m_timings);
    try {
        std::thread([run, roots]() { run->work(roots); }).detach();
    } catch (...) {
        logger().error(QStringLiteral("扫描过程出错: ") + QStringLiteral("无法启动扫描线程"));
        return false;
    }
    // Stored only once the thread has started. A run without a thread would keep is_scanning true
    // and block later scans until stop_scan is called.
    m_run = std::move(run);
    return true;
}

void AsyncFileScanner::stop_scan()
{
    if (!m_run)
        return;
    m_run->should_stop = true;
    // Blocks the calling thread until the worker ends or the limit passes. A slow file system call
    // can hold the worker past the limit, since it tests the flag only between steps.
    m_run->waitForEnd(m_timings.stopWaitLimit);
    // Set even when the wait ran out, so a new scan can begin beside the old worker, whose reports
    // stop counting once the generation rises.
    m_run->is_scanning = false;
}

} // namespace zev
