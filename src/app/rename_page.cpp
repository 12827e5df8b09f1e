// MyWindow2: the rename page (file intake, the rename job, rows and retries).
#include "app/main_window.h"

#include "app/app_constants.h"
#include "app/rename_job_launcher.h"
#include "common/error.h"
#include "foundation/common.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "jobs/folder_listing.h"
#include "jobs/job_signals.h"
#include "jobs/rename_targets.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/widgets/drag_event_filter.h"
#include "ui/widgets/rename_rows.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>

#include <thread>
#include <unistd.h>

namespace zev {

namespace {

// Meant for a catch block: it reads the exception being handled at that moment, so a call outside
// one has nothing to describe.
QString describeCurrentException()
{
    return Error::fromCurrentException().text();
}

// Works on the text alone and does not look at the disk. For "/a/b.txt" the last slash is at index
// 2, so mid(3) gives "b.txt"; a path without a slash comes back whole, and one that ends in a
// slash gives an empty name.
QString baseNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The QFrame#frame_8 selector limits the rule to the frame of that object name, so child frames do
// not pick up the background or border. The two sheets differ in their border alone.
const QString kFrameBordered = QStringLiteral(
    "QFrame#frame_8{background-color: rgba(216,216,216,0.04); border-radius: 8px; border: 1px solid rgba(151,151,151,0.3);}");
const QString kFramePlain = QStringLiteral("QFrame#frame_8{background-color: rgba(216,216,216,0.04); border-radius: 8px; border: none;}");

} // namespace

// Construction step 11: the window's one rename progress carrier, and the real rename job and row retry
// over it unless the window was given others. The carrier is shared with running jobs (see
// makeRenameJobStarter); its reports reach the page through RenameJobReports, filtered by job.
void MyWindow2::create_status_signal()
{
    // The carrier has to exist before the default starter is made: the starter captures this
    // shared pointer by value, and one that captured null would answer with an empty handle for
    // good.
    status_signal = std::make_shared<StatusSignal>();
    if (!m_options.renameJobStarter)
        m_options.renameJobStarter = makeRenameJobStarter(status_signal);
    // The retry engine takes no carrier, because its answers come back through the reply it is
    // given for each call.
    if (!m_options.renameRetryEngine)
        m_options.renameRetryEngine = makeRenameRetryEngine();
}

// `initial` step 5: btn_folderpage2 -> select_foleder_page2, btn_next -> page_next_step.
void MyWindow2::initial_rename_connections()
{
    // The lambda swallows the checked flag of clicked() and passes no paths, which leads to the
    // folder dialog branch; the drop filter below calls the same method with paths.
    connect(btn_folderpage2, &QPushButton::clicked, this, [this] { select_foleder_page2(); });
    connect(btn_next, &QPushButton::clicked, this, &MyWindow2::page_next_step);
}

// `initial` step 7: page_12 accepts drops and gets the drop filter; btn_clear -> clear_files.
void MyWindow2::initial_rename_drop_area()
{
    page_12->setAcceptDrops(true);
    page_12->installEventFilter(new DragEventFilter(this, [this](const QStringList& paths) { select_foleder_page2(paths); }));
    connect(btn_clear, &QPushButton::clicked, this, &MyWindow2::clear_files);
}

// ----- looks -----------------------------------------------------------------------------------------------

void MyWindow2::set_next_look(bool active, const QString& activeColour)
{
    // The enabled flag and the look change together, so the button cannot look ready while it
    // ignores clicks. The colour is read just for the active look, which is why callers that
    // disable the button pass {}.
    btn_next->setEnabled(active);
    btn_next->setStyleSheet(active ? QStringLiteral("QPushButton{background-color:") + activeColour +
                                         QStringLiteral(";color:#EBEBEB;font-size:16px;border-radius:4px;}")
                                   : QStringLiteral("QPushButton{background-color:#1a5d25;color:#4f8158;font-size:16px;border-radius:4px;}"));
}

void MyWindow2::set2_success()
{
    set_next_look(true, QStringLiteral("#1bb038"));
}

void MyWindow2::set_frame8_bordered(bool bordered)
{
    frame_8->setStyleSheet(bordered ? kFrameBordered : kFramePlain);
    // Unpolish followed by polish makes the style work out the frame's look again from the new
    // sheet.
    frame_8->style()->unpolish(frame_8);
    frame_8->style()->polish(frame_8);
}

// In the step stacks index 0 is the lit picture and index 1 the unlit one. An empty lit3 leaves
// the third step as it was, so (true, true, nullopt) lights the first two and does not touch the
// last.
void MyWindow2::set_step_bar(bool lit1, bool lit2, std::optional<bool> lit3)
{
    stackedWidget_step1->setCurrentIndex(lit1 ? 0 : 1);
    stackedWidget_step2->setCurrentIndex(lit2 ? 0 : 1);
    if (lit3)
        stackedWidget_step3->setCurrentIndex(*lit3 ? 0 : 1);
}

// An absent argument keeps the stored value, whereas an empty list is a real value that turns
// has_files off. So (2, files) keeps the progress, while (1, {}, 0) with an explicit empty
// QStringList resets the record. show_page2 rebuilds the page from this record; its current_step
// is separate from the member current_step that drives the Next button.
void MyWindow2::update_page2_state(std::optional<int> step, std::optional<QStringList> files_list, std::optional<int> progress)
{
    if (step)
        page2_state.current_step = *step;
    if (files_list) {
        page2_state.files_list = *files_list;
        page2_state.has_files = !files_list->isEmpty();
    }
    if (progress)
        page2_state.progress = *progress;
}

void MyWindow2::release_rename_guard()
{
    // Only a guard that holds the rename job is released: a running organise job keeps its guard.
    if (!thread_status.file_rename_running)
        return;
    // The tabs are enabled again right after the guard is reset, so both end together; a caller
    // that finds the guard already down gets neither step.
    reset_thread_status();
    set_tab_buttons_enabled(true);
}

// ----- entering the page and the choose view ---------------------------------------------------------------

void MyWindow2::show_page2()
{
    hide_file_count_bar();
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Rename));
    // The page is already in front at this point. Returning here leaves the rename lists and steps
    // untouched while the organise job holds the guard.
    if (thread_status.file_organization_running) {
        show_operation_conflict_message(QStringLiteral("文件整理"));
        return;
    }
    switch (page2_state.current_step) {
    case 2:
    case 3:
    case 4: {
        // In the stored state 2 means the job is still running, while 3 and 4 are read as
        // finished. With 2 the rows are rebuilt and Next stays off; with 3 the answers are filled
        // in and Next confirms.
        const bool finished = page2_state.current_step != 2;
        // show_naming_view paints the view and nothing more. show_step2 would not do here, since
        // it starts a job whenever the rename guard is free.
        show_naming_view();
        if (page2_state.has_files)
            page2_current_file = page2_state.files_list;
        if (finished) {
            if (page2_state.has_files)
                restore_page2_completed_file_list();
            set2_success();
            // Step 4 makes the next press of Next run show_step3, which applies the names held in
            // renameFileInfo.
            current_step = 4;
            logger().info(QStringLiteral("恢复重命名页面完成状态"));
        } else {
            if (page2_state.has_files)
                restore_page2_file_list();
            // Next remains off until the running job ends; on_file_rename_finished or
            // leave_naming_without_result then sets its look again.
            set_next_look(false, {});
            logger().info(QStringLiteral("恢复重命名页面处理中状态，不重新启动任务"));
        }
        break;
    }
    default:
        stackedWidget_page2->setCurrentWidget(page_12);
        // This is more than a repaint: show_step1 drops the collected names, forgets the awaited
        // job and releases the rename guard. The branch is therefore kept for states in which no
        // naming is under way or waiting to be confirmed.
        show_step1();
        if (page2_state.has_files) {
            page2_current_file = page2_state.files_list;
            restore_page2_file_list();
        }
        break;
    }
    label_page2_title1->show();
    label_page2_title2->show();
    set_frame8_bordered(true);
    if (!page2_state.has_files && page2_state.current_step == 1)
        page2_current_file.clear();
    set_buttons();
    select_navigation_button(NavPage::Rename);
}

void MyWindow2::show_step1()
{
    const bool chinese = language == QLatin1String("chinese");
    // has_files decides whether the chosen list survives a return to the first step. Callers that
    // want an empty page must reset page2_state before they call this method, as clear_files and
    // page2_cancel do.
    if (!page2_state.has_files)
        page2_current_file.clear();
    current_step = 2;
    renameFileInfo.clear();
    // Zero stands for no awaited job. Reports and endings that still arrive from an earlier job no
    // longer match it and are dropped.
    m_activeRenameJob = 0;
    release_rename_guard();
    stackedWidget_page2->setCurrentWidget(page_12);
    stackedWidget_page2->setMinimumHeight(0);
    // A fixed height sets both the minimum and the maximum to 300, so set_page2_file has to raise
    // the maximum again before the file list can grow.
    stackedWidget_page2->setFixedHeight(300);
    set_step_bar(true, false, false);
    label_page2_title1->setText(chinese ? QStringLiteral("选择文件夹") : QStringLiteral("Select Folder"));
    label_page2_title2->setText(chinese ? QStringLiteral("选择目录或者拖入文件，可以直接对文件进行智能重命名")
                                        : QStringLiteral("Select a directory or drag in a file to directly rename the file intelligently"));
    btn_clear->show();
    btn_clear->setText(chinese ? QStringLiteral("清空") : QStringLiteral("Clear"));
    btn_next->setFixedSize(80, 32);
    btn_next->setText(chinese ? QStringLiteral("下一步") : QStringLiteral("Next"));
    set_next_look(page2_state.has_files, QStringLiteral("#19AF39"));
}

// ----- choosing files --------------------------------------------------------------------------------------

void MyWindow2::select_foleder_page2(const QStringList& dropped_files)
{
    const bool chinese = language == QLatin1String("chinese");
    listWidget_page2->setProperty("hover_enabled", true);
    // An empty list means the button was used, so the folder dialog opens; dropped paths take the
    // longer route below.
    if (dropped_files.isEmpty()) {
        const QString folder = modal().existingDirectory(this, zev::tr(QStringLiteral("select_folder")),
                                                         dialog_folders.start(DialogFolders::Purpose::RenameSource));
        // A cancelled dialog yields an empty string. Leaving before the clear below keeps the
        // files chosen earlier.
        if (folder.isEmpty())
            return;
        dialog_folders.remember(DialogFolders::Purpose::RenameSource, folder);
        // A folder from the dialog replaces the current choice, whereas dropped files are merged
        // into it.
        page2_current_file.clear();
        set_page2_file(get_file_paths(folder));
        return;
    }
    QStringList invalid;
    QStringList folders;
    QStringList files;
    for (const QString& path : dropped_files) {
        const QFileInfo info(path);
        // Existence is tested before permission, so a missing path is reported as missing and not
        // as unreadable. exists() follows links, which puts a link with no target here too.
        if (path.isEmpty() || !info.exists()) {
            invalid.append(path + QStringLiteral(" (路径不存在)"));
            logger().warning(QStringLiteral("路径不存在: ") + path);
        } else if (::access(QFile::encodeName(path).constData(), R_OK) != 0) {
            invalid.append(path + QStringLiteral(" (无访问权限)"));
            logger().warning(QStringLiteral("无访问权限: ") + path);
        } else if (info.isDir()) {
            folders.append(path);
        } else if (info.isFile()) {
            // A path that is neither a folder nor a regular file, such as a named pipe, enters no
            // list and is left out without a message.
            files.append(path);
        }
    }
    // Bad paths do not stop the drop: with three paths of which one is missing, the message names
    // that one and the other two go on.
    if (!invalid.isEmpty())
        show_invalid_paths(invalid);
    if (folders.isEmpty() && files.isEmpty()) {
        logger().warning(QStringLiteral("没有有效的文件或文件夹路径"));
        modal().warn(this, chinese ? QStringLiteral("提示") : QStringLiteral("Notice"),
                     chinese ? QStringLiteral("没有找到有效的文件或文件夹！") : QStringLiteral("No valid files or folders found!"));
        return;
    }
    if (!folders.isEmpty()) {
        // Files dropped together with folders are parked before the scan starts instead of being
        // merged here. The assignment replaces what was parked before, so a drop of one folder and
        // two files leaves exactly those two.
        pending_dropped_files = files;
        _start_async_scan_for_page2(folders);
        return;
    }
    _update_page2_display(_append_page2_files(files));
}

// Merges into the member and returns the same merged list, so the caller can display precisely
// what is now chosen.
QStringList MyWindow2::_append_page2_files(const QStringList& new_paths)
{
    page2_current_file = merge_chosen_paths(page2_current_file, new_paths);
    return page2_current_file;
}

void MyWindow2::set_page2_file(const QStringList& file_list)
{
    listWidget_page2->clear();
    stackedWidget_page2->setMinimumHeight(300);
    stackedWidget_page2->setMaximumHeight(QWIDGETSIZE_MAX);
    // From here on the filtered list is what counts: the button, the member, the count label and
    // the rows all use kept. If the filter leaves nothing, Next is disabled and the label says 0.
    const QStringList kept = Common::getValidFileList(file_list);
    set_next_look(!kept.isEmpty(), QStringLiteral("#1bb038"));
    stackedWidget_page2->setCurrentWidget(page_13);
    page2_current_file = kept;
    label_file_num_2->setText(QStringLiteral("已加载 ") + QString::number(kept.size()) + QStringLiteral(" 个文件"));
    label_file_num_2->show();
    listWidget_page2->setMinimumHeight(200);
    for (const QString& path : kept) {
        auto* item = new QListWidgetItem(listWidget_page2);
        auto* row = new page1ItemWidget(path, listWidget_page2, label_file_num_2);
        // Deleting a row must also take its path out of the member, because the naming step builds
        // its rows and its job from that list and not from the widgets shown here. When the last
        // row goes, Next is turned off.
        connect(row, &page1ItemWidget::file_deleted, this, [this](const QString& deleted, int remaining) {
            page2_current_file.removeAll(deleted);
            if (remaining == 0)
                set_next_look(false, {});
        });
        // A list item does not take its height from the widget placed on it, so the row's size
        // hint has to be copied to the item.
        item->setSizeHint(row->sizeHint());
        listWidget_page2->setItemWidget(item, row);
    }
}

// ----- Next ------------------------------------------------------------------------------------------------

void MyWindow2::on_btn_next_clicked()
{
    stackedWidget_page2->setCurrentWidget(page_22);
    set_next_look(true, QStringLiteral("#19AF39"));
}

void MyWindow2::page_next_step()
{
    // The step names what is on screen, and a press leads on from it: 2 (choosing) opens the
    // criteria, 3 (criteria) opens the naming view and starts the job, 4 (named) renames on disk,
    // 1 (done) returns to choosing. A full pass therefore runs 2, 3, 4, 1, 2.
    switch (current_step) {
    case 1:
        show_step1();
        current_step = 2;
        break;
    case 2:
        label_page2_title1->hide();
        label_page2_title2->hide();
        stackedWidget_page2->setCurrentWidget(page_22);
        set_step_bar(true, true, std::nullopt);
        set_frame8_bordered(false);
        current_step = 3;
        break;
    case 3:
        label_page2_title1->show();
        label_page2_title2->show();
        set_frame8_bordered(true);
        stackedWidget_page2->setCurrentWidget(page_13);
        // The job starts inside this call, but its end arrives through the event loop. Step 4
        // below is thus set first, and leave_naming_without_result can later put it back to 3
        // without being overwritten.
        show_step2();
        current_step = 4;
        break;
    case 4:
        // Files on disk change inside this call. The step becomes 1 afterwards, so the button,
        // which by then reads Return, leads to show_step1.
        show_step3();
        current_step = 1;
        break;
    default:
        break;
    }
}

// ----- the naming view and the job -------------------------------------------------------------------------

void MyWindow2::connect_page2_row(page2ItemWidget* row)
{
    connect(row, &page2ItemWidget::error_msg, this, &MyWindow2::error_msg);
    // A retried name has to reach renameFileInfo, since show_step3 applies the names from there
    // and does not read them from the rows.
    connect(row, &page2ItemWidget::retry_answered, this,
            [this](const QString& path, const QString& name) { renameFileInfo.setRetryAnswer(path, name); });
    connect(row, &page2ItemWidget::file_deleted, this, [this](const QString& path) {
        // The try block keeps an exception from leaving a slot, which Qt does not support, and
        // lets the clean-up below run even if this step fails.
        try {
            page2_current_file.removeAll(path);
        } catch (...) {
            logger().error(QStringLiteral("从page2_current_file移除失败: ") + describeCurrentException());
        }
        // Without this the deleted file would still have an entry for apply_renames and would be
        // renamed although its row is gone.
        renameFileInfo.removeFile(path);
        try {
            // Looks at whether the deleted row was the one holding up the rest. With two rows left
            // that are both complete, remaining is 2 and Confirm is enabled; if one of them is
            // still loading, allComplete turns false and nothing changes.
            int remaining = 0;
            bool allComplete = true;
            for (int i = 0; i < listWidget_page2->count(); ++i) {
                auto* other = qobject_cast<page2ItemWidget*>(listWidget_page2->itemWidget(listWidget_page2->item(i)));
                if (!other)
                    continue;
                ++remaining;
                allComplete = allComplete && other->is_complete();
            }
            // allComplete starts out true and would stay so for an empty list, so the count has to
            // be tested as well.
            if (remaining > 0 && allComplete) {
                set2_success();
                update_page2_state(3, page2_current_file);
                current_step = 4;
                btn_next->setText(language == QLatin1String("chinese") ? QStringLiteral("确认命名") : QStringLiteral("Confirm"));
                logger().info(QStringLiteral("删除卡住条目后剩余 ") + QString::number(remaining) +
                              QStringLiteral(" 个均已完成，启用确认命名按钮"));
            }
        } catch (...) {
            logger().error(QStringLiteral("启用确认命名按钮失败: ") + describeCurrentException());
        }
    });
}

void MyWindow2::show_naming_view()
{
    const bool chinese = language == QLatin1String("chinese");
    // Touches neither the rows nor the job nor current_step, which lets both a fresh naming run
    // and a return to the page use it.
    stackedWidget_page2->setCurrentWidget(page_13);
    set_step_bar(true, true, true);
    label_page2_title1->setText(chinese ? QStringLiteral("AI命名") : QStringLiteral("AI Naming"));
    label_page2_title2->setText(QString());
    btn_clear->show();
    btn_clear->setText(chinese ? QStringLiteral("重新命名") : QStringLiteral("Rename"));
    btn_next->setFixedSize(80, 32);
    btn_next->setText(chinese ? QStringLiteral("确认命名") : QStringLiteral("Confirm"));
    label_file_num_2->hide();
}

void MyWindow2::show_step2()
{
    show_naming_view();
    listWidget_page2->clear();
    // as_const keeps the loop on the const iterators, so the shared list is not detached and
    // copied.
    for (const QString& path : std::as_const(page2_current_file)) {
        auto* item = new QListWidgetItem(listWidget_page2);
        auto* row = new page2ItemWidget(path, listWidget_page2, label_file_num_2, language, this, true,
                                        [this](const RenameRetryRequest& r) { start_row_retry(r); });
        connect_page2_row(row);
        item->setSizeHint(row->sizeHint());
        listWidget_page2->setItemWidget(item, row);
    }
    // The names do not exist yet, so Next is switched off until the job has ended or the remaining
    // rows are complete.
    set_next_look(false, {});
    // With the guard already held, the rows are rebuilt but no second job is started over the same
    // files.
    if (!thread_status.file_rename_running)
        start_rename_scan();
    else
        logger().info(QStringLiteral("重命名任务已在运行中，恢复UI状态"));
}

namespace {

// Used by both the whole job and a single row's retry, so the two send their criteria under the
// same keys. toStdString converts the prompt to UTF-8, the encoding the JSON library expects.
nlohmann::ordered_json renameParams(bool content, bool type, bool size, bool date, const QString& prompt)
{
    nlohmann::ordered_json params;
    params["content"] = content;
    params["type"] = type;
    params["size"] = size;
    params["date"] = date;
    params["custom_prompt"] = prompt.toStdString();
    return params;
}

} // namespace

// Returns true once the thread has been started. Each refusal before that leaves the rename guard,
// the collected names and the awaited job number as they were.
bool MyWindow2::start_rename_scan()
{
    if (thread_status.file_organization_running) {
        modal().warn(this, QStringLiteral("操作冲突"), QStringLiteral("文件整理操作正在进行中，请等待完成后再进行重命名。"));
        return false;
    }
    if (thread_status.file_rename_running) {
        modal().warn(this, QStringLiteral("操作冲突"), QStringLiteral("重命名操作已在进行中。"));
        return false;
    }
    Result<TaskOptions> built = Common::getOptionData(page2_current_file);
    if (!built) {
        modal().inform(this, QStringLiteral("告警"), built.error().text());
        return false;
    }
    TaskOptions options = built.value();
    const QString prompt = plainTextEdit_3->toPlainText();
    options["params"] = renameParams(pushButton_10->isChecked(), pushButton_11->isChecked(), pushButton_12->isChecked(),
                                     pushButton_13->isChecked(), prompt);
    cached_values.page3_custom_prompt = prompt;

    // A page-side number, separate from the id the job itself carries. It advances even if the
    // start fails, so numbers are not reused: after job 5 is given up and job 6 starts, a late
    // report of 5 compares 5 with 6 and is dropped.
    const quint64 job = ++m_renameJobSequence;
    RenameJobReports reports;
    // The callbacks can outlive the window. The QPointer turns null when the window is destroyed,
    // so they test it before they touch a member.
    QPointer<MyWindow2> self(this);
    reports.status = [self, job](const QString& path, bool busy, const QString& text) {
        if (self && self->m_activeRenameJob == job)
            self->update_item_status(path, busy, text);
    };
    // A job that ends without its map (its model connection could not be set up, or it failed) named nothing.
    auto gaveResult = std::make_shared<bool>(false);
    // The flag is shared through a pointer because this callback sets it and the slot on the
    // thread's finished signal reads it; two copies of a plain bool would not see each other. The
    // launcher queues the result ahead of that signal, so the flag is settled when it is read.
    reports.result = [self, job, gaveResult](const InsertionOrderedMap<QString>& results) {
        if (self && self->m_activeRenameJob == job) {
            *gaveResult = true;
            self->renameFileInfo.adoptJobMap(results);
        }
    };
    reports.error = [self, job](const QString& message) {
        if (self && self->m_activeRenameJob == job)
            self->error_msg(message);
    };
    // Only the job the page waits for may raise the organise page's progress.
    reports.finished = [self, job] {
        if (self && self->m_activeRenameJob == job)
            self->on_thread_finished();
    };
    RenameJobHandle handle;
    if (m_options.renameJobStarter) {
        // The starter can be supplied from outside the page. An exception from it is logged and
        // leaves the handle empty, which the check below treats like a refusal.
        try {
            handle = m_options.renameJobStarter(options, page2_current_file, reports);
        } catch (...) {
            logger().error(QStringLiteral("重命名过程发生错误: ") + describeCurrentException());
        }
    }
    // An empty thread means there was no starter, it threw, or it declined. The guard has not been
    // taken yet, so there is nothing to undo.
    if (!handle.thread) {
        error_msg(QStringLiteral("重命名服务不可用"));
        return false;
    }
    // The record of names is readied before the thread starts, so that reports from this job are
    // noted in the new record and not in the previous one.
    renameFileInfo.beginJob();
    // From here the callbacks numbered with this job pass their check, and those of earlier jobs
    // fail it.
    m_activeRenameJob = job;
    begin_job(false, handle.thread, handle.job);
    update_page2_state(2, page2_current_file);
    scanner_thread = handle.thread;
    scanner = handle.job;
    // The flag is read when the slot runs, not when it is connected. With the window as context
    // the slot runs on the GUI thread, and the connection ends if the window is destroyed.
    connect(handle.thread, &QThread::finished, this, [this, job, gaveResult] { on_rename_job_finished(job, *gaveResult); });
    handle.thread->start();
    return true;
}

void MyWindow2::update_item_status(const QString& file_path, bool busy, const QString& text)
{
    // A report that is no longer busy is the last word on that file, and it is recorded even if
    // the file's row has meanwhile been removed.
    if (!busy)
        renameFileInfo.noteJobReport(file_path);
    for (int i = 0; i < listWidget_page2->count(); ++i) {
        auto* row = qobject_cast<page2ItemWidget*>(listWidget_page2->itemWidget(listWidget_page2->item(i)));
        // Rows are found by path, not by position, since deletions shift the positions while the
        // job runs. A path without a row changes nothing on screen.
        if (row && row->file_path() == file_path)
            row->set_loading(busy, text);
    }
}

void MyWindow2::on_rename_job_finished(quint64 job, bool gave_result)
{
    // If Clear is pressed while job 3 runs, the awaited number becomes 0; the end of job 3 then
    // compares 3 with 0 and stops here, so it cannot alter a page that has moved on.
    if (job != m_activeRenameJob) {
        logger().info(QStringLiteral("忽略已放弃的重命名任务的结束"));
        return;
    }
    m_activeRenameJob = 0;
    if (gave_result)
        on_file_rename_finished();
    else
        leave_naming_without_result();
}

// The job ended without names (its error box has been shown): the rows would spin for good and Confirm would
// apply nothing, so the page goes back to the criteria with the same files, where Next starts the naming again.
void MyWindow2::leave_naming_without_result()
{
    const bool chinese = language == QLatin1String("chinese");
    logger().warning(QStringLiteral("重命名任务未返回结果，返回命名条件"));
    release_rename_guard();
    // release_rename_guard returns early when the guard is already down, so the tabs are enabled
    // here in either case.
    set_tab_buttons_enabled(true);
    renameFileInfo.clear();
    listWidget_page2->clear();
    // State 1 with the same files makes a later show_page2 open the choosing view with the
    // selection intact.
    update_page2_state(1, page2_current_file);
    label_page2_title1->hide();
    label_page2_title2->hide();
    label_file_num_2->hide();
    stackedWidget_page2->setCurrentWidget(page_22);
    // The naming view lit the third step, so it has to be switched off explicitly; an empty value
    // would leave it lit.
    set_step_bar(true, true, false);
    set_frame8_bordered(false);
    btn_clear->setText(chinese ? QStringLiteral("清空") : QStringLiteral("Clear"));
    btn_next->setText(chinese ? QStringLiteral("下一步") : QStringLiteral("Next"));
    set_next_look(!page2_current_file.isEmpty(), QStringLiteral("#19AF39"));
    current_step = 3;
}

void MyWindow2::on_file_rename_finished()
{
    logger().info(QStringLiteral("重命名线程已完成"));
    release_rename_guard();
    set_tab_buttons_enabled(true);
    // State 3 lets show_page2 rebuild the rows with their answers if the user leaves the page and
    // comes back before confirming.
    update_page2_state(3, page2_current_file);
    current_step = 4;
    btn_next->setText(language == QLatin1String("chinese") ? QStringLiteral("确认命名") : QStringLiteral("Confirm"));
    label_file_num_2->hide();
    set2_success();
}

// ----- Confirm and the done view ---------------------------------------------------------------------------

// What a done row shows for a file. Only a renamed file counts as renamed, with the name the move gave it
// (two files proposed the same name end up numbered apart). A file whose model kept its name shows
// "未更改"; a file whose rename failed shows its own name, never the proposal it did not get; a file whose
// answer was the failure marker shows the marker; a file without a name to take (no answer, or gone from
// disk) shows nothing, which the row says as "not renamed".
MyWindow2::DoneRowOutcome MyWindow2::done_row_outcome(const QString& path, const RenameApplyReport& report) const
{
    // The move's own result is asked first, because a renamed file no longer exists under its old
    // path and the checks below would misjudge it.
    if (const QString* renamed = report.final_names.find(path))
        return {*renamed, true};
    const QString* proposal = renameFileInfo.find(path);
    // No entry and an empty answer count the same: an empty outcome, neither renamed nor
    // unchanged, which show_step3 counts as failed.
    if (!proposal || proposal->isEmpty())
        return {};
    if (*proposal == kRenameFailureMarker)
        return {*proposal, false};
    if (*proposal == baseNameOf(path))
        return {zev::tr(QStringLiteral("未更改")), false, true};
    // Reached when a real proposal exists but the move did not take place. For "/a/x.txt" with the
    // proposal "y.txt" the row shows "x.txt" as not renamed. isSymLink covers a link whose target
    // is gone, for which exists() is false.
    const QFileInfo onDisk(path);
    if (onDisk.exists() || onDisk.isSymLink())
        return {baseNameOf(path), false};
    return {};
}

// The done view's title says what happened: successful only when every file was renamed; otherwise the
// counts, where a file that got no name, could not be moved or had no answer counts as failed.
QString MyWindow2::done_title(int renamed, int failed, int unchanged) const
{
    const bool chinese = language == QLatin1String("chinese");
    if (renamed > 0 && failed == 0 && unchanged == 0)
        return chinese ? QStringLiteral("命名成功") : QStringLiteral("Naming Successful");
    // Covers a run in which the model kept each name, and also an empty list, where the three
    // counts are zero.
    if (renamed == 0 && failed == 0)
        return chinese ? QStringLiteral("未重命名任何文件") : QStringLiteral("No Files Renamed");
    if (unchanged == 0)
        return zev::tr(QStringLiteral("rename_done_counts")).arg(renamed).arg(failed);
    // Each arg() fills the lowest-numbered placeholder left, so the translated text must number
    // them in the order renamed, failed, unchanged. Five files with 3 renamed and 1 unchanged give
    // 3, 1, 1.
    return zev::tr(QStringLiteral("rename_done_counts_unchanged")).arg(renamed).arg(failed).arg(unchanged);
}

void MyWindow2::show_step3()
{
    const bool chinese = language == QLatin1String("chinese");
    set_step_bar(false, false, true);
    btn_clear->hide();
    btn_next->setFixedSize(110, 32);
    listWidget_page2->clear();
    label_file_num_2->hide();

    // This is where the files are renamed. The input is renameFileInfo, including retry answers
    // and without deleted files; clearing the rows above has no effect on it.
    const RenameApplyReport report = apply_renames(renameFileInfo.entries());
    if (!report.failures.isEmpty()) {
        const int count = static_cast<int>(report.failures.size());
        logger().warning(QStringLiteral("重命名完成，但有 ") + QString::number(count) + QStringLiteral(" 个文件跳过"));
        QString text = chinese ? QString(QStringLiteral("有 ") + QString::number(count) + QStringLiteral(" 个文件重命名失败（已跳过）：\n\n"))
                               : QString(QString::number(count) + QStringLiteral(" file(s) failed to rename (skipped):\n\n"));
        // The box lists at most 20 failures and counts the rest: 25 failures give 20 lines and a
        // remainder of 5.
        text += report.failures.mid(0, 20).join(QStringLiteral("\n"));
        if (count > 20)
            text += QStringLiteral("\n...还有 ") + QString::number(count - 20) + QStringLiteral(" 个错误");
        modal().warn(this, chinese ? QStringLiteral("部分文件重命名失败") : QStringLiteral("Some files failed to rename"), text);
    }
    btn_next->setText(chinese ? QStringLiteral("返回第一步") : QStringLiteral("Return"));
    int renamed = 0;
    int unchanged = 0;
    for (const QString& path : std::as_const(page2_current_file)) {
        auto* item = new QListWidgetItem(listWidget_page2);
        // The outcome needs both the report and renameFileInfo, so the latter may not be cleared
        // until this loop is done.
        const DoneRowOutcome outcome = done_row_outcome(path, report);
        renamed += outcome.renamed ? 1 : 0;
        unchanged += outcome.unchanged ? 1 : 0;
        auto* row = new page3ItemWidget(path, listWidget_page2, outcome.text, outcome.renamed);
        item->setSizeHint(row->sizeHint());
        listWidget_page2->setItemWidget(item, row);
    }
    // Failed is what remains after the other two counts: 10 files with 7 renamed and 2 unchanged
    // leave 1. No outcome is both renamed and unchanged, so the result cannot go below zero. The
    // list size is read here, ahead of the clear below.
    label_page2_title1->setText(done_title(renamed, static_cast<int>(page2_current_file.size()) - renamed - unchanged, unchanged));
    label_page2_title2->setText(QString());
    // A finished pass is not kept for the next Next: the chosen list and the page state start empty, so the
    // same paths are never named (and renamed) twice.
    page2_current_file.clear();
    update_page2_state(1, QStringList{}, 0);
    renameFileInfo.clear();
}

// ----- Clear and cancel ------------------------------------------------------------------------------------

void MyWindow2::clear_files()
{
    if (thread_status.file_rename_running)
        stop_current_thread();
    // Set after the stop, and needed because reports already queued by the stopped job can still
    // be delivered; they no longer match and are ignored.
    m_activeRenameJob = 0;
    listWidget_page2->clear();
    page2_current_file.clear();
    renameFileInfo.clear();
    // The stored state has to be emptied before show_step1, which reads has_files to choose the
    // look of Next and whether to keep the list.
    update_page2_state(1, QStringList{}, 0);
    release_rename_guard();
    label_file_num_2->hide();
    show_step1();
    set_next_look(false, {});
    current_step = 2;
}

void MyWindow2::page2_cancel()
{
    renameFileInfo.clear();
    if (thread_status.file_rename_running)
        stop_current_thread();
    m_activeRenameJob = 0;
    release_rename_guard();
    // This also empties page2_current_file, though indirectly: show_step1 clears the list once
    // has_files is false.
    update_page2_state(1, QStringList{}, 0);
    show_step1();
    current_step = 2;
    stackedWidget_page2->setFixedHeight(300);
    btn_next->setText(language == QLatin1String("chinese") ? QStringLiteral("下一步") : QStringLiteral("Next"));
}

// ----- rebuilding on return --------------------------------------------------------------------------------

void MyWindow2::restore_page2_file_list()
{
    listWidget_page2->clear();
    for (const QString& path : std::as_const(page2_state.files_list)) {
        // Files that have left the disk get no row, but they stay in the stored list and in
        // page2_current_file.
        if (!QFileInfo::exists(path))
            continue;
        auto* item = new QListWidgetItem(listWidget_page2);
        auto* row = new page2ItemWidget(path, listWidget_page2, label_file_num_2, language, this, false,
                                        [this](const RenameRetryRequest& r) { start_row_retry(r); });
        connect_page2_row(row);
        item->setSizeHint(row->sizeHint());
        listWidget_page2->setItemWidget(item, row);
    }
    label_file_num_2->hide();
}

void MyWindow2::restore_page2_completed_file_list()
{
    try {
        listWidget_page2->clear();
        const bool chinese = language == QLatin1String("chinese");
        // Runs over the current list and skips no missing file, unlike restore_page2_file_list, so
        // each file that show_step3 will count has a row here.
        for (const QString& path : std::as_const(page2_current_file)) {
            auto* item = new QListWidgetItem(listWidget_page2);
            auto* row = new page2ItemWidget(path, listWidget_page2, label_file_num_2, language, this, false,
                                            [this](const RenameRetryRequest& r) { start_row_retry(r); });
            connect_page2_row(row);
            // For "/a/x.txt" an entry "x.txt" shows as unchanged and "y.txt" shows as the new
            // name; a missing or empty entry falls back to "x.txt".
            const QString* entry = renameFileInfo.find(path);
            QString shown;
            if (entry && *entry == baseNameOf(path))
                shown = chinese ? QStringLiteral("未更改") : QStringLiteral("No change");
            else if (entry && !entry->isEmpty())
                shown = *entry; // a new name, or the failure marker, which the row shows as failed
            else
                shown = baseNameOf(path);
            // Passing false ends the row's loading state and gives it its text in one call.
            row->set_loading(false, shown);
            item->setSizeHint(row->sizeHint());
            listWidget_page2->setItemWidget(item, row);
        }
        logger().info(QStringLiteral("已恢复 ") + QString::number(listWidget_page2->count()) + QStringLiteral(" 个已完成重命名的文件"));
    } catch (...) {
        logger().error(QStringLiteral("恢复已完成文件列表时出错: ") + describeCurrentException());
        // The fallback clears the list first, so rows added before the exception are not doubled;
        // the new rows carry no answers.
        restore_page2_file_list();
    }
}

// ----- a row's retry ---------------------------------------------------------------------------------------

void MyWindow2::start_row_retry(const RenameRetryRequest& request)
{
    Result<TaskOptions> built = Common::getOptionData({request.file_path});
    if (!built) {
        modal().inform(this, QStringLiteral("告警"), built.error().text());
        return;
    }
    TaskOptions options = built.value();
    // The criteria are those set at the time of the retry, not those of the original job. They are
    // read here because widgets may not be touched from the retry thread. The names to avoid are
    // worked into the prompt and also handed to the engine as a list.
    options["params"] = renameParams(pushButton_10->isChecked(), pushButton_11->isChecked(), pushButton_12->isChecked(),
                                     pushButton_13->isChecked(),
                                     retry_custom_prompt(plainTextEdit_3->toPlainText(), request.names_to_avoid));
    // A local copy lets the thread run without the window: it captures the engine, options, path,
    // names and reply by value and no `this`.
    RenameRetryEngine engine = m_options.renameRetryEngine;
    if (!engine) {
        request.reply.error(QStringLiteral("重命名服务不可用"));
        return;
    }
    const QString path = request.file_path;
    const QStringList tried = request.names_to_avoid;
    const RenameRetryReply reply = request.reply;
    try {
        // The thread is detached and nobody waits for it, so it may outlive this call and the
        // request it came from; that is why the request's parts were copied above.
        std::thread([engine, options, path, tried, reply] {
            // An exception that escaped the thread function would end the whole program through
            // std::terminate, and the outer catch cannot see it because it belongs to another
            // thread.
            try {
                engine(options, path, tried, reply);
            } catch (...) {
                logger().error(QStringLiteral("重试操作出错: ") + Error::fromCurrentException().text());
            }
        }).detach();
    } catch (...) {
        // Reached when the thread itself cannot be created, which std::thread reports by throwing.
        logger().error(QStringLiteral("重试操作出错: ") + describeCurrentException());
    }
}

} // namespace zev
