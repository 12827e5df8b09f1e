/*
 * Runs the organise and rename jobs on top of TaskOrchestrator and turns its callbacks and results
 * into signals that carry the job id. Each run passes the stop token on, calls init, does the work
 * and closes its report gate at the end. Sinks that may be called later hold the shared gate and
 * report through it, so a late call finds it closed and never touches the job. Exceptions are
 * logged with their backtrace and sent out as errormsg.
 */
#include "jobs/scanner.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "jobs/job_signals.h"

#include <QVariantList>

namespace zev {

namespace {

// Ids start at 1 and are unique across both job kinds; the atomic counter keeps them so from any
// thread.
quint64 nextJobId()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// Used only for the log text; a missing or non-array "filelist" counts as 0.
int filelistCount(const TaskOptions& options)
{
    const auto it = options.find("filelist");
    return it != options.end() && it->is_array() ? int(it->size()) : 0;
}

void logFailure(const QString& text, const Error& error)
{
    logger().error(text + QLatin1Char('\n') + error.backtrace().join(QLatin1Char('\n')));
}

} // namespace

void JobReportGate::pass(const std::function<void()>& report)
{
    // The lock is held while the report runs, so close() waits for a report in progress. The
    // report must not call pass() or close() on the same gate, as the mutex is not recursive.
    std::lock_guard lock(m_mutex);
    if (m_open)
        report();
}

void JobReportGate::close()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
}

JobObject::JobObject(QObject* parent)
    : QObject(parent)
    , m_jobId(nextJobId())
{
    // Queued connections copy their arguments, which needs these types registered before a signal
    // carries them.
    qRegisterMetaType<zev::OrganizedFiles>();
    qRegisterMetaType<zev::RenameResultMap>();
}

void JobObject::logOperation(const QString& name, const QString& detail) const
{
    if (!m_logOperation)
        return;
    try {
        // The record is a side matter: an exception from it must not end the run.
        m_logOperation(name, detail);
    } catch (...) {
    }
}

Scanner::Scanner(TaskOptions options_, OrchestratorServices services, QObject* parent)
    : JobObject(parent)
    , options(std::move(options_))
    , m_services(std::move(services))
{
    // Read from the member, because the services parameter has already been moved from.
    m_logOperation = m_services.log_operation;
}

void Scanner::run()
{
    try {
        logOperation(QStringLiteral("Scanner.run"), QString::fromUtf8("开始扫描 %1 个文件").arg(filelistCount(options)));
        std::optional<OrganizedFiles> result = archiveFolder();
        // Tested before the result, so a result that was ready when the stop came is dropped. An
        // interrupt raises both tokens and is told from a cancel only in the log text.
        if (stopRequested())
            logger().info(interruptToken().stop_requested() ? QString::fromUtf8("整理任务已中断，不发送结果")
                                                            : QString::fromUtf8("整理任务已取消，不发送结果"));
        else if (!result)
            logger().warning(QString::fromUtf8("archiveFolder 返回空结果，具体错误已由上游 emit"));
        else
            Q_EMIT result_sig(*result, jobId());
    } catch (...) {
        const Error error = Error::fromCurrentException();
        const QString text = QString::fromUtf8("扫描过程发生错误: ") + error.text();
        logFailure(text, error);
        Q_EMIT errormsg(text, jobId());
    }
    // Closed after the last signal, on the normal and the failed path alike; progress from workers
    // still running is dropped from here on.
    gate()->close();
}

std::optional<OrganizedFiles> Scanner::archiveFolder()
{
    // The progress sink keeps its own share of the gate, so the gate outlives the job object. The
    // captured job pointer is used only inside pass(), while the gate is open.
    const auto reportGate = gate();
    const quint64 id = jobId();
    // Sinks may be called by abandoned workers after this run: they go through the gate.
    const TaskOrchestrator::ProgressSink progress = [this, reportGate, id](int value) {
        reportGate->pass([&] { Q_EMIT progressChanged(value, id); });
    };
    try {
        Q_EMIT progressChanged(1, id);
        TaskOrchestrator orchestrator(options, m_services);
        // Both tokens are set before init, so a stop can already take effect there.
        orchestrator.set_stop_token(stopToken());
        orchestrator.set_interrupt_token(interruptToken());
        // The failure text is held until init has answered: a failed connection test goes out as its own
        // report, which the page turns into a box that says what to check.
        std::optional<QString> initFailure;
        const bool ready = orchestrator.init([&initFailure](const QString& text) { initFailure = text; });
        // A connection test failure takes precedence over the held text, so one failure never
        // produces two reports. With neither present, nothing is sent.
        if (!ready) {
            if (const auto& failure = orchestrator.connectionTestFailure())
                Q_EMIT connectionFailed(failure->address, failure->detail, id);
            else if (initFailure)
                Q_EMIT errormsg(*initFailure, id);
            return std::nullopt;
        }
        if (stopRequested())
            return std::nullopt;
        OrganizedFiles organized = optionFlag(options, "folder_classify_mode") ? orchestrator.organize_folders(progress)
                                                                               : orchestrator.organize(progress);
        // Whatever was organised before the key was refused is discarded, and run() sees an empty
        // result.
        if (orchestrator.stoppedByRefusedKey())
            return std::nullopt; // the provider's message went out through the error sink
        return organized;
    } catch (...) {
        const Error error = Error::fromCurrentException();
        const QString text = QString::fromUtf8("文件整理过程发生错误: ") + error.text();
        logFailure(text, error);
        // The error is reported here, so run() only logs the empty result and does not send a
        // second message.
        Q_EMIT errormsg(text, id);
        return std::nullopt;
    }
}

RenameScanner::RenameScanner(TaskOptions options_, QStringList filelist_, StatusSignal* status_signal,
    OrchestratorServices services, QObject* parent)
    : JobObject(parent)
    , options(std::move(options_))
    , filelist(std::move(filelist_))
    , m_statusSignal(status_signal)
    , m_services(std::move(services))
{
    m_logOperation = m_services.log_operation;
}

void RenameScanner::run()
{
    const quint64 id = jobId();
    const auto reportGate = gate();
    StatusSignal* const carrier = m_statusSignal;
    // Without a carrier, the status and end signals are skipped, while rename_results and errormsg
    // still go out.
    auto finished = [&] {
        if (carrier)
            Q_EMIT carrier->thread_finished(id);
    };
    try {
        logOperation(QStringLiteral("RenameScanner.run"), QString::fromUtf8("开始重命名 %1 个文件").arg(filelist.size()));
        TaskOrchestrator orchestrator(options, m_services);
        orchestrator.set_stop_token(stopToken());
        // When init fails, errormsg is the only signal; the carrier's thread_finished is not sent
        // on this path.
        if (!orchestrator.init([this, id](const QString& text) { Q_EMIT errormsg(text, id); })) {
            reportGate->close();
            return;
        }
        TaskOrchestrator::RenameSinks sinks;
        // Captures the carrier, the gate and the id by value and not the job, so a late call needs
        // nothing from the finished run.
        sinks.status_changed = [carrier, reportGate, id](const QString& path, bool busy, const QString& text) {
            reportGate->pass([&] {
                if (carrier)
                    Q_EMIT carrier->status_changed(path, QVariantList{busy, text}, id);
            });
        };
        // The end is announced after the result map has gone out, so the page holds the map when it
        // learns that the job has finished.
        bool engineFinished = false;
        sinks.thread_finished = [&engineFinished] { engineFinished = true; };
        const RenameResultMap results = orchestrator.rename(filelist, sinks);
        Q_EMIT rename_results(results, id);
        Q_UNUSED(engineFinished);
        finished();
    } catch (...) {
        const Error error = Error::fromCurrentException();
        const QString text = QString::fromUtf8("重命名过程发生错误: ") + error.text();
        logFailure(text, error);
        Q_EMIT errormsg(text, id);
        // A run that failed with an exception also announces its end, after its error text.
        finished();
    }
    reportGate->close();
}

} // namespace zev
