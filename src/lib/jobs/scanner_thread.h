#pragma once

#include <QPointer>
#include <QThread>

#include <atomic>

namespace zev {

class JobObject;

// Runs one job object. The job is moved onto this thread for its run and handed back to the thread that
// made the ScannerThread when the run ends, so the window may delete it afterwards. Qt's finished() is
// the one event on which the pages release their job guard. Never force-terminated; a running
// ScannerThread is never destroyed.
class ScannerThread final : public QThread {
    Q_OBJECT
public:
    explicit ScannerThread(JobObject* scanner, QObject* parent = nullptr);

    JobObject* scanner() const { return m_scanner; }
    void stop() { is_running.store(false); }

    std::atomic_bool is_running{true};

Q_SIGNALS:
    void error_occurred(const QString& text);

protected:
    void run() override;

private:
    QPointer<JobObject> m_scanner;
};

} // namespace zev
