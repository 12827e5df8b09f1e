/*
 * Reduces the number of categories in a set of classified files by joining and renaming them.
 * aggregate works on a copy: it joins categories whose names belong together, then maps names onto
 * a predefined keyword table, and only if too many remain does it ask a model for a plan or use a
 * smaller keyword table. The mapping steps build a map from old to new category names, which
 * applyMapping carries out. When the model is absent, gives no usable plan or an exception is
 * thrown, the smaller table takes over.
 */
#include "category_aggregator.h"

#include "category_normalizer.h"
#include "common/error.h"
#include "common/name_characters.h"
#include "foundation/logger.h"
#include "models/ai_client_factory.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>
#include <vector>

namespace zev {

namespace {

// One table row. The strings are UTF-8 literals, so readers convert them with QString::fromUtf8.
struct KeywordRow {
    const char* category;
    std::vector<const char*> keywords;
};

// The order of rows and keywords is part of the behaviour: the substring look-up in
// apply_predefined_mapping stops at the first match, so moving an entry can send a name to another
// category.
const std::vector<KeywordRow>& predefinedZh()
{
    static const std::vector<KeywordRow> rows{
        {"文档资料", {"合同", "协议", "报告", "方案", "计划", "规范", "手册", "文档", "资料", "说明书", "指南", "规章", "制度", "条例",
                      "公文", "通知", "公告"}},
        {"工作文件", {"会议", "汇报", "表格", "数据", "统计", "分析", "报表", "工作", "办公", "纪要", "记录", "日志", "周报", "月报",
                      "年报", "总结"}},
        {"学习资料", {"教程", "课件", "笔记", "培训", "考试", "证书", "学习", "教材", "题库", "教案", "讲义", "作业", "论文", "研究",
                      "学术"}},
        {"图片素材", {"图片", "照片", "截图", "设计", "图标", "海报", "宣传", "插画", "素材", "美术", "绘画", "封面", "背景", "头像",
                      "壁纸", "相片"}},
        {"视频音频", {"视频", "录像", "演示", "教学视频", "音乐", "录音", "影片", "动画", "短片", "宣传片", "广告", "MV", "纪录片",
                      "音频", "声音"}},
        {"技术开发", {"代码", "程序", "配置", "脚本", "数据库", "API", "开发", "技术", "软件", "源码", "项目代码", "编程", "算法",
                      "框架", "工具"}},
        {"个人文件", {"简历", "证件", "生活", "个人", "身份", "求职", "自我介绍", "个人信息", "私人", "家庭", "日记", "游记", "旅行",
                      "生活记录"}},
        {"项目资料", {"项目", "设计稿", "原型", "需求", "产品", "策划", "规划", "PRD", "MRD", "交互", "UI", "UX", "界面", "原型图"}},
        {"商务资料", {"商业", "招投标", "财务", "发票", "账单", "预算", "采购", "销售", "营销", "市场", "推广", "品牌", "客户", "供应商",
                      "商务"}},
        {"创意设计", {"创意", "设计", "平面", "视觉", "美工", "排版", "版式", "广告设计", "海报设计", "品牌设计", "VI", "LOGO", "标识"}},
    };
    return rows;
}

const std::vector<KeywordRow>& predefinedEn()
{
    static const std::vector<KeywordRow> rows{
        {"Documents", {"contract", "agreement", "report", "plan", "manual", "document", "guide", "specification", "policy",
                       "notice", "announcement", "memo"}},
        {"Work Files", {"meeting", "presentation", "spreadsheet", "data", "statistics", "analysis", "minutes", "log", "weekly",
                        "monthly", "annual", "summary"}},
        {"Study Materials", {"tutorial", "course", "notes", "training", "exam", "certificate", "textbook", "homework", "thesis",
                             "research", "academic"}},
        {"Images", {"image", "photo", "screenshot", "design", "icon", "poster", "illustration", "artwork", "cover", "background",
                    "avatar", "wallpaper"}},
        {"Videos & Audio", {"video", "recording", "demo", "tutorial video", "music", "audio", "film", "animation", "clip",
                            "advertisement", "mv", "documentary"}},
        {"Technical", {"code", "program", "config", "script", "database", "api", "development", "software", "source",
                       "programming", "algorithm", "framework", "tool"}},
        {"Personal Files", {"resume", "cv", "certificate", "personal", "identity", "job", "introduction", "private", "family",
                            "diary", "travel"}},
        {"Project Materials", {"project", "design draft", "prototype", "requirement", "product", "planning", "prd", "mrd",
                               "interaction", "ui", "ux", "interface"}},
        {"Business", {"business", "tender", "finance", "invoice", "bill", "budget", "procurement", "sales", "marketing", "brand",
                      "customer", "supplier", "commercial"}},
        {"Creative Design", {"creative", "graphic", "visual", "layout", "advertising", "branding", "vi", "logo", "identity"}},
    };
    return rows;
}

// The last row has no keywords: it takes every category that matches no rule.
const std::vector<KeywordRow>& simpleZh()
{
    static const std::vector<KeywordRow> rows{
        {"文档资料", {"文档", "资料", "报告", "说明", "手册", "指南", "教程"}},
        {"图片媒体", {"图片", "照片", "图像", "截图", "媒体", "视频", "音频"}},
        {"办公文件", {"表格", "演示", "文稿", "PPT", "Excel", "Word", "办公"}},
        {"技术文档", {"代码", "程序", "技术", "开发", "API", "文档"}},
        {"财务相关", {"财务", "会计", "发票", "账单", "收据", "报销"}},
        {"合同协议", {"合同", "协议", "条款", "法律", "协定"}},
        {"个人文件", {"个人", "简历", "证件", "身份", "私人"}},
        {"其他文件", {}},
    };
    return rows;
}

// Mixed-case keywords such as "PPT" work because simple_aggregate lowers both sides before
// comparing. The row without keywords has to stay last, since the catch-all name is read from
// rows.back().
const std::vector<KeywordRow>& simpleEn()
{
    static const std::vector<KeywordRow> rows{
        {"Documents", {"document", "material", "report", "manual", "guide", "tutorial", "instruction"}},
        {"Media Files", {"image", "photo", "picture", "screenshot", "media", "video", "audio"}},
        {"Office Files", {"spreadsheet", "presentation", "slide", "PPT", "Excel", "Word", "office"}},
        {"Technical Documentation", {"code", "program", "technical", "development", "API", "documentation"}},
        {"Financial", {"financial", "accounting", "invoice", "bill", "receipt", "expense"}},
        {"Contracts", {"contract", "agreement", "terms", "legal", "accord"}},
        {"Personal Files", {"personal", "resume", "certificate", "identity", "private"}},
        {"Other Files", {}},
    };
    return rows;
}

// The keyword look-up order: table order, a keyword listed twice keeps its first place but belongs to the
// later category. Keywords in lower case.
std::vector<std::pair<QString, QString>> lookupOrder(const std::vector<KeywordRow>& rows)
{
    std::vector<std::pair<QString, QString>> order;
    for (const KeywordRow& row : rows) {
        for (const char* keyword : row.keywords) {
            const QString lower = QString::fromUtf8(keyword).toLower();
            const QString category = QString::fromUtf8(row.category);
            // "certificate" stands under "Study Materials" and again under "Personal Files": the
            // second finding only changes the category, so the keyword is still tried at its first
            // place but yields "Personal Files".
            auto it = std::find_if(order.begin(), order.end(), [&](const auto& entry) { return entry.first == lower; });
            if (it != order.end())
                it->second = category;
            else
                order.emplace_back(lower, category);
        }
    }
    return order;
}

// Adds the files and folders of `source` after those of `target`, keeping their order and any
// duplicates. The two must be different entries, since a container may not insert a range of
// itself.
void appendItems(SubcategoryEntry& target, const SubcategoryEntry& source)
{
    target.files.insert(target.files.end(), source.files.begin(), source.files.end());
    target.folders.insert(target.folders.end(), source.folders.begin(), source.folders.end());
}

} // namespace

// An empty `model` is allowed: aggregate then uses the keyword table alone.
CategoryAggregator::CategoryAggregator(AggregationModelCall model, QString language)
    : m_model(std::move(model))
    , m_language(std::move(language))
{
}

CategoryAggregator::CategoryAggregator(std::shared_ptr<AIClientFactory> client_factory, QString language)
    : CategoryAggregator(callThrough(std::move(client_factory)), std::move(language))
{
}

// Wraps the factory as a plain prompt-to-answer call. A null factory gives an empty call, which
// the aggregation methods test before they use it.
AggregationModelCall CategoryAggregator::callThrough(std::shared_ptr<AIClientFactory> client_factory)
{
    if (!client_factory)
        return {};
    // The lambda holds its own shared_ptr, so the factory lives at least as long as the call does.
    return [client_factory](const QString& prompt) -> Result<QString> {
        // An exception becomes an error result, so intelligent_aggregate skips just that batch.
        // Thrown further, it would reach the outer catch there and discard the plans of the
        // earlier batches.
        try {
            return client_factory->call_with_retry({ChatMessage::user(prompt)}, 2, 60);
        } catch (...) {
            return Error::fromCurrentException();
        }
    };
}

// Builds a new result in which each category goes under its mapped name, or under its own when the
// mapping lacks it. Targets are created as they first turn up, so the input order decides the
// output order. The mapping is applied once, not followed: with A to B and B to C, the items of A
// end up in B.
OrganizedFiles CategoryAggregator::applyMapping(const OrganizedFiles& input, const InsertionOrderedMap<QString>& mapping)
{
    OrganizedFiles result;
    result.unclassified = input.unclassified;
    result.processing_info = input.processing_info;
    for (const auto& [oldName, category] : input.categories) {
        const QString* mapped = mapping.find(oldName);
        const QString target = mapped ? *mapped : oldName;
        CategoryEntry& targetEntry = result.categories[target];
        // A category that keeps its name keeps its subcategories too, and they join any of the
        // same name that the target already holds.
        if (target == oldName) {
            for (const auto& [subName, sub] : category.subcategories)
                appendItems(targetEntry.subcategories[subName], sub);
        } else {
            // A renamed category shrinks to one subcategory under its old name. "Invoices" with
            // the subcategories "Paid" and "Open", mapped to "Business", becomes "Business" /
            // "Invoices" holding the items of both, and the names "Paid" and "Open" are gone.
            SubcategoryEntry& joined = targetEntry.subcategories[oldName];
            for (const auto& [subName, sub] : category.subcategories)
                appendItems(joined, sub);
        }
    }
    return result;
}

OrganizedFiles CategoryAggregator::aggregate(const OrganizedFiles& organized_files, int max_categories) const
{
    if (organized_files.categories.empty())
        return organized_files;
    // post_merge changes its argument in place, so it gets a copy and the caller's data stays as
    // it was.
    OrganizedFiles result = organized_files;
    // Merging comes before the mapping because it joins subcategories by name, while the mapping
    // folds a renamed category into a single subcategory.
    post_merge(result);
    result = apply_predefined_mapping(result);
    logger().info(QStringLiteral("[Aggregator] 预定义映射后分类数量: %1").arg(result.categories.size()));

    // Two categories over the maximum are tolerated: with max_categories 10 the threshold is 12,
    // and only 13 or more lead to a further reduction.
    const int threshold = max_categories + 2;
    const qsizetype count = result.categories.size();
    if (count > threshold) {
        OrganizedFiles reduced = m_model ? intelligent_aggregate(result, max_categories) : simple_aggregate(result, max_categories);
        // The reduced form is taken only if it really has fewer categories. Otherwise it would
        // cost subcategory names and gain nothing, so the mapped result is kept.
        if (reduced.categories.size() < count) {
            logger().info(QStringLiteral("[Aggregator] 聚合后分类数量: %1（原: %2）").arg(reduced.categories.size()).arg(count));
            result = std::move(reduced);
        }
    } else {
        logger().info(QStringLiteral("[Aggregator] 分类数量(%1)未达到聚合阈值(%2)，无需进一步聚合").arg(count).arg(threshold));
    }
    return result;
}

// Joins categories whose names categoryNamesBelongTogether accepts as a pair, the one with fewer
// items going into the other. It first collects source-to-target pairs, then rebuilds the whole
// map. The argument itself is changed and returned by reference; with fewer than two categories or
// no matching pair it is left untouched.
OrganizedFiles& CategoryAggregator::post_merge(OrganizedFiles& organized_files, const PostMergePolicy& policy) const
{
    if (organized_files.categories.size() <= 1)
        return organized_files;
    const QStringList names = organized_files.categories.keys();
    // The look-up is dereferenced unchecked, which holds because the names were taken from this
    // same map and it is not replaced until the pairs are complete.
    const auto countOf = [&](const QString& name) { return organized_files.categories.find(name)->itemCount(); };

    InsertionOrderedMap<QString> merges; // source -> target
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& a = names[i];
        if (merges.contains(a))
            continue;
        for (qsizetype j = i + 1; j < names.size(); ++j) {
            const QString& b = names[j];
            if (merges.contains(b) || !categoryNamesBelongTogether(a, b))
                continue;
            // On a tie the earlier name survives. Counts are those from before any merge, so items
            // a category is about to receive do not weigh in.
            if (countOf(a) < countOf(b))
                merges.insert_or_assign(a, b);
            else
                merges.insert_or_assign(b, a);
        }
    }
    if (merges.empty())
        return organized_files;

    logger().info(policy.merged_line.arg(merges.size()));
    for (const auto& [source, target] : merges)
        logger().info(QStringLiteral("  合并: '%1' -> '%2'").arg(source, target));

    // Follows the pairs to the last name, since a target can itself become a source. If a matches
    // both b and c, and a, b and c hold 5, 3 and 9 items, b goes to a and then a goes to c, so b
    // has to end in c. `seen` stops the walk at a repeated name, so a cycle cannot hang it.
    const auto finalTarget = [&](const QString& name) {
        QString current = name;
        QStringList seen{current};
        while (const QString* next = merges.find(current)) {
            if (seen.contains(*next))
                break;
            current = *next;
            seen.append(current);
        }
        return current;
    };

    // The rebuilt map is filled while the old one is being read and replaces it only afterwards. A
    // surviving category stands where the first member of its group stood, even if that member was
    // merged away.
    InsertionOrderedMap<CategoryEntry> rebuilt;
    for (const auto& [name, category] : organized_files.categories) {
        CategoryEntry& target = rebuilt[finalTarget(name)];
        // normalize_category_name gets the subcategory's name along with those the target already
        // holds, and the name it returns picks the entry that takes the items.
        for (const auto& [subName, sub] : category.subcategories)
            appendItems(target.subcategories[normalize_category_name(subName, target.subcategories, policy.subcategory_weight)], sub);
    }
    organized_files.categories = std::move(rebuilt);
    logger().info(policy.done_line.arg(organized_files.categories.size()));
    return organized_files;
}

// Maps each category name to a standard one by keyword, in lower case and in two passes. A name
// that matches nothing gets no mapping and stays as it is, and without any mapping the input is
// returned unchanged.
OrganizedFiles CategoryAggregator::apply_predefined_mapping(const OrganizedFiles& organized_files) const
{
    // Both look-up lists are built on the first call and only read after that.
    static const auto zhOrder = lookupOrder(predefinedZh());
    static const auto enOrder = lookupOrder(predefinedEn());
    const auto& order = chinese() ? zhOrder : enOrder;

    InsertionOrderedMap<QString> mapping;
    for (const auto& [name, category] : organized_files.categories) {
        const QString lower = name.toLower();
        const QString* standard = nullptr;
        // Exact matches are tried over the whole list first, because a substring further up would
        // win otherwise: "Tutorial Video" equals a keyword of "Videos & Audio", but it also
        // contains "tutorial", which comes earlier and belongs to "Study Materials".
        for (const auto& [keyword, target] : order)
            if (keyword == lower) {
                standard = &target;
                break;
            }
        // The substring test runs both ways, so a name may be longer or shorter than the keyword.
        // List order decides between several hits: "Weekly Reports" contains "report" and
        // "weekly", and "report" comes first, which gives "Documents".
        if (!standard)
            for (const auto& [keyword, target] : order)
                if (lower.contains(keyword) || keyword.contains(lower)) {
                    standard = &target;
                    break;
                }
        // A name that already is the standard one needs no entry.
        if (standard && *standard != name) {
            logger().debug(QStringLiteral("[Aggregator] 预定义映射: %1 -> %2").arg(name, *standard));
            mapping.insert_or_assign(name, *standard);
        }
    }
    if (mapping.empty()) {
        logger().info(QStringLiteral("[Aggregator] 没有可应用的预定义映射规则"));
        return organized_files;
    }
    logger().info(QStringLiteral("[Aggregator] 应用 %1 条预定义映射规则").arg(mapping.size()));
    return applyMapping(organized_files, mapping);
}

// Sends each category to a row of the small table, so the result has at most one category per row.
// max_categories decides only whether the step runs, here without the tolerance of two that
// aggregate applies.
OrganizedFiles CategoryAggregator::simple_aggregate(const OrganizedFiles& organized_files, int max_categories) const
{
    const qsizetype count = organized_files.categories.size();
    if (count <= max_categories)
        return organized_files;
    const auto& rows = chinese() ? simpleZh() : simpleEn();
    const QString catchAll = QString::fromUtf8(rows.back().category);

    InsertionOrderedMap<QString> mapping;
    for (const auto& [name, category] : organized_files.categories) {
        const QString lower = name.toLower();
        // The catch-all name doubles as the mark for "nothing found yet": the outer loop goes on
        // while it stands, and the inner break leaves just the keyword loop. "Tax Receipts"
        // contains "receipt" and becomes "Financial", while "Garden" matches no row and stays with
        // "Other Files".
        QString target = catchAll;
        for (std::size_t r = 0; r + 1 < rows.size() && target == catchAll; ++r)
            for (const char* keyword : rows[r].keywords)
                if (lower.contains(QString::fromUtf8(keyword).toLower())) {
                    target = QString::fromUtf8(rows[r].category);
                    break;
                }
        mapping.insert_or_assign(name, target);
    }
    OrganizedFiles result = applyMapping(organized_files, mapping);
    logger().info(QStringLiteral("[Aggregator] 简单聚合完成，分类数量从 %1 减少到 %2").arg(count).arg(result.categories.size()));
    return result;
}

// Asks the model, batch by batch, how to group the category names, and turns its answers into one
// mapping. A batch that fails or cannot be parsed is skipped, and its categories keep their names
// unless another batch's plan lists them.
OrganizedFiles CategoryAggregator::intelligent_aggregate(const OrganizedFiles& organized_files, int max_categories) const
{
    const qsizetype count = organized_files.categories.size();
    const int threshold = max_categories + 2;
    // The threshold of aggregate is checked again, so a call that does not come through there
    // behaves alike.
    if (count <= threshold) {
        logger().info(QStringLiteral("[Aggregator] 分类数量(%1)未达到智能聚合阈值(%2)").arg(count).arg(threshold));
        return organized_files;
    }
    if (!m_model) {
        logger().warning(QStringLiteral("[Aggregator] 未提供 AIClientFactory，回退到简单聚合"));
        return simple_aggregate(organized_files, max_categories);
    }
    try {
        logger().info(QStringLiteral("[Aggregator] 开始智能聚合，当前分类数: %1，目标: %2").arg(count).arg(max_categories));
        const QStringList names = organized_files.categories.keys();
        // Rounds up so that a shorter last batch is counted: with a batch size of 10, 21 names
        // would give (21 + 9) / 10 = 3 batches.
        const qsizetype batches = (names.size() + kBatchSize - 1) / kBatchSize;
        InsertionOrderedMap<QStringList> plans;
        for (qsizetype b = 0; b < batches; ++b) {
            const qsizetype index = b + 1;
            logger().info(QStringLiteral("[Aggregator] 处理第 %1/%2 批分类").arg(index).arg(batches));
            const QStringList batch = names.mid(b * kBatchSize, kBatchSize);
            const Result<QString> answer = m_model(aggregationPrompt(batch, m_language == QLatin1String("English")));
            if (!answer) {
                logger().warning(QStringLiteral("[Aggregator] 第 %1 批 LLM 调用失败，跳过: %2").arg(index).arg(answer.error().describe()));
                continue;
            }
            const auto plan = parseAggregationPlan(answer.value());
            if (!plan) {
                logger().warning(QStringLiteral("[Aggregator] 第 %1 批响应解析失败").arg(index));
                continue;
            }
            for (const auto& [broad, members] : *plan)
                plans.insert_or_assign(broad, members);
        }
        // Reached with no plan only when not a single batch gave one; a partial set of plans is
        // still used.
        if (plans.empty()) {
            logger().warning(QStringLiteral("[Aggregator] 未获取有效聚合方案，回退到简单聚合"));
            return simple_aggregate(organized_files, max_categories);
        }
        InsertionOrderedMap<QString> mapping;
        for (const auto& [broad, members] : plans)
            for (const QString& old : members)
                if (organized_files.categories.contains(old))
                    mapping.insert_or_assign(old, broad);
        return applyMapping(organized_files, mapping);
    } catch (...) {
        logger().error(QStringLiteral("[Aggregator] 智能聚合过程出错: ") + Error::fromCurrentException().describe());
        return simple_aggregate(organized_files, max_categories);
    }
}

// Returns the table as written, unlike lookupOrder: keywords keep their case, and one listed in
// two rows appears in both groups. A language other than "Chinese" gets the English table.
std::vector<std::pair<QString, QStringList>> CategoryAggregator::predefinedGroups(const QString& language)
{
    std::vector<std::pair<QString, QStringList>> groups;
    for (const KeywordRow& row : language == QLatin1String("Chinese") ? predefinedZh() : predefinedEn()) {
        QStringList keywords;
        for (const char* keyword : row.keywords)
            keywords << QString::fromUtf8(keyword);
        groups.emplace_back(QString::fromUtf8(row.category), keywords);
    }
    return groups;
}

// Reads the model's answer into a map from broad name to old names, or gives nullopt when no
// usable entry is found. Malformed JSON is caught and logged here, so it costs one batch and not
// the whole run.
std::optional<InsertionOrderedMap<QStringList>> CategoryAggregator::parseAggregationPlan(const QString& answer)
{
    // Taking the text from the first opening brace to the last closing one drops code fences or
    // remarks around the object.
    const qsizetype first = answer.indexOf(QLatin1Char('{'));
    const qsizetype last = answer.lastIndexOf(QLatin1Char('}'));
    if (first < 0 || last < first) {
        logger().warning(QStringLiteral("[Aggregator] JSON 解析失败: 响应中没有 JSON 对象"));
        return std::nullopt;
    }
    // The ordered variant keeps the keys in the order the model wrote them, where the plain type
    // would sort them.
    nlohmann::ordered_json parsed;
    try {
        parsed = nlohmann::ordered_json::parse(answer.mid(first, last - first + 1).toStdString());
    } catch (const std::exception& e) {
        logger().warning(QStringLiteral("[Aggregator] JSON 解析失败: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    InsertionOrderedMap<QStringList> plan;
    const auto it = parsed.is_object() ? parsed.find("aggregation_plan") : parsed.end();
    if (parsed.is_object() && it != parsed.end() && it->is_object()) {
        for (const auto& [broad, members] : it->items()) {
            // Wrong types are passed over one by one: a value that is not an array drops its
            // entry, a member that is not a string drops only itself.
            if (!members.is_array())
                continue;
            QStringList names;
            for (const auto& member : members)
                if (member.is_string())
                    names.append(QString::fromStdString(member.get<std::string>()));
            // The broad name becomes a category and a folder: the same characters go as from a classification.
            const QString name = withoutNameBreakingCharacters(QString::fromStdString(broad)).trimmed();
            // A name can be empty after the clean-up and is then left out. An empty member list is
            // accepted, so a plan may exist and still map nothing; aggregate then sees no drop in
            // the count and keeps what it had.
            if (!name.isEmpty())
                plan.insert_or_assign(name, names);
        }
    }
    if (plan.empty()) {
        logger().warning(QStringLiteral("[Aggregator] LLM 响应缺少 aggregation_plan 字段"));
        return std::nullopt;
    }
    return plan;
}

// Builds the request that parseAggregationPlan has to understand, so the "aggregation_plan" key
// and the shape of name-to-array must stay the same in both texts and in the parser.
QString CategoryAggregator::aggregationPrompt(const QStringList& names, bool english)
{
    const QString list = names.join(QStringLiteral(", "));
    if (!english) {
        return QStringLiteral("请分析以下文件分类列表，将它们聚合成更概括的主要类别。\n\n"
                              "当前分类列表：\n%1\n\n"
                              "请按照以下要求进行聚合：\n"
                              "1. 将语义相似或相关的类别聚合到同一个主类别下\n"
                              "2. 为每个聚合后的主类别起一个概括性的名称\n"
                              "3. 类别名称要简洁明了，能够概括其下所有子类别的特征\n\n"
                              "请以JSON格式返回聚合方案，格式如下：\n"
                              "{\n"
                              "    \"aggregation_plan\": {\n"
                              "        \"概括类别名1\": [\"原类别1\", \"原类别2\", ...],\n"
                              "        \"概括类别名2\": [\"原类别3\", \"原类别4\", ...],\n"
                              "        ...\n"
                              "    }\n"
                              "}\n\n"
                              "只返回JSON，不要其他解释。\n")
            .arg(list);
    }
    // Only the broad names are asked for in English. The sample arrays keep Chinese members
    // because the answer is matched against the old names exactly as they were sent.
    return QStringLiteral(
               "Please analyze the following file classification list and aggregate them into broader main categories.\n\n"
               "CRITICAL REQUIREMENT: All aggregated category names MUST be in English, regardless of the original category "
               "language.\n\n"
               "Current classification list:\n%1\n\n"
               "Please aggregate according to the following requirements:\n"
               "1. Aggregate semantically similar or related categories under the same main category\n"
               "2. Give each aggregated main category a comprehensive name IN ENGLISH ONLY\n"
               "3. Category names should be concise and clear, able to summarize the characteristics of all subcategories\n"
               "4. Even if original categories are in Chinese (like \"简历\", \"教育\"), use English names (like \"Resume\", "
               "\"Education\")\n\n"
               "Please return the aggregation plan in JSON format as follows:\n"
               "{\n"
               "    \"aggregation_plan\": {\n"
               "        \"Resume\": [\"简历\", \"个人简历\", ...],\n"
               "        \"Education\": [\"教育行业简历\", \"教育文档\", ...],\n"
               "        ...\n"
               "    }\n"
               "}\n\n"
               "Only return JSON with English category names, no other explanations.\n")
        .arg(list);
}

} // namespace zev
