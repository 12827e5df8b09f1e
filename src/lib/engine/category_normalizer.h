#pragma once

#include "organized_result_map.h"

#include <QString>

#include <optional>

namespace zev {

// The category-name normaliser: decides whether a new category or subcategory name means the same as one
// already in the result map ("PDF文档", "PDF Documents" and "pdf" end in one category). Pure functions,
// safe from any thread; the accumulator calls them under its lock.

// The core word of a name: trimmed, lower-cased, known suffixes ("文件", "素材", "files", ...) and
// prefixes ("其他", "other") cut, spaces, underscores and hyphens dropped.
QString _extract_category_core(const QString& name);

// The synonym group ("images", "PDF", "Word", "spreadsheets", "presentations", "video", "audio",
// "archives", "text") that holds the name's trimmed lower-case form or its core word, or nothing.
std::optional<QString> _get_synonym_group(const QString& name);

// Whether two names belong together by core word, synonym group of the first, or containment of cores of
// at least two characters (the rules shared by the normaliser and the aggregator's merge).
bool categoryNamesBelongTogether(const QString& newName, const QString& existingName);

// The key of `existing` that means the same as `new_name`, or `new_name` unchanged. Among matching keys
// the one with the most items wins (a category counts the items of all its subcategories, at least 1);
// ties go to the key inserted first.
QString normalize_category_name(const QString& new_name, const InsertionOrderedMap<CategoryEntry>& existing);
// How a subcategory weighs when several match: the organise job counts every entry as 1; the older
// pipeline counts its files (at least 1).
enum class SubcategoryWeight { One, Files };

// The same against one category's subcategories, weighed by `weight`.
QString normalize_category_name(const QString& new_name, const InsertionOrderedMap<SubcategoryEntry>& existing,
                                SubcategoryWeight weight = SubcategoryWeight::One);

} // namespace zev
