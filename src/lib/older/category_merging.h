#pragma once

#include "engine/organized_result_map.h"
#include "models/chat_model.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zev::older {

// The older driver's two passes over the category level of an organised result map: merging names that
// mean the same, and aggregating into broader groups. File records are moved, never changed. A routine
// returns its input itself where it changes nothing, else a new map of the categories and the input's
// unclassified list. Run on the driver's thread; never throw for a well-formed map.

// Merges every category whose name the model judges similar to an earlier one (anchor) into it; without a
// model, simple_merge_categories.
OrganizedFiles merge_similar_categories(const OrganizedFiles& organized_files, double similarity_threshold = 0.8,
    const ChatModelPtr& llm = nullptr);

// Similar by the process-wide similarity cache, equal or contained names, else by the model's number; a
// failed or unreadable answer falls back to the string test. Thread-safe: the cache is guarded, the model
// is asked outside the lock.
bool are_categories_similar(const QString& cat1, const QString& cat2, const ChatModelPtr& llm, double threshold = 0.8);
// The stored similarity of a pair (any order, any letter case), if it was judged.
std::optional<double> cached_similarity(const QString& cat1, const QString& cat2);

// String similarity over the names' letters and digits, lower-cased: containment, the first three
// characters, or a Levenshtein distance of at most 0.3 of the longer length.
bool are_categories_similar_simple(const QString& cat1, const QString& cat2);
// The edit distance over code points.
int levenshtein_distance(const QString& s1, const QString& s2);
// Shortest names first; each takes every later name it contains or is contained in, or (both longer than 3)
// that shares its first 3 characters or lies within 3 edits.
OrganizedFiles simple_merge_categories(const OrganizedFiles& organized_files);

// The predefined keyword mapping, then (above max_categories + 2 categories) the model's aggregation plan in
// batches of 50 names, falling back to simple_aggregate_categories.
OrganizedFiles intelligent_aggregate_categories(const OrganizedFiles& organized_files, const ChatModelPtr& llm,
    int max_categories = 8, const QString& language = QStringLiteral("Chinese"));
// Keyword groups: the Chinese table for exactly "Chinese", else the English one.
OrganizedFiles apply_predefined_category_mapping(const OrganizedFiles& organized_files, const QString& language = QStringLiteral("Chinese"));
std::vector<std::pair<QString, QStringList>> get_predefined_category_mapping(const QString& language = QStringLiteral("Chinese"));
// Fixed keyword rules: the English table for exactly "English", else the Chinese one; only above
// max_categories categories.
OrganizedFiles simple_aggregate_categories(const OrganizedFiles& organized_files, int max_categories = 8,
    const QString& language = QStringLiteral("Chinese"));
// new name -> old names; an old name listed twice keeps the later new name.
OrganizedFiles apply_aggregation_plan(const OrganizedFiles& organized_files, const InsertionOrderedMap<QStringList>& aggregation_plan);
// old name -> new name; a renamed category becomes one subcategory (named after it) of its target.
OrganizedFiles apply_aggregation_mapping(const OrganizedFiles& organized_files, const InsertionOrderedMap<QString>& category_mapping);

} // namespace zev::older
