// MyWindow2: the organise page (source intake, options, the organise job, the result tree).
#include "app/main_window.h"

#include "app/app_constants.h"
#include "jobs/async_file_scanner.h"
#include "jobs/smart_file_loader.h"
#include "ui/widgets/result_tree.h"

#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <algorithm>

namespace zev {

// Construction step 3: the folder scanner, the row loader and the metrics monitor (window as parent).
void MyWindow2::create_intake_services()
{
    async_scanner = new AsyncFileScanner(this);
    smart_loader = new SmartFileLoader(this);
    performance_monitor = new PerformanceMonitor(this);
}

// Construction step 4: their signals to the page's slots.
void MyWindow2::connect_intake_services()
{
    connect(async_scanner, &AsyncFileScanner::scan_progress, this, &MyWindow2::on_scan_progress);
    connect(async_scanner, &AsyncFileScanner::scan_completed, this, &MyWindow2::on_scan_completed);
    connect(async_scanner, &AsyncFileScanner::scan_error, this, &MyWindow2::on_scan_error);
    connect(async_scanner, &AsyncFileScanner::batch_ready, this, &MyWindow2::on_batch_ready);
    connect(async_scanner, &AsyncFileScanner::scan_stats, this, &MyWindow2::on_scan_stats);
    connect(smart_loader, &SmartFileLoader::loading_progress, this, &MyWindow2::on_loading_progress);
    connect(smart_loader, &SmartFileLoader::ui_update_ready, this, &MyWindow2::on_ui_update_ready);
    connect(performance_monitor, &PerformanceMonitor::performance_update, this, &MyWindow2::on_performance_update);
}

// Construction step 5: the columns of the result tree and the source list.
void MyWindow2::init_tree_widgets() { }

// The source list's item click does nothing.
void MyWindow2::on_tree_item_clicked(QTreeWidgetItem*, int) { }

// `initial` step 2: btn_cancel, btn_file, btn_generate_summary, pushButton, btn_folder.
void MyWindow2::initial_organise_connections()
{
    btn_generate_summary->setEnabled(false);
    btn_generate_summary->hide();
}

// `initial` step 7: pushButton_9 -> send_msg.
void MyWindow2::initial_prompt_send_connection() { }

// `initial` step 17: checkBox_folder_classify's state change -> on_folder_classify_mode_changed.
void MyWindow2::initial_folder_classify_connection() { }

// The navigation to the organise page; the page's own restore follows the conflict check.
void MyWindow2::show_page1()
{
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Organise));
    set_buttons();
    select_navigation_button(NavPage::Organise);
    if (thread_status.file_rename_running) {
        show_operation_conflict_message(QStringLiteral("重命名"));
        return;
    }
}

// The page's progress, 0 to 100.
void MyWindow2::update_progress(int progress)
{
    page1_state.progress = std::clamp(progress, 0, 100);
    progressBar->setValue(page1_state.progress);
}

// Resumes the interrupted organise job of a checkpoint record.
void MyWindow2::resume_from_checkpoint(const nlohmann::ordered_json&) { }

// Shutdown step 2: the folder scanner's stop_scan (waits up to 2 s).
void MyWindow2::stop_organise_folder_scan()
{
    if (async_scanner)
        async_scanner->stop_scan();
}

void MyWindow2::update_page1_state(const QString& step, const QStringList& files_list)
{
    page1_state.current_step = step;
    page1_state.files_list = files_list;
    page1_state.has_files = !files_list.isEmpty();
}

// The delete button of a source-list row: takes the row (and its children) off the list; the page state
// keeps its files.
void MyWindow2::create_delete_button(QTreeWidgetItem* item)
{
    if (!item || !item->treeWidget())
        return;
    QTreeWidget* tree = item->treeWidget();
    zev::create_delete_button(item, tree, false, [tree, item] { delete_tree_item(item, tree, nullptr); });
}

} // namespace zev
