#include "app/rename_job_launcher.h"

#include "jobs/job_signals.h"
#include "jobs/scanner.h"
#include "jobs/scanner_thread.h"

#include <QVariantList>

namespace zev {

RenameJobStarter makeRenameJobStarter(std::shared_ptr<StatusSignal> carrier, OrchestratorServices services)
{
    return [carrier = std::move(carrier), services = std::move(services)](
               const TaskOptions& options, const QStringList& files, const RenameJobReports& reports) -> RenameJobHandle {
        if (!carrier)
            return {};
        auto* job = new RenameScanner(options, files, carrier.get(), services);
        auto* thread = new ScannerThread(job);
        const quint64 id = job->jobId();

        // The thread object lives on the GUI thread, so it is the context of every delivery: reports are
        // queued there in emission order, before the thread's finished(), and end with the thread object.
        QObject::connect(
            carrier.get(), &StatusSignal::status_changed, thread,
            [id, reports](const QString& path, const QVariantList& status, quint64 job_id) {
                if (job_id == id && reports.status)
                    reports.status(path, status.value(0).toBool(), status.value(1).toString());
            },
            Qt::QueuedConnection);
        QObject::connect(
            carrier.get(), &StatusSignal::thread_finished, thread,
            [id, reports](quint64 job_id) {
                if (job_id == id && reports.finished)
                    reports.finished();
            },
            Qt::QueuedConnection);
        QObject::connect(
            job, &RenameScanner::rename_results, thread,
            [id, reports](const RenameResultMap& results, quint64 job_id) {
                if (job_id == id && reports.result)
                    reports.result(results);
            },
            Qt::QueuedConnection);
        QObject::connect(
            job, &RenameScanner::errormsg, thread,
            [id, reports](const QString& text, quint64 job_id) {
                if (job_id == id && reports.error)
                    reports.error(text);
            },
            Qt::QueuedConnection);

        // The job emits on the carrier until its run returns: hold it until the thread has finished, then
        // let both objects go (the job is back on the GUI thread by then).
        auto hold = std::make_shared<std::shared_ptr<StatusSignal>>(carrier);
        QObject::connect(thread, &QThread::finished, thread, [thread, job, hold] {
            job->deleteLater();
            thread->deleteLater();
            hold->reset();
        });
        return RenameJobHandle{thread, job};
    };
}

RenameRetryEngine makeRenameRetryEngine(OrchestratorServices services)
{
    return [services = std::move(services)](const TaskOptions& options, const QString& file_path,
                                            const QStringList& tried_names, const RenameRetryReply& reply) {
        TaskOrchestrator orchestrator(options, services);
        if (!orchestrator.init(reply.error))
            return;
        // renameSingleFile sends its answer through the sink itself.
        orchestrator.renameSingleFile(file_path, reply.answer, tried_names);
    };
}

} // namespace zev
