#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zev {

// One folder reached by a top-down walk: its path (the parent's path joined with the entry's name) and its
// entries in the order the file system lists them, split into files and subfolders.
struct WalkedFolder {
    QString path;
    // Every entry that is not a folder (regular files, links to files, broken links, devices ...).
    QStringList fileNames;
    // Real subfolders, entered after the files. Links to folders are in neither list: they are never entered.
    QStringList subfolderNames;
};

// What the visitor tells the walk after seeing a folder.
enum class WalkStep { Continue, Stop };

// A top-down, depth-first walk: each folder is visited before its subfolders, which follow one after another
// in listing order. The visitor may remove names from `subfolderNames` to keep the walk out of them. Folders
// that cannot be listed are passed over silently; a folder already visited (same device and inode, reached
// again through a bind mount or a loop in the file system) is never walked twice. Runs on the caller's
// thread and touches no shared state; never throws unless the visitor does.
void walkTopDown(const QString& root, const std::function<WalkStep(WalkedFolder&)>& visitor);

// True when a folder's path keeps it from contributing files: its full path contains "output" (case-sensitive,
// anywhere). Every folder below such a folder contains the text too.
bool isOutputFolderPath(const QString& folderPath);

// The folder's path joined with an entry name.
QString joinPath(const QString& folder, const QString& name);

} // namespace zev
