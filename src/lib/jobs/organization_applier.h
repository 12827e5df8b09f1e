#pragma once

#include "common/file_mover.h"
#include "common/result.h"
#include "engine/organized_result_map.h"
#include "jobs/directory_summary.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zev {

// What an apply shows while it runs: the window gives a modal progress dialog, tests a recorder.
// Called on the applying (GUI) thread only.
class ApplyProgress {
public:
    virtual ~ApplyProgress() = default;
    virtual bool wasCanceled() = 0;
    virtual void setLabelText(const QString& text) = 0;
    virtual void setValue(int percent) = 0;
    // Lets pending events run, so the dialog repaints and its Cancel is seen.
    virtual void processEvents() = 0;
};

// The counters of one apply.
struct ApplyOutcome {
    int total = 0;
    int processed = 0; // attempted
    int succeeded = 0;
    QStringList failures; // in order of occurrence
    bool cancelled = false;
};

// The outcome of one copy or move: on success the path the item now has.
struct TransferOutcome {
    bool success = false;
    QString error; // empty on success
    QString destination;
};

// Test seams of an apply; empty members use the real operations.
struct ApplySeams {
    std::function<Status(const QString& folder)> makeFolder;
    FileTransferSeams transfer;
    DirectorySummary::WorkbookWriter writeWorkbook; // the summary workbook's sheet after the apply
};

// Copies or moves every item of an organised result map into category folders under an output folder:
// {output}/{category}[/{subcategory}]/{name}, unclassified items into "未分类文件" ("未分类文件夹" in folder
// mode). Never overwrites: a taken name gets "_1", "_2", ... before its extension, also when a target
// appears between the check and the move. Single failures never stop the apply. Every apply first
// removes the summary temporaries that killed runs left in the output folder, whether or not it then
// writes a summary.
// Runs on the caller's thread (the GUI thread, under its progress dialog). Exceptions (memory) pass to
// the caller, who reports them with the counters of outcome().
class OrganizationApplier final {
public:
    OrganizationApplier(QString outputFolder, bool folderMode, QString filemode, ApplySeams seams = {});

    // Works on its own copy of the map, so nothing that arrives meanwhile changes what it iterates.
    ApplyOutcome apply(OrganizedFiles snapshot, ApplyProgress& progress);
    const ApplyOutcome& outcome() const { return m_outcome; }

    // Copies (filemode "copy") or moves the item to `dst`, or to its next free suffixed name when `dst` is
    // taken or becomes taken. Never throws.
    TransferOutcome _safe_copy_or_move(const QString& src, const QString& dst, bool is_folder = false) const;

    // The number of items: folder records (folder mode) or file records, plus the unclassified records.
    static int countItems(const OrganizedFiles& map, bool folderMode);
    // The stored name when it is one plain path component (no "/", no NUL, not "." or ".." or empty),
    // else the source's base name.
    static QString safeItemName(const QString& stored, const QString& source);
    // The n-th suffixed form: stem + "_" + n + extension for a file (the extension from the last dot; a
    // name whose only dot is its first character has none), name + "_" + n for a folder; at most 255 bytes.
    static QString suffixedName(const QString& name, int n, bool isFolder);
    // Whether anything stands at the path (a dangling symlink included).
    static bool pathTaken(const QString& path);
    // The first free path for `name` in `folder` (the name itself, else its suffixed forms up to
    // kMaxFreeNameTries); nullopt when all of them are taken.
    static std::optional<QString> freeTarget(const QString& folder, const QString& name, bool isFolder);
    static constexpr int kMaxFreeNameTries = 10000;
    // The failure text of an item for which no free name was found.
    static QString noFreeNameText(const QString& name);

    static QString unclassifiedFolderName(bool folderMode);

private:
    struct Item {
        QString source;
        QString name;
    };
    void handleItem(const Item& item, const QString& targetFolder, ApplyProgress& progress);
    bool checkCancel(ApplyProgress& progress);
    Status makeFolder(const QString& folder) const;
    // Clears what copies killed in an earlier apply left in a target folder, once per folder and apply.
    void clearStaleCopies(const QString& folder);

    const QString m_output;
    const bool m_folderMode;
    const bool m_copy;
    const ApplySeams m_seams;
    ApplyOutcome m_outcome;
    QSet<QString> m_clearedFolders;
};

// A message box to show: its kind, title and text.
struct ApplyMessage {
    enum class Kind { Information, Warning, Critical };
    Kind kind = Kind::Information;
    QString title;
    QString text;
};

// The checks before the dialog opens: the cleaned absolute output folder, created when missing, or the box
// that stops the apply. `writable` answers whether the process may write into a folder (a seam: tests run
// as root).
Result<QString> prepareOutputFolder(const QString& fieldText, const std::function<bool(const QString&)>& writable,
                                    ApplyMessage& stopMessage);

// The report after an apply; `workbookPath` is the summary workbook written after a successful apply.
// `english` follows the window language.
ApplyMessage applyReport(const ApplyOutcome& outcome, bool folderMode, bool english, const QString& outputFolder,
                         const std::optional<QString>& workbookPath);
// The box for an exception during the apply.
ApplyMessage applyErrorReport(int succeeded, const QString& reason, bool english, const QString& outputFolder);

// One whole apply after the checks: the items, the summary workbook when at least one item succeeded and
// the apply was not cancelled, the dialog set to 100, and the report to show. An exception becomes the
// "整理出错" report with the counters reached. Never throws.
struct ApplyRun {
    ApplyOutcome outcome;
    ApplyMessage message;
    std::optional<QString> workbook;
};
ApplyRun applyAndReport(OrganizedFiles snapshot, const QString& outputFolder, bool folderMode, const QString& filemode,
                        bool english, ApplyProgress& progress, ApplySeams seams = {});

} // namespace zev
