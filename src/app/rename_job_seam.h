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
};

// A started rename job: its thread (started, owned by Qt, deleted after `finished`) and its job object.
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
