/*
 * Splits the last component of a path into stem and extension by its text alone, without touching
 * the disk.
 */
#include "engine/file_name_parts.h"

namespace zev {

FileNameParts FileNameParts::of(const QString& path)
{
    FileNameParts parts;
    qsizetype end = path.size();
    // Trailing slashes are skipped, so "/a/b/" gives "b".
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    parts.name = path.mid(slash + 1, end - slash - 1);

    qsizetype dot = parts.name.lastIndexOf(QLatin1Char('.'));
    qsizetype leading = 0;
    while (leading < parts.name.size() && parts.name.at(leading) == QLatin1Char('.'))
        ++leading;
    // Also true without any dot, since lastIndexOf then gives -1.
    if (dot < leading) {
        parts.stem = parts.name;
    } else {
        parts.stem = parts.name.left(dot);
        parts.extension = parts.name.mid(dot);
    }
    return parts;
}

} // namespace zev
