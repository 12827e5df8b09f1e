#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace zev::older {

// A file record of the older drivers: the path under "file_path" (or, failing that, "path"), the name
// under "file"; other members are carried through untouched.
using FileRecord = nlohmann::ordered_json;

// The path of a record: "file_path", else "path", else empty.
QString recordPath(const FileRecord& record);

// The sampled content hash: 32 lower-case hex digits of the MD5 of the size as decimal text followed by the
// whole file (up to 2 x 65536 bytes) or by 65536 bytes each at offset 0, size / 2 and size - 65536. Empty
// for an empty file, anything that is not a regular file, and any failure. Never throws; `timeout` has no
// effect.
QString calculate_content_hash(const QString& file_path, double timeout = 30);

// Drops the records whose file repeats the content of an earlier one: only files that share their size
// with another are hashed; the first of each hash is kept. Records without a path, with a missing file or
// without a hash are kept. `progress_callback` gets whole numbers from 1 to 6 while hashing.
std::vector<FileRecord> deduplicate_files_by_content(
    const std::vector<FileRecord>& files_to_process, const std::function<void(int)>& progress_callback = {});

// The most meaningful record of a group of duplicates (a real name, no copy or temp marker, a short
// path, a newer file); the first on a tie; nothing for an empty group.
std::optional<FileRecord> select_file_to_keep(const std::vector<FileRecord>& duplicate_files);

} // namespace zev::older
