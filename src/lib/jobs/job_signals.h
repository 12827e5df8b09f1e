#pragma once

#include "engine/task_orchestrator.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <mutex>

namespace zev {

// The rename page's progress carrier: one per window, for the window's whole life. The rename job emits
// it from its job thread; receivers on the GUI thread get the reports queued. Every report names the job
// it belongs to, so the page can drop the reports of a job it no longer waits for.
class StatusSignal final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // status = [busy flag, display text]; the text is the new name, or "未更改" / "No change".
    void status_changed(const QString& file_path, const QVariantList& status, quint64 job_id);
    void thread_finished(quint64 job_id);
};

// The single-row retry carrier; each rename row owns one. Emitted once by renameSingleFile.
class RefreshSignal final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void status_changed(const QString& text);
};

// The process-wide rename result map: file path -> new file name, or kRenameFailureMarker. The rename job
// hands its map out with a queued signal and the page adopts it on the GUI thread (only for the job its
// guard holds); a row retry writes its one entry on the GUI thread. Guarded by its own lock anyway, since
// the page may read it from a helper thread.
class RenameFileInfo final {
public:
    void replace(const RenameResultMap& map);
    void set(const QString& file_path, const QString& new_name);
    std::optional<QString> value(const QString& file_path) const;
    RenameResultMap snapshot() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    RenameResultMap m_map; // guarded by m_mutex
};

RenameFileInfo& renameFileInfo();

} // namespace zev
