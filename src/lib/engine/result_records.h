#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace zev {

// The classifier's answer for one file or folder. Always produced, also when classification failed
// (then `error` says why and/or `category` is empty).
struct ClassifyResult {
    QString category;                // empty when nothing usable came back
    QString subcategory;             // "general" when the category needs no subdivision
    double confidence = 0.0;         // 0 to 1
    std::optional<QString> error;    // why the classification failed

    // A success carries no error and a non-empty category.
    bool success() const { return !error.has_value() && !category.isEmpty(); }
    bool operator==(const ClassifyResult&) const = default;
};

// The renamer's answer for one file. On failure `new_name` is the original name.
struct RenameResult {
    QString original_path;              // the file's path
    QString original_name;              // its base name with extension
    QString new_name;                   // the proposed base name with extension
    QString status = QStringLiteral("success"); // "success" or "error"
    std::optional<QString> error;       // why renaming failed
    std::optional<QString> error_kind;  // the kind of that failure ("ConnectionError", "HTTPError", ...)

    bool success() const { return status == QLatin1String("success"); }
    bool operator==(const RenameResult&) const = default;
};

} // namespace zev

Q_DECLARE_METATYPE(zev::ClassifyResult)
Q_DECLARE_METATYPE(zev::RenameResult)
