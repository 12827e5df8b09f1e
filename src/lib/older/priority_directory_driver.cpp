/*
 * Files a list of records into categories by a user's rule, asking a chat model from a pool of
 * threads. The entry picks the rule path or the standard driver. The rule path refines the rule
 * with one client, submits one job per file, and collects the futures in list order on its own
 * thread. The jobs share a PriorityRun with the settings, the per-thread clients and the names
 * done so far; PriorityCollector needs no lock because one thread uses it. Clients are closed
 * after the jobs have ended, and then come the merge and the summary.
 */
#include "older/priority_directory_driver.h"

#include "common/error.h"
#include "common/text_cut.h"
#include "foundation/logger.h"
#include "foundation/thread_registry.h"
#include "models/llm_factory.h"
#include "older/client_setup.h"
#include "older/file_pipeline.h"
#include "older/fixed_thread_pool.h"
#include "older/run_models.h"
#include "older/time_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <future>
#include <memory>
#include <mutex>

namespace zev::older {

namespace {

// The limits as the texts name them; the waits themselves come from the timings.
const QString kAttemptLimitText = QStringLiteral("60");

// A rule made of spaces or line breaks counts as no rule, since trimmed() strips them before the
// test.
bool blank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Takes the record's "file" entry when it is a string and otherwise the last part of the record's
// path, so a record without that entry still gets a name for logs and results.
QString fileNameOf(const FileRecord& record)
{
    const auto it = record.find("file");
    if (it != record.end() && it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QFileInfo(recordPath(record)).fileName();
}

// Serves the texts alone: 0.696 reads as 0.70 in a message, while the comparison with the
// threshold uses the unrounded value.
QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("True") : QStringLiteral("False");
}

// Leaves `classification` unset, which is what PriorityCollector::take looks at to list the file
// as unclassified.
PriorityFileResult failure(const FileRecord& file_info, const QString& error)
{
    PriorityFileResult result;
    result.file_info = file_info;
    result.error = error;
    return result;
}

// One run of the rule path: what its pool threads share. Owned jointly by the driver and its pool items.
class PriorityRun final {
public:
    // The maker keeps a plain `this`. It stays valid because the run lives behind a shared_ptr and
    // its mutex member rules out copying or moving it to another address.
    PriorityRun(const PriorityDirectorySettings& settings, std::optional<RefinedClassificationRule> refined)
        : m_settings(settings)
        , m_refined(std::move(refined))
        , m_models([this] { return makeThreadModel(); })
    {
    }

    PriorityFileResult process_single_file_with_priority(const FileRecord& file_info);

    // The calling pool thread's own client: made at its first need, kept for its later files.
    ChatModelPtr _get_thread_llm() { return m_models.forCurrentThread(); }
    // Closes and forgets the calling thread's client, so its next file gets a new one.
    void _invalidate_thread_llm()
    {
        m_models.invalidateCurrentThread();
        logger().info(QStringLiteral("🔄 线程 ") + ThreadRegistry::currentName() + QStringLiteral(" 已销毁 LLM 实例，下次将重建"));
    }
    // Closes every thread's client once the pool's work has ended.
    void closeModels() { m_models.clear(); }

private:
    // Runs on whichever pool thread needs a client, perhaps on several at once, and reads const
    // settings only. An exception from here passes through _get_thread_llm to the outer catch of
    // process_single_file_with_priority and fails that one file.
    ChatModelPtr makeThreadModel() const
    {
        ChatModelPtr model = create_robust_llm(m_settings.llm_type, m_settings.model_name, m_settings.api_base, m_settings.api_key, 0, 1, 60);
        logger().info(QStringLiteral("🔧 线程 ") + ThreadRegistry::currentName() + QStringLiteral(" 创建了独立的 LLM 实例"));
        return model;
    }
    QString loadContent(const QString& path, const QString& name) const;
    bool alreadyClassified(const QString& name)
    {
        std::lock_guard lock(m_namesMutex);
        return m_classifiedNames.contains(name);
    }
    // Called only after a result has met the threshold, so a failed file does not keep a later one
    // of the same name from being tried.
    void markClassified(const QString& name)
    {
        std::lock_guard lock(m_namesMutex);
        m_classifiedNames.insert(name);
    }

    // A const copy, like the refined rule below, so pool threads read both without a lock.
    const PriorityDirectorySettings m_settings;
    const std::optional<RefinedClassificationRule> m_refined;
    RunModels m_models;
    std::mutex m_namesMutex;
    QSet<QString> m_classifiedNames; // guarded by m_namesMutex: names (with extension) classified so far
};

// Gives the text to classify by, or an empty string when the rule can do without it or when
// loading fails. In both cases the file goes on to the model, which still gets its path.
QString PriorityRun::loadContent(const QString& path, const QString& name) const
{
    // Loading is skipped only when refinement succeeded and found the content unneeded; without a
    // refined rule the content is loaded.
    if (m_refined && !m_refined->needs_content) {
        logger().info(QStringLiteral("⚡ 按维度'") + m_refined->classification_dimension + QStringLiteral("'分类，跳过内容加载: ") + name);
        return QString();
    }
    try {
        DocumentLoadRequest request;
        request.file_path = path;
        request.max_chars = m_settings.speed_mode ? 2000 : 5000;
        request.api_key = m_settings.api_key.value_or(QString());
        request.is_local = m_settings.is_local;
        request.image_recognition_method = m_settings.image_recognition_method;
        request.online_model = m_settings.online_model;
        request.api_base = m_settings.api_base;
        request.model_name = m_settings.model_name;
        request.moonshot_key = m_settings.moonshot_key;
        request.doubao_info = m_settings.doubao_info;
        request.speed_mode = m_settings.speed_mode;
        request.moonshot_info = m_settings.moonshot_info;
        const std::vector<DocumentRecord> documents = load_document_with_timeout(request);
        // Only the first record's text is used. An empty list must be caught here, as front() on
        // an empty vector is undefined.
        return documents.empty() ? QString() : documents.front().page_content;
    } catch (...) {
        logger().warning(QStringLiteral("加载文件内容失败，仅使用文件名: ") + name + QStringLiteral(", 错误: ")
            + Error::fromCurrentException().text());
    }
    return QString();
}

// Turns one file into a result: a name already classified is refused, then the content is loaded,
// the model is asked at most twice, and the confidence decides. Failures inside the outer try come
// back as a result with `error` set, so one bad file does not stop the others.
PriorityFileResult PriorityRun::process_single_file_with_priority(const FileRecord& file_info)
{
    const QString path = recordPath(file_info);
    const QString name = fileNameOf(file_info);
    try {
        if (alreadyClassified(name))
            return failure(file_info, QStringLiteral("文件已被处理"));
        const QString content = loadContent(path, name);

        std::optional<FileClassification> classification;
        ChatModelPtr llm = _get_thread_llm();
        // Worked case: attempt 1 times out, the thread's client is dropped and the loop goes on;
        // attempt 2 runs with a new client, and if that times out too, the file fails with the
        // text that names both attempts. A success ends the loop through its condition.
        for (int attempt = 1; attempt <= 2 && !classification; ++attempt) {
            const QString attemptText = QString::number(attempt);
            if (attempt == 2) {
                logger().info(QStringLiteral("🔄 [重试] 文件=") + name + QStringLiteral(", 第2次尝试，使用新建的LLM客户端"));
                // After a failed attempt 1 the thread's slot is empty, so this call makes a new
                // client instead of returning the one that failed.
                llm = _get_thread_llm();
            }
            try {
                // Everything the job needs is captured by value, the refined rule included, so it
                // refers neither to this frame's locals nor to the run and does not depend on how
                // long they live.
                classification = _classify_with_hard_timeout(
                    [content, llm, rule = m_settings.custom_prompt, path, items = m_settings.reference_items,
                        language = m_settings.language, refined = m_refined] {
                        return classify_document_with_custom_prompt_priority(content, llm, rule, path, items, language, refined);
                    },
                    timings().hard_classify_limit, llm);
            } catch (...) {
                const Error error = Error::fromCurrentException();
                if (error.kind() == QLatin1String("Timeout")) {
                    logger().warning(QStringLiteral("⏰ [AI超时] 文件=") + name + QStringLiteral(", 第") + attemptText + QStringLiteral("次尝试超时(")
                        + kAttemptLimitText + QStringLiteral("秒)"));
                    // Done after the second timeout as well, so this thread's next file does not
                    // start with the client that has just hung.
                    _invalidate_thread_llm();
                    if (attempt == 2)
                        return failure(file_info, QStringLiteral("AI服务连续超时(") + kAttemptLimitText + QStringLiteral("秒×2次)，请检查网络或AI服务状态"));
                    continue;
                }
                logger().error(QStringLiteral("❌ [AI分类错误] 文件=") + name + QStringLiteral(", 第") + attemptText + QStringLiteral("次, ")
                    + error.kind() + QStringLiteral(": ") + error.text());
                // Other errors are sorted by their text, in lower case so that "SSL" and
                // "Connection" match. "Connection reset" on attempt 1 leads to a new client and a
                // second try; a text with none of the three words fails the file at once, as does
                // any such error on attempt 2.
                const QString lower = error.text().toLower();
                const bool connectionLike = lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("connection"))
                    || lower.contains(QLatin1String("ssl"));
                if (attempt == 1 && connectionLike) {
                    _invalidate_thread_llm();
                    continue;
                }
                return failure(file_info, error.kind() + QStringLiteral(": ") + error.text());
            }
        }

        const double confidence = classification ? classification->confidence : 0.0;
        // The threshold is inclusive: with 0.7 set, a confidence of 0.7 is filed and 0.65 is not.
        // A missing classification counts as 0.0 and is turned away by the first test even when
        // the threshold is 0.
        if (classification && confidence >= m_settings.confidence_threshold) {
            markClassified(name);
            logger().info(QStringLiteral("🎯 自定义提示词分类完成: ") + name + QStringLiteral(" -> ") + classification->category
                + QStringLiteral(" (置信度: ") + twoDecimals(confidence) + QStringLiteral(")"));
            PriorityFileResult result;
            result.file_info = file_info;
            result.classification = classification;
            result.content = leftCodePoints(content, 500);
            result.custom_prompt_used = true;
            return result;
        }
        logger().warning(QStringLiteral("自定义提示词分类置信度不足: ") + name + QStringLiteral(" (置信度: ") + twoDecimals(confidence) + QStringLiteral(")"));
        return failure(file_info, QStringLiteral("分类置信度不足 (") + twoDecimals(confidence) + QStringLiteral(")"));
    } catch (...) {
        const QString reason = Error::fromCurrentException().text();
        logger().error(QStringLiteral("自定义提示词处理文件失败: ") + name + QStringLiteral(" - ") + reason);
        return failure(file_info, reason);
    }
}

// Gathers the per-file results in list order on the driver's thread, the only writer of the map.
class PriorityCollector final {
public:
    PriorityCollector(OrganizedFiles& organized, const PriorityDirectorySettings& settings, int total)
        : m_organized(organized)
        , m_settings(settings)
        , m_total(total)
    {
    }

    void take(const PriorityFileResult& result)
    {
        countOne();
        const QString path = recordPath(result.file_info);
        const QString name = fileNameOf(result.file_info);
        // The presence of a classification decides, not the absence of an error. A result with
        // neither is listed with a general "unknown error" text, so an unclassified record from
        // here has a reason.
        if (result.classification) {
            const FiledPlace place = fileIntoCategories(m_organized, path, name, *result.classification);
            place.record->custom_prompt_used = result.custom_prompt_used;
        } else {
            unclassified(path, name, result.error && !result.error->isEmpty() ? *result.error : QStringLiteral("未知错误"));
        }
    }

    void takeFailure(const FileRecord& file_info, const QString& reason)
    {
        const QString name = fileNameOf(file_info);
        logger().error(QStringLiteral("处理文件时出现异常 ") + name + QStringLiteral(": ") + reason);
        unclassified(recordPath(file_info), name, QStringLiteral("处理异常: ") + reason);
        countOne();
    }

    // Used when the wait for a file runs out. The 150 in both texts is written out by hand, while
    // the wait comes from `file_limit`, so a change of that limit has to be repeated here.
    void giveUp(const FileRecord& file_info)
    {
        const QString name = fileNameOf(file_info);
        logger().error(QStringLiteral("⏰ [外层超时] 文件=") + name + QStringLiteral("，150秒内未完成，跳过"));
        countOne();
        unclassified(recordPath(file_info), name, QStringLiteral("AI服务超时(150秒)，请检查网络连接或AI服务状态"));
    }

private:
    // Counts one collected file and reports it on the driver's thread. An exception from the
    // callback is logged and dropped, so a faulty progress display cannot stop the collection.
    void countOne()
    {
        ++m_collected;
        if (!m_settings.progress_callback)
            return;
        try {
            m_settings.progress_callback(m_collected);
            // The cast cuts the fraction off: 3 of 8 files is 37.5 and shows as 37. The test for
            // zero keeps the division defined.
            const int percent = m_total > 0 ? static_cast<int>(100.0 * m_collected / m_total) : 0;
            logger().info(QStringLiteral("🎯 进度更新: ") + QString::number(m_collected) + QLatin1Char('/') + QString::number(m_total)
                + QStringLiteral(" (") + QString::number(percent) + QStringLiteral("%)"));
        } catch (...) {
            logger().error(QStringLiteral("进度回调出错: ") + Error::fromCurrentException().text());
        }
    }
    void unclassified(const QString& path, const QString& name, const QString& error)
    {
        UnclassifiedRecord record;
        record.original_path = path;
        record.filename = name;
        record.error = error;
        m_organized.unclassified.push_back(std::move(record));
    }

    // References, not copies: the map and the settings must outlive the collector, which the
    // driver ensures by declaring it in an inner block.
    OrganizedFiles& m_organized;
    const PriorityDirectorySettings& m_settings;
    const int m_total;
    int m_collected = 0;
};

void logExistingCategories(const QString& output_base_dir)
{
    try {
        const QDir output(output_base_dir);
        // An empty path has to be tested by itself, because QDir takes it as the current
        // directory, which does exist and would be listed.
        if (output_base_dir.isEmpty() || !output.exists())
            return;
        QStringList names;
        // QDir::Hidden lets in folders that carry the hidden attribute; names with a leading dot
        // are then left out by hand.
        for (const QString& entry : output.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
            if (!entry.startsWith(QLatin1Char('.')))
                names << entry;
        logger().info(QStringLiteral("🎯 找到现有分类供自定义提示词参考: [") + names.join(QStringLiteral(", ")) + QLatin1Char(']'));
    } catch (...) {
        logger().warning(QStringLiteral("获取现有分类失败: ") + Error::fromCurrentException().text());
    }
}

} // namespace

OrganizedFiles process_directory_with_custom_prompt_priority(const std::vector<FileRecord>& files_to_process,
    const PriorityDirectorySettings& settings, const WorkerAdvice& worker_advice)
{
    if (settings.speed_mode)
        logger().info(QStringLiteral("⚡ [快速模式已启用] 文件数=") + QString::number(files_to_process.size())
            + QStringLiteral("，仅读取文档第一页内容"));
    if (settings.enable_custom_prompt_priority && !blank(settings.custom_prompt)) {
        logger().info(QStringLiteral("🎯 启用自定义提示词优先级模式: ") + settings.custom_prompt);
        return _process_directory_with_priority(files_to_process, settings, worker_advice);
    }
    logger().info(QStringLiteral("📋 使用标准分类模式"));
    return process_directory(files_to_process, settings, worker_advice);
}

OrganizedFiles _process_directory_with_priority(const std::vector<FileRecord>& files_to_process,
    const PriorityDirectorySettings& settings, const WorkerAdvice& worker_advice)
{
    logger().info(QStringLiteral("🎯 自定义提示词优先级模式 - 使用用户配置的LLM类型: ") + settings.llm_type);
    logger().info(QStringLiteral("🎯 API地址: ") + settings.api_base.value_or(QString()));
    logger().info(QStringLiteral("🎯 模型名称: ") + settings.model_name);
    ChatModelPtr shared;
    try {
        // Made before any file is touched, so a failure here can still hand the whole list to the
        // standard driver. This client serves the refinement only; the pool threads make their
        // own.
        shared = create_llm(settings.llm_type, settings.model_name, settings.api_base, settings.api_key);
        logger().info(QStringLiteral("🎯 自定义提示词优先级模式LLM创建成功: ") + settings.llm_type + QLatin1Char('/') + settings.model_name);
    } catch (...) {
        logger().error(QStringLiteral("🎯 自定义提示词优先级模式LLM创建失败: ") + Error::fromCurrentException().text());
        logger().info(QStringLiteral("回退到标准分类处理方式"));
        return process_directory(files_to_process, settings, worker_advice);
    }

    if (settings.match_existing)
        logExistingCategories(settings.output_base_dir);

    OrganizedFiles organized;
    std::optional<RefinedClassificationRule> refined;
    // Tested again because this function can also be called directly, without the entry's check.
    if (!blank(settings.custom_prompt)) {
        logger().info(QStringLiteral("🎯 开始用 AI 完善用户提示词: ") + settings.custom_prompt);
        // A failed refinement is not fatal: `refined` stays empty, the files are classified by the
        // user's own wording, and their content is loaded.
        try {
            refined = refine_user_prompt(settings.custom_prompt, shared, settings.language);
            logger().info(QStringLiteral("🎯 提示词完善完成: 维度=") + refined->classification_dimension + QStringLiteral(", 需要内容=")
                + flagText(refined->needs_content));
        } catch (...) {
            logger().warning(QStringLiteral("⚠️ 提示词完善失败，使用原始提示词: ") + Error::fromCurrentException().text());
        }
    }

    const int total = static_cast<int>(files_to_process.size());
    logger().info(QStringLiteral("🎯 开始使用自定义提示词优先级处理 ") + QString::number(total) + QStringLiteral(" 个文件"));
    logger().info(QStringLiteral("🚀 使用 ") + QString::number(settings.max_workers) + QStringLiteral(" 线程并行处理文件"));

    auto run = std::make_shared<PriorityRun>(settings, refined);
    {
        // The block makes the pool end before closeModels() runs, so no client is closed while a
        // job may still be using it.
        FixedThreadPool pool(settings.max_workers);
        std::vector<std::future<PriorityFileResult>> pending;
        pending.reserve(files_to_process.size());
        // Futures are pushed in list order, so pending[i] belongs to files_to_process[i]; the loop
        // below relies on that to name the file when it has no result.
        for (const FileRecord& file : files_to_process)
            pending.push_back(pool.submit([run, file] { return run->process_single_file_with_priority(file); }));

        PriorityCollector collector(organized, settings, total);
        for (std::size_t i = 0; i < pending.size(); ++i) {
            // Each wait starts when the loop reaches the file, not when the file was submitted. If
            // file 0 takes 100 seconds, file 1 has had those 100 seconds and still gets a full
            // limit of its own.
            if (pending[i].wait_for(secondsOf(timings().file_limit)) != std::future_status::ready) {
                collector.giveUp(files_to_process[i]); // its work runs on; its late result is ignored
                continue;
            }
            try {
                // get() leaves the future invalid, even when it throws, so the last loop passes
                // over it. A future given up on stays valid and is waited for there.
                collector.take(pending[i].get());
            } catch (...) {
                collector.takeFailure(files_to_process[i], Error::fromCurrentException().text());
            }
        }
        // Work given up by the outer limit still ends within its own limits; the run ends after it.
        for (auto& work : pending)
            if (work.valid())
                work.wait();
    }
    run->closeModels();

    logger().info(QStringLiteral("🎯 自定义提示词优先级处理完成: ") + QString::number(organized.categories.size()) + QStringLiteral(" 个分类"));
    // Merging comes before the summary, so classifiedCount() sees the merged map; the category
    // count logged just above is from before the merge.
    _post_merge_categories(organized);
    // An ordered_json keeps its keys in the order they are added here.
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["mode"] = "custom_prompt_priority";
    info["custom_prompt"] = settings.custom_prompt.toStdString();
    info["total_files"] = total;
    info["classified_files"] = organized.classifiedCount();
    info["unclassified_files"] = organized.unclassified.size();
    organized.processing_info = std::move(info);
    return organized;
}

} // namespace zev::older
