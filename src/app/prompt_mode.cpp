// MyWindow2: the prompt-based plan mode of the organise page. The user writes an organising rule, the
// planner turns it into a checked plan on a thread of its own, and the preview dialog shows and executes it.
#include "app/main_window.h"

#include "app/app_constants.h"
#include "common/error.h"
#include "common/file_identity.h"
#include "engine/procedural/procedural_progress.h"
#include "engine/task_orchestrator.h"
#include "extract/content_extractor.h"
#include "foundation/common.h"
#include "foundation/config_store.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "models/ai_client_factory.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/dialogs/procedural_preview_dialog.h"
#include "ui/widgets/result_tree.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zev {

namespace {

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Some keys contain Chinese characters, such as ui_存储目录不能为空, so the key is decoded as UTF-8 before
// the lookup.
QString t(const char* key)
{
    return zev::tr(QString::fromUtf8(key));
}

// Works on the text of the path: /a/b/../c becomes /a/c. Symbolic links are not resolved, so two
// spellings of one folder can still differ afterwards.
QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path as the platform compares paths: without regard to case on Windows.
QString caseNormalised(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toLower();
#else
    return path;
#endif
}

// Shows the help label's tooltip as soon as the mouse enters it and hides it when the mouse leaves.
// Lets every event through.
class InstantToolTip final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && event->type() == QEvent::Enter)
            QToolTip::showText(QCursor::pos(), widget->toolTip(), widget, QRect(), 20000);
        else if (widget && event->type() == QEvent::Leave)
            QToolTip::hideText();
        return false;
    }
};

} // namespace

// ----- the mode row ----------------------------------------------------------------------------------------

// `initial` step 19 (last): the mode row above the organise page's rule box. The rule box was filled with the
// saved rule in step 16, so a kept rule opens the page in the prompt-based mode.
void MyWindow2::_setup_procedural_mode_ui()
{
    // A non-null thread pointer marks a run in progress; _start_procedural_flow refuses to start
    // while it is set.
    _procedural_planner_thread = nullptr;
    _procedural_planner_worker = nullptr;

    procedural_mode_frame = new QFrame(layoutWidget3);
    procedural_mode_frame->setObjectName(QStringLiteral("procedural_mode_frame"));
    procedural_mode_frame->setStyleSheet(QStringLiteral(
        "QToolTip{color:#1F2937;background:#FFFFFF;border:1px solid #E5E7EB;padding:8px;font-size:13px;}"));
    auto* row = new QHBoxLayout(procedural_mode_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);

    label_organize_mode = new QLabel(t("procedural_organize_mode_label"), procedural_mode_frame);
    label_organize_mode->setObjectName(QStringLiteral("label_organize_mode"));
    label_organize_mode->setStyleSheet(QStringLiteral("font-size:14px;"));
    radio_classify_mode = new QRadioButton(t("procedural_mode_classify"), procedural_mode_frame);
    radio_classify_mode->setObjectName(QStringLiteral("radio_classify_mode"));
    radio_classify_mode->setChecked(true);
    radio_procedural_mode = new QRadioButton(t("procedural_mode_procedural"), procedural_mode_frame);
    radio_procedural_mode->setObjectName(QStringLiteral("radio_procedural_mode"));
    organize_mode_group = new QButtonGroup(procedural_mode_frame);
    organize_mode_group->setObjectName(QStringLiteral("organize_mode_group"));
    organize_mode_group->setExclusive(true);
    organize_mode_group->addButton(radio_classify_mode);
    organize_mode_group->addButton(radio_procedural_mode);

    label_organize_mode_help = new QLabel(procedural_mode_frame);
    label_organize_mode_help->setObjectName(QStringLiteral("label_organize_mode_help"));
    label_organize_mode_help->setFixedSize(20, 20);
    label_organize_mode_help->setAlignment(Qt::AlignCenter);
    label_organize_mode_help->setPixmap(QIcon(get_resource_path(QStringLiteral("images/问号.svg"))).pixmap(18, 18));
    label_organize_mode_help->setToolTip(t("procedural_mode_help_tooltip"));
    label_organize_mode_help->setToolTipDuration(20000);
    label_organize_mode_help->setCursor(Qt::PointingHandCursor);
    label_organize_mode_help->setStyleSheet(QStringLiteral("QLabel{margin-left:4px;}"));
    // The label owns the filter, so both go away together.
    label_organize_mode_help->installEventFilter(new InstantToolTip(label_organize_mode_help));

    row->addWidget(label_organize_mode);
    row->addWidget(radio_classify_mode);
    row->addWidget(radio_procedural_mode);
    row->addWidget(label_organize_mode_help);
    row->addStretch();
    verticalLayout_15->insertWidget(0, procedural_mode_frame);

    connect(radio_procedural_mode, &QRadioButton::toggled, this, &MyWindow2::_on_procedural_mode_toggled);
    // The classification button was checked before the connection was made, so no toggled signal
    // has set up the rule box yet. This call does it by hand; the check below then goes through
    // the signal.
    _on_procedural_mode_toggled(false);
    if (!plainTextEdit->toPlainText().trimmed().isEmpty())
        radio_procedural_mode->setChecked(true);
}

// The rule box serves only the prompt-based mode: the classification job never reads it.
void MyWindow2::_on_procedural_mode_toggled(bool procedural_checked)
{
    // Disabling the box keeps its text, so a rule typed earlier is still there when the user
    // switches back.
    plainTextEdit->setEnabled(procedural_checked);
    plainTextEdit->setPlaceholderText(procedural_checked ? t("procedural_prompt_placeholder_procedural")
                                                         : t("procedural_prompt_placeholder_classify"));
}

void MyWindow2::_retext_procedural_mode_ui()
{
    // Before the mode row has been built there is nothing to retext.
    if (!procedural_mode_frame)
        return;
    label_organize_mode->setText(t("procedural_organize_mode_label"));
    radio_classify_mode->setText(t("procedural_mode_classify"));
    radio_procedural_mode->setText(t("procedural_mode_procedural"));
    label_organize_mode_help->setToolTip(t("procedural_mode_help_tooltip"));
    // The placeholder depends on the current mode as well as the language, so the toggle handler
    // is reused to set it. The chosen mode does not change.
    _on_procedural_mode_toggled(radio_procedural_mode->isChecked());
}

// Until the mode row exists the answer is false, which means classification.
bool MyWindow2::_is_procedural_mode_active() const
{
    return radio_procedural_mode != nullptr && radio_procedural_mode->isChecked();
}

// Reduces the entries of the source list to distinct folders, none of which lies inside another,
// so that no file is reached twice. Entries /a/x.txt, /a and /a/b first give /a and /a/b, then
// only /a. An empty result means the user has already been warned.
QStringList MyWindow2::_resolve_procedural_sources()
{
    QStringList folders;
    QStringList keys;
    for (int i = 0; i < treeWidget_2->topLevelItemCount(); ++i) {
        const QString stored = treeWidget_2->topLevelItem(i)->data(0, kStoredPathRole).toString();
        if (stored.isEmpty())
            continue;
        const QFileInfo info(absoluteClean(stored));
        // A file entry stands for the folder that holds it. A path that no longer exists also
        // takes the second branch, so its parent is used if that is still a folder.
        const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
        const QString key = caseNormalised(QDir::cleanPath(folder));
        // The keys list runs parallel to folders and holds the spelling used for comparison: on
        // Windows C:/Docs and c:/docs count as one folder, and the first spelling is kept.
        if (!QFileInfo(folder).isDir() || keys.contains(key))
            continue;
        folders << QDir::cleanPath(folder);
        keys << key;
    }

    QStringList outermost;
    for (int i = 0; i < folders.size(); ++i) {
        bool nested = false;
        for (int j = 0; j < folders.size() && !nested; ++j) {
            // The closing slash keeps siblings apart: /a/bc does not start with /a/b/, so it is
            // not taken for a child of /a/b. A root such as / already ends in one, and since it
            // also starts with itself, the i != j test below is needed.
            const QString parent = keys.at(j).endsWith(QLatin1Char('/')) ? keys.at(j) : keys.at(j) + QLatin1Char('/');
            nested = i != j && keys.at(i).startsWith(parent);
        }
        if (!nested)
            outermost << folders.at(i);
    }
    // The warning is given here, so the caller only has to return on an empty list.
    if (outermost.isEmpty())
        modal().warn(this, t("procedural_planning_dialog_title"), t("procedural_need_single_source"));
    return outermost;
}

// ----- the planning overlay --------------------------------------------------------------------------------

void MyWindow2::_show_procedural_loading(const QString& text)
{
    QWidget* page = stackedWidget_2->currentWidget();
    if (!page)
        return;
    // The overlay is built once, on first use, and later moved to whichever page is current.
    if (!procedural_loading_overlay) {
        procedural_loading_overlay = new QFrame(page);
        procedural_loading_overlay->setObjectName(QStringLiteral("procedural_loading_overlay"));
        procedural_loading_overlay->setStyleSheet(QStringLiteral("QFrame { background-color: rgba(0, 0, 0, 180); }"));
        auto* column = new QVBoxLayout(procedural_loading_overlay);
        column->setAlignment(Qt::AlignCenter);
        procedural_loading_label = new QLabel(procedural_loading_overlay);
        procedural_loading_label->setFixedSize(64, 64);
        procedural_loading_label->setPixmap(loading_pixmap);
        column->addWidget(procedural_loading_label, 0, Qt::AlignCenter);
        procedural_loading_text = new QLabel(text, procedural_loading_overlay);
        procedural_loading_text->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 16px; margin-top: 10px; }"));
        procedural_loading_text->setAlignment(Qt::AlignCenter);
        column->addWidget(procedural_loading_text, 0, Qt::AlignCenter);
    } else {
        // Changing the parent hides a widget, so the show() below is needed even if the overlay
        // was visible before.
        if (procedural_loading_overlay->parentWidget() != page)
            procedural_loading_overlay->setParent(page);
        procedural_loading_text->setText(text);
    }
    procedural_loading_overlay->setGeometry(page->rect());
    procedural_loading_overlay->show();
    // A reused overlay may lie beneath its siblings on the page; raising it makes it cover them.
    procedural_loading_overlay->raise();
    rotation_angle = 0;
    // Ticks every 20 ms until _hide_procedural_loading stops it.
    rotation_timer->start(20);
    // Paint now; user input waits, so no second start can slip in meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MyWindow2::_set_procedural_loading_text(const QString& text)
{
    // An empty progress text leaves the last message standing. The label is null until the overlay
    // has been shown once.
    if (!text.isEmpty() && procedural_loading_text)
        procedural_loading_text->setText(text);
}

void MyWindow2::_hide_procedural_loading()
{
    rotation_timer->stop();
    if (procedural_loading_overlay)
        procedural_loading_overlay->hide();
    // Repaints at once, because the caller goes on to wait for the planner thread and may then
    // open a modal dialog.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ----- starting a run --------------------------------------------------------------------------------------

void MyWindow2::_start_procedural_flow()
{
    const QString title = t("procedural_planning_dialog_title");
    // The pointer is cleared in _on_procedural_plan_done, so a second trigger is ignored until the
    // result has arrived.
    if (_procedural_planner_thread) {
        logger().info(u("[Procedural] 规划进行中，忽略重复触发"));
        return;
    }

    // 1. The inputs.
    const QString rule = plainTextEdit->toPlainText().trimmed();
    if (rule.isEmpty()) {
        modal().warn(this, title, t("procedural_empty_rule"));
        return;
    }
    const QString outputField = lineEdit->text().trimmed();
    if (outputField.isEmpty()) {
        modal().warn(this, title, t("ui_存储目录不能为空"));
        return;
    }
    const QString output = absoluteClean(outputField);

    QStringList folders = _resolve_procedural_sources();
    if (folders.isEmpty())
        return;
    for (QString& folder : folders)
        folder = absoluteClean(folder);
    // The planner takes a single source root, so the folders need a common base. A failure here is
    // reported as folders lying on different disks.
    const Result<QString> base = compute_source_base(folders);
    if (!base.ok()) {
        modal().warn(this, title, u("选中的文件夹分布在不同磁盘，无法一起整理。\n请把它们放到同一磁盘下再试。"));
        return;
    }
    const QString sourceRoot = absoluteClean(base.value());
    // The same folder under another spelling (a link, a bind mount) is the same folder: compared by identity.
    const auto sameFolder = [&output](const QString& folder) {
        const auto identity = fileIdentity(folder);
        // The test that identity is set matters: without it, two paths that both yield no identity
        // would compare equal, and different folders would be refused as the same one.
        return caseNormalised(folder) == caseNormalised(output) || (identity && identity == fileIdentity(output));
    };
    // The common base is tested as well as the chosen folders. If /a/x and /a/y share the base /a,
    // an output of /a matches neither folder yet is still refused. An output folder below a source
    // folder passes this test.
    if (sameFolder(sourceRoot) || std::any_of(folders.begin(), folders.end(), sameFolder)) {
        modal().warn(this, title, t("procedural_output_must_differ_from_source"));
        return;
    }

    // 2. The files, and what earlier runs did with them.
    std::vector<FileEntry> files;
    try {
        files = collect_source_files_multi(folders, true, sourceRoot, output);
    } catch (...) {
        modal().critical(this, title, Error::fromCurrentException().text());
        return;
    }
    if (files.empty()) {
        modal().warn(this, title, u("选中的文件夹里没有可处理的文件。"));
        return;
    }
    const int total = static_cast<int>(files.size());
    QSet<QString> doneNames = ProceduralProgress::load_done(folders);
    // Counts the current files whose names are recorded, not the size of the record, which may
    // also hold names no longer present. With 10 files and 12 recorded names, 9 of them present,
    // done is 9 and remaining is 1; remaining can never fall below zero.
    int done = static_cast<int>(std::count_if(files.begin(), files.end(), [&](const FileEntry& f) { return doneNames.contains(f.name); }));
    int remaining = total - done;
    const int cap = MAX_FILES_V1;
    QSet<QString> exclude;
    bool truncate = false;

    // Everything was handled before, so going on means starting over. Refusing keeps the recorded
    // progress.
    if (remaining == 0 && done > 0) {
        const auto answer = modal().ask(this, QMessageBox::Question, title,
                                        u("这些文件夹的 ") + QString::number(total) + u(" 个文件上次已全部整理完成。\n\n是否清除进度、从头重新整理？"),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        ProceduralProgress::clear(folders);
        // The local copy is reset together with the stored progress; otherwise the names would end
        // up in exclude further down and the new run would skip them all. With done at 0 the code
        // below treats this as a first run, so a total above the cap still brings its own
        // question.
        doneNames.clear();
        done = 0;
        remaining = total;
    }
    if (remaining > cap) {
        if (done > 0) {
            // If the cap were 500, then 900 files with 300 done would leave 600, and the message
            // would offer files 301 to 800.
            const int choice = modal().choose(
                this, QMessageBox::Question, title,
                u("共 ") + QString::number(total) + u(" 个文件，已整理 ") + QString::number(done) + u(" 个。\n\n本次整理接下来的 ")
                    + QString::number(cap) + u(" 个（第 ") + QString::number(done + 1) + u(" ~ ") + QString::number(done + cap)
                    + u(" 个），其余的下次再继续。"),
                {{u("继续整理下一批"), QMessageBox::AcceptRole},
                 {u("从头重新整理"), QMessageBox::DestructiveRole},
                 {u("取消"), QMessageBox::RejectRole}});
            // The choice is the position in the button list above, so the two must keep the same
            // order. Any value other than 0 or 1 ends the flow.
            if (choice == 0) {
                exclude = doneNames;
            } else if (choice == 1) {
                // The exclude set stays empty here, so files handled earlier are planned again.
                ProceduralProgress::clear(folders);
            } else {
                return;
            }
            // Both accepted answers leave more files than the cap: continuing leaves remaining,
            // starting over leaves total, which is at least as large.
            truncate = true;
        } else {
            const auto answer = modal().ask(
                this, QMessageBox::Question, title,
                u("检测到 ") + QString::number(total) + u(" 个文件，超过本次处理上限 ") + QString::number(cap) + u(" 个。\n\n是否只整理前 ")
                    + QString::number(cap) + u(" 个文件（按文件名顺序）？\n其余文件下次会自动接着这次的位置继续整理。"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
            truncate = true;
        }
    } else {
        // What is left fits under the cap, so truncate stays false. A first run goes ahead without
        // a question.
        if (done > 0) {
            // This question defaults to Yes, unlike those that clear progress or cut the list,
            // which default to No.
            const auto answer = modal().ask(this, QMessageBox::Question, title,
                                            u("上次已整理 ") + QString::number(done) + u(" 个，本次整理剩余的 ") + QString::number(remaining)
                                                + u(" 个（可全部整理完）。\n是否继续？"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer != QMessageBox::Yes)
                return;
        }
        exclude = doneNames;
    }

    // 3. The output folder, the mode and the model connection.
    if (!QFileInfo(output).isDir()) {
        const Status made = makeFolder(output);
        if (!made) {
            modal().critical(this, title, u("无法创建输出目录: ") + made.error().text());
            return;
        }
    }
    const QString mode = radioButton_3->isChecked() ? QStringLiteral("copy") : QStringLiteral("move");

    TaskOptions options;
    try {
        Result<TaskOptions> built = Common::getOptionData({sourceRoot}, false, false);
        if (!built.ok()) {
            modal().critical(this, title, built.error().text());
            return;
        }
        options = built.value();
    } catch (...) {
        modal().critical(this, title, u("配置错误: ") + Error::fromCurrentException().text());
        return;
    }

    // The orchestrator only resolves and tests the connection; planning talks to the model through its own factory.
    TaskOrchestrator orchestrator(options);
    QStringList initMessages;
    bool connected = false;
    try {
        connected = orchestrator.init([&initMessages](const QString& message) { initMessages << message; });
    } catch (...) {
        // A thrown failure joins the collected messages, so it reaches the user through the same
        // dialog as a plain false result.
        initMessages << Error::fromCurrentException().text();
    }
    // Both tests are needed: aiinfo is dereferenced just below.
    if (!connected || !orchestrator.aiinfo) {
        const QString failTitle = t("procedural_ai_init_failed");
        modal().critical(this, failTitle, initMessages.isEmpty() ? failTitle : initMessages.join(QLatin1Char('\n')));
        return;
    }
    // A copy, because the orchestrator is local and ends with this method while the planner goes
    // on working.
    const ModelConnectionRecord connection = *orchestrator.aiinfo;

    AIConfig config;
    config.llm_type = QStringLiteral("custom");
    config.model_name = connection.model;
    config.api_base = connection.url;
    config.api_key = connection.key;
    config.max_tokens = 8000;
    auto factory = std::make_shared<AIClientFactory>(config);
    // The plan's language follows the interface language; anything other than English gives
    // Chinese.
    const QString planLanguage = language == TranslationManager::kEnglish ? QStringLiteral("English") : QStringLiteral("Chinese");

    // Content extraction is optional: if its setup throws, the pointer stays null and the run
    // continues with file names alone.
    std::shared_ptr<ContentExtractor> extractor;
    try {
        ExtractorConfig extract;
        extract.api_key = connection.key;
        extract.moonshot_key = orchestrator.moonshot_info ? orchestrator.moonshot_info->key : QString();
        const auto islocal = options.find("islocal");
        // Either a built-in model address or a true islocal option makes the extraction local. A
        // missing option, or one that is not a boolean, counts as false rather than throwing and
        // losing the whole extractor.
        extract.is_local = isBuiltinModelAddress(connection.url)
            || (islocal != options.end() && islocal->is_boolean() && islocal->get<bool>());
        const auto picMode = options.find("pic_mode");
        // A missing or non-text option falls back to auto.
        extract.image_recognition_method = picMode != options.end() && picMode->is_string()
            ? QString::fromStdString(picMode->get<std::string>())
            : QStringLiteral("auto");
        const auto online = options.find("onlinemodel");
        if (online != options.end() && online->is_string())
            extract.online_model = QString::fromStdString(online->get<std::string>());
        extract.api_base = connection.url;
        extract.model_name = connection.model;
        extract.doubao_info = orchestrator.doubao_info;
        extract.moonshot_info = orchestrator.moonshot_info;
        extract.speed_mode = true;
        extractor = std::make_shared<ContentExtractor>(extract);
    } catch (...) {
        logger().warning(u("[Procedural] 图片内容识别初始化失败，退化为仅按文件名规划: ") + Error::fromCurrentException().text());
        extractor.reset();
    }
    // The planner is shared between the worker and _procedural_pending, so it lives as long as
    // either of them holds it.
    auto planner = std::make_shared<const ProcedurePlanner>(factory, planLanguage, 3, 120, extractor);

    // 4. The planner thread. Not a child of the window: it deletes itself (and the worker) once it has ended.
    ProceduralPlannerWorker::Run run{rule, sourceRoot, output, mode, truncate, folders, exclude, cap};
    // Created without a parent, since Qt does not move an object that has one to another thread.
    auto* worker = new ProceduralPlannerWorker(planner, run);
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("ProceduralPlanner"));
    worker->moveToThread(thread);
    // The worker belongs to the new thread by now, so run() executes there and not on the window's
    // thread.
    connect(thread, &QThread::started, worker, &ProceduralPlannerWorker::run);
    // Qt still carries out deferred deletions for a thread that is finishing, so the worker is
    // deleted even though its event loop has ended. The thread object itself belongs to the
    // window's thread and is deleted there.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Queued, so the slots run on the window's thread, where widgets may be touched.
    connect(worker, &ProceduralPlannerWorker::finished, this, &MyWindow2::_on_procedural_plan_done, Qt::QueuedConnection);
    connect(worker, &ProceduralPlannerWorker::progress, this, &MyWindow2::_set_procedural_loading_text, Qt::QueuedConnection);
    _procedural_pending = ProceduralPending{thread, worker, planner, rule, sourceRoot, output, mode, folders};
    // Set before the overlay is shown, because showing it processes events, and a start triggered
    // from there must meet the guard at the top.
    _procedural_planner_thread = thread;
    _procedural_planner_worker = worker;

    _show_procedural_loading(t("procedural_planning_title"));
    logger().info(QStringLiteral("[Procedural] planner thread starting"));
    // Started last: the result cannot arrive before the overlay is up and the pending record is
    // filled.
    thread->start();
}

// ----- the plan's arrival ----------------------------------------------------------------------------------

void MyWindow2::_on_procedural_plan_done(const std::shared_ptr<Plan>& plan, const QString& error)
{
    logger().info(QStringLiteral("[Procedural] plan done: error=") + (error.isEmpty() ? QStringLiteral("False") : QStringLiteral("True"))
                  + QStringLiteral(" mkdir=") + (plan ? QString::number(plan->mkdir_count()) : QString())
                  + QStringLiteral(" copy=") + (plan ? QString::number(plan->copy_count()) : QString()));

    // Taken out before the overlay is hidden, since hiding it processes events; whatever runs
    // there already finds no pending run.
    const std::optional<ProceduralPending> pending = std::exchange(_procedural_pending, std::nullopt);
    _hide_procedural_loading();
    if (QThread* thread = _procedural_planner_thread.data()) {
        // The return of run() does not end the thread, whose event loop keeps going until it is
        // told to quit. Quitting leads to the thread's finished signal, which deletes the worker
        // and the thread.
        thread->quit();
        thread->wait(3000); // run() has returned or is returning; a late end is harmless
    }
    // Cleared before the preview opens; otherwise Regenerate would be ignored as a second start.
    _procedural_planner_thread = nullptr;
    _procedural_planner_worker = nullptr;

    // A cancellation arrives as a non-empty error text, so it must be recognised before the
    // general error test, which would show it in a dialog.
    if (error == ProceduralPlannerWorker::CANCELLED) {
        logger().info(QStringLiteral("[Procedural] planning cancelled by user"));
        return;
    }
    if (!error.isEmpty() || !plan) {
        modal().critical(this, t("procedural_plan_error"), error);
        return;
    }
    // The folders are those recorded at the start of the run, not read again from the list, which
    // may have changed since.
    _show_procedural_preview(*plan, pending ? pending->source_folders : QStringList());
}

// Regenerate closes the dialog and runs the whole flow again with the current rule and output field.
void MyWindow2::_show_procedural_preview(const Plan& plan, const QStringList& source_folders)
{
    const QString previewLanguage = language == TranslationManager::kEnglish ? QStringLiteral("English") : QStringLiteral("Chinese");
    bool regenerate = false;
    {
        ProceduralPreviewDialog dialog(plan, this, previewLanguage, source_folders, &modal());
        connect(&dialog, &ProceduralPreviewDialog::regenerate_requested, &dialog, [&dialog, &regenerate] {
            // The handler only records the wish. The new run starts after the block below has
            // destroyed this dialog, so an old preview never stays open beneath the new run.
            regenerate = true;
            dialog.accept();
        });
        // When a runner is set it takes the place of exec(), and the regenerate flag is still
        // honoured once it returns.
        if (procedural_preview_runner)
            procedural_preview_runner(dialog, plan);
        else
            dialog.exec();
    }
    // The call returns once the new thread is started, and the next plan arrives through a queued
    // signal, so repeated regeneration does not nest one preview inside another.
    if (regenerate)
        _start_procedural_flow();
}

} // namespace zev
