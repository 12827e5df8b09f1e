/*
 * Classifies one file at a time and places answers in a tree of categories. process_single_file
 * tries the cache, skips a name the run has already handled, and otherwise loads the text, asks
 * the model and falls back to a category by extension when no attempt gives a usable answer.
 * Failures of loading or classifying come back as a FileResult with an error, not as exceptions.
 * Threads of a run share PipelineRunState, whose lock guards the handled names and the progress
 * count but is not held while loading or asking the model. Filing and merging work on
 * OrganizedFiles and take no lock themselves.
 */
#include "older/file_pipeline.h"

#include "common/error.h"
#include "engine/category_aggregator.h"
#include "engine/category_normalizer.h"
#include "foundation/common.h"
#include "foundation/logger.h"
#include "foundation/thread_registry.h"
#include "older/cache_manager.h"
#include "older/time_limits.h"

#include <QFileInfo>

#include <array>

namespace zev::older {

namespace {

// Crossing this size only adds a log line; the file is then processed like the others.
constexpr qint64 kLargeFileBytes = 104'857'600; // 100 MiB

// A member that is not a string counts as missing, which lets process_single_file take the name
// from the path instead.
QString textOf(const FileRecord& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Unnamed threads are shown by number, so log lines of files handled in parallel can still be told
// apart.
QString threadName()
{
    const QString name = ThreadRegistry::currentName();
    return name.isEmpty() ? QStringLiteral("Thread-") + QString::number(currentThreadNumericId()) : name;
}

QString yesNo(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// A cached classification map as a record; missing or mistyped fields take the defaults.
FileClassification classificationFromJson(const nlohmann::ordered_json& json)
{
    // Each field is checked on its own, so {"category": "A"} gives A, general, 0.5. `call_failure`
    // stays unset, which fits because classifyFile does not cache such records.
    FileClassification out{QStringLiteral("文档资料"), QStringLiteral("general"), 0.5};
    if (const auto it = json.find("category"); it != json.end() && it->is_string())
        out.category = QString::fromStdString(it->get<std::string>());
    if (const auto it = json.find("subcategory"); it != json.end() && it->is_string())
        out.subcategory = QString::fromStdString(it->get<std::string>());
    if (const auto it = json.find("confidence"); it != json.end() && it->is_number())
        out.confidence = it->get<double>();
    return out;
}

nlohmann::ordered_json classificationToJson(const FileClassification& classification)
{
    return {{"category", classification.category.toStdString()},
            {"subcategory", classification.subcategory.toStdString()},
            {"confidence", classification.confidence}};
}

// Keeps the input record beside the error, so the caller can tell which file failed.
FileResult failure(const FileRecord& record, const QString& error)
{
    FileResult result;
    result.file_info = record;
    result.error = error;
    return result;
}

// Counts one finished file and tells the callback, under the run's lock.
void countProgress(PipelineRunState& run, const SingleFileSettings& settings)
{
    std::lock_guard lock(run.lock);
    // The count rises even when there is no callback. The callback runs with the lock held, so it
    // sees the numbers in rising order, and it must not wait for anything that needs the same
    // lock.
    const int count = ++run.processed_count;
    if (!settings.progress_callback || settings.total_files <= 0)
        return;
    // A throwing callback is logged and dropped: the count stays raised and the file's result is
    // not affected.
    try {
        settings.progress_callback(count);
        logger().info(QStringLiteral("进度更新: ") + QString::number(count) + QLatin1Char('/') + QString::number(settings.total_files));
    } catch (...) {
        logger().error(QStringLiteral("更新进度时出错: ") + Error::fromCurrentException().text());
    }
}

// The cached result of the file, if the cache holds a usable one.
std::optional<FileResult> cachedResult(CacheManager& cache, const QString& key, const FileRecord& record)
{
    const CacheManager::Entry entry = cache.get_cached_result(key);
    if (!entry || !entry->is_object())
        return std::nullopt;
    const auto classification = entry->find("classification");
    // Such an entry is damaged rather than absent. The exception ends in process_single_file,
    // which logs a warning and classifies the file afresh.
    if (classification == entry->end() || !classification->is_object())
        throw Error(QStringLiteral("ValueError"), QStringLiteral("缓存条目缺少分类"));
    FileResult result;
    const auto stored = entry->find("file_info");
    result.file_info = stored != entry->end() && stored->is_object() ? *stored : record;
    result.classification = classificationFromJson(*classification);
    return result;
}

bool isTimeout(const Error& error) { return error.kind() == QLatin1String("Timeout"); }

// At most one of the two is set. Neither is set when both attempts failed or gave an empty
// category, and classifyFile then chooses by extension.
struct Attempts {
    std::optional<FileClassification> classification;
    std::optional<QString> timeoutFailure;
};

// At most two attempts, each under the watchdog; a time-out ends them at once.
Attempts classifyWithAttempts(const QString& content, const ChatModelPtr& llm, const QString& name,
    const std::optional<QString>& nameForModel, const SingleFileSettings& settings)
{
    // An empty prompt is passed on as absent, not as an empty rule.
    const std::optional<QString> rule = settings.custom_prompt.isEmpty() ? std::nullopt : std::optional<QString>(settings.custom_prompt);
    const double pause = settings.retry_delay.value_or(timings().pipeline_retry_delay);
    constexpr int kAttempts = 2;
    Attempts out;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Each attempt gets its own watchdog. Its callback only logs and does not interrupt the
        // call; what ends a slow call is the limit inside the safe_ functions. `name` is captured
        // by copy, so the callback does not depend on this function's variables.
        WatchdogTimer watchdog(timings().watchdog, [name] {
            logger().error(QStringLiteral("文件 ") + name + QStringLiteral(" 分类过程被看门狗监控到超时"));
        });
        watchdog.start();
        try {
            std::optional<FileClassification> classification;
            if (settings.match_existing) {
                const QString answer = safe_match_existing_categories(content, settings.existing_categories, llm, rule, nameForModel,
                    settings.reference_items, settings.language);
                // Both spellings are tested whatever the language. The match function also answers
                // this way when its model call fails, so a failed match leads on to a free
                // classification within the same attempt.
                if (answer == QStringLiteral("未匹配") || answer == QLatin1String("No Match")) {
                    logger().warning(QStringLiteral("警告：文件 ") + name + QStringLiteral(" 无法匹配到任何已有分类，将使用默认分类方式"));
                    classification = safe_classify_document(content, llm, rule, nameForModel, settings.reference_items, settings.language);
                } else {
                    // The match gives a category name and nothing more, so the subcategory and the
                    // full confidence are fixed values, not the model's.
                    classification = FileClassification{answer, QStringLiteral("general"), 1.0};
                }
            } else {
                classification = safe_classify_document(content, llm, rule, nameForModel, settings.reference_items, settings.language);
            }
            watchdog.stop();
            if (classification && !classification->category.isEmpty()) {
                out.classification = classification;
                return out;
            }
            logger().warning(QStringLiteral("文件 ") + name + QStringLiteral(" 的分类结果无效 (尝试 ") + QString::number(attempt)
                + QStringLiteral("/2)"));
        } catch (...) {
            // Stopped before the error is handled, so that the pause between attempts does not run
            // on the watchdog's time.
            watchdog.stop();
            const Error error = Error::fromCurrentException();
            // A time-out has already used up the whole call limit, so it is handed back without a
            // second attempt.
            if (isTimeout(error)) {
                out.timeoutFailure = QStringLiteral("文件分类超时: ") + error.text();
                return out;
            }
            logger().error(QStringLiteral("分类文件 ") + name + QStringLiteral(" 时出错 (尝试 ") + QString::number(attempt) + QLatin1Char('/')
                + QString::number(kAttempts) + QStringLiteral("): ") + error.text());
        }
        // There is no pause after the last attempt, as nothing follows it.
        if (attempt < kAttempts)
            sleepSeconds(pause);
    }
    return out;
}

// Steps 4 to 14 of one file; a failure of the step escapes to the caller.
FileResult classifyFile(const FileRecord& record, const QString& path, const QString& name, const ChatModelPtr& llm,
    PipelineRunState& run, const SingleFileSettings& settings, CacheManager& cache)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        logger().warning(QStringLiteral("文件不存在: ") + path);
        return failure(record, QStringLiteral("文件不存在"));
    }
    if (info.isFile() && info.size() > kLargeFileBytes)
        logger().info(QStringLiteral("📁 处理大文件: ") + name + QStringLiteral(" (") + QString::number(info.size() / 1048576.0, 'f', 1)
            + QStringLiteral(" MB)"));
    // Office programs put such files next to an open document as lock or owner files; they hold no
    // document text to classify.
    if (name.startsWith(QLatin1String("~$")) || name.startsWith(QLatin1String(".~")))
        return failure(record, QStringLiteral("临时文件，跳过处理"));

    const ReferenceItems items = settings.reference_items.value_or(ReferenceItems{});
    const bool useContent = items.content;
    const bool useFilename = items.filename;

    // Stays empty when content is switched off, or when loading fails and the file name may be
    // used instead.
    QString content;
    if (useContent) {
        DocumentLoadRequest request;
        request.file_path = path;
        // Speed mode cuts the text sent to the model from 5000 to 2000 characters at most.
        request.max_chars = settings.speed_mode ? 2000 : 5000;
        request.api_key = settings.api_key;
        request.is_local = settings.is_local;
        request.image_recognition_method = settings.image_recognition_method;
        request.online_model = settings.online_model;
        request.api_base = settings.api_base;
        request.model_name = settings.model_name;
        request.moonshot_key = settings.moonshot_key;
        request.doubao_info = settings.doubao_info;
        request.speed_mode = settings.speed_mode;
        request.moonshot_info = settings.moonshot_info;
        try {
            const std::vector<DocumentRecord> records = load_document_with_timeout(request, 30, true);
            if (records.empty()) {
                logger().warning(QStringLiteral("警告：无法加载文件 ") + name + QStringLiteral(" 的内容 (尝试 1/1)"));
                // Without text and without permission to use the name, the model would have
                // nothing to judge by, so the file fails here.
                if (!useFilename)
                    return failure(record, QStringLiteral("无法加载文件内容且未启用文件名参考"));
            } else {
                content = records.front().page_content;
            }
        } catch (const FileLoadTimeoutException& timeout) {
            // Unlike other load errors, a load time-out fails the file even when its name could be
            // used. This handler must stay ahead of the general one, which would otherwise catch
            // it.
            return failure(record, QStringLiteral("文件加载超时：") + timeout.text());
        } catch (...) {
            const Error error = Error::fromCurrentException();
            if (!useFilename)
                return failure(record, QStringLiteral("加载文件内容失败且未启用文件名参考: ") + error.text());
            logger().warning(QStringLiteral("加载文件内容失败，将仅使用文件名分类: ") + error.text());
        }
    }

    // Only the last extension is removed: report.v2.pdf is sent as report.v2.
    const std::optional<QString> nameForModel = useFilename ? std::optional<QString>(QFileInfo(name).completeBaseName()) : std::nullopt;
    const Attempts attempts = classifyWithAttempts(content, llm, name, nameForModel, settings);
    // Returns before the name is recorded and before anything is cached, so a later call for the
    // same file tries it again.
    if (attempts.timeoutFailure)
        return failure(record, *attempts.timeoutFailure);

    FileClassification classification;
    if (attempts.classification) {
        classification = *attempts.classification;
    } else {
        logger().warning(QStringLiteral("文件 ") + name + QStringLiteral(" 的分类结果无效，根据文件类型设置默认分类"));
        // The suffix comes without its dot, while extensionFallback compares with one:
        // archive.tar.gz gives "gz", then ".gz", and so the archive category.
        const QString suffix = QFileInfo(name).suffix().toLower();
        classification = extensionFallback(suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix, settings.language);
    }

    {
        std::lock_guard lock(run.lock);
        run.processed_files.insert(name);
    }
    if (classification.call_failure) {
        // Not the model's answer: filed under the stand-in so the run completes, counted as failed, not cached.
        const QString error = QStringLiteral("模型调用失败，暂按默认分类处理: ") + *classification.call_failure;
        logger().warning(QStringLiteral("文件 ") + name + QStringLiteral(" ") + error);
        // This failure carries a classification as well as an error, so having a classification
        // does not by itself mean success.
        FileResult result = failure(record, error);
        result.classification = classification;
        return result;
    }
    if (settings.enable_cache) {
        // The classification is already settled, so a failed save costs only the cache entry and
        // is logged.
        try {
            auto entry = std::make_shared<nlohmann::ordered_json>(
                nlohmann::ordered_json{{"file_info", record}, {"classification", classificationToJson(classification)}});
            cache.save_result(CacheManager::get_cache_key(path), std::move(entry));
        } catch (...) {
            logger().warning(QStringLiteral("保存缓存失败: ") + Error::fromCurrentException().text());
        }
    }
    FileResult result;
    result.file_info = record;
    result.classification = classification;
    return result;
}

} // namespace

// Runs the cache check, the check for handled names and classifyFile in that order, and turns what
// classifyFile throws into a failed result. A cache hit counts as progress but does not enter the
// name among the handled ones.
FileResult process_single_file(const FileRecord& file_info, const ChatModelPtr& llm, PipelineRunState& run,
    const SingleFileSettings& settings)
{
    const QString path = recordPath(file_info);
    QString name = textOf(file_info, "file");
    if (name.isEmpty())
        name = QFileInfo(path).fileName();
    // A cache given in the settings takes the place of the shared one, and classifyFile saves to
    // the same cache that is read here.
    CacheManager& cache = settings.cache ? *settings.cache : cache_manager();

    logger().info(QStringLiteral("🔍 [文件处理-开始] 文件=") + name + QStringLiteral(" 路径=") + path + QStringLiteral(" 线程=") + threadName());
    logger().info(QStringLiteral("🔍 [文件处理-参数] is_local=") + yesNo(settings.is_local) + QStringLiteral(" match_existing=")
        + yesNo(settings.match_existing) + QStringLiteral(" language=") + settings.language + QStringLiteral(" speed_mode=")
        + yesNo(settings.speed_mode) + QStringLiteral(" enable_cache=") + yesNo(settings.enable_cache));

    if (settings.enable_cache) {
        // An error while reading the cache is treated as a miss, so a damaged entry cannot stop
        // the file from being classified.
        try {
            if (std::optional<FileResult> hit = cachedResult(cache, CacheManager::get_cache_key(path), file_info)) {
                logger().info(QStringLiteral("使用缓存结果: ") + name);
                countProgress(run, settings);
                return std::move(*hit);
            }
        } catch (...) {
            logger().warning(QStringLiteral("缓存检查失败: ") + Error::fromCurrentException().text());
        }
    }

    FileResult result;
    try {
        {
            // The inner block frees the lock before classifyFile and countProgress, which take it
            // themselves. Holding it longer would also make other threads wait for this file's
            // model call.
            std::lock_guard lock(run.lock);
            if (run.processed_files.contains(name)) {
                logger().info(QStringLiteral("文件 ") + name + QStringLiteral(" 已经被分类，跳过"));
                result.file_info = file_info;
                result.skip = true;
                result.reason = QStringLiteral("文件已经被分类到其他目录");
                return result;
            }
        }
        result = classifyFile(file_info, path, name, llm, run, settings, cache);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("处理文件 ") + name + QStringLiteral(" 时出现严重错误: ") + error.text());
        // Drops whatever part of the result existed, so an unexpected error leaves just the input
        // record and the message.
        result = failure(file_info, error.text());
    }
    // Reached by successes and failures alike, so a failed file still moves the progress on.
    countProgress(run, settings);
    return result;
}

// Finds a category from the extension alone. The dot is part of the comparison: ".PDF" gives the
// PDF row with 0.5, while "pdf" matches no row and gets the general category with 0.3.
FileClassification extensionFallback(const QString& extension, const QString& language)
{
    struct Row {
        std::vector<const char*> extensions;
        const char* chinese;
        const char* english;
    };
    static const std::array<Row, 9> rows{{
        {{".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".tiff"}, "图片素材", "Images"},
        {{".pdf"}, "PDF文档", "PDF Documents"},
        {{".doc", ".docx"}, "Word文档", "Word Documents"},
        {{".xls", ".xlsx"}, "Excel表格", "Excel Spreadsheets"},
        {{".ppt", ".pptx"}, "演示文稿", "Presentations"},
        {{".txt", ".md"}, "文本文件", "Text Files"},
        {{".mp4", ".avi", ".mov", ".mkv", ".wmv", ".flv"}, "视频资料", "Videos"},
        {{".mp3", ".wav", ".flac", ".aac"}, "音频文件", "Audio Files"},
        {{".zip", ".rar", ".7z", ".tar", ".gz"}, "压缩文件", "Archives"},
    }};
    // Exactly "English" selects the English names; every other value gets the Chinese ones.
    const bool english = language == QLatin1String("English");
    const QString lower = extension.toLower();
    for (const Row& row : rows)
        for (const char* candidate : row.extensions)
            if (lower == QLatin1String(candidate))
                return {QString::fromUtf8(english ? row.english : row.chinese), QStringLiteral("general"), 0.5};
    return {english ? QStringLiteral("Documents") : QStringLiteral("文档资料"), QStringLiteral("general"), 0.3};
}

QString _match_existing_category(const QString& new_name, const InsertionOrderedMap<CategoryEntry>& existing_dict)
{
    return normalize_category_name(new_name, existing_dict);
}

// The overload is picked by the type of the map. This one names its weight explicitly, the same
// that _post_merge_categories sets, so filing and merging use one setting for subcategories.
QString _match_existing_category(const QString& new_name, const InsertionOrderedMap<SubcategoryEntry>& existing_dict)
{
    return normalize_category_name(new_name, existing_dict, SubcategoryWeight::Files);
}

// Adds one file to the tree, reusing a matching category and subcategory or creating them. The
// caller must keep other threads away from `organized_files` during the call.
FiledPlace fileIntoCategories(OrganizedFiles& organized_files, const QString& file_path, const QString& filename,
    const FileClassification& classification)
{
    // A subcategory of nothing but spaces counts as missing and becomes "general".
    const QString subcategory = classification.subcategory.trimmed().isEmpty() ? QStringLiteral("general") : classification.subcategory;
    FiledPlace place;
    // The name is cleaned before matching, so the comparison uses the form in which names are
    // stored as keys.
    place.category = _match_existing_category(Common::sanitize_filename(classification.category), organized_files.categories);
    // Creates the category when it is new. This comes before the subcategory match, which looks
    // only inside this category.
    CategoryEntry& category = organized_files.categories[place.category];
    place.subcategory = _match_existing_category(Common::sanitize_filename(subcategory), category.subcategories);
    std::vector<OrganizedFileRecord>& files = category.subcategories[place.subcategory].files;
    files.push_back({file_path, filename, classification.confidence});
    // Points into the vector, so the next file added to the same subcategory may move the records
    // and leave this pointer dangling. Use it before filing more.
    place.record = &files.back();
    return place;
}

// Merges repeated categories once files have been placed. It changes `organized_files` itself, so
// pointers kept from fileIntoCategories should not be used afterwards.
OrganizedFiles& _post_merge_categories(OrganizedFiles& organized_files)
{
    PostMergePolicy policy;
    policy.subcategory_weight = SubcategoryWeight::Files;
    policy.merged_line = QStringLiteral("🔄 分类后聚合: 合并 %1 个重复分类");
    policy.done_line = QStringLiteral("🔄 聚合完成: %1 个分类");
    return CategoryAggregator().post_merge(organized_files, policy);
}

} // namespace zev::older
