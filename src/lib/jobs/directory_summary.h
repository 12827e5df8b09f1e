#pragma once

#include "common/result.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

typedef struct lxw_workbook lxw_workbook;

namespace zev {

// One file of the summary tree; `size` is the text of Common::getfilesize ("0.53MB").
struct SummaryFileEntry {
    QString name;
    QString path;
    QString size;
};

// One folder of the summary tree: its subfolders and files, each in code-point order of their names.
struct SummaryFolderNode {
    QString name;
    QString path;
    std::vector<SummaryFolderNode> children;
    std::vector<SummaryFileEntry> files;
};

// The two layouts of the workbook: the full-featured writer sets its own link format; the write-only one
// uses the default link format with a tooltip.
enum class SummaryWriterKind { Full, WriteOnly };

// The directory summary workbook: an .xlsx file with one sheet "目录结构" that lays a folder's tree out
// sideways (each level one column further right, every file a link that opens it), written into the
// folder it describes under a free name "<base>_目录结构汇总表[_n].xlsx". Never overwrites anything.
// All functions run on the calling thread (the GUI thread) and never throw.
class DirectorySummary final {
public:
    // Sheet limits; entries beyond them are left out (and logged), links beyond them become plain text.
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;
    static constexpr int kMaxLinks = 65530;
    static constexpr int kMaxUrlLength = 2079;

    // The tree of a folder: temporary and hidden entries left out, links to folders followed unless they
    // lead back into a folder of their own chain, entries that cannot be read skipped.
    static SummaryFolderNode _build_directory_tree(const QString& folder);
    static void _scan_directory(const QString& folder, SummaryFolderNode& node);
    // The files of a node and of all folders below it.
    static int _count_total_files_v2(const SummaryFolderNode& node);

    // "<base>_目录结构汇总表.xlsx" (n = 0) or "<base>_目录结构汇总表_<n>.xlsx"; base is the folder's last
    // path component, or "root".
    static QString workbookName(const QString& folder, int n);
    // The file URL of a local path, encoded ("#", blanks and non-ASCII as %XX).
    static QByteArray fileLink(const QString& path);

    // Writes the sheet for `root` to `outputPath` (replacing what is there: callers pass a fresh path).
    static Status writeWorkbook(const SummaryFolderNode& root, const QString& outputPath,
                                SummaryWriterKind kind = SummaryWriterKind::Full);
    // A new workbook of libxlsxwriter to be saved as `outputPath`, its scratch files in the private temporary
    // folder (where the library puts them itself when there is none: made exclusively and removed at once).
    static lxw_workbook* openWorkbook(const QString& outputPath);
    // Saves and frees a workbook of libxlsxwriter; its failure is logged and returned.
    static Status closeWorkbook(lxw_workbook* workbook);
    // Writes the sheet of a tree to the workbook's temporary path; writeWorkbook unless a test replaces it.
    using WorkbookWriter = std::function<Status(const SummaryFolderNode& root, const QString& outputPath)>;
    // Builds the tree, writes the workbook under a temporary name in the private temporary folder and moves
    // it into `folder` under the first free name (never replacing anything). Returns the workbook's path.
    static Result<QString> writeSummaryOf(const QString& folder, SummaryWriterKind kind = SummaryWriterKind::Full,
                                          const WorkbookWriter& writer = {});
    // Removes the temporary workbooks (".summary_<pid>_<id>.xlsx") of this user's that a summary killed midway
    // left in `folder` (the private temporary folder; an output folder for earlier versions): those of
    // processes that no longer run, and those of the older unnumbered form
    // (".summary_<id>.xlsx") untouched for an hour; logs what it removed. Returns how many were removed.
    // Never throws.
    static int removeStaleTemporaries(const QString& folder);
    // The free workbook names tried before a summary gives up.
    static constexpr int kMaxNameTries = 10000;
    // The silent writing after an apply: the workbook's path, or nothing on any failure (logged).
    static std::optional<QString> _auto_generate_directory_summary(const QString& folder, const WorkbookWriter& writer = {});

    // Opens a file with the desktop's default application, without waiting (xdg-open / open with the path
    // as the only argument). `launcher` replaces the start of the program (tests).
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    static Status _open_file(const QString& path, const Launcher& launcher = {});
};

} // namespace zev
