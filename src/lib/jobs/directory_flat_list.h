#pragma once

#include "common/result.h"
#include "jobs/directory_summary.h"

#include <QString>

#include <vector>

namespace zev {

// One row of a flat directory listing.
struct FlatListEntry {
    int level = 0;
    QString name;
    bool folder = false;
    QString size;
    QString modified;
    QString path;      // shown in the last column
    QString full_path; // the link target
};

// Writes a flat listing as a workbook: a frozen header row "层级", "名称", "类型", "文件大小", "修改时间",
// "完整路径", then one row per entry with its name indented two blanks per level. The full-featured kind
// links files to their full path and fits the columns to their longest value (plus 2, at most 50); the
// write-only kind links every entry and uses fixed widths with cell borders. All cells are text; link
// limits as in DirectorySummary. Never throws.
Status writeFlatListWorkbook(const std::vector<FlatListEntry>& entries, const QString& outputPath,
                             SummaryWriterKind kind = SummaryWriterKind::Full);

} // namespace zev
