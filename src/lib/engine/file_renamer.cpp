/*
 * Turns a file's content into a proposed name; nothing on disk is renamed here. Text from the
 * extractor goes into a prompt, the model's answer is cleaned to a bare stem, and the extension is
 * joined to it under the length limits. Files with almost no text skip the model and get a name
 * built from the old one. Failures keep the old name and are reported in the result instead of
 * being thrown. The helpers work on their arguments alone, so concurrent calls share only the
 * factory, the extractor and the settings.
 */
#include "engine/file_renamer.h"

#include "common/error.h"
#include "common/name_characters.h"
#include "common/number_text.h"
#include "common/text_cut.h"
#include "engine/file_name_parts.h"
#include "engine/prompt_engine.h"
#include "extract/content_extractor.h"
#include "foundation/logger.h"
#include "models/ai_client_factory.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace zev {

namespace {

// Compares exactly, so the extension must come in lower case with its dot.
bool isImageExtension(const QString& extension)
{
    for (const char* ext : {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tiff", ".webp"})
        if (extension == QLatin1String(ext))
            return true;
    return false;
}

// A model that answers with a JSON object (often its classification answer) has given no name, unless the
// object carries one under a key the rename prompts use. Answers: nothing when the answer is not a JSON
// object; else the name it carries, empty when it carries none.
std::optional<QString> nameInJsonObject(const QString& answer)
{
    // A Markdown code fence around the object, with or without a language word, is peeled off
    // first; otherwise the test for "{" would miss it.
    QString text = answer.trimmed();
    static const QRegularExpression fence(QStringLiteral("^```[A-Za-z]*\\s*([\\s\\S]*?)\\s*```$"));
    if (const auto match = fence.match(text); match.hasMatch())
        text = match.captured(1);
    if (!text.startsWith(QLatin1Char('{')))
        return std::nullopt;
    // The false argument turns off exceptions: broken JSON comes back as discarded, and the answer
    // is then treated as plain text.
    const nlohmann::json parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    static const QStringList nameKeys = { QStringLiteral("filename"), QStringLiteral("newfilename"), QStringLiteral("name"),
        QStringLiteral("newname"), QString::fromUtf8("文件名"), QString::fromUtf8("新文件名") };
    // Keys are compared without case, "_", blanks or "-", so "New_File-Name" matches
    // "newfilename". The object iterates in sorted key order, so with several matching keys the
    // first in that order wins, not the first the model wrote. Values that are not strings are
    // passed over.
    for (const auto& [key, value] : parsed.items()) {
        QString normal = QString::fromStdString(key).toLower();
        normal.remove(QLatin1Char('_')).remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
        if (nameKeys.contains(normal) && value.is_string())
            return QString::fromStdString(value.get<std::string>()).trimmed();
    }
    return QString();
}

// Strips whitespace at both ends as well as the given characters, in any mixture; the inside of
// the text stays as it is.
QString trimChars(const QString& text, const QString& chars)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (chars.contains(text.at(begin)) || text.at(begin).isSpace()))
        ++begin;
    while (end > begin && (chars.contains(text.at(end - 1)) || text.at(end - 1).isSpace()))
        --end;
    return text.mid(begin, end - begin);
}

// Expects a lower-case extension. In English a listed type is named by its extension, ".jpg"
// giving "JPG"; an unlisted one gets the general word for a file.
QString typeName(const QString& extension, bool english)
{
    struct Row {
        std::initializer_list<const char*> extensions;
        const char* chinese;
    };
    static const Row rows[] = {
        {{".jpg", ".jpeg"}, "照片"},
        {{".png"}, "图片"},
        {{".gif"}, "动图"},
        {{".webp"}, "图片"},
        {{".pdf"}, "PDF文档"},
        {{".doc", ".docx"}, "Word文档"},
        {{".xls", ".xlsx"}, "Excel表格"},
        {{".ppt", ".pptx"}, "PPT演示"},
        {{".mp4", ".avi", ".mov"}, "视频"},
        {{".mp3", ".wav"}, "音频"},
    };
    for (const Row& row : rows)
        for (const char* ext : row.extensions)
            if (extension == QLatin1String(ext))
                return english ? extension.mid(1).toUpper() : QString::fromUtf8(row.chinese);
    return english ? QStringLiteral("File") : QString::fromUtf8("文件");
}

} // namespace

FileRenamer::FileRenamer(std::shared_ptr<AIClientFactory> client_factory, std::shared_ptr<ContentExtractor> extractor,
    RenameConfig config)
    : m_factory(std::move(client_factory))
    , m_extractor(std::move(extractor))
    , m_config(std::move(config))
{
}

RenameResult FileRenamer::rename(const QString& file_path, const std::optional<FileMetadata>& metadata) const
{
    const FileNameParts parts = FileNameParts::of(file_path);
    const QString extension = parts.extension.toLower();
    // Starts as a success that keeps the old name, so the later paths change only what differs.
    RenameResult result{file_path, parts.name, parts.name, QStringLiteral("success"), std::nullopt, std::nullopt};
    try {
        const ExtractionResult extracted = m_extractor->extract(file_path, m_config.max_chars);
        // A failed extraction counts as empty content. It therefore takes the short-text path
        // below and still ends as a success, with a name made from the old one.
        QString content = extracted.error ? QString() : extracted.text;
        const bool hasRule = m_config.custom_prompt && !m_config.custom_prompt->isEmpty();
        content = leftCodePoints(content, hasRule ? 3000 : 1500);

        // Blanks at the ends do not count, and fewer than 10 characters give the model too little
        // to go on, so no call is made.
        if (codePointCount(content.trimmed()) < 10) {
            result.new_name = fitName(nameFromFilename(parts.stem, extension, m_config.language),
                m_config.keep_extension ? extension : QString());
            return result;
        }

        // The prompt gets the lower-case extension, while the rule's metadata shows it as the file
        // has it.
        const PromptPair prompt = PromptEngine::rename(m_config.language, content, parts.stem, extension,
            enhancedRule(m_config.custom_prompt, metadata, parts.extension, m_config.language), std::nullopt,
            isImageExtension(extension));
        const QString answer = m_factory->call_with_retry(
            ChatMessages{ChatMessage::system(prompt.system), ChatMessage::user(prompt.user)}, 2, 60);

        const QString cleaned = cleanAnswer(answer, parts.stem, parts.extension);
        QString stemPart = cleaned;
        QString extPart;
        // cleanAnswer has already removed the extension up to twice, but its result can still end
        // in it, for instance when it returns the stem "a.txt" of "a.txt.txt". Splitting it off
        // here avoids doubling it and lets fitName reserve its bytes. In the other case the
        // lower-case form is added, so "A.JPG" gets a name ending in ".jpg".
        if (m_config.keep_extension && !extension.isEmpty()) {
            if (cleaned.toLower().endsWith(extension)) {
                stemPart = cleaned.left(cleaned.size() - extension.size());
                extPart = cleaned.right(extension.size());
            } else {
                extPart = extension;
            }
        }
        QString name = fitName(stemPart, extPart);
        // A name that is empty or nothing but the extension would be useless or hidden, so the old
        // name stays.
        if (name.isEmpty() || name == extension)
            name = parts.name;
        result.new_name = name;
        return result;
    } catch (...) {
        const Error error = Error::fromCurrentException();
        // Cancellation is recognised by its kind and logged as information, yet the result still
        // carries the error status, so callers can tell it by error_kind.
        if (error.kind() == AIClientFactory::cancelledError().kind())
            logger().info(QString::fromUtf8("[Renamer] 任务已取消，未重命名 %1").arg(parts.name));
        else
            logger().error(QString::fromUtf8("[Renamer] 重命名失败 %1: %2: %3").arg(parts.name, error.kind(), error.text()));
        result.new_name = parts.name;
        result.status = QStringLiteral("error");
        result.error = error.text();
        result.error_kind = error.kind();
        return result;
    }
}

// The order of the steps matters: wrappers such as JSON, labels and quotes come off first, then
// the extension, and only then are unsafe characters replaced. Replacing earlier would turn the
// colons that mark a label into "_" and hide it.
QString FileRenamer::cleanAnswer(const QString& answer, const QString& stem, const QString& extension)
{
    if (answer.isEmpty())
        return stem;
    // Line breaks and tabs become "_" with the blanks below; other control characters and reordering marks go.
    QString name = answer;
    name.removeIf([](QChar c) { return isNameBreakingCharacter(c) && !c.isSpace(); });
    name = name.trimmed();
    // Three outcomes: no object leaves the answer as it is, an object without a usable name gives
    // the old stem, and a carried name goes through the same cleaning as plain text.
    if (const std::optional<QString> carried = nameInJsonObject(name)) {
        if (carried->isEmpty())
            return stem;
        name = *carried;
    }

    static const char* const labels[] = {"文件名", "新文件名", "输出", "结果", "命名", "生成", "建议", "答案", "文件", "名称",
        "Filename", "New filename", "Output", "Result", "Name", "File"};
    // Labels are tried once, in list order, at the start of what is left: "Result: Name: plan"
    // loses "Result:" and then "Name:", leaving "plan".
    for (const char* label : labels) {
        const QRegularExpression prefix(QStringLiteral("^") + QRegularExpression::escape(QString::fromUtf8(label))
                + QString::fromUtf8("[：:]\\s*"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        name.remove(prefix);
    }

    // Keeps what follows the last label, dropping any explanation before it. The 4 is the label's
    // three characters plus its colon, in either width; lastIndexOf gives -1 when a form is
    // absent.
    const qsizetype cnLabel = std::max(name.lastIndexOf(QString::fromUtf8("文件名：")), name.lastIndexOf(QStringLiteral("文件名:")));
    if (cnLabel >= 0)
        name = name.mid(cnLabel + 4).trimmed();
    if (name.contains(QStringLiteral("Filename:")) || name.contains(QString::fromUtf8("Filename："))) {
        static const QRegularExpression enLabel(QString::fromUtf8("filename[：:]"), QRegularExpression::CaseInsensitiveOption);
        qsizetype last = -1;
        auto it = enLabel.globalMatch(name);
        while (it.hasNext())
            last = it.next().capturedEnd();
        if (last >= 0)
            name = name.mid(last).trimmed();
    }

    // Runs after the labels, because a quoted name often follows one: the opening quote is at the
    // start only once the label is gone.
    static const QRegularExpression endQuotes(QStringLiteral("^[\"'`]+|[\"'`]+$"));
    name.remove(endQuotes);

    // Two rounds handle an answer that repeats the extension: "plan.txt.txt" becomes "plan".
    if (!extension.isEmpty()) {
        for (int i = 0; i < 2; ++i)
            if (name.endsWith(extension, Qt::CaseInsensitive))
                name.chop(extension.size());
    }

    // "No change" answers are recognised before blanks become "_", in either language.
    const QString lower = name.toLower();
    for (const char* marker : {"无需更改", "不需要更改", "保持原名", "no change", "keep original", "原文件名"})
        if (lower.contains(QString::fromUtf8(marker)))
            return stem;

    // Example: "Q1: plan / v2" becomes "Q1_ plan _ v2", and merging runs gives "Q1_plan_v2".
    // Trimming comes last so that a replaced character at an end leaves no "_", and a leading dot
    // cannot make the file hidden.
    static const QRegularExpression unsafe(QStringLiteral("[<>:/\\\\|?*\"]"));
    name.replace(unsafe, QStringLiteral("_"));
    static const QRegularExpression runs(QStringLiteral("[_\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
    name.replace(runs, QStringLiteral("_"));
    name = trimChars(name, QStringLiteral("_."));

    name = leftCodePoints(name, kMaxNameCodePoints);
    return name.isEmpty() ? stem : name;
}

QString FileRenamer::nameFromFilename(const QString& stem, const QString& extension, const QString& language)
{
    const QString type = typeName(extension.toLower(), language == QLatin1String("English"));
    static const QRegularExpression trailingNumber(
        QStringLiteral("[_\\-\\s]+\\d{4,}$"), QRegularExpression::UseUnicodePropertiesOption);
    QString clean = stem;
    clean.remove(trailingNumber);
    clean = trimChars(clean, QStringLiteral("_-"));
    // The cleaned stem is used only if a trailing number or edge mark was removed and more than
    // two characters remain. In English with ".pdf", "scan_0042" gives "scan-PDF", but "AB_0042"
    // gives "PDF-AB_0042".
    if (!clean.isEmpty() && codePointCount(clean) > 2 && clean != stem)
        return clean + QLatin1Char('-') + type;
    return type + QLatin1Char('-') + leftCodePoints(stem, 15);
}

QString FileRenamer::enhancedRule(const std::optional<QString>& rule, const std::optional<FileMetadata>& metadata,
    const QString& extensionAsWritten, const QString& language)
{
    const QString text = rule.value_or(QString());
    if (!metadata)
        return text;
    const bool en = language == QLatin1String("English");
    const QString lower = text.toLower();
    QStringList additions;
    bool wantsDates = false;
    for (const char* word : {"日期", "时间", "date", "time", "修改日期", "创建日期"})
        wantsDates = wantsDates || text.contains(QString::fromUtf8(word));
    if (wantsDates) {
        // The record's times read "yyyy-MM-dd HH:mm:ss"; the part before the blank is the date.
        const QString modified = metadata->modified.section(QLatin1Char(' '), 0, 0);
        const QString created = metadata->created.section(QLatin1Char(' '), 0, 0);
        if (!modified.isEmpty())
            additions << (en ? QStringLiteral("Modified date=") : QString::fromUtf8("文件修改日期=")) + modified;
        if (!created.isEmpty())
            additions << (en ? QStringLiteral("Created date=") : QString::fromUtf8("文件创建日期=")) + created;
    }
    if (text.contains(QString::fromUtf8("类型")) || lower.contains(QLatin1String("type")))
        additions << (en ? QStringLiteral("File type=") : QString::fromUtf8("文件类型=")) + extensionAsWritten;
    if (text.contains(QString::fromUtf8("大小")) || lower.contains(QLatin1String("size")))
        additions << (en ? QStringLiteral("File size=") : QString::fromUtf8("文件大小=")) + shortestFloatText(metadata->size_mb)
                + QStringLiteral("MB");
    if (additions.isEmpty() || text.isEmpty())
        return text;
    // The metadata follows the user's text after an empty line: in English, "prefix by type" for a
    // ".PDF" file gains "[File metadata: File type=.PDF]".
    return text + QStringLiteral("\n\n") + (en ? QStringLiteral("[File metadata: ") : QString::fromUtf8("[文件元数据: "))
        + additions.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString FileRenamer::fitName(const QString& stem, const QString& extension)
{
    const QString capped = leftCodePoints(withoutNameBreakingCharacters(stem), kMaxNameCodePoints);
    // The extension's bytes are set aside first, so a long name loses the end of its stem and not
    // its extension. With ".docx" 235 bytes remain, room for 78 Chinese characters of 3 bytes.
    const qsizetype budget = kMaxNameBytes - extension.toUtf8().size();
    // An extension that fills the whole limit leaves no room for a stem, so both are joined and
    // cut together.
    if (budget <= 0)
        return leftUtf8Bytes(capped + extension, kMaxNameBytes);
    return leftUtf8Bytes(capped, budget) + extension;
}

} // namespace zev
