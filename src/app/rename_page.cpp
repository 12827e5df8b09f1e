// MyWindow2: the rename page (file intake, the rename job, rows and retries).
#include "app/main_window.h"

#include <QStackedWidget>

namespace zev {

// Construction step 11: `status_signal`, its per-file progress -> update_item_status and its job-finished
// notice -> on_thread_finished.
void MyWindow2::create_status_signal() { }

// `initial` step 5: btn_folderpage2 -> select_foleder_page2, btn_next -> page_next_step.
void MyWindow2::initial_rename_connections() { }

// `initial` step 7: page_12 accepts drops and gets the drop filter; btn_clear -> clear_files.
void MyWindow2::initial_rename_drop_area()
{
    page_12->setAcceptDrops(true);
}

// The navigation to the rename page; the page's own restore follows the conflict check.
void MyWindow2::show_page2()
{
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Rename));
    if (thread_status.file_organization_running) {
        show_operation_conflict_message(QStringLiteral("文件整理"));
        return;
    }
    set_buttons();
    select_navigation_button(NavPage::Rename);
}

} // namespace zev
