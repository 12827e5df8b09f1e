#pragma once

#include "jobs/file_info.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace zev {

// What the scanner keeps: the temporary-file test and the supported extensions (lower case, with the dot).
struct ScanRules {
    TempFileTest isTempFile;
    QSet<QString> supportedExtensions;

    // The program's own rules (the shared file helpers).
    static ScanRules standard();
};

// Waits of a scan, injectable so tests and benchmarks choose them.
struct ScanTimings {
    // The pause at every hundredth examined file, which leaves the disk and the GUI thread some air.
    std::chrono::milliseconds pauseEveryHundred{10};
    // How long stop_scan waits for the worker before it gives up on it.
    std::chrono::milliseconds stopWaitLimit{2000};
};

class ScanRun;
class AsyncFileScanner;
template <typename Target>
class ObjectMailbox;
using ScannerMailbox = ObjectMailbox<AsyncFileScanner>;

// Walks the folders a user drops on, or picks for, a page on a background thread and reports what it
// finds. Lives on the GUI thread; its signals are emitted there, in the order the worker produced them, so
// every receiver gets them as queued events from the scan. The worker is a detached thread that holds
// shared ownership of its run: whatever it reports after this scanner is gone, or after a newer scan began,
// is dropped. One scan at a time.
class AsyncFileScanner final : public QObject {
    Q_OBJECT
public:
    static constexpr int batch_size = 500;
    // scan_progress comes with each full batch, at the end of each root, and in between at most this often.
    static constexpr int progress_interval_ms = 50;
    static constexpr int estimate_cap = 10000;

    explicit AsyncFileScanner(QObject* parent = nullptr, ScanRules rules = ScanRules::standard(),
                              ScanTimings timings = {});
    ~AsyncFileScanner() override;
    Q_DISABLE_COPY_MOVE(AsyncFileScanner)

    // Starts a scan of the roots on a new thread; false (and the running scan left alone) while one runs.
    bool start_scan(const QStringList& roots);
    // Asks the worker to stop and waits for it at most the stop limit; afterwards the scanner is idle even when
    // the worker has not ended yet. A stopped scan still reports its last batch, statistics and completion.
    void stop_scan();
    bool is_scanning() const;

Q_SIGNALS:
    void scan_started(const QString& root);
    // The files accepted so far and the latest of them; not one message per file.
    void scan_progress(int acceptedSoFar, int estimate, const QString& fileName);
    void scan_completed(const zev::FileInfoList& files);
    void scan_error(const QString& message);
    void batch_ready(const zev::FileInfoList& batch);
    void scan_stats(const zev::ScanStats& stats);

private:
    friend class ScanRun;
    ScanRules m_rules;
    ScanTimings m_timings;
    std::shared_ptr<ScannerMailbox> m_mailbox;
    std::shared_ptr<ScanRun> m_run; // the current (or last) run; GUI thread only
    quint64 m_generation = 0;       // GUI thread only
};

} // namespace zev
