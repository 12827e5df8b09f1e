/*
 * Sorts a file into a category by a rule the user wrote in free text, with the help of a chat
 * model. A blank rule goes to the standard classify_document. Otherwise refine_user_prompt turns
 * the rule into a clearer text, a dimension and a flag for whether the content is needed, and
 * keeps the result in a process-wide cache guarded by a mutex. The classifier then builds a file
 * description to suit the dimension and a system prompt from the rule, and reads the category from
 * the reply. When the model is absent, fails or answers unusably, the error is logged and a fixed
 * result is used instead.
 */
#include "older/custom_prompt_priority.h"

#include "common/error.h"
#include "common/text_cut.h"
#include "engine/file_name_parts.h"
#include "foundation/logger.h"
#include "older/custom_prompt_texts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace zev::older {

namespace {

using json = nlohmann::ordered_json;

// The match is exact and case-sensitive; any other language value selects the English prompts.
bool chinese(const QString& language)
{
    return language == QLatin1String("Chinese");
}

bool blank(const QString& text)
{
    return text.trimmed().isEmpty();
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("True") : QStringLiteral("False");
}

// The first span from "{" to the next "}" with no "}" inside, line breaks allowed.
std::optional<QString> firstBraceSpan(const QString& text)
{
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    if (open < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char('}'), open);
    if (close < 0)
        return std::nullopt;
    return text.mid(open, close - open + 1);
}

// json::parse throws on malformed text. Both callers run this inside a try block, which turns the
// exception into their fallback.
json parseObject(const QString& span)
{
    json parsed = json::parse(span.toStdString());
    if (!parsed.is_object())
        throw Error(QStringLiteral("JSONDecodeError"), QStringLiteral("the answer is not a JSON object"));
    return parsed;
}

// The text under `key`, `fallback` when the key is missing; a value that is not text is a failure.
QString textMember(const json& object, const char* key, const QString& fallback)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_string())
        throw Error(QStringLiteral("TypeError"), QStringLiteral("%1 is not a text: %2").arg(QLatin1String(key), QString::fromStdString(it->dump())));
    return QString::fromStdString(it->get<std::string>());
}

// Accepts a number or a text that holds one, since a model may quote its figures: 0.9 and " 0.9 "
// both give 0.9. A missing key gives `fallback`; a text such as "high", a null or a boolean
// throws.
double numberMember(const json& object, const char* key, double fallback)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    throw Error(QStringLiteral("ValueError"), QStringLiteral("could not convert %1 to float: %2").arg(QLatin1String(key), QString::fromStdString(it->dump())));
}

// Regular expressions are made once per thread: matching never shares an object between threads.
const QRegularExpression& pattern(const char* text)
{
    // The key is the pointer, not the characters behind it, so pass constants that live as long as
    // the program, like the ones below; a reused buffer address would return the wrong expression.
    // Map nodes do not move on insertion, so a returned reference stays valid on its thread when
    // more patterns are added.
    thread_local std::map<const char*, QRegularExpression> compiled;
    auto it = compiled.find(text);
    if (it == compiled.end())
        it = compiled.emplace(text, QRegularExpression(QString::fromUtf8(text), QRegularExpression::UseUnicodePropertiesOption)).first;
    return it->second;
}

// In each of these patterns the outer parentheses form group 1, which the extractors read, and
// inner groups must stay non-capturing. This one takes "2024-3-15" as well as "2024年3月15日".
constexpr const char* kFullDate = R"((\d{4}[-_.年/]\d{1,2}[-_.月/]\d{1,2}[日]?))";
constexpr const char* kYearMonth = R"((\d{4}[-_.年/]\d{1,2}[月]?))";
constexpr const char* kEightDigits = R"((\d{8}))";
constexpr const char* kChineseYearMonth = R"((\d{4}年\d{1,2}月))";
// Needs two to six Chinese characters and then an administrative or street ending, and runs on
// through the Chinese characters that follow, up to the first other character.
constexpr const char* kPlace = R"(([\x{4e00}-\x{9fff}]{2,6}(?:省|市|区|县|镇|乡|村|街道|路|大道|巷)[\x{4e00}-\x{9fff}]*(?:号|路|街|道)?))";
// Catches places named without such an ending, for example "北京朝阳".
constexpr const char* kBigCity = R"(((?:北京|上海|天津|重庆|广州|深圳|杭州|南京|武汉|成都|西安)[\x{4e00}-\x{9fff}]*))";
// The greedy prefix reaches for the last ending within range: "北京大学医院" is taken whole and does not
// stop at "北京大学".
constexpr const char* kOrganization
    = R"(([\x{4e00}-\x{9fff}]{2,15}(?:公司|集团|企业|银行|医院|学校|大学|学院|研究所|研究院|协会|基金会|委员会|局|厅|部|处|中心|站|所)))";

// Every first group of every pattern, in pattern order, distinct, at most `limit` (-1: all).
QStringList distinctMatches(const QString& text, std::initializer_list<const char*> patterns, qsizetype limit = -1)
{
    QStringList found;
    for (const char* p : patterns) {
        auto it = pattern(p).globalMatch(text);
        while (it.hasNext()) {
            const QString match = it.next().captured(1);
            if (!found.contains(match))
                found << match;
        }
    }
    // The limit is applied after all patterns have run, so matches of earlier patterns take the
    // places first.
    return limit >= 0 ? found.mid(0, limit) : found;
}

QString firstFive(const QStringList& items)
{
    return items.mid(0, 5).join(QStringLiteral(", "));
}

QString sizeText(qint64 size)
{
    if (size < 1048576)
        return QString::number(double(size) / 1024, 'f', 1) + QStringLiteral(" KB");
    if (size < 1073741824)
        return QString::number(double(size) / 1048576, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(size) / 1073741824, 'f', 2) + QStringLiteral(" GB");
}

// The file's dates as the time rules read them; nothing when the times cannot be read.
QStringList fileDateLines(const QString& file_path)
{
    const QFileInfo info(file_path);
    const QDateTime modified = info.lastModified();
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.metadataChangeTime(); // the platform keeps no creation time
    if (!modified.isValid() || !created.isValid())
        return {};
    return {QStringLiteral("修改时间: ") + modified.toString(QStringLiteral("yyyy-MM-dd")),
        QStringLiteral("创建时间: ") + created.toString(QStringLiteral("yyyy-MM-dd")),
        QStringLiteral("修改年月: ") + modified.toString(QStringLiteral("yyyy")) + QStringLiteral("年")
            + modified.toString(QStringLiteral("MM")) + QStringLiteral("月")};
}

// Dimensions that can't be judged from name and metadata alone. refine_user_prompt forces
// needs_content on for them; "type", "time" and "size" are absent because the name or the file's
// metadata can answer them.
const QStringList& contentDimensions()
{
    static const QStringList dimensions{QStringLiteral("content"), QStringLiteral("address"), QStringLiteral("organization"),
        QStringLiteral("author"), QStringLiteral("project")};
    return dimensions;
}

// Expects a lower-case extension with its dot. One outside the table becomes its own category:
// ".psd" loses the dot and gives "PSD". New entries need the dot and lower case as well.
QString typeCategory(const QString& extension)
{
    static const std::vector<std::pair<QString, QStringList>> table{
        {QStringLiteral("PDF"), {QStringLiteral(".pdf")}},
        {QStringLiteral("Word"), {QStringLiteral(".doc"), QStringLiteral(".docx")}},
        {QStringLiteral("Excel"), {QStringLiteral(".xls"), QStringLiteral(".xlsx")}},
        {QStringLiteral("PPT"), {QStringLiteral(".ppt"), QStringLiteral(".pptx")}},
        {QStringLiteral("HTML"), {QStringLiteral(".html"), QStringLiteral(".htm")}},
        {QStringLiteral("文本文件"), {QStringLiteral(".txt"), QStringLiteral(".md"), QStringLiteral(".csv")}},
        {QStringLiteral("图片"), {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
                                   QStringLiteral(".bmp"), QStringLiteral(".webp"), QStringLiteral(".svg")}},
        {QStringLiteral("视频"), {QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".mov"), QStringLiteral(".mkv")}},
        {QStringLiteral("音频"), {QStringLiteral(".mp3"), QStringLiteral(".wav"), QStringLiteral(".flac")}},
        {QStringLiteral("压缩文件"), {QStringLiteral(".zip"), QStringLiteral(".rar"), QStringLiteral(".7z")}},
        {QStringLiteral("数据文件"), {QStringLiteral(".json"), QStringLiteral(".xml"), QStringLiteral(".yaml")}},
        {QStringLiteral("代码文件"), {QStringLiteral(".py"), QStringLiteral(".js"), QStringLiteral(".java"), QStringLiteral(".cpp"),
                                       QStringLiteral(".c"), QStringLiteral(".go")}},
    };
    if (extension.isEmpty())
        return QStringLiteral("未知类型");
    for (const auto& [category, extensions] : table)
        if (extensions.contains(extension))
            return category;
    return extension.mid(1).toUpper();
}

} // namespace

// Reads the model's flag by truthiness, because it may not come as a boolean. Null, false, 0 and
// the empty text mean no. Any other text means yes, even "false", and so do arrays and objects,
// empty ones included.
bool needsContentValue(const json& value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    return true;
}

// The rule enters the key as typed, so a difference in case or spacing makes a separate entry. The
// language is part of it because the refining prompt differs by language.
QString RefinedPromptCache::keyOf(const QString& rule, const QString& language)
{
    return rule + QLatin1Char('_') + language;
}

std::optional<RefinedClassificationRule> RefinedPromptCache::find(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    // Returns a copy, so the caller can go on using the rule after the lock is released and
    // another thread replaces the entry.
    return it->second;
}

void RefinedPromptCache::store(const QString& key, const RefinedClassificationRule& rule)
{
    std::lock_guard lock(m_mutex);
    // When two threads refine the same rule at once, the later result replaces the earlier one.
    m_entries.insert_or_assign(key, rule);
}

int RefinedPromptCache::size() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

// One cache for the whole process, built on the first call; C++ guarantees that concurrent first
// calls construct it once.
RefinedPromptCache& _refined_prompt_cache()
{
    static RefinedPromptCache cache;
    return cache;
}

// Finds a dimension without the model, by the first group that has a word in the prompt. Group
// order decides between several hits: "按公司和日期" names both a company and a date and gives "time",
// because that group stands before "organization". Words are matched as substrings of the
// lower-cased prompt, so table entries must be in lower case. No hit gives "content".
QString _guess_dimension(const QString& user_prompt)
{
    static const std::vector<std::pair<QString, QStringList>> groups{
        {QStringLiteral("type"), {QStringLiteral("类型"), QStringLiteral("格式"), QStringLiteral("扩展名"), QStringLiteral("后缀"),
                                     QStringLiteral("type"), QStringLiteral("format"), QStringLiteral("extension")}},
        {QStringLiteral("time"), {QStringLiteral("时间"), QStringLiteral("日期"), QStringLiteral("月份"), QStringLiteral("年份"),
                                     QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("month"), QStringLiteral("year")}},
        {QStringLiteral("address"), {QStringLiteral("地址"), QStringLiteral("地区"), QStringLiteral("城市"), QStringLiteral("address"),
                                        QStringLiteral("location"), QStringLiteral("city")}},
        {QStringLiteral("size"), {QStringLiteral("大小"), QStringLiteral("体积"), QStringLiteral("size")}},
        {QStringLiteral("organization"), {QStringLiteral("单位"), QStringLiteral("公司"), QStringLiteral("机构"),
                                             QStringLiteral("company"), QStringLiteral("organization")}},
    };
    const QString lower = user_prompt.toLower();
    for (const auto& [dimension, words] : groups)
        for (const QString& word : words)
            if (lower.contains(word))
                return dimension;
    return QStringLiteral("content");
}

// Returns the cached record if there is one, else asks the model and stores what it makes of the
// reply. The cache lock is not held during the model call, so slow requests don't block other
// threads, at the price that two threads with the same new rule may both ask.
RefinedClassificationRule refine_user_prompt(const QString& user_prompt, const ChatModelPtr& llm, const QString& language)
{
    RefinedPromptCache& cache = _refined_prompt_cache();
    const QString key = RefinedPromptCache::keyOf(user_prompt, language);
    if (const auto cached = cache.find(key)) {
        logger().info(QStringLiteral("🎯 使用缓存的完善提示词"));
        return *cached;
    }
    const auto fallback = [&] {
        const RefinedClassificationRule record{user_prompt, _guess_dimension(user_prompt), true};
        cache.store(key, record);
        return record;
    };
    try {
        // Thrown inside the try so that a missing model takes the same path as a failed call: a
        // logged warning, then the fallback.
        if (!llm)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("no chat model"));
        const bool zh = chinese(language);
        const ChatMessages messages{ChatMessage::system(zh ? custom_prompt_texts::ZH_REFINE_SYSTEM : custom_prompt_texts::EN_REFINE_SYSTEM),
            ChatMessage::user((zh ? QStringLiteral("用户的分类规则：") : QStringLiteral("User's classification rule: ")) + user_prompt)};
        const QString reply = llm->invoke(messages).content.trimmed();
        const std::optional<QString> span = firstBraceSpan(reply);
        // A reply without a brace span is no exception; it goes to the fallback without the
        // warning below.
        if (!span)
            return fallback();
        const json answer = parseObject(*span);
        RefinedClassificationRule record;
        record.refined_prompt = textMember(answer, "refined_prompt", user_prompt);
        // The value is not checked against the known names. An unknown one passes through and
        // matches none of the special cases in the context builder, so it is handled like
        // "content".
        record.classification_dimension = textMember(answer, "classification_dimension", QStringLiteral("content"));
        const auto flag = answer.find("needs_content");
        // A missing flag counts as yes, which errs towards sending the content.
        record.needs_content = flag == answer.end() || needsContentValue(*flag);
        // Settles a contradictory answer. With the dimension "address" and needs_content false,
        // the context builder would leave out the text in which the address is to be found.
        if (contentDimensions().contains(record.classification_dimension) && !record.needs_content) {
            logger().warning(QStringLiteral("⚠️ AI 返回 needs_content=False 但维度=") + record.classification_dimension
                + QStringLiteral("，强制修正为 True"));
            record.needs_content = true;
        }
        logger().info(QStringLiteral("🎯 提示词完善成功: 维度=") + record.classification_dimension + QStringLiteral(", 需要内容=")
            + flagText(record.needs_content));
        logger().info(QStringLiteral("🎯 原始提示词: ") + user_prompt);
        logger().info(QStringLiteral("🎯 完善后提示词: ") + leftCodePoints(record.refined_prompt, 200));
        cache.store(key, record);
        return record;
    } catch (...) {
        logger().warning(QStringLiteral("⚠️ AI提示词完善失败，使用原始提示词: ") + Error::fromCurrentException().text());
    }
    return fallback();
}

// Tries the patterns from most to least complete, because the year-month pattern would also match
// "2024-03" inside "2024-03-15" and lose the day. The first pattern with a match wins wherever it
// stands: "2024-01 to 2024-02-03" gives "2024-02-03".
std::optional<QString> _extract_date_from_text(const QString& text)
{
    for (const char* p : {kFullDate, kYearMonth, kEightDigits}) {
        const QRegularExpressionMatch match = pattern(p).match(text);
        if (match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

QStringList _extract_dates_from_content(const QString& text)
{
    // Full dates come first. "2024年3月15日" yields two entries, itself and "2024年3月", since the
    // second pattern also matches inside it and the texts differ.
    return distinctMatches(text, {kFullDate, kChineseYearMonth});
}

QStringList _extract_addresses_from_content(const QString& text)
{
    // A place found by both patterns in the same wording, such as "北京市朝阳区", is listed once.
    return distinctMatches(text, {kPlace, kBigCity}, 10);
}

QStringList _extract_organizations_from_content(const QString& text)
{
    return distinctMatches(text, {kOrganization}, 10);
}

// Runs the steps in order: context, system prompt, model. An exception and an empty result from
// _execute_classification end alike, in the deterministic fallback after the try block.
FileClassification CustomPromptClassifier::classify_with_custom_prompt(const QString& file_path, const QString& content,
    const ChatModelPtr& llm, const RefinedClassificationRule& refined_info, const QStringList& existing_categories,
    const QString& language) const
{
    const QString& dimension = refined_info.classification_dimension;
    try {
        const QString name = FileNameParts::of(file_path).name;
        logger().info(QStringLiteral("🎯 自定义分类: ") + name + QStringLiteral(", 维度=") + dimension);
        const QString context = _build_context_by_dimension(file_path, content, dimension, refined_info.needs_content);
        const QString system = _build_system_prompt(refined_info.refined_prompt, dimension, existing_categories, language);
        if (const auto result = _execute_classification(system, context, llm, language)) {
            logger().info(QStringLiteral("✅ 分类: ") + name + QStringLiteral(" -> ") + result->category + QLatin1Char('/') + result->subcategory);
            return *result;
        }
    } catch (...) {
        logger().error(QStringLiteral("❌ 自定义分类失败: ") + Error::fromCurrentException().text());
    }
    return _deterministic_fallback(file_path, dimension, language);
}

// Puts together what the model may know about the file. Name and extension always come first, and
// further clues depend on the dimension, so that the model is not drawn to facts the rule doesn't
// ask about.
QString CustomPromptClassifier::_build_context_by_dimension(const QString& file_path, const QString& content,
    const QString& dimension, bool needs_content) const
{
    const FileNameParts parts = FileNameParts::of(file_path);
    QStringList lines{QStringLiteral("文件名: ") + parts.name, QStringLiteral("扩展名: ") + parts.extension.toLower()};
    // Stops here for "type", in line with the system prompt, which tells the model to look at the
    // extension alone. Dates or content are left out even if needs_content is set.
    if (dimension == QLatin1String("type"))
        return lines.join(QLatin1Char('\n'));

    const QFileInfo info(file_path);
    // Dates are the subject for "time"; for other dimensions they are added when the content is
    // not used, as a further clue. A path that doesn't exist on disk still offers the date in its
    // name.
    if (dimension == QLatin1String("time") || !needs_content) {
        if (info.exists())
            lines << fileDateLines(file_path);
        if (const auto date = _extract_date_from_text(parts.name))
            lines << QStringLiteral("文件名中的日期: ") + *date;
    }
    if (dimension == QLatin1String("size") && info.exists())
        lines << QStringLiteral("文件大小: ") + sizeText(info.size());
    if (needs_content && !content.isEmpty()) {
        // The hints below are taken from this same cut, so they never mention something that
        // stands beyond the first 2000 code points.
        const QString head = leftCodePoints(content, 2000);
        lines << QStringLiteral("\n文件内容:\n") + head;
        if (dimension == QLatin1String("time")) {
            if (const QStringList dates = _extract_dates_from_content(head); !dates.isEmpty())
                lines << QStringLiteral("内容中的日期: ") + firstFive(dates);
        } else if (dimension == QLatin1String("address")) {
            if (const QStringList places = _extract_addresses_from_content(head); !places.isEmpty())
                lines << QStringLiteral("内容中的地址: ") + firstFive(places);
        } else if (dimension == QLatin1String("organization")) {
            if (const QStringList organizations = _extract_organizations_from_content(head); !organizations.isEmpty())
                lines << QStringLiteral("内容中的机构: ") + firstFive(organizations);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Builds the prompt line by line, with empty strings as blank lines. The Chinese and English
// branches carry the same rules in the same order, so a change to one belongs in the other too.
QString CustomPromptClassifier::_build_system_prompt(const QString& refined_prompt, const QString& dimension,
    const QStringList& existing_categories, const QString& language) const
{
    const bool zh = chinese(language);
    const bool byType = dimension == QLatin1String("type");
    QStringList lines;
    if (zh) {
        lines << QStringLiteral("你是文件分类助手。严格按照下面的分类规则执行，不允许偏离。") << QString() << QStringLiteral("【分类规则】")
              << refined_prompt << QString() << QStringLiteral("【铁律】") << QStringLiteral("- 100% 按上述规则分类，禁止自行创造其他分类维度")
              << QStringLiteral("- 禁止按文件内容主题分类（除非规则明确要求按内容/主题分类）");
        if (byType)
            lines << QStringLiteral("- 只看文件扩展名，不要分析文件内容")
                  << QStringLiteral("- 相同类型的文件必须归入同一个分类（如所有 .html 文件都归入\"HTML\"）");
        // Offers the categories already in use, so that similar files land under an existing name
        // instead of a new synonym.
        if (!existing_categories.isEmpty())
            lines << QString() << QStringLiteral("【已有分类（优先复用）】") << existing_categories.join(QStringLiteral(", "));
        // The keys named here are the ones _execute_classification reads, so the two must change
        // together. The object must also stay flat, because the reply is cut at the first closing
        // brace.
        lines << QString() << QStringLiteral("【输出】")
              << QStringLiteral(R"(返回JSON: {"category": "分类名", "subcategory": "general", "confidence": 0.95})") << QStringLiteral("只返回JSON。");
    } else {
        lines << QStringLiteral("You are a file classifier. Strictly follow the rules below.") << QString() << QStringLiteral("【Rules】")
              << refined_prompt << QString() << QStringLiteral("【Iron Rules】")
              << QStringLiteral("- Follow the above rules 100%, do NOT create other classification dimensions")
              << QStringLiteral("- Do NOT classify by file content/topic unless rules explicitly require it");
        if (byType)
            lines << QStringLiteral("- Only look at file extension, do NOT analyze file content")
                  << QStringLiteral("- Same type files MUST go into the same category (e.g. all .html files → \"HTML\")");
        if (!existing_categories.isEmpty())
            lines << QString() << QStringLiteral("【Existing categories (reuse if applicable)】") << existing_categories.join(QStringLiteral(", "));
        lines << QString() << QStringLiteral("【Output】")
              << QStringLiteral(R"(Return JSON: {"category": "name", "subcategory": "general", "confidence": 0.95})")
              << QStringLiteral("Only return JSON.");
    }
    return lines.join(QLatin1Char('\n'));
}

// Asks the model once and reads the answer in one of two forms: a JSON object, or else the first
// usable plain line. A brace span that fails to parse throws, and the plain lines are then not
// tried. All failures are logged here and come back as nothing, which sends the caller to its
// fallback.
std::optional<FileClassification> CustomPromptClassifier::_execute_classification(const QString& system_prompt,
    const QString& context, const ChatModelPtr& llm, const QString& language) const
{
    try {
        if (!llm)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("no chat model"));
        // A local model gets at most 1200 code points. The cut keeps the front of the context,
        // where name, extension, dates and size stand.
        const QString sent = _is_local_llm(llm) && codePointCount(context) > 1200 ? leftCodePoints(context, 1200) : context;
        const QString request = (chinese(language) ? QStringLiteral("对以下文件分类：") : QStringLiteral("Classify this file:"))
            + QStringLiteral("\n\n") + sent;
        const QString reply = llm->invoke(ChatMessages{ChatMessage::system(system_prompt), ChatMessage::user(request)}).content.trimmed();
        if (const auto span = firstBraceSpan(reply)) {
            const json answer = parseObject(*span);
            // Missing members get defaults, and the confidence is raised to at least 0.8: 0.3
            // becomes 0.8, 0.95 stays, and a missing value gives 0.9.
            return FileClassification{textMember(answer, "category", QStringLiteral("待整理")),
                textMember(answer, "subcategory", QStringLiteral("general")), std::max(numberMember(answer, "confidence", 0.9), 0.8)};
        }
        // For a model that answers in plain words. Blank lines, headings and the start of an
        // unclosed JSON object are passed over: "# Result" followed by "Invoices" gives the
        // category "Invoices".
        for (const QString& line : reply.split(QLatin1Char('\n'))) {
            const QString text = line.trimmed();
            if (!text.isEmpty() && !text.startsWith(QLatin1Char('{')) && !text.startsWith(QLatin1Char('#')))
                return FileClassification{text, QStringLiteral("general"), 0.8};
        }
        throw Error(QStringLiteral("ValueError"), QStringLiteral("模型回复中没有可用的分类"));
    } catch (...) {
        logger().error(QStringLiteral("分类执行失败: ") + Error::fromCurrentException().text());
    }
    return std::nullopt;
}

// Needs no model and no disk access. A type follows from the extension alone, hence the high
// confidence; for any other dimension nothing can be concluded, and the file gets a placeholder
// category at 0.5.
FileClassification CustomPromptClassifier::_deterministic_fallback(const QString& file_path, const QString& dimension,
    const QString& language) const
{
    if (dimension == QLatin1String("type"))
        return {typeCategory(FileNameParts::of(file_path).extension.toLower()), QStringLiteral("general"), 0.95};
    return {chinese(language) ? QStringLiteral("待整理") : QStringLiteral("Uncategorized"), QStringLiteral("general"), 0.5};
}

// One shared classifier, built on first use.
CustomPromptClassifier& get_custom_prompt_classifier()
{
    static CustomPromptClassifier classifier;
    return classifier;
}

// Chooses between the standard and the custom route. A caller with many files can refine the rule
// once and pass it as `refined_info`, which skips both the cache lookup and the refining request.
FileClassification classify_with_custom_prompt_priority(const QString& file_path, const QString& content,
    const ChatModelPtr& llm, const QString& custom_prompt, const std::optional<ReferenceItems>& reference_items,
    const QStringList& existing_categories, const std::optional<json>& /*context_analysis*/, const QString& language,
    const std::optional<RefinedClassificationRule>& refined_info)
{
    if (blank(custom_prompt)) {
        try {
            // An empty path is passed on as no name at all, not as an empty name.
            const std::optional<QString> name = file_path.isEmpty() ? std::nullopt : std::optional(FileNameParts::of(file_path).name);
            return classify_document(content, llm, QString(), name, reference_items, language);
        } catch (...) {
            // An exception from the standard route ends here as a placeholder record, whichever
            // language was asked for.
            logger().error(QStringLiteral("标准分类失败: ") + Error::fromCurrentException().text());
            return {QStringLiteral("待整理"), QStringLiteral("general"), 0.5};
        }
    }
    const RefinedClassificationRule refined = refined_info ? *refined_info : refine_user_prompt(custom_prompt, llm, language);
    return get_custom_prompt_classifier().classify_with_custom_prompt(file_path, content, llm, refined, existing_categories, language);
}

// For callers that have a file name rather than a path. The name takes the place of the path, so a
// bare one is looked up relative to the working directory when dates or size are wanted; without a
// name, "unknown_file" stands in.
FileClassification classify_document_with_custom_prompt_priority(const QString& content, const ChatModelPtr& llm,
    const std::optional<QString>& custom_prompt, const std::optional<QString>& filename,
    const std::optional<ReferenceItems>& reference_items, const QString& language,
    const std::optional<RefinedClassificationRule>& refined_info)
{
    if (custom_prompt && !blank(*custom_prompt)) {
        const QString path = filename && !filename->isEmpty() ? *filename : QStringLiteral("unknown_file");
        return classify_with_custom_prompt_priority(path, content, llm, *custom_prompt, reference_items, {}, std::nullopt, language, refined_info);
    }
    // Unlike the blank-rule branch of the function above, this call has no try block, so an
    // exception from classify_document reaches the caller.
    return classify_document(content, llm, custom_prompt, filename, reference_items, language);
}

} // namespace zev::older
