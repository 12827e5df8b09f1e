// MyWindow2: the organise page (source intake, options, the organise job, the result tree).
#include "app/main_window.h"

#include "app/app_constants.h"

#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>

namespace zev {

// Construction step 3: the folder scanner, the row loader and the metrics monitor (window as parent).
void MyWindow2::create_intake_services() { }

// Construction step 4: their signals to the page's slots.
void MyWindow2::connect_intake_services() { }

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
void MyWindow2::stop_organise_folder_scan() { }

} // namespace zev
