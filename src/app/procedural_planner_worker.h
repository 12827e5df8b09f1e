#pragma once

#include "engine/procedural/plan.h"
#include "engine/procedural/procedural_planner.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QThread;

Q_DECLARE_METATYPE(std::shared_ptr<zev::Plan>)

namespace zev {

// Runs one planning run of the prompt-based mode on the planner thread and reports back through queued
// signals. run() never lets a failure escape: it always ends with exactly one `finished`. cancel() may be
// called from any thread; the planner honours it between images and between batches.
class ProceduralPlannerWorker final : public QObject {
    Q_OBJECT
public:
    // The error text of a run the user cancelled; no planner message equals it.
    static const QString CANCELLED;

    struct Run {
        QString rule;
        QString source_root;
        QString output_root;
        QString mode = QStringLiteral("copy");
        bool truncate = false;
        QStringList source_folders;
        QSet<QString> exclude;
        int max_files = MAX_FILES_V1;
    };

    ProceduralPlannerWorker(std::shared_ptr<const ProcedurePlanner> planner, Run run);

    void cancel() { m_cancelled->store(true); }
    const Run& runSettings() const { return m_run; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    // plan is null when error is not empty.
    void finished(std::shared_ptr<zev::Plan> plan, const QString& error);
    void progress(const QString& text);

private:
    const std::shared_ptr<const ProcedurePlanner> m_planner;
    const Run m_run;
    const std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The run in progress, as the window keeps it between the start and the plan's arrival.
struct ProceduralPending {
    QPointer<QThread> thread;
    QPointer<ProceduralPlannerWorker> worker;
    std::shared_ptr<const ProcedurePlanner> planner;
    QString rule;
    QString source_root;
    QString output_root;
    QString mode;
    QStringList source_folders;
};

} // namespace zev
