#pragma once

#include "common/atomic_file.h"
#include "organized_result_map.h"

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

namespace zev {

// The crash-resume checkpoint of an organise job: which files of the running job are already classified
// and how, kept in `task_checkpoint.json` in the configuration folder, so an interrupted job can resume.
//
// Threads: the instance methods may be called from any thread (the job's workers record through the
// result accumulator). The writes due every tenth file are made by one writer thread of the checkpoint:
// a worker only hands it the trigger and goes on, triggers that arrive while a write is under way or
// within WRITE_SPACING of its end merge into one next write of the latest record, so at most one write
// is in flight, none is queued behind it, and a large job's record is not rewritten many times a second
// (a crash then loses at most the files of the last second, which a resume classifies again). A write holds only the file lock, never the record lock; lock order writer, file, record. The
// static methods take no lock; they run on the GUI thread before any job.
//
// Cost: the record is kept as the file's text, each entry serialised once when it is recorded, so a write
// copies the text instead of serialising every entry again (a job of many files would otherwise spend most
// of its time re-serialising the record it grows).
//
// Runs: each initialize() or adopt() starts a run with a fresh token. Recording, flushing and complete()
// with another run's token do nothing, so the late workers of a cancelled job can neither add to nor
// delete the record of the job that followed it. Never throws.
class TaskCheckpoint final {
public:
    using RunToken = std::uint64_t;
    using Record = nlohmann::ordered_json;

    static constexpr int SAVE_INTERVAL = 10;
    static constexpr std::chrono::milliseconds WRITE_SPACING{1000};
    static constexpr qsizetype kMaxErrorChars = 200;

    TaskCheckpoint() = default;
    // Lets a write that is due or under way end, then stops the writer thread.
    ~TaskCheckpoint();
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
    // The run was interrupted (the window closed during the job): writes every entry recorded so far when
    // the file lacks any, then drops the record and leaves the file, which the next start offers to resume.
    void suspend(RunToken run);
    // Writes the current record now, on the calling thread.
    void flush();
    // Waits until the writer thread has made every write triggered so far (tests, diagnostics).
    void waitForWrites();

    // The current record as the file would hold it (absent when none), for tests and diagnostics.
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
    // One top-level member of the record, in the record's order. Only the last four change while a run
    // records; every other member keeps the text it was serialised to when the run started.
    enum class Member { Fixed, UpdatedAt, ProcessedCount, ProcessedPaths, FileResults };
    struct Piece {
        Member member = Member::Fixed;
        QByteArray text; // Fixed: the whole `"key": value`; else the `"key": ` before the current value
    };

    // Makes `record` the current record of a new run; returns the run's token.
    RunToken startLocked(const Record& record);
    // Forgets the current record (the run's later recordings and writes do nothing).
    void dropLocked();
    // The serialised texts of one entry, made before the lock is taken.
    struct EntryTexts {
        QByteArray path;
        QByteArray entry;
        QByteArray updatedAt;
    };
    // Appends the entry; true when this record makes a write of the file due.
    bool recordLocked(RunToken run, const QString& file_path, const EntryTexts& texts);
    // Records the entry and, when due, hands the write to the writer thread.
    void record(RunToken run, const QString& file_path, const nlohmann::ordered_json& entry);
    void requestWrite(RunToken run);
    void writerLoop();
    QByteArray composeLocked() const;
    // Writes the current record of `run` unless it is no longer current or (without `always`) the file
    // already holds every entry recorded so far.
    void writeRun(RunToken run, bool always);

    std::mutex m_writerMutex;
    std::condition_variable m_writerWake;
    std::condition_variable m_writerIdle;
    // Guarded by m_writerMutex:
    bool m_writeDue = false;   // a trigger arrived since the writer last took one
    RunToken m_dueRun = 0;     // the run of the latest trigger
    bool m_writing = false;
    bool m_writerStopping = false;
    std::thread m_writer;

    // Serialises writes and the deletion of the file, so a late write never recreates a completed run's file.
    std::mutex m_fileMutex;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex:
    bool m_active = false;
    std::vector<Piece> m_pieces;
    QByteArray m_updatedAt;      // serialised value; empty while the record has no such member
    QByteArray m_pathsText;      // the items of `processed_paths`, joined by ", "
    QByteArray m_resultsText;    // the items of `file_results`, joined by ", "
    std::size_t m_pathsCount = 0;
    QSet<QString> m_recordedPaths;
    int m_sinceLastWrite = 0;
    std::uint64_t m_version = 0;        // counts the changes of the current record
    std::uint64_t m_writtenVersion = 0; // the version the file holds
    RunToken m_run = 0;
    RunToken m_lastToken = 0;
    AtomicWriteOptions m_writeOptions;
};

// The process-wide checkpoint of the running organise job.
TaskCheckpoint& task_checkpoint();

} // namespace zev
