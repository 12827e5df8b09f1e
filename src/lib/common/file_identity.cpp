#include "common/file_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace zev {

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity { st.st_dev, st.st_ino };
}

std::optional<std::size_t> innermostEnclosingFolder(const QString& path, const std::vector<FileIdentity>& folders)
{
    if (path.isEmpty() || folders.empty())
        return std::nullopt;
    // The nearest existing ancestor, with every link on the way resolved: its parents are then real folders,
    // so a lexical walk up from it visits exactly the folders the path lies in.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!fileIdentity(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    QString current = QFileInfo(existing).canonicalFilePath();
    if (current.isEmpty())
        return std::nullopt;
    for (;;) {
        if (const std::optional<FileIdentity> identity = fileIdentity(current)) {
            for (std::size_t i = 0; i < folders.size(); ++i)
                if (folders[i] == *identity)
                    return i;
        }
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return std::nullopt;
        current = parent;
    }
}

bool isSameOrInside(const QString& path, const QString& folder)
{
    const std::optional<FileIdentity> identity = fileIdentity(folder);
    return identity && innermostEnclosingFolder(path, { *identity }).has_value();
}

} // namespace zev
