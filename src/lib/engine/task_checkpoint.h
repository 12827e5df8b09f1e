#pragma once

#include "common/atomic_file.h"
#include "organized_result_map.h"

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>

namespace zev {

// The crash-resume checkpoint of an organise job: which files of the running job are already classified
// and how, kept in `task_checkpoint.json` in the configuration folder, so an interrupted job can resume.
//
// Threads: the instance methods may be called from any thread (the job's workers record through the
// result accumulator, which holds its own lock while calling in: lock order accumulator, then checkpoint).
// The static methods take no lock; they run on the GUI thread before any job.
//
// Runs: each initialize() or adopt() starts a run with a fresh token. Recording, flushing and complete()
// with another run's token do nothing, so the late workers of a cancelled job can neither add to nor
// delete the record of the job that followed it. Never throws.
class TaskCheckpoint final {
public:
    using RunToken = std::uint64_t;
    using Record = nlohmann::ordered_json;

    static constexpr int SAVE_INTERVAL = 10;
    static constexpr qsizetype kMaxErrorChars = 200;

    TaskCheckpoint() = default;
    TaskCheckpoint(const TaskCheckpoint&) = delete;
    TaskCheckpoint& operator=(const TaskCheckpoint&) = delete;

    // Starts a record for a fresh job over `totalFiles` files and writes the file at once.
    RunToken initialize(const nlohmann::ordered_json& options, qsizetype totalFiles);
    // Takes a loaded record (of load()) as the current record unchanged, for a resumed job: the recorded
    // paths are looked up from its `processed_paths`; nothing is written before the next tenth file.
    RunToken adopt(const Record& record);

    // Record one file of the run; the first record of a path wins.
    void add_classified(RunToken run, const QString& file_path, const QString& filename, const QString& category,
                        const QString& subcategory, double confidence);
    void add_failed(RunToken run, const QString& file_path, const QString& filename, const QString& error);
    // The run has ended: drops the record and deletes the file.
    void complete(RunToken run);
    // Writes the current record now.
    void flush();

    // A copy of the current record (absent when none), for tests and diagnostics.
    std::optional<Record> currentRecord() const;

    // Test seam for the writes of the file (empty: the system calls).
    void setWriteOptions(AtomicWriteOptions options);

    // The file, in the configuration folder (created with its parents when asked).
    static QString checkpointPath();
    static bool has_checkpoint();
    static std::optional<Record> load();
    // The user declined to resume: deletes the file.
    static void clear();
    static OrganizedFiles build_partial_result(const Record& record);

    // The record's task options: the keys a resume needs, in their order, with their defaults; never a key,
    // a password or a model address.
    static nlohmann::ordered_json resumeOptions(const nlohmann::ordered_json& options);
    // One line, items separated by ", " and keys by ": ", non-ASCII unescaped.
    static QByteArray serializeOneLine(const nlohmann::ordered_json& value);

private:
    bool recordLocked(RunToken run, const QString& file_path, nlohmann::ordered_json entry);
    void writeLocked();

    mutable std::mutex m_mutex;
    // Guarded by m_mutex:
    std::optional<Record> m_record;
    QSet<QString> m_recordedPaths;
    int m_sinceLastWrite = 0;
    RunToken m_run = 0;
    RunToken m_lastToken = 0;
    AtomicWriteOptions m_writeOptions;
};

// The process-wide checkpoint of the running organise job.
TaskCheckpoint& task_checkpoint();

// Merges a newer organised result map into an older one (exact names; only `files` lists are joined).
OrganizedFiles merge_organized_results(OrganizedFiles base, OrganizedFiles newer);

} // namespace zev
