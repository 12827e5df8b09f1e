/*
 * Removes a path from the first list of a result map that holds it. Both the argument and each
 * stored path pass through normalised, so dropPath can compare plain text.
 */
#include "organized_result_removal.h"

#include <QDir>

#include <algorithm>

namespace zev {

namespace {

QString normalised(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Erases every record with this path, duplicates included, and keeps the others in order; target
// must already be normalised.
template <typename Records>
bool dropPath(Records& records, const QString& target)
{
    const auto before = records.size();
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const auto& r) { return normalised(r.original_path) == target; }),
                  records.end());
    return records.size() != before;
}

} // namespace

QString removeFromOrganizedResult(OrganizedFiles& result, const QString& path)
{
    const QString target = normalised(path);
    for (auto& [category, entry] : result.categories)
        for (auto& [subcategory, sub] : entry.subcategories)
            if (dropPath(sub.files, target) || dropPath(sub.folders, target))
                return category + QLatin1Char('/') + subcategory;
    if (dropPath(result.unclassified, target))
        return QStringLiteral("未分类");
    return {};
}

} // namespace zev
