/*
 * Lists the folders below a root and asks a chat model to give each a category, a subcategory and
 * a confidence. process_folder_classification drives the run: it submits folders to a thread pool
 * in batches, and each worker calls safe_classify_folder with its own thread's model.
 * classify_folder turns the model's answer into a result, stepping down from structured output to
 * a parsed text reply to fixed defaults. The calling thread alone waits for the results and files
 * them, either under a category or in the unclassified list with an error text.
 */
#include "older/folder_classifier.h"

#include "common/error.h"
#include "foundation/common.h"
#include "foundation/logger.h"
#include "older/client_setup.h"
#include "older/document_classifier.h"
#include "older/fixed_thread_pool.h"
#include "older/folder_texts.h"
#include "older/placeholders.h"
#include "older/run_models.h"
#include "older/time_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace zev::older {

using namespace folder_texts;

namespace {

std::mutex makerMutex;
FolderModelMaker installedMaker; // guarded by makerMutex; empty: create_robust_llm

ChatModelPtr makeFolderModel(const FolderModelSettings& settings)
{
    // The maker is copied under the lock and called after its release, so building a model never
    // blocks other threads that need the maker.
    FolderModelMaker maker;
    {
        std::lock_guard lock(makerMutex);
        maker = installedMaker;
    }
    if (maker)
        return maker(settings);
    return create_robust_llm(settings.llm_type, settings.model_name, settings.api_base, settings.api_key, 0, 3, 120);
}

// Appends all children of a folder before descending into any of them, so a parent precedes its
// descendants. Hidden and system folders are included, and the order among siblings is
// unspecified.
void listBelow(const QString& root, const QString& folder, std::vector<FolderEntry>& out)
{
    const QDir dir(folder);
    const QFileInfoList children = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    const QDir rootDir(root);
    for (const QFileInfo& child : children)
        out.push_back({child.filePath(), child.fileName(), rootDir.relativeFilePath(child.filePath()), folder});
    // Linked folders are listed but not entered, which keeps a link that points back up the tree
    // from causing endless recursion.
    for (const QFileInfo& child : children)
        if (!child.isSymLink())
            listBelow(root, child.filePath(), out);
}

bool readableText(const nlohmann::ordered_json& value)
{
    return value.is_string();
}

// Accepts a JSON number or a text holding one, such as " 0.8 ", since models sometimes quote
// numbers. Anything else, "80%" or null included, throws, and the caller moves on to its next way
// of reading the answer. The value is not clamped to the range 0 to 1.
double decimalOf(const nlohmann::ordered_json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    throw Error(QStringLiteral("ValueError"), QStringLiteral("confidence is not a number: ") + QString::fromStdString(value.dump()));
}

// The first brace-delimited object with at most one level of nested brace pairs.
std::optional<QString> firstObject(const QString& reply)
{
    // Text around the object is ignored. An object nested two levels deep cannot match from its
    // outermost brace, so in {"a":{"b":{}}} the match is {"b":{}}.
    static const QRegularExpression object(QStringLiteral(R"(\{(?:[^{}]|\{[^{}]*\})*\})"));
    const QRegularExpressionMatch match = object.match(reply);
    return match.hasMatch() ? std::optional<QString>(match.captured(0)) : std::nullopt;
}

// Finds a label followed by its value in a reply that is not JSON. `words` is inserted as regular
// expression alternatives, unescaped. The value runs up to a quote, comma or line break:
// "category: Finance, confidence: 1" yields "Finance".
std::optional<QString> labelled(const QString& reply, const QString& words)
{
    const QRegularExpression pattern(QStringLiteral("(?:") + words + QStringLiteral(R"()[:\s]*["']?([^"',\n]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(reply);
    if (!match.hasMatch())
        return std::nullopt;
    const QString value = match.captured(1).trimmed();
    // A value of white space alone counts as not found, so the caller's default applies.
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

const StructuredOutputSpec& folderClassificationSpec()
{
    // Built once on first use, with initialisation guarded by the language, so workers can share
    // the reference for the life of the process.
    static const StructuredOutputSpec schema(QStringLiteral("FolderClassification"),
        {{QStringLiteral("category"), QStringLiteral("string"), QStringLiteral("文件夹的主要分类类别，应该是一个具体且具有概括性的类别名称")},
            {QStringLiteral("subcategory"), QStringLiteral("string"), QStringLiteral("文件夹的详细子类别，应该是一个具体的分类名称，必须与文件夹名称高度相关")},
            {QStringLiteral("confidence"), QStringLiteral("number"), QStringLiteral("分类的置信度，范围在0到1之间")}});
    return schema;
}

// Hands back the maker it replaces, so the caller can reinstall it afterwards. Installing an empty
// one restores create_robust_llm.
FolderModelMaker setFolderModelMakerForTesting(FolderModelMaker maker)
{
    std::lock_guard lock(makerMutex);
    FolderModelMaker previous = std::move(installedMaker);
    installedMaker = std::move(maker);
    return previous;
}

std::vector<FolderEntry> scan_folder_structure(const QString& root_path)
{
    // Relative paths come out relative to the root only when both are absolute.
    const QString root = QDir::cleanPath(QFileInfo(root_path).absoluteFilePath());
    std::vector<FolderEntry> entries;
    listBelow(root, root, entries);
    return entries;
}

// Failures are turned into results here rather than thrown to the caller. The confidence hints at
// the path taken: the model's own figure when one was read, 0.5 when the text reply gave none, and
// 0.3 when no reply could be obtained at all.
FolderClassification classify_folder(const QString& folder_name, const ChatModelPtr& llm, const QString& custom_prompt,
    const QString& relative_path, const FolderReferenceItems& reference_items, const QString& language)
{
    const bool zh = language == QLatin1String("Chinese");
    const QString other = zh ? QStringLiteral("其他") : QStringLiteral("Other");
    try {
        QStringList keys;
        // Only the names of the enabled dimensions reach the prompt. "custom_prompt" is left out
        // because the user's rule has its own placeholder.
        for (const auto& [key, set] : reference_items)
            if (set && key != QLatin1String("custom_prompt"))
                keys << key;
        // This piece, the rule and the path each carry their own leading line breaks, so an absent
        // one adds nothing to the prompt.
        const QString references = keys.isEmpty() ? QString()
                                                  : QStringLiteral("\n\n") + (zh ? QStringLiteral("特别注意以下参考维度：") : QStringLiteral("Special attention to reference dimensions: "))
                + keys.join(QStringLiteral(", "));
        const QString rule = custom_prompt.trimmed().isEmpty() ? QString()
                                                               : QStringLiteral("\n\n") + (zh ? QStringLiteral("用户自定义要求：") : QStringLiteral("User custom requirements: "))
                + custom_prompt.trimmed();
        const QString path = relative_path.isEmpty() ? QString()
                                                     : QStringLiteral("\n") + (zh ? QStringLiteral("文件夹路径：") : QStringLiteral("Folder path: ")) + relative_path;
        const QString system = fillPlaceholders(zh ? ZH_FOLDER_SYSTEM : EN_FOLDER_SYSTEM,
            {{QStringLiteral("[REFERENCES]"), references}, {QStringLiteral("[RULE]"), rule}, {QStringLiteral("[NAME]"), folder_name},
                {QStringLiteral("[PATH]"), path}});
        const QString user = zh ? QStringLiteral("请对文件夹 '") + folder_name + QStringLiteral("' 进行分类，并提供JSON格式的结果。")
                                : QStringLiteral("Please classify the folder '") + folder_name + QStringLiteral("' and provide results in JSON format.");
        const ChatMessages messages{ChatMessage::system(system), ChatMessage::user(user)};
        // Thrown inside the outer try, so a null model ends in the 0.3 result like a failed call.
        if (!llm)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("no chat model"));

        try {
            const nlohmann::ordered_json record = retry_on_rate_limit([&] { return llm->invokeStructured(messages, folderClassificationSpec()); }, 3);
            // A missing key reads as null, which is not text, so an incomplete record drops
            // through to the plain request below without an exception. Empty names do the same,
            // while a missing confidence throws and gets there through the catch.
            if (readableText(record.value("category", nlohmann::ordered_json())) && readableText(record.value("subcategory", nlohmann::ordered_json()))) {
                const FolderClassification result{QString::fromStdString(record.at("category").get<std::string>()),
                    QString::fromStdString(record.at("subcategory").get<std::string>()), decimalOf(record.at("confidence"))};
                if (!result.category.isEmpty() && !result.subcategory.isEmpty())
                    return result;
            }
        } catch (...) {
            const Error failure = Error::fromCurrentException();
            // The error text only selects the wording of the log line; the plain request follows
            // in either case.
            const QString lower = failure.text().toLower();
            logger().warning((lower.contains(QLatin1String("response_format")) || lower.contains(QLatin1String("unavailable"))
                                     ? QStringLiteral("结构化输出不支持，降级为手动解析: ")
                                     : QStringLiteral("结构化输出失败，尝试降级: "))
                + failure.describe());
        }

        // A second, separate model call with the same messages. It stands outside the inner try
        // blocks, so its failure goes to the outer catch and gives 0.3.
        const QString reply = llm->invoke(messages).content.trimmed();
        try {
            if (const std::optional<QString> object = firstObject(reply)) {
                const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(object->toStdString());
                // Keys missing from the object keep these defaults: for a folder "Invoices",
                // {"category":"Finance"} gives Finance, Invoices, 0.5.
                FolderClassification result{other, folder_name, 0.5};
                if (parsed.contains("category")) {
                    // A key present with the wrong type rejects the whole object, and the reply is
                    // then searched for labels instead.
                    if (!parsed["category"].is_string())
                        throw Error(QStringLiteral("ValidationError"), QStringLiteral("category is not a text"));
                    result.category = QString::fromStdString(parsed["category"].get<std::string>());
                }
                if (parsed.contains("subcategory")) {
                    if (!parsed["subcategory"].is_string())
                        throw Error(QStringLiteral("ValidationError"), QStringLiteral("subcategory is not a text"));
                    result.subcategory = QString::fromStdString(parsed["subcategory"].get<std::string>());
                }
                if (parsed.contains("confidence"))
                    result.confidence = decimalOf(parsed["confidence"]);
                return result;
            }
        } catch (...) {
            logger().warning(QStringLiteral("JSON解析失败: ") + Error::fromCurrentException().describe() + QStringLiteral(", 响应内容: ")
                + reply.left(200));
        }
        try {
            // The category label is required here, while a missing subcategory falls back to the
            // folder's own name.
            if (const std::optional<QString> category = labelled(reply, QStringLiteral("category|类别|主要分类")))
                return {*category, labelled(reply, QStringLiteral("subcategory|子类别|详细子类别")).value_or(folder_name), 0.5};
        } catch (...) {
        }
        return {other, folder_name, 0.5};
    } catch (...) {
        logger().error(QStringLiteral("文件夹分类失败 ") + folder_name + QStringLiteral(": ") + Error::fromCurrentException().describe());
        return {other, folder_name, 0.3};
    }
}

// A local model runs directly on the calling thread with no limit at this level; other models go
// through the timeout wrapper with folder_limit. During a full run the collecting loop's
// folder_wait applies to both.
FolderClassification safe_classify_folder(const QString& folder_name, const ChatModelPtr& llm, const QString& custom_prompt,
    const QString& relative_path, const FolderReferenceItems& reference_items, const QString& language)
{
    if (_is_local_llm(llm))
        return classify_folder(folder_name, llm, custom_prompt, relative_path, reference_items, language);
    return timeout_decorator(QStringLiteral("classify_folder"), &classify_folder, timings().folder_limit)(
        folder_name, llm, custom_prompt, relative_path, reference_items, language);
}

// Each input folder ends up exactly once in the result, in a category or in the unclassified list.
// Blocks until the last batch has been collected.
OrganizedFiles process_folder_classification(const std::vector<FolderEntry>& folders_to_process, const QString& output_base_dir,
    const QString& custom_prompt, const FolderReferenceItems& reference_items, const FolderModelSettings& model, int max_workers,
    const std::function<void(int)>& progress_callback, const QString& language)
{
    OrganizedFiles organized;
    if (folders_to_process.empty()) {
        logger().info(QStringLiteral("没有文件夹需要处理"));
        return organized;
    }
    // This model is made only to learn whether the settings work, then dropped. If it fails, every
    // folder is returned as unclassified with the same message and no thread is started.
    try {
        (void)makeFolderModel(model);
        logger().info(QStringLiteral("LLM初始化成功: ") + model.llm_type + QLatin1Char('/') + model.model_name);
    } catch (...) {
        const QString failure = QStringLiteral("LLM初始化失败: ") + Error::fromCurrentException().text();
        logger().error(failure);
        for (const FolderEntry& folder : folders_to_process)
            organized.unclassified.push_back({folder.folder_path, {}, folder.folder_name, failure});
        return organized;
    }
    QDir().mkpath(output_base_dir);

    const qsizetype total = static_cast<qsizetype>(folders_to_process.size());
    // A quarter of the folders, held between 1 and 5: 3 folders give batches of 1, 12 give 3, and
    // 40 give 5.
    const qsizetype batchSize = std::min<qsizetype>(5, std::max<qsizetype>(1, total / 4));
    logger().info(QStringLiteral("使用批处理模式，批次大小: ") + QString::number(batchSize));
    const int workers = std::max(1, max_workers);
    logger().info(QStringLiteral("🚀 使用 ") + QString::number(workers) + QStringLiteral(" 线程并行处理文件夹分类"));

    // The settings are captured by value and the holder is shared with the tasks, because a task
    // that overruns its wait can still be using them after this function has returned.
    auto models = std::make_shared<RunModels>([model] {
        ChatModelPtr made = makeFolderModel(model);
        logger().info(QStringLiteral("🔧 文件夹分类线程 Thread-") + QString::number(currentThreadNumericId()) + QStringLiteral(" 创建了独立的 LLM 实例"));
        return made;
    });
    struct Outcome {
        bool success = false;
        FolderClassification classification;
        QString error;
    };
    std::mutex resultsMutex;
    int handled = 0; // guarded by resultsMutex
    // Called from the collecting loop and never by a worker, so an answer that arrives after its
    // timeout cannot change the result or the count.
    const auto record = [&](const FolderEntry& folder, const Outcome& outcome) {
        std::lock_guard lock(resultsMutex);
        ++handled;
        if (outcome.success) {
            // Names are sanitised before they become map keys, so two answers that differ only in
            // what sanitising changes share one entry.
            const QString category = Common::sanitize_filename(outcome.classification.category);
            const QString subcategory = Common::sanitize_filename(outcome.classification.subcategory);
            organized.categories[category].subcategories[subcategory].folders.push_back(
                {folder.folder_path, folder.folder_name, outcome.classification.confidence});
        } else {
            organized.unclassified.push_back(
                {folder.folder_path, {}, folder.folder_name, outcome.error.isEmpty() ? QStringLiteral("未知错误") : outcome.error});
        }
        // The folder is already filed and counted at this point, so a throwing callback costs only
        // a log line. The callback and the pause both run with resultsMutex held.
        if (progress_callback) {
            try {
                progress_callback(handled);
                logger().info(QStringLiteral("文件夹分类进度: ") + QString::number(handled) + QLatin1Char('/') + QString::number(total)
                    + QStringLiteral(" (") + QString::number(handled * 100 / total) + QStringLiteral("%)"));
                sleepSeconds(timings().progress_pause);
            } catch (...) {
                logger().error(QStringLiteral("更新进度时出错: ") + Error::fromCurrentException().describe());
            }
        }
    };

    FixedThreadPool pool(workers);
    // Division rounded up so that a partial last batch is included: 13 folders in batches of 3
    // make 5 batches.
    const qsizetype batches = (total + batchSize - 1) / batchSize;
    for (qsizetype b = 0; b < batches; ++b) {
        std::vector<std::pair<const FolderEntry*, std::future<Outcome>>> pending;
        for (qsizetype i = b * batchSize; i < std::min(total, (b + 1) * batchSize); ++i) {
            // The task owns a copy because it may outlive the caller's vector. The pointer stored
            // beside the future is used only within this call, while the vector is still alive.
            const FolderEntry folder = folders_to_process[i];
            pending.emplace_back(&folders_to_process[i], pool.submit([=]() {
                Outcome outcome;
                // classify_folder absorbs its own failures, so a failed model call arrives as a
                // success with confidence 0.3. This catch is for errors raised around it, such as
                // making the thread's model.
                try {
                    outcome.classification = safe_classify_folder(folder.folder_name, models->forCurrentThread(), custom_prompt,
                        folder.relative_path, reference_items, language);
                    outcome.success = true;
                } catch (...) {
                    outcome.error = Error::fromCurrentException().text();
                    logger().error(QStringLiteral("处理文件夹 ") + folder.folder_name + QStringLiteral(" 时出错: ") + outcome.error);
                }
                return outcome;
            }));
        }
        for (auto& [folder, future] : pending) {
            const QString name = folder->folder_name.isEmpty() ? QStringLiteral("未知") : folder->folder_name;
            Outcome outcome;
            try {
                // Each wait starts when the loop reaches that future, not when its task was
                // submitted, so a batch of 5 can take up to five full waits. On timeout the task
                // keeps its worker busy; dropping the future of a packaged task does not block.
                if (future.wait_for(secondsOf(timings().folder_wait)) != std::future_status::ready) {
                    logger().warning(QStringLiteral("文件夹 ") + name + QStringLiteral(" 分类超时（3分钟），跳过"));
                    outcome.error = QStringLiteral("处理超时");
                } else {
                    outcome = future.get();
                }
            } catch (...) {
                outcome.error = Error::fromCurrentException().text();
                logger().error(QStringLiteral("文件夹 ") + name + QStringLiteral(" 处理异常: ") + outcome.error);
            }
            record(*folder, outcome);
        }
        sleepSeconds(timings().batch_pause);
        logger().info(QStringLiteral("完成批次 ") + QString::number(b + 1) + QLatin1Char('/') + QString::number(batches));
    }
    // Timed-out items that are still queued are discarded here and never start.
    pool.shutdown();
    logger().info(QStringLiteral("文件夹分类完成，处理了 ") + QString::number(handled) + QStringLiteral(" 个文件夹"));
    return organized;
}

} // namespace zev::older
