// MyWindow2's shell: construction, `initial`, navigation, the job guard, the spinner, dragging and shutdown.
// The pages' members are in the other files of this folder (see main_window.h).
#include "app/main_window.h"

#include "app/app_constants.h"
#include "app/web_addresses.h"
#include "common/error.h"
#include "extract/multimodal_ai_service.h"
#include "foundation/common.h"
#include "foundation/config_store.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "jobs/stoppable_job.h"
#include "older/cache_manager.h"
#include "search/file_search_db.h"
#include "search/search_index_build.h"
#include "search/search_query_runner.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/forms/contact_address.h"
#include "ui/widgets/caption_fitter.h"
#include "ui/widgets/screen_fit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace zev {

namespace {

const QString kUnselectedLook = QStringLiteral("QPushButton{background-color: rgba(0, 0, 0, 0)}");
const QString kLockedLook = QStringLiteral("QPushButton{background-color: rgba(0, 0, 0, 0); color: #666666;}");

struct NavigationEntry {
    NavPage page;
    const char* selectedIcon;
    const char* unselectedIcon;
};

// The navigation, in stack order.
constexpr std::array<NavigationEntry, 5> kNavigation { {
    { NavPage::Organise, "shouye.png", "shouye_gray.png" },
    { NavPage::Rename, "chong.png", "chong_gray.png" },
    { NavPage::Settings, "shezhi.png", "shezhi_gray.png" },
    { NavPage::Search, "shouye.png", "shouye_gray.png" },
    { NavPage::Extract, "shouye.png", "shouye_gray.png" },
} };

// A missing icon file gives an empty icon.
QIcon navigationIcon(const char* fileName)
{
    return QIcon(get_resource_path(QStringLiteral("images/") + QString::fromLatin1(fileName)));
}

QString describeCurrentException()
{
    return Error::fromCurrentException().describe();
}

// The configured language: "english" for "english" or "English", else "chinese".
QString configuredLanguage()
{
    auto config = Common::getConfig();
    if (config.ok() && isEnglishLanguage(config.value().value(QStringLiteral("language"))))
        return TranslationManager::kEnglish;
    return TranslationManager::kChinese;
}

} // namespace

MyWindow2::MyWindow2(WindowOptions options)
    : QMainWindow(nullptr)
    , m_options(std::move(options))
    , m_modal(m_options.modal ? m_options.modal : std::make_shared<WidgetModalSeam>())
    , m_cache(m_options.cache ? m_options.cache : &cache_manager())
{
    // 1. The form.
    setupUi(this);

    // 2. The state records start with their initial values (see window_state.h).

    // 3. Services: the search index first, then the organise page's intake, then the vision services.
    file_search_db = std::make_unique<FileSearchDB>(m_options.searchIndexPath);
    start_search_index_build();
    create_intake_services();
    cost_controller = std::make_shared<CostController>(50.0);
    multimodal_service = std::make_unique<MultimodalAIService>(std::nullopt, cost_controller);

    // 4. The intake services' signals to the organise page.
    connect_intake_services();

    // 5. The file trees.
    init_tree_widgets();

    // 6. The spinner.
    build_spinner();

    // 7. Frameless.
    setWindowFlag(Qt::FramelessWindowHint, true);

    // 8. The organise page's source list.
    treeWidget_2->setAcceptDrops(true);
    treeWidget_2->setDragEnabled(true);
    treeWidget_2->setHeaderLabels({ QStringLiteral("文件列表"), QStringLiteral("操作") });
    treeWidget_2->header()->setStretchLastSection(false);
    treeWidget_2->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    treeWidget_2->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    treeWidget_2->setColumnWidth(1, 50);

    // 9.
    delete_button_style = QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; margin: 0px; }"
                                         "QPushButton:hover { background: rgba(255, 255, 255, 0.1); }");

    // 10.
    connect(btn_web_2, &QPushButton::clicked, this, &MyWindow2::slot_web);
    connect(treeWidget_2, &QTreeWidget::itemClicked, this, &MyWindow2::on_tree_item_clicked);
    setAcceptDrops(true);

    // 11. The rename job's progress carrier.
    create_status_signal();

    // 12.
    initial();
    build_caption_fitter();

    // 13.
    fit_to_screen();
}

// The window is 1400x900 and cannot be resized. Where the screen's free area is smaller, the window takes that
// area instead and its page stack scrolls: the stack keeps the size it has in a 1400x900 window, so no page is
// squeezed and the title row's buttons stay in sight. Either way the window opens centred on the area.
void MyWindow2::fit_to_screen()
{
    const int titleBarHeight = frame_4->sizeHint().height() + std::max(0, verticalLayout_3->spacing());
    stackedWidget->setMinimumSize(QSize(1400 - frame_2->maximumWidth(), 900 - titleBarHeight));
    fitIntoScreen(this);
}

// Captions keep their whole text in both languages: the options sub-page's rows are placed by hand, so the
// fitter moves their widgets along when a text needs more room.
void MyWindow2::build_caption_fitter()
{
    caption_fitter = new CaptionFitter(this);
    caption_fitter->add_row({ label_35, layoutWidget2 }, 10);
    caption_fitter->add_row({ checkBox, checkBox_folder_classify, checkBox_dedup, label_63, layoutWidget }, 10);
    caption_fitter->add_row({ label_32, splitter }, 10);
}

MyWindow2::~MyWindow2()
{
    // A window destroyed without its close (tests) waits for the search index's build too, whatever its
    // waits are; a build that does not stop in time runs on, on its own connection, and keeps the store whole.
    if (QThread* build = search_index_build_thread.data()) {
        search_index_build_thread->request_stop();
        build->wait(QDeadlineTimer(5000));
    }
}

void MyWindow2::build_spinner()
{
    loading_overlay = new QFrame(treeWidget_2);
    loading_overlay->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 180);"));
    loading_overlay->hide();
    auto* overlayLayout = new QVBoxLayout(loading_overlay);
    loading_label = new QLabel(loading_overlay);
    loading_label->setFixedSize(64, 64);
    overlayLayout->addWidget(loading_label, 0, Qt::AlignCenter);

    const QPixmap source(QStringLiteral(":/imgs/loading.png"));
    loading_pixmap = source.isNull() ? QPixmap(64, 64) : source.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (source.isNull())
        loading_pixmap.fill(Qt::transparent);
    canvas = QPixmap(91, 91);
    canvas.fill(Qt::transparent);
    rotation_timer = new QTimer(this);
    connect(rotation_timer, &QTimer::timeout, this, &MyWindow2::rotate_loading_icon);
}

void MyWindow2::initial()
{
    // 1. Language and the title line.
    language = configuredLanguage();
    translation_manager().set_language(language);
    set_title_label();

    // 2. The organise page's buttons.
    initial_organise_connections();

    // 3. Minimise (the form already hides on this click and closes on pushButton_4).
    connect(pushButton_5, &QPushButton::clicked, this, &QWidget::showMinimized);

    // 4. Navigation.
    connect(btn1, &QPushButton::clicked, this, &MyWindow2::show_page1);
    connect(btn2, &QPushButton::clicked, this, &MyWindow2::show_page2);
    connect(btn3, &QPushButton::clicked, this, &MyWindow2::show_page3);
    connect(btn_search, &QPushButton::clicked, this, &MyWindow2::show_page_search);
    connect(btn_extract, &QPushButton::clicked, this, &MyWindow2::show_page_extract);

    // 5.
    _mouse_pos.reset();
    initial_rename_connections();
    current_step = 2;
    setAcceptDrops(true);

    // 6. The organise page's step bar.
    label_47->setPixmap(QPixmap(QStringLiteral(":/imgs/编组 5(1).png")));
    label_48->setStyleSheet(QStringLiteral("color:#929292;font-size:16px;"));
    plainTextEdit_2->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    plainTextEdit_2->hide();
    pushButton_9->hide();

    // 7.
    initial_rename_drop_area();
    initial_prompt_send_connection();

    // 8.-9. The guide button and the foot of the navigation column.
    build_guide_button();

    // 10.-16. The settings page.
    initial_settings_save_connection();
    load_settings_fields();
    initdata();
    initial_language_box();
    create_settings_extra_buttons();
    initial_model_selection();
    load_saved_prompts();

    // 17.
    initial_folder_classify_connection();

    // 18. The built-in models are reloaded a second after start.
    initial_local_model_autoload();

    // 19. Last: it selects the plan mode when the organise prompt box, filled in step 16, holds text.
    _setup_procedural_mode_ui();
}

void MyWindow2::set_title_label()
{
    label_5->setText(QStringLiteral("ZevorurUD") + VERSION + QStringLiteral("：")
                     + zev::tr(QStringLiteral("一键告别文件杂乱。你的文件，ZevorurUD来管理")));
}

void MyWindow2::build_guide_button()
{
    guide_button = new QPushButton(frame_2);
    guide_button->setObjectName(QStringLiteral("guide_button"));
    guide_button->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; color: #19AF39; font-size: 16px; text-align: center;"
        " padding: 5px 10px; text-decoration: underline; } QPushButton:hover { color: #FFFFFF; }"));
    guide_button->setIcon(QIcon(QStringLiteral(":/imgs/问号.svg")));
    guide_button->setIconSize(QSize(18, 18));
    guide_button->setText(zev::tr(QStringLiteral("guide")));
    guide_button->setCursor(Qt::PointingHandCursor);
    connect(guide_button, &QPushButton::clicked, this, &MyWindow2::open_guide);

    btn_web_2->setStyleSheet(QStringLiteral(
        "QPushButton { color: #19AF39; font-size: 14px; background: transparent; border: none; padding-left: 0px;"
        " text-align: center; height: 25px; text-decoration: underline; }"
        " QPushButton:hover { color: #FFFFFF; background: transparent; }"));

    verticalLayout_2->addStretch();
    verticalLayout_2->addWidget(guide_button);
    verticalLayout_2->addSpacing(10);
    verticalLayout_2->removeWidget(frame_9);
    verticalLayout_2->addWidget(frame_9);

    // An address that is empty has nothing to open.
    const bool english = language == TranslationManager::kEnglish;
    guide_button->setVisible(!(english ? WebAddresses::enguideurl() : WebAddresses::guideurl()).isEmpty());
    btn_web_2->setVisible(!contactPageAddress().isEmpty());
}

// ----- navigation ------------------------------------------------------------------------------------------

QPushButton* MyWindow2::navigation_button(NavPage page) const
{
    switch (page) {
    case NavPage::Organise:
        return btn1;
    case NavPage::Rename:
        return btn2;
    case NavPage::Settings:
        return btn3;
    case NavPage::Search:
        return btn_search;
    case NavPage::Extract:
        return btn_extract;
    }
    return nullptr;
}

void MyWindow2::set_buttons()
{
    for (const NavigationEntry& entry : kNavigation) {
        QPushButton* button = navigation_button(entry.page);
        button->setStyleSheet(kUnselectedLook);
        button->setIcon(navigationIcon(entry.unselectedIcon));
    }
}

void MyWindow2::select_navigation_button(NavPage page)
{
    const NavigationEntry& entry = kNavigation[static_cast<std::size_t>(page)];
    QPushButton* button = navigation_button(page);
    button->setStyleSheet(home_btns_clicked);
    button->setIcon(navigationIcon(entry.selectedIcon));
}

void MyWindow2::show_page_search()
{
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Search));
    set_buttons();
    select_navigation_button(NavPage::Search);
    search_page_shown();
}

void MyWindow2::show_page_extract()
{
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Extract));
    set_buttons();
    select_navigation_button(NavPage::Extract);
    extract_page_shown();
}

void MyWindow2::show_operation_conflict_message(const QString& running_operation)
{
    const bool chinese = language == TranslationManager::kChinese;
    const bool rename = running_operation == QStringLiteral("重命名");
    const bool organise = running_operation == QStringLiteral("文件整理");
    QString text;
    if (chinese) {
        if (rename)
            text = QStringLiteral("重命名操作正在进行中，请等待完成后再切换到其他页面。\n\n您可以：\n• 等待重命名完成\n• 点击重新命名按钮取消当前操作");
        else if (organise)
            text = QStringLiteral("文件整理操作正在进行中，请等待完成后再切换到其他页面。\n\n您可以：\n• 等待整理完成\n• 点击取消按钮停止当前操作");
        else
            text = running_operation + QStringLiteral("操作正在进行中，请等待完成后再切换页面。");
        modal().inform(this, QStringLiteral("操作冲突"), text);
        return;
    }
    if (rename)
        text = QStringLiteral("File renaming is in progress. Please wait for completion before switching pages.\n\nYou can:\n"
                              "• Wait for renaming to complete\n• Click 'Rename Again' to cancel current operation");
    else if (organise)
        text = QStringLiteral("File organization is in progress. Please wait for completion before switching pages.\n\nYou can:\n"
                              "• Wait for organization to complete\n• Click 'Cancel' to stop current operation");
    else
        text = running_operation + QStringLiteral(" operation is in progress. Please wait for completion before switching pages.");
    modal().inform(this, QStringLiteral("Operation Conflict"), text);
}

// ----- the job guard ---------------------------------------------------------------------------------------

void MyWindow2::set_tab_buttons_enabled(bool enabled, bool exclude_current)
{
    const int current = stackedWidget->currentIndex();
    for (const NavigationEntry& entry : kNavigation) {
        const int index = static_cast<int>(entry.page);
        if (exclude_current && index == current)
            continue;
        QPushButton* button = navigation_button(entry.page);
        button->setEnabled(enabled);
        if (!enabled) {
            button->setStyleSheet(kLockedLook);
        } else if (index != current) {
            button->setStyleSheet(kUnselectedLook);
            button->setIcon(navigationIcon(entry.unselectedIcon));
        } else {
            button->setStyleSheet(home_btns_clicked);
            button->setIcon(navigationIcon(entry.selectedIcon));
        }
    }
}

void MyWindow2::begin_job(bool organise, QThread* thread, QObject* worker)
{
    thread_status.file_organization_running = organise;
    thread_status.file_rename_running = !organise;
    thread_status.current_scanner_thread = thread;
    thread_status.current_scanner = worker;
    set_tab_buttons_enabled(false, true);
}

void MyWindow2::reset_thread_status()
{
    thread_status = ThreadStatus {};
}

bool MyWindow2::wait_for_thread(QThread* thread, int ms)
{
    if (m_options.waitForThread)
        return m_options.waitForThread(thread, ms);
    return thread->wait(QDeadlineTimer(ms));
}

void MyWindow2::stop_current_thread()
{
    try {
        QThread* thread = thread_status.current_scanner_thread;
        QObject* worker = thread_status.current_scanner;
        if (thread && thread->isRunning()) {
            logger().info(QStringLiteral("正在请求停止工作线程..."));
            if (auto* job = dynamic_cast<StoppableJob*>(worker))
                job->request_stop();
            // Never terminated: a thread that outlives the wait runs to its end (its end handler resets the
            // guard then) or ends with the process.
            if (wait_for_thread(thread, 10000))
                logger().info(QStringLiteral("工作线程已正常停止"));
            else
                logger().warning(QStringLiteral("线程未能在10秒内正常结束，将在后台继续运行直到完成"));
        }
    } catch (...) {
        logger().error(QStringLiteral("停止线程时出错: ") + describeCurrentException());
    }
    reset_thread_status();
    set_tab_buttons_enabled(true);
}

void MyWindow2::error_msg(const QString& msg)
{
    modal().inform(this, QStringLiteral("错误"), msg);
}

void MyWindow2::on_thread_finished()
{
    if (progressBar->value() < 100)
        update_progress(100);
}

// ----- the spinner -----------------------------------------------------------------------------------------

void MyWindow2::rotate_loading_icon()
{
    rotation_angle = (rotation_angle + 10) % 360;
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(center_point);
        painter.rotate(rotation_angle);
        painter.translate(-center_point);
        painter.drawPixmap(draw_point, loading_pixmap);
    }
    const int offset = (91 - 64) / 2;
    const QPixmap frame = canvas.copy(offset, offset, 64, 64);
    loading_label->setPixmap(frame);
    if (page4_loading_label)
        page4_loading_label->setPixmap(frame);
    if (procedural_loading_label)
        procedural_loading_label->setPixmap(frame);
}

void MyWindow2::show_loading()
{
    loading_overlay->setGeometry(treeWidget_2->rect());
    loading_overlay->show();
    loading_overlay->raise();
    rotation_timer->start(20);
    QCoreApplication::processEvents();
}

void MyWindow2::hide_loading()
{
    rotation_timer->stop();
    loading_overlay->hide();
    QCoreApplication::processEvents();
}

// ----- addresses -------------------------------------------------------------------------------------------

void MyWindow2::open_address(const QString& address)
{
    if (address.isEmpty())
        return;
    const QUrl url(address);
    if (m_options.openUrl)
        m_options.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void MyWindow2::slot_web()
{
    open_address(contactPageAddress());
}

void MyWindow2::open_guide()
{
    open_address(language == TranslationManager::kEnglish ? WebAddresses::enguideurl() : WebAddresses::guideurl());
}

// ----- dragging the frameless window -----------------------------------------------------------------------

void MyWindow2::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        _mouse_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
    }
}

void MyWindow2::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::LeftButton && _mouse_pos) {
        move(event->globalPosition().toPoint() - *_mouse_pos);
        event->accept();
    }
}

void MyWindow2::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        _mouse_pos.reset();
        event->accept();
    }
}

// ----- shutdown --------------------------------------------------------------------------------------------

void MyWindow2::closeEvent(QCloseEvent* event)
{
    if (m_closed) { // the clean-up runs once
        event->accept();
        return;
    }
    m_closed = true;
    try {
        logger().info(QStringLiteral("程序关闭中，正在清理资源..."));
        if (search_runner) // the search under way ends now, rather than read on through the waits below
            search_runner->stop();

        try {
            stop_organise_folder_scan();
            logger().info(QStringLiteral("异步扫描器已停止"));
        } catch (...) {
            logger().warning(QStringLiteral("停止异步扫描器时出错: ") + describeCurrentException());
        }

        try {
            QThread* thread = thread_status.current_scanner_thread;
            if (thread && thread->isRunning()) {
                logger().info(QStringLiteral("正在等待工作线程完成..."));
                // Interrupted, not cancelled: an organise job keeps its checkpoint for the next start.
                if (auto* job = dynamic_cast<StoppableJob*>(thread_status.current_scanner.data()))
                    job->request_interrupt();
                // Never terminated (that can leave a log, the checkpoint or SQLite locked): a thread still
                // running ends with the process, which ends at once after the event loop.
                if (wait_for_thread(thread, 5000))
                    logger().info(QStringLiteral("工作线程已正常结束"));
                else
                    logger().warning(QStringLiteral("线程未能在5秒内正常结束"));
            }
        } catch (...) {
            logger().warning(QStringLiteral("等待工作线程时出错: ") + describeCurrentException());
        }

        try {
            m_cache->clear_cache();
            logger().info(QStringLiteral("缓存已清理"));
        } catch (...) {
            logger().warning(QStringLiteral("清理缓存时出错: ") + describeCurrentException());
        }

        try {
            if (file_search_state.scanner) {
                if (auto* scanner = dynamic_cast<StoppableJob*>(file_search_state.scanner.data()))
                    scanner->request_stop();
                QThread* scan = file_search_state.scan_thread;
                if (scan && scan->isRunning())
                    wait_for_thread(scan, 3000);
                logger().info(QStringLiteral("文件搜索扫描线程已停止"));
            }
        } catch (...) {
            logger().warning(QStringLiteral("停止文件搜索线程时出错: ") + describeCurrentException());
        }

        try {
            stop_search_index_build(3000);
            if (file_search_db)
                file_search_db->close();
        } catch (...) {
        }

        reset_thread_status();
        logger().info(QStringLiteral("资源清理完成"));
    } catch (...) {
        logger().error(QStringLiteral("关闭时清理资源出错: ") + describeCurrentException());
    }
    event->accept();
}

} // namespace zev
