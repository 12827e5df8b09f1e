#pragma once

#include "organized_result_map.h"
#include "result_records.h"
#include "task_checkpoint.h"

#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace zev {

// Gathers the classification results of an organise job into the organised result map while many worker
// threads report at once: sanitises the names, folds near-identical names onto existing ones, records each
// file in the checkpoint and reports progress.
//
// Threads: every method may be called from any thread; all take the one lock. The checkpoint is called
// after that lock is released (a write of the checkpoint file must not stall the other workers), so the
// checkpoint may list two files in the other order than the map. The progress callback runs while the
// lock is held: it must not block for long nor call back into the accumulator. Never throws.
class ResultAccumulator final {
public:
    // The checkpoint run this job records into.
    struct CheckpointRun {
        TaskCheckpoint* checkpoint = nullptr;
        TaskCheckpoint::RunToken token = 0;
    };
    using ProgressCallback = std::function<void(int processed)>;

    explicit ResultAccumulator(int total_files, std::optional<CheckpointRun> checkpoint = std::nullopt,
                               ProgressCallback progress_callback = {});
    ResultAccumulator(const ResultAccumulator&) = delete;
    ResultAccumulator& operator=(const ResultAccumulator&) = delete;

    // Takes the saved part of a resumed job, before any new result: its files and unclassified records
    // enter the map in their saved order, their names folded as the results of an uninterrupted job are,
    // so that the new results fold onto the saved names. They are not counted as processed, report no
    // progress and are not recorded in the checkpoint (it holds them already); a later result for one of
    // their paths is dropped.
    void carry_over(const OrganizedFiles& saved);
    void add_classified(const QString& file_path, const QString& filename, const ClassifyResult& result);
    void add_failed(const QString& file_path, const QString& filename, const QString& error);
    // A deep copy of the result map, taken under the lock.
    OrganizedFiles get_organized_files() const;

    void add_renamed(const QString& file_path, const RenameResult& rename_result);
    InsertionOrderedMap<QString> get_rename_results() const;
    // The whole part of processed / total x 100, times 0.95, whole part, at most 95.
    int progress_percent() const;
    int processed_count() const;
    int total() const { return m_total; }

    // Control characters and reordering marks are dropped, "<>:/\|?*" and the double quote become "_",
    // blanks are trimmed, then dots at both ends removed.
    static QString sanitizeName(const QString& name);

private:
    // Counts the file once; false when the path was already recorded (the later result is dropped).
    bool admitLocked(const QString& file_path);
    void reportProgressLocked();
    // What a file adds to the checkpoint, gathered under the lock and recorded after it.
    struct CheckpointEntry {
        QString file_path;
        QString filename;
        bool failed = false;
        QString error;
        QString category;
        QString subcategory;
        double confidence = 0.0;
    };
    void recordInCheckpoint(const CheckpointEntry& entry) const;
    // Files the record under the category and subcategory it folds onto; answers the names it took.
    std::pair<QString, QString> placeLocked(const QString& category, const QString& subcategory, OrganizedFileRecord record);

    mutable std::mutex m_mutex;
    const int m_total;
    const std::optional<CheckpointRun> m_checkpoint;
    const ProgressCallback m_progress;
    // Guarded by m_mutex:
    OrganizedFiles m_result;
    InsertionOrderedMap<QString> m_renames;
    QSet<QString> m_recorded;
    int m_processed = 0;
};

} // namespace zev
