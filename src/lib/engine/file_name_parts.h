#pragma once

#include <QString>

namespace zev {

// A file's base name split at its extension. The extension is the part from the last "." of the base
// name, unless that dot only leads the name (".bashrc" has no extension); "archive.tar.gz" gives
// ("archive.tar", ".gz"). The extension keeps its letter case; callers lower it where they compare.
struct FileNameParts {
    QString name;      // base name with extension
    QString stem;      // base name without extension
    QString extension; // with its dot, or empty

    static FileNameParts of(const QString& path);
};

} // namespace zev
