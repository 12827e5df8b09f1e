#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace zev {

// What the file system means by "the same file": device and inode, after following links. Two spellings of
// one folder (a link, a bind mount, "a/../a") have the same identity; two folders never do.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names after following links; nothing when it does not exist or cannot be read.
std::optional<FileIdentity> fileIdentity(const QString& path);

// The position in `folders` of the folder `path` lies in most deeply: the path's real ancestors (the deepest
// existing one with every link resolved, then each parent up to "/"), itself included, are compared with the
// folders by identity, nearest first; of several folders with the same identity the first in the list wins.
// Nothing when the path lies in none of them. A path that does not exist yet is judged by its nearest
// existing ancestor.
std::optional<std::size_t> innermostEnclosingFolder(const QString& path, const std::vector<FileIdentity>& folders);

// Whether `path` is `folder` or lies below it, judged by identity as above.
bool isSameOrInside(const QString& path, const QString& folder);

} // namespace zev
