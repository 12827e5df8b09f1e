/*
 * Converts a result map to ordered JSON and back. toJson walks categories, subcategories and
 * records in map order, while organizedFilesFromJson walks the same nesting and rebuilds the map
 * from whatever it can read. The reading side goes through textField, numberField and arrayField,
 * which turn a missing key, a wrong type or a non-object into a default, so malformed input
 * shortens or blanks the result instead of stopping it. A key renamed on one side must be renamed
 * on the other, or its value silently reads back as a default.
 */
#include "organized_result_map.h"

namespace zev {

namespace {

using json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

QString textField(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Integers count as numbers too: 1 reads as 1.0, while the text "0.9" gives the fallback.
double numberField(const json& object, const char* key, double fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Points into the caller's document rather than copying the array, so the pointer holds only while
// that document lives unchanged. Null lets callers skip their loop.
const json* arrayField(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

} // namespace

nlohmann::ordered_json toJson(const OrganizedFiles& map)
{
    json categories = json::object();
    for (const auto& [categoryName, category] : map.categories) {
        json subcategories = json::object();
        for (const auto& [subName, sub] : category.subcategories) {
            json entry = json::object();
            if (!sub.folders.empty()) {
                json folders = json::array();
                for (const auto& folder : sub.folders)
                    folders.push_back({{"original_path", utf8(folder.original_path)},
                                       {"folder_name", utf8(folder.folder_name)},
                                       {"confidence", folder.confidence}});
                entry["folders"] = std::move(folders);
            }
            // A folder-only subcategory gets no "files" key, but an empty one gets "files": [], so
            // each entry carries at least one list.
            if (!sub.files.empty() || sub.folders.empty()) {
                json files = json::array();
                for (const auto& file : sub.files) {
                    json record{{"original_path", utf8(file.original_path)},
                                {"filename", utf8(file.filename)},
                                {"confidence", file.confidence}};
                    // Written only when set, which keeps an explicit false distinct from a flag
                    // that was never given.
                    if (file.custom_prompt_used)
                        record["custom_prompt_used"] = *file.custom_prompt_used;
                    files.push_back(std::move(record));
                }
                entry["files"] = std::move(files);
            }
            subcategories[utf8(subName)] = std::move(entry);
        }
        categories[utf8(categoryName)] = json{{"subcategories", std::move(subcategories)}};
    }
    json unclassified = json::array();
    for (const auto& record : map.unclassified) {
        json entry = json::object();
        entry["original_path"] = utf8(record.original_path);
        // A record with neither name is not a folder, so it is written with an empty "filename".
        if (record.isFolder())
            entry["folder_name"] = utf8(record.folder_name);
        else
            entry["filename"] = utf8(record.filename);
        entry["error"] = utf8(record.error);
        unclassified.push_back(std::move(entry));
    }
    json result = json::object();
    result["categories"] = std::move(categories);
    result["unclassified"] = std::move(unclassified);
    if (map.processing_info)
        result["processing_info"] = *map.processing_info;
    return result;
}

OrganizedFiles organizedFilesFromJson(const nlohmann::ordered_json& input)
{
    OrganizedFiles map;
    if (!input.is_object())
        return map;
    if (const auto it = input.find("categories"); it != input.end() && it->is_object()) {
        for (const auto& [categoryName, categoryJson] : it->items()) {
            // The entry is created before the type checks, so a category whose value is null or
            // lacks subcategories still keeps its name and place, with nothing in it.
            CategoryEntry& category = map.categories[QString::fromStdString(categoryName)];
            if (!categoryJson.is_object())
                continue;
            const auto subs = categoryJson.find("subcategories");
            if (subs == categoryJson.end() || !subs->is_object())
                continue;
            for (const auto& [subName, subJson] : subs->items()) {
                SubcategoryEntry& sub = category.subcategories[QString::fromStdString(subName)];
                if (const json* files = arrayField(subJson, "files"))
                    for (const auto& file : *files) {
                        // An element that is not an object still adds a record: "files": ["x"]
                        // gives one with empty texts and confidence 0.0, so the list keeps its
                        // length.
                        sub.files.push_back({textField(file, "original_path"), textField(file, "filename"),
                                             numberField(file, "confidence", 0.0)});
                        if (const auto used = file.find("custom_prompt_used"); used != file.end() && used->is_boolean())
                            sub.files.back().custom_prompt_used = used->get<bool>();
                    }
                if (const json* folders = arrayField(subJson, "folders"))
                    for (const auto& folder : *folders)
                        sub.folders.push_back({textField(folder, "original_path"), textField(folder, "folder_name"),
                                               numberField(folder, "confidence", 0.0)});
            }
        }
    }
    if (const json* unclassified = arrayField(input, "unclassified"))
        for (const auto& record : *unclassified)
            map.unclassified.push_back({textField(record, "original_path"), textField(record, "filename"),
                                        textField(record, "folder_name"), textField(record, "error")});
    // Stored as it stands, whatever its type; an explicit null counts as absent.
    if (const auto it = input.find("processing_info"); it != input.end() && !it->is_null())
        map.processing_info = *it;
    return map;
}

} // namespace zev
