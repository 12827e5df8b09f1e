#pragma once

#include "app/rename_job_seam.h"
#include "engine/task_orchestrator.h"

#include <memory>

namespace zev {

class StatusSignal;

// The real rename job behind the page's seam: a RenameScanner on a ScannerThread, reporting through the
// window's StatusSignal and its own queued signals. Every report carries the job's id; a job's reports
// reach only its own RenameJobReports, so the page's filter (by the job it waits for) decides the rest.
// The carrier is shared with each job until the job's thread has finished, so a job that outlives its
// window never emits on a destroyed carrier. Call the starter on the GUI thread.
RenameJobStarter makeRenameJobStarter(std::shared_ptr<StatusSignal> carrier, OrchestratorServices services = {});

// The real single-row retry: a TaskOrchestrator per call, init from the options (the failure text goes to
// reply.error), then renameSingleFile avoiding the tried names (the answer goes to reply.answer). Runs on
// the retry's own thread; touches no widget. Exceptions reach the caller, which logs them.
RenameRetryEngine makeRenameRetryEngine(OrchestratorServices services = {});

} // namespace zev
