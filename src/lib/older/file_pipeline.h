#pragma once

#include "engine/organized_result_map.h"
#include "extract/extraction_services.h"
#include "models/chat_model.h"
#include "older/document_classifier.h"
#include "older/duplicate_files.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace zev {
class CacheManager;
}

namespace zev::older {

// What the per-file step gives for one file: a classification, a skip mark or an error; or both a
// classification and an error when every model call failed: the record is the fixed stand-in, filed so that
// the run completes, while the file counts as failed (and feeds the driver's circuit breaker).
struct FileResult {
    FileRecord file_info; // the record handed in, or on a cache hit the one stored in the cache
    std::optional<FileClassification> classification;
    bool skip = false;
    QString reason;               // with skip: "文件已经被分类到其他目录"
    std::optional<QString> error; // a failure

    bool isSuccess() const { return classification && !error; }
    bool isSkip() const { return skip; }
    bool isFailure() const { return error || (!classification && !skip); }
};

// What the workers of one run share: the names (with extension) of the files classified so far and the
// number of finished files. The name set is guarded by `lock`; the counter is changed only under it and
// read without it by the stall monitor; the progress callback is called under it, so its calls never
// overlap. One per run, never process-wide: two runs at once must not count each other's files.
struct PipelineRunState {
    std::mutex lock;
    QSet<QString> processed_files; // guarded by lock
    std::atomic<int> processed_count{0};
};

// The settings of the per-file step; the loader settings pass to the document loader unchanged.
struct SingleFileSettings {
    QString api_key;
    bool is_local = false;
    bool match_existing = false;
    QStringList existing_categories;
    QString custom_prompt; // the user's rule; empty: none
    QString image_recognition_method = QStringLiteral("tesseract");
    std::function<void(int)> progress_callback; // the finished-file count; only with total_files above 0
    int total_files = 0;
    std::optional<ReferenceItems> reference_items;
    std::optional<double> retry_delay; // seconds after a failed first attempt; absent: the timings' value (1)
    QString language = QStringLiteral("Chinese");
    bool enable_cache = true;
    CacheManager* cache = nullptr; // absent: cache_manager()
    std::optional<QString> online_model;
    std::optional<QString> api_base;
    std::optional<QString> model_name;
    std::optional<QString> moonshot_key;
    std::optional<ModelConnectionRecord> doubao_info;
    bool speed_mode = false;
    std::optional<ModelConnectionRecord> moonshot_info;
};

// One file through the cache, the run's name set, the checks, the guarded load, at most two
// classification attempts (or a match against the existing category names) and the extension fallback;
// stores the result in the cache and counts it. A stand-in after failed model calls is returned with its
// error and never cached, so a later run asks the model again. Never throws. Called by several workers at once, each with
// its own model.
FileResult process_single_file(const FileRecord& file_info, const ChatModelPtr& llm, PipelineRunState& run,
    const SingleFileSettings& settings = {});

// The category given to a file whose classification yielded none: by lower-case extension (with its dot),
// "general", 0.5; "文档资料"/"Documents", "general", 0.3 for any other. English names for exactly "English".
FileClassification extensionFallback(const QString& extension, const QString& language = QStringLiteral("Chinese"));

// The name to use for `new_name` among the names present: the engine's normaliser, a category weighed by
// its files and a subcategory by its own files (at least 1 each).
QString _match_existing_category(const QString& new_name, const InsertionOrderedMap<CategoryEntry>& existing_dict);
QString _match_existing_category(const QString& new_name, const InsertionOrderedMap<SubcategoryEntry>& existing_dict);

// Where fileIntoCategories put a file.
struct FiledPlace {
    QString category;
    QString subcategory;
    OrganizedFileRecord* record = nullptr; // the appended record, valid until the map changes
};

// Files one classified file into the map: a blank subcategory becomes "general", both names pass
// sanitize_filename and are matched against the names present (_match_existing_category), new ones are
// created, and the record (path, name, confidence) is appended. The caller guards the map.
FiledPlace fileIntoCategories(OrganizedFiles& organized_files, const QString& file_path, const QString& filename,
    const FileClassification& classification);

// Merges categories whose names mean the same, once after all files are in (the engine's merge pass with
// subcategories weighed by their files). Changes and returns the map given.
OrganizedFiles& _post_merge_categories(OrganizedFiles& organized_files);

} // namespace zev::older
