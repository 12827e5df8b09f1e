#pragma once

namespace zev {

// What the window's job guard needs of a job object (the organise and rename jobs, the search scanner):
// a stop request that the GUI thread may raise at any time while the job runs on its own thread.
// Implementations keep the request in an atomic flag; whether and when the run heeds it is the job's
// matter (the organise and rename runs end promptly, asking no model again). Never throws.
class StoppableJob {
public:
    virtual ~StoppableJob() = default;
    virtual void request_stop() noexcept = 0;
    // The window closes while the job runs: the job stops as for request_stop(), but what it has done so
    // far is kept for the next start when the job can resume (the organise job keeps its checkpoint).
    virtual void request_interrupt() noexcept { request_stop(); }
};

} // namespace zev
