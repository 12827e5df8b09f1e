/*
 * Walks a folder for files with known extensions, drops the paths the index already holds, and
 * writes one record per remaining file under a scan task. A record's summary and keywords come
 * from loading the text and asking a chat model; when either fails or the type is not analysed,
 * the keywords are cut from the file name. The stop flag is polled between steps, and the Stopped
 * exception carries a request up to the scan loop, which closes the task as cancelled. Failures
 * that no per-file fallback takes end in `run`, which reports them by signal.
 */
#include "search/file_search_scanner.h"

#include "common/error.h"
#include "common/regular_file.h"
#include "common/secret_scrubber.h"
#include "common/text_cut.h"
#include "extract/content_extractor.h"
#include "extract/document_loader.h"
#include "foundation/logger.h"
#include "models/llm_factory.h"
#include "models/response_cleaning.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace zev {

namespace {

// The loader is asked for more text than the prompt takes: of up to 3000 characters the model sees
// the first 2000. Text with fewer than 10 characters after trimming never reaches the model.
constexpr int kLoaderMaxChars = 3000;
constexpr int kPromptContentChars = 2000;
constexpr int kMinimumContentChars = 10;
constexpr int kSummaryMaxChars = 200;
constexpr int kKeywordsMaxChars = 500;
constexpr int kNameKeywordCount = 10;

QSet<QString> extensionSet(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// The extension from the last dot of the name, lower-cased; empty without a dot.
QString lowerExtension(const QString& file_name)
{
    // The dot stays in the result, as in the extension sets: "backup.tar.GZ" gives ".gz".
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file_name.mid(dot).toLower();
}

QString joinPath(const QString& folder, const QString& name)
{
    // Only a root such as "/" still ends with a slash after cleanPath; adding another would give
    // "//name", a different path text for the same file.
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

struct FileStatus {
    std::int64_t size = 0;
    QString changed; // empty when it cannot be read
};

// Size and change time (creation time on Windows, last status change elsewhere) of one file.
FileStatus readStatus(const QString& path)
{
    // A file that vanished or cannot be queried keeps size 0 and an empty time; the caller still
    // indexes it with these values.
    FileStatus status;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return status;
    status.size = info.size();
    status.changed = info.birthTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return status;
    status.size = static_cast<std::int64_t>(st.st_size);
    status.changed = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.st_ctime))
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
#endif
    return status;
}

// The failure in hand, with any registered key or address credential scrubbed, for a log line.
QString describeCurrent()
{
    // Call this only from inside a catch block: it reads the exception being handled.
    return SecretScrubber::scrub(Error::fromCurrentException().describe());
}

// A reply value read as text: a text as it is, a list of texts (or numbers) joined by ",", absent or null
// as empty. Anything else is not the answer that was asked for.
QString replyText(const nlohmann::ordered_json& reply, const char* key)
{
    const auto found = reply.find(key);
    if (found == reply.end() || found->is_null())
        return {};
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_array()) {
        QStringList parts;
        // ["invoice", 2024] becomes "invoice,2024"; a null, boolean, object or nested list among
        // the items rejects the whole reply.
        for (const auto& item : *found) {
            if (item.is_string())
                parts << QString::fromStdString(item.get<std::string>());
            else if (item.is_number())
                parts << QString::fromStdString(item.dump());
            else
                throw Error(QStringLiteral("ValueError"),
                    QStringLiteral("回复中的 ") + QString::fromLatin1(key) + QStringLiteral(" 不是文本"));
        }
        return parts.join(QLatin1Char(','));
    }
    throw Error(QStringLiteral("ValueError"), QStringLiteral("回复中的 ") + QString::fromLatin1(key) + QStringLiteral(" 不是文本"));
}

// The standard reader: the content extractor's text under the loader's file-name heading, or empty.
// The first record's text of the loader's answer, or empty text when the load takes longer than `limit`:
// the load then runs to its end on its own thread, which holds the loader, and its answer is dropped.
QString loadWithin(std::shared_ptr<DocumentLoader> loader, DocumentLoadRequest request, std::chrono::milliseconds limit)
{
    // Shared by the waiting caller and the loading thread, whichever lasts longer: after a timeout
    // the thread still locks the mutex and stores its text, so these cannot be locals of the
    // caller.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<QString> text; // guarded by mutex
    };
    auto outcome = std::make_shared<Outcome>();
    // Detached, since joining would wait past the limit. Everything the thread uses is therefore
    // moved or copied into the lambda, nothing is captured by reference.
    std::thread([loader = std::move(loader), request = std::move(request), outcome] {
        QString text;
        // An exception leaving a thread's function would terminate the program. A failed load thus
        // ends as empty text, the same as a document without records.
        try {
            const std::vector<DocumentRecord> records = loader->load_document(request);
            if (!records.empty())
                text = records.front().page_content;
        } catch (...) {
        }
        std::lock_guard lock(outcome->mutex);
        // Set even when the text is empty: a value present means the load has ended, no value
        // means it is still running.
        outcome->text = std::move(text);
        outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    // The predicate covers a load that finished before the wait began, as well as spurious
    // wakeups.
    if (!outcome->done.wait_for(lock, limit, [&] { return outcome->text.has_value(); })) {
        logger().warning(QStringLiteral("[FileSearch] 加载文档超时 ") + request.file_path);
        return {};
    }
    return *outcome->text;
}

} // namespace

const QSet<QString>& FileSearchScanner::AI_ANALYZABLE_EXTENSIONS()
{
    static const QSet<QString> set = extensionSet({ ".md", ".bmp", ".csv", ".doc", ".gif", ".ini", ".jpg", ".log",
        ".pdf", ".png", ".ppt", ".rtf", ".txt", ".xls", ".xml", ".yml", ".azw3", ".docx", ".epub", ".html", ".jpeg",
        ".json", ".mobi", ".pptx", ".tiff", ".webp", ".xlsx", ".yaml" });
    return set;
}

const QSet<QString>& FileSearchScanner::ALL_SCAN_EXTENSIONS()
{
    static const QSet<QString> set = [] {
        // Starts from the analysable set, so each type the model can be asked about is also
        // collected; the types added here are indexed by name only.
        QSet<QString> all = AI_ANALYZABLE_EXTENSIONS();
        all.unite(extensionSet({ ".c", ".h", ".7z", ".cs", ".go", ".gz", ".js", ".kt", ".py", ".rb", ".rs", ".sh",
            ".ts", ".aac", ".avi", ".bat", ".bz2", ".cpp", ".dmg", ".exe", ".flv", ".iso", ".lua", ".mkv", ".mov",
            ".mp3", ".mp4", ".msi", ".ogg", ".php", ".rar", ".sql", ".svg", ".tar", ".wav", ".wma", ".wmv", ".zip",
            ".flac", ".java", ".webm", ".swift" }));
        return all;
    }();
    return set;
}

FileSearchScanner::FileSearchScanner(QString scan_dir, SearchScanOptions options, const FileSearchDB& db,
                                     SearchScanServices services, QObject* parent)
    : QObject(parent)
    , m_scanDir(std::move(scan_dir))
    , m_options(std::move(options))
    , m_db(db)
    , m_services(std::move(services))
{
}

FileSearchScanner::~FileSearchScanner() = default;

void FileSearchScanner::run()
{
    try {
        scan();
    } catch (...) {
        // The text is scrubbed once, before both the log and the signal, because an error's text
        // can carry credentials from a request.
        const Error error = Error::fromCurrentException();
        const QString message = SecretScrubber::scrub(QStringLiteral("扫描过程发生错误: ") + error.text());
        logger().error(QStringLiteral("[FileSearch] ") + message + QStringLiteral("\n") + error.backtrace().join(QLatin1Char('\n')));
        Q_EMIT error_occurred(message);
    }
}

void FileSearchScanner::checkStop() const
{
    // Stopped is a type of its own so that the handlers which turn failures into fallbacks can let
    // it through; a catch-all around code that calls this must rethrow it first.
    if (m_stop.load())
        throw Stopped {};
}

void FileSearchScanner::finishCancelled(std::int64_t task_id)
{
    // The position of the last file inserted: a stop during file 4 of 10 leaves 3 here.
    const int written = m_analyzed.load();
    logger().info(QStringLiteral("[FileSearch] 用户取消扫描，已处理 ") + QString::number(written) + QStringLiteral(" 个文件"));
    m_db.update_scan_task(task_id, written, QStringLiteral("cancelled"));
    Q_EMIT scan_finished(false, QStringLiteral("扫描已取消"));
}

void FileSearchScanner::scan()
{
    logger().info(QStringLiteral("[FileSearch] 开始扫描目录: ") + m_scanDir);
    const QStringList candidates = _collect_files();
    const auto total_found = candidates.size();
    logger().info(QStringLiteral("[FileSearch] 共发现 %1 个文件").arg(total_found));
    if (candidates.isEmpty()) {
        Q_EMIT scan_finished(true, QStringLiteral("未发现可索引的文件"));
        return;
    }

    QStringList fresh;
    for (const QString& path : candidates) {
        // Only the path is asked for, no size or time is compared, so a file edited since it was
        // indexed is skipped as well.
        if (!m_db.file_exists(path))
            fresh << path;
    }
    const auto total = fresh.size();
    const auto skipped = total_found - total;
    logger().info(QStringLiteral("[FileSearch] 新文件 %1 个，已索引跳过 %2 个").arg(total).arg(skipped));
    if (fresh.isEmpty()) {
        Q_EMIT scan_finished(true, QStringLiteral("发现 %1 个文件，全部已在索引中，无需重复添加").arg(total_found));
        return;
    }

    // Created after the filtering, so the task's total counts new files only and scans with
    // nothing to add leave no task.
    const std::int64_t task_id = m_db.create_scan_task(m_scanDir, total);
    int ai_used = 0;
    try {
        // Counts from 1, because the same number serves as the progress value and, once the file
        // is written, as the count of files done.
        for (int position = 1; position <= total; ++position) {
            const QString& path = fresh[position - 1];
            checkStop();
            const QString name = QFileInfo(path).fileName();
            Q_EMIT progress_changed(position, int(total), name);

            FileIndexRecord record;
            record.scan_task_id = task_id;
            record.file_path = path;
            record.file_name = name;
            record.file_ext = lowerExtension(name);
            const FileStatus status = readStatus(path);
            record.file_size = status.size;
            record.created_time = status.changed;

            if (AI_ANALYZABLE_EXTENSIONS().contains(record.file_ext)) {
                try {
                    const SearchFileAnalysis analysis = _analyze_file_with_ai(path, name);
                    record.summary = analysis.summary;
                    record.keywords = analysis.keywords;
                    record.ai_analyzed = 1;
                    ++ai_used;
                } catch (const Stopped&) {
                    // Without this handler the catch-all below would take a stop for a failed
                    // analysis and go on with the file.
                    throw;
                } catch (...) {
                    logger().warning(QStringLiteral("[FileSearch] AI分析文件失败 ") + path + QStringLiteral(": ") + describeCurrent());
                    record.keywords = _extract_keywords_from_name(name);
                }
            } else {
                record.keywords = _extract_keywords_from_name(name);
            }

            checkStop(); // a file whose analysis ended after a stop request is not written
            m_db.insert_file(record);
            // Stored after the insert, so a file whose insert throws is not counted.
            m_analyzed.store(position);
        }
    } catch (const Stopped&) {
        finishCancelled(task_id);
        return;
    }

    m_db.update_scan_task(task_id, m_analyzed.load(), QStringLiteral("completed"));
    QString message = QStringLiteral("扫描完成！新增索引 %1 个文件，AI分析 %2 个").arg(total).arg(ai_used);
    if (skipped > 0)
        message += QStringLiteral("，跳过已索引 %1 个").arg(skipped);
    logger().info(QStringLiteral("[FileSearch] ") + message);
    Q_EMIT scan_finished(true, message);
}

QStringList FileSearchScanner::_collect_files()
{
    QStringList found;
    // "/data/docs/" and "/data/docs" become the same root, so the file paths built from it match
    // those stored by an earlier scan.
    const QString root = QDir::cleanPath(m_scanDir);
    const QFileInfo rootInfo(root);
    // Gives an empty list, which the scan reports as nothing found rather than as an error.
    if (rootInfo.isDir() && !rootInfo.isReadable()) {
        logger().warning(QStringLiteral("[FileSearch] 无权限访问目录: ") + root);
        return found;
    }

    // Top-down: a folder's files, then its subfolders in name order. Links to folders are not entered, so
    // a link cycle cannot hold the walk.
    QStringList pending { root };
    while (!pending.isEmpty()) {
        // Leaves with the files found so far instead of throwing, as no task exists yet to cancel;
        // if new files are among them, the loop's first checkStop ends the task.
        if (m_stop.load())
            break;
        const QString folder = pending.takeFirst();
        const QDir dir(folder);
        const QFileInfoList entries
            = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QStringList subfolders;
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            // For a folder this leaves out everything below it too.
            if (name.startsWith(QLatin1Char('.')))
                continue;
            // isDir follows links, so a link to a folder also gets here and is skipped by the
            // `continue` without being tested as a file.
            if (entry.isDir()) {
                if (!entry.isSymLink())
                    subfolders << joinPath(folder, name);
                continue;
            }
            // Regular files only (after following links): reading a FIFO or a device would wait for ever.
            if (ALL_SCAN_EXTENSIONS().contains(lowerExtension(name)) && isRegularFile(joinPath(folder, name)))
                found << joinPath(folder, name);
        }
        // Putting the subfolders in front makes the walk depth-first: with folders a and b, and x
        // inside a, the order is root, a, a/x, b.
        pending = subfolders + pending;
    }
    return found;
}

SearchFileAnalysis FileSearchScanner::_analyze_file_with_ai(const QString& file_path, const QString& file_name)
{
    checkStop();
    QString content;
    // A load failure is treated as empty content, which the length test below turns into keywords
    // from the name.
    try {
        content = loadContent(file_path);
    } catch (...) {
        logger().warning(QStringLiteral("[FileSearch] 加载文档失败 ") + file_path + QStringLiteral(": ") + describeCurrent());
        content.clear();
    }
    // Loading can take long; checking again keeps a stopped scan from starting a model call.
    checkStop();

    if (codePointCount(content.trimmed()) < kMinimumContentChars)
        return { QString(), _extract_keywords_from_name(file_name) };

    try {
        const SearchFileAnalysis analysis = parse_search_reply(askModel(search_keyword_prompt(file_name, content)));
        // One of the two is enough: a reply with a summary but no keywords is kept as it is.
        if (analysis.summary.isEmpty() && analysis.keywords.isEmpty())
            return { QString(), _extract_keywords_from_name(file_name) }; // the model gave nothing
        return analysis;
    } catch (const Stopped&) {
        throw;
    } catch (...) {
        logger().warning(QStringLiteral("[FileSearch] AI提取关键词失败 ") + file_path + QStringLiteral(": ") + describeCurrent());
        return { QString(), _extract_keywords_from_name(file_name) };
    }
}

QString FileSearchScanner::loadContent(const QString& file_path)
{
    // A supplied reader replaces the whole load, the time limit included.
    if (m_services.load_document)
        return m_services.load_document(file_path, kLoaderMaxChars, m_options);
    DocumentLoadRequest request;
    request.file_path = file_path;
    request.max_chars = kLoaderMaxChars;
    request.api_key = m_options.api_key;
    request.is_local = m_options.islocal;
    // When no online model is configured the request keeps its own default.
    if (!m_options.onlinemodel.isEmpty())
        request.online_model = m_options.onlinemodel;
    const std::chrono::milliseconds limit = m_services.load_time_limit.value_or(
        std::chrono::seconds(ContentExtractor::_get_dynamic_timeout(file_path)));
    return loadWithin(m_services.loader ? m_services.loader : DocumentLoader::installed(), std::move(request), limit);
}

QString FileSearchScanner::askModel(const QString& prompt)
{
    // Made at the first file that needs it and reused for the rest. If creation fails the member
    // stays empty, so the next file tries again, and the exception makes this file fall back to
    // its name.
    if (!m_chatModel) {
        m_chatModel = m_services.make_chat_model
            ? m_services.make_chat_model(m_options)
            : create_llm(QStringLiteral("custom"), m_options.ai_model, m_options.ai_url, m_options.ai_key);
        if (!m_chatModel)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("无法创建AI模型"));
    }

    // The call runs on a thread of its own while this thread keeps an eye on the stop flag. A running call
    // is never abandoned: the chat client's own time limits bound it, and a stop takes effect once it returns.
    const ChatModelPtr model = m_chatModel;
    std::future<ChatReply> call = std::async(std::launch::async, [model, prompt] {
        return model->invoke(ChatMessages { ChatMessage::user(prompt) });
    });
    // At least one millisecond, since a zero or negative interval would turn the wait into a busy
    // loop.
    const auto poll = std::max(m_services.model_poll_interval, std::chrono::milliseconds(1));
    bool stopLogged = false;
    while (call.wait_for(poll) != std::future_status::ready) {
        if (m_stop.load() && !stopLogged) {
            stopLogged = true;
            logger().info(QStringLiteral("[FileSearch] 收到取消请求，等待当前AI调用结束"));
        }
    }
    // Comes before `get`, so after a stop neither the reply nor an exception from the call is
    // used.
    checkStop();
    // An exception thrown by the model on its thread is rethrown here, on the scan thread, and
    // handled by the caller's fallback.
    return call.get().content;
}

QString FileSearchScanner::search_keyword_prompt(const QString& file_name, const QString& content)
{
    // The key names asked for in the last line, "summary" and "keywords", are those
    // parse_search_reply looks up; change them together.
    const QStringList lines {
        QStringLiteral("请分析以下文件并返回JSON格式结果。"),
        QStringLiteral("文件名: ") + file_name,
        QStringLiteral("文件内容(部分):"),
        leftCodePoints(content, kPromptContentChars),
        QString(),
        QStringLiteral("请返回JSON格式（不要markdown代码块）:"),
        QString::fromUtf8(R"json({"summary": "一句话概括文件内容(30字以内)", "keywords": "关键词1,关键词2,关键词3(最多5个，用逗号分隔)"})json"),
    };
    return lines.join(QLatin1Char('\n'));
}

SearchFileAnalysis FileSearchScanner::parse_search_reply(const QString& reply)
{
    QString text = cleanModelResponse(reply.trimmed());
    // The longer fence goes first: removing the bare backticks before it would leave "json" in
    // front of the object and make the parse fail.
    text.remove(QStringLiteral("```json"));
    text.remove(QStringLiteral("```"));
    text = text.trimmed();
    const std::string utf8 = text.toStdString();
    // Parsing without exceptions returns a discarded value on bad input, so the error thrown can
    // quote the start of the reply. Prose before or after the object counts as bad input too.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(utf8, nullptr, false);
    if (parsed.is_discarded())
        throw Error(QStringLiteral("JSONDecodeError"), QStringLiteral("回复不是JSON: ") + leftCodePoints(text, 200));
    // A bare list, number or text is valid JSON but has no keys to look up.
    if (!parsed.is_object())
        throw Error(QStringLiteral("ValueError"), QStringLiteral("回复不是JSON对象: ") + leftCodePoints(text, 200));
    // Cut by code points, so a character outside the basic plane is not split; the last keyword
    // may be cut short.
    return { leftCodePoints(replyText(parsed, "summary"), kSummaryMaxChars),
        leftCodePoints(replyText(parsed, "keywords"), kKeywordsMaxChars) };
}

QString FileSearchScanner::_extract_keywords_from_name(const QString& file_name)
{
    // The Unicode option lets \s match wide spaces such as U+3000 as well.
    static const QRegularExpression separators(QStringLiteral(R"([-_\s.()（）\[\]【】{}])"),
        QRegularExpression::UseUnicodePropertiesOption);
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot <= 0 ? file_name : file_name.left(dot); // ".profile" has no extension
    QStringList keywords;
    // "report_v2 (final).pdf" splits into "report", "v2", "", "final" and "", giving
    // "report,v2,final". Adjacent separators leave empty parts, which the length test drops along
    // with single characters.
    for (const QString& part : stem.split(separators)) {
        const QString trimmed = part.trimmed();
        if (codePointCount(trimmed) >= 2)
            keywords << trimmed;
        if (keywords.size() == kNameKeywordCount)
            break;
    }
    // Empty when no part has two characters, as for "a.txt".
    return keywords.join(QLatin1Char(','));
}

} // namespace zev
