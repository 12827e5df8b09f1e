/*
 * Asks a chat model for a file's category, subcategory and confidence, or for its place in a list
 * of existing categories, and adds a few folder and file helpers. Requests are built from the
 * content and filename that the reference items select, and classification answers go through
 * readers that grow more tolerant with each attempt. The safe_ entry points call the built-in
 * adapter directly and other models under a time limit, log the outcome and raise errors again.
 * Beneath them, the classify and match functions turn a failed model call into a fallback result.
 * Classification changes the limits on the model object while it runs.
 */
#include "older/document_classifier.h"

#include "common/text_cut.h"
#include "models/ollama_client.h"
#include "older/classifier_texts.h"
#include "older/client_setup.h"
#include "older/time_limits.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace zev::older {

using namespace classifier_texts;

namespace {

// The comparison is exact and case-sensitive, so "english" or an unknown language selects the
// Chinese texts.
bool english(const QString& language)
{
    return language == QLatin1String("English");
}

QString fallbackCategory(bool en)
{
    return en ? QStringLiteral("Documents") : QStringLiteral("文档资料");
}

// A set but empty text counts as absent, and a true result means the optional may be dereferenced.
bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The body of the first fence: from "```json" to the next fence, else between the first two fences
// (to the end when the second is missing). Trimmed; the text itself when there is no fence.
QString unwrapFence(const QString& text)
{
    const QString fence = QStringLiteral("```");
    const qsizetype jsonFence = text.indexOf(QStringLiteral("```json"));
    // The tagged fence wins even when a plain fence stands before it, so an earlier code sample
    // does not hide the JSON.
    if (jsonFence >= 0) {
        // 7 is the length of the marker with its json tag. The search for the closing fence must
        // start behind it, or it would find the opening one again. The plain case below skips 3
        // for the same reason.
        const qsizetype start = jsonFence + 7;
        const qsizetype end = text.indexOf(fence, start);
        return (end < 0 ? text.mid(start) : text.mid(start, end - start)).trimmed();
    }
    const qsizetype first = text.indexOf(fence);
    if (first >= 0) {
        const qsizetype start = first + 3;
        const qsizetype end = text.indexOf(fence, start);
        return (end < 0 ? text.mid(start) : text.mid(start, end - start)).trimmed();
    }
    return text.trimmed();
}

// Malformed text raises the parser's own exception, while valid JSON of another shape, such as a
// list or a bare number, raises the Error below. The ordered type keeps the model's field order in
// the dumps that are logged.
nlohmann::ordered_json parseObject(const QString& text)
{
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.toStdString());
    if (!parsed.is_object())
        throw Error(QStringLiteral("JSONDecodeError"), QStringLiteral("answer is not a JSON object"));
    return parsed;
}

// The value must be a string, since get throws on another type. Callers test is_string first.
QString jsonText(const nlohmann::ordered_json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// Strict: one object with the three fields, category and subcategory texts, confidence a number.
FileClassification readStrict(const QString& answer)
{
    const nlohmann::ordered_json object = parseObject(unwrapFence(answer));
    const auto category = object.find("category");
    const auto subcategory = object.find("subcategory");
    const auto confidence = object.find("confidence");
    // A confidence given as text, such as "0.9", is refused here and left to the lenient reader of
    // a later attempt. Additional fields are ignored, and the confidence is not held to a range.
    if (category == object.end() || !category->is_string() || subcategory == object.end() || !subcategory->is_string()
        || confidence == object.end() || !confidence->is_number())
        throw Error(QStringLiteral("ValidationError"), QStringLiteral("the answer lacks category, subcategory or confidence"));
    return {jsonText(*category), jsonText(*subcategory), confidence->get<double>()};
}

// Accepts a number or a text that is wholly a number after trimming: " 0.85 " gives 0.85, while
// "85%", null and true raise the ValueError.
double numberOf(const nlohmann::ordered_json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double number = jsonText(value).trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    throw Error(QStringLiteral("ValueError"), QStringLiteral("could not convert confidence to float: ") + QString::fromStdString(value.dump()));
}

// Lenient: the fence body parsed as one object, the capitalised names taken over and missing fields filled.
FileClassification readLenient(const QString& answer, bool en)
{
    nlohmann::ordered_json object = parseObject(unwrapFence(answer));
    // A Description field marks an answer for which a missing subcategory becomes "general" and a
    // missing confidence 0.8. With Category "Finance" and a Description alone, the result is
    // Finance, general, 0.8.
    const bool described = object.contains("Description");
    // The lower-case field wins when both spellings are there. The capitalised names must be taken
    // over before the defaults are filled in, because a default would make the field look present
    // and the model's own value would be lost.
    if (!object.contains("category") && object.contains("Category"))
        object["category"] = object["Category"];
    if (!object.contains("subcategory") && object.contains("Subcategory"))
        object["subcategory"] = object["Subcategory"];
    if (described && !object.contains("subcategory"))
        object["subcategory"] = "general";
    if (!object.contains("confidence") && object.contains("Confidence"))
        object["confidence"] = object["Confidence"];
    if (described && !object.contains("confidence"))
        object["confidence"] = 0.8;
    // Whatever is still absent gets a default, so even an empty object yields a classification:
    // the fallback category, "general" and 0.7. The object is logged before filling, which shows
    // what the model really sent.
    if (!object.contains("category") || !object.contains("subcategory") || !object.contains("confidence")) {
        logger().warning(QStringLiteral("JSON缺少必要字段，尝试从现有字段构建: ") + QString::fromStdString(object.dump()));
        if (!object.contains("category"))
            object["category"] = fallbackCategory(en).toStdString();
        if (!object.contains("subcategory"))
            object["subcategory"] = "general";
        if (!object.contains("confidence"))
            object["confidence"] = 0.7;
    }
    // Defaults replace missing fields, not wrongly typed ones: a category of null is present and
    // therefore fails here.
    if (!object["category"].is_string() || !object["subcategory"].is_string())
        throw Error(QStringLiteral("ValidationError"), QStringLiteral("category and subcategory must be texts"));
    return {jsonText(object["category"]), jsonText(object["subcategory"]), numberOf(object["confidence"])};
}

// Simple: the values after the words category, subcategory and confidence, wherever they stand.
FileClassification readSimple(const QString& answer, bool en)
{
    // The patterns are built once, on first use. Category and subcategory need a value in double
    // quotes, confidence a bare run of digits and dots. The text Category: "Invoices", confidence:
    // 0.9 gives Invoices, general, 0.9, although it is no JSON.
    static const QRegularExpression category(QStringLiteral(R"re(category"?\s*:\s*"([^"]*)")re"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression subcategory(QStringLiteral(R"re(subcategory"?\s*:\s*"([^"]*)")re"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression confidence(QStringLiteral(R"re(confidence"?\s*:\s*([\d.]+))re"), QRegularExpression::CaseInsensitiveOption);
    // These values stand for whatever the patterns do not find, so an answer without any of the
    // words is still accepted, with confidence 0.5.
    FileClassification result{fallbackCategory(en), QStringLiteral("general"), 0.5};
    if (const auto m = category.match(answer); m.hasMatch())
        result.category = m.captured(1);
    if (const auto m = subcategory.match(answer); m.hasMatch())
        result.subcategory = m.captured(1);
    if (const auto m = confidence.match(answer); m.hasMatch()) {
        bool ok = false;
        result.confidence = m.captured(1).toDouble(&ok);
        // Reached when the digits and dots do not form one number, as in 0.8.1.
        if (!ok)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("could not convert string to float: '") + m.captured(1) + QStringLiteral("'"));
    }
    return result;
}

// The note depends on the filename and content items alone. Without the filename item there is no
// note, and the type item has no influence.
QString referenceNote(const ReferenceItems& items, bool en)
{
    if (!items.content && items.filename)
        return QStringLiteral("\n\n") + (en ? EN_FILENAME_NOTE : ZH_FILENAME_NOTE);
    if (items.content && items.filename)
        return QStringLiteral("\n\n") + (en ? EN_BOTH_NOTE : ZH_BOTH_NOTE);
    return QString();
}

// Builds the text to be classified: the content first, marked as most important, then filename and
// type as weaker hints. An item that is selected but has no value is left out.
QString analysisText(const QString& content, const std::optional<QString>& filename, const ReferenceItems& items)
{
    QString text;
    if (items.content && !content.isEmpty())
        text += QStringLiteral("【文件内容】（最重要参考）\n") + content + QStringLiteral("\n\n");
    QStringList hints;
    if (items.filename && present(filename))
        hints << QStringLiteral("文件名：") + *filename;
    if (items.type && present(filename)) {
        // "Report.PDF" gives ".pdf". A name without a dot gives no hint, and neither does one
        // ending in a dot, whose suffix is the dot alone.
        const qsizetype dot = filename->lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot >= 0 ? filename->mid(dot).toLower() : QString();
        if (suffix.size() > 1)
            hints << QStringLiteral("文件类型：") + suffix;
    }
    if (!hints.isEmpty())
        text += QStringLiteral("【辅助参考】（权重较低）\n") + hints.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // With the filename but not the content selected, this replaces everything gathered so far,
    // the type hint included. If nothing was gathered, the content is used even though its item is
    // off, and an empty content leaves the filename line.
    if (!items.content && items.filename && present(filename))
        text = QStringLiteral("【仅根据文件名分类】\n文件名：") + *filename;
    else if (text.isEmpty())
        text = !content.isEmpty() ? content : QStringLiteral("文件名：") + filename.value_or(QString());
    return text;
}

// Returns one system and one user message. The model may be null here, since it is only tested for
// being the built-in adapter.
ChatMessages classificationMessages(const QString& content, const ChatModelPtr& llm, const std::optional<QString>& custom_prompt,
    const std::optional<QString>& filename, const ReferenceItems& items, bool en)
{
    QString analysis = analysisText(content, filename, items);
    const bool hasRule = present(custom_prompt);
    QString system;
    if (_is_local_llm(llm)) {
        if (hasRule)
            system = en ? QStringLiteral("Classify files by user rules. Output JSON only.\nRules: ") + *custom_prompt + QLatin1Char('\n') + EN_SHORT_RULE_JSON
                        : QStringLiteral("按用户规则分类文件，仅输出JSON。\n规则：") + *custom_prompt + QLatin1Char('\n') + ZH_SHORT_RULE_JSON;
        else
            system = en ? EN_SHORT : ZH_SHORT;
        // The built-in adapter gets the short prompts and at most 1200 code points. The content
        // stands in front, so with a long document the filename and type hints behind it are cut
        // off first.
        analysis = leftCodePoints(analysis, 1200);
        logger().debug(QStringLiteral("🔧 本地模型：内容已截断至 1200 字符"));
    } else if (hasRule) {
        // The user's rule comes before the general requirements, and the answer format closes the
        // prompt, as it does without a rule.
        system = (en ? EN_RULE_HEAD : ZH_RULE_HEAD) + QLatin1Char('\n') + *custom_prompt + QStringLiteral("\n\n")
            + (en ? EN_RULE_REQUIREMENTS : ZH_RULE_REQUIREMENTS) + QLatin1Char('\n') + referenceNote(items, en) + QStringLiteral("\n\n")
            + QLatin1Char('\n') + (en ? EN_FORMAT : ZH_FORMAT);
    } else {
        system = (en ? EN_BASE : ZH_BASE) + referenceNote(items, en) + QLatin1Char('\n') + (en ? EN_FORMAT : ZH_FORMAT);
    }
    const QString request = en ? QStringLiteral("Please classify the following information, create broad and general categories, avoid excessive subdivision:")
                               : QStringLiteral("请对以下信息进行分类，创建宽泛且通用的类别，避免过度细分：");
    return {ChatMessage::system(system), ChatMessage::user(request + QStringLiteral("\n\n") + analysis)};
}

// The stand-in when no call gave a readable answer; `failure` is the last one.
FileClassification failedClassification(bool en, const QString& failure)
{
    // 0.3 lies below the confidences the readers fill in themselves (0.5, 0.7 and 0.8). The
    // readers leave the fourth member alone, so the failure text tells this result from a real
    // answer.
    return {fallbackCategory(en), QStringLiteral("general"), 0.3, failure};
}

QString send(const ChatModelPtr& llm, const ChatMessages& messages)
{
    return llm->invoke(messages).content;
}

// Sends the same messages at most twice: the first answer is read strictly, the second is cleaned
// and read leniently. Failures of both calls end in the fallback result.
FileClassification classifyWithCompletionClient(const ChatModelPtr& llm, const ChatMessages& messages, bool en)
{
    try {
        return readStrict(send(llm, messages));
    } catch (...) {
        logger().error(QStringLiteral("Ollama完整链式调用失败，尝试直接解析模型输出: ") + Error::fromCurrentException().describe());
    }
    try {
        // The first answer is not kept, so this is a new request and may bring a different text.
        const QString text = unwrapFence(clean_llm_response(send(llm, messages)));
        // The inner try exists to log the raw text, which is known only here. Throwing again hands
        // the failure to the outer handler, which builds the result.
        try {
            return readLenient(text, en);
        } catch (...) {
            logger().error(QStringLiteral("JSON解析失败: ") + Error::fromCurrentException().describe() + QStringLiteral("，原始文本: ") + text);
            throw;
        }
    } catch (...) {
        const QString failure = Error::fromCurrentException().describe();
        logger().error(QStringLiteral("备用解析方法也失败: ") + failure);
        logger().error(QStringLiteral("Ollama分类过程出错: ") + failure);
        return failedClassification(en, failure);
    }
}

// Puts the model's request limit and retry count back however the classification ends.
class SavedModelLimits final {
public:
    // The model must not be null, because its current limits are read at once.
    explicit SavedModelLimits(ChatModelPtr llm)
        : m_llm(std::move(llm))
        , m_timeout(m_llm->request_timeout())
        , m_retries(m_llm->max_retries())
    {
    }
    // Runs on the early returns out of the attempt loop as well as after the last failure.
    ~SavedModelLimits()
    {
        m_llm->set_request_timeout(m_timeout);
        m_llm->set_max_retries(m_retries);
    }
    // A copy would put the limits back a second time, possibly over newer values.
    SavedModelLimits(const SavedModelLimits&) = delete;
    SavedModelLimits& operator=(const SavedModelLimits&) = delete;

private:
    // Must stay declared before the two numbers: members are initialised in declaration order, and
    // both are read through this pointer.
    ChatModelPtr m_llm;
    int m_timeout;
    int m_retries;
};

} // namespace

// Looks for fragments in the lower-cased text, so "HTTP 429" and "Rate limit reached" both count.
// "quota exceeded" counts only when the caller asks for it.
bool isRateLimitFailure(const QString& text, bool countQuota)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("429")) || lower.contains(QLatin1String("too many requests"))
        || lower.contains(QLatin1String("rate limit")) || (countQuota && lower.contains(QLatin1String("quota exceeded")));
}

// A null model counts as not local. The safe_ functions then take the timed path, and the
// functions below handle the missing model.
bool _is_local_llm(const ChatModelPtr& llm)
{
    return llm && llm->isBuiltinAdapter();
}

// Makes up to three attempts and returns the first readable answer: strict reading, lenient
// reading of a new answer to the same messages, then a shorter request read by patterns. A failed
// attempt is logged and remembered, not raised.
FileClassification classify_document(const QString& content, const ChatModelPtr& llm, const std::optional<QString>& custom_prompt,
    const std::optional<QString>& filename, const std::optional<ReferenceItems>& reference_items, const QString& language)
{
    const bool en = english(language);
    const ReferenceItems items = reference_items.value_or(ReferenceItems{});
    const ChatMessages messages = classificationMessages(content, llm, custom_prompt, filename, items, en);
    // Must come before the code below, which dereferences the model.
    if (!llm)
        return failedClassification(en, QStringLiteral("ValueError: no chat model"));
    // The completion client leaves here, with its limits unchanged and without the three-attempt
    // loop.
    if (dynamic_cast<const OllamaCompletionClient*>(llm.get()))
        return classifyWithCompletionClient(llm, messages, en);

    // The limits belong to the model object, so restoring them works only if one classification at
    // a time uses that object.
    SavedModelLimits saved(llm);
    // Measured on the uncut text, also for the built-in adapter. A length of 800 gives a limit of
    // 60, 801 to 1500 gives 90, and 1501 or more gives 120.
    const qsizetype analysisLength = codePointCount(analysisText(content, filename, items));
    llm->set_request_timeout(analysisLength > 1500 ? 120 : (analysisLength > 800 ? 90 : 60));
    llm->set_max_retries(3);

    // The request for the third attempt carries neither the custom prompt nor the reference notes,
    // and its text is cut to 1000 code points.
    const QString simpleSystem = en ? EN_SIMPLE_SYSTEM : ZH_SIMPLE_SYSTEM;
    const QString simpleRequest = (en ? QStringLiteral("Please classify this document: ") : QStringLiteral("请分类这个文档："))
        + leftCodePoints(analysisText(content, filename, items), 1000);
    QString lastFailure;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            // Only the sending is inside the rate-limit retry. An unreadable answer therefore goes
            // on to the next, more tolerant attempt instead of repeating this one.
            if (attempt == 1)
                return readStrict(retry_on_rate_limit([&] { return send(llm, messages); }, 3));
            if (attempt == 2)
                return readLenient(retry_on_rate_limit([&] { return send(llm, messages); }, 3), en);
            const ChatMessages simple{ChatMessage::system(simpleSystem), ChatMessage::user(simpleRequest)};
            return readSimple(retry_on_rate_limit([&] { return send(llm, simple); }, 3), en);
        } catch (...) {
            const Error failure = Error::fromCurrentException();
            lastFailure = failure.describe();
            // Decides the log wording and whether a pause follows: a rate-limited attempt goes
            // straight on to the next one.
            const bool rateLimited = isRateLimitFailure(failure.text());
            logger().warning(QStringLiteral("分类尝试 ") + QString::number(attempt)
                + (rateLimited ? QStringLiteral(" 遇到速率限制: ") : QStringLiteral(" 失败: ")) + failure.describe());
            // No pause after the last attempt, as nothing is left to wait for.
            if (attempt == 3) {
                logger().error(QStringLiteral("分类过程出错: ") + failure.describe());
            } else if (!rateLimited) {
                const OlderTimings t = timings();
                sleepSeconds(attempt == 1 ? t.retry_pause_first : t.retry_pause_second);
            }
        }
    }
    return failedClassification(en, lastFailure);
}

// Returns the model's cleaned answer without checking it against the list, so a caller must expect
// a text that is none of the existing categories.
QString match_existing_categories(const QString& content, const QStringList& existing_categories, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt, const std::optional<QString>& filename,
    const std::optional<ReferenceItems>& reference_items, const QString& language)
{
    const bool en = english(language);
    // The no-match text depends on the language, so callers have to compare with the one for the
    // language they passed.
    const QString noMatch = en ? QStringLiteral("No Match") : QStringLiteral("未匹配");
    const ReferenceItems items = reference_items.value_or(ReferenceItems{});
    QString analysis;
    if (items.filename && present(filename))
        analysis += QStringLiteral("文件名：") + *filename + QStringLiteral("\n\n");
    if (items.content && !content.isEmpty())
        analysis += content;
    // With the filename as the only source, this replaces the version above that ends in blank
    // lines for content to follow.
    if (!items.content && items.filename && present(filename))
        analysis = QStringLiteral("文件名：") + *filename;
    // Falls back to the content even when its item is off, so a request is given up only when
    // there is no text at all. The type item plays no part in matching.
    if (analysis.isEmpty())
        analysis = content;
    // Returns before the model is touched, so empty input costs no request.
    if (analysis.isEmpty()) {
        logger().warning(QStringLiteral("警告：没有提供有效的分析内容，无法进行匹配"));
        return noMatch;
    }

    QString system = en ? EN_MATCH_SYSTEM : ZH_MATCH_SYSTEM;
    if (!items.content && items.filename)
        system += QStringLiteral("\n\n") + (en ? EN_MATCH_FILENAME_NOTE : ZH_MATCH_FILENAME_NOTE);
    else if (items.content && items.filename)
        system += QStringLiteral("\n\n") + (en ? EN_MATCH_BOTH_NOTE : ZH_MATCH_BOTH_NOTE);

    QString request = (en ? QStringLiteral("Analysis information:\n") : QStringLiteral("分析信息：\n")) + analysis + QStringLiteral("\n\n")
        + (en ? QStringLiteral("Available classification list:\n") : QStringLiteral("可选的分类列表：\n"))
        + existing_categories.join(QLatin1Char('\n'));
    // The user's requirements go in front of the analysis in the user message, whereas
    // classification puts them in the system message.
    if (present(custom_prompt))
        request = (en ? QStringLiteral("Please classify according to the following requirements:\n") : QStringLiteral("请按照以下要求进行分类：\n"))
            + *custom_prompt + QStringLiteral("\n\n") + request;

    try {
        // Thrown inside the try on purpose: a missing model is logged and ends in the no-match
        // text like a failed call.
        if (!llm)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("no chat model"));
        const ChatMessages messages{ChatMessage::system(system), ChatMessage::user(request)};
        return clean_llm_response(retry_on_rate_limit([&] { return send(llm, messages); }, 3));
    } catch (...) {
        const Error failure = Error::fromCurrentException();
        logger().error((isRateLimitFailure(failure.text()) ? QStringLiteral("匹配分类时遇到速率限制错误，重试失败: ")
                                                             : QStringLiteral("匹配分类时出错: "))
            + failure.describe());
        return noMatch;
    }
}

FileClassification _safe_classify_document_with_timeout(const QString& content, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt, const std::optional<QString>& filename,
    const std::optional<ReferenceItems>& reference_items, const QString& language)
{
    // The limit covers the whole classification, with its attempts and the pauses between them,
    // not a single request. It is read from the timings on each call.
    return timeout_decorator(QStringLiteral("classify_document"), &classify_document, timings().decorator_limit)(
        content, llm, custom_prompt, filename, reference_items, language);
}

QString _safe_match_existing_categories_with_timeout(const QString& content, const QStringList& existing_categories,
    const ChatModelPtr& llm, const std::optional<QString>& custom_prompt, const std::optional<QString>& filename,
    const std::optional<ReferenceItems>& reference_items, const QString& language)
{
    // As for classification, the limit spans the whole match, including its rate-limit retries.
    return timeout_decorator(QStringLiteral("match_existing_categories"), &match_existing_categories, timings().decorator_limit)(
        content, existing_categories, llm, custom_prompt, filename, reference_items, language);
}

FileClassification safe_classify_document(const QString& content, const ChatModelPtr& llm, const std::optional<QString>& custom_prompt,
    const std::optional<QString>& filename, const std::optional<ReferenceItems>& reference_items, const QString& language)
{
    const QString name = filename.value_or(QString());
    logger().info(QStringLiteral("🏷️ [AI分类-开始] 文件名=") + name + QStringLiteral(" 内容长度=") + QString::number(codePointCount(content))
        + QStringLiteral(" 语言=") + language);
    logger().info(QStringLiteral("🏷️ [AI分类-参数] 自定义提示=") + (present(custom_prompt) ? QStringLiteral("有") : QStringLiteral("无"))
        + QStringLiteral(" 参考项=") + (reference_items ? QStringLiteral("有") : QStringLiteral("无")));
    _debug_log_llm(QStringLiteral("开始分类..."));
    const double started = olderClock();
    try {
        // The built-in adapter runs without an overall limit, in the calling thread.
        const FileClassification result = _is_local_llm(llm)
            ? classify_document(content, llm, custom_prompt, filename, reference_items, language)
            : _safe_classify_document_with_timeout(content, llm, custom_prompt, filename, reference_items, language);
        // The fallback result also arrives here as an ordinary return value, so a success line
        // with confidence 0.30 can stand for a classification whose calls all failed.
        logger().info(QStringLiteral("🏷️ [AI分类-成功] 文件名=") + name + QStringLiteral(" 分类=") + result.category + QLatin1Char('/')
            + result.subcategory + QStringLiteral(" 置信度=") + QString::number(result.confidence, 'f', 2) + QStringLiteral(" 耗时=")
            + QString::number(olderClock() - started, 'f', 2) + QStringLiteral("s"));
        _debug_log_llm(QStringLiteral("✅ 分类完成: ") + result.category + QLatin1Char('/') + result.subcategory);
        return result;
    } catch (...) {
        const Error failure = Error::fromCurrentException();
        logger().error(QStringLiteral("🏷️ [AI分类-失败] 文件名=") + name + QStringLiteral(" 耗时=")
            + QString::number(olderClock() - started, 'f', 2) + QStringLiteral("s 错误类型=") + failure.kind()
            + QStringLiteral(" 错误=") + failure.text());
        _debug_log_llm(QStringLiteral("❌ 分类异常: ") + failure.describe());
        // Logged and raised again, so the caller still has to handle it.
        throw;
    }
}

QString safe_match_existing_categories(const QString& content, const QStringList& existing_categories, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt, const std::optional<QString>& filename,
    const std::optional<ReferenceItems>& reference_items, const QString& language)
{
    _debug_log_llm(QStringLiteral("开始匹配..."));
    try {
        const QString answer = _is_local_llm(llm)
            ? match_existing_categories(content, existing_categories, llm, custom_prompt, filename, reference_items, language)
            : _safe_match_existing_categories_with_timeout(content, existing_categories, llm, custom_prompt, filename, reference_items, language);
        _debug_log_llm(QStringLiteral("✅ 匹配完成: ") + answer);
        return answer;
    } catch (...) {
        _debug_log_llm(QStringLiteral("❌ 匹配异常: ") + Error::fromCurrentException().describe());
        throw;
    }
}

QStringList get_existing_categories(const QString& output_dir)
{
    QStringList names;
    const QDir dir(output_dir);
    // A missing folder is logged and gives an empty list, the same result as a folder without
    // subfolders.
    if (!dir.exists()) {
        logger().error(QStringLiteral("获取已有分类时出错: [Errno 2] No such file or directory: '") + output_dir + QStringLiteral("'"));
        return names;
    }
    // Direct subfolders only, hidden ones and links to folders included, in no fixed order.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted))
        names << entry.fileName();
    return names;
}

OlderFileInfo get_file_info(const QString& file_path)
{
    struct stat status {};
    const QByteArray native = QFile::encodeName(file_path);
    // stat follows links, so size and time are those of the target. A missing file or a dangling
    // link is raised with the path.
    if (::stat(native.constData(), &status) != 0)
        throw Error::fromErrno(errno, file_path);
    const QFileInfo info(file_path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    OlderFileInfo out;
    // A dot at position 0 does not start a type: ".bashrc" keeps its whole name and has no type.
    // "archive.tar.gz" splits into "archive.tar" and ".gz".
    out.filetype = dot > 0 ? name.mid(dot).toLower() : QString();
    out.filename = dot > 0 ? name.left(dot) : name;
    out.filesize = static_cast<qint64>(status.st_size);
    // This is the time of the last status change, in seconds with a fraction, not the creation
    // time. A change of permissions moves it too.
    out.ctime = static_cast<double>(status.st_ctim.tv_sec) + status.st_ctim.tv_nsec / 1e9;
    return out;
}

namespace {

// Goes depth first, so a chain of folders holding nothing but each other disappears from the
// inside out. The directory passed in is itself kept.
void removeEmptyBelow(const QString& directory)
{
    const QDir dir(directory);
    // Links are left out, which keeps the walk inside the tree and prevents endless loops through
    // a link to a parent.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
             QDir::Unsorted)) {
        const QString path = entry.absoluteFilePath();
        // Must run before the emptiness test, since it may remove the last thing the folder holds.
        removeEmptyBelow(path);
        // Hidden and system entries count as content, so a folder with just a dot file stays.
        if (!QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            continue;
        // A folder that cannot be removed is logged, and the walk goes on with its neighbours.
        if (QDir().rmdir(path))
            logger().info(QStringLiteral("已删除空目录: ") + path);
        else
            logger().error(QStringLiteral("删除目录 ") + path + QStringLiteral(" 时出错: ") + Error::fromErrno(errno, path).describe());
    }
}

} // namespace

// Errors are logged and not raised, so a failed clean-up does not stop the caller.
void remove_empty_directories(const QString& directory)
{
    try {
        removeEmptyBelow(directory);
    } catch (...) {
        logger().error(QStringLiteral("删除目录 ") + directory + QStringLiteral(" 时出错: ") + Error::fromCurrentException().describe());
    }
}

} // namespace zev::older
