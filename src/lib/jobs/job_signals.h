#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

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

} // namespace zev
