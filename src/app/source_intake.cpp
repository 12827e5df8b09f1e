// MyWindow2: how folders and files enter the organise and rename pages: drops, the folder button, the
// background folder scans with their progress dialog and notices, the timed rows of the source list with
// its file-count bar, and the folder listing used when a page rebuilds its list.
#include "app/main_window.h"

#include "common/error.h"
#include "foundation/common.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "jobs/async_file_scanner.h"
#include "jobs/smart_file_loader.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/widgets/progress_widgets.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zev {

namespace {

// Must be called from inside a catch block, since it turns the exception being handled at that
// moment into text.
QString describeCurrentException()
{
    return Error::fromCurrentException().text();
}

// Asks the operating system whether this process may read the path. encodeName converts the
// QString to the byte form that file system calls expect. A missing path also fails the test, so
// callers that want to tell the two cases apart must check existence first.
bool isReadable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// Gives a folder one spelling for comparisons: relative paths become absolute, and dot segments
// and a trailing slash go, so "/data/a/../b/" becomes "/data/b". Symbolic links are not resolved.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// True for the folder itself and for what lies below it. The slash is added before the prefix test
// so that "/data/ab/x" does not count as lying under "/data/a". The root "/" already ends in a
// slash and gets no second one, which would match nothing.
bool isUnder(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// These two looks carry no :disabled rule, so the style sheet does not follow the button's enabled
// state by itself. Code that calls setEnabled on the button has to set the matching look too.
const QString kNextEnabledLook = QStringLiteral(
    "QPushButton{background-color:#19AF39;color:#EBEBEB;font-size:16px;border-radius:4px;}");
const QString kNextDisabledLook = QStringLiteral(
    "QPushButton{background-color:#1a5d25;color:#4f8158;font-size:16px;border-radius:4px;}");

} // namespace

// The box that lists dropped paths that do not exist or cannot be read: the first 5 and a count of the rest.
void MyWindow2::show_invalid_paths(const QStringList& invalid)
{
    const bool chinese = language == QLatin1String("chinese");
    QString text = (chinese ? QStringLiteral("以下路径无效或无法访问：\n\n") : QStringLiteral("The following paths are invalid or inaccessible:\n\n")) +
                   invalid.mid(0, 5).join(QStringLiteral("\n"));
    // With 7 bad paths the box lists five and then says that 2 more follow. With exactly 5 there
    // is no closing line.
    if (invalid.size() > 5) {
        const QString rest = QString::number(invalid.size() - 5);
        text += chinese ? QStringLiteral("\n...以及其他 ") + rest + QStringLiteral(" 个路径")
                        : QStringLiteral("\n...and ") + rest + QStringLiteral(" more paths");
    }
    modal().warn(this, chinese ? QStringLiteral("无效路径") : QStringLiteral("Invalid Paths"), text);
}

// ----- organise page: start of a scan ----------------------------------------------------------------------

void MyWindow2::select_files_for_page1()
{
    try {
        const QString folder = modal().existingDirectory(this, zev::tr(QStringLiteral("select_folder")),
                                                         dialog_folders.start(DialogFolders::Purpose::OrganiseSource));
        dialog_folders.remember(DialogFolders::Purpose::OrganiseSource, folder);
        // An empty folder name means that nothing was chosen, and no scan is started for it.
        if (!folder.isEmpty())
            _start_async_scan({folder});
    } catch (...) {
        logger().error(QStringLiteral("启动异步扫描失败: ") + describeCurrentException());
    }
}

// Starts one scan for the requested folders that are not yet in the list. It first refuses while a
// scan runs, then forgets folders whose rows are gone, sorts out duplicates, opens the progress
// dialog and starts the scanner. The results come back later through the on_ handlers below.
void MyWindow2::_start_async_scan(const QStringList& requested)
{
    const bool chinese = language == QLatin1String("chinese");
    try {
        if (async_scanner->is_scanning()) {
            modal().warn(this, chinese ? QStringLiteral("请稍候") : QStringLiteral("Please Wait"),
                         chinese ? QStringLiteral("文件扫描正在进行中，请等待当前扫描完成！")
                                 : QStringLiteral("File scanning is in progress, please wait for current scan to complete!"));
            logger().warning(QStringLiteral("扫描器正在运行，拒绝新的扫描请求"));
            return;
        }

        // Folders already added are left out. The list holds file rows, so a folder counts as added while a
        // row of its files is still in the list.
        QStringList listed;
        // Column 0 holds the full path of each row under UserRole and the bare name as its text.
        // The path is what gets compared with the folders here.
        for (int i = 0; i < treeWidget_2->topLevelItemCount(); ++i)
            listed.append(treeWidget_2->topLevelItem(i)->data(0, Qt::UserRole).toString());
        auto stillListed = [&](const QString& folder) {
            for (const QString& row : std::as_const(listed)) {
                if (isUnder(row, folder))
                    return true;
            }
            return false;
        };
        // This has to run before the duplicate test. If "/data/a" was added and its rows have
        // since been removed from the list, the folder is forgotten here and can be scanned again;
        // otherwise it would be turned away as a duplicate.
        added_source_folders.removeIf([&](const QString& folder) { return !stillListed(folder); });
        QStringList folders;
        QStringList duplicates;
        for (const QString& folder : requested) {
            // added_source_folders holds cleaned paths, so the request is cleaned before the
            // lookup and "/data/a/" is found as "/data/a". The scanner still receives the path as
            // it was requested.
            const QString normal = cleanAbsolute(folder);
            if (added_source_folders.contains(normal) || folders.contains(folder))
                duplicates.append(folder);
            else
                folders.append(folder);
        }
        if (!duplicates.isEmpty()) {
            QString text = (chinese ? QStringLiteral("以下文件夹已存在，跳过添加：\n") : QStringLiteral("The following folders already exist, skipping:\n")) +
                           duplicates.mid(0, 3).join(QStringLiteral("\n"));
            // With 5 duplicates the box names three and counts the other 2.
            if (duplicates.size() > 3) {
                const QString rest = QString::number(duplicates.size() - 3);
                text += chinese ? QStringLiteral("\n...以及其他 ") + rest + QStringLiteral(" 个文件夹")
                                : QStringLiteral("\n...and ") + rest + QStringLiteral(" more");
            }
            modal().inform(this, chinese ? QStringLiteral("重复文件夹") : QStringLiteral("Duplicate Folders"), text);
            // Duplicates do not stop the new folders of the same request. Only when nothing new is
            // left does the method end here, before a dialog is opened or the scanner touched.
            if (folders.isEmpty()) {
                modal().inform(this, chinese ? QStringLiteral("提示") : QStringLiteral("Notice"),
                               chinese ? QStringLiteral("所有文件夹都已存在，无需重复添加")
                                       : QStringLiteral("All folders already exist, no need to add again"));
                return;
            }
        }

        scan_progress_dialog = new SmartProgressDialog(QStringLiteral("扫描文件中"), this);
        // The dialog deletes itself once closed, so code that closes it does not delete it as
        // well.
        scan_progress_dialog->setAttribute(Qt::WA_DeleteOnClose);
        scan_progress_dialog->show();
        performance_monitor->start_monitoring();
        // A refused start has to close the dialog opened just above, because no scan will run
        // whose completion or error report would close it.
        if (!async_scanner->start_scan(folders)) {
            if (scan_progress_dialog)
                scan_progress_dialog->close();
            modal().warn(this, QStringLiteral("错误"), QStringLiteral("无法启动文件扫描"));
            return;
        }
        // Recorded only after the scanner has accepted the request, so a refused start leaves no
        // folder marked as added.
        for (const QString& folder : std::as_const(folders))
            added_source_folders.append(cleanAbsolute(folder));
    } catch (...) {
        // The text is taken first, while the exception is still being handled, and then serves
        // both the log and the message box.
        const QString reason = describeCurrentException();
        logger().error(QStringLiteral("启动异步扫描失败: ") + reason);
        if (scan_progress_dialog)
            scan_progress_dialog->close();
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("启动扫描失败：\n") + reason);
    }
}

// ----- organise page: scan reports -------------------------------------------------------------------------

void MyWindow2::on_scan_progress(int found, int estimate, const QString& file_name)
{
    if (scan_progress_dialog)
        scan_progress_dialog->update_progress(found, estimate, file_name);
}

// Turns a batch of scan results into list rows and hands them to smart_loader instead of adding
// them to the tree here. The full list for the page state comes separately, in on_scan_completed.
void MyWindow2::on_batch_ready(const FileInfoList& batch)
{
    try {
        FileRowList rows;
        rows.reserve(batch.size());
        for (const FileInfo& info : batch)
            rows.append(FileRow::fromFileInfo(info));
        smart_loader->add_files_async(rows);
    } catch (...) {
        logger().error(QStringLiteral("异步添加文件批次失败: ") + describeCurrentException());
    }
}

void MyWindow2::on_ui_update_ready(const FileRowList& rows)
{
    // Scanned rows carry nothing in their second column: a button per row would make lists of tens of
    // thousands of files slow to build; rows rebuilt from the page state get their delete button.
    for (const FileRow& row : rows) {
        // The try block sits inside the loop so that one row that fails is logged and the rest of
        // the batch is still added.
        try {
            // Constructing the item with the tree as parent appends it as a top-level row and
            // gives the tree ownership of it.
            auto* item = new QTreeWidgetItem(treeWidget_2);
            item->setText(0, row.file_name);
            item->setData(0, Qt::UserRole, row.file_path);
        } catch (...) {
            logger().error(QStringLiteral("添加单个文件项目失败: ") + describeCurrentException());
        }
    }
    // The whole tree is counted, not just this batch, so the figure also covers rows from earlier
    // batches and scans.
    _update_file_count_display(_count_all_files_in_tree());
}

void MyWindow2::on_loading_progress(int count, const QString& file_name)
{
    logger().debug(QStringLiteral("文件加载进度: ") + QString::number(count) + QStringLiteral(", 当前文件: ") + file_name);
}

// Keeps the figures until on_scan_completed shows them through _show_scan_stats. They have to
// arrive before that call, because the notice is skipped when no record is there.
void MyWindow2::on_scan_stats(const ScanStats& stats)
{
    scan_stats = stats;
}

// Ends an organise scan: closes the dialog, hands the paths to the page state, sets up the button
// and shows the list. The skipped-files notice comes last, when the page behind it is already in
// its final state.
void MyWindow2::on_scan_completed(const FileInfoList& files)
{
    try {
        logger().info(QStringLiteral("异步扫描完成，共 ") + QString::number(files.size()) + QStringLiteral(" 个文件"));
        if (scan_progress_dialog)
            scan_progress_dialog->close();
        // Closing starts the dialog's own deletion, so the pointer is dropped here and later
        // progress reports find no dialog to update.
        scan_progress_dialog = nullptr;

        QStringList paths;
        paths.reserve(files.size());
        for (const FileInfo& info : files)
            paths.append(info.file_path);
        update_page1_state(QStringLiteral("files_selected"), paths);

        // Counts the list once more half a second later, to take in rows that reach the tree after
        // this handler. Passing this as the context cancels the call if the window is destroyed
        // first.
        QTimer::singleShot(500, this, &MyWindow2::_delayed_update_file_count);

        // A scan that found no files leaves the button disabled and dimmed. Any result with at
        // least one path enables it.
        btn_file->setEnabled(!paths.isEmpty());
        btn_file->setStyleSheet(paths.isEmpty() ? kNextDisabledLook : kNextEnabledLook);
        btn_file->setFixedSize(120, 32);
        // The list's button is Next, also when a shown result had bound it to Confirm: pressing it on the
        // new list must never apply the earlier result.
        const bool chinese = language == QLatin1String("chinese");
        btn_file->setText(chinese ? QStringLiteral("下一步") : QStringLiteral("Next"));
        bind_file_button_to_next();
        // Index 1 is also the view that _update_file_count_display demands before it shows the
        // bar, so the delayed count above depends on this switch.
        stackedWidget_2->setCurrentIndex(1);
        _show_scan_stats();
    } catch (...) {
        logger().error(QStringLiteral("扫描完成处理失败: ") + describeCurrentException());
    }
}

void MyWindow2::on_scan_error(const QString& message)
{
    logger().error(QStringLiteral("异步扫描出错: ") + message);
    // Closed before the error box opens, so the progress dialog does not stay up beside a message
    // saying that the scan has failed.
    if (scan_progress_dialog)
        scan_progress_dialog->close();
    scan_progress_dialog = nullptr;
    modal().critical(this, QStringLiteral("扫描错误"), QStringLiteral("文件扫描失败：\n") + message);
}

void MyWindow2::on_performance_update(const PerformanceMetrics& metrics)
{
    if (performance_indicator)
        performance_indicator->update_metrics(metrics.toVariantMap());
}

namespace {

// The skipped-files notice of either page; the record is used once.
void showSkippedNotice(ModalSeam& modal, QWidget* parent, const QString& language, std::optional<ScanStats>& record)
{
    if (!record)
        return;
    // The number is copied out before the record is cleared. Clearing happens for a count of 0
    // too, so an old record cannot produce a notice after a later scan.
    const int skipped = record->skipped_unsupported;
    record.reset();
    if (skipped <= 0)
        return;
    const QString line = QStringLiteral("\n• 跳过了 ") + QString::number(skipped) + QStringLiteral(" 个不支持的文件类型");
    if (language == QLatin1String("chinese"))
        modal.inform(parent, QStringLiteral("扫描完成"), QStringLiteral("文件扫描已完成！\n\n提示：\n") + line);
    else
        modal.inform(parent, QStringLiteral("Scan Completed"), QStringLiteral("File scan completed!\n\nNotice:\n") + line);
}

} // namespace

void MyWindow2::_show_scan_stats()
{
    showSkippedNotice(modal(), this, language, scan_stats);
}

void MyWindow2::_show_page2_scan_stats()
{
    showSkippedNotice(modal(), this, language, page2_scan_stats);
}

// ----- the file-count bar ----------------------------------------------------------------------------------

void MyWindow2::_delayed_update_file_count()
{
    _update_file_count_display(_count_all_files_in_tree());
}

// Counts the files at and below an item, asking the file system about each path, so a row whose
// file has since vanished adds nothing. A folder holding a.txt and a subfolder with b.txt and
// c.txt gives 0 for itself, 1 for a.txt and 2 from the recursive call, 3 in total.
int MyWindow2::_count_files_in_item(QTreeWidgetItem* item)
{
    int count = QFileInfo(item->data(0, Qt::UserRole).toString()).isFile() ? 1 : 0;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (QFileInfo(child->data(0, Qt::UserRole).toString()).isFile())
            ++count;
        else if (child->childCount() > 0)
            count += _count_files_in_item(child);
    }
    return count;
}

int MyWindow2::_count_all_files_in_tree()
{
    int total = 0;
    for (int i = 0; i < treeWidget_2->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = treeWidget_2->topLevelItem(i);
        // Scanned rows are top-level files and are counted right here. The recursive branch serves
        // trees in which folders have child rows.
        if (QFileInfo(item->data(0, Qt::UserRole).toString()).isFile())
            ++total;
        else if (item->childCount() > 0)
            total += _count_files_in_item(item);
    }
    logger().debug(QStringLiteral("文件列表计数: ") + QString::number(total));
    return total;
}

// Shows the count under the list, or hides the bar unless the organise page is open with its list
// view at index 1. Scan handlers can call it whatever page is showing, so this check keeps the bar
// from appearing elsewhere.
void MyWindow2::_update_file_count_display(int count)
{
    if (stackedWidget->currentIndex() != static_cast<int>(NavPage::Organise) || stackedWidget_2->currentIndex() != 1) {
        hide_file_count_bar();
        return;
    }
    // The widgets are built on first use and kept. Later calls change only the text, visibility
    // and position.
    if (!file_count_container) {
        // On the page, not the window: it stays under the tree when the page stack scrolls.
        file_count_container = new QFrame(page);
        auto* layout = new QVBoxLayout(file_count_container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        file_count_progress_bar = new QProgressBar(file_count_container);
        file_count_progress_bar->setMaximumHeight(6);
        // The default range runs from 0 to 100, so this value draws a completely filled strip. It
        // is not updated with scan progress.
        file_count_progress_bar->setValue(100);
        file_count_progress_bar->setStyleSheet(QStringLiteral(
            "QProgressBar{border:none;border-radius:3px;background-color:#101110;color:transparent;}"
            "QProgressBar::chunk{background-color:#19af39;border-top-right-radius:3px;border-bottom-right-radius:3px;}"));
        file_count_status_label = new QLabel(file_count_container);
        file_count_status_label->setMinimumHeight(40);
        file_count_status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        file_count_status_label->setStyleSheet(QStringLiteral(
            "QLabel{background-color:#212221;color:#19AF39;padding:8px 16px;border-bottom-left-radius:10px;"
            "border-bottom-right-radius:10px;font-size:14px;font-weight:normal;}"));
        layout->addWidget(file_count_progress_bar);
        layout->addWidget(file_count_status_label);
    }
    file_count_status_label->setText(QStringLiteral("扫描成功的文件数：") + QString::number(count));
    file_count_container->show();
    // Raised above its sibling widgets on the page, since it is placed by coordinates and could
    // otherwise be covered.
    file_count_container->raise();
    _position_file_count_label();
}

// Places the bar just below the tree, in the coordinates of page. mapTo requires page to be an
// ancestor of the tree, which matters if the widgets are ever moved to other parents.
void MyWindow2::_position_file_count_label()
{
    if (!file_count_container)
        return;
    const QPoint topLeft = treeWidget_2->mapTo(page, QPoint(0, 0));
    // A tree at (20, 100) sized 600 by 400 puts the bar at (30, 505) with a width of 580: 10
    // pixels in on both sides and 5 below. The height of 46 is the 6 of the strip plus the 40 of
    // the label.
    file_count_container->setGeometry(topLeft.x() + 10, topLeft.y() + treeWidget_2->height() + 5,
                                      treeWidget_2->width() - 20, 46);
}

void MyWindow2::hide_file_count_bar()
{
    if (file_count_container)
        file_count_container->hide();
}

void MyWindow2::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first. The bar is then placed again by hand, because it has
    // fixed coordinates and does not follow the tree by itself.
    QMainWindow::resizeEvent(event);
    if (file_count_container)
        _position_file_count_label();
}

// ----- drag and drop ---------------------------------------------------------------------------------------

void MyWindow2::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted. Refusing here means that Qt delivers no drop for
    // plain text or other data.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
    if (stackedWidget->currentIndex() != static_cast<int>(NavPage::Extract))
        stackedWidget_2->setCurrentIndex(1);
}

// Routes a drop by page: Extract ignores it, Rename passes on files and folders alike, and the
// organise path scans folders only.
void MyWindow2::dropEvent(QDropEvent* event)
{
    // This local index hides the member widget of the same name, which the count bar uses as its
    // parent.
    const int page = stackedWidget->currentIndex();
    if (page == static_cast<int>(NavPage::Extract))
        return;
    QStringList paths;
    if (event->mimeData()) {
        // toLocalFile returns an empty string for a URL that is not a local file, such as a web
        // link. The rename branch removes these entries, while the organise branch reports them as
        // invalid.
        for (const QUrl& url : event->mimeData()->urls())
            paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    const bool chinese = language == QLatin1String("chinese");

    if (page == static_cast<int>(NavPage::Rename)) {
        try {
            paths.removeAll(QString());
            if (!paths.isEmpty())
                select_foleder_page2(paths);
        } catch (...) {
            const QString reason = describeCurrentException();
            logger().error(QStringLiteral("重命名页拖拽处理失败: ") + reason);
            modal().critical(this, QStringLiteral("错误"), QStringLiteral("处理拖拽文件失败：\n") + reason);
        }
        return;
    }

    try {
        QStringList invalid;
        QStringList files;
        QStringList folders;
        for (const QString& path : std::as_const(paths)) {
            const QFileInfo info(path);
            // Existence is tested before readability because a missing path fails both tests and
            // would otherwise be reported as a permission problem. Each path lands in exactly one
            // of the three lists.
            if (path.isEmpty() || !info.exists())
                invalid.append(path + QStringLiteral(" (路径不存在)"));
            else if (!isReadable(path))
                invalid.append(path + QStringLiteral(" (无访问权限)"));
            else if (info.isDir())
                folders.append(path);
            else
                files.append(path);
        }
        // Bad paths are reported but do not end the drop; readable folders dropped along with them
        // still go on to the scan.
        if (!invalid.isEmpty())
            show_invalid_paths(invalid);
        const QString notice = chinese ? QStringLiteral("提示") : QStringLiteral("Notice");
        if (!files.isEmpty() && folders.isEmpty()) {
            modal().inform(this, notice, chinese ? QStringLiteral("请拖入文件夹，而不是单个文件")
                                                 : QStringLiteral("Please drag folders, not individual files"));
            return;
        }
        // At this point there is at least one folder as well. Dropping x.txt together with a
        // folder shows this notice and then scans just the folder.
        if (!files.isEmpty()) {
            modal().inform(this, notice, chinese ? QStringLiteral("检测到文件和文件夹混合拖入，只会处理文件夹")
                                                 : QStringLiteral("Mixed files and folders detected, only folders will be processed"));
        }
        // Reached with no files and no folders, so the drop was empty or held nothing but invalid
        // paths.
        if (folders.isEmpty()) {
            modal().inform(this, notice, chinese ? QStringLiteral("没有找到有效的文件夹") : QStringLiteral("No valid folders found"));
            return;
        }
        _start_async_scan(folders);
    } catch (...) {
        const QString reason = describeCurrentException();
        logger().error(QStringLiteral("拖拽事件处理失败: ") + reason);
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("处理拖拽文件失败：\n") + reason);
    }
}

// ----- listing a folder into a tree ------------------------------------------------------------------------

namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

// Identifies a folder by device and inode instead of by path. stat follows symbolic links, so a
// link and the folder it points to give the same pair. A failed stat gives no value.
std::optional<FolderIdentity> folderIdentity(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

} // namespace

// Lists a folder recursively and returns true if at least one row was added. With a null parent
// the rows become top-level rows of the tree, and with a null tree they go to treeWidget_2. When a
// parent is given, rows are attached to it and tree is not used.
bool MyWindow2::add_directory_items(QTreeWidgetItem* parent, const QString& folder_path, QTreeWidget* tree)
{
    if (!tree)
        tree = treeWidget_2;
    // The folders of the branch being listed: a link back up the tree is listed as an empty folder.
    std::set<FolderIdentity> branch;
    // Held in a std::function so that the lambda can call itself by name for subfolders.
    std::function<bool(QTreeWidgetItem*, const QString&)> list = [&](QTreeWidgetItem* under, const QString& folder) -> bool {
        try {
            const auto identity = folderIdentity(folder);
            const QDir dir(folder);
            // The throw is caught at the end of this same lambda, which logs it and returns false.
            // An unreadable subfolder therefore does not stop its siblings from being listed.
            if (!identity || !dir.exists() || !isReadable(folder))
                throw Error(QStringLiteral("PermissionError"), QStringLiteral("无法读取文件夹"));
            // insert reports false when this folder is already open further up the branch. Without
            // the check, a link inside folder A that points back to A would be followed again and
            // again.
            if (!branch.insert(*identity).second)
                return false;
            const QFileInfoList entries =
                dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
            QFileInfoList subfolders;
            QFileInfoList others;
            // isDir follows symbolic links, so a link to a folder is treated as a folder and goes
            // through the branch check when it is listed.
            for (const QFileInfo& entry : entries)
                (entry.isDir() ? subfolders : others).append(entry);
            bool added = false;
            auto addRow = [&](const QFileInfo& entry, QStyle::StandardPixmap icon) {
                auto* item = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(tree);
                item->setText(0, entry.fileName());
                item->setData(0, Qt::UserRole, entry.filePath());
                item->setIcon(0, style()->standardIcon(icon));
                return item;
            };
            // Files get their rows before subfolders. Temporary files are left out and do not set
            // added, so a folder that holds nothing else counts as empty.
            for (const QFileInfo& entry : std::as_const(others)) {
                if (Common::is_temp_file(entry.filePath()))
                    continue;
                QTreeWidgetItem* item = addRow(entry, QStyle::SP_FileIcon);
                create_delete_button(item);
                added = true;
                // Handles waiting events after a row so that the window keeps repainting during a
                // long listing.
                QApplication::processEvents();
            }
            for (const QFileInfo& entry : std::as_const(subfolders)) {
                QTreeWidgetItem* item = addRow(entry, QStyle::SP_DirIcon);
                // The row must exist before the recursive call because it is the parent of the
                // rows below it. If that call returns false, the row is deleted, which also takes
                // it out of the tree, so empty folders do not show.
                if (!list(item, entry.filePath())) {
                    delete item;
                    continue;
                }
                create_delete_button(item);
                added = true;
                QApplication::processEvents();
            }
            // Removed on the way out, so the set holds the current branch and not every folder
            // seen. Two sibling links to the same folder are thus both listed in full; only a link
            // to an ancestor is cut off.
            branch.erase(*identity);
            return added;
        } catch (...) {
            logger().error(QStringLiteral("Error processing directory ") + folder + QStringLiteral(": ") + describeCurrentException());
            return false;
        }
    };
    return list(parent, folder_path);
}

// Adds ready-made file rows with an icon and a delete button, unlike on_ui_update_ready, which
// adds neither. Events are handled once, after the whole batch.
void MyWindow2::_batch_create_tree_items(const FileRowList& rows)
{
    try {
        for (const FileRow& row : rows) {
            auto* item = new QTreeWidgetItem(treeWidget_2);
            item->setText(0, row.file_name);
            item->setData(0, Qt::UserRole, row.file_path);
            item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
            create_delete_button(item);
        }
        QApplication::processEvents();
    } catch (...) {
        logger().error(QStringLiteral("批量创建树形项目失败: ") + describeCurrentException());
    }
}

// ----- rename page scans -----------------------------------------------------------------------------------

void MyWindow2::_start_async_scan_for_page2(const QStringList& folders)
{
    const bool chinese = language == QLatin1String("chinese");
    try {
        // The scanner is created on the first scan, so before that the pointer is null and nothing
        // can be running.
        if (page2_scanner && page2_scanner->is_scanning()) {
            modal().warn(this, chinese ? QStringLiteral("请稍候") : QStringLiteral("Please Wait"),
                         chinese ? QStringLiteral("文件扫描正在进行中，请等待当前扫描完成！")
                                 : QStringLiteral("File scanning is in progress, please wait for current scan to complete!"));
            logger().warning(QStringLiteral("Page2扫描器正在运行，拒绝新的扫描请求"));
            return;
        }
        page2_scan_dialog = new SmartProgressDialog(QStringLiteral("扫描文件中"), this);
        page2_scan_dialog->setAttribute(Qt::WA_DeleteOnClose);
        page2_scan_dialog->show();
        // Created and connected once, then reused. Connecting again for each scan would make the
        // handlers run several times per signal. The window is its parent and destroys it.
        if (!page2_scanner) {
            page2_scanner = new AsyncFileScanner(this);
            connect(page2_scanner, &AsyncFileScanner::scan_completed, this, &MyWindow2::_on_page2_scan_completed);
            connect(page2_scanner, &AsyncFileScanner::scan_error, this, &MyWindow2::_on_page2_scan_error);
            connect(page2_scanner, &AsyncFileScanner::scan_progress, this, &MyWindow2::_on_page2_scan_progress);
            connect(page2_scanner, &AsyncFileScanner::scan_stats, this, &MyWindow2::_on_page2_scan_stats);
        }
        if (!page2_scanner->start_scan(folders)) {
            // No completion or error report will follow a refused start, so the dialog is closed
            // here.
            if (page2_scan_dialog)
                page2_scan_dialog->close();
            modal().warn(this, QStringLiteral("错误"), QStringLiteral("无法启动文件扫描"));
        }
    } catch (...) {
        const QString reason = describeCurrentException();
        logger().error(QStringLiteral("启动page2异步扫描失败: ") + reason);
        if (page2_scan_dialog)
            page2_scan_dialog->close();
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("启动扫描失败：\n") + reason);
    }
}

void MyWindow2::_on_page2_scan_progress(int found, int estimate, const QString& file_name)
{
    if (page2_scan_dialog)
        page2_scan_dialog->update_progress(found, estimate, file_name);
}

// Held apart from the organise page's figures, so a scan on one page cannot use up or replace the
// notice of the other. _on_page2_scan_completed consumes it.
void MyWindow2::_on_page2_scan_stats(const ScanStats& stats)
{
    page2_scan_stats = stats;
}

void MyWindow2::_on_page2_scan_error(const QString& message)
{
    logger().error(QStringLiteral("Page2异步扫描出错: ") + message);
    if (page2_scan_dialog)
        page2_scan_dialog->close();
    page2_scan_dialog = nullptr;
    modal().critical(this, QStringLiteral("扫描错误"), QStringLiteral("文件扫描失败：\n") + message);
}

void MyWindow2::_on_page2_scan_completed(const FileInfoList& files)
{
    try {
        if (page2_scan_dialog)
            page2_scan_dialog->close();
        page2_scan_dialog = nullptr;
        QStringList paths;
        for (const FileInfo& info : files)
            paths.append(info.file_path);
        // Files dropped together with folders wait in pending_dropped_files until the folder scan
        // ends, so both reach the page in one update. They are filtered and put in front: 2 valid
        // dropped files and 5 scanned ones give 7 paths, the dropped ones first.
        if (!pending_dropped_files.isEmpty()) {
            const QStringList dropped = Common::getValidFileList(pending_dropped_files);
            logger().info(QStringLiteral("合并拖入的文件：") + QString::number(dropped.size()) + QStringLiteral(" 个拖入文件, ") +
                          QString::number(paths.size()) + QStringLiteral(" 个扫描文件"));
            paths = dropped + paths;
            // Cleared once merged, so the next scan does not add the same files again.
            pending_dropped_files.clear();
        }
        // The new paths go through _append_page2_files first, and it is the list returned by that
        // call that is displayed.
        _update_page2_display(_append_page2_files(paths));
        _show_page2_scan_stats();
    } catch (...) {
        logger().error(QStringLiteral("Page2扫描完成处理失败: ") + describeCurrentException());
    }
}

void MyWindow2::_update_page2_display(const QStringList& files)
{
    try {
        logger().info(QStringLiteral("更新page2显示: ") + QString::number(files.size()) + QStringLiteral(" 个文件"));
        // The count bar belongs to the organise page, so it is hidden before the rename page takes
        // its files.
        hide_file_count_bar();
        set_page2_file(files);
    } catch (...) {
        logger().error(QStringLiteral("更新page2显示失败: ") + describeCurrentException());
    }
}

} // namespace zev
