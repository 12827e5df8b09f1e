#pragma once

#include "common/insertion_ordered_map.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace zev {

// The organised result map (`organized_files`): what an organise or folder job hands to the page, what the
// accumulator builds, the aggregator rewrites, the checkpoint rebuilds and merges, and apply carries out.
// Every map here keeps insertion order (the order of first appearance is the order shown and applied).
// Plain values: copying one gives a deep copy.

// A classified file.
struct OrganizedFileRecord {
    QString original_path; // the file's path
    QString filename;      // its base name
    double confidence = 0.0;
    std::optional<bool> custom_prompt_used = std::nullopt; // set by the older rule-priority driver only
    bool operator==(const OrganizedFileRecord&) const = default;
};

// A classified folder (folder-classification mode).
struct OrganizedFolderRecord {
    QString original_path; // the folder's path
    QString folder_name;   // its base name
    double confidence = 0.0;
    bool operator==(const OrganizedFolderRecord&) const = default;
};

// A subcategory holds files or, in folder mode, folders. The subcategory name "general" (or an empty name)
// means no subdivision: its items belong directly in the category folder.
struct SubcategoryEntry {
    std::vector<OrganizedFileRecord> files;
    std::vector<OrganizedFolderRecord> folders;

    qsizetype itemCount() const { return static_cast<qsizetype>(files.size() + folders.size()); }
    bool operator==(const SubcategoryEntry&) const = default;
};

struct CategoryEntry {
    InsertionOrderedMap<SubcategoryEntry> subcategories;

    // Files (and folders) over all subcategories.
    qsizetype itemCount() const
    {
        qsizetype count = 0;
        for (const auto& [name, sub] : subcategories)
            count += sub.itemCount();
        return count;
    }
    bool operator==(const CategoryEntry&) const = default;
};

// An item that could not be classified: `filename` for a file, `folder_name` for a folder.
struct UnclassifiedRecord {
    QString original_path;
    QString filename;
    QString folder_name;
    QString error; // the reason, e.g. "临时文件", "分类失败", "处理超时 (150秒)"

    bool isFolder() const { return filename.isEmpty() && !folder_name.isEmpty(); }
    const QString& displayName() const { return isFolder() ? folder_name : filename; }
    bool operator==(const UnclassifiedRecord&) const = default;
};

struct OrganizedFiles {
    InsertionOrderedMap<CategoryEntry> categories;  // in order of first appearance
    std::vector<UnclassifiedRecord> unclassified;   // in order of arrival
    std::optional<nlohmann::ordered_json> processing_info; // the organise job's notes on failed model calls; a merge keeps the newer

    bool empty() const { return categories.empty() && unclassified.empty(); }
    // Classified items over all categories (unclassified ones not counted).
    qsizetype classifiedCount() const
    {
        qsizetype count = 0;
        for (const auto& [name, category] : categories)
            count += category.itemCount();
        return count;
    }
    bool operator==(const OrganizedFiles&) const = default;
};

// True for a subcategory name whose items go directly into the category folder.
inline bool isGeneralSubcategory(const QString& name)
{
    return name.trimmed().isEmpty() || name == QLatin1String("general");
}

// JSON form with the field names above ("categories" -> name -> "subcategories" -> name -> "files" or
// "folders" -> records; "unclassified"; "processing_info" when present). fromJson is lenient: missing or
// mistyped fields give defaults and never throw.
nlohmann::ordered_json toJson(const OrganizedFiles& map);
OrganizedFiles organizedFilesFromJson(const nlohmann::ordered_json& json);

} // namespace zev

Q_DECLARE_METATYPE(zev::OrganizedFiles)
