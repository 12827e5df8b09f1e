#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

namespace zev {

// Removes `path` with everything below it without ever following a link: a link (`path` itself too) is
// removed as a link and its target left alone, and each folder is entered through a descriptor opened with
// O_NOFOLLOW, so a folder that someone swaps for a link meanwhile is never entered. The folders above
// `path` are taken as they are. A path that does not exist is a success. Never throws.
Status removeTree(const QString& path);

// The same for the entry `name` (a single name, no slash) of the folder open as `folderFd`.
Status removeTreeAt(int folderFd, const QByteArray& name);

} // namespace zev
