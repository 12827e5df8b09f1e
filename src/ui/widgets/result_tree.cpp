/*
 * Builds the rows of the organise page's trees from an OrganizedFiles result, removes single rows
 * again, and words the warning about failed model calls. A filled row carries its stored path in
 * column 0 under kStoredPathRole. That path is the one link back to the map: delete_tree_item
 * reads it to take the item out of the held result before it deletes the row. The delete buttons
 * come from the caller, through the callback given to fill_result_tree or through
 * create_delete_button with a click function. timeout_notice touches no widget; it reads the same
 * result and returns finished text for the caller to show.
 */
#include "result_tree.h"

#include "common/error.h"
#include "engine/organized_result_removal.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

namespace zev {

namespace {

// The style belongs to the application object, so without one the rows get an empty icon instead.
QIcon standardIcon(QStyle::StandardPixmap which)
{
    return QApplication::instance() ? QApplication::style()->standardIcon(which) : QIcon();
}

// The item constructor appends the row as the parent's last child and gives it to the parent, so
// rows appear in the order of the calls. A row without a path gets no role data at all;
// delete_tree_item then reads an empty string and leaves the map alone.
QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const QString& text, QStyle::StandardPixmap icon, const QString& storedPath = {},
                        const QString& info = {})
{
    auto* row = new QTreeWidgetItem(parent, {text, info});
    row->setIcon(0, standardIcon(icon));
    if (!storedPath.isEmpty())
        row->setData(0, kStoredPathRole, storedPath);
    return row;
}

// Fixed notation with two decimals: 0.876 reads "置信度: 0.88" and 1 reads "置信度: 1.00".
QString confidenceText(double confidence)
{
    return QStringLiteral("置信度: ") + QString::number(confidence, 'f', 2);
}

// A case-sensitive substring search, which is why some markers are listed in two spellings. It is
// wider than time-outs: "Connection refused" counts through "Connection".
bool isTimeoutError(const QString& error)
{
    for (const char* marker : {"超时", "timeout", "Timeout", "SSL", "ssl", "Connection", "connection"})
        if (error.contains(QString::fromUtf8(marker)))
            return true;
    return false;
}

// The files that fell back to a category from their extension because model calls failed, and the last
// failure's text, as the job noted them in the result.
std::pair<int, QString> fallbackFiles(const OrganizedFiles& result)
{
    // Zero files with an empty text means there is nothing to report, so timeout_notice needs to
    // test just the number.
    if (!result.processing_info || !result.processing_info->is_object())
        return {0, {}};
    const auto& info = *result.processing_info;
    const auto files = info.find("fallback_files");
    // The type is tested before get<int>(), which throws on a value that is not a number. A count
    // of zero or less is treated like a missing one.
    if (files == info.end() || !files->is_number_integer() || files->get<int>() <= 0)
        return {0, {}};
    // The error text is optional: without a usable string the count is still returned, and the
    // notice leaves out its "last error" line.
    const auto last = info.find("last_model_error");
    return {files->get<int>(), last != info.end() && last->is_string() ? QString::fromStdString(last->get<std::string>()) : QString()};
}

} // namespace

// Either pointer may be null, so one tree can be set up alone, as fill_result_tree does.
void init_tree_widgets(QTreeWidget* resultTree, QTreeWidget* sourceList)
{
    if (resultTree) {
        resultTree->setColumnCount(3);
        resultTree->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("信息"), QStringLiteral("操作")});
        QHeaderView* header = resultTree->header();
        // With the last section stretching, the header would override the fixed width of the
        // action column. Turned off, column 0 takes up the spare width.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->setSectionResizeMode(1, QHeaderView::Fixed);
        header->setSectionResizeMode(2, QHeaderView::Fixed);
        resultTree->setColumnWidth(1, 150);
        resultTree->setColumnWidth(2, 50);
    }
    if (sourceList) {
        sourceList->setColumnCount(2);
        sourceList->setHeaderLabels({QStringLiteral("文件列表"), QStringLiteral("操作")});
        QHeaderView* header = sourceList->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->setSectionResizeMode(1, QHeaderView::Fixed);
        sourceList->setColumnWidth(1, 50);
    }
}

void fill_result_tree(QTreeWidget* tree, const OrganizedFiles& result, const std::function<void(QTreeWidgetItem*)>& addDeleteButton)
{
    // A new QTreeWidget has a single column, which would hide the info text and leave no place for
    // the buttons. A tree that already has three columns keeps its headers and widths.
    if (tree->columnCount() < 3)
        init_tree_widgets(tree, nullptr);
    // Deletes the old items, so row pointers kept from an earlier fill are invalid from here on.
    tree->clear();
    auto* root = new QTreeWidgetItem(tree, {tr(QStringLiteral("文件分类结果"))});
    root->setIcon(0, standardIcon(QStyle::SP_DirIcon));
    // Applied to file, folder and unclassified rows, not to category or group rows. Catching per
    // row keeps one failing callback from ending the fill halfway.
    auto withButton = [&](QTreeWidgetItem* row) {
        if (!addDeleteButton)
            return;
        try {
            addDeleteButton(row);
        } catch (...) {
            logger().error(QStringLiteral("添加删除按钮时出错: ") + Error::fromCurrentException().describe());
        }
    };
    for (const auto& [category, entry] : result.categories) {
        QTreeWidgetItem* categoryRow = addRow(root, category, QStyle::SP_DirIcon);
        for (const auto& [subcategory, sub] : entry.subcategories) {
            // For a general subcategory the holder is the category row itself, so its files and
            // folders become siblings of the named subcategory rows.
            QTreeWidgetItem* holder = isGeneralSubcategory(subcategory) ? categoryRow : addRow(categoryRow, subcategory, QStyle::SP_DirIcon);
            for (const auto& file : sub.files)
                withButton(addRow(holder, file.filename, QStyle::SP_FileIcon, file.original_path, confidenceText(file.confidence)));
            for (const auto& folder : sub.folders)
                withButton(addRow(holder, folder.folder_name, QStyle::SP_DirIcon, folder.original_path, confidenceText(folder.confidence)));
        }
    }
    if (!result.unclassified.empty()) {
        QTreeWidgetItem* group = addRow(root, QStringLiteral("未分类项目"), QStyle::SP_DirIcon);
        for (const auto& record : result.unclassified) {
            // A record counts as a folder when it has a folder name and no file name. With both
            // names empty it is shown with the file icon as "未知项目".
            const bool folder = record.filename.isEmpty() && !record.folder_name.isEmpty();
            const QString name = !record.filename.isEmpty() ? record.filename : folder ? record.folder_name : QStringLiteral("未知项目");
            const QString error = record.error.isEmpty() ? QStringLiteral("未知错误") : record.error;
            withButton(addRow(group, name, folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon, record.original_path,
                              QStringLiteral("错误: ") + error));
        }
    }
    root->setExpanded(true);
}

QPushButton* create_delete_button(QTreeWidgetItem* row, QTreeWidget* tree, bool isResultTree, std::function<void()> onClick)
{
    auto* button = new QPushButton();
    button->setFixedSize(16, 16);
    button->setIcon(QIcon(QStringLiteral(":/imgs/delete.png")));
    button->setIconSize(QSize(16, 16));
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                         "QPushButton:hover{background:rgba(255,255,255,0.1);}"));
    // The button is the context object, so the connection ends with it. Exceptions are caught here
    // because they must not travel through Qt's signal and event code. An empty onClick makes the
    // click do nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick)] {
        try {
            if (onClick)
                onClick();
        } catch (...) {
            logger().error(QStringLiteral("删除条目时出错: ") + Error::fromCurrentException().describe());
        }
    });
    // The tree takes ownership of the button here, so the caller must not delete the returned
    // pointer.
    tree->setItemWidget(row, isResultTree ? 2 : 1, button);
    return button;
}

void delete_tree_item(QTreeWidgetItem* row, QTreeWidget* tree, OrganizedFiles* heldResult)
{
    const QString path = row->data(0, kStoredPathRole).toString();
    logger().info(QStringLiteral("🗑️ [树节点删除-开始] 名称=") + row->text(0) + QStringLiteral(", 路径=") + path);
    // The map goes first, while the row still exists. An empty answer in `where` logs nothing, and
    // the row is removed all the same.
    if (!path.isEmpty() && heldResult) {
        const QString where = removeFromOrganizedResult(*heldResult, path);
        if (where == QStringLiteral("未分类"))
            logger().info(QStringLiteral("🗑️ [数据同步] 从未分类中移除路径: ") + path);
        else if (!where.isEmpty())
            logger().info(QStringLiteral("🗑️ [数据同步] 从 ") + where + QStringLiteral(" 中移除路径: ") + path);
    }
    // The texts are logged before the removal because the row is gone afterwards. takeChild only
    // detaches the item, hence the delete; the caller's `row` pointer is invalid after this call.
    // The parent row stays even when it has lost its last child.
    if (QTreeWidgetItem* parent = row->parent()) {
        logger().info(QStringLiteral("🗑️ [树节点删除-完成] 从父节点 ") + parent->text(0) + QStringLiteral(" 中删除 ") + row->text(0));
        delete parent->takeChild(parent->indexOfChild(row));
    } else {
        logger().info(QStringLiteral("🗑️ [树节点删除-完成] 从根节点删除 ") + row->text(0));
        delete tree->takeTopLevelItem(tree->indexOfTopLevelItem(row));
    }
}

std::optional<TimeoutNotice> timeout_notice(const OrganizedFiles& result, const QString& windowLanguage)
{
    QStringList lines;
    int count = 0;
    for (const auto& record : result.unclassified) {
        if (!isTimeoutError(record.error))
            continue;
        ++count;
        // All matches are counted but at most ten are listed, which keeps the box short.
        if (count <= 10) {
            const QString name = !record.filename.isEmpty() ? record.filename : !record.folder_name.isEmpty() ? record.folder_name : QStringLiteral("未知");
            lines << QStringLiteral("  • ") + name + QStringLiteral(": ") + record.error;
        }
    }
    const auto [fallbacks, lastError] = fallbackFiles(result);
    if (count == 0 && fallbacks == 0)
        return std::nullopt;
    const bool english = windowLanguage == QLatin1String("english");
    QString fallbackText;
    if (fallbacks > 0) {
        const QString reason = lastError.isEmpty() ? QString() : (english ? QStringLiteral("\nLast error: ") : QStringLiteral("\n最近的错误：")) + lastError;
        // The error text is inserted last because arg() replaces the lowest place marker left in
        // the string: a "%1" inside the error would otherwise be taken for a marker by a later
        // arg().
        fallbackText = english ? QStringLiteral("%1 file(s) were sorted by their extension only because AI calls failed.%2\n\n"
                                                "Possible causes:\n  • Wrong or expired API key\n  • AI service unavailable\n"
                                                "  • Network or proxy problems")
                                     .arg(fallbacks)
                                     .arg(reason)
                               : QStringLiteral("有 %1 个文件因 AI 调用失败，仅按文件扩展名归类。%2\n\n可能原因：\n  • API 密钥错误或已失效\n"
                                                "  • AI 服务不可用\n  • 网络或代理问题")
                                     .arg(fallbacks)
                                     .arg(reason);
    }
    // With fallbacks alone the box gets its own title; when there are time-outs too, the fallback
    // text is appended to the time-out text instead.
    if (count == 0)
        return TimeoutNotice{english ? QStringLiteral("AI Service Call Failures") : QStringLiteral("AI服务调用失败提示"), fallbackText};
    const QString extra = fallbackText.isEmpty() ? QString() : QStringLiteral("\n\n") + fallbackText;
    // With 12 matches, ten lines are followed by "...还有 2 个超时文件".
    if (count > 10)
        lines << QStringLiteral("  ...还有 %1 个超时文件").arg(count - 10);
    if (english)
        return TimeoutNotice{QStringLiteral("AI Service Timeout"),
                             QStringLiteral("%1 file(s) failed due to AI service timeout.\n\nPossible causes:\n  • AI service is slow or unresponsive\n"
                                            "  • Unstable network connection\n  • Proxy/VPN configuration issues\n\n"
                                            "These files are in 'Unclassified' and can be retried later.")
                                     .arg(count)
                                 + extra};
    // The file list is joined with + after arg() has run, so percent signs in file names or errors
    // are not read as place markers.
    return TimeoutNotice{QStringLiteral("AI服务超时提示"),
                         QStringLiteral("有 %1 个文件因 AI 服务超时未能分类。\n\n可能原因：\n  • AI 服务响应过慢或无响应\n  • 网络连接不稳定\n"
                                        "  • 代理/VPN 设置问题\n\n超时文件列表：\n")
                                 .arg(count)
                             + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n这些文件已放入「未分类项目」中，您可以稍后重试。") + extra};
}

} // namespace zev
