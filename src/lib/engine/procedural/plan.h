#pragma once

#include "common/error.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>
#include <vector>

namespace zev {

// Create a folder, relative to the output root, "/" between components.
struct MkdirOp {
    QString path;
    nlohmann::ordered_json to_dict() const;
    bool operator==(const MkdirOp&) const = default;
};

// Copy a source (relative to the source root, spelt as in the source list) to a destination file path
// relative to the output root.
struct CopyOp {
    QString src;
    QString dst;
    nlohmann::ordered_json to_dict() const;
    bool operator==(const CopyOp&) const = default;
};

using PlanOp = std::variant<MkdirOp, CopyOp>;

// A plan of folder and copy operations. The types check nothing: parse_and_validate is the only gate. The
// organise page's display-only plan has absolute sources and an empty source root and is never executed.
struct Plan {
    int version = 1;
    QString mode = QStringLiteral("copy"); // "copy" or "move"
    QString source_root;
    QString output_root;
    std::vector<PlanOp> operations;

    int mkdir_count() const;
    int copy_count() const;
    QSet<QString> referenced_sources() const;
    // {"version", "mode", "source_root", "output_root", "operations"} in that order.
    nlohmann::ordered_json to_dict() const;
    // Non-ASCII kept; indented by `indent` spaces, or on one line without it.
    QString to_json(std::optional<int> indent = std::nullopt) const;
};

// A plan answer that failed validation: every error text in the order found, meant to be sent back to the
// model as it stands. The text is the errors joined by "; ".
class PlanValidationError : public Error {
public:
    explicit PlanValidationError(QStringList errors, const QString& kind = QStringLiteral("PlanValidationError"));
    const QStringList& errors() const noexcept { return m_errors; }

private:
    QStringList m_errors;
};

// An answer that is not JSON at all (the planner takes it as cut off and splits its batch).
class PlanJSONDecodeError final : public PlanValidationError {
public:
    explicit PlanJSONDecodeError(const QString& error);
};

// Checks one plan answer against the listed source names. Throws PlanJSONDecodeError or PlanValidationError.
// Destinations and folder paths are stored normalised ("\" read as "/", no "." or empty components, no
// trailing separator), so two spellings of one file never both pass; error texts quote them as written.
// extra_seen_dsts (destinations claimed by earlier batches, normalised) is read, never changed.
Plan parse_and_validate(const QString& raw_json, const QStringList& source_files, const QString& source_root,
                        const QString& output_root, const QString& mode = QStringLiteral("copy"),
                        const QSet<QString>& extra_seen_dsts = {}, bool autofill = true);

// Every parent folder of every copy destination gets a folder operation; folder operations first, shallowest
// first (then in code-point order), duplicates collapsed, the other operations after them in their order.
std::vector<PlanOp> autofill_mkdirs(const std::vector<PlanOp>& ops);

// Not empty; no forbidden character (: * ? " < > | NUL or another control character); no drive prefix, no
// leading "/" or "\"; no ".." component (split at "/" and "\").
bool _is_safe_relative_path(const QString& rel);

// Control characters and reordering marks dropped, "\" read as "/", "." and empty components dropped, no
// trailing separator. Empty when nothing is left.
QString normalizePlanPath(const QString& rel);

// Joins a root and a relative path with the platform's separator.
QString _join_relative(const QString& root, const QString& rel);

// Code-point order of two texts (QString's own order is UTF-16 order).
bool codePointLess(const QString& a, const QString& b);

} // namespace zev
