#include "app/organise_job_seam.h"

#include "foundation/crash_handler.h"
#include "jobs/scanner.h"
#include "jobs/scanner_thread.h"

namespace zev {

OrganiseJobHandle startScannerJob(const TaskOptions& options, const OrganiseJobReports& reports, QObject* context)
{
    OrchestratorServices services;
    services.log_operation = [](const QString& name, const QString& detail) { log_operation(name, detail); };
    auto* job = new Scanner(options, std::move(services));
    // The job's signals come from the job thread and the engine's workers: with `context` (a GUI-thread
    // object) as the receiver they are queued, in emission order, so the result precedes `finished`.
    QObject::connect(job, &Scanner::progressChanged, context, [progress = reports.progress](int value, quint64) {
        if (progress)
            progress(value);
    });
    QObject::connect(job, &Scanner::errormsg, context, [error = reports.error](const QString& text, quint64) {
        if (error)
            error(text);
    });
    QObject::connect(job, &Scanner::result_sig, context, [result = reports.result](const OrganizedFiles& map, quint64) {
        if (result)
            result(map);
    });
    QObject::connect(job, &Scanner::connectionFailed, context,
                     [failed = reports.connection_failed](const QString& address, const QString& detail, quint64) {
                         if (failed)
                             failed(address, detail);
                     });
    auto* thread = new ScannerThread(job);
    // The job is handed back to the GUI thread when its run ends, so both are deleted there after
    // `finished`, which comes after the job's last queued signal.
    QObject::connect(thread, &QThread::finished, job, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return OrganiseJobHandle{thread, job};
}

} // namespace zev
