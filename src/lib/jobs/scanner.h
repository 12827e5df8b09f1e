#pragma once

#include "engine/organized_result_map.h"
#include "engine/task_orchestrator.h"
#include "foundation/task_options.h"
#include "jobs/stoppable_job.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zev {

class StatusSignal;

// Lets engine sinks emit a job's signals only while the job's run is open. Abandoned workers may report
// after the run has returned and the job object is gone: once closed, the gate drops every report.
class JobReportGate final {
public:
    // Runs `report` unless the gate is closed; the report never outlives close().
    void pass(const std::function<void()>& report);
    void close();

private:
    std::mutex m_mutex;
    bool m_open = true; // guarded by m_mutex
};

// A job object: made on the GUI thread, run once on a ScannerThread, reporting through queued signals
// that carry its job id. run() never lets an exception out.
class JobObject : public QObject, public StoppableJob {
    Q_OBJECT
public:
    explicit JobObject(QObject* parent = nullptr);

    virtual void run() = 0;

    quint64 jobId() const { return m_jobId; }
    // The window's stop request (cancel, close), from any thread. The run asks no model again, stops
    // waiting for the calls in flight and ends promptly; a stopped run sends no result.
    void request_stop() noexcept override { m_stop.request_stop(); }
    // The window's close: a stop that keeps what an organise job has recorded for a resume.
    void request_interrupt() noexcept override
    {
        m_interrupt.request_stop();
        m_stop.request_stop();
    }
    bool stopRequested() const { return m_stop.stop_requested(); }
    std::stop_token stopToken() const { return m_stop.get_token(); }
    // Raised before the stop token by request_interrupt().
    std::stop_token interruptToken() const { return m_interrupt.get_token(); }

    // The operation record of the crash handler; skipped while none is wired in. Never throws.
    void logOperation(const QString& name, const QString& detail) const;

protected:
    std::shared_ptr<JobReportGate> gate() const { return m_gate; }
    std::function<void(const QString&, const QString&)> m_logOperation;

private:
    std::stop_source m_stop;
    std::stop_source m_interrupt;
    const quint64 m_jobId;
    const std::shared_ptr<JobReportGate> m_gate = std::make_shared<JobReportGate>();
};

// The organise job: init, then organize (or organize_folders in folder mode), then result_sig. A run that
// ends without a result sends one errormsg or one connectionFailed first (none when it was stopped).
class Scanner final : public JobObject {
    Q_OBJECT
public:
    explicit Scanner(TaskOptions options, OrchestratorServices services = {}, QObject* parent = nullptr);

    void run() override;
    // The organised result map, or nothing when init failed or the run failed (the text went out).
    std::optional<OrganizedFiles> archiveFolder();

    const TaskOptions options;

Q_SIGNALS:
    void progressChanged(int value, quint64 job_id);
    void errormsg(const QString& text, quint64 job_id);
    void result_sig(const zev::OrganizedFiles& result, quint64 job_id);
    // The run ended at the model server's connection test, instead of errormsg: the address it tested and
    // the test's text.
    void connectionFailed(const QString& address, const QString& detail, quint64 job_id);

private:
    OrchestratorServices m_services;
};

// The rename job: init, then rename; hands its result map out with rename_results before the
// carrier's thread_finished.
class RenameScanner final : public JobObject {
    Q_OBJECT
public:
    // status_signal belongs to the window and outlives the job.
    RenameScanner(TaskOptions options, QStringList filelist, StatusSignal* status_signal,
        OrchestratorServices services = {}, QObject* parent = nullptr);

    void run() override;

    const TaskOptions options;
    const QStringList filelist;

Q_SIGNALS:
    void errormsg(const QString& text, quint64 job_id);
    void rename_results(const zev::RenameResultMap& results, quint64 job_id);

private:
    StatusSignal* const m_statusSignal;
    OrchestratorServices m_services;
};

} // namespace zev
