#pragma once

#include "common/error.h"
#include "common/result.h"
#include "engine/procedural/plan.h"
#include "engine/procedural/planner_prompts.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zev {

class AIClientFactory;
class ContentExtractor;

inline constexpr int MAX_FILES_V1 = 2000;  // the most files of one plan
inline constexpr int PLAN_CHUNK_SIZE = 60; // files per model call
inline constexpr int MIN_CHUNK_SIZE = 5;   // a cut-off batch of this many files or fewer is not split again

// One source file of a planning run.
struct FileEntry {
    QString name;     // relative to the source root, "/" between components, otherwise exactly as on disk
    QString abs_path;
    qint64 size = 0;  // bytes
    double mtime = 0; // seconds since the epoch

    QString size_human() const; // "512B", "12KB", "1.5MB", "2.25GB"
    QString mtime_str() const;  // local "YYYY-mm-dd HH:MM"; empty when the time cannot be converted
    PromptFileEntry to_prompt_entry() const;
};

// A planning failure with a message meant for the user.
class PlannerError : public Error {
public:
    explicit PlannerError(const QString& message, const QString& kind = QStringLiteral("PlannerError"));
};

// The user stopped the run.
class PlannerCancelled final : public PlannerError {
public:
    PlannerCancelled();
};

// The one folder every chosen folder lies in (the plan's source root): the folder itself for one, the
// longest common leading run of path components for several (compared as the platform compares paths).
// Fails for an empty list and for folders without a common base (different drives).
Result<QString> compute_source_base(const QStringList& folders);

// The files of all folders together, names relative to `base` (default: compute_source_base), in natural
// order, each file once. Folders that are not existing folders are passed over; names beginning with ".",
// "~$" or ".~" are skipped and such subfolders not entered; links to folders are not followed. The output
// folder and its timestamped "<output>_YYYYmmdd_HHMMSS" siblings are never entered. Names holding a control
// character or bytes that are not UTF-8 are left out with one warning line that counts them.
std::vector<FileEntry> collect_source_files_multi(const QStringList& folders, bool recursive = true,
                                                  const std::optional<QString>& base = std::nullopt,
                                                  const QString& output_root = {});

// The direct files of one folder, bare names, natural order. Throws PlannerError when the folder is missing
// or cannot be listed.
std::vector<FileEntry> collect_source_files(const QString& source_root);

// Natural order: runs of digits compare as numbers, the text between them in lower case.
bool naturalLess(const QString& a, const QString& b);
bool _is_skippable_name(const QString& name);

// What one plan() call may be given beside the rule and the roots.
struct PlanRunOptions {
    QString mode = QStringLiteral("copy");
    // stage "scanning", "extracting" or "planning"; detail is the text for the user. Called on the planner's thread.
    std::function<void(const QString& stage, const QString& detail)> progress_callback;
    // True when the user asked to stop; polled between images and before each batch. Must be thread-safe.
    std::function<bool()> cancel_check;
    bool truncate = false;        // more files than the cap: plan the first ones instead of failing
    QStringList source_folders;   // when not empty the source root is their common base
    bool recursive = true;
    QSet<QString> exclude;        // relative names done in earlier runs; dropped before the cap applies
    std::optional<int> max_files; // empty or 0: MAX_FILES_V1; held to at most MAX_FILES_V1
};

// Turns a free-text organising rule and the chosen source folders into one validated Plan: collects the
// files, summarises the images through the content extractor, asks the model for each batch of
// PLAN_CHUNK_SIZE files with up to `max_retries` attempts (the validation errors go back with the next
// attempt), splits a batch whose answer was cut off or is not JSON, and merges the batches. The merged plan
// passes the validator once more as a whole before it is returned, so no caller ever sees an unchecked plan.
//
// Threads: plan() blocks its caller (a planner thread, never the GUI thread) until the end; the factory
// gives that thread its own chat client. A planner keeps only its settings; each plan() is one run. It
// writes nothing to disk and touches no file. Failures are thrown: PlannerError, PlannerCancelled.
class ProcedurePlanner final {
public:
    explicit ProcedurePlanner(std::shared_ptr<AIClientFactory> client_factory, QString language = QStringLiteral("Chinese"),
                              int max_retries = 3, double llm_timeout = 120,
                              std::shared_ptr<ContentExtractor> content_extractor = nullptr, int extract_workers = 4,
                              int extract_max_chars = 600);

    Plan plan(const QString& user_rule, const QString& source_root, const QString& output_root,
              const PlanRunOptions& options = {}) const;

    const QString& language() const { return m_language; }

    // The image summaries by absolute path; empty without an extractor or without images.
    QHash<QString, QString> _extract_image_contents(const std::vector<FileEntry>& files, const PlanRunOptions& options) const;

    // The summary of earlier batches that keeps numbering going across batches; empty while placed is 0.
    static QString _build_carry_context(int placed, int total, const QStringList& created_folders,
                                        const QStringList& recent_copies);
    // The error lines sent back with the next attempt: the first eight, then a line counting the rest.
    static QString _build_retry_feedback(const QStringList& errors);

private:
    struct ChunkAnswer {
        bool truncated = false; // cut off at the output limit, or not JSON at all: split the batch
        std::vector<PlanOp> operations;
    };
    ChunkAnswer _plan_one_chunk(const QString& user_rule, const QString& source_root, const QString& output_root,
                                const QString& mode, const std::vector<FileEntry>& batch,
                                const QHash<QString, QString>& contents, const QString& system_prompt,
                                const QString& chunk_info, const QString& carry_context,
                                const QSet<QString>& claimed_dsts) const;

    std::shared_ptr<AIClientFactory> m_factory;
    QString m_language;
    int m_maxRetries;
    double m_llmTimeout;
    std::shared_ptr<ContentExtractor> m_extractor;
    int m_extractWorkers;
    int m_extractMaxChars;
};

} // namespace zev
