/*
 * Collects file rows and passes them on in batches, one ui_update_ready signal per timer tick.
 * Rows come from add_files_async or from the detached worker of start_loading; both append to one
 * pending list under a mutex, and flush empties it. The worker holds the shared mailbox instead of
 * the loader, and the destructor closes that mailbox.
 */
#include "jobs/smart_file_loader.h"

#include "foundation/logger.h"
#include "jobs/object_mailbox.h"

#include <functional>
#include <thread>

namespace zev {

SmartFileLoader::SmartFileLoader(QObject* parent, LoaderTimings timings)
    : QObject(parent), m_timings(timings), m_mailbox(std::make_shared<LoaderMailbox>(this))
{
    registerScanMetaTypes();
    m_timer.setInterval(static_cast<int>(m_timings.tick.count()));
    connect(&m_timer, &QTimer::timeout, this, &SmartFileLoader::flush);
}

SmartFileLoader::~SmartFileLoader()
{
    // Runs before the members are destroyed, while the pending list and its mutex still exist.
    m_mailbox->close();
}

void SmartFileLoader::appendPending(FileRowList rows)
{
    std::lock_guard lock(m_pendingMutex);
    m_pending.append(std::move(rows));
}

void SmartFileLoader::add_files_async(const FileRowList& rows)
{
    try {
        appendPending(rows);
        if (!m_timer.isActive())
            m_timer.start();
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("异步添加文件批次失败: ") + QString::fromLocal8Bit(e.what()));
    }
}

void SmartFileLoader::flush()
{
    // The rows are swapped out under the lock and sent after it is released, so a slot may add
    // rows again without a deadlock and the worker is not held up by the list update.
    FileRowList rows;
    {
        std::lock_guard lock(m_pendingMutex);
        rows.swap(m_pending);
    }
    if (!rows.isEmpty())
        Q_EMIT ui_update_ready(rows);
}

void SmartFileLoader::start_loading(const FileInfoList& files)
{
    Q_EMIT loading_started(static_cast<int>(files.size()));
    if (!m_timer.isActive())
        m_timer.start();
    // The worker gets its own copies of the mailbox pointer, the file list and the pause, since it
    // may outlive this call and the loader.
    std::shared_ptr<LoaderMailbox> mailbox = m_mailbox;
    const auto slicePause = m_timings.slicePause;
    auto body = [mailbox, files, slicePause]() {
        try {
            constexpr qsizetype sliceSize = 50;
            int made = 0;
            // 120 files give slices of 50, 50 and 20. An empty list skips the loop and goes
            // straight to loading_completed.
            for (qsizetype start = 0; start < files.size(); start += sliceSize) {
                FileRowList slice;
                for (qsizetype i = start; i < std::min(start + sliceSize, files.size()); ++i) {
                    slice.append(FileRow::fromFileInfo(files.at(i)));
                    ++made;
                    const QString name = files.at(i).file_name;
                    // The count and name are captured by value, because the worker goes on
                    // changing its own count.
                    mailbox->post([made, name](SmartFileLoader& l) { Q_EMIT l.loading_progress(made, name); });
                }
                // False means the loader can no longer be reached, so the worker ends without
                // posting anything more.
                if (!mailbox->visit([&slice](SmartFileLoader& l) { l.appendPending(std::move(slice)); }))
                    return;
                std::this_thread::sleep_for(slicePause);
            }
            mailbox->post([](SmartFileLoader& l) { Q_EMIT l.loading_completed(); });
        } catch (const std::exception& e) {
            logger().error(QStringLiteral("文件加载工作线程出错: ") + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            logger().error(QStringLiteral("文件加载工作线程出错: ") + QStringLiteral("未知错误"));
        }
        // Placed after the try, so the timer also stops when the worker failed. It is posted
        // because a QTimer must be stopped in its own thread; the flush sends rows that no tick
        // has picked up.
        mailbox->post([](SmartFileLoader& l) {
            l.m_timer.stop();
            l.flush();
        });
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("文件加载工作线程出错: ") + QString::fromLocal8Bit(e.what()));
    }
}

} // namespace zev
