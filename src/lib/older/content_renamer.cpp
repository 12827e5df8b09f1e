/*
 * Turns a file's content into a proposed name and returns it as text. The path for one file is:
 * split the name, load the content, ask the model, clean the answer, then add a date or extension
 * where settings call for them. Whenever a step yields nothing usable, a name built from the old
 * stem, the file type or the content's first words takes over. The batch entry runs that path on
 * pool threads, wrapping each outcome in a record; the threads share only a result vector and a
 * completion counter, each behind its own mutex.
 */
#include "older/content_renamer.h"

#include "common/name_characters.h"
#include "common/text_cut.h"
#include "extract/document_loader.h"
#include "models/structured_output.h"
#include "older/client_setup.h"
#include "older/document_classifier.h"
#include "older/fixed_thread_pool.h"
#include "older/placeholders.h"
#include "older/rename_texts.h"
#include "older/run_models.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace zev::older {

using namespace rename_texts;

namespace {

// Exact, case-sensitive match: "english" or "en" counts as not English and gets the Chinese
// prompts and fallback words.
bool english(const QString& language)
{
    return language == QLatin1String("English");
}

// Doubles the braces, so that the text stays literal inside a prompt template.
QString literal(QString text)
{
    return text.replace(QLatin1Char('{'), QStringLiteral("{{")).replace(QLatin1Char('}'), QStringLiteral("}}"));
}

// Expects a lower-case extension with its dot, since the lookup is case-sensitive; ".PDF" would
// fall through to the general word at the end, as does an empty extension.
QString typeWord(const QString& extension)
{
    static const std::vector<std::pair<QStringList, QString>> table{
        {{".jpg", ".jpeg"}, QStringLiteral("照片")},
        {{".png", ".webp", ".bmp"}, QStringLiteral("图片")},
        {{".gif"}, QStringLiteral("动图")},
        {{".pdf"}, QStringLiteral("PDF文档")},
        {{".doc", ".docx"}, QStringLiteral("Word文档")},
        {{".xls", ".xlsx"}, QStringLiteral("Excel表格")},
        {{".ppt", ".pptx"}, QStringLiteral("PPT演示")},
        {{".mp4", ".avi", ".mov"}, QStringLiteral("视频")},
        {{".mp3", ".wav"}, QStringLiteral("音频")},
    };
    for (const auto& [extensions, word] : table)
        if (extensions.contains(extension))
            return word;
    return QStringLiteral("文件");
}

struct NameParts {
    QString baseName;  // with extension
    QString extension; // with its dot, own letter case; empty without one
    QString stem;
};

// Splits at the last dot, so "archive.tar.gz" gives stem "archive.tar" and extension ".gz". A dot
// in first position does not count: ".profile" is all stem with an empty extension, which keeps
// the stem from becoming empty.
NameParts partsOf(const QString& file_path)
{
    NameParts parts;
    parts.baseName = QFileInfo(file_path).fileName();
    const qsizetype dot = parts.baseName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        parts.extension = parts.baseName.mid(dot);
        parts.stem = parts.baseName.left(dot);
    } else {
        parts.stem = parts.baseName;
    }
    return parts;
}

// Builds a name without the model, from the stem and a word for the file type. `variantA` is set
// when no content could be loaded; it also demands that trimming changed the stem before the stem
// may lead. For "report.pdf" in Chinese it gives "PDF文档-report.pdf", while the other variant gives
// "report-PDF文档.pdf".
QString typeBasedName(const QString& stem, const QString& extension, const OlderRenameSettings& settings, bool variantA)
{
    const QString lowerExt = extension.toLower();
    const QString word = english(settings.language) ? lowerExt.mid(1).toUpper() : typeWord(lowerExt);
    // Needs a separator and at least four digits at the end: "report_20240101" becomes "report",
    // but "report_12" and "report2024" stay whole.
    static const QRegularExpression trailingNumber(QStringLiteral(R"([_\-\s]+\d{4,}$)"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression edges(QStringLiteral(R"(^[_\- ]+|[_\- ]+$)"));
    QString base = stem;
    base.remove(trailingNumber);
    base.remove(edges);
    // A base of one or two code points says too little to lead the name; then the type word comes
    // first, followed by at most 15 code points of the untrimmed stem.
    const bool usable = !base.isEmpty() && codePointCount(base) > 2 && (!variantA || base != stem);
    QString name = usable ? base + QLatin1Char('-') + word : word + QLatin1Char('-') + leftCodePoints(stem, 15);
    if (settings.keep_extension)
        name += lowerExt;
    logger().info(QStringLiteral("生成基于类型的文件名: ") + name);
    return name;
}

// Step 12: control characters and reordering marks go, characters a name cannot hold become "_", runs
// collapse, edges lose "_".
QString replaceNameCharacters(QString name)
{
    name = withoutNameBreakingCharacters(name);
    // The last comma entry is a comma with its blank, replaced as a pair: "a, b" becomes "a_b",
    // while an ASCII comma without a blank stays.
    static const QStringList replaced{"/", "\\", ":", "*", "?", "\"", "<", ">", "|", "，", "。", "！", "？", "；", "：", ", ", "【", "】", "、"};
    for (const QString& piece : replaced)
        name.replace(piece, QStringLiteral("_"));
    static const QRegularExpression runs(QStringLiteral("_+"));
    name.replace(runs, QStringLiteral("_"));
    static const QRegularExpression edges(QStringLiteral("^_+|_+$"));
    name.remove(edges);
    return name;
}

// Strips what clean_llm_response may leave. Labels are tried once each in list order, so in
// "Output: 文件名：report.v2.pdf" the loop removes only "Output: ". The search for the last "文件名："
// then leaves "report.v2.pdf", and the cut at the first dot leaves "report". An answer that starts
// with a dot comes out empty, which the caller must handle.
QString secondCleaning(QString answer)
{
    answer = answer.trimmed();
    for (const char* label : {"文件名", "新文件名", "输出", "结果", "命名", "生成", "Filename", "Output", "Name"}) {
        const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(QString::fromUtf8(label)) + QStringLiteral("[:：]\\s*"),
            QRegularExpression::CaseInsensitiveOption);
        answer.remove(pattern);
    }
    const qsizetype zh = std::max(answer.lastIndexOf(QStringLiteral("文件名：")), answer.lastIndexOf(QStringLiteral("文件名:")));
    // The label is three characters plus a colon, hence the 4; both colon forms are one UTF-16
    // unit wide.
    if (zh >= 0)
        answer = answer.mid(zh + 4).trimmed();
    const qsizetype dot = answer.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString cut = answer.left(dot);
        logger().info(QStringLiteral("移除了点号及其后面的所有内容: ") + answer + QStringLiteral(" -> ") + cut);
        answer = cut;
    }
    return answer.trimmed();
}

// Uses the stem as it stood on disk, before the odd suffixes were removed. The fixed word is
// needed only when that stem is empty too, so the result is never empty.
QString emptyNameFallback(const NameParts& original, bool en)
{
    QString name = original.stem;
    if (name.isEmpty())
        name = en ? QStringLiteral("Renamed_File") : QStringLiteral("重命名文件");
    logger().warning(QStringLiteral("清理后文件名为空，使用原始文件名: ") + name);
    return name;
}

// Case-sensitive substring test; callers that want to ignore case lower the text first and pass
// lower-case phrases.
bool containsAny(const QString& text, const QStringList& phrases)
{
    for (const QString& phrase : phrases)
        if (text.contains(phrase))
            return true;
    return false;
}

// With Unicode properties on, "\s" also matches the full-width blank common in Chinese text, so
// such text splits as well.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(space, Qt::SkipEmptyParts);
}

// The name asked for again with the short force prompt, or the content's first words.
QString forcedName(const ChatModelPtr& llm, const QString& content, const QString& stem, const TemplateValues& types, bool en)
{
    // Nothing escapes this function: a failed call is logged and turned into a name with a fixed
    // prefix, so renameSteps goes on to clean whatever comes back.
    try {
        const ChatPromptTemplate prompt(en ? EN_FORCE_SYSTEM : ZH_FORCE_SYSTEM,
            en ? QStringLiteral("Input: {content}\nOutput:") : QStringLiteral("输入：{content}\n输出："));
        // The second request sends at most 500 code points of the content. The file-type values go
        // along so that the prompt can fill the same placeholders as the first one.
        TemplateValues values{{QStringLiteral("content"), leftCodePoints(content, 500)}};
        values.insert(values.end(), types.begin(), types.end());
        const QString reply = retry_on_rate_limit([&] { return llm->invoke(prompt, values).content; }, 3, timings().rate_limit_base_delay);
        QString name = clean_llm_response(reply);
        // Cuts at the first dot before the length test, so that an extension cannot make a too
        // short name pass: "ab.pdf" is judged as "ab" and rejected.
        name = name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.'))).trimmed();
        const QString lower = name.toLower();
        // A second refusal must not become the file name, so both refusal phrases are checked
        // again, along with a minimum of three code points.
        if (!name.isEmpty() && codePointCount(name) > 2 && !lower.contains(QLatin1String("no change")) && !lower.contains(QStringLiteral("无需更改"))) {
            logger().info(QStringLiteral("强制重新生成的文件名: ") + name);
            return name;
        }
        logger().warning(QStringLiteral("强制重新生成也失败，基于内容关键词生成文件名"));
        QString head = leftCodePoints(content, 100);
        head.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QStringList words = wordsOf(head);
        // Up to three words are joined without a separator and cut to 15 code points: "Annual
        // sales report 2024" gives "Annualsalesrepo".
        if (!words.isEmpty())
            return leftCodePoints(words.mid(0, 3).join(QString()), 15);
        return (en ? QStringLiteral("Document_") : QStringLiteral("文档_")) + leftCodePoints(stem, 10);
    } catch (...) {
        // The rate-limit test only selects the log text; either way the name returned is the
        // prefix plus up to 15 code points of the stem.
        const Error failure = Error::fromCurrentException();
        logger().error((isRateLimitFailure(failure.text()) ? QStringLiteral("强制重新生成文件名时遇到速率限制，重试失败: ")
                                                           : QStringLiteral("强制重新生成文件名失败: "))
            + failure.describe());
        return (en ? QStringLiteral("Renamed_") : QStringLiteral("重命名_")) + leftCodePoints(stem, 15);
    }
}

// The last resort when the new name equals the old one. Colons become blanks so that a heading
// label splits from its value; single characters and stop words are dropped. "标题：项目 计划 的 2024 预算"
// gives "标题-项目-计划-2024". With no words left, the stem gets a suffix, so the name still differs
// from the stem.
QString keywordName(const QString& content, const QString& stem, const QString& lowerExt, bool keepExtension)
{
    static const QStringList stopWords{"上", "下", "不", "与", "中", "为", "了", "以", "和", "在", "对", "是", "的", "等", "内容", "文件名", "有", "文档"};
    QString head = leftCodePoints(content, 200);
    head.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QStringLiteral("："), QStringLiteral(" ")).replace(QLatin1Char(':'), QLatin1Char(' '));
    QStringList words;
    for (const QString& word : wordsOf(head))
        if (codePointCount(word) > 1 && !stopWords.contains(word))
            words << word;
    // At most four words are used, and the joined text is held to 40 code points before cleaning
    // and the extension.
    QString name = words.isEmpty() ? stem + QStringLiteral("-已重命名")
                                   : leftCodePoints(words.mid(0, words.size() >= 3 ? 4 : words.size()).join(QLatin1Char('-')), 40);
    name = replaceNameCharacters(name);
    if (keepExtension)
        name += lowerExt;
    logger().info(QStringLiteral("基于内容关键词生成的新文件名: ") + name);
    return name;
}

// Looks for a date request in the user's own words only. The rule may carry a metadata block, and
// everything from its heading on is cut off first, so that date words in the block cannot count as
// a request. Any language other than exactly "Chinese" is checked against the English phrases,
// ignoring case.
bool ruleAsksForDate(const QString& rule, const QString& language)
{
    const qsizetype note = rule.indexOf(QStringLiteral("\n\n[文件元数据:"));
    const QString own = note >= 0 ? rule.left(note) : rule;
    if (language == QLatin1String("Chinese"))
        return containsAny(own, {"添加日期", "包含日期", "加上日期", "保留日期", "修改日期", "创建日期", "包含修改日期"});
    return containsAny(own.toLower(), {"add date", "include date", "keep date", "with date", "modification date", "creation date"});
}

// Runs the numbered steps for one file. It lets failures of loading, prompting and the model call
// propagate; rename_file_by_content catches them and supplies the fallback name. `stem` is the
// cleaned stem from step 1 on, while `original` keeps the name as found for logs, the empty-name
// fallback and the final comparison.
QString renameSteps(const QString& file_path, const ChatModelPtr& llm, const OlderRenameSettings& settings)
{
    const bool en = english(settings.language);
    const NameParts original = partsOf(file_path);
    const QString lowerExt = original.extension.toLower();

    // 1. Odd suffixes some tools leave.
    QString stem = original.stem;
    if (stem.contains(QStringLiteral("_zpf")) || (stem.contains(QLatin1Char('(')) && stem.contains(QLatin1Char(')')))) {
        static const QRegularExpression zpfNumber(QStringLiteral(R"(_zpf\(\d+\)$)"));
        static const QRegularExpression zpf(QStringLiteral("_zpf$"));
        static const QRegularExpression number(QStringLiteral(R"(\(\d+\)$)"));
        QString cleaned = stem;
        // Only the first matching pattern is applied, so the order matters: "scan_zpf(2)" must
        // meet the combined pattern first to become "scan". Were the plain number tried first,
        // "scan_zpf" would remain. "report(1)" reaches the third pattern and becomes "report".
        for (const QRegularExpression* pattern : {&zpfNumber, &zpf, &number}) {
            if (pattern->match(cleaned).hasMatch()) {
                cleaned.remove(*pattern);
                break;
            }
        }
        if (cleaned != stem) {
            logger().info(QStringLiteral("清理了文件名中的奇怪后缀: ") + stem + original.extension + QStringLiteral(" -> ") + cleaned + original.extension);
            stem = cleaned;
        }
    }

    // 2. What the name itself says.
    const FileNameStructure structure = _extract_filename_structure(stem);

    // 3. The content.
    DocumentLoadRequest request;
    request.file_path = file_path;
    request.max_chars = settings.max_chars;
    request.api_key = settings.api_key;
    request.is_local = settings.is_local;
    request.image_recognition_method = settings.image_recognition_method;
    request.online_model = settings.online_model;
    request.api_base = settings.api_base;
    request.model_name = settings.model_name;
    request.moonshot_key = settings.moonshot_key;
    request.doubao_info = settings.doubao_info;
    request.moonshot_info = settings.moonshot_info;
    const std::vector<DocumentRecord> documents = DocumentLoader::installed()->load_document(request);
    if (documents.empty()) {
        logger().warning(QStringLiteral("警告：无法加载文件 ") + original.baseName + QStringLiteral(" 的内容，基于文件名和文件类型生成文件名"));
        return typeBasedName(stem, original.extension, settings, true);
    }
    QString content = documents.front().page_content;

    // 5. Office files send less to an online model.
    static const QStringList office{".ppt", ".pptx", ".doc", ".docx", ".xls", ".xlsx"};
    const bool hasRule = !settings.custom_prompt.isEmpty();
    // The cap depends on whether a naming rule is set: a .docx text of 4000 code points is cut to
    // 1500 without a rule and to 3000 with one. Local models and other file types keep all that
    // the loader returned.
    if (!settings.is_local && office.contains(lowerExt)) {
        const int cap = hasRule ? 3000 : 1500;
        const qsizetype length = codePointCount(content);
        if (length > cap) {
            content = leftCodePoints(content, cap);
            logger().info(QStringLiteral("📊 重命名内容截取：") + QString::number(length) + QStringLiteral(" -> ") + QString::number(cap)
                + QStringLiteral(" 字符 (自定义提示词: ") + (hasRule ? QStringLiteral("有") : QStringLiteral("无")) + QStringLiteral(")"));
        }
    }

    // 6. Too little to go on.
    if (codePointCount(content.trimmed()) < 10) {
        logger().warning(QStringLiteral("警告：文件 ") + original.baseName + QStringLiteral(" 的内容过少，基于文件名和类型生成文件名"));
        return typeBasedName(stem, original.extension, settings, false);
    }

    // 7. The messages.
    static const QStringList images{".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tiff", ".webp"};
    QString system;
    QString user;
    // A user rule takes precedence over the image and document prompts, whatever the file type.
    // The date note is added only here, when the stem starts with a date.
    if (hasRule) {
        QString dateNote;
        if (structure.has_date) {
            dateNote = fillPlaceholders(en ? EN_DATE_NOTE : ZH_DATE_NOTE,
                {{QStringLiteral("[DATE]"), *structure.date_prefix},
                    {QStringLiteral("[LABEL]"), structure.date_format.value_or(en ? QStringLiteral("unknown") : QStringLiteral("未知"))},
                    {QStringLiteral("[REST]"), structure.remaining_text}});
            // The note holds parts of the file name, and the finished system text is parsed as a
            // template. Doubling the braces keeps a name such as "a{b}" from being read as a
            // placeholder.
            dateNote = QLatin1Char('\n') + literal(dateNote) + QLatin1Char('\n');
        }
        system = fillPlaceholders(en ? EN_RULE_SYSTEM : ZH_RULE_SYSTEM,
            {{QStringLiteral("[RULE]"), literal(settings.custom_prompt)}, {QStringLiteral("[DATE NOTE]"), dateNote}});
        user = en ? EN_RULE_USER : ZH_RULE_USER;
    } else if (images.contains(lowerExt)) {
        system = en ? EN_IMAGE_SYSTEM : ZH_IMAGE_SYSTEM;
        user = en ? EN_IMAGE_USER : ZH_IMAGE_USER;
    } else {
        system = en ? EN_DOCUMENT_SYSTEM : ZH_DOCUMENT_SYSTEM;
        user = en ? EN_DOCUMENT_USER : ZH_DOCUMENT_USER;
    }
    // The stem becomes part of the template text, so its braces are doubled. The content needs no
    // such treatment, because it is passed as a value.
    user.replace(QStringLiteral("[STEM]"), literal(stem));

    // 8. The call; only {content}, {file_type} and {文件类型} are filled.
    const QString typeText = lowerExt.isEmpty() ? QString() : lowerExt.mid(1);
    // The type goes out without its dot and under both an English and a Chinese placeholder name,
    // so a naming rule or prompt in either language has its value at hand.
    const TemplateValues types{{QStringLiteral("file_type"), typeText}, {QStringLiteral("文件类型"), typeText}};
    TemplateValues values{{QStringLiteral("content"), content}};
    values.insert(values.end(), types.begin(), types.end());
    const ChatPromptTemplate prompt(system, user);
    logger().debug(QStringLiteral("[Rename] 内容预览: ") + leftCodePoints(content, 200));
    const QString reply = retry_on_rate_limit([&] { return llm->invoke(prompt, values).content; }, 3, timings().rate_limit_base_delay);
    logger().info(QStringLiteral("[Rename] 原始响应: ") + reply.trimmed());

    // 9.-10. Cleaning and the answers that refuse.
    QString answer = clean_llm_response(reply);
    logger().info(QStringLiteral("[Rename] 清理后的文件名: ") + answer);
    // These phrases mark an answer that talks about the task instead of naming the file. Matching
    // is by substring and case-sensitive, which is why "No change" is listed in two spellings.
    const QStringList problems = en ? QStringList{"please provide", "cannot generate", "need more", "cannot determine", "unclear", "No change",
                                          "no change", "keep original", "maintain original", "original name"}
                                    : QStringList{"请提供", "无法生成", "需要更多", "无法确定", "不清楚", "No change", "no change", "无需更改",
                                          "不需要更改", "保持原名"};
    if (containsAny(answer, problems)) {
        logger().warning(QStringLiteral("生成的文件名包含问题短语: ") + answer + QStringLiteral("，尝试重新生成"));
        // Only an explicit "no change" leads to a second model call. Other problem phrases put the
        // old stem in place of the answer, which normally makes step 15 build a name from
        // keywords.
        if (containsAny(answer.toLower(), {"no change", "无需更改", "不需要更改", "保持原名"})) {
            logger().info(QStringLiteral("检测到AI返回'No change'，使用强制重命名提示词重新生成"));
            answer = forcedName(llm, content, stem, types, en);
        } else {
            answer = stem;
        }
    }

    // 11.-12. The name itself.
    answer = secondCleaning(answer);
    if (answer.isEmpty())
        answer = emptyNameFallback(original, en);
    QString name = leftCodePoints(replaceNameCharacters(answer), 50);
    if (name.isEmpty())
        name = emptyNameFallback(original, en);
    // Kept without date or extension, so that step 15 can compare it with the bare stem.
    const QString cleanedName = name;

    // 13. A date the rule asked for and the model left out.
    if (settings.file_metadata && hasRule && ruleAsksForDate(settings.custom_prompt, settings.language)) {
        const QString modified = settings.file_metadata->modified;
        // Keeps the part before the first blank: "2024-03-05 10:20:00" gives "2024-03-05". A name
        // that already holds "2024-03-05" or "20240305" gets no second date.
        const QString date = modified.left(modified.indexOf(QLatin1Char(' ')) < 0 ? modified.size() : modified.indexOf(QLatin1Char(' ')));
        if (!date.isEmpty() && !name.contains(date) && !name.contains(QString(date).remove(QLatin1Char('-')))
            && !name.contains(QString(date).replace(QLatin1Char('-'), QLatin1Char('/')))) {
            logger().info(QStringLiteral("🔧 用户要求日期但AI未添加，补充日期前缀: ") + date);
            name = date + QLatin1Char('-') + name;
        }
    }

    // 14.-15.
    if (settings.keep_extension)
        name += lowerExt;
    // Both tests are needed. For "report(1).pdf" the cleaned stem is "report": an answer
    // "report(1)" equals the old full name but not the stem, while an answer "report" equals the
    // stem but not the old name. Either one leads to the keyword name.
    if (name == original.baseName || cleanedName == stem) {
        logger().info(QStringLiteral("检测到新文件名与原文件名相同，从内容中提取关键词生成新名"));
        name = keywordName(content, stem, lowerExt, settings.keep_extension);
    }
    logger().info(QStringLiteral("为文件 ") + original.baseName + QStringLiteral(" 生成新文件名: ") + name);
    return name;
}

} // namespace

// Tries the date patterns in order and stops at the first that fits the start of the name.
// "2024-01-05_report" gives date "2024-01-05" and remaining text "report". The digits are not
// checked against a calendar. Without a date the remaining text is the whole name.
FileNameStructure _extract_filename_structure(const QString& filename)
{
    static const std::vector<std::pair<QRegularExpression, QString>> patterns{
        {QRegularExpression(QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}))")), QStringLiteral("YYYY-MM-DD")},
        {QRegularExpression(QStringLiteral(R"(^(\d{4}_\d{2}_\d{2}))")), QStringLiteral("YYYY_MM_DD")},
        {QRegularExpression(QStringLiteral(R"(^(\d{8}))")), QStringLiteral("YYYYMMDD")},
        {QRegularExpression(QStringLiteral(R"(^(\d{4}\.\d{2}\.\d{2}))")), QStringLiteral("YYYY.MM.DD")},
        {QRegularExpression(QStringLiteral(R"(^(\d{2}-\d{2}-\d{4}))")), QStringLiteral("DD-MM-YYYY")},
    };
    FileNameStructure structure;
    structure.remaining_text = filename;
    for (const auto& [pattern, label] : patterns) {
        const QRegularExpressionMatch match = pattern.match(filename);
        if (!match.hasMatch())
            continue;
        const QString date = match.captured(1);
        structure.dates << date;
        structure.has_date = true;
        structure.date_prefix = date;
        structure.date_format = label;
        static const QRegularExpression leading(QStringLiteral(R"(^[-_.\s]+)"));
        structure.remaining_text = filename.mid(date.size()).remove(leading);
        logger().info(QStringLiteral("检测到日期前缀: ") + date + QStringLiteral(" (格式: ") + label + QStringLiteral(")"));
        break;
    }
    // Runs over the whole name, date included: "2024-01-05_v2" yields 2024, 01, 05 and 2.
    static const QRegularExpression digits(QStringLiteral(R"(\d+)"));
    for (QRegularExpressionMatchIterator it = digits.globalMatch(filename); it.hasNext();)
        structure.numbers << it.next().captured(0);
    return structure;
}

// The outer guard of the single rename. A null model, a loader failure or a failed call all end in
// the old stem plus a suffix. The extension keeps its own letter case here and is added regardless
// of `keep_extension`.
QString rename_file_by_content(const QString& file_path, const ChatModelPtr& llm, const OlderRenameSettings& settings)
{
    try {
        if (!llm)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("no chat model"));
        return renameSteps(file_path, llm, settings);
    } catch (...) {
        logger().error(QStringLiteral("生成文件名时出错: ") + Error::fromCurrentException().describe());
        const NameParts original = partsOf(file_path);
        return original.stem + (english(settings.language) ? QStringLiteral("-renamed") : QStringLiteral("-已重命名")) + original.extension;
    }
}

// Because rename_file_by_content absorbs its own failures, a file that got a fallback name is
// still recorded as "success". The error record arises from what can throw here, such as the total
// check or the progress callback. A callback that throws after the rename turns the record into an
// error and puts the old name back.
BatchRenameRecord rename_single_file_thread_safe(const QString& file_path, const ChatModelPtr& llm, const OlderRenameSettings& settings,
    const RenameProgress& progress_callback, int file_index, int total_files)
{
    BatchRenameRecord record;
    record.original_path = file_path;
    record.original_filename = QFileInfo(file_path).fileName();
    const QString position = QString::number(file_index + 1) + QLatin1Char('/') + QString::number(total_files);
    try {
        // A callback needs a total to take a share of; without one the record reports the fault.
        if (progress_callback && total_files < 1)
            throw Error(QStringLiteral("ZeroDivisionError"), QStringLiteral("division by zero"));
        logger().info(QStringLiteral("开始重命名文件 (") + position + QStringLiteral("): ") + record.original_filename);
        // Works on a copy, so the caller's settings stay intact for the other files while the
        // metadata and the extra connection settings are cleared for this one.
        OlderRenameSettings single = settings;
        single.file_metadata.reset();
        single.moonshot_key.reset();
        single.doubao_info.reset();
        single.moonshot_info.reset();
        record.new_filename = rename_file_by_content(file_path, llm, single);
        record.status = QStringLiteral("success");
        if (progress_callback)
            progress_callback((file_index + 1) * 100 / total_files);
        logger().info(QStringLiteral("文件重命名成功 (") + position + QStringLiteral("): ") + record.original_filename + QStringLiteral(" -> ")
            + record.new_filename);
    } catch (...) {
        record.new_filename = record.original_filename;
        record.status = QStringLiteral("error");
        record.error = QStringLiteral("重命名文件时出错: ") + Error::fromCurrentException().text();
        logger().error(QStringLiteral("文件重命名失败 (") + position + QStringLiteral("): ") + record.original_filename + QStringLiteral(" - ")
            + *record.error);
    }
    return record;
}

// Blocks until every file has been handled. An empty list returns at once, which also keeps
// `total` above zero for the percentage division in the tasks.
std::vector<BatchRenameRecord> rename_files_batch(const QStringList& file_paths, const ChatModelPtr& llm, const OlderRenameSettings& settings,
    int max_workers, const RenameProgress& progress_callback, const std::function<void(const QString&, const BatchRenameRecord&)>& status_callback)
{
    if (file_paths.isEmpty())
        return {};
    logger().info(QStringLiteral("开始批量重命名 ") + QString::number(file_paths.size()) + QStringLiteral(" 个文件，使用 ")
        + QString::number(max_workers) + QStringLiteral(" 个线程"));
    const int total = static_cast<int>(file_paths.size());
    // Keeps the pool between one thread and one per file: a setting of 5 with 2 files gives 2, and
    // a setting of 0 or less gives 1.
    const int workers = std::max(1, std::min(max_workers, total));
    logger().info(QStringLiteral("🚀 使用 ") + QString::number(workers) + QStringLiteral(" 线程并行重命名（用户设置: ")
        + QString::number(max_workers) + QStringLiteral("）"));

    // Each worker's model for this batch; the shared one when making it fails.
    auto models = std::make_shared<RunModels>([llm, settings] {
        ChatModelPtr model;
        try {
            const bool custom = settings.api_base && !settings.api_base->isEmpty();
            QString name = settings.model_name.value_or(QString());
            if (name.isEmpty() && llm)
                name = llm->model_name();
            if (name.isEmpty())
                name = QStringLiteral("gpt-3.5-turbo");
            model = create_robust_llm(custom ? QStringLiteral("custom") : QStringLiteral("openai"), name, settings.api_base,
                settings.api_key.isEmpty() ? std::nullopt : std::optional<QString>(settings.api_key), 0, 3, 120);
        } catch (...) {
            logger().warning(QStringLiteral("创建重命名线程的LLM实例失败，使用共享实例: ") + Error::fromCurrentException().describe());
            model = llm;
        }
        logger().info(QStringLiteral("🔧 重命名线程 Thread-") + QString::number(currentThreadNumericId()) + QStringLiteral(" 创建了独立的 LLM 实例"));
        return model;
    });

    struct Shared {
        std::mutex resultsMutex;
        std::vector<BatchRenameRecord> results; // guarded by resultsMutex
        std::mutex progressMutex;
        int completed = 0; // guarded by progressMutex
    };
    auto shared = std::make_shared<Shared>();
    // All slots exist before the first task starts, so a worker assigns to its own index and the
    // vector never grows while threads use it. This also gives the records the input order,
    // whatever order the files finish in.
    shared->results.resize(file_paths.size());

    FixedThreadPool pool(workers);
    std::vector<std::future<void>> done;
    for (int index = 0; index < total; ++index) {
        const QString path = file_paths[index];
        // Captures by value: each task owns its copies of the path, settings and callbacks and
        // shares only what the two shared pointers refer to.
        done.push_back(pool.submit([=] {
            BatchRenameRecord record;
            try {
                // The progress callback is left empty on purpose of the count below: percentages
                // here follow finished files, not the file's index, as files finish in any order.
                record = rename_single_file_thread_safe(path, models->forCurrentThread(), settings, {}, index, total);
            } catch (...) {
                const QString failure = Error::fromCurrentException().describe();
                logger().error(QStringLiteral("工作线程出错: ") + failure);
                record.original_path = path;
                record.original_filename = QFileInfo(path).fileName();
                record.new_filename = record.original_filename;
                record.status = QStringLiteral("error");
                record.error = QStringLiteral("线程执行出错: ") + failure;
            }
            {
                std::lock_guard lock(shared->resultsMutex);
                shared->results[index] = record;
            }
            // The count is copied out under the lock and the callbacks run after it is released,
            // so a slow callback does not hold up other workers. Callbacks can therefore overlap
            // and must be thread-safe, and a higher percentage may arrive before a lower one.
            // Three files give 33, 66 and 100.
            int completed = 0;
            {
                std::lock_guard lock(shared->progressMutex);
                completed = ++shared->completed;
            }
            // Each callback has its own try block, so a throwing status callback is logged and the
            // progress callback still runs. Neither changes the stored record.
            try {
                if (status_callback)
                    status_callback(path, record);
            } catch (...) {
                logger().error(QStringLiteral("状态回调出错: ") + Error::fromCurrentException().describe());
            }
            try {
                if (progress_callback)
                    progress_callback(completed * 100 / total);
            } catch (...) {
                logger().error(QStringLiteral("进度回调出错: ") + Error::fromCurrentException().describe());
            }
        }));
    }
    // wait() does not rethrow a task's exception, so one failed task cannot keep the others'
    // records from being returned.
    for (auto& future : done)
        future.wait();
    pool.shutdown();

    std::lock_guard lock(shared->resultsMutex);
    const auto successes = std::count_if(shared->results.begin(), shared->results.end(),
        [](const BatchRenameRecord& r) { return r.status == QLatin1String("success"); });
    logger().info(QStringLiteral("批量重命名完成: 成功 ") + QString::number(successes) + QStringLiteral(" 个，失败 ")
        + QString::number(qsizetype(shared->results.size()) - successes) + QStringLiteral(" 个"));
    return shared->results;
}

// Compares the error's kind by exact name. safe_file_operation relies on it to choose between
// another try and giving up at once, so a kind added here becomes one that is retried.
bool isOsFailure(const Error& error)
{
    static const QStringList kinds{"PermissionError", "FileNotFoundError", "OSError", "FileExistsError", "IsADirectoryError", "NotADirectoryError"};
    return kinds.contains(error.kind());
}

} // namespace zev::older
