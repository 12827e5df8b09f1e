// MyWindow2: the organise page (source intake, options, the organise job, the result tree).
#include "app/main_window.h"

#include "app/app_constants.h"
#include "common/error.h"
#include "common/secret_scrubber.h"
#include "engine/procedural/display_plan.h"
#include "engine/task_checkpoint.h"
#include "foundation/common.h"
#include "foundation/config_store.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "jobs/async_file_scanner.h"
#include "jobs/folder_listing.h"
#include "jobs/smart_file_loader.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/dialogs/organization_apply_flow.h"
#include "ui/widgets/result_tree.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace zev {

namespace {

const QString kFileButtonActive = QStringLiteral(
    "QPushButton{width: 120px;height: 32px;color:#EBEBEB;background: #19AF39;font:16px;border-radius: 4px;}");
const QString kFileButtonDim = QStringLiteral(
    "QPushButton{width: 120px;height: 32px;background:#1a5d25;font:16px;color:#4f8158;border-radius: 4px;}");
const QString kFileButtonConfirm = QStringLiteral(
    "QPushButton{width: 120px;height: 32px;color:#EBEBEB;background: #19AF39;font:16px;border-radius: 4px;}"
    "QPushButton:hover{padding-bottom:3px}");
const char* const kResultOverlayName = "page4_loading_overlay";

QString describeCurrentException()
{
    return Error::fromCurrentException().text();
}

QString describeWithStack()
{
    const Error error = Error::fromCurrentException();
    return error.text() + QLatin1Char('\n') + error.backtrace().join(QLatin1Char('\n'));
}

// The stored path of a row (column 0), empty for rows without one.
QString storedPath(const QTreeWidgetItem* item)
{
    return item->data(0, kStoredPathRole).toString();
}

// Depth first, each row before its children; rows without a path are passed over, their children not.
void collectChildPaths(const QTreeWidgetItem* item, bool foldersOnly, QStringList& out)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        const QString path = storedPath(child);
        if (!path.isEmpty() && (!foldersOnly || QFileInfo(path).isDir()))
            out.append(path);
        collectChildPaths(child, foldersOnly, out);
    }
}

nlohmann::ordered_json criteriaParams(bool content, bool type, bool size, bool date, bool filename)
{
    nlohmann::ordered_json params;
    params["content"] = content;
    params["type"] = type;
    params["size"] = size;
    params["date"] = date;
    params["filename"] = filename;
    params["custom_prompt"] = "";
    return params;
}

// A saved value of the checkpoint's options, else the fallback.
nlohmann::ordered_json savedOr(const nlohmann::ordered_json& saved, const char* key, nlohmann::ordered_json fallback)
{
    const auto it = saved.find(key);
    return it != saved.end() && !it->is_null() ? *it : std::move(fallback);
}

} // namespace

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
void MyWindow2::init_tree_widgets()
{
    zev::init_tree_widgets(treeWidget, treeWidget_2);
}

// The source list's item click does nothing.
void MyWindow2::on_tree_item_clicked(QTreeWidgetItem*, int) { }

// `initial` step 2: btn_cancel, btn_file, btn_generate_summary, pushButton, btn_folder.
void MyWindow2::initial_organise_connections()
{
    connect(btn_cancel, &QPushButton::clicked, this, &MyWindow2::page1_cancel);
    bind_file_button_to_next();
    // The page opens on its empty drop area: nothing to go on with yet.
    set_file_button_look(false);
    connect(btn_generate_summary, &QPushButton::clicked, this, &MyWindow2::generate_directory_summary);
    btn_generate_summary->setEnabled(false);
    btn_generate_summary->hide();
    connect(pushButton, &QPushButton::clicked, this, &MyWindow2::select_folder);
    connect(btn_folder, &QPushButton::clicked, this, &MyWindow2::select_files_for_page1);
}

// `initial` step 7: pushButton_9 -> send_msg. The button stays hidden and the older re-start behind it is
// not offered, so nothing is connected.
void MyWindow2::initial_prompt_send_connection() { }

// `initial` step 17: checkBox_folder_classify's state change -> on_folder_classify_mode_changed.
void MyWindow2::initial_folder_classify_connection()
{
    connect(checkBox_folder_classify, &QCheckBox::stateChanged, this, &MyWindow2::on_folder_classify_mode_changed);
}

// ----- looks and bindings ----------------------------------------------------------------------------------

// btn_file runs exactly one action at a time: every switch first drops all its connections.
void MyWindow2::bind_file_button_to_next()
{
    btn_file->disconnect(SIGNAL(clicked(bool)));
    connect(btn_file, &QPushButton::clicked, this, &MyWindow2::on_next_button_clicked);
}

void MyWindow2::bind_file_button_to_confirm()
{
    btn_file->disconnect(SIGNAL(clicked(bool)));
    connect(btn_file, &QPushButton::clicked, this, &MyWindow2::apply_organization);
}

void MyWindow2::set_file_button_look(bool active)
{
    btn_file->setEnabled(active);
    btn_file->setStyleSheet(active ? kFileButtonActive : kFileButtonDim);
}

// Index 0 of each step stack is the highlighted look, index 1 the dimmed one.
void MyWindow2::set_organise_step_bar(bool lit1, bool lit2, bool lit3)
{
    stackedWidget_step1_2->setCurrentIndex(lit1 ? 0 : 1);
    stackedWidget_step2_2->setCurrentIndex(lit2 ? 0 : 1);
    stackedWidget_step3_2->setCurrentIndex(lit3 ? 0 : 1);
}

void MyWindow2::update_page1_state(const std::optional<QString>& step, const std::optional<QStringList>& files_list,
                                   const std::optional<int>& progress)
{
    if (step)
        page1_state.current_step = *step;
    if (files_list) {
        page1_state.files_list = *files_list;
        page1_state.has_files = !files_list->isEmpty();
    }
    if (progress)
        page1_state.progress = *progress;
}

// ----- entering the page -----------------------------------------------------------------------------------

void MyWindow2::show_page1()
{
    const bool chinese = language == TranslationManager::kChinese;
    const Result<QString> saved = Common::load_storage_path();
    if (saved && !saved.value().isEmpty() && lineEdit->text().isEmpty()) {
        lineEdit->setText(saved.value());
        cached_values.storage_path = saved.value();
    }
    if (!cached_values.page1_custom_prompt.isEmpty() && plainTextEdit->toPlainText().isEmpty())
        plainTextEdit->setPlainText(cached_values.page1_custom_prompt);

    checkBox->show();
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Organise));
    label_6->show();
    label_7->show();
    set_buttons();
    select_navigation_button(NavPage::Organise);
    if (thread_status.file_rename_running) {
        show_operation_conflict_message(QStringLiteral("重命名"));
        return;
    }

    const QString& step = page1_state.current_step;
    const QString nextText = chinese ? QStringLiteral("下一步") : QStringLiteral("Next");
    // The drop area with a dim Next; an unknown step keeps the list.
    auto showDropArea = [&](bool clearList) {
        stackedWidget_2->setCurrentIndex(0);
        stackedWidget_step2_2->setCurrentIndex(1);
        stackedWidget_step3_2->setCurrentIndex(1);
        set_file_button_look(false);
        btn_file->setText(nextText);
        bind_file_button_to_next();
        if (clearList)
            treeWidget_2->clear();
    };
    if (step == QLatin1String("initial") || !page1_state.has_files) {
        showDropArea(true);
    } else if (step == QLatin1String("files_selected")) {
        stackedWidget_2->setCurrentIndex(1);
        stackedWidget_step2_2->setCurrentIndex(1);
        stackedWidget_step3_2->setCurrentIndex(1);
        restore_page1_file_list();
        set_file_button_look(true);
        btn_file->setText(nextText);
        bind_file_button_to_next();
    } else if (step == QLatin1String("processing")) {
        stackedWidget_2->setCurrentIndex(3);
        set_organise_step_bar(false, true, false);
        if (page1_state.progress > 0)
            update_progress(page1_state.progress);
        set_file_button_look(false);
        btn_file->setText(chinese ? QStringLiteral("处理中...") : QStringLiteral("Processing..."));
    } else if (step == QLatin1String("results")) {
        stackedWidget_2->setCurrentIndex(3);
        set_organise_step_bar(false, false, true);
        if (page1_state.organized_files_result) {
            try {
                const OrganizedFiles held = *page1_state.organized_files_result;
                bind_result_tree(held, true);
            } catch (...) {
                logger().error(QStringLiteral("恢复结果显示时出错: ") + describeCurrentException());
            }
        }
        show_confirm_button(true);
        btn_generate_summary->show();
        btn_generate_summary->setEnabled(true);
    } else {
        showDropArea(false);
    }
}

// The page state holds file paths only; a folder entry would be listed into the top level.
void MyWindow2::restore_page1_file_list()
{
    treeWidget_2->clear();
    for (const QString& path : std::as_const(page1_state.files_list)) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (info.isDir()) {
            add_directory_items(nullptr, path);
            continue;
        }
        auto* item = new QTreeWidgetItem(treeWidget_2);
        item->setText(0, info.fileName());
        item->setData(0, kStoredPathRole, path);
        item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
        create_delete_button(item);
    }
}

QStringList MyWindow2::get_child_items_paths(QTreeWidgetItem* item) const
{
    QStringList paths;
    if (item)
        collectChildPaths(item, false, paths);
    return paths;
}

QStringList MyWindow2::get_child_directory_paths(QTreeWidgetItem* item) const
{
    QStringList paths;
    if (item)
        collectChildPaths(item, true, paths);
    return paths;
}

// ----- Next, the options and the start ---------------------------------------------------------------------

void MyWindow2::on_next_button_clicked()
{
    btn_generate_summary->hide();
    btn_generate_summary->setEnabled(false);
    const int shown = stackedWidget_2->currentIndex();
    if (shown == 1) {
        hide_file_count_bar();
        stackedWidget_2->setCurrentIndex(2);
        label_47->setPixmap(QPixmap(QStringLiteral(":/imgs/编组 5.png")));
        label_48->setStyleSheet(QStringLiteral("color:#19AF39;font-size:16px;"));
        label_41->setPixmap(QPixmap(QStringLiteral(":/imgs/编组 3.png")));
        label_43->setPixmap(QPixmap(QStringLiteral(":/imgs/icon_arrow(1).png")));
        label_42->setStyleSheet(QStringLiteral("color:#19AF39;font-size:16px;"));
        stackedWidget_step1_2->setCurrentIndex(1);
        stackedWidget_step2_2->setCurrentIndex(0);
    } else if (shown == 2) {
        if (_is_procedural_mode_active()) {
            _start_procedural_flow();
            return;
        }
        const QString folder = lineEdit->text().trimmed();
        if (folder.isEmpty()) {
            modal().warn(this, QStringLiteral("警告"), zev::tr(QStringLiteral("ui_存储目录不能为空")));
            return;
        }
        if (!QFileInfo::exists(folder)) {
            const auto answer = modal().ask(this, QMessageBox::Question, QStringLiteral("提示"),
                                            QStringLiteral("目录 '") + folder + QStringLiteral("' 不存在，是否创建？"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
            const Status made = makeFolder(folder);
            if (!made) {
                modal().critical(this, QStringLiteral("错误"), QStringLiteral("无法创建目录: ") + made.error().text());
                return;
            }
        }
        stackedWidget_2->setCurrentIndex(3);
        stackedWidget_step2_2->setCurrentIndex(1);
        stackedWidget_step3_2->setCurrentIndex(0);
        // The earlier result does not belong to this job: the spinner stands over an empty tree.
        treeWidget->clear();
        create_page4_loading_overlay();
        show_page4_loading();

        const bool folderMode = checkBox_folder_classify->isChecked();
        QStringList paths;
        for (int i = 0; i < treeWidget_2->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = treeWidget_2->topLevelItem(i);
            const QString path = storedPath(row);
            if (folderMode) {
                if (!path.isEmpty() && QFileInfo::exists(path))
                    paths.append(path);
                paths.append(get_child_directory_paths(row));
            } else {
                if (!path.isEmpty())
                    paths.append(path);
                paths.append(get_child_items_paths(row));
            }
        }
        start_scan(paths);
    }
    set_file_button_look(true);
}

bool MyWindow2::start_scan(const QStringList& paths)
{
    const bool english = language == TranslationManager::kEnglish;
    if (thread_status.file_rename_running) {
        modal().warn(this, QStringLiteral("操作冲突"), QStringLiteral("重命名操作正在进行中，请等待完成后再进行文件整理。"));
        return false;
    }
    if (thread_status.file_organization_running) {
        modal().warn(this, QStringLiteral("操作冲突"), QStringLiteral("文件整理操作已在进行中。"));
        return false;
    }
    const bool basenow = checkBox->isChecked();
    const bool folderMode = checkBox_folder_classify->isChecked();

    Result<TaskOptions> built = Error(QStringLiteral("OSError"), QString());
    if (folderMode) {
        if (paths.isEmpty()) {
            modal().inform(this, QStringLiteral("错误"), QStringLiteral("请先选择要分类的文件夹"));
            return false;
        }
        const QFileInfo first(paths.first());
        QString root;
        if (first.isFile())
            root = first.absolutePath();
        else if (first.isDir())
            root = paths.first();
        if (root.isEmpty()) {
            modal().inform(this, english ? QStringLiteral("Error") : QStringLiteral("错误"),
                           english ? QStringLiteral("Invalid path selected.\nIn folder classification mode, please select a directory "
                                                    "containing multiple subfolders.")
                                   : QStringLiteral("选择的路径无效。\n在文件夹分类模式下，请选择包含多个子文件夹的目录。"));
            return false;
        }
        const QStringList subfolders = get_folder_paths(root);
        if (subfolders.isEmpty()) {
            const QString name = QFileInfo(root).fileName();
            modal().inform(this, english ? QStringLiteral("Notice") : QStringLiteral("提示"),
                           english ? QStringLiteral("No subfolders found in \"") + name +
                                         QStringLiteral("\" for classification.\n\nPossible reasons:\n• Folder is empty\n"
                                                        "• No access permission to subfolders\n"
                                                        "• All subfolders are empty (now including empty folders)")
                                   : QStringLiteral("文件夹 \"") + name +
                                         QStringLiteral("\" 中没有找到可分类的子文件夹。\n\n可能的原因：\n• 文件夹为空\n"
                                                        "• 所有子文件夹都没有访问权限\n• 所有子文件夹都是空的（已改为包含空文件夹）"));
            return false;
        }
        built = Common::getOptionData(subfolders, basenow, true);
    } else {
        built = Common::getOptionData(paths, basenow);
    }
    if (!built) {
        modal().inform(this, QStringLiteral("错误"), built.error().text());
        return false;
    }

    TaskOptions task = built.value();
    const QString savepath = lineEdit->text().trimmed();
    task["pic_mode"] = "auto";
    task["filemode"] = radioButton_3->isChecked() ? "copy" : "move";
    task["deduplication"] = checkBox_dedup->isChecked();
    task["params"] = criteriaParams(pushButton_2->isChecked(), pushButton_3->isChecked(), pushButton_6->isChecked(),
                                    pushButton_7->isChecked(), pushButton_8->isChecked());
    task["savepath"] = savepath.toStdString();

    m_organiseProgress.reset();
    update_progress(1);
    label_file_process_text->setText(QStringLiteral("已完成0%"));
    update_page1_state(QStringLiteral("processing"), paths, 1);

    cached_values.page1_custom_prompt = plainTextEdit->toPlainText();
    cached_values.storage_path = savepath;
    const Status saved = Common::save_storage_path(savepath);
    if (!saved)
        logger().warning(QStringLiteral("保存存储路径失败: ") + saved.error().text());

    logger().info(QStringLiteral("开始文件整理: ") + QString::number(paths.size()) + QStringLiteral(" 个路径，选项: ") +
                  QString::fromStdString(withoutCredentials(task).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));

    const OrganiseJobHandle handle = launch_organise_job(task, true);
    return handle.thread != nullptr;
}

// Prepares the job, marks it as awaited and held by the guard, connects its end, then starts it.
OrganiseJobHandle MyWindow2::launch_organise_job(const TaskOptions& task_options, bool lock_navigation)
{
    const quint64 jobNumber = ++m_organiseJobSequence;
    // Filled with the job object once it exists; the reports pass only while that object is awaited.
    auto started = std::make_shared<QPointer<QObject>>();
    QPointer<MyWindow2> self(this);
    auto awaited = [self, started] { return self && self->m_awaitedOrganiseJob.is_awaited(started->data()); };
    OrganiseJobReports reports;
    reports.progress = [self, awaited](int value) {
        if (awaited())
            self->update_progress(value);
    };
    reports.error = [self, awaited](const QString& message) {
        if (awaited())
            self->error_msg(message);
    };
    // Set before the binding, whose boxes let the thread's `finished` in while they are open.
    auto gaveResult = std::make_shared<bool>(false);
    reports.result = [self, awaited, gaveResult](const OrganizedFiles& result) {
        if (awaited()) {
            *gaveResult = true;
            self->bind_result_tree(result);
        } else {
            logger().info(QStringLiteral("忽略已放弃的整理任务的结果"));
        }
    };
    reports.connection_failed = [self, awaited](const QString& address, const QString& detail) {
        if (awaited())
            self->show_connection_failure(address, detail);
    };

    OrganiseJobHandle handle;
    try {
        handle = m_options.organiseJobStarter ? m_options.organiseJobStarter(task_options, reports)
                                              : startScannerJob(task_options, reports, this);
    } catch (...) {
        logger().error(QStringLiteral("文件整理过程发生错误: ") + describeCurrentException());
        handle = {};
    }
    if (!handle.thread) {
        error_msg(QStringLiteral("文件整理服务不可用"));
        return {};
    }
    options = task_options;
    *started = handle.job;
    m_awaitedOrganiseJob.wait_for(handle.job);
    m_guardedOrganiseJob = jobNumber;
    if (lock_navigation) {
        begin_job(true, handle.thread, handle.job);
    } else {
        thread_status.file_organization_running = true;
        thread_status.current_scanner_thread = handle.thread;
        thread_status.current_scanner = handle.job;
    }
    scanner_thread = handle.thread;
    scanner = handle.job;
    connect(handle.thread, &QThread::finished, this,
            [this, jobNumber, gaveResult] { on_organise_job_finished(jobNumber, *gaveResult); });
    handle.thread->start();
    return handle;
}

void MyWindow2::update_progress(int progress)
{
    const std::optional<int> shown = m_organiseProgress.accept(progress);
    if (!shown)
        return;
    progressBar->setValue(*shown);
    label_file_process_text->setText(zev::tr(QStringLiteral("ui_已完成")) + QString::number(*shown) + QStringLiteral("%"));
    QCoreApplication::processEvents();
}

// ----- the end of a job, cancel, resume --------------------------------------------------------------------

// The guard is released only by the end of the job it holds: a job that a cancel let go of leaves the
// guard (and a newer job recorded in it) alone. A held job that ended without a result (its error box
// has been shown) leaves nothing to wait for.
void MyWindow2::on_organise_job_finished(quint64 job, bool gave_result)
{
    if (job != m_guardedOrganiseJob) {
        logger().info(QStringLiteral("文件整理线程已完成（已放弃的任务，不改变任务状态）"));
        return;
    }
    m_guardedOrganiseJob = 0;
    on_file_organization_finished();
    if (!gave_result)
        leave_job_without_result();
}

// The job ended at the model server's connection test: a warning in the window's language that says what
// to check, with the test's own text behind the details button; then the page is back where a new start
// can be made.
void MyWindow2::show_connection_failure(const QString& address, const QString& detail)
{
    const QString shownAddress = address.trimmed().isEmpty() ? zev::tr(QStringLiteral("organise_connection_no_address"))
                                                             : SecretScrubber::scrub(address.trimmed());
    logger().warning(QStringLiteral("文件整理未开始：AI 服务连接测试失败 (") + shownAddress + QStringLiteral("): ")
                     + SecretScrubber::scrub(detail));
    modal().warn(this, zev::tr(QStringLiteral("organise_connection_failed_title")),
                 zev::tr(QStringLiteral("organise_connection_failed_text")).arg(shownAddress), SecretScrubber::scrub(detail));
    leave_job_without_result();
}

// The spinner and the start's progress go; a start that put the page on the results sub-page returns it to
// the options with the same sources, so Next starts again. A resumed job never moved the page, so only
// its overlay goes.
void MyWindow2::leave_job_without_result()
{
    hide_result_overlays();
    m_organiseProgress.reset();
    progressBar->setValue(0);
    label_file_process_text->setText(zev::tr(QStringLiteral("ui_已完成")) + QStringLiteral("0%"));
    if (page1_state.current_step != QLatin1String("processing"))
        return;
    update_page1_state(QStringLiteral("files_selected"));
    stackedWidget_2->setCurrentIndex(2);
    set_organise_step_bar(false, true, false);
    btn_generate_summary->hide();
    btn_generate_summary->setEnabled(false);
    btn_file->setText(zev::tr(QStringLiteral("next")));
    set_file_button_look(true);
    bind_file_button_to_next();
}

// The end of the job the guard holds; neither the page state nor the sub-page change.
void MyWindow2::on_file_organization_finished()
{
    logger().info(QStringLiteral("文件整理线程已完成"));
    if (!thread_status.file_organization_running)
        return;
    reset_thread_status();
    set_tab_buttons_enabled(true);
}

void MyWindow2::page1_cancel()
{
    // Whatever the stopped job still sends is no longer awaited.
    m_awaitedOrganiseJob.forget();
    QThread* running = thread_status.file_organization_running ? thread_status.current_scanner_thread.data() : nullptr;
    if (running && running->isRunning())
        show_organise_stopping();
    treeWidget_2->clear();
    stop_current_thread();
    m_guardedOrganiseJob = 0;
    btn_generate_summary->hide();
    btn_generate_summary->setEnabled(false);
    hide_file_count_bar();
    page1_state.organized_files_result.reset();
    page1_state.result_applied = false;
    update_page1_state(QStringLiteral("initial"), QStringList{}, 0);
    set_tab_buttons_enabled(true);
    set_file_button_look(false);
    btn_file->setText(language == TranslationManager::kChinese ? QStringLiteral("下一步") : QStringLiteral("Next"));
    bind_file_button_to_next();
    stackedWidget_2->setCurrentIndex(0);
    set_organise_step_bar(true, false, false);
}

// Cancel of a running job: the page says at once that the job is stopping, before the wait for its thread.
void MyWindow2::show_organise_stopping()
{
    const QString text = zev::tr(QStringLiteral("正在停止")) + QStringLiteral("...");
    label_file_process_text->setText(text);
    label_file_process_text->repaint();
    if (page4_loading_text) {
        page4_loading_text->setText(text);
        // The wait that follows blocks the event loop: the overlay is laid out and painted now, so the
        // longer text is neither clipped to the former one's width nor left unpainted.
        if (page4_loading_overlay && page4_loading_overlay->layout()) {
            page4_loading_overlay->layout()->activate();
            page4_loading_overlay->repaint();
        } else {
            page4_loading_text->repaint();
        }
    }
    logger().info(QStringLiteral("正在停止文件整理任务"));
}

void MyWindow2::resume_from_checkpoint(const nlohmann::ordered_json& checkpoint_data)
{
    try {
        const auto found = checkpoint_data.is_object() ? checkpoint_data.find("task_options") : checkpoint_data.end();
        if (!checkpoint_data.is_object() || found == checkpoint_data.end() || !found->is_object() || found->empty()) {
            logger().error(QStringLiteral("[断点续传] 断点数据中缺少 task_options"));
            return;
        }
        const nlohmann::ordered_json& saved = *found;
        const QStringList listed = optionList(saved, "filelist");
        const QString savepath = optionText(saved, "savepath").trimmed();
        if (listed.isEmpty() || savepath.isEmpty()) {
            logger().error(QStringLiteral("[断点续传] 断点数据不完整，无法恢复"));
            return;
        }
        QStringList kept;
        for (const QString& path : listed) {
            if (QFileInfo::exists(path))
                kept.append(path);
        }
        if (kept.isEmpty()) {
            logger().warning(QStringLiteral("[断点续传] 断点中的所有文件均已不存在，取消恢复"));
            TaskCheckpoint::clear();
            return;
        }
        logger().info(QStringLiteral("[断点续传] 恢复任务：") + QString::number(kept.size()) + QStringLiteral(" 个文件，保存路径：") + savepath);

        // One job at a time: a job started meanwhile keeps the guard and the checkpoint stays for later.
        if (thread_status.busy()) {
            logger().warning(QStringLiteral("[断点续传] 已有任务在运行，暂不恢复"));
            return;
        }
        const bool basenow = optionFlag(saved, "basenow");
        const bool folderMode = optionFlag(saved, "folder_classify_mode");
        Result<TaskOptions> built = Common::getOptionData(kept, basenow, folderMode);
        if (!built) {
            logger().error(QStringLiteral("[断点续传] 恢复失败: ") + built.error().text());
            error_msg(QStringLiteral("恢复上次任务失败: ") + built.error().text());
            return;
        }
        TaskOptions task = built.value();
        task["filelist"] = toJson(kept);
        task["savepath"] = savepath.toStdString();
        task["language"] = savedOr(saved, "language", task.value("language", nlohmann::ordered_json()));
        task["params"] = savedOr(saved, "params", nlohmann::ordered_json::object());
        task["basenow"] = savedOr(saved, "basenow", false);
        task["enable_aggregation"] = savedOr(saved, "enable_aggregation", true);
        task["deduplication"] = savedOr(saved, "deduplication", false);
        task["folder_classify_mode"] = savedOr(saved, "folder_classify_mode", false);
        task["_resume_checkpoint"] = true;

        update_page1_state(std::nullopt, kept);
        treeWidget->clear();
        try {
            create_page4_loading_overlay();
            show_page4_loading();
        } catch (...) {
        }
        m_organiseProgress.reset();
        update_progress(1);
        if (launch_organise_job(task, false).thread)
            logger().info(QStringLiteral("[断点续传] 扫描线程已启动"));
    } catch (...) {
        const QString reason = describeCurrentException();
        logger().error(QStringLiteral("[断点续传] 恢复失败: ") + describeWithStack());
        error_msg(QStringLiteral("恢复上次任务失败: ") + reason);
    }
}

// ----- output folder and the folder-mode confirmation ------------------------------------------------------

void MyWindow2::select_folder()
{
    // The output folder shown (the stored one, or the one chosen last) is where the choice starts.
    const QString shown = lineEdit->text().trimmed();
    const QString start = !shown.isEmpty() && QFileInfo(shown).isDir() ? shown
                                                                        : dialog_folders.start(DialogFolders::Purpose::OrganiseOutput);
    const QString folder = modal().existingDirectory(this, QStringLiteral("选择文件夹"), start);
    if (folder.isEmpty())
        return;
    dialog_folders.remember(DialogFolders::Purpose::OrganiseOutput, folder);
    lineEdit->setText(folder);
    cached_values.storage_path = folder;
    const Status saved = Common::save_storage_path(folder);
    if (!saved)
        logger().warning(QStringLiteral("保存存储路径失败: ") + saved.error().text());
}

// The box is shown as plain text like every box of the window: its fixed rich text is reduced to its words.
void MyWindow2::on_folder_classify_mode_changed(int state)
{
    if (state != Qt::Checked)
        return;
    const QString heading = QTextDocumentFragment::fromHtml(
                                QStringLiteral("<b style='font-size:14px;'>⚠️ 文件夹分类模式 - 请仔细阅读</b>"))
                                .toPlainText();
    const QString details = QTextDocumentFragment::fromHtml(QStringLiteral(
        "<p style='font-size:12px;'>此模式是<b style='color:#ff6b6b;'>分类「文件夹」</b>，<b style='color:#ff6b6b;'>不是分类「文件」</b>！<br><br>"
        "📁 <b>功能说明：</b><br>• 将选中目录下的<b>子文件夹</b>按内容进行分类整理<br>• 适用于整理大量零散的文件夹<br><br>"
        "📄 <b>如果您想分类文件：</b><br>• 请<b>取消勾选</b>此选项<br>• 直接使用默认的文件分类模式<br><br>"
        "<span style='color:#ffa500;'>请确认您确实需要此功能！</span></p>")).toPlainText();
    const int choice = modal().choose(this, QMessageBox::Warning, QStringLiteral("⚠️ 功能说明"), heading + QStringLiteral("\n\n") + details,
                                      { { QStringLiteral("我已了解，继续使用"), QMessageBox::AcceptRole },
                                        { QStringLiteral("取消，我要分类文件"), QMessageBox::RejectRole } });
    if (choice != 0)
        checkBox_folder_classify->setChecked(false);
}

// ----- the result overlay ----------------------------------------------------------------------------------

void MyWindow2::create_page4_loading_overlay()
{
    auto* overlay = new QFrame(treeWidget);
    overlay->setObjectName(QString::fromLatin1(kResultOverlayName));
    overlay->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 180)"));
    auto* layout = new QVBoxLayout(overlay);
    layout->setAlignment(Qt::AlignCenter);
    auto* spinner = new QLabel(overlay);
    spinner->setFixedSize(64, 64);
    spinner->setPixmap(loading_pixmap);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    auto* text = new QLabel(zev::tr(QStringLiteral("整理中")) + QStringLiteral("..."), overlay);
    text->setStyleSheet(QStringLiteral("color: white; font-size: 16px; margin-top: 10px; background: transparent;"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 0, Qt::AlignCenter);
    overlay->hide();
    page4_loading_overlay = overlay;
    page4_loading_label = spinner;
    page4_loading_text = text;
}

void MyWindow2::show_page4_loading()
{
    if (!page4_loading_overlay)
        return;
    rotation_angle = 0;
    page4_loading_overlay->setGeometry(treeWidget->rect());
    page4_loading_overlay->show();
    page4_loading_overlay->raise();
    rotation_timer->start(20);
}

// Every result overlay made by earlier starts and the source list's overlay, hidden and moved out of sight.
void MyWindow2::hide_result_overlays()
{
    rotation_timer->stop();
    QList<QFrame*> frames = treeWidget->findChildren<QFrame*>(QString::fromLatin1(kResultOverlayName), Qt::FindDirectChildrenOnly);
    frames.append(loading_overlay);
    for (QFrame* frame : std::as_const(frames)) {
        if (!frame)
            continue;
        frame->hide();
        frame->setGeometry(-9999, -9999, 0, 0);
    }
}

// ----- the result tree -------------------------------------------------------------------------------------

void MyWindow2::bind_result_tree(const OrganizedFiles& result, bool skip_page_switch)
{
    try {
        // The held map: what the delete buttons edit and what apply reads. A job's result is new: it has
        // not been applied yet.
        OrganizedFiles held = result;
        page1_state.organized_files_result = std::move(held);
        if (!skip_page_switch)
            page1_state.result_applied = false;
        try {
            m_organiseProgress.mark_done();
            progressBar->setValue(100);
            label_file_process_text->setText(zev::tr(QStringLiteral("ui_已完成")) + QStringLiteral("100%"));
        } catch (...) {
        }
        if (!skip_page_switch) {
            stackedWidget_2->setCurrentIndex(3);
            stackedWidget_2->repaint();
            QCoreApplication::processEvents();
        }
        fill_result_tree(treeWidget, *page1_state.organized_files_result, [this](QTreeWidgetItem* row) {
            zev::create_delete_button(row, treeWidget, true, [this, row] {
                OrganizedFiles* map = page1_state.organized_files_result ? &*page1_state.organized_files_result : nullptr;
                delete_tree_item(row, treeWidget, map);
            });
        });
        stackedWidget_2->setCurrentIndex(3);
        treeWidget->repaint();
        treeWidget->setVisible(true);
        treeWidget->setFocus();
        hide_result_overlays();

        show_confirm_button(false);
        btn_generate_summary->show();
        btn_generate_summary->setEnabled(true);
        btn_cancel->setEnabled(true);
        repaint();
        update_page1_state(QStringLiteral("results"));

        // Once per job: a return to the page shows the tree again, not the notice.
        if (!skip_page_switch) {
            if (const auto notice = timeout_notice(*page1_state.organized_files_result, language))
                modal().warn(this, notice->title, notice->text);
            open_result_preview();
        }
    } catch (...) {
        logger().error(QStringLiteral("bind_result_tree 执行出错: ") + describeWithStack());
        error_msg(QStringLiteral("显示分类结果时出错: ") + describeCurrentException());
    }
}

// The folder-tree preview of the held result; its Execute applies at once.
void MyWindow2::open_result_preview()
{
    try {
        if (!page1_state.organized_files_result)
            return;
        const QString output = lineEdit->text().trimmed();
        const QString mode = radioButton_3->isChecked() ? QStringLiteral("copy") : QStringLiteral("move");
        const Plan plan = _organized_to_display_plan(*page1_state.organized_files_result, output, mode);
        const QString previewLanguage = language == TranslationManager::kEnglish ? QStringLiteral("English") : QStringLiteral("Chinese");
        const bool executed = m_options.resultPreviewOpener ? m_options.resultPreviewOpener(plan, this, previewLanguage, modal())
                                                            : openSmartPreview(plan, this, previewLanguage, modal());
        if (executed)
            apply_organization();
    } catch (...) {
        logger().warning(QStringLiteral("智能分类预览弹窗失败，回退内联预览: ") + describeCurrentException());
    }
}

// Confirm "确认整理": offered while the held result has not been applied, dim and bound to Next after.
void MyWindow2::show_confirm_button(bool restoring)
{
    btn_file->setText(zev::tr(QStringLiteral("确认整理")));
    if (page1_state.result_applied) {
        set_file_button_look(false);
        bind_file_button_to_next();
        return;
    }
    if (restoring) {
        set_file_button_look(true);
    } else {
        btn_file->setEnabled(true);
        btn_file->setStyleSheet(kFileButtonConfirm);
    }
    bind_file_button_to_confirm();
}

// Confirm, and the preview's Execute. A result is applied at most once: an apply that ran (also one
// cancelled half-way) turns Confirm off until a new job's result, whatever boxes came before, and a call
// after it writes nothing. The apply works on a copy of the held map.
void MyWindow2::apply_organization()
{
    if (page1_state.result_applied) {
        logger().warning(QStringLiteral("该分类结果已整理过，不再重复整理"));
        return;
    }
    const bool english = language == TranslationManager::kEnglish;
    if (zev::apply_organization(this, modal(), page1_state.organized_files_result, options, lineEdit->text(), english)) {
        page1_state.result_applied = true;
        set_file_button_look(false);
        bind_file_button_to_next();
    }
}

void MyWindow2::generate_directory_summary()
{
    zev::generate_directory_summary(this, modal(), lineEdit->text(), language == TranslationManager::kEnglish);
}

// ----- shutdown and the source list's rows -----------------------------------------------------------------

// Shutdown step 2: the folder scanner's stop_scan (waits up to 2 s).
void MyWindow2::stop_organise_folder_scan()
{
    if (async_scanner)
        async_scanner->stop_scan();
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
