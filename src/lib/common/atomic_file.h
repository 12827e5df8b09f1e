#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace zev {

// Replaces `path` with `data` so that a reader sees either the old or the new content, never a mix:
// the data goes to the sibling "<path>.tmp", is flushed to disk, then renamed over the target.
// On any failure the target is untouched and the .tmp sibling removed. Never throws.
struct AtomicWriteOptions {
    // Test seam: replaces ::write(2) for the data of the .tmp file.
    std::function<ssize_t(int fd, const char* data, size_t size)> writer;
    // Permission bits of the new file (before the umask); 0600 for files that hold keys.
    mode_t permissions = 0644;
};
Status writeFileAtomically(const QString& path, const QByteArray& data, const AtomicWriteOptions& options = {});

// Creates a new, empty file "<prefix><8 hex digits of a random id><suffix>" (mode 0600) in `directory` with
// exclusive creation, so no other file is ever reused or overwritten, and a link is never followed. An empty
// `directory` is an OSError: temporary files go to a folder the caller chose (private_temp_dir() of the
// foundation for the program's own), never to a shared one by default. Returns its absolute path; the
// creator owns the file and deletes it.
Result<QString> createExclusiveTempFile(const QString& prefix, const QString& suffix, const QString& directory);

// Writes all bytes to an open descriptor, retrying short and interrupted writes; false on failure (errno set).
bool writeFully(int fd, const QByteArray& bytes);

// Reads a whole file (FileNotFoundError / PermissionError / OSError on failure).
Result<QByteArray> readWholeFile(const QString& path);

// Moves a damaged file out of the way to "<path>.bad-<yyyyMMdd-HHmmss>" (with "-N" added when that name is
// taken; never over another file) and answers the new path. The file itself is kept, never deleted.
Result<QString> setDamagedFileAside(const QString& path);

} // namespace zev
