/*
 * Runs the AI jobs of the program: sorting files into categories, sorting whole folders, and
 * proposing new file names. init() comes first: it resolves the connection record into aiinfo,
 * which also settles the worker count and the use of the built-in model, and then tests the
 * connection; without that record the jobs throw. A job builds a client factory, an extractor and
 * a classifier or renamer, feeds its items through a WorkerPool and gathers the outcomes in a
 * result callback. The classifying jobs share a call ledger, through which a refused key seen by
 * one worker stops the others. organize() also records its progress in the process-wide
 * checkpoint, so each of its exits has to decide whether that record is deleted or kept.
 */
#include "engine/task_orchestrator.h"

#include "common/error.h"
#include "common/secret_scrubber.h"
#include "engine/category_aggregator.h"
#include "engine/file_classifier.h"
#include "engine/file_metadata.h"
#include "engine/file_name_parts.h"
#include "engine/file_renamer.h"
#include "engine/model_call_ledger.h"
#include "engine/prompt_engine.h"
#include "engine/result_accumulator.h"
#include "engine/task_checkpoint.h"
#include "extract/content_extractor.h"
#include "foundation/common.h"
#include "foundation/logger.h"
#include "models/ai_client_factory.h"
#include "models/api_error_parser.h"
#include "models/circuit_breaker.h"
#include "models/local_model.h"
#include "models/local_model_access.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace zev {

namespace {

// The first value of the configuration options that is not empty, else the fallback.
QString firstSet(const std::optional<Config>& config, std::initializer_list<const char*> names, const QString& fallback)
{
    // The names are tried in the order given, so a specific option can be listed before a general
    // one. A value of blanks counts as unset, and without a readable configuration the fallback is
    // returned.
    if (config) {
        for (const char* name : names) {
            const QString value = config->value(QString::fromLatin1(name)).trimmed();
            if (!value.isEmpty())
                return value;
        }
    }
    return fallback;
}

std::optional<Config> readConfig()
{
    // A configuration that cannot be read is logged and becomes nullopt rather than an error.
    // firstSet() then yields its fallbacks, so a job can still start from the default addresses
    // and models.
    Result<Config> config = Common::getConfig();
    if (!config) {
        logger().warning(QString::fromUtf8("读取配置失败: %1").arg(config.error().text()));
        return std::nullopt;
    }
    return std::move(config).value();
}

// Ignores outer blanks and letter case, so " Report.pdf" equals "report.PDF". An empty text equals
// nothing, not even another empty one, so a missing name is not taken for a name the model kept.
bool essentiallySame(const QString& a, const QString& b)
{
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    return !x.isEmpty() && !y.isEmpty() && x.toCaseFolded() == y.toCaseFolded();
}

// Label cleaning of a proposed name in the batch rename job.
QString cleanLabels(QString name)
{
    // Each label is tried once, in list order, and just at the start of the text. "输出：文件名：a" loses
    // "输出：" here, but "文件名" had its turn earlier, when it was not yet in front; the search after
    // the loop removes that remainder.
    for (const char* label : {"文件名", "新文件名", "输出", "Filename", "Output", "Name"}) {
        const QRegularExpression prefix(QStringLiteral("^") + QRegularExpression::escape(QString::fromUtf8(label))
                + QString::fromUtf8("[：:]\\s*"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        name.remove(prefix);
    }
    // Cuts everything up to the last such label, which drops an introduction the model put before
    // the name. Both spellings are four characters long, hence the fixed step of 4; the maximum is
    // negative when neither occurs.
    const qsizetype last = std::max(name.lastIndexOf(QString::fromUtf8("文件名：")), name.lastIndexOf(QStringLiteral("文件名:")));
    if (last >= 0)
        name = name.mid(last + 4);
    return name.trimmed();
}

QString baseName(const QString& path) { return FileNameParts::of(path).name; }

// A failure of a call that never got the model's answer because its server could not be reached.
bool isUnreachableModelError(const std::optional<QString>& kind)
{
    // Just these kinds count as a lost connection. A failure without a kind, or with another one,
    // is left out of the count that rename() reports to the user at its end.
    static const QSet<QString> kinds{QStringLiteral("ConnectionError"), QStringLiteral("Timeout"),
        QStringLiteral("ProxyError"), QStringLiteral("SSLError")};
    return kind && kinds.contains(*kind);
}

// Python-like dirname: the text before the last "/" ("" without one, "/" for a file in the root).
QString parentText(const QString& path)
{
    // "/a/b.txt" gives "/a", "/a//b.txt" also gives "/a", "/b.txt" gives "/", and "b.txt" gives an
    // empty text, which _scan_folders() skips.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString head = path.left(slash);
    while (head.size() > 1 && head.endsWith(QLatin1Char('/')))
        head.chop(1);
    return head.isEmpty() ? QStringLiteral("/") : head;
}

} // namespace

TaskOrchestrator::TaskOrchestrator(TaskOptions options_, OrchestratorServices services)
    : options(std::move(options_))
    , m_services(std::move(services))
{
    // Services the caller left unset get the process-wide implementations here, so init() and
    // resolveLocal() can call theirs without a check. A service that was passed in is kept.
    if (!m_services.reset_circuit_breaker)
        m_services.reset_circuit_breaker = [] { zev::reset_circuit_breaker(); };
    if (!m_services.builtin_model)
        m_services.builtin_model = [] {
            // The model is looked up when the service is called, not when the orchestrator is
            // built, so a model loaded in between is seen.
            LocalModel& model = get_local_model();
            return BuiltinModelState{model.is_loaded(), model.get_model_path().value_or(QString())};
        };
    if (!m_services.test_builtin_model)
        m_services.test_builtin_model = [] { return test_builtin_model(); };
}

QString TaskOrchestrator::jobLanguage() const
{
    // Yields the exact language names handed to the classifier, renamer and aggregator. Any text
    // other than "english", in whatever letter case, means Chinese.
    return optionText(options, "language").toLower() == QLatin1String("english") ? QStringLiteral("English")
                                                                                  : QStringLiteral("Chinese");
}

QString TaskOrchestrator::noChangeText() const
{
    return rowTextsInChinese() ? QString::fromUtf8("未更改") : QStringLiteral("No change");
}

bool TaskOrchestrator::rowTextsInChinese() const
{
    // Governs the texts shown to the user in rows and in the unreachable-model message, with a
    // missing option counting as chinese. The language of the prompts comes from jobLanguage()
    // instead.
    return optionText(options, "language", QStringLiteral("chinese")) == QLatin1String("chinese");
}

QString TaskOrchestrator::unreachableModelText(int files, const QString& lastError) const
{
    // The error text is scrubbed because it ends up in a message for the user. It is also the last
    // argument put in below, so a "%1" inside the error itself is not mistaken for a placeholder.
    const QString reason = SecretScrubber::scrub(lastError);
    return rowTextsInChinese()
        ? QString::fromUtf8("无法连接到AI模型，%1 个文件没有获得新名称：%2").arg(files).arg(reason)
        : QStringLiteral("The AI model could not be reached; %1 file(s) got no new name: %2").arg(files).arg(reason);
}

bool TaskOrchestrator::init(TextSink errormsg_signal)
{
    // The sink is kept beyond init(): a refused key in concludeModelCalls() and an unreachable
    // model in rename() are reported through it later.
    m_errormsg = std::move(errormsg_signal);
    auto emitError = [this](const QString& text) {
        if (m_errormsg)
            m_errormsg(text);
    };
    // Has to run before the branch below, because resolving the connection is what sets
    // _use_builtin_model. Storing the record in aiinfo is what makes connection() usable for the
    // jobs.
    const auto [resolved, record] = _resolve_api_keys();
    Q_UNUSED(resolved);
    aiinfo = record;

    // The built-in model runs in this process, so it is tried directly instead of over an address.
    // An exception from it is turned into an error message and a false result and does not reach
    // the caller.
    if (_use_builtin_model) {
        try {
            const ConnectionTestResult test = m_services.test_builtin_model();
            if (!test.success) {
                emitError(QString::fromUtf8("内置本地模型测试失败: ") + test.message);
                return false;
            }
        } catch (...) {
            emitError(QString::fromUtf8("内置本地模型测试异常: ") + Error::fromCurrentException().text());
            return false;
        }
    } else {
        // The stop token goes along so that a cancelled job need not wait for the test to finish.
        const ConnectionTestResult test = AIClientFactory::test_connectivity(record.url, record.key, record.model, m_stop);
        // A test that fails after a stop was requested is put down to the cancellation: it is
        // logged, but no error is shown and no connection failure is recorded. This check
        // therefore has to come before the general failure branch.
        if (!test.success && m_stop.stop_requested()) {
            logger().info(QString::fromUtf8("连通性测试已随任务取消"));
            return false;
        }
        if (!test.success) {
            // The built-in model's sentinel address has no server to check.
            if (!isBuiltinModelAddress(record.url))
                m_connectionTestFailure = ConnectionTestFailure{record.url, test.message};
            emitError(QString::fromUtf8("测试AI连通性错误: ") + test.message);
            logger().error(QString::fromUtf8("API连通性测试失败: ") + SecretScrubber::scrub(test.message));
            return false;
        }
    }
    logger().info(QString::fromUtf8("AI连通性测试成功"));
    return true;
}

std::pair<bool, ModelConnectionRecord> TaskOrchestrator::_resolve_api_keys()
{
    // Three provider names lead to the online services; any other text, an empty one included, is
    // resolved as a local server. The flag in the pair is true on both paths, and init() does not
    // use it.
    const QString provider = optionText(options, "onlinemodel");
    if (provider == QLatin1String("chatgpt") || provider == QLatin1String("deepseek") || provider == QLatin1String("qwen"))
        return {true, resolveOnline(provider)};
    return {true, resolveLocal()};
}

ModelConnectionRecord TaskOrchestrator::moonshotRecord() const
{
    // Address and model have defaults, the key has none: an empty key in the record means that
    // none was configured.
    const std::optional<Config> config = readConfig();
    return {firstSet(config, {"moonshoturl"}, m_services.endpoints.moonshot), firstSet(config, {"moonshotkey"}, {}),
        firstSet(config, {"moonshotmodel"}, QStringLiteral("moonshot-v1-8k"))};
}

ModelConnectionRecord TaskOrchestrator::resolveOnline(const QString& provider)
{
    const std::optional<Config> config = readConfig();
    ModelConnectionRecord chat;
    if (provider == QLatin1String("chatgpt")) {
        // For this provider the configured model comes first, then the model named in the task
        // options, then "gpt-4". With "chatgptmodel" blank and the option "model" set to "m1", the
        // record says "m1".
        const QString taskModel = optionText(options, "model").trimmed();
        chat = {firstSet(config, {"chatgpturl", "url"}, m_services.endpoints.openai), firstSet(config, {"chatgptkey", "key"}, {}),
            firstSet(config, {"chatgptmodel"}, taskModel.isEmpty() ? QStringLiteral("gpt-4") : taskModel)};
    } else if (provider == QLatin1String("deepseek")) {
        chat = {firstSet(config, {"deepseekurl"}, m_services.endpoints.deepseek), firstSet(config, {"deepseekkey"}, {}),
            firstSet(config, {"deepseekmodel"}, QStringLiteral("deepseek-chat"))};
    } else {
        chat = {firstSet(config, {"qwenurl"}, m_services.endpoints.dashscope), firstSet(config, {"qwenkey"}, {}),
            firstSet(config, {"qwenmodel"}, QStringLiteral("qwen-plus"))};
    }
    // The file-extract provider always gets its own record: the chat key never travels to it.
    moonshot_info = moonshotRecord();
    // This record is left unset for "chatgpt" and filled for the other two providers;
    // extractorConfig() hands it on to the extractor as it stands.
    if (provider != QLatin1String("chatgpt"))
        doubao_info = ModelConnectionRecord{firstSet(config, {"doubaourl"}, m_services.endpoints.volcengine_ark),
            firstSet(config, {"doubaokey"}, {}), firstSet(config, {"doubaomodel"}, QStringLiteral("doubao-seed-1-6-vision-250815"))};
    // Must be set before the rule is applied, since the rule adjusts this value: 10 stays 10,
    // unless the built-in model is in use, which brings it down to 1.
    max_worker = 10;
    applyOnlineWorkerRule();
    return chat;
}

void TaskOrchestrator::applyOnlineWorkerRule()
{
    // The built-in model gets a single worker; otherwise at least four run, so 2 would become 4
    // while 10 is left alone.
    max_worker = _use_builtin_model ? 1 : std::max(4, max_worker);
    logger().info(QString::fromUtf8("线程数: %1").arg(max_worker));
}

ModelConnectionRecord TaskOrchestrator::resolveLocal()
{
    const QString server = optionText(options, "localapiserver").trimmed();
    const QString key = optionText(options, "localapikey").trimmed();
    const QString model = optionText(options, "localmodel").trimmed();
    // Cleared first, so that resolving again after a switch to another server does not keep the
    // flag from an earlier call.
    _use_builtin_model = false;

    // The built-in model is meant when its own address is given, or when neither server nor model
    // is named. An empty server with a model name such as "m1" does not qualify and keeps the
    // record from the options.
    if (isBuiltinModelAddress(server) || (server.isEmpty() && model.isEmpty())) {
        BuiltinModelState state;
        try {
            state = m_services.builtin_model();
        } catch (...) {
            state = BuiltinModelState{}; // a runtime that cannot be loaded has no model loaded
        }
        // Without a loaded model control falls through to the record made from the options below,
        // and the connection test in init() decides what comes of it.
        if (state.loaded) {
            // The record carries just the file name of the model, so "/models/a.gguf" is listed as
            // "a.gguf". An unknown path is shown as "local".
            const QString name = state.model_path.isEmpty() ? QStringLiteral("local") : QFileInfo(state.model_path).fileName();
            _use_builtin_model = true;
            moonshot_info = moonshotRecord();
            max_worker = 1;
            return {QString::fromLatin1(kBuiltinModelAddress), QString::fromLatin1(kBuiltinModelKey), name};
        }
    }

    moonshot_info = moonshotRecord();
    // A text that is not a number gives 4 workers. A number is first held to 1 to 50 and then
    // raised to at least 4: "2" gives 4, "12" gives 12 and "80" gives 50.
    bool numeric = false;
    const int requested = optionText(options, "thread_count", QStringLiteral("4")).trimmed().toInt(&numeric);
    max_worker = numeric ? std::clamp(requested, 1, 50) : 4;
    max_worker = _use_builtin_model ? 1 : std::max(4, max_worker);
    return {server, key, model};
}

RefinedRule TaskOrchestrator::_refine_prompt(AIClientFactory& client_factory, const QString& custom_prompt, const QString& language)
{
    // The answer for each failure below: the user's own wording, sorted by content, with the
    // content read. Reading content that was not needed costs time, while leaving it out could
    // spoil the result, so the default is to read.
    RefinedRule unchanged{custom_prompt, QStringLiteral("content"), true};
    try {
        const PromptPair prompt = PromptEngine::refine_user_prompt(custom_prompt, language);
        const QString answer = client_factory.call_with_retry(
            ChatMessages{ChatMessage::system(prompt.system), ChatMessage::user(prompt.user)}, 2, 30);
        // Takes the text from the first "{" to the next "}", which strips chatter around the
        // object. An answer holding a nested object is cut at the inner brace, no longer parses,
        // and so leaves the rule unchanged.
        static const QRegularExpression span(QStringLiteral("\\{[^}]*\\}"));
        const QRegularExpressionMatch found = span.match(answer);
        if (!found.hasMatch())
            return unchanged;
        // With exceptions switched off, text that does not parse comes back as a discarded value.
        // That is not an object either, so one check covers both cases.
        const nlohmann::json data = nlohmann::json::parse(found.captured(0).toStdString(), nullptr, false);
        if (!data.is_object())
            return unchanged;

        // Starts from the defaults, so a key that is absent or of the wrong type keeps its default
        // while the other keys still count.
        RefinedRule rule = unchanged;
        if (auto it = data.find("refined_prompt"); it != data.end() && it->is_string())
            rule.refined_prompt = QString::fromStdString(it->get<std::string>());
        if (auto it = data.find("classification_dimension"); it != data.end() && it->is_string())
            rule.classification_dimension = QString::fromStdString(it->get<std::string>());
        // Models answer with a real boolean or with a word. Of the words just "false" switches
        // content reading off, whatever its letter case; "no" or an empty text leaves it on.
        if (auto it = data.find("needs_content"); it != data.end()) {
            if (it->is_boolean())
                rule.needs_content = it->get<bool>();
            else if (it->is_string())
                rule.needs_content = QString::fromStdString(it->get<std::string>()).trimmed().toLower() != QLatin1String("false");
        }
        // These dimensions can hardly be judged without looking inside the file, so for them the
        // model's claim that no content is needed is overruled.
        static const QSet<QString> contentDimensions{QStringLiteral("content"), QStringLiteral("address"),
            QStringLiteral("organization"), QStringLiteral("author"), QStringLiteral("project")};
        if (contentDimensions.contains(rule.dimension()) && !rule.needsContent())
            rule.needs_content = true;
        logger().info(QString::fromUtf8("[RefinePrompt] 维度=%1, 需要内容=%2")
                          .arg(rule.dimension(), rule.needsContent() ? QStringLiteral("True") : QStringLiteral("False")));
        return rule;
    } catch (...) {
        // Refining is an optional improvement: a failed call is logged and the job goes on with
        // the prompt as the user wrote it.
        logger().warning(QString::fromUtf8("[RefinePrompt] 失败: %1").arg(Error::fromCurrentException().text()));
        return unchanged;
    }
}

std::pair<std::vector<FileItem>, int> TaskOrchestrator::_filter_files(const nlohmann::ordered_json& filelist)
{
    std::vector<FileItem> items;
    // A file list of another type is treated as empty, which ends the job early instead of raising
    // an error.
    if (!filelist.is_array())
        return {items, 0};
    const QSet<QString>& supported = supported_extensions();
    // An entry is either a plain path or an object. In an object "file_path" goes before
    // "original_path", and the first one holding a non-empty text is used; entries that yield no
    // path are skipped.
    for (const auto& entry : filelist) {
        QString path;
        if (entry.is_string()) {
            path = QString::fromStdString(entry.get<std::string>());
        } else if (entry.is_object()) {
            for (const char* key : {"file_path", "original_path"}) {
                const auto it = entry.find(key);
                if (it != entry.end() && it->is_string() && !it->get<std::string>().empty()) {
                    path = QString::fromStdString(it->get<std::string>());
                    break;
                }
            }
        }
        if (path.isEmpty())
            continue;
        // Folders and files that have disappeared since the list was made are dropped here without
        // a failure entry, as are unsupported extensions below. They are therefore missing from
        // the total the progress is measured against.
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        const FileNameParts parts = FileNameParts::of(path);
        if (!supported.contains(parts.extension.toLower()))
            continue;
        // The path is stored exactly as it was given. organize() compares it as text with the
        // paths of the checkpoint, so normalising it here would make a resumed job classify files
        // again.
        items.push_back({path, parts.name});
    }
    return {items, int(items.size())};
}

std::pair<std::vector<FolderItem>, int> TaskOrchestrator::_scan_folders(const QStringList& paths)
{
    std::vector<FolderItem> items;
    // Several files from one folder lead to one item: "/a/x.txt", "/a/y.txt" and "/a" together
    // give just "/a". The first occurrence fixes the order.
    QSet<QString> taken;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        QString folder;
        if (info.isDir())
            folder = path;
        else if (info.isFile())
            folder = parentText(path);
        else
            continue;
        if (folder.isEmpty() || taken.contains(folder))
            continue;
        taken.insert(folder);
        // The closing slashes are removed for the name alone, since "/a/b/" would otherwise have
        // no last part to take it from. The item keeps the folder path as it was given.
        QString trimmed = folder;
        while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        items.push_back({folder, FileNameParts::of(trimmed).name});
    }
    return {items, int(items.size())};
}

const ModelConnectionRecord& TaskOrchestrator::connection() const
{
    // Guards the order of calls: a job started before init() fails here at once. The reference
    // returned points into aiinfo, so it lasts until init() stores a new record.
    if (!aiinfo)
        throw Error(QStringLiteral("RuntimeError"), QString::fromUtf8("模型连接未初始化，请先调用 init"));
    return *aiinfo;
}

std::shared_ptr<AIClientFactory> TaskOrchestrator::makeFactory() const
{
    // Each call builds a new factory that carries the job's stop token. Ownership is shared
    // because workers given up by the pool can still be using the factory after the job has
    // returned.
    const ModelConnectionRecord& record = connection();
    AIConfig config;
    config.llm_type = QStringLiteral("custom");
    config.model_name = record.model;
    config.api_base = record.url;
    config.api_key = record.key;
    return std::make_shared<AIClientFactory>(config, m_services.chat_model_maker, m_stop);
}

ExtractorConfig TaskOrchestrator::extractorConfig(const QString& defaultPicMode, bool speedMode) const
{
    // The picture mode falls back to the caller's choice: organize() passes "ocr", the rename
    // methods "tesseract". The Moonshot key comes from its own record and stays empty when there
    // is none, so the chat key is not used in its place.
    const ModelConnectionRecord& record = connection();
    ExtractorConfig config;
    config.api_key = record.key;
    config.moonshot_key = moonshot_info ? moonshot_info->key : QString();
    config.is_local = optionFlag(options, "islocal");
    config.image_recognition_method = optionText(options, "pic_mode", defaultPicMode);
    // Set just when the option exists, so without it the config keeps its own default for this
    // field.
    if (options.contains("onlinemodel"))
        config.online_model = optionText(options, "onlinemodel");
    config.api_base = record.url;
    config.model_name = record.model;
    config.doubao_info = doubao_info;
    config.moonshot_info = moonshot_info;
    config.speed_mode = speedMode;
    return config;
}

void TaskOrchestrator::resetCircuitBreaker() const
{
    // Called as each batch job begins, so that failures counted during an earlier job do not block
    // the calls of this one. An exception from the reset is swallowed, because the job can run
    // without it.
    if (!m_services.reset_circuit_breaker)
        return;
    try {
        m_services.reset_circuit_breaker();
    } catch (...) {
    }
}

OrganizedFiles TaskOrchestrator::organize(const ProgressSink& progressChanged)
{
    auto progress = [&](int value) {
        if (progressChanged)
            progressChanged(value);
    };
    // Fetched before anything else is touched: if init() has not run, this throws while the
    // checkpoint is still as it was.
    const ModelConnectionRecord& record = connection();
    logger().info(QString(80, QLatin1Char('=')));
    logger().info(SecretScrubber::scrub(QString::fromUtf8("[整理任务-开始] 在线模型=%1, 模型=%2, API地址=%3, 线程=%4")
                                            .arg(optionText(options, "onlinemodel"), record.model, record.url)
                                            .arg(max_worker)));
    QElapsedTimer clock;
    clock.start();
    resetCircuitBreaker();

    TaskCheckpoint& checkpoint = task_checkpoint();
    std::optional<TaskCheckpoint::Record> resumed;
    QSet<QString> skipped;
    std::optional<OrganizedFiles> partial;
    // A resume needs both the option and a record that loads. If either is missing, the job goes
    // on as a fresh one.
    if (optionFlag(options, "_resume_checkpoint")) {
        resumed = TaskCheckpoint::load();
        if (resumed) {
            // The member is checked for presence and type first, because the record was read from
            // a file and may lack it. Entries that are not text are passed over.
            const auto paths = resumed->find("processed_paths");
            if (paths != resumed->end() && paths->is_array())
                for (const auto& p : *paths)
                    if (p.is_string())
                        skipped.insert(QString::fromStdString(p.get<std::string>()));
            partial = TaskCheckpoint::build_partial_result(*resumed);
            logger().info(QString::fromUtf8("[断点续传] 跳过已处理 %1 个文件").arg(skipped.size()));
        }
    }

    auto [items, count] = _filter_files(options.contains("filelist") ? options["filelist"] : nlohmann::ordered_json::array());
    Q_UNUSED(count);
    // Files already recorded are taken off the list, so the total below counts just the remaining
    // ones. With 30 files listed and 25 recorded, progress and speed mode are worked out from 5.
    if (resumed && !skipped.isEmpty()) {
        std::erase_if(items, [&](const FileItem& item) { return skipped.contains(item.file_path); });
        logger().info(QString::fromUtf8("[断点续传] 剩余 %1 个文件").arg(items.size()));
    }
    const int total = int(items.size());

    if (total == 0) {
        // Without a resumed record an empty list means there is nothing to do, and the checkpoint
        // is not touched.
        if (!resumed || !partial) {
            progress(100);
            return OrganizedFiles{};
        }
        // Every file was recorded before the interruption: the saved part is the whole map, aggregated as
        // the uninterrupted job would have aggregated it.
        const TaskCheckpoint::RunToken run = checkpoint.adopt(*resumed);
        // The saved part goes through an accumulator, as it does in a job with files left, so that
        // both ways hand the aggregation a map built alike.
        ResultAccumulator saved(0);
        saved.carry_over(*partial);
        OrganizedFiles organized = aggregateOrganized(makeFactory(), saved.get_organized_files());
        // Aggregation may have been cut short by the stop, so the run must not be closed as
        // finished. This run classified no file itself, hence the count of 0.
        if (m_stop.stop_requested()) {
            endStoppedRun(checkpoint, run, 0, clock.elapsed() / 1000.0);
            return organized;
        }
        checkpoint.complete(run);
        progress(100);
        return organized;
    }

    // Each run records under its own token: a cancelled job's late workers can neither add to nor delete
    // the record of the job that follows it.
    TaskCheckpoint::RunToken run = 0;
    // Adopting keeps the entries saved earlier, whereas initializing would start an empty record
    // over them.
    if (resumed) {
        run = checkpoint.adopt(*resumed);
    } else {
        // A checkpoint that cannot be started costs the ability to resume, not the job: the
        // failure is logged, run stays 0 and the classification goes on.
        try {
            run = checkpoint.initialize(TaskCheckpoint::resumeOptions(options), total);
        } catch (...) {
            logger().warning(QString::fromUtf8("[Checkpoint] 初始化失败: %1").arg(Error::fromCurrentException().text()));
        }
    }

    // Needs an online provider and more than 20 files: 20 files run in the normal mode, 21 in
    // speed mode. A resumed job counts the files that are left.
    const bool speedMode = !optionText(options, "onlinemodel").isEmpty() && total > 20;
    const std::shared_ptr<AIClientFactory> factory = makeFactory();
    const auto extractor = std::make_shared<ContentExtractor>(extractorConfig(QStringLiteral("ocr"), speedMode));

    const nlohmann::ordered_json params = options.contains("params") && options["params"].is_object()
        ? options["params"]
        : nlohmann::ordered_json::object();
    const QString customPrompt = optionText(params, "custom_prompt");
    std::optional<RefinedRule> refined;
    // Asked once per job, ahead of the pool, so that all workers classify by the same rule. A
    // blank prompt saves the model call.
    if (!customPrompt.trimmed().isEmpty())
        refined = _refine_prompt(*factory, customPrompt, jobLanguage());

    // The optional keeps two cases apart: unset means that existing folders were not looked up, an
    // empty list that the target folder has none.
    std::optional<QStringList> existing;
    const QString savepath = optionText(options, "savepath");
    if (optionFlag(options, "basenow") && !savepath.isEmpty() && QFileInfo(savepath).isDir()) {
        QStringList names;
        // Hidden folders are listed too, and names with a leading dot are then dropped. A folder
        // hidden by a file attribute thus still counts as an existing category.
        for (const QFileInfo& entry : QDir(savepath).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
            if (!entry.fileName().startsWith(QLatin1Char('.')))
                names << entry.fileName();
        existing = names;
    }

    ClassifyConfig classifyConfig;
    classifyConfig.language = jobLanguage();
    if (!customPrompt.trimmed().isEmpty())
        classifyConfig.custom_prompt = customPrompt;
    classifyConfig.refined_info = refined;
    // Unless the parameters say otherwise, the content is a basis for the decision and the file
    // name is not.
    classifyConfig.reference_items = ReferenceItems{optionFlag(params, "content", true), optionFlag(params, "filename", false)};
    classifyConfig.match_existing = optionFlag(options, "basenow");
    classifyConfig.existing_categories = existing;
    classifyConfig.speed_mode = speedMode;
    // One ledger serves the classifier, which is given it for its calls, the workers, which check
    // it for a refused key, and concludeModelCalls(), which reads it at the end.
    const auto ledger = std::make_shared<ModelCallLedger>();
    classifyConfig.call_ledger = ledger;
    classifyConfig.extraction_time_limit = m_services.extraction_time_limit;
    const auto classifier = std::make_shared<const FileClassifier>(factory, extractor, classifyConfig);

    // The progress sink is copied: abandoned workers may report after this call has returned.
    const ProgressSink progressCopy = progressChanged;
    const auto accumulator = std::make_shared<ResultAccumulator>(total,
        ResultAccumulator::CheckpointRun{&checkpoint, run}, [progressCopy, total](int recorded) {
            // Integer steps: 7 of 9 files give 77, scaled to 73. All files done give 95, which
            // leaves the rest of the bar for the aggregation. The total cannot be zero here,
            // because that case returned earlier.
            const int raw = recorded * 100 / total;
            if (progressCopy)
                progressCopy(std::min(95, int(raw * 0.95)));
        });
    // A resumed job starts from the saved part, so the new results fold onto the names it saved.
    if (partial)
        accumulator->carry_over(*partial);

    WorkerPool pool(max_worker, QStringLiteral("classify"), m_services.pool_timing);
    // Declared after the pool, so it is destroyed first and cannot call into a pool that is gone.
    // If the stop was requested before this point, the callback runs at once.
    const std::stop_callback stopPool(m_stop, [&pool] { pool.request_stop(); });
    progress(1);
    // The work captures shared pointers and a copy of the stop token, but neither this nor a
    // reference to a local, because a worker given up at its time limit may outlive this call.
    // Returning true without recording marks the item as handled, so the result callback adds no
    // failure entry for it.
    pool.map(
        [classifier, accumulator, ledger, stop = m_stop](const FileItem& item) -> bool {
            // A refused key stops the job: nothing more is asked, and no file is recorded with a category
            // it only got because the call was refused.
            if (ledger->authenticationRefusal())
                return true;
            // Office programs put such names on the temporary files they keep beside open
            // documents. They are recorded as failed without spending a model call.
            if (item.file.startsWith(QLatin1String("~$")) || item.file.startsWith(QLatin1String(".~"))) {
                accumulator->add_failed(item.file_path, item.file, QString::fromUtf8("临时文件"));
                return true;
            }
            ClassifyResult result = classifier->classify(item.file_path);
            // A stopped job records nothing more: an item that was in flight at the stop is dropped.
            if (ledger->authenticationRefusal() || stop.stop_requested())
                return true;
            accumulator->add_classified(item.file_path, item.file, std::move(result));
            return true;
        },
        std::move(items), m_services.organize_item_limit,
        [accumulator](const FileItem& item, const WorkerResult<FileItem, bool>& result) {
            // A file is listed once: the accumulator drops the late result of a file already recorded.
            if (!result.success())
                accumulator->add_failed(item.file_path, item.file,
                    result.timed_out ? WorkerPool::timeoutErrorText(kOrganizeItemLimit) : result.error.value_or(QString()));
        });

    OrganizedFiles organized = accumulator->get_organized_files();
    // A stopped job is not aggregated (that would ask the model again).
    if (m_stop.stop_requested()) {
        // Frees what was extracted before the run is closed; each exit from here on does this too.
        extractor->clear_cache();
        endStoppedRun(checkpoint, run, accumulator->processed_count(), clock.elapsed() / 1000.0);
        return organized;
    }
    // True means that the key was refused, and the map is thrown away. A fresh run deletes its
    // record, while a resumed one leaves it alone, since it still holds the results saved before
    // the interruption.
    if (concludeModelCalls(*ledger, organized)) {
        if (!resumed)
            checkpoint.complete(run);
        extractor->clear_cache();
        progress(100);
        return OrganizedFiles{};
    }
    // The whole map, the saved part of a resumed job included, is aggregated once.
    organized = aggregateOrganized(factory, std::move(organized));
    extractor->clear_cache();
    // A stop while the aggregation asked the model.
    if (m_stop.stop_requested()) {
        endStoppedRun(checkpoint, run, accumulator->processed_count(), clock.elapsed() / 1000.0);
        return organized;
    }
    // Comes after the aggregation on purpose: if the process dies while aggregating, the record
    // still exists and the classified files need not be asked about again.
    checkpoint.complete(run);
    logger().info(QString::fromUtf8("[整理任务-完成] 耗时=%1秒, 分类数=%2")
                      .arg(QString::number(clock.elapsed() / 1000.0, 'f', 1))
                      .arg(organized.categories.size()));
    progress(100);
    return organized;
}

OrganizedFiles TaskOrchestrator::organize_folders(const ProgressSink& progressChanged)
{
    auto progress = [&](int value) {
        if (progressChanged)
            progressChanged(value);
    };
    // Unlike organize(), this job keeps no checkpoint, does not refine the prompt and does not
    // aggregate, so a stopped run cannot be resumed.
    const ModelConnectionRecord& record = connection();
    logger().info(SecretScrubber::scrub(QString::fromUtf8("[文件夹整理-开始] 在线模型=%1, 模型=%2, API地址=%3")
                                            .arg(optionText(options, "onlinemodel"), record.model, record.url)));
    resetCircuitBreaker();

    auto [items, total] = _scan_folders(optionList(options, "filelist"));
    OrganizedFiles organized;
    if (total == 0) {
        progress(100);
        return organized;
    }

    const std::shared_ptr<AIClientFactory> factory = makeFactory();
    ExtractorConfig extractorSettings;
    // Just the local flag is passed on; the keys, addresses and picture mode that
    // extractorConfig() would fill in keep their defaults.
    extractorSettings.is_local = optionFlag(options, "islocal");
    const auto extractor = std::make_shared<ContentExtractor>(extractorSettings);
    ClassifyConfig classifyConfig;
    classifyConfig.language = jobLanguage();
    const nlohmann::ordered_json params = options.contains("params") && options["params"].is_object()
        ? options["params"]
        : nlohmann::ordered_json::object();
    const QString customPrompt = optionText(params, "custom_prompt");
    if (!customPrompt.trimmed().isEmpty())
        classifyConfig.custom_prompt = customPrompt;
    const auto ledger = std::make_shared<ModelCallLedger>();
    classifyConfig.call_ledger = ledger;
    const auto classifier = std::make_shared<const FileClassifier>(factory, extractor, classifyConfig);

    WorkerPool pool(max_worker, QStringLiteral("folder-classify"), m_services.pool_timing);
    const std::stop_callback stopPool(m_stop, [&pool] { pool.request_stop(); });
    progress(1);
    // The result callback below changes this counter and the map by reference. It relies on being
    // called while map() is still running, whereas the work itself holds copies.
    int handled = 0;
    pool.map(
        [classifier, ledger](const FolderItem& item) -> ClassifyResult {
            // The empty answer counts as a success and is filed under an empty category for the
            // moment. That does no harm, because concludeModelCalls() reports the refusal below
            // and the whole map is replaced.
            if (ledger->authenticationRefusal())
                return {};
            return classifier->classify_folder(item.folder_path, item.folder_name);
        },
        std::move(items), m_services.folder_item_limit,
        [&](const FolderItem& item, const WorkerResult<FolderItem, ClassifyResult>& result) {
            ++handled;
            // Counts failures as well as answers, so the bar keeps moving: 3 of 4 folders give 71.
            // The last steps up to 100 are left for the end of the job.
            progress(std::min(95, handled * 95 / total));
            if (result.success() && result.result) {
                const ClassifyResult& answer = *result.result;
                // An answer without a subcategory is filed under "general", so the map has no
                // subcategory with an empty name.
                const QString sub = answer.subcategory.isEmpty() ? QStringLiteral("general") : answer.subcategory;
                organized.categories[answer.category].subcategories[sub].folders.push_back(
                    {item.folder_path, item.folder_name, answer.confidence});
            } else {
                // The folder path and name are kept with the reason, so a folder that failed or
                // ran out of time still shows up in the result.
                organized.unclassified.push_back({item.folder_path, QString(), item.folder_name,
                    result.timed_out ? WorkerPool::timeoutErrorText(kFolderItemLimit) : result.error.value_or(QString())});
            }
        });
    // A stopped job hands back the folders sorted so far and leaves out the conclusion, so failed
    // calls are not reported for it.
    if (m_stop.stop_requested()) {
        logger().info(QString::fromUtf8("[文件夹整理-取消] 已处理 %1 个文件夹").arg(handled));
        return organized;
    }
    if (concludeModelCalls(*ledger, organized))
        organized = OrganizedFiles{};
    progress(100);
    return organized;
}

OrganizedFiles TaskOrchestrator::aggregateOrganized(const std::shared_ptr<AIClientFactory>& factory,
                                                    OrganizedFiles organized) const
{
    CategoryAggregator aggregator(factory, jobLanguage());
    // Aggregation is on unless the option turns it off, with a limit of 8 categories by default.
    // When it is off, the local merge works on the map in place, which is why the same object is
    // returned.
    if (optionFlag(options, "enable_aggregation", true))
        return aggregator.aggregate(organized, optionInt(options, "max_categories", 8));
    aggregator.post_merge(organized);
    return organized;
}

void TaskOrchestrator::endStoppedRun(TaskCheckpoint& checkpoint, std::uint64_t run, qsizetype recorded, double seconds) const
{
    const QString elapsed = QString::number(seconds, 'f', 1);
    // Callers come here once m_stop is set; m_interrupt then tells the two kinds of stop apart. An
    // interruption therefore has to request both, or the record is deleted as in a cancellation.
    if (m_interrupt.stop_requested()) {
        // Interrupted, not cancelled: the next start offers to resume it.
        checkpoint.suspend(run);
        logger().info(QString::fromUtf8("[整理任务-中断] 耗时=%1秒, 本次记录 %2 个文件，断点已保留").arg(elapsed).arg(recorded));
        return;
    }
    // Cancelled: no resume of it at the next start.
    checkpoint.complete(run);
    logger().info(QString::fromUtf8("[整理任务-取消] 耗时=%1秒, 已记录 %2 个文件").arg(elapsed).arg(recorded));
}

bool TaskOrchestrator::concludeModelCalls(const ModelCallLedger& ledger, OrganizedFiles& organized)
{
    // The first of two outcomes: a refused key ends the job with true, and the caller must then
    // discard the map. Ordinary failed calls are just noted in the map, and the job carries on.
    if (const std::optional<Error> refusal = ledger.authenticationRefusal()) {
        m_stoppedByRefusedKey = true;
        // The parsed, shorter reason goes to the user and the full text to the log, both scrubbed.
        const QString reason = SecretScrubber::scrub(parse_api_error(refusal->text()));
        logger().error(QString::fromUtf8("❌ AI服务拒绝了密钥，任务已停止: ") + SecretScrubber::scrub(refusal->text()));
        if (m_errormsg)
            m_errormsg(QString::fromUtf8("AI服务认证失败，任务已停止，请检查API密钥: ") + reason);
        return true;
    }
    if (ledger.failures() > 0) {
        // Builds on the information already in the map, so its other entries survive. Anything
        // that is not an object is replaced, since the named members below could not be set on it.
        nlohmann::ordered_json info = organized.processing_info.value_or(nlohmann::ordered_json::object());
        if (!info.is_object())
            info = nlohmann::ordered_json::object();
        info["failed_model_calls"] = ledger.failures();
        info["fallback_files"] = ledger.fallbacks();
        info["last_model_error"] = ledger.lastFailure().toStdString();
        organized.processing_info = std::move(info);
        logger().warning(QString::fromUtf8("⚠️ %1 次AI调用失败，%2 个项目按扩展名归类").arg(ledger.failures()).arg(ledger.fallbacks()));
    }
    return false;
}

RenameResultMap TaskOrchestrator::rename(const QStringList& filelist, const RenameSinks& status_signal)
{
    if (m_services.log_operation)
        m_services.log_operation(QStringLiteral("rename"), QString::fromUtf8("开始批量重命名 %1 个文件").arg(filelist.size()));
    resetCircuitBreaker();

    const std::shared_ptr<AIClientFactory> factory = makeFactory();
    const auto extractor = std::make_shared<ContentExtractor>(extractorConfig(QStringLiteral("tesseract"), false));
    const bool isLocal = optionFlag(options, "islocal");
    // The presence check keeps the lookup from adding a null "params" member to the options.
    const QString customPrompt = options.contains("params") ? optionText(options["params"], "custom_prompt") : QString();

    RenameConfig renameConfig;
    renameConfig.language = jobLanguage();
    renameConfig.custom_prompt = customPrompt;
    renameConfig.max_chars = Common::get_max_chars_for_user(isLocal);
    renameConfig.is_local = isLocal;
    if (options.contains("onlinemodel"))
        renameConfig.online_model = optionText(options, "onlinemodel");
    renameConfig.image_recognition_method = optionText(options, "pic_mode", QStringLiteral("tesseract"));
    const auto renamer = std::make_shared<const FileRenamer>(factory, extractor, renameConfig);
    const bool english = jobLanguage() == QLatin1String("English");

    struct Answer {
        QString original_name;
        RenameResult result;
    };
    // All captures are copies, for the same reason as in organize(): a worker past its time limit
    // may still be running after the job has ended. The Answer travels back through the pool
    // instead of being written to shared state.
    auto work = [renamer, factory, extractor, renameConfig, english](const QString& path) -> Answer {
        // Read once and used for both attempts.
        const std::optional<FileMetadata> metadata = FileMetadataExtractor::extract_metadata(path);
        const QString original = baseName(path);
        RenameResult first = renamer->rename(path, metadata);
        first.new_name = cleanLabels(first.new_name);
        // The labels have to be gone before this comparison, otherwise "文件名：a.txt" would pass for
        // a change from "a.txt". A kept name gets exactly one more attempt.
        if (first.success() && essentiallySame(first.new_name, original)) {
            logger().info(QString::fromUtf8("[rename-autoretry] AI 返回的新名与原名相同 (%1)，发起一次差异化重试").arg(original));
            RenameConfig retryConfig = renameConfig;
            const QString hard = english
                ? QStringLiteral("\n\n[Hard requirement] The previous filename \"%1\" is identical to the original and adds no "
                                 "value. Generate a semantically meaningful new filename based on the file's content/purpose. "
                                 "Do NOT return numeric-only (1, 2, 3), empty, or the original name.")
                      .arg(original)
                : QString::fromUtf8("\n\n[强制要求] 上一次生成的文件名 \"%1\" 与原文件名相同，没有任何信息增益。请基于文件内容、用途或"
                                    "上下文，生成一个语义清晰、与原名明显不同的新文件名。禁止只返回数字（如 1、2、3）、空名或原名本身。")
                      .arg(original);
            // The demand is added after the user's own prompt, on a copy of the config, so the
            // next files still start from the plain one.
            retryConfig.custom_prompt = renameConfig.custom_prompt.value_or(QString()) + hard;
            RenameResult second = FileRenamer(factory, extractor, retryConfig).rename(path, metadata);
            second.new_name = cleanLabels(second.new_name);
            // The second answer replaces the first just when it brings a real change. Otherwise
            // the first stays, and the file is reported as unchanged rather than failed.
            if (second.success() && !second.new_name.isEmpty() && !essentiallySame(second.new_name, original))
                first = second;
        }
        return {original, first};
    };

    // A file's entry and its row text: the new name; its own name and "未更改" when the model kept the name
    // (no change, not a failure); the failure marker for both when no name came back, so that the page can
    // tell a failed file from one that needs no new name.
    RenameResultMap results;
    const QString noChange = noChangeText();
    const QString failed = QString::fromUtf8(kRenameFailureMarker);
    int unreachable = 0;
    QString lastUnreachable;
    // Writes the result and the row together, so the two agree. A path that is listed twice keeps
    // the entry reported last.
    const auto report = [&](const QString& path, const QString& entry, const QString& rowText) {
        results.insert_or_assign(path, entry);
        if (status_signal.status_changed)
            status_signal.status_changed(path, false, rowText);
    };
    // A local or built-in model handles one file at a time here, whatever max_worker says; online
    // services use the full count.
    const int workers = (isLocal || _use_builtin_model) ? 1 : max_worker;
    WorkerPool pool(workers, QStringLiteral("rename"), m_services.pool_timing);
    const std::stop_callback stopPool(m_stop, [&pool] { pool.request_stop(); });
    pool.map(work, std::vector<QString>(filelist.begin(), filelist.end()), m_services.rename_item_limit,
        [&](const QString& path, const WorkerResult<QString, Answer>& outcome) {
            const QString original = baseName(path);
            // Three things must hold: the pool finished the item, it delivered a result, and the
            // renamer itself succeeded. An item can pass the pool and still carry a failed model
            // call.
            const bool answered = outcome.success() && outcome.result && outcome.result->result.success();
            if (answered && !essentiallySame(outcome.result->result.new_name, original)) {
                report(path, outcome.result->result.new_name, outcome.result->result.new_name);
                return;
            }
            // Reports the file's own name rather than the model's spelling, so "A.TXT" proposed
            // for "a.txt" changes nothing.
            if (answered) {
                report(path, original, noChange);
                return;
            }
            // Tells apart an item that failed in the pool, such as one out of time, and one whose
            // model call failed. Just the second kind can count as unreachable, and the last such
            // error is kept for the closing message.
            if (!outcome.success()) {
                logger().warning(QString::fromUtf8("[rename] %1 失败（%2），未获得新名称")
                                     .arg(original, outcome.error.value_or(QStringLiteral("Unknown error"))));
            } else if (const RenameResult& failure = outcome.result->result; isUnreachableModelError(failure.error_kind)) {
                ++unreachable;
                lastUnreachable = failure.error.value_or(QString());
            }
            report(path, failed, failed);
        });

    // Lost connections do not stop the job (each file fails on its own), but the user is told once that the
    // model could not be reached, as a failed start tells it, and not only by the rows.
    if (unreachable > 0 && !m_stop.stop_requested() && m_errormsg)
        m_errormsg(unreachableModelText(unreachable, lastUnreachable));

    // Sent on a stopped job too, so a listener waiting for the end is released. It follows the
    // last row update and the message about an unreachable model.
    if (status_signal.thread_finished)
        status_signal.thread_finished();
    extractor->clear_cache();
    return results;
}

QString TaskOrchestrator::renameSingleFile(const QString& filepath, const TextSink& status_signal, const QStringList& oldname)
{
    Q_UNUSED(oldname); // the row passes the names it has tried; the prompt does not use them
    const std::shared_ptr<AIClientFactory> factory = makeFactory();
    const auto extractor = std::make_shared<ContentExtractor>(extractorConfig(QStringLiteral("tesseract"), false));
    const bool isLocal = optionFlag(options, "islocal");
    RenameConfig renameConfig;
    renameConfig.language = jobLanguage();
    renameConfig.custom_prompt = options.contains("params") ? optionText(options["params"], "custom_prompt") : QString();
    renameConfig.max_chars = Common::get_max_chars_for_user(isLocal);
    renameConfig.is_local = isLocal;
    if (options.contains("onlinemodel"))
        renameConfig.online_model = optionText(options, "onlinemodel");
    const FileRenamer renamer(factory, extractor, renameConfig);

    // A single attempt: unlike the batch job, this neither strips labels from the answer nor asks
    // again when the name stayed the same.
    const RenameResult answer = renamer.rename(filepath, FileMetadataExtractor::extract_metadata(filepath));
    // As in the job: the file's own name when the model kept it, the marker when no name came back.
    QString result = QString::fromUtf8(kRenameFailureMarker);
    // A name that differs just in letter case or outer blanks yields the original spelling, so the
    // caller can compare it directly with the present name.
    if (answer.success())
        result = essentiallySame(answer.new_name, baseName(filepath)) ? baseName(filepath) : answer.new_name;
    // The sink receives the same text that is returned, the failure marker included, so a listener
    // hears of a failure as well.
    if (status_signal)
        status_signal(result);
    return result;
}

FolderOperationReport TaskOrchestrator::execute_folder_operations(const OrganizedFiles& organized_folders, const ProgressSink& progressChanged)
{
    // The target folder and the choice between copying and moving come from the task options, not
    // from the map. The progress sink gets the handled value as it is, without the scaling to 95
    // that the other jobs use.
    return move_or_copy_folders(organized_folders, optionText(options, "savepath"), optionFlag(options, "is_copy"),
        [&](int handled) {
            if (progressChanged)
                progressChanged(handled);
        });
}

} // namespace zev
