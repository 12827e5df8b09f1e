#pragma once

#include "plan.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace zev {

// What to do with an output folder that already holds entries (names beginning with "." do not count).
inline constexpr const char* CONFLICT_OVERWRITE = "overwrite"; // go on there; same-named files are replaced
inline constexpr const char* CONFLICT_SUFFIX = "suffix";       // write into "<root>_YYYYmmdd_HHMMSS" beside it
inline constexpr const char* CONFLICT_CANCEL = "cancel";       // do nothing, report cancelled

struct ExecutionResult {
    int total_ops = 0;
    int mkdir_success = 0;
    int mkdir_failed = 0; // the folder that failed and those a fatal error left unmade
    int copy_success = 0;
    int copy_skipped = 0;
    int copy_failed = 0; // copies that failed, and those a fatal error left undone
    int move_deleted = 0;
    int move_delete_failed = 0;
    QString output_root_used;
    bool cancelled = false;
    QStringList errors;      // failures, skips and fatal errors, in the order they happened
    QStringList copied_srcs; // the src of every successful copy, in copy order

    // Not cancelled, no failed copy, no error naming "致命" or "FATAL".
    bool success() const;
};

// Carries out a validated plan under its output root, one operation at a time on the calling thread.
// Never works in place or writes into a source folder, never follows a symbolic link below the output root, checks every path it hands to
// the system against its root, never overwrites a file it wrote earlier in the same run, and in move mode
// deletes a source only when a copy of it with the source's size lies at a destination. Every failure ends up
// in the result; run() never throws. cancel() may be called from any thread.
class ProcedureExecutor final {
public:
    using ProgressCallback = std::function<void(int current, int total, const QString& description)>;
    using LogCallback = std::function<void(const QString& message)>;

    explicit ProcedureExecutor(ProgressCallback progress_callback = {}, LogCallback log_callback = {});

    // `source_folders`: the folders the plan's files were collected from (the plan's source root always
    // counts as one). A destination inside one of them (and not inside an output folder within it) is
    // refused, judged by file identity so that no spelling of a source gets through.
    ExecutionResult run(const Plan& plan, const QString& conflict_policy = QString::fromLatin1(CONFLICT_OVERWRITE),
                        const QStringList& source_folders = {});
    void cancel() { m_cancelled.store(true); }
    bool _check_cancel(ExecutionResult& result) const;

    static QString _join_native(const QString& root, const QString& rel);

private:
    void progress(int current, int total, const QString& description) const;
    void log(const QString& message) const;

    ProgressCallback m_progress;
    LogCallback m_log;
    std::atomic<bool> m_cancelled{false};
};

} // namespace zev
