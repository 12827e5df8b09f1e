#pragma once

#include "common/result.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace zev {

// The small JSON file in which a built-in model keeps how it was last loaded (paths, context, threads, layers).

// The record at `path`: a read failure, text that is not JSON, or JSON that is not an object is an error
// ("不是 JSON 对象" for the last).
Result<nlohmann::ordered_json> readLoadRecord(const QString& path);

// Writes the record (two-space indent) in place of the old one, making its folder first.
Status writeLoadRecord(const QString& path, const nlohmann::ordered_json& record);

// A member of a record read from disk, or nothing when it is missing or of another type.
std::optional<int> loadRecordInteger(const nlohmann::ordered_json& record, const char* key);
std::optional<QString> loadRecordText(const nlohmann::ordered_json& record, const char* key);

} // namespace zev
