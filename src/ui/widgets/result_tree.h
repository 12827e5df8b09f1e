#pragma once

#include "engine/organized_result_map.h"

#include <QString>

#include <functional>
#include <optional>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zev {

// The organise page's result tree (three columns "名称", "信息", "操作") and source list (two columns
// "文件列表", "操作"). GUI thread only. The page owns the trees and the held result map; these helpers fill
// and edit them.

// Role under which a row keeps its stored path (column 0).
inline constexpr int kStoredPathRole = Qt::UserRole;

void init_tree_widgets(QTreeWidget* resultTree, QTreeWidget* sourceList);

// Rebuilds the result tree from the map: root "文件分类结果" (through tr), category rows, subcategory rows
// (the exact "general" or a blank name puts its items straight under the category), file and folder rows
// with "置信度: 0.00", and the "未分类项目" group. `addDeleteButton` is called for every row with a stored
// path; a failure there is logged and the row stays. Only the root is expanded.
void fill_result_tree(QTreeWidget* tree, const OrganizedFiles& result,
                      const std::function<void(QTreeWidgetItem*)>& addDeleteButton);

// A 16x16 delete button in the row's action column (2 in the result tree, 1 elsewhere) whose click calls
// `onClick`.
QPushButton* create_delete_button(QTreeWidgetItem* row, QTreeWidget* tree, bool isResultTree, std::function<void()> onClick);

// Removes a row from its parent or from the tree's top level, logging both steps. When `heldResult` is
// given and the row has a stored path, the path is first taken out of the map too.
void delete_tree_item(QTreeWidgetItem* row, QTreeWidget* tree, OrganizedFiles* heldResult);

// The warning about unclassified items that failed for time-out-like reasons and about files that fell
// back to a category from their extension because model calls failed (the job's processing_info), or
// nothing when there are neither. `windowLanguage` "english" gives the English box.
struct TimeoutNotice {
    QString title;
    QString text;
};
std::optional<TimeoutNotice> timeout_notice(const OrganizedFiles& result, const QString& windowLanguage);

} // namespace zev
