#pragma once

#include "common/result.h"

#include <QString>

class QFile;

namespace zev {

// Readers take regular files only: opening a FIFO waits for a writer that may never come, and a device may
// never end. These helpers never block on such a file.

// Whether `path` names a regular file after following links (not a folder, FIFO, socket or device).
bool isRegularFile(const QString& path);

// Opens `path` for reading into `file` only when it is a regular file: the open does not wait (O_NONBLOCK)
// and the opened descriptor's own status is checked, so a file swapped for a FIFO after a check is refused
// too. An OSError "Not a regular file: <path>" for anything else; the errno's kind when the open fails.
Status openRegularFile(QFile& file, const QString& path);

} // namespace zev
