#pragma once

#include "jobs/file_info.h"
#include "jobs/scan_file_rules.h"

#include <QString>
#include <QStringList>

namespace zev {

// The files below a folder, for the rename page's folder dialog: a top-down walk (each folder's files before
// its subfolders, in listing order, links to folders not entered) that leaves out the files of every folder
// whose path contains "output" and every temporary file. No test of extension or name; dot-folders are
// walked. Never throws; a folder that cannot be listed contributes nothing.
QStringList get_file_paths(const QString& folder, const TempFileTest& isTempFile = standardTempFileTest());

// The first-level subfolders of a root for folder-classification mode, in listing order: every folder
// (links to folders included, dot-folders and empty folders kept) except one named exactly "output".
// An empty, missing, non-folder or unreadable root gives an empty list. Never throws.
QStringList get_folder_paths(const QString& root);

} // namespace zev
