#pragma once

#include "engine/organized_result_map.h"

#include <QString>

#include <functional>
#include <vector>

namespace zev {

// What move_or_copy_folders did, folder by folder, in the order it handled them.
struct FolderOperationReport {
    struct Done {
        QString source;
        QString target;
        QString operation; // "copy" or "move"
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        QString source;
        QString target; // the path tried, or "未知" when none was chosen yet
        QString error;
        bool operator==(const Failed&) const = default;
    };
    std::vector<Done> success;
    std::vector<Failed> failed;
};

// Moves or copies every classified folder of a folder-mode result map into
// {output}/{category}/{subcategory}/{folder name}. Never overwrites: a taken name gets the next "_n"
// suffix. A source that contains its own target is refused. A copy copies a link inside a folder as what it
// points to; a link back to a folder that holds it, or into the copy, stays a link and is logged. Runs on the caller's thread; the callback
// gets the number of folder records handled so far. Never throws.
FolderOperationReport move_or_copy_folders(const OrganizedFiles& organized_folders, const QString& output_base_dir,
    bool is_copy = false, const std::function<void(int)>& progress_callback = {});

} // namespace zev
