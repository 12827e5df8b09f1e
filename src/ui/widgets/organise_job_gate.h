#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

namespace zev {

// Which organise job the page waits for. A job's late signals (a result or progress from a job that was
// cancelled or replaced) must never re-enter the page: the page marks the job it starts or resumes, forgets
// it on Cancel, and lets through only what its awaited job sends. GUI thread only.
class AwaitedJob final {
public:
    void wait_for(QObject* job) { m_job = job; }
    void forget() { m_job.clear(); }
    // True only for the marked job, while it exists (a later object at the same address is another job).
    bool is_awaited(const QObject* sender) const { return sender && !m_job.isNull() && m_job.data() == sender; }

private:
    QPointer<QObject> m_job;
};

// The organise page's progress value: whole numbers held between 0 and 100; once 100 was shown, a lower
// late report is ignored until the next start resets the gate. GUI thread only.
class ProgressGate final {
public:
    // The value to show, or nothing when the report is to be ignored.
    std::optional<int> accept(double value)
    {
        int whole = static_cast<int>(value); // a fraction is dropped
        whole = whole < 0 ? 0 : whole > 100 ? 100 : whole;
        if (m_done && whole < 100)
            return std::nullopt;
        if (whole == 100)
            m_done = true;
        return whole;
    }
    void reset() { m_done = false; }
    void mark_done() { m_done = true; }
    bool done() const { return m_done; }

private:
    bool m_done = false;
};

} // namespace zev
