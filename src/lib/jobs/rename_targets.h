#pragma once

#include "common/insertion_ordered_map.h"
#include "common/result.h"
#include "engine/rename_failure_marker.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace zev {


// The form a path is compared in: absolute and clean, then case-normalised as the platform does (on Linux
// the path itself).
QString normalTargetForm(const QString& path);

// Whether a path can take a renamed file. `src` is the file being renamed.
// Default: nothing exists at the candidate, or what exists there is the source's own directory entry (a
// name that differs only in letter case on a file system that ignores case). Another hard link of the same
// file is not free. An error while comparing counts as taken.
using TargetOccupiedCheck = std::function<bool(const QString& src, const QString& candidate)>;
bool targetOccupiedOnDisk(const QString& src, const QString& candidate);

// A free path for renaming `src` to `desired`: `desired` itself when free, else its stem with 2, 3, ... 9999
// appended directly before the extension (报告.pdf -> 报告2.pdf). `claimed` holds the normal forms of the
// targets earlier moves of the same confirmation took. Fails with
// "无法为 " + desired + " 找到唯一文件名（超过 9999 次尝试）".
Result<QString> resolve_unique_target(const QString& src, const QString& desired, const QSet<QString>& claimed,
                                      const TargetOccupiedCheck& occupied = targetOccupiedOnDisk);

// A proposed name that may be applied inside the file's own folder: not empty, no "/" or NUL, not "." or "..".
bool isPlainFileName(const QString& name);

// A status text as a row shows it: a leading "文件名", "新文件名" or "Filename" label (any case) with "：" or
// ":" and blanks removed (each label tried once, in that order); when "文件名：" or "文件名:" still occurs,
// only the text after its last occurrence; then trimmed.
QString clean_display_name(const QString& text);

// The names a retry tells the model to avoid, from the texts its row showed when each retry began: empty
// texts and the busy texts are left out, a text with an extension loses it, repeats stay.
QStringList names_to_avoid(const QStringList& triedTexts);

// The custom prompt of a retry: the criteria box's text, followed, when there are names to avoid, by the
// retry requirement block (Chinese whatever the window's language).
QString retry_custom_prompt(const QString& boxText, const QStringList& avoid);

// Merges paths into a chosen list: a path is new when its platform normal form is neither in the list nor
// among the paths added before it; the first form wins; order kept.
QStringList merge_chosen_paths(const QStringList& current, const QStringList& newPaths);

// What Confirm did.
struct RenameApplyReport {
    QStringList failures; // "base name: reason"
    int renamed = 0;
    // The base name each renamed file has on disk afterwards (a taken name gets its number), by path.
    InsertionOrderedMap<QString> final_names;
};

// Applies proposed names (file path -> new file name), in the map's order: empty names, the failure
// marker and a file's own name are skipped; a name that is not a plain file name is a failure; each file moves inside its own
// folder to a conflict-free name through the no-replace primitive (a plain rename only onto its own
// directory entry); a file gone from disk is passed over. Never throws. GUI thread (it runs the moves).
RenameApplyReport apply_renames(const InsertionOrderedMap<QString>& proposals,
                                const TargetOccupiedCheck& occupied = targetOccupiedOnDisk);

} // namespace zev
