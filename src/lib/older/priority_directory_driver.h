#pragma once

#include "engine/organized_result_map.h"
#include "older/custom_prompt_priority.h"
#include "older/directory_driver.h"

#include <QString>

#include <optional>
#include <vector>

namespace zev::older {

// The settings of a rule-priority run: the standard driver's (which the rule path reads only in part:
// aggregation, the category limit, duplicate elimination and the Tesseract path take effect only when the
// run falls back to the standard driver) and two of its own.
struct PriorityDirectorySettings : DirectoryRunSettings {
    bool enable_custom_prompt_priority = true; // the entry's switch: off runs the standard driver
    std::optional<QString> online_model;       // handed to the document loader
};

// What the rule path's per-file work gives for one file: a classification (with the first 500 characters of
// the loaded content) or an error.
struct PriorityFileResult {
    FileRecord file_info;
    std::optional<FileClassification> classification;
    QString content;
    bool custom_prompt_used = false;
    std::optional<QString> error;
};

// The entry of the directory drivers: with the switch on and a non-blank rule, the rule path; otherwise the
// standard driver (process_directory) with the same files and settings. Blocks its caller.
OrganizedFiles process_directory_with_custom_prompt_priority(const std::vector<FileRecord>& files_to_process,
    const PriorityDirectorySettings& settings, const WorkerAdvice& worker_advice);

// The rule path: the rule is refined once with a shared client, every file is classified on a pool of
// `max_workers` threads (each with its own client, a 60-second limit per attempt and one retry), results
// below `confidence_threshold` are unclassified, and the collecting thread waits at most 150 seconds for
// each file. The map carries `custom_prompt_used` on each file and a `processing_info` summary. Falls back
// to the standard driver when the shared client cannot be made. Returns after every pool thread's work has
// ended. Reports nothing to the organise job's checkpoint: a running organise job must not adopt or move
// files of this run. Never throws in normal operation.
OrganizedFiles _process_directory_with_priority(const std::vector<FileRecord>& files_to_process,
    const PriorityDirectorySettings& settings, const WorkerAdvice& worker_advice);

} // namespace zev::older
