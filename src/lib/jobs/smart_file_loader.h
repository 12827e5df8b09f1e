#pragma once

#include "jobs/file_info.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>

namespace zev {

class SmartFileLoader;
template <typename Target>
class ObjectMailbox;
using LoaderMailbox = ObjectMailbox<SmartFileLoader>;

// Waits of the loader, injectable for tests.
struct LoaderTimings {
    std::chrono::milliseconds tick{100};
    std::chrono::milliseconds slicePause{20}; // start_loading's pause after each slice of 50
};

// Moves list rows into the window at a fixed tick, so that the organise page's list grows in steps and not
// file by file. Lives on the GUI thread; its timer ticks there. The pending rows are guarded by a mutex,
// since start_loading's worker thread appends to them too.
class SmartFileLoader final : public QObject {
    Q_OBJECT
public:
    explicit SmartFileLoader(QObject* parent = nullptr, LoaderTimings timings = {});
    ~SmartFileLoader() override;
    Q_DISABLE_COPY_MOVE(SmartFileLoader)

    // GUI thread. Appends rows for the next tick and starts the repeating timer when it is not running.
    void add_files_async(const zev::FileRowList& rows);

    // A second feeding path: a worker thread turns the files into rows in slices of 50 (pausing after each),
    // reporting each file; its end stops the timer and flushes once on the GUI thread.
    void start_loading(const zev::FileInfoList& files);

    bool isTicking() const { return m_timer.isActive(); }

Q_SIGNALS:
    void loading_started(int total);
    void loading_progress(int rowsMade, const QString& fileName);
    void loading_completed();
    void ui_update_ready(const zev::FileRowList& rows);

private:
    void flush();
    void appendPending(FileRowList rows);

    LoaderTimings m_timings;
    QTimer m_timer;
    std::mutex m_pendingMutex;
    FileRowList m_pending; // guarded by m_pendingMutex
    std::shared_ptr<LoaderMailbox> m_mailbox;
};

} // namespace zev
