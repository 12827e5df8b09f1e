#pragma once

#include "engine/organized_result_map.h"
#include "foundation/task_options.h"

#include <QString>

#include <functional>

class QObject;
class QThread;

namespace zev {

// What an organise job tells the page. The page calls these on the GUI thread only and lets them through
// only while the job is the one it waits for (a cancelled or replaced job's late signals are dropped).
struct OrganiseJobReports {
    std::function<void(int percent)> progress;
    std::function<void(const QString& message)> error;
    // The organised result map; it arrives before the thread's `finished`.
    std::function<void(const OrganizedFiles& result)> result;
    // The job ended at the model server's connection test (instead of `error`): the address tested and
    // the test's text; it arrives before the thread's `finished`.
    std::function<void(const QString& address, const QString& detail)> connection_failed;
};

// A prepared organise job: its thread, not yet started (the page connects its `finished`, then starts it;
// deleted by Qt after `finished`), and its job object (a StoppableJob, deleted after the thread's
// `finished`).
struct OrganiseJobHandle {
    QThread* thread = nullptr;
    QObject* job = nullptr;
};

// Prepares an organise job over the task options; an empty handle when none could be made. Called on the
// GUI thread; the reports must reach the GUI thread (queued) however the job runs.
using OrganiseJobStarter = std::function<OrganiseJobHandle(const TaskOptions& options, const OrganiseJobReports& reports)>;

// The real job: a Scanner on a (not yet started) ScannerThread, its signals delivered queued to `context`'s thread.
OrganiseJobHandle startScannerJob(const TaskOptions& options, const OrganiseJobReports& reports, QObject* context);

} // namespace zev
