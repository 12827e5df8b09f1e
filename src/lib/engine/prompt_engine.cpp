/*
 * Builds the system and user messages sent to a language model that sorts, renames and groups
 * files, purely by joining strings. The fixed Chinese and English texts are put together at
 * start-up; a prompt method then picks the language, adds the caller's values and returns a pair
 * with the system text first. classify() hands over to one of three builders, depending on whether
 * there is a user rule and a refined form of it. Reply formats are agreed only through the
 * wording, so JSON keys and no-match answers named in a prompt must match what reads the reply. No
 * state is kept between calls.
 */
#include "engine/prompt_engine.h"

#include "common/text_cut.h"

#include <initializer_list>

namespace zev {

namespace {

// Source texts are UTF-8; each entry is one line of the resulting text.
QString lines(std::initializer_list<const char*> parts)
{
    // Commas separate the entries. Adjacent literals without a comma merge into one entry, which
    // is how long sentences below are wrapped over several source lines; a dropped comma would
    // silently glue two rules together.
    QStringList out;
    for (const char* part : parts)
        out << QString::fromUtf8(part);
    // Breaks go between entries only, with none at the end. A first entry of "" therefore yields a
    // leading line break: lines({"", "a"}) gives "\na". Several texts below rely on this to start
    // on a fresh line when appended.
    return out.join(QLatin1Char('\n'));
}

// Separates finished paragraphs with one blank line and adds nothing at either end, so whatever is
// appended to the result has to bring its own separator.
QString blocks(std::initializer_list<QString> parts)
{
    QStringList out;
    for (const QString& part : parts)
        out << part;
    return out.join(QStringLiteral("\n\n"));
}

// The comparison is exact and case-sensitive: "english", "en" and an empty string all select the
// Chinese texts, which makes Chinese the fallback for any unknown language value.
bool isEnglish(const QString& language) { return language == QLatin1String("English"); }

QString joinedNames(const QStringList& names) { return names.join(QStringLiteral(", ")); }

} // namespace

namespace prompt_texts {

// Holds the same ten names, in the same order, as CN_CATEGORY_TABLE. aggregate_categories()
// inserts this short form, so a renamed category must change in both places, or classifying and
// aggregating would steer towards different names.
const QString CN_STANDARD_CATEGORIES
    = QString::fromUtf8("文档资料, 工作文件, 学习资料, 图片素材, 视频音频, 技术开发, 个人文件, 项目资料, 商务资料, 创意设计");

// The words before each colon are the category names on offer; those after it are hints about what
// belongs there. The definition has to stay above CN_CLASSIFY_BASE, because objects in one source
// file are initialised from top to bottom.
const QString CN_CATEGORY_TABLE = lines({
    "标准分类列表（优先从这里选择）：",
    " - 文档资料：合同、协议、报告、方案、计划、规范、手册",
    " - 工作文件：会议、汇报、表格、数据、统计、分析",
    " - 学习资料：教程、课件、笔记、培训、考试、证书",
    " - 图片素材：照片、截图、设计、图标、海报、宣传图",
    " - 视频音频：录像、演示、教学视频、音乐、录音",
    " - 技术开发：代码、配置、脚本、数据库、API文档",
    " - 个人文件：简历、证件、生活记录、个人资料",
    " - 项目资料：项目文档、设计稿、原型、需求、素材",
    " - 商务资料：商业计划、招投标、财务、发票、合同",
    " - 创意设计：UI设计、平面设计、视频素材、音效",
});

// Each target right of an arrow is a name from CN_CATEGORY_TABLE. Renaming a category there
// without changing it here would give the model two conflicting names.
const QString CN_MERGE_RULES = lines({
    "分类合并规则（必须遵守）：",
    " - 所有类型的简历、求职、个人介绍 → 个人文件",
    " - 所有类型的合同、协议、条款 → 文档资料 或 商务资料",
    " - 所有类型的图片、照片、截图 → 图片素材",
    " - 所有类型的视频、录像、动画 → 视频音频",
    " - 所有类型的教程、课程、培训 → 学习资料",
    " - 所有类型的代码、程序、脚本 → 技术开发",
});

// Copies the table and the merge rules into itself during start-up, so both must already be
// constructed. The limits on category count and confidence are requests to the model; nothing in
// these builders enforces them. The reply format is left out because classifyDefault() has to
// place the existing categories before it.
const QString CN_CLASSIFY_BASE = blocks({
    lines({"你是一个专业的文档分类专家。请仔细分析提供的信息并将其分类到最合适的类别中。"}),
    lines({"最重要原则：宽泛分类，避免过度细分。"}),
    lines({
        "核心分类原则（必须严格遵守）：",
        "1. 必须使用宽泛的大类别，而不是过于具体的小类别",
        "2. 相似主题的文件必须归到同一个类别，不要拆分成多个类别",
        "3. 理想的分类数量是 5-8 个大类，绝不能超过 10 个",
        "4. 禁止使用\"未分类\"、\"其他\"、\"杂项\"等无意义分类",
    }),
    CN_CATEGORY_TABLE,
    CN_MERGE_RULES,
    lines({
        "分类决策流程：",
        "1. 首先判断文件的主要用途（工作/学习/生活/娱乐）",
        "2. 然后从标准分类列表中选择最匹配的大类",
        "3. 子类别只需简单描述文件类型，如\"general\"、\"工作相关\"等",
        "4. 置信度根据匹配程度设置（0.7-0.95）",
    }),
    lines({
        "禁止行为：",
        " - 禁止创建过于具体的分类（如\"Python编程教程\"、\"2024年3月会议\"）",
        " - 禁止为每个文件创建独特的分类",
        " - 禁止使用文件名作为分类名",
        " - 禁止创建只包含1-2个文件的分类",
    }),
});

// Unlike the Chinese base, this one carries its category table and merge rules inline. A category
// renamed here must also be renamed in the English list inside aggregate_categories(). The
// English-only demand is made near the top, again with examples near the end, and once more in
// EN_JSON_FORMAT, since the document being classified may itself be in another language.
const QString EN_CLASSIFY_BASE = blocks({
    lines({"You are a professional document classification expert. Please carefully analyze the provided "
           "information and classify it into the most appropriate category."}),
    lines({"CRITICAL REQUIREMENT: ALL category and subcategory names MUST be in English, regardless of the "
           "language of the document content."}),
    lines({
        "Classification principles:",
        "1. Use broad categories; avoid excessive subdivision",
        "2. Files with similar content must go into the same category",
        "3. Ideal number of categories is 5-8; never exceed 10",
        "4. Never use \"Unclassified\", \"Other\", or \"Miscellaneous\"",
        "5. Focus on the main purpose and core content of the file",
        "6. Category names must be concise and clear",
        "7. Subcategories must be highly relevant; use \"general\" when the category is already specific enough",
        "8. Be strict with confidence; only give high confidence when very certain",
    }),
    lines({
        "Standard categories (prefer these):",
        " - Documents: contracts, agreements, reports, plans, manuals",
        " - Work Files: meetings, presentations, spreadsheets, analytics",
        " - Learning Materials: tutorials, courseware, notes, training, certificates",
        " - Images: photos, screenshots, icons, posters, graphics",
        " - Media: videos, demos, recordings, music, audio",
        " - Tech & Development: code, configs, scripts, databases, API docs",
        " - Personal Files: resumes, IDs, personal records",
        " - Project Assets: project docs, designs, prototypes, requirements",
        " - Business: business plans, bids, finance, invoices",
        " - Creative Design: UI design, graphic design, video assets, sound effects",
    }),
    lines({
        "Merge rules:",
        " - All resumes, CVs and job applications → Personal Files",
        " - All images, photos, screenshots → Images",
        " - All videos, recordings, animations → Media",
        " - All tutorials, courses, training → Learning Materials",
        " - All code, programs, scripts → Tech & Development",
    }),
    lines({
        "LANGUAGE REQUIREMENT: Even if the document content is in Chinese or another language, you MUST output "
        "category and subcategory names in English only. For example:",
        " - Chinese \"简历\" → \"Personal Files\" / \"Resume\"",
        " - Chinese \"合同\" → \"Documents\" / \"Contract\"",
    }),
    lines({"DO NOT use any non-English characters in category or subcategory names."}),
});

// The empty first entry supplies the line break that separates this from the text before it, so
// callers append it directly. All three classification builders put it last in the system text.
// The three key names are the contract with whatever parses the reply.
const QString CN_JSON_FORMAT = lines({
    "",
    "输出格式要求：",
    "必须返回一个有效的JSON对象，包含以下字段：",
    " - category: 文档的主要分类类别",
    " - subcategory: 文档的详细子类别",
    " - confidence: 分类的置信度（0-1之间的数字）",
    "",
    "示例：",
    "{\"category\": \"技术开发\", \"subcategory\": \"API文档\", \"confidence\": 0.95}",
    "",
    "请确保返回完整的JSON对象，不要包含任何其他文本、代码块、反引号或解释。仅返回一个合法的JSON对象。",
});

// Keeps the key names of the Chinese version, so a reply has the same shape in either language and
// only the values differ.
const QString EN_JSON_FORMAT = lines({
    "",
    "Output format requirements:",
    "Must return a valid JSON object with the following fields:",
    " - category: Main classification category (MUST be in English)",
    " - subcategory: Detailed subcategory (MUST be in English)",
    " - confidence: Classification confidence (number between 0 and 1)",
    "",
    "Example:",
    "{\"category\": \"Personal Files\", \"subcategory\": \"Resume\", \"confidence\": 0.95}",
    "",
    "Return ONLY a valid JSON object. No other text, code blocks, backticks, or explanations.",
});

// Used when there is no custom naming rule. The 5-40 character range is only asked of the model,
// not applied here, and the custom prompt in rename() deliberately states the opposite, that
// length is unlimited.
const QString CN_RENAME_DOC = blocks({
    lines({"你是一个文档内容分析专家。请仔细阅读文档内容，将其核心主题提炼为一个让人一眼就能看懂内容的文件名。"}),
    lines({"核心原则：文件名就是文档内容的精华，让人不打开文件就能理解文档讲的是什么。"}),
    lines({
        "规则：",
        "1. 只返回文件名主体，不要扩展名、点号、引号、解释",
        "2. 长度：5-40个字符，可以用短横线分隔",
        "3. 提取文档的具体主题，不要用泛泛的描述",
        "4. 包含关键标识：项目名称、公司名称、报告周期、版本号等",
        "5. 不要添加任何日期或时间戳（除非文档内容本身就是关于某个日期的）",
        "6. 绝不返回\"无需更改\"或原始文件名",
        "7. 不要以\"文件名：\"开头",
    }),
    lines({
        "好的示例：",
        " - 星辰科技2024年第三季度财务分析报告",
        " - 订单系统微服务架构设计方案",
        " - 新员工入职培训手册V2",
        " - 深度学习图像分类算法综述",
    }),
    lines({
        "坏的示例（绝对避免）：",
        " - 文档资料（太泛泛）",
        " - 报告_0328（无意义的日期后缀）",
        " - 文件_1234（无意义的数字）",
        " - PDF文档（只是文件类型）",
    }),
});

// The model gets the picture's content as text: rename() places it in the user message after an
// image label. The naming patterns by content type tell the model which parts to combine, for
// example software name plus feature for a screenshot.
const QString CN_RENAME_IMAGE = blocks({
    lines({"你是一个图片内容分析专家，请根据图片展示的核心内容为它命名。"}),
    lines({
        "规则：",
        " - 直接输出文件名，不要\"文件名：\"前缀、不要扩展名、不要解释",
        " - 长度：5-40字，用短横线或下划线分隔",
        " - 聚焦图片展示的具体内容，不要用泛泛的描述",
        " - 不要添加任何日期或时间戳",
        " - 不要用\"图片\"、\"照片\"等泛泛的词开头",
    }),
    lines({
        "根据内容类型命名：",
        " - 截图类 → 软件名+具体功能场景",
        " - 文档扫描 → 文档标题或核心内容",
        " - 产品类 → 品牌+产品+特征",
        " - 照片类 → 主体+具体场景",
        " - 图表类 → 数据主题+指标",
    }),
    lines({"直接输出文件名："}),
});

// Asks for hyphens between words, where the Chinese text merely permits them. As there, the answer
// is to be a bare stem without dots, so that an extension can be added afterwards.
const QString EN_RENAME_DOC = blocks({
    lines({"You are a document content analyst. Read the document carefully, extract its core theme and key "
           "information, and generate a filename that accurately summarizes the content."}),
    lines({"Core Principle: The filename should let anyone understand what the document is about without opening it."}),
    lines({
        "Rules:",
        "1. Return ONLY the filename, no extension, no dots, no quotes, no explanation",
        "2. Length: 5-40 characters, use hyphens between words",
        "3. Extract the SPECIFIC topic, not generic descriptions",
        "4. Include key identifiers: project names, company names, report periods, version numbers",
        "5. Do NOT add any dates or timestamps unless the document is specifically about a date",
        "6. NEVER return \"No change\" or the original filename",
    }),
    lines({
        "Good Examples:",
        " - Acme-Corp-Q3-2024-Financial-Report",
        " - Python-REST-API-Design-Guide",
        " - Employee-Onboarding-Handbook-V2",
        " - Image-Classifier-Model-Evaluation",
    }),
    lines({
        "Bad Examples (AVOID):",
        " - Document (too generic)",
        " - Report-0328 (meaningless date suffix)",
        " - File-1234 (meaningless numbers)",
    }),
});

// The closing cue mirrors the Chinese image text. The user message built in rename() adds its own
// request after the content, so a change to the naming style should be checked against both.
const QString EN_RENAME_IMAGE = blocks({
    lines({"You are a content analysis expert. Name the image by capturing its core subject."}),
    lines({
        "Rules:",
        " - Output ONLY the filename, no prefix like \"Filename:\", no extension, no explanation",
        " - Length: 5-40 characters, use hyphens to separate words",
        " - Focus on WHAT the image shows, not generic labels",
        " - Do NOT add any dates or timestamps",
        " - Do NOT use generic names like \"Image\" or \"Photo\"",
    }),
    lines({
        "Naming by content type:",
        " - Screenshot → app name + specific feature shown (e.g., VSCode-Git-Merge-Conflict)",
        " - Document scan → document title or key topic (e.g., Sales-Agreement-ABC-Corp)",
        " - Product image → brand + product + feature (e.g., MacBook-Pro-M3-Silver)",
        " - Photo → main subject + context (e.g., Annual-Team-Building-Outdoor)",
        " - Chart/diagram → data subject + metric (e.g., Q3-Revenue-Growth-Analysis)",
    }),
    lines({"Output filename directly:"}),
});

} // namespace prompt_texts

using namespace prompt_texts;

namespace {

// The "【文件内容】" and "【文件名】" parts of the default and the simple custom user prompts.
QStringList contentAndNameParts(bool en, const QString& content, const QString& filename)
{
    // Content comes before the name, and an empty input leaves no label behind. The result can be
    // an empty list, which callers must handle before joining.
    QStringList parts;
    // The parentheses matter: + binds tighter than ?:, so without them the content would be added
    // to the Chinese label only and lost in English.
    if (!content.isEmpty())
        parts << (en ? QStringLiteral("【File content】\n") : QString::fromUtf8("【文件内容】\n")) + content;
    if (!filename.isEmpty())
        parts << (en ? QStringLiteral("【Filename】") : QString::fromUtf8("【文件名】")) + filename;
    return parts;
}

// Returns a section that brings its own leading blank line, or an empty string when there is
// nothing to list. The two custom builders can thus append it without a test. For "Invoices" and
// "Photos" it ends in "Invoices, Photos".
QString customExistingBlock(bool en, const std::optional<QStringList>& existing)
{
    // The emptiness test is short-circuited, so a missing list is not dereferenced. A missing list
    // and an empty one mean the same: no heading without names under it.
    if (!existing || existing->isEmpty())
        return {};
    return (en ? QStringLiteral("\n\n【Existing categories (reuse if applicable)】\n")
               : QString::fromUtf8("\n\n【已有分类（优先复用）】\n"))
        + joinedNames(*existing);
}

// Serves requests without a user rule. The system text is base, then existing categories, then
// JSON format; the user text is content, name and type, each under its own label. With only the
// name "a.pdf" and type ".pdf" given, the user text is the heading, "【Filename】a.pdf", a blank
// line and "【File type】.pdf".
PromptPair classifyDefault(bool en, const QString& content, const QString& filename, const QString& fileType,
    const std::optional<QStringList>& existing)
{
    QString system = en ? EN_CLASSIFY_BASE : CN_CLASSIFY_BASE;
    if (existing && !existing->isEmpty())
        system += (en ? QStringLiteral("\n\nExisting categories (reuse when applicable):\n")
                      : QString::fromUtf8("\n\n已有分类（优先复用）：\n"))
            + joinedNames(*existing);
    // The format goes in after the optional category list, so the demand for bare JSON is the last
    // thing the system text says. It needs no separator because it starts with a line break.
    system += en ? EN_JSON_FORMAT : CN_JSON_FORMAT;

    QStringList parts = contentAndNameParts(en, content, filename);
    if (!fileType.isEmpty())
        parts << (en ? QStringLiteral("【File type】") : QString::fromUtf8("【文件类型】")) + fileType;
    if (parts.isEmpty())
        parts << (filename.isEmpty() ? QStringLiteral("unknown") : filename);

    const QString head = en ? QStringLiteral("Please analyze the following information and classify it:\n\n")
                            : QString::fromUtf8("请分析以下信息并分类：\n\n");
    return {system, head + parts.join(QStringLiteral("\n\n"))};
}

// Used when a user rule has also been refined. The refined dimension decides two things: whether
// extra rules go into the system text, and how much of the content reaches the user text. Both
// follow the same string, so a new dimension may need a branch in each place.
PromptPair classifyCustom(bool en, const QString& content, const QString& filename, const QString& fileType,
    const QString& customPrompt, const RefinedRule& refined, const std::optional<QStringList>& existing)
{
    // The system text uses what ruleText() returns, not customPrompt itself, so any choice between
    // raw and refined wording is left to the refined rule.
    const QString rule = refined.ruleText(customPrompt);
    const QString dimension = refined.dimension();

    QString system;
    if (en) {
        // The rule is framed by single line breaks, and the following lines() begins with an empty
        // entry. Together they give the rule its own line under the heading and one blank line
        // before the iron rules.
        system = lines({"You are a file classification assistant. Strictly follow the rules below.", "",
                     "【Classification Rules】"})
            + QLatin1Char('\n') + rule + QLatin1Char('\n')
            + lines({"", "【Iron Rules】", "- Follow the above rules 100%; do NOT create other classification dimensions",
                "- Never use \"Unclassified\", \"Other\", or any vague categories",
                "- Extract relevant info from file content/metadata to make classification decisions",
                "- If the user wants classification by address/date/type, find that info in the content"});
        // These additions continue the bullet list above, hence the single line break. They agree
        // with the user text below, which sends no content for this dimension.
        if (dimension == QLatin1String("type"))
            system += QLatin1Char('\n')
                + lines({"- Only look at file extension; do NOT analyze file content",
                    "- Same type files MUST go into the same category"});
    } else {
        system = lines({"你是文件分类助手。严格按照下面的分类规则执行，不允许偏离。", "", "【分类规则】"})
            + QLatin1Char('\n') + rule + QLatin1Char('\n')
            + lines({"", "【铁律】", "- 100% 按上述规则分类，禁止自行创造其他分类维度",
                "- 禁止使用\"未分类\"、\"其他\"等无意义分类", "- 从文件内容/元数据中提取信息来做分类决策",
                "- 如果用户要求按地址/日期/类型等分类，就从内容中找到相应信息"});
        if (dimension == QLatin1String("type"))
            system += QLatin1Char('\n') + lines({"- 只看文件扩展名，不要分析文件内容", "- 相同类型的文件必须归入同一个分类"});
    }
    // Appended without a check, since the result is empty when there are no existing categories.
    // It has to come before the JSON format to keep that format last.
    system += customExistingBlock(en, existing);
    system += en ? EN_JSON_FORMAT : CN_JSON_FORMAT;

    // The name line is added even for an empty name, so this list is never empty and needs no
    // "unknown" placeholder like the other builders.
    QStringList userLines;
    userLines << (en ? QStringLiteral("Filename: ") : QString::fromUtf8("文件名: ")) + filename;
    if (!fileType.isEmpty())
        userLines << (en ? QStringLiteral("Extension: ") : QString::fromUtf8("扩展名: ")) + fileType;
    // Chooses how much content to send. Sorting by time passes a limit of 1500 to
    // leftCodePoints(), as the text serves only to find a date; sorting by type sends none, even
    // if content was supplied; other dimensions send it whole. Counting code points avoids cutting
    // a surrogate pair in half. With dimension "type", "a.pdf" and ".pdf", the model sees just
    // those two lines.
    if (dimension == QLatin1String("time")) {
        if (!content.isEmpty())
            userLines << (en ? QStringLiteral("File content (for date extraction):\n")
                             : QString::fromUtf8("文件内容（用于提取日期）:\n"))
                    + leftCodePoints(content, 1500);
    } else if (dimension != QLatin1String("type")) {
        if (!content.isEmpty())
            userLines << (en ? QStringLiteral("File content:\n") : QString::fromUtf8("文件内容:\n")) + content;
    }
    const QString head = en ? QStringLiteral("Classify this file:\n\n") : QString::fromUtf8("对以下文件分类：\n\n");
    // Joined by + and not by chained QString::arg() calls, so a "%1" that happens to occur in a
    // file name or in the content stays as it is.
    return {system, head + userLines.join(QLatin1Char('\n'))};
}

// Used when a user rule exists without a refined form. The dimension is then unknown, so the
// content is sent in full, whatever the rule sorts by. The file type is not passed in; the model
// can see an extension only as part of the file name.
PromptPair classifySimpleCustom(bool en, const QString& content, const QString& filename,
    const QString& customPrompt, const std::optional<QStringList>& existing)
{
    QString system;
    if (en) {
        system = lines({"You are a file classification assistant. Follow the user's rules exactly.", "",
                     "【User's Classification Rules - ABSOLUTE PRIORITY】"})
            + QLatin1Char('\n') + customPrompt + QLatin1Char('\n')
            + lines({"", "Rules:", "1. Follow the user's rules 100%; do not use your own preset categories",
                "2. Never use \"Unclassified\", \"Other\", or any vague categories",
                "3. Extract the needed information from file content and metadata",
                "4. If the rules ask for address, date or type, find that information in the content"});
    } else {
        system = lines({"你是文件分类助手。严格按照用户规则分类。", "", "【用户的分类规则 - 绝对优先】"})
            + QLatin1Char('\n') + customPrompt + QLatin1Char('\n')
            + lines({"", "要求：", "1. 100%按照用户规则分类，不要使用自己预设的分类",
                "2. 禁止使用\"未分类\"、\"其他\"等无意义分类", "3. 从文件内容和元数据中提取分类所需的信息",
                "4. 如果规则要求按地址、日期或类型分类，就从内容中找到相应信息"});
    }
    // Keeps the section order of classifyCustom(): rule, fixed requirements, existing categories,
    // JSON format.
    system += customExistingBlock(en, existing);
    system += en ? EN_JSON_FORMAT : CN_JSON_FORMAT;

    QStringList parts = contentAndNameParts(en, content, filename);
    // With neither content nor name, the placeholder keeps the heading from being followed by
    // nothing.
    if (parts.isEmpty())
        parts << QStringLiteral("unknown");
    const QString head
        = en ? QStringLiteral("Please analyze and classify:\n\n") : QString::fromUtf8("请分析以下信息并分类：\n\n");
    return {system, head + parts.join(QStringLiteral("\n\n"))};
}

// Turns the known dates and size into one bracketed line to append to a user message. With a
// creation date of "2024-01-02", no modification date and a size of "3 MB", the English result is
// "[File metadata: Created: 2024-01-02, Size: 3 MB]" after a blank line. With withSize false the
// size is dropped even if it is known.
QString renameMetadataBlock(bool en, const std::optional<RenamePromptMetadata>& metadata, bool withSize)
{
    if (!metadata)
        return {};
    QStringList items;
    if (!metadata->created_date.isEmpty())
        items << (en ? QStringLiteral("Created: ") : QString::fromUtf8("创建日期: ")) + metadata->created_date;
    if (!metadata->modified_date.isEmpty())
        items << (en ? QStringLiteral("Modified: ") : QString::fromUtf8("修改日期: ")) + metadata->modified_date;
    if (withSize && !metadata->file_size.isEmpty())
        items << (en ? QStringLiteral("Size: ") : QString::fromUtf8("文件大小: ")) + metadata->file_size;
    // Metadata may be present with every usable field empty; returning here avoids an empty pair
    // of brackets in the prompt.
    if (items.isEmpty())
        return {};
    return (en ? QStringLiteral("\n\n[File metadata: ") : QString::fromUtf8("\n\n[文件元数据: "))
        + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// Picks the builder by precedence: rule with refinement, rule alone, then the built-in categories.
// The file type is used by the first and the last of these. The category list goes to whichever is
// chosen.
PromptPair PromptEngine::classify(const QString& language, const QString& content, const QString& filename,
    const QString& file_type, const std::optional<QString>& custom_prompt,
    const std::optional<RefinedRule>& refined_info, const std::optional<QStringList>& existing_categories)
{
    const bool en = isEnglish(language);
    // The rule is not trimmed, so one made up of spaces counts as a rule here, whereas
    // classify_folder() treats it as absent.
    const bool hasRule = custom_prompt && !custom_prompt->isEmpty();
    // The refinement counts only alongside a rule; without one it is ignored and the default
    // prompt is used. Both optionals are known to hold values at this point, which makes the
    // dereferences valid.
    if (hasRule && refined_info)
        return classifyCustom(en, content, filename, file_type, *custom_prompt, *refined_info, existing_categories);
    if (hasRule)
        return classifySimpleCustom(en, content, filename, *custom_prompt, existing_categories);
    return classifyDefault(en, content, filename, file_type, existing_categories);
}

// Has two paths. A custom rule replaces the built-in naming instructions altogether, for documents
// and images alike; otherwise is_image selects the instructions and the labels in the user text.
// Both paths add metadata at the end of the user message, but only the built-in one includes the
// file size.
PromptPair PromptEngine::rename(const QString& language, const QString& content, const QString& filename,
    const QString& file_extension, const std::optional<QString>& custom_prompt,
    const std::optional<RenamePromptMetadata>& metadata, bool is_image)
{
    Q_UNUSED(file_extension); // the prompts ask for the stem only; the renamer puts the extension back
    const bool en = isEnglish(language);

    // is_image plays no part in this branch, so recognised image content is presented under the
    // document label.
    if (custom_prompt && !custom_prompt->isEmpty()) {
        QString system;
        QString user;
        if (en) {
            // The rule is inserted unchanged under its own heading. The technical rules after it
            // ask for a bare stem without characters that file systems may reject; this is an
            // instruction to the model, not a check on its answer.
            system = lines({"You are a file renaming assistant. Your ONLY task is to follow the user's naming rules exactly.",
                         "", "【User's Naming Rules - ABSOLUTE PRIORITY】"})
                + QLatin1Char('\n') + *custom_prompt + QLatin1Char('\n')
                + lines({"", "【How to Execute】", "1. Read the original filename and the document content carefully",
                    "2. Extract everything the rules need: dates, names, authors, classification numbers, titles, "
                    "book titles, ISBN, etc.",
                    "3. Combine them exactly in the format the user specified",
                    "4. Fields the user names must be found in the content",
                    "5. If a field cannot be found, replace it sensibly or skip it", "", "【Technical Rules】",
                    "- Return ONLY the filename (no extension like .pdf, no dots, no quotes)",
                    "- No invalid characters: / \\ : * ? \" < > |",
                    "- Filename length is UNLIMITED; include all information the user requires",
                    "- NEVER return \"No change\" or the original filename", "",
                    "Output ONLY the new filename, nothing else."});
            // Name and content are labelled separately because a rule may draw on both, such as a
            // date from the old name and a company from the text. The task is stated again after
            // the content, so the request still follows directly even when the document is long.
            user = QStringLiteral("ORIGINAL FILENAME (analyze carefully):\n") + filename
                + QStringLiteral("\n\nDOCUMENT CONTENT:\n") + content
                + QStringLiteral("\n\nYOUR TASK:\nBased on the user's custom naming rules above, generate the new "
                                 "filename by:\n1. Extracting required parts from the ORIGINAL FILENAME (dates, "
                                 "prefixes, etc.)\n2. Extracting information from DOCUMENT CONTENT (company names, "
                                 "project names, etc.)\n3. Combining them according to the user's specified "
                                 "format\n\nReturn only the new filename (no extension, no explanation).");
        } else {
            system = lines({"你是文件重命名助手。你唯一的任务是严格按照用户的命名规则生成新文件名。", "",
                         "【用户的命名规则 - 绝对优先】"})
                + QLatin1Char('\n') + *custom_prompt + QLatin1Char('\n')
                + lines({"", "【执行方法】", "1. 仔细阅读原始文件名和文档内容",
                    "2. 提取规则需要的全部信息，如日期、人名、作者、分类号、标题、书名、ISBN等",
                    "3. 严格按照用户指定的格式组合", "4. 用户指定的字段必须从内容中查找",
                    "5. 找不到的字段用合理的内容代替或省略", "", "【技术规则】",
                    "- 只返回文件名主体（不要扩展名如.pdf、不要点号、不要引号）",
                    "- 不要包含非法字符：/ \\ : * ? \" < > |", "- 文件名长度不限，包含用户要求的所有信息",
                    "- 绝不返回\"无需更改\"或原始文件名", "", "只输出新文件名，不要任何其他文字。"});
            user = QString::fromUtf8("原始文件名（请仔细分析）：\n") + filename + QString::fromUtf8("\n\n文档内容：\n")
                + content
                + QString::fromUtf8("\n\n你的任务：\n根据上述用户的自定义命名规则，生成新文件名，步骤如下：\n1. "
                                    "从原始文件名中提取需要的部分（日期、前缀等）\n2. "
                                    "从文档内容中提取信息（企业名称、项目名称等）\n3. "
                                    "按照用户指定的格式组合它们\n\n只返回新文件名（不要扩展名、不要解释）。");
        }
        // Passing false leaves out the size, so a custom rule is accompanied by the dates at most.
        return {system, user + renameMetadataBlock(en, metadata, false)};
    }

    QString system;
    QString user;
    if (en) {
        system = is_image ? EN_RENAME_IMAGE : EN_RENAME_DOC;
        // Since + binds tighter than ?:, each arm is a complete message. The arms differ in the
        // content label and in the closing request, and these must fit the system text chosen just
        // above.
        user = is_image ? QStringLiteral("Original filename: ") + filename + QStringLiteral("\nImage content: ")
                + content
                + QStringLiteral("\n\nBased on the specific content shown in this image, generate a descriptive "
                                 "filename that captures the core subject:")
                        : QStringLiteral("Original filename: ") + filename + QStringLiteral("\n\nDocument content:\n")
                + content
                + QStringLiteral("\n\nBased on the above content, extract the core theme and key information. "
                                 "Generate a filename that accurately summarizes what this document is about. "
                                 "Focus on specific subjects, entities, and topics mentioned in the content:");
    } else {
        system = is_image ? CN_RENAME_IMAGE : CN_RENAME_DOC;
        user = is_image ? QString::fromUtf8("原文件名：") + filename + QString::fromUtf8("\n图片识别内容：") + content
                + QString::fromUtf8("\n\n根据图片的具体内容，提炼核心主题，生成一个精准的描述性文件名：")
                        : QString::fromUtf8("原始文件名：") + filename + QString::fromUtf8("\n\n文档内容：\n") + content
                + QString::fromUtf8("\n\n请仔细阅读以上内容，提炼文档的核心主题和关键信息。生成一个精准概括文档内容的"
                                    "文件名，要求：\n- 包含文档涉及的具体主题、实体名称或关键词\n- "
                                    "让人一看文件名就知道文档讲的是什么\n- 不要加日期、不要加泛泛的前缀");
    }
    // The metadata lands after the closing request. When it is missing or empty, the user text
    // stays unchanged.
    return {system, user + renameMetadataBlock(en, metadata, true)};
}

// The folder name appears in both messages, while the rule, the summary and the reply format are
// in the system text only. Optional parts are prepared as strings that carry their own leading
// breaks or are empty, so one expression covers every combination.
PromptPair PromptEngine::classify_folder(const QString& language, const QString& folder_name,
    const QString& folder_summary, const std::optional<QString>& custom_prompt)
{
    const bool en = isEnglish(language);
    // Trimming makes a missing rule and one of nothing but whitespace equivalent; both leave out
    // the custom section.
    const QString rule = custom_prompt ? custom_prompt->trimmed() : QString();
    if (en) {
        const QString customPart
            = rule.isEmpty() ? QString() : QStringLiteral("\n\nUser custom requirements: ") + rule;
        const QString summaryPart
            = folder_summary.isEmpty() ? QString() : QStringLiteral("\nFolder contents summary: ") + folder_summary;
        // The order is principles, user rule, folder name, summary, reply format. The JSON keys
        // are the same three that file classification uses, but they are written out here, so a
        // key change has to be made in this text too.
        const QString system
            = lines({"You are a professional folder classification assistant. Please classify folders based on "
                     "their names and content summaries.",
                  "", "Task Requirements:", "1. Main category: Provide a general main category",
                  "2. Detailed subcategory: Provide a more specific subcategory closely related to the folder name",
                  "3. Confidence: Evaluate classification accuracy, range 0-1", "", "Classification Principles:",
                  "- Classify by the meaning of the folder name", "- Take the folder contents summary into account",
                  "- Use general main categories that are easy to archive",
                  "- Keep subcategories close to the folder name", "- Be neither too specific nor too broad"})
            + customPart + QStringLiteral("\n\nPlease classify the following folder:\nFolder name: ") + folder_name
            + summaryPart
            + QStringLiteral("\n\nReturn JSON format: {\"category\": \"name\", \"subcategory\": \"subcategory\", "
                             "\"confidence\": 0.95}\nOnly return JSON, no other text.");
        return {system, QStringLiteral("Please classify the folder '") + folder_name
                + QStringLiteral("' and provide results in JSON format.")};
    }
    // From here on the Chinese version follows, reached by every language value other than
    // "English". It uses the same section order as the English branch, and changes to one should
    // be carried over to the other.
    const QString customPart = rule.isEmpty() ? QString() : QString::fromUtf8("\n\n用户自定义要求：") + rule;
    const QString summaryPart
        = folder_summary.isEmpty() ? QString() : QString::fromUtf8("\n文件夹内容摘要：") + folder_summary;
    const QString system
        = lines({"你是一个专业的文件夹分类助手。请根据文件夹名称和内容摘要对其进行合理的分类。", "", "任务要求：",
              "1. 主要分类(category)：提供一个概括性的主要类别",
              "2. 详细子类别(subcategory)：提供一个更具体的子类别，与文件夹名称紧密相关",
              "3. 置信度(confidence)：评估分类的准确性，范围0-1", "", "分类原则：", "- 根据文件夹名称的含义进行分类",
              "- 参考文件夹内容摘要", "- 主要分类应通用，便于归档", "- 子类别应与文件夹名称紧密相关",
              "- 避免过于具体或过于宽泛"})
        + customPart + QString::fromUtf8("\n\n请对以下文件夹进行分类：\n文件夹名称：") + folder_name + summaryPart
        + QString::fromUtf8("\n\n返回JSON格式：{\"category\": \"分类名\", \"subcategory\": \"子分类名\", "
                            "\"confidence\": 0.95}\n只返回JSON，不要其他文字。");
    return {system,
        QString::fromUtf8("请对文件夹 '") + folder_name + QString::fromUtf8("' 进行分类，并提供JSON格式的结果。")};
}

// Asks for one name out of a given list, or a fixed no-match answer, as plain text and not JSON.
// reference_items decides which inputs are shown and whether a note about the file name is added.
// The custom rule goes in front of the user text, unlike in classify(), where it belongs to the
// system text.
PromptPair PromptEngine::match_existing(const QString& language, const QString& content,
    const QStringList& existing_categories, const std::optional<QString>& custom_prompt,
    const std::optional<QString>& filename, const std::optional<ReferenceItems>& reference_items)
{
    const bool en = isEnglish(language);
    // When the caller gives no selection, the defaults of ReferenceItems decide what is used, so
    // changing those defaults changes this prompt.
    const ReferenceItems flags = reference_items.value_or(ReferenceItems{});
    const QString name = filename.value_or(QString());

    // The no-match answers quoted here must stay identical to those in isNoMatchAnswer();
    // otherwise a correct refusal would be taken for a category name.
    QString system = en ? lines({"You are a document classification expert. Please analyze the provided "
                                 "information and select the most appropriate classification name from the given "
                                 "classification list.",
                              "", "CRITICAL: All output must be in English only, regardless of document content language.",
                              "",
                              "If there is no suitable classification, return \"No Match\". Only return one "
                              "classification name, no other text."})
                        : lines({"你是一个文档分类专家。请分析提供的信息，并从给定的分类列表中选择最合适的分类名称。", "",
                              "如果没有合适的分类，返回\"未匹配\"。只返回一个分类名称，不要有任何其他文本。"});
    // The note covers two cases: name only, and name with content. If the name is not selected, no
    // note is added. It depends on the flags alone, not on whether the selected texts are empty.
    if (flags.filename && !flags.content)
        system += en ? QStringLiteral("\n\nNote: Currently classifying based on filename only, focus on analyzing key "
                                      "information in the filename.")
                     : QString::fromUtf8("\n\n注意：当前仅根据文件名进行分类匹配，请重点分析文件名中的关键信息来选择最适合的分类。");
    else if (flags.filename && flags.content)
        system += en ? QStringLiteral("\n\nNote: Using both filename and content for matching. The filename provides "
                                      "important clues; prioritize it.")
                     : QString::fromUtf8("\n\n注意：当前同时参考文件名和文件内容进行分类匹配，文件名提供了重要的分类线索，请重点考虑。");

    // Takes the inputs that are both selected and non-empty. Content goes in without a label, the
    // name with one.
    QStringList analysisLines;
    if (flags.content && !content.isEmpty())
        analysisLines << content;
    if (flags.filename && !name.isEmpty())
        analysisLines << (en ? QStringLiteral("Filename: ") : QString::fromUtf8("文件名: ")) + name;
    // If the selection yields nothing, the content is used regardless of the flags, or the name if
    // there is no content. With only content selected, but empty, and the name "a.pdf", the
    // analysis text is "a.pdf" without a label. It stays empty only if both inputs are.
    if (analysisLines.isEmpty())
        analysisLines << (!content.isEmpty() ? content : name);
    const QString analysis = analysisLines.join(QLatin1Char('\n'));

    // Categories are listed one per line rather than joined by commas, so that a name which itself
    // contains a comma still reads as one choice.
    QString user = en ? QStringLiteral("Analysis information:\n") + analysis
            + QStringLiteral("\n\nAvailable classification list:\n") + existing_categories.join(QLatin1Char('\n'))
                      : QString::fromUtf8("分析信息：\n") + analysis + QString::fromUtf8("\n\n可选的分类列表：\n")
            + existing_categories.join(QLatin1Char('\n'));
    // Prepends the rule, so the requirements are read before the data they apply to. An empty rule
    // leaves the message as it was.
    if (custom_prompt && !custom_prompt->isEmpty())
        user = (en ? QStringLiteral("Please classify according to the following requirements:\n")
                   : QString::fromUtf8("请按照以下要求进行分类：\n"))
            + *custom_prompt + QStringLiteral("\n\n") + user;
    return {system, user};
}

// Asks the model to turn a rough rule into a precise one, together with a dimension and a flag
// saying whether content is needed. Both parameters are strings and the language comes second
// here, unlike in classify(), so swapped arguments would still compile.
PromptPair PromptEngine::refine_user_prompt(const QString& custom_prompt, const QString& language)
{
    if (isEnglish(language)) {
        // The dimension words are used as data elsewhere: classifyCustom() compares against "type"
        // and "time" literally. Renaming one in this text alone would stop its special handling
        // without any error. Entries that run over two source lines are one line of the prompt.
        const QString system = lines({
            "You are a prompt engineer. A user of a file classification tool typed a classification rule that may "
            "be rough. Your tasks:",
            "1. Fully understand the user's intended classification method",
            "2. Expand it into a clear, unambiguous classification directive that another AI can execute precisely",
            "3. Determine the classification dimension (type=by file type/extension, time=by date/time, address=by "
            "location, content=by content topic, size=by file size, organization=by institution, author=by author, "
            "project=by project, custom=other)",
            "4. Determine if file content needs to be read (classifying by file type does not need content; "
            "classifying by topic does)",
            "",
            "Return JSON format:",
            "{\"refined_prompt\": \"refined directive\", \"classification_dimension\": \"dimension\", "
            "\"needs_content\": true/false}",
            "",
            "Important:",
            "- Classification by file type must be restated as classification by extension: .pdf as PDF, "
            ".doc/.docx as Word documents, .html as HTML, .xls/.xlsx as Excel sheets, .jpg/.png etc. as images; "
            "each extension belongs to exactly one type category",
            "- Classification by time must say whether by year, by month or by year-month, and whether the "
            "modification time or the creation time is used",
            "- If classification depends on actual file content, topic, or meaning, needs_content must be true.",
            "- Only return JSON, nothing else.",
        });
        return {system, QStringLiteral("User's classification rule: ") + custom_prompt};
    }
    // The dimension words and JSON keys stay in English, so the reply can be read in the same way
    // for both languages. This version also states that sorting pictures by what they show is a
    // content dimension and needs the content.
    const QString system = lines({
        "你是一个提示词工程师。文件分类工具的用户输入了一条分类规则，这条规则可能比较粗略。你的任务：",
        "1. 充分理解用户想要的分类方式",
        "2. 将其扩展为一条清晰、无歧义的分类指令，让另一个AI能精确执行",
        "3. 判断分类维度（type=按文件类型/扩展名, time=按时间/日期, address=按地址, content=按内容主题, "
        "size=按大小, organization=按组织机构, author=按作者, project=按项目, custom=其他自定义规则）",
        "4. 判断是否需要读取文件内容（按文件类型分类就不需要读内容，按主题分类就需要）",
        "",
        "返回JSON格式：",
        "{\"refined_prompt\": \"完善后的分类指令\", \"classification_dimension\": \"维度\", \"needs_content\": true或false}",
        "",
        "重要：",
        "- 按文件类型分类时，要明确为按扩展名分类：.pdf归为PDF，.doc/.docx归为Word文档，.html归为HTML，"
        ".xls/.xlsx归为Excel表格，.jpg/.png等归为图片，每种扩展名只能归入一个类型分类",
        "- 按时间分类时，必须说明按年、按月还是按年月，以及使用修改时间还是创建时间",
        "- 按图片内容（如风景、人物、动物）分类属于content维度，needs_content为true",
        "- 只要分类依据涉及文件的实际内容、主题、含义，needs_content就必须为true。只有按文件名、扩展名、时间、大小等元数据分类时才可以设为false。",
        "- 完善后的分类指令必须足够具体，不留任何歧义",
        "- 只返回JSON，不要其他文字。",
    });
    return {system, QString::fromUtf8("用户的分类规则：") + custom_prompt};
}

// Asks for a plan that maps broad names to lists of original names. The limit and the rule that
// each original name appears exactly once are only requested in the text, so the reply has to be
// checked by whoever uses it. Duplicates in the input are neither removed nor merged, and they add
// to the count shown.
PromptPair PromptEngine::aggregate_categories(const QStringList& categories, const QString& language, int max_count)
{
    const QString n = QString::number(categories.size());
    const QString max = QString::number(max_count);
    if (isEnglish(language)) {
        // Rule 4 stands apart from the lists because lines() accepts only plain C strings and the
        // limit is known at run time. It starts with its own line break and is followed by one, so
        // the numbering runs on to rule 5 without a gap.
        const QString system = lines({"You are an expert at merging too many fine-grained categories into broader ones.", "",
                                   "Aggregation principles:", "1. Merge categories with similar meanings into one broad category",
                                   "2. Every original category must go into exactly one broad category",
                                   "3. Broad category names must be concise and general"})
            + QStringLiteral("\n4. The total number of categories after aggregation should not exceed ") + max
            + QLatin1Char('\n')
            + lines({"5. Do not use meaningless names such as \"Other\" or \"Unclassified\"",
                "6. Use English category names, preferring the standard ones: Documents, Work Files, Learning "
                "Materials, Images, Media, Tech & Development, Personal Files, Project Assets, Business, Creative Design",
                "", "Return JSON format:",
                "{\"aggregation_plan\": {\"BroadCategory1\": [\"OriginalCat1\", \"OriginalCat2\"], \"BroadCategory2\": "
                "[\"OriginalCat3\", \"OriginalCat4\"]}}",
                "Only return JSON with English category names, no other explanations."});
        // With 23 categories and a limit of 10 this reads "Current category list (23 categories,
        // aggregate to no more than 10):", followed by the names on the next line.
        return {system, QStringLiteral("Current category list (") + n + QStringLiteral(" categories, aggregate to no more than ")
                + max + QStringLiteral("):\n") + joinedNames(categories)};
    }
    // The preferred names come from CN_STANDARD_CATEGORIES, whereas the English branch spells out
    // its own list. The lines() call after them begins with an empty entry, which leaves one blank
    // line before the reply format.
    const QString system = lines({"你是一个分类整理专家，擅长把过多、过细的类别聚合为更宽泛的类别。", "", "聚合原则：",
                               "1. 把含义相近的类别合并为一个概括类别", "2. 每个原类别必须且只能归入一个概括类别",
                               "3. 概括类别的名称要简洁、通用"})
        + QString::fromUtf8("\n4. 聚合后的类别总数应不超过 ") + max + QString::fromUtf8(" 个\n")
        + QString::fromUtf8("5. 不要使用\"其他\"、\"未分类\"等无意义的类别名\n6. 优先使用标准分类名称：")
        + CN_STANDARD_CATEGORIES + QLatin1Char('\n')
        + lines({"", "返回JSON格式：",
            "{\"aggregation_plan\": {\"概括类别名1\": [\"原类别1\", \"原类别2\"], \"概括类别名2\": [\"原类别3\", \"原类别4\"]}}",
            "只返回JSON，不要其他解释。"});
    return {system, QString::fromUtf8("当前分类列表（共") + n + QString::fromUtf8("个，需要聚合到不超过") + max
            + QString::fromUtf8("个）：\n") + joinedNames(categories)};
}

// Recognises the two refusals that match_existing() asks for. Either is accepted whatever language
// the prompt used, so the caller need not pass the language along.
bool PromptEngine::isNoMatchAnswer(const QString& answer)
{
    // The whole answer must match exactly, including case. "No Match" is accepted, but "No match",
    // "No Match." or an answer with a trailing line break is not, so surrounding whitespace has to
    // be removed before the call.
    return answer == QString::fromUtf8("未匹配") || answer == QLatin1String("No Match");
}

} // namespace zev
