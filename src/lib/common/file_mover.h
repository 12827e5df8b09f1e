#pragma once

#include "result.h"

#include <QString>

#include <functional>
#include <sys/types.h>

namespace zev {

// The kind of the error a move or copy gives when the target name is taken: the caller picks its next
// suffix and tries again. Nothing is ever overwritten.
inline constexpr const char* kFileExistsKind = "FileExistsError";

// Test seams of the file-moving primitive; empty members use the system calls.
struct FileTransferSeams {
    // renameat2(RENAME_NOREPLACE) with the same return and errno convention.
    std::function<int(const char* from, const char* to)> renameNoReplace;
    // ::write for the data of copied files.
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
};

// Every copied file is written into an exclusive hidden sibling in the target's folder, flushed to disk
// (fsync) and checked against the source's size, and only then renamed to its name, so an interrupted
// copy never leaves a short file under the real name.

// Moves a file, a link or a folder to `target`, which must not exist:
// - a rename that never replaces (renameat2 RENAME_NOREPLACE; where the file system refuses it, a hard
//   link and unlink for files, an exclusive mkdir renamed over for folders);
// - across file systems: copies (a folder's tree with links kept as links), checks sizes and content
//   against the source, keeps the times and permissions, then deletes the source. When the copy fails,
//   the partial target is removed and the source stays whole.
// Never throws. A taken target gives kFileExistsKind.
Status moveEntry(const QString& source, const QString& target, const FileTransferSeams& seams = {});

// Copies a file (its content, when the source is a link to one) or a folder's tree (links inside kept as
// links) to `target`, which must not exist; keeps times and permissions; checks the copied sizes. The
// partial target is removed on failure. Never throws. A taken target gives kFileExistsKind.
Status copyEntry(const QString& source, const QString& target, const FileTransferSeams& seams = {});

// Why copyEntryFollowingLinks copied a link inside the folder as a link after all.
enum class KeptLink {
    Dangling, // it points to nothing
    Loop,     // it points to one of the folders that hold it (the copied folder included): following it never ends
    IntoCopy, // it points into the copy being made, or to a folder that holds the copy
    Special,  // it points to a device, pipe or socket
};

// Like copyEntry, but a link inside the copied folder is copied as what it points to: a file's content, a
// folder's whole tree, wherever the link points. A link whose folder would be walked without end (it points
// back to a folder that holds it) or that points into the copy itself, and a link to nothing or to a special
// file, is copied as a link and reported to `keptLink`. Only the target is written to.
Status copyEntryFollowingLinks(const QString& source, const QString& target,
    const std::function<void(const QString& link, KeptLink why)>& keptLink = {}, const FileTransferSeams& seams = {});

// Copies a regular file to `target`, replacing a regular file there: the copy is finished in a hidden
// sibling first, then renamed over the target (rename(2) replaces the name and never follows a link).
// Never throws.
Status copyFileReplacing(const QString& source, const QString& target, const FileTransferSeams& seams = {});

// Whether `name` is the hidden sibling a copy writes before it is renamed to its real name.
bool isCopyTemporaryName(const QString& name);

// Removes the hidden copy siblings in `folder` whose writing process no longer runs (a copy killed
// midway); siblings of live processes stay. Returns how many were removed. Never throws.
int removeStaleCopyTemporaries(const QString& folder);

} // namespace zev
