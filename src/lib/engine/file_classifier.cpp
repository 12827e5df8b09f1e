/*
 * Assigns a file or folder a category, a subcategory and a confidence by asking a chat model, with
 * fixed names as the way out when the model gives nothing usable. For a file, the content is
 * extracted first, then an optional match against existing categories may settle it, and otherwise
 * a general or custom-rule prompt is sent. Every model call goes through one function that keeps
 * the optional ledger, and classification answers go through one parser. A stop of the job is
 * checked between the steps and turns later failures into a cancelled result instead of a
 * fallback.
 */
#include "engine/file_classifier.h"

#include "common/error.h"
#include "common/json_depth.h"
#include "common/name_characters.h"
#include "common/text_cut.h"
#include "engine/file_name_parts.h"
#include "engine/model_call_ledger.h"
#include "extract/content_extractor.h"
#include "foundation/logger.h"
#include "models/ai_client_factory.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>

namespace zev {

namespace {

// One table row: the extensions that share a name, and that name in both languages.
struct ExtensionRow {
    std::initializer_list<const char*> extensions;
    const char* chinese;
    const char* english;
};

// Extensions are lower-case with their leading dot, as findRow compares exactly; callers
// lower-case theirs first.
const ExtensionRow kExtensionFallback[] = {
    {{".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".tiff"}, "图片素材", "Images"},
    {{".pdf"}, "PDF文档", "PDF Documents"},
    {{".doc", ".docx"}, "Word文档", "Word Documents"},
    {{".xls", ".xlsx"}, "Excel表格", "Excel Spreadsheets"},
    {{".ppt", ".pptx"}, "演示文稿", "Presentations"},
    {{".txt", ".md"}, "文本文件", "Text Files"},
    {{".mp4", ".avi", ".mov", ".mkv"}, "视频资料", "Videos"},
    {{".mp3", ".wav", ".flac"}, "音频文件", "Audio Files"},
    {{".zip", ".rar", ".7z"}, "压缩文件", "Archives"},
};

// Used when a custom rule sorts by type. An extension without a row here, such as ".mkv", is named
// after itself by fileTypeFallback, so the table need not be complete.
const ExtensionRow kFileTypeFallback[] = {
    {{".pdf"}, "PDF", "PDF"},
    {{".doc", ".docx"}, "Word", "Word"},
    {{".xls", ".xlsx"}, "Excel", "Excel"},
    {{".ppt", ".pptx"}, "PPT", "PPT"},
    {{".html", ".htm"}, "HTML", "HTML"},
    {{".txt", ".md"}, "文本文件", "Text Files"},
    {{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"}, "图片", "Images"},
    {{".mp4", ".avi", ".mov"}, "视频", "Videos"},
    {{".mp3", ".wav", ".flac"}, "音频", "Audio"},
    {{".zip", ".rar", ".7z"}, "压缩文件", "Archives"},
};

// Returns a pointer into the static table, valid for the whole run, or null when no row lists the
// extension.
template <std::size_t N>
const ExtensionRow* findRow(const ExtensionRow (&table)[N], const QString& extension)
{
    for (const ExtensionRow& row : table)
        for (const char* ext : row.extensions)
            if (extension == QLatin1String(ext))
                return &row;
    return nullptr;
}

QString rowName(const ExtensionRow& row, bool english)
{
    return QString::fromUtf8(english ? row.english : row.chinese);
}

ClassifyResult failure(const QString& error) { return ClassifyResult{QString(), QString(), 0.0, error}; }

// What a classification of a stopped job gives: no category, and no model call was made for it.
ClassifyResult cancelled() { return failure(QString::fromUtf8("已取消")); }

// The longest category or subcategory taken from an answer: the length a folder name keeps anyway.
constexpr int kMaxNameChars = 100;

// A name from a model's answer without control characters (a NUL would cut the folder path short) and
// reordering marks (a name would show as another), trimmed and cut to kMaxNameChars; empty when nothing
// usable is left.
QString cleanAnswerName(const QString& raw)
{
    // The limits count UTF-16 units while the final cut counts code points. A code point takes up
    // to two units, so 100 of them need at most 200, and the loop may stop at 202.
    QString name;
    name.reserve(std::min<qsizetype>(raw.size(), kMaxNameChars * 2 + 2));
    for (const QChar c : raw.trimmed()) {
        if (!isNameBreakingCharacter(c))
            name += c;
        if (name.size() > kMaxNameChars * 2 + 1)
            break; // enough for kMaxNameChars code points and a trimmed blank
    }
    // Trimmed twice: dropping characters can expose blanks at the ends before the cut, and the cut
    // itself can end on a blank.
    return leftCodePoints(name.trimmed(), kMaxNameChars).trimmed();
}

QString localDate(const struct timespec& when)
{
    return QDateTime::fromSecsSinceEpoch(when.tv_sec).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

FileClassifier::FileClassifier(std::shared_ptr<AIClientFactory> client_factory,
    std::shared_ptr<ContentExtractor> extractor, ClassifyConfig config)
    : m_factory(std::move(client_factory))
    , m_extractor(std::move(extractor))
    , m_config(std::move(config))
{
}

ClassifyResult FileClassifier::classify(const QString& file_path) const
{
    // Taken before the try block because the handler needs the name for its log line and the
    // extension for the fallback.
    const FileNameParts parts = FileNameParts::of(file_path);
    try {
        // The job's stop is looked at before each step that may reach a model.
        if (stopRequested())
            return cancelled();
        // Empty content is no obstacle: the later prompts still carry the file name.
        const QString content = readContent(file_path, parts.name);
        if (m_config.match_existing && m_config.existing_categories && !m_config.existing_categories->isEmpty()) {
            if (stopRequested())
                return cancelled();
            // A match ends the work after one model call. No match, or a failed call, gives
            // nothing here and the full classification follows.
            if (std::optional<ClassifyResult> matched = matchExisting(content, parts.name))
                return *matched;
        }
        if (stopRequested())
            return cancelled();
        return classifyWithModel(file_path, parts.name, content);
    } catch (...) {
        // Catches what the inner handlers do not, such as an exception from the extraction, so the
        // file still gets a category from its extension.
        const Error error = Error::fromCurrentException();
        logger().error(QString::fromUtf8("[Classifier] 文件 %1 分类失败: %2: %3").arg(parts.name, error.kind(), error.text()));
        return extensionFallback(parts.extension.toLower(), m_config.language);
    }
}

ClassifyResult FileClassifier::classify_folder(const QString& folder_path, const QString& folder_name) const
{
    Q_UNUSED(folder_path); // only the name is sent; the folder's contents are not read
    if (stopRequested())
        return cancelled();
    try {
        const PromptPair prompt = PromptEngine::classify_folder(m_config.language, folder_name, QString(), m_config.custom_prompt);
        const ClassifyResult result = parse_response(ask(prompt, 60), folder_name);
        if (result.success())
            return result;
    } catch (...) {
        // The stop is tested first, so that a call broken off by it is reported as cancelled and
        // is not counted as a fallback.
        if (stopRequested())
            return cancelled();
        const Error error = Error::fromCurrentException();
        logger().error(QString::fromUtf8("[Classifier] 文件夹 %1 分类失败: %2").arg(folder_name, error.text()));
        noteFallback();
    }
    // Reached after an exception and also after an answer that parsed to a failure. The folder
    // keeps its own name as subcategory, and the low 0.3 marks the result as a default.
    return ClassifyResult{m_config.language == QLatin1String("Chinese") ? QString::fromUtf8("其他") : QStringLiteral("Other"),
        folder_name, 0.3, std::nullopt};
}

QString FileClassifier::readContent(const QString& file_path, const QString& filename) const
{
    // Without a refined rule the content is read; a rule that does not need it saves the
    // extraction.
    if (m_config.refined_info && !m_config.refined_info->needsContent())
        return {};
    // The time limit keeps one hostile document from holding a worker far past the item limit.
    const std::optional<double> limit = m_config.extraction_time_limit ? m_config.extraction_time_limit(file_path) : std::nullopt;
    const ExtractionResult extracted = m_extractor->extract_with_timeout(file_path, m_config.speed_mode ? 2000 : 5000, limit);
    // An extraction error is only logged. Classification goes on with empty content instead of
    // failing the file.
    if (extracted.error) {
        logger().warning(QString::fromUtf8("[Classifier] 内容提取失败: %1: %2").arg(filename, *extracted.error));
        return {};
    }
    return extracted.text;
}

std::optional<ClassifyResult> FileClassifier::matchExisting(const QString& content, const QString& filename) const
{
    try {
        const PromptPair prompt = PromptEngine::match_existing(m_config.language, content, *m_config.existing_categories,
            m_config.custom_prompt, filename, m_config.reference_items);
        QString answer = ask(prompt, 30).trimmed();
        // Strips runs of quotes at both ends. The answer is trimmed beforehand because the pattern
        // is anchored: a trailing newline would otherwise shield the closing quote.
        static const QRegularExpression quotes(QStringLiteral("^[\"']+|[\"']+$"));
        answer.remove(quotes);
        answer = cleanAnswerName(answer);
        // An accepted answer becomes the category with full confidence and the subcategory
        // "general", since this prompt asks for a category alone.
        if (!answer.isEmpty() && !PromptEngine::isNoMatchAnswer(answer))
            return ClassifyResult{answer, QStringLiteral("general"), 1.0, std::nullopt};
    } catch (...) {
        // The exception stops here on purpose of the flow: returning nothing lets classify go on
        // to the general prompt.
        logger().warning(QString::fromUtf8("[Classifier] 匹配已有分类失败: %1").arg(Error::fromCurrentException().text()));
    }
    return std::nullopt;
}

ClassifyResult FileClassifier::classifyWithModel(const QString& file_path, const QString& filename, const QString& content) const
{
    const QString fileType = FileNameParts::of(file_path).extension.toLower();
    // A custom prompt of blanks counts as none. One without a refined rule still travels in the
    // general prompt below; only both together select the custom-rule path.
    const bool hasRule = m_config.custom_prompt && !m_config.custom_prompt->trimmed().isEmpty();
    if (hasRule && m_config.refined_info)
        return classifyByCustomRule(file_path, filename, fileType, content);

    try {
        const PromptPair prompt = PromptEngine::classify(m_config.language, content, filename, fileType, m_config.custom_prompt);
        // An unreadable answer comes back as a failure without an exception and drops to the
        // extension table below.
        const ClassifyResult result = parse_response(ask(prompt, 60), filename);
        if (result.success())
            return result;
    } catch (...) {
        if (stopRequested())
            return cancelled();
        logger().error(QString::fromUtf8("[Classifier] AI分类异常: %1: %2").arg(filename, Error::fromCurrentException().text()));
        noteFallback();
    }
    return extensionFallback(fileType, m_config.language);
}

// Describes the file in labelled lines chosen by the rule's dimension, and sends them in the place
// where the general prompt carries the content. With no usable answer, the dimension also decides
// the fallback.
ClassifyResult FileClassifier::classifyByCustomRule(
    const QString& file_path, const QString& filename, const QString& fileType, const QString& content) const
{
    const bool en = english();
    const RefinedRule& rule = *m_config.refined_info;
    const QString dimension = rule.dimension();

    QStringList lines;
    lines << (en ? QStringLiteral("Filename: ") : QString::fromUtf8("文件名: ")) + filename;
    lines << (en ? QStringLiteral("Extension: ") : QString::fromUtf8("扩展名: ")) + fileType;
    struct stat info {};
    // A failed stat only leaves out the date or size lines; the request is still sent.
    const bool statOk = ::stat(QFile::encodeName(file_path).constData(), &info) == 0;
    if (dimension == QLatin1String("time") && statOk) {
        lines << (en ? QStringLiteral("Modified: ") : QString::fromUtf8("修改时间: ")) + localDate(info.st_mtim);
        lines << (en ? QStringLiteral("Created: ") : QString::fromUtf8("创建时间: ")) + localDate(info.st_ctim);
    }
    if (dimension == QLatin1String("size") && statOk) {
        const double size = double(info.st_size);
        const QString label = en ? QStringLiteral("File size: ") : QString::fromUtf8("文件大小: ");
        // Below 1048576 bytes the size is shown in KB, from there on in MB: 1536 gives "1.5 KB"
        // and 1572864 gives "1.5 MB".
        lines << (size < 1048576.0 ? label + QString::number(size / 1024.0, 'f', 1) + QStringLiteral(" KB")
                                   : label + QString::number(size / 1048576.0, 'f', 1) + QStringLiteral(" MB"));
    }
    // The leading newline, added to the one from the join, sets the content off by a blank line.
    // At most 2000 code points are sent.
    if (rule.needsContent() && !content.isEmpty())
        lines << QString() + QLatin1Char('\n') + (en ? QStringLiteral("File content:") : QString::fromUtf8("文件内容:"))
                + QLatin1Char('\n') + leftCodePoints(content, 2000);

    try {
        // The name and extension travel on beside the analysis, so a rule that needs no content still
        // shows the model what the file is.
        const PromptPair prompt = PromptEngine::classify(m_config.language, lines.join(QLatin1Char('\n')), filename, fileType,
            m_config.custom_prompt, m_config.refined_info, m_config.existing_categories);
        const ClassifyResult result = parse_response(ask(prompt, 60), filename);
        if (result.success())
            return result;
    } catch (...) {
        if (stopRequested())
            return cancelled();
        logger().error(QString::fromUtf8("[Classifier] 自定义分类异常: %1: %2").arg(filename, Error::fromCurrentException().text()));
        noteFallback();
    }
    // The type can be told from the extension alone, so this rule gets a real answer without the
    // model; other dimensions end in a holding category at 0.5.
    if (dimension == QLatin1String("type"))
        return fileTypeFallback(fileType, m_config.language);
    return ClassifyResult{en ? QStringLiteral("Uncategorized") : QString::fromUtf8("待整理"), QStringLiteral("general"), 0.5, std::nullopt};
}

// The single way to the model. It passes 2 as the attempt count along with the caller's time
// limit, and rethrows failures so that each caller picks its own fallback.
QString FileClassifier::ask(const PromptPair& prompt, int timeoutSeconds) const
{
    const ChatMessages messages{ChatMessage::system(prompt.system), ChatMessage::user(prompt.user)};
    try {
        QString answer = m_factory->call_with_retry(messages, 2, timeoutSeconds);
        // Success means that an answer arrived, recorded before anyone parses it; an answer that
        // later proves unusable remains a successful call in the ledger.
        if (m_config.call_ledger)
            m_config.call_ledger->recordSuccess();
        return answer;
    } catch (...) {
        // A call the job's stop kept from starting is no failure of the model.
        if (m_config.call_ledger && !stopRequested())
            m_config.call_ledger->recordFailure(Error::fromCurrentException());
        throw;
    }
}

bool FileClassifier::stopRequested() const
{
    // Without a factory there is nothing to ask, and the job counts as not stopped.
    return m_factory && m_factory->stop_requested();
}

void FileClassifier::noteFallback() const
{
    if (m_config.call_ledger)
        m_config.call_ledger->recordFallback();
}

// Reads an answer in two passes: first a JSON object anywhere in the text, then the first short
// plain line. It returns a failure when neither yields a category, and throws when a name field in
// the object is not text.
ClassifyResult FileClassifier::parse_response(const QString& response, const QString& filename)
{
    Q_UNUSED(filename);
    if (response.isEmpty())
        return failure(QString::fromUtf8("空响应"));

    const qsizetype open = response.indexOf(QLatin1Char('{'));
    // Takes the text from the first opening brace to the next closing one, so prose or code fences
    // around the object do no harm. It fits a flat object: a nested one is cut at its inner brace,
    // does not parse, and leaves the line search.
    const qsizetype close = open < 0 ? -1 : response.indexOf(QLatin1Char('}'), open);
    if (close >= 0) {
        const std::string span = response.mid(open, close - open + 1).toStdString();
        // The nesting is checked before parsing. Nesting that is too deep gives a null value and
        // malformed text a discarded one, as exceptions are switched off; both fail the object
        // test below.
        const nlohmann::json data = jsonNestingWithin(span) ? nlohmann::json::parse(span, nullptr, false) : nlohmann::json();
        if (data.is_object()) {
            auto textField = [&](const char* key, const QString& fallback) {
                const auto it = data.find(key);
                if (it == data.end())
                    return fallback;
                // A category such as 5 throws instead of reaching the line search. The caller's
                // handler then treats it like a failed call and uses its fallback.
                if (!it->is_string())
                    throw Error(QStringLiteral("TypeError"), QStringLiteral("'%1' is not text").arg(QLatin1String(key)));
                return cleanAnswerName(QString::fromStdString(it->get<std::string>()));
            };
            const QString category = textField("category", QString());
            QString subcategory = textField("subcategory", QStringLiteral("general"));
            // A number, or a number written as text; anything else is not a confidence.
            std::optional<double> confidence = 0.8;
            // A missing confidence stays at 0.8, and the text "0.9" counts as 0.9. `true` or
            // "high" clears the value, which rejects the whole object and moves on to the line
            // search.
            if (const auto conf = data.find("confidence"); conf != data.end()) {
                bool ok = conf->is_number() && !conf->is_boolean();
                confidence = ok ? conf->get<double>() : 0.0;
                if (conf->is_string())
                    confidence = QString::fromStdString(conf->get<std::string>()).trimmed().toDouble(&ok);
                if (!ok)
                    confidence.reset();
            }
            if (!category.isEmpty() && confidence) {
                // The default above covers only a missing key; this covers a subcategory that was
                // blank or lost everything in cleaning.
                if (subcategory.isEmpty())
                    subcategory = QStringLiteral("general");
                // The range is forced, not checked: 0.2 becomes 0.5 and 95 becomes 1.0.
                return ClassifyResult{category, subcategory, std::clamp(*confidence, 0.5, 1.0), std::nullopt};
            }
        }
    }

    // For an answer of "# Result" followed by "Contracts", the heading is skipped and "Contracts"
    // is taken at 0.7. Lines of 50 or more code points are passed over, as they read as sentences
    // and not as names.
    for (const QString& rawLine : response.split(QLatin1Char('\n'))) {
        const QString line = cleanAnswerName(rawLine.trimmed().left(200));
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('{')) && !line.startsWith(QLatin1Char('#'))
            && codePointCount(line) < 50)
            return ClassifyResult{line, QStringLiteral("general"), 0.7, std::nullopt};
    }
    return failure(QString::fromUtf8("无法解析响应: ") + leftCodePoints(response, 100));
}

// Expects a lower-case extension with its dot. Only exactly "English" selects the English names; a
// known extension scores 0.5, an unknown one 0.3.
ClassifyResult FileClassifier::extensionFallback(const QString& extension, const QString& language)
{
    const bool en = language == QLatin1String("English");
    if (const ExtensionRow* row = findRow(kExtensionFallback, extension))
        return ClassifyResult{rowName(*row, en), QStringLiteral("general"), 0.5, std::nullopt};
    return ClassifyResult{en ? QStringLiteral("Documents") : QString::fromUtf8("文档资料"), QStringLiteral("general"), 0.3, std::nullopt};
}

ClassifyResult FileClassifier::fileTypeFallback(const QString& extension, const QString& language)
{
    const bool en = language == QLatin1String("English");
    QString name;
    if (const ExtensionRow* row = findRow(kFileTypeFallback, extension))
        name = rowName(*row, en);
    else if (extension.size() > 1)
        name = extension.mid(1).toUpper();
    else
        name = en ? QStringLiteral("Unknown") : QString::fromUtf8("未知类型");
    // The confidence is high even for a self-named type, because the extension itself is what the
    // rule sorts by.
    return ClassifyResult{name, QStringLiteral("general"), 0.95, std::nullopt};
}

} // namespace zev
