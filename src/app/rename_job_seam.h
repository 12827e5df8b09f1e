#pragma once

#include "common/insertion_ordered_map.h"
#include "foundation/task_options.h"
#include "ui/widgets/rename_rows.h"

#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QThread;

namespace zev {

// What a rename job tells the page. The page calls these on the GUI thread only and drops them once the
// job is no longer the one its guard holds.
struct RenameJobReports {
    std::function<void(const QString& file_path, bool busy, const QString& text)> status;
    // The job's result map, handed over with its end (before its thread's `finished`).
    std::function<void(const InsertionOrderedMap<QString>& results)> result;
    std::function<void(const QString& message)> error;
    // The job's last file is done (after `result`; a job whose connection set-up failed sends none).
    std::function<void()> finished;
};

// A rename job ready to run: its thread and its job object, both deleted by Qt after the thread's
// `finished`. The thread is not started yet: the page connects its end first and then starts it, so that
// even a job that ends at once is seen ending.
struct RenameJobHandle {
    QThread* thread = nullptr;
    QObject* job = nullptr;
};

// Starts a rename job over `files` with `options`; an empty handle when no job could be started.
using RenameJobStarter =
    std::function<RenameJobHandle(const TaskOptions& options, const QStringList& files, const RenameJobReports& reports)>;

// One row's retry on its own background thread: sets up the model connection from the options (a failure
// goes to reply.error) and asks for a new name avoiding the tried ones (the answer to reply.answer).
// Runs on the retry thread; touches no widget.
using RenameRetryEngine = std::function<void(const TaskOptions& options, const QString& file_path,
                                             const QStringList& tried_names, const RenameRetryReply& reply)>;

} // namespace zev
