/*
 * Turns one stored run request into a planner call and folds the outcome, be it a plan, a
 * cancellation or an error, into a single finished signal.
 */
#include "app/procedural_planner_worker.h"

#include "common/error.h"

namespace zev {

const QString ProceduralPlannerWorker::CANCELLED = QStringLiteral("__procedural_planning_cancelled__");

ProceduralPlannerWorker::ProceduralPlannerWorker(std::shared_ptr<const ProcedurePlanner> planner, Run run)
    : m_planner(std::move(planner))
    , m_run(std::move(run))
{
}

void ProceduralPlannerWorker::run()
{
    PlanRunOptions options;
    options.mode = m_run.mode;
    options.progress_callback = [this](const QString&, const QString& detail) { Q_EMIT progress(detail); };
    // The callback holds its own share of the flag, so it can read it without touching this.
    options.cancel_check = [flag = m_cancelled] { return flag->load(); };
    options.truncate = m_run.truncate;
    options.source_folders = m_run.source_folders;
    options.exclude = m_run.exclude;
    options.max_files = m_run.max_files;
    try {
        auto plan = std::make_shared<Plan>(m_planner->plan(m_run.rule, m_run.source_root, m_run.output_root, options));
        Q_EMIT finished(std::move(plan), QString());
    } catch (const PlannerCancelled&) {
        Q_EMIT finished(nullptr, CANCELLED);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        // The receiver shows this string, so an error with no text sends its kind instead.
        Q_EMIT finished(nullptr, error.text().isEmpty() ? error.kind() : error.text());
    }
}

} // namespace zev
