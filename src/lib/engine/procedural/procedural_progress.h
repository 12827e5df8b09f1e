#pragma once

#include "common/result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace zev {

// Remembers, per set of source folders, which files (relative names such as "A/1.jpg") an executed plan has
// already copied, in procedural_progress.json in the configuration folder:
// {"<sha1 of the sorted folders>": {"done": [...sorted...], "folders": [...], "updated": <seconds>}}.
// Every failure is logged as a warning and swallowed. A damaged file is set aside as
// "procedural_progress.json.bad-<time>" before the store writes a new one, so the other sets' records can
// still be recovered. One lock serialises all readers and writers of the process; any thread may call.
class ProceduralProgress final {
public:
    ProceduralProgress() = delete;

    static QSet<QString> load_done(const QStringList& folders);
    static void mark_done(const QStringList& folders, const QStringList& names);
    static void clear(const QStringList& folders);

    // The store's file (its folder created when missing); an error when the configuration folder cannot be had.
    static Result<QString> _store_path();
    // Lower-case hex SHA-1 of the absolute, cleaned folder paths sorted in code-point order, joined by "\n".
    static QString _key(const QStringList& folders);
};

} // namespace zev
