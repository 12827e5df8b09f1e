#pragma once

#include "category_normalizer.h"
#include "common/result.h"
#include "organized_result_map.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zev {

class AIClientFactory;

// How post_merge weighs subcategories when it folds one merged category's subcategories into the target's,
// and the two lines it logs (each with one %1: the number of merged names, then of categories left).
struct PostMergePolicy {
    SubcategoryWeight subcategory_weight = SubcategoryWeight::One;
    QString merged_line = QStringLiteral("[Aggregator] post_merge: 合并 %1 个重复分类");
    QString done_line = QStringLiteral("[Aggregator] post_merge 完成: %1 个分类");
};

// One model exchange for the aggregator: sends `prompt` as a single user message and gives the answer's
// text or the failure. The organise job binds it to the chat-model factory's retrying call (2 attempts,
// 60 s); tests script it. Called on the job's thread.
using AggregationModelCall = std::function<Result<QString>(const QString& prompt)>;

// Post-processes an organised result map after all workers finished: merges categories whose names mean
// the same, maps fine categories onto standard ones by keyword tables, and folds them further with the
// model in batches of 50 names or by fixed keyword rules. It only renames and regroups categories: every
// file and every unclassified record is carried over. Used by one job thread; no shared state; never throws.
class CategoryAggregator final {
public:
    static constexpr int kDefaultMaxCategories = 8;
    static constexpr int kBatchSize = 50;

    // `model` absent: no model stage. `language` "Chinese" picks the Chinese tables, anything else the
    // English ones; the model prompt is English only for exactly "English".
    explicit CategoryAggregator(AggregationModelCall model = {}, QString language = QStringLiteral("Chinese"));
    // The model stage through the job's chat-model factory (absent: no model stage).
    CategoryAggregator(std::shared_ptr<AIClientFactory> client_factory, QString language);

    // One user message through the factory's retrying call: 2 attempts, 60 s each. Never throws.
    static AggregationModelCall callThrough(std::shared_ptr<AIClientFactory> client_factory);

    // All stages on a copy; the input is left unchanged.
    OrganizedFiles aggregate(const OrganizedFiles& organized_files, int max_categories = kDefaultMaxCategories) const;
    // Merges categories whose names mean the same (changes and returns the map given).
    OrganizedFiles& post_merge(OrganizedFiles& organized_files, const PostMergePolicy& policy = {}) const;
    OrganizedFiles apply_predefined_mapping(const OrganizedFiles& organized_files) const;
    OrganizedFiles intelligent_aggregate(const OrganizedFiles& organized_files,
                                         int max_categories = kDefaultMaxCategories) const;
    OrganizedFiles simple_aggregate(const OrganizedFiles& organized_files, int max_categories = kDefaultMaxCategories) const;

    // The standard groups of the keyword mapping, in table order, each with its keywords in order: the
    // Chinese table for exactly "Chinese", else the English one.
    static std::vector<std::pair<QString, QStringList>> predefinedGroups(const QString& language);

    // The aggregation prompt for a batch of category names.
    static QString aggregationPrompt(const QStringList& names, bool english);
    // The plan of an answer (broad name -> old names), or absent when it is unusable.
    static std::optional<InsertionOrderedMap<QStringList>> parseAggregationPlan(const QString& answer);
    // Regroups categories by an old -> new name mapping: a renamed category becomes one subcategory of its
    // target named after it; a category that keeps its name keeps its subcategories.
    static OrganizedFiles applyMapping(const OrganizedFiles& organized_files, const InsertionOrderedMap<QString>& mapping);

private:
    bool chinese() const { return m_language == QLatin1String("Chinese"); }

    AggregationModelCall m_model;
    QString m_language;
};

} // namespace zev
