#pragma once

#include <QString>

#include <optional>

namespace zev {

// What the rename jobs know about a file besides its content; fields in their documented order.
struct FileMetadata {
    qint64 size = 0;   // bytes
    double size_mb = 0; // size / 1048576, rounded to 2 decimals
    QString created;   // on Linux the last status change; local time "yyyy-MM-dd HH:mm:ss"
    QString modified;  // last modification, same form
    QString extension; // lower case with its dot, or empty
    QString basename;  // name without extension
    bool is_hidden = false;
    QString directory; // the containing folder
    int depth = 0;     // path components (a root counts as one) minus 1

    bool operator==(const FileMetadata&) const = default;
};

// Reads a file's metadata record. Stateless; any thread.
class FileMetadataExtractor final {
public:
    FileMetadataExtractor() = delete;

    // Never throws: on any failure logs "提取文件元数据失败 {path}: {error}" and gives no record (the
    // empty map of the callers).
    static std::optional<FileMetadata> extract_metadata(const QString& file_path);
};

} // namespace zev
