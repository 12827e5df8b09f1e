/*
 * Reduces the categories of an organised file map, either by joining names that look alike or by
 * regrouping them towards a target number. The joining routines choose anchors, record which name
 * moves to which anchor, and let rebuild make the new map. The regrouping routines apply the
 * CategoryAggregator tables first and ask a model only when too many categories remain. Similarity
 * scores go into one process-wide cache, so later calls reuse them. Without a model, or when it
 * fails, letter rules or simple aggregation take over. The input map is not changed.
 */
#include "older/category_merging.h"

#include "common/error.h"
#include "engine/category_aggregator.h"
#include "foundation/logger.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <set>

namespace zev::older {

namespace {

// Serves both as the number of anchors per logged batch and as the size of a candidate slice; it
// does not limit which names are compared.
constexpr qsizetype kCompareBatch = 20;
// The number of category names put into one aggregation prompt.
constexpr qsizetype kAggregateBatch = 50;

// The process-wide similarity cache: never cleared, guarded by its mutex.
class SimilarityCache final {
public:
    static SimilarityCache& instance()
    {
        static auto* cache = new SimilarityCache; // leaked: used until the process ends
        return *cache;
    }
    std::optional<double> find(const std::pair<QString, QString>& key) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(key);
        return it == m_values.end() ? std::nullopt : std::optional<double>(it->second);
    }
    void store(const std::pair<QString, QString>& key, double value)
    {
        std::lock_guard lock(m_mutex);
        m_values[key] = value;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<QString, QString>, double> m_values; // guarded by m_mutex
};

std::pair<QString, QString> pairKey(const QString& cat1, const QString& cat2)
{
    // Lower-casing and sorting give one key for both orders and any case: ("Work", "art") and
    // ("ART", "work") both become ("art", "work").
    QString a = cat1.toLower();
    QString b = cat2.toLower();
    if (b < a)
        std::swap(a, b);
    return {a, b};
}

std::u32string lettersAndDigits(const QString& name)
{
    std::u32string out;
    // Works on whole code points, so a character outside the basic plane counts as one. Spaces and
    // punctuation go: "A-B 1" becomes "ab1".
    for (const char32_t c : name.toLower().toUcs4())
        if (QChar::isLetterOrNumber(c))
            out.push_back(c);
    return out;
}

bool contains(const std::u32string& a, const std::u32string& b)
{
    // The empty text is found in every text, because find returns 0 for it.
    return a.find(b) != std::u32string::npos;
}

int distance(const std::u32string& s1, const std::u32string& s2)
{
    // The shorter text sets the row length, which keeps the two rows small; the distance is the
    // same either way round.
    const std::u32string& longer = s1.size() >= s2.size() ? s1 : s2;
    const std::u32string& shorter = s1.size() >= s2.size() ? s2 : s1;
    if (shorter.empty())
        return static_cast<int>(longer.size());
    std::vector<int> previous(shorter.size() + 1);
    // The starting row is the cost of making each prefix of the shorter text from nothing: 0, 1, 2
    // and so on.
    std::iota(previous.begin(), previous.end(), 0);
    std::vector<int> current(shorter.size() + 1);
    for (size_t i = 0; i < longer.size(); ++i) {
        current[0] = static_cast<int>(i + 1);
        for (size_t j = 0; j < shorter.size(); ++j) {
            const int substitution = previous[j] + (longer[i] == shorter[j] ? 0 : 1);
            // The cheapest of dropping a letter, adding one, or keeping or replacing one. For
            // "cart" and "cat" only the r is dropped, so the distance is 1.
            current[j + 1] = std::min({previous[j + 1] + 1, current[j] + 1, substitution});
        }
        // After the swap the finished row is in previous, which is why the result is read from
        // there; current is overwritten in the next round.
        std::swap(previous, current);
    }
    return previous.back();
}

qsizetype codePoints(const QString& text)
{
    return text.toUcs4().size();
}

// Moves every old category into its target (its anchor, else itself); a target appears where its first
// member stood, subcategories of the same name join.
OrganizedFiles rebuild(const OrganizedFiles& input, const InsertionOrderedMap<QString>& targets)
{
    OrganizedFiles result;
    result.unclassified = input.unclassified;
    for (const auto& [name, category] : input.categories) {
        // One lookup is enough: neither merging routine moves a name that already serves as an
        // anchor, so a target never has a target of its own.
        const QString* target = targets.find(name);
        CategoryEntry& entry = result.categories[target ? *target : name];
        for (const auto& [subName, sub] : category.subcategories) {
            SubcategoryEntry& joined = entry.subcategories[subName];
            // Lists are appended in input order and duplicates are kept.
            joined.files.insert(joined.files.end(), sub.files.begin(), sub.files.end());
            joined.folders.insert(joined.folders.end(), sub.folders.begin(), sub.folders.end());
        }
    }
    return result;
}

// A routine that built a new map carries only the categories and the unclassified list.
OrganizedFiles asNewMap(OrganizedFiles map)
{
    map.processing_info.reset();
    return map;
}

std::optional<double> firstNumber(const QString& reply)
{
    // The first number in the reply counts, whatever text surrounds it: "about 0.85" gives 0.85,
    // and 7 is clamped to 1.0. A reply without digits gives no value.
    static const QRegularExpression number(QStringLiteral(R"(0\.\d+|\d+\.\d+|\d+)"));
    const QRegularExpressionMatch match = number.match(reply);
    if (!match.hasMatch())
        return std::nullopt;
    return std::clamp(match.captured(0).toDouble(), 0.0, 1.0);
}

const QString kSimilaritySystem = QStringLiteral(
    "你是一个专业的文档分类专家。请判断两个类别名称是否表示相似的概念，可以合并为同一类别。\n"
    "            \n"
    "只返回一个数字，表示相似度，范围从0到1：\n"
    "- 1表示完全相同或极其相似，可以合并\n"
    "- 0表示完全不同，无法合并\n"
    "- 中间值表示部分相似\n"
    "\n"
    "不要解释原因，只返回一个数字。");

} // namespace

std::optional<double> cached_similarity(const QString& cat1, const QString& cat2)
{
    return SimilarityCache::instance().find(pairKey(cat1, cat2));
}

bool are_categories_similar(const QString& cat1, const QString& cat2, const ChatModelPtr& llm, double threshold)
{
    SimilarityCache& cache = SimilarityCache::instance();
    const auto key = pairKey(cat1, cat2);
    // The cache holds scores, not verdicts, so each call applies its own threshold: a stored 0.85
    // is similar at 0.8 and not at 0.9.
    if (const std::optional<double> known = cache.find(key))
        return *known >= threshold;
    // Names that differ only in case need no model.
    if (key.first == key.second) {
        cache.store(key, 1.0);
        return true;
    }
    // One name inside the other, such as "tax" in "tax reports", also settles the matter without a
    // model; the stored 0.9 is what later calls compare with their threshold.
    if (key.first.contains(key.second) || key.second.contains(key.first)) {
        cache.store(key, 0.9);
        return true;
    }
    try {
        // Thrown so that a missing model takes the same path as a failed call: it is logged and
        // the letter rules decide.
        if (!llm)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("no chat model"));
        const QString user = QStringLiteral("类别1: ") + cat1 + QStringLiteral("\n类别2: ") + cat2
            + QStringLiteral("\n\n这两个类别的相似度是多少？只返回一个0到1之间的小数。");
        const QString reply = llm->invoke(ChatMessages{ChatMessage::system(kSimilaritySystem), ChatMessage::user(user)}).content.trimmed();
        if (const std::optional<double> similarity = firstNumber(reply)) {
            cache.store(key, *similarity);
            return *similarity >= threshold;
        }
        logger().warning(QStringLiteral("无法从LLM响应中提取相似度值: ") + reply);
    } catch (...) {
        logger().error(QStringLiteral("使用LLM判断类别相似性时出错: ") + Error::fromCurrentException().describe());
    }
    const bool similar = are_categories_similar_simple(cat1, cat2);
    // The verdict of the letter rules is cached as well, so this pair is not put to a model again
    // in this process, even if one becomes available.
    cache.store(key, similar ? 1.0 : 0.0);
    return similar;
}

bool are_categories_similar_simple(const QString& cat1, const QString& cat2)
{
    const std::u32string a = lettersAndDigits(cat1);
    const std::u32string b = lettersAndDigits(cat2);
    if (contains(a, b) || contains(b, a))
        return true;
    // The prefix adds matches only when both names have more than three letters, since a shorter
    // match was already caught as containment. "report2023" and "repair" share "rep" and pass.
    const size_t prefix = std::min<size_t>(3, std::min(a.size(), b.size()));
    if (prefix > 0 && a.compare(0, prefix, b, 0, prefix) == 0)
        return true;
    // At most 30 percent of the longer name may differ: "notes" and "nodes" are 1 edit in 5, or
    // 0.2, and pass; "music" and "movie" are 3 in 5, or 0.6, and do not.
    if (!a.empty() && !b.empty())
        return double(distance(a, b)) / double(std::max(a.size(), b.size())) <= 0.3;
    return false;
}

int levenshtein_distance(const QString& s1, const QString& s2)
{
    // Compared as given, without lower-casing or dropping characters, so "Cat" and "cat" are 1
    // apart.
    const QList<uint> a = s1.toUcs4();
    const QList<uint> b = s2.toUcs4();
    return distance(std::u32string(a.begin(), a.end()), std::u32string(b.begin(), b.end()));
}

OrganizedFiles simple_merge_categories(const OrganizedFiles& organized_files)
{
    if (organized_files.categories.size() <= 1)
        return organized_files;
    QStringList names = organized_files.categories.keys();
    // Shorter names come first and so become the anchors: "Tax Reports" moves into "Tax", not the
    // reverse. The stable sort keeps input order among names of equal length.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return codePoints(a) < codePoints(b); });
    // Runs parallel to names by index, so it has to be filled after the sort.
    std::vector<std::u32string> normalised;
    for (const QString& name : names)
        normalised.push_back(lettersAndDigits(name));

    InsertionOrderedMap<QString> targets;
    std::vector<bool> merged(names.size(), false);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A merged name cannot become an anchor, and an anchor is only compared with names after
        // it, so each name moves at most once.
        if (merged[i])
            continue;
        for (qsizetype j = i + 1; j < names.size(); ++j) {
            if (merged[j])
                continue;
            const std::u32string& a = normalised[i];
            const std::u32string& b = normalised[j];
            bool join = contains(a, b) || contains(b, a);
            // Names of up to three letters join by containment alone, as three edits could turn
            // any of them into any other. The limit here is a fixed count, not a share: "music"
            // and "movie", 3 edits apart, do join.
            if (!join && a.size() > 3 && b.size() > 3)
                join = a.compare(0, 3, b, 0, 3) == 0 || distance(a, b) <= 3;
            if (join) {
                targets.insert_or_assign(names[j], names[i]);
                merged[j] = true;
            }
        }
    }
    return rebuild(organized_files, targets);
}

OrganizedFiles merge_similar_categories(const OrganizedFiles& organized_files, double similarity_threshold, const ChatModelPtr& llm)
{
    if (organized_files.categories.size() <= 1)
        return organized_files;
    // Without a model the letter rules decide and similarity_threshold has no effect.
    if (!llm)
        return simple_merge_categories(organized_files);

    const QStringList names = organized_files.categories.keys();
    // Rounds up: 45 names give (45 + 19) / 20 = 3 batches.
    const qsizetype batches = (names.size() + kCompareBatch - 1) / kCompareBatch;
    std::set<QString> done; // merged names and finished anchors
    InsertionOrderedMap<QString> targets;
    for (qsizetype batch = 0; batch < batches; ++batch) {
        logger().info(QStringLiteral("处理第 ") + QString::number(batch + 1) + QLatin1Char('/') + QString::number(batches)
            + QStringLiteral(" 批类别比较"));
        for (const QString& anchor : names.mid(batch * kCompareBatch, kCompareBatch)) {
            if (done.count(anchor))
                continue;
            QStringList candidates;
            // Candidates come from the whole list, not just from the anchor's batch. Finished
            // names are left out, so a pair is compared at most once: 40 names need up to 780
            // comparisons, each of which may call the model.
            for (const QString& name : names)
                if (name != anchor && !done.count(name))
                    candidates << name;
            for (qsizetype start = 0; start < candidates.size(); start += kCompareBatch) {
                // The handler sits around one slice, so an exception skips the rest of that slice
                // while the next ones still run.
                try {
                    for (const QString& candidate : candidates.mid(start, kCompareBatch)) {
                        if (done.count(candidate))
                            continue;
                        // Only likeness to the anchor counts. A name that resembles an already
                        // merged one but not the anchor is not drawn in with it.
                        if (are_categories_similar(anchor, candidate, llm, similarity_threshold)) {
                            targets.insert_or_assign(candidate, anchor);
                            done.insert(candidate);
                        }
                    }
                } catch (...) {
                    logger().error(QStringLiteral("比较类别相似性时出错: ") + Error::fromCurrentException().describe());
                }
            }
            // Marked only after all its comparisons, so no later anchor can take this one over
            // together with the names it has gathered.
            done.insert(anchor);
        }
    }
    return rebuild(organized_files, targets);
}

std::vector<std::pair<QString, QStringList>> get_predefined_category_mapping(const QString& language)
{
    return CategoryAggregator::predefinedGroups(language);
}

OrganizedFiles apply_predefined_category_mapping(const OrganizedFiles& organized_files, const QString& language)
{
    if (organized_files.categories.empty())
        return organized_files;
    OrganizedFiles mapped = CategoryAggregator(AggregationModelCall{}, language).apply_predefined_mapping(organized_files);
    // When the tables change nothing the input is returned whole, with its processing_info, which
    // asNewMap would drop.
    if (mapped == organized_files)
        return organized_files;
    return asNewMap(std::move(mapped));
}

OrganizedFiles simple_aggregate_categories(const OrganizedFiles& organized_files, int max_categories, const QString& language)
{
    // A map already within the limit keeps its processing_info too.
    if (organized_files.categories.size() <= max_categories)
        return organized_files;
    // The engine picks its tables by "Chinese"; these rules take the English table only for "English".
    const QString tables = language == QLatin1String("English") ? QStringLiteral("English") : QStringLiteral("Chinese");
    return asNewMap(CategoryAggregator(AggregationModelCall{}, tables).simple_aggregate(organized_files, max_categories));
}

OrganizedFiles apply_aggregation_mapping(const OrganizedFiles& organized_files, const InsertionOrderedMap<QString>& category_mapping)
{
    OrganizedFiles result = asNewMap(CategoryAggregator::applyMapping(organized_files, category_mapping));
    logger().info(QStringLiteral("聚合完成，类别数量从 ") + QString::number(organized_files.categories.size()) + QStringLiteral(" 减少到 ")
        + QString::number(result.categories.size()));
    return result;
}

OrganizedFiles apply_aggregation_plan(const OrganizedFiles& organized_files, const InsertionOrderedMap<QStringList>& aggregation_plan)
{
    InsertionOrderedMap<QString> mapping;
    // Turns the plan round into one entry per old name: "Finance" with ["Tax", "Bank"] becomes Tax
    // to Finance and Bank to Finance. An old name listed under two new ones goes to the later.
    for (const auto& [newName, oldNames] : aggregation_plan)
        for (const QString& oldName : oldNames)
            mapping.insert_or_assign(oldName, newName);
    return apply_aggregation_mapping(organized_files, mapping);
}

OrganizedFiles intelligent_aggregate_categories(const OrganizedFiles& organized_files, const ChatModelPtr& llm, int max_categories,
    const QString& language)
{
    if (organized_files.categories.empty())
        return organized_files;
    // Declared outside the try so that the handler at the end has a usable map: the input if the
    // table step threw, its result afterwards.
    OrganizedFiles mapped = organized_files;
    try {
        mapped = apply_predefined_category_mapping(organized_files, language);
        const qsizetype count = mapped.categories.size();
        logger().info(QStringLiteral("预定义规则聚合后类别数量: ") + QString::number(count));
        // Two categories of slack avoid further work for a small excess: with a maximum of 10, 12
        // categories are left as they are and 13 are aggregated.
        const int threshold = max_categories + 2;
        if (count <= threshold) {
            logger().info(QStringLiteral("当前类别数量(") + QString::number(count) + QStringLiteral(")未达到聚合阈值(")
                + QString::number(threshold) + QStringLiteral(")，无需进一步聚合"));
            return mapped;
        }
        if (!llm) {
            logger().info(QStringLiteral("未提供LLM模型，使用简单聚合方式"));
            return simple_aggregate_categories(mapped, max_categories, language);
        }
        logger().info(QStringLiteral("开始智能聚合，当前类别数量: ") + QString::number(count) + QStringLiteral("，目标: ")
            + QString::number(max_categories));
        const QStringList names = mapped.categories.keys();
        // 120 names give (120 + 49) / 50 = 3 prompts, with 50, 50 and 20 names.
        const qsizetype batches = (names.size() + kAggregateBatch - 1) / kAggregateBatch;
        InsertionOrderedMap<QStringList> plan;
        for (qsizetype batch = 0; batch < batches; ++batch) {
            const QString k = QString::number(batch + 1);
            logger().info(QStringLiteral("处理第 ") + k + QLatin1Char('/') + QString::number(batches) + QStringLiteral(" 批类别"));
            // Each batch has its own handler, so a failed one adds nothing to the plan and the
            // remaining batches still run.
            try {
                QString reply;
                try {
                    const QString prompt = QLatin1Char('\n')
                        + CategoryAggregator::aggregationPrompt(names.mid(batch * kAggregateBatch, kAggregateBatch),
                            language == QLatin1String("English"));
                    reply = llm->invoke(prompt).content.trimmed();
                } catch (...) {
                    logger().error(QStringLiteral("第 ") + k + QStringLiteral(" 批LLM调用异常，跳过此批次聚合: ")
                        + Error::fromCurrentException().describe());
                    continue;
                }
                const qsizetype open = reply.indexOf(QLatin1Char('{'));
                // Checked ahead of parsing so that a reply without a brace pair gets its own log
                // line, apart from one whose plan cannot be read.
                if (open < 0 || reply.lastIndexOf(QLatin1Char('}')) < open) {
                    logger().warning(QStringLiteral("第 ") + k + QStringLiteral(" 批未能从LLM响应中提取JSON格式"));
                    continue;
                }
                const auto batchPlan = CategoryAggregator::parseAggregationPlan(reply);
                if (!batchPlan) {
                    logger().warning(QStringLiteral("第 ") + k + QStringLiteral(" 批LLM响应格式不正确，缺少aggregation_plan字段"));
                    continue;
                }
                for (const auto& [newName, oldNames] : *batchPlan)
                    plan.insert_or_assign(newName, oldNames);
            } catch (...) {
                logger().error(QStringLiteral("处理第 ") + k + QStringLiteral(" 批类别时出错: ") + Error::fromCurrentException().describe());
            }
        }
        // Simple aggregation steps in only when no batch gave a plan; a plan from some of the
        // batches is applied as it stands, without a check against max_categories.
        if (plan.empty()) {
            logger().warning(QStringLiteral("未能获取有效的聚合方案，使用简单聚合方式"));
            return simple_aggregate_categories(mapped, max_categories, language);
        }
        return apply_aggregation_plan(mapped, plan);
    } catch (...) {
        logger().error(QStringLiteral("智能聚合过程中出错: ") + Error::fromCurrentException().describe());
        return simple_aggregate_categories(mapped, max_categories, language);
    }
}

} // namespace zev::older
