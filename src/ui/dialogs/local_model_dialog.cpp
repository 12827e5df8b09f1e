/*
 * Shows a modal window in which the user downloads, loads, tests, unloads and deletes local text
 * and vision models and sets how they are loaded. Both model kinds share one set of methods: a
 * Kind argument picks the tab widgets, the cached rows and the model object in m_runtime. Slow
 * work runs in worker threads, whose queued signals bring progress and results back to the GUI
 * thread. m_download and m_load mark a running download or load and are cleared when the result
 * arrives, so one of each runs at a time across both kinds. Each worker is counted by adopt(), and
 * dispose() puts off deleting the dialog until that count is zero.
 */
#include "dialogs/local_model_dialog.h"

#include "common/error.h"
#include "dialogs/local_model_threads.h"
#include "dialogs/modal_seam.h"
#include "foundation/logger.h"
#include "models/local_model.h"
#include "models/local_vision_model.h"
#include "widgets/screen_fit.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zev {

namespace {

const QString kNotLoaded = QStringLiteral("⚠ 未加载");
const QString kYellow = QStringLiteral("#ffcc00");
const QString kGreen = QStringLiteral("#19AF39");
const QString kRed = QStringLiteral("#ff6b6b");
// Shared by build() and the end of a test, so the button gets back exactly the caption it started
// with.
const QString kTestCaption = QStringLiteral("🔗 测试");

// The #localModelPanel and #section selectors match object names set in build(). Renaming either
// side alone silently drops the styling.
const QString kSheet = QStringLiteral(
    "QDialog{background-color:#1e1e1e;color:white;}\n"
    "QWidget#localModelPanel{background-color:#1e1e1e;}\n"
    "QScrollArea{background-color:#1e1e1e;border:none;}\n"
    "QLabel{color:white;}\n"
    "QFrame#section{background-color:#252525;border:1px solid #3a3a3a;border-radius:6px;}\n"
    "QListWidget{background-color:#2a2a2a;color:white;border:1px solid #3a3a3a;}\n"
    "QListWidget::item:selected{background-color:#19AF39;}\n"
    "QTabWidget::pane{border:1px solid #3a3a3a;background-color:#252525;}\n"
    "QTabBar::tab{background-color:#2a2a2a;color:white;padding:6px 14px;}\n"
    "QTabBar::tab:selected{background-color:#19AF39;}\n"
    "QSpinBox{background-color:#2a2a2a;color:white;border:1px solid #3a3a3a;padding:2px 4px;}\n"
    "QProgressBar{background-color:#2a2a2a;border:1px solid #3a3a3a;border-radius:4px;color:white;text-align:center;}\n"
    "QProgressBar::chunk{background-color:#19AF39;}");

QString buttonSheet(const char* colour, const char* hover)
{
    // Both colours go into one arg() call, which fills %1 and %2 in a single pass. The disabled
    // colours are fixed, so every button made this way looks the same while it is disabled.
    return QStringLiteral("QPushButton{background-color:%1;color:white;font-weight:bold;font-size:11px;padding:5px 10px;"
                          "border:none;border-radius:4px;}\n"
                          "QPushButton:hover{background-color:%2;}\n"
                          "QPushButton:disabled{background-color:#444444;color:#666666;}")
        .arg(QLatin1String(colour), QLatin1String(hover));
}

QPushButton* rowButton(const QString& text, const char* colour, const char* hover, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(buttonSheet(colour, hover));
    return button;
}

// An empty path yields a fixed "unknown" word, so a status line never ends in a bare tick mark.
QString fileName(const QString& path)
{
    return path.isEmpty() ? QStringLiteral("未知") : QFileInfo(path).fileName();
}

// Divides by 1024 twice and keeps one decimal: 1572864 bytes become "1.5".
QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

// The order of the steps matters. build() creates the widgets that the refreshes fill, and
// check_runtime() comes last because each refresh rewrites the status line and would cover its red
// "runtime missing" text.
LocalModelDialog::LocalModelDialog(ModalSeam& modal, QWidget* parent, LocalModelRuntime runtime)
    : QDialog(parent)
    , m_modal(modal)
    , m_runtime(runtime.resolved())
{
    setObjectName(QStringLiteral("LocalModelDialog"));
    setWindowTitle(QStringLiteral("本地模型管理"));
    setModal(true);
    setMinimumSize(800, 780);
    resize(900, 850);
    setStyleSheet(kSheet);
    build();
    // Within the screen's free area, centred on the window it belongs to: on a screen lower than 850 the
    // dialog shrinks (its lists scroll) and its Close button stays in sight.
    fitIntoScreen(this, parent);
    // Each kind has its own try block, so a failure while listing text models is logged and the
    // vision list is still filled.
    try {
        refresh_model_list(Kind::Text);
    } catch (...) {
        logger().warning(QStringLiteral("刷新文本模型列表失败: ") + Error::fromCurrentException().text());
    }
    try {
        refresh_model_list(Kind::Vision);
    } catch (...) {
        logger().warning(QStringLiteral("刷新视觉模型列表失败: ") + Error::fromCurrentException().text());
    }
    check_runtime();
}

LocalModelDialog::~LocalModelDialog() = default;

// Creates the widgets from top to bottom and connects the buttons. The status labels must exist
// before the first setStatus() call, and the spin boxes before load_settings(), which therefore
// runs at the very end.
void LocalModelDialog::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QWidget(scroll);
    panel->setObjectName(QStringLiteral("localModelPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(6);

    auto* title = new QLabel(QStringLiteral("🤖 本地模型管理"), panel);
    title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:bold;color:#19AF39;"));
    column->addWidget(title);
    auto* note = new QLabel(QStringLiteral("下载本地AI模型，无需网络即可进行文件分类和图片识别。首次使用需下载模型文件，下载后可离线使用。"), panel);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("font-size:11px;color:#aaaaaa;"));
    column->addWidget(note);

    auto* statusSection = new QFrame(panel);
    statusSection->setObjectName(QStringLiteral("section"));
    auto* statusLayout = new QVBoxLayout(statusSection);
    statusLayout->addWidget(new QLabel(QStringLiteral("🔌 当前状态"), statusSection));
    // The label is taken as a reference to a pointer, so the new QLabel lands directly in
    // text.status or vision.status, where setStatus() looks it up later.
    auto statusRow = [&](const QString& caption, QLabel*& label) {
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(caption, statusSection));
        label = new QLabel(statusSection);
        row->addWidget(label, 1);
        statusLayout->addLayout(row);
    };
    statusRow(QStringLiteral("📝 文本模型:"), text.status);
    statusRow(QStringLiteral("📷 视觉模型:"), vision.status);
    column->addWidget(statusSection);
    setStatus(Kind::Text, kNotLoaded, kYellow);
    setStatus(Kind::Vision, kNotLoaded, kYellow);

    tabs = new QTabWidget(panel);
    tabs->setMinimumHeight(320);
    // Builds one tab and stores its widgets in the set belonging to that kind. The click handlers
    // capture kind by value because they run long after this lambda's parameters are gone.
    auto makeTab = [&](Kind kind, const QString& caption, const QString& tabNote) {
        KindWidgets& w = widgets(kind);
        auto* page = new QWidget(tabs);
        auto* layout = new QVBoxLayout(page);
        if (!tabNote.isEmpty()) {
            auto* label = new QLabel(tabNote, page);
            label->setWordWrap(true);
            layout->addWidget(label);
        }
        w.list = new QListWidget(page);
        w.list->setSelectionMode(QAbstractItemView::SingleSelection);
        w.list->setMinimumHeight(120);
        layout->addWidget(w.list, 1);
        auto* row = new QHBoxLayout();
        w.download = rowButton(QStringLiteral("⬇ 下载"), "#19AF39", "#16973a", page);
        w.load = rowButton(QStringLiteral("🚀 加载"), "#007bff", "#0069d9", page);
        w.unload = rowButton(QStringLiteral("📤 卸载"), "#6c757d", "#5a6268", page);
        w.test = rowButton(kTestCaption, "#17a2b8", "#138496", page);
        w.remove = rowButton(QStringLiteral("🗑 删除"), "#dc3545", "#c82333", page);
        // Unload and test need a loaded model. They stay off until showLoadedState() or
        // on_load_finished() finds one.
        w.unload->setEnabled(false);
        w.test->setEnabled(false);
        for (QPushButton* b : {w.download, w.load, w.unload, w.test, w.remove})
            row->addWidget(b);
        row->addStretch(1);
        layout->addLayout(row);
        tabs->addTab(page, caption);
        connect(w.download, &QPushButton::clicked, this, [this, kind] { start_download(kind); });
        connect(w.load, &QPushButton::clicked, this, [this, kind] { load_selected(kind); });
        connect(w.unload, &QPushButton::clicked, this, [this, kind] { unload(kind); });
        connect(w.test, &QPushButton::clicked, this, [this, kind] { test(kind); });
        connect(w.remove, &QPushButton::clicked, this, [this, kind] { delete_selected(kind); });
    };
    makeTab(Kind::Text, QStringLiteral("📝 文本模型"), QString());
    makeTab(Kind::Vision, QStringLiteral("📷 视觉模型"), QStringLiteral("📷 视觉模型用于识别图片中的文字，加载后遇到图片时将自动使用。"));
    column->addWidget(tabs);

    // One progress area serves both kinds, which works because only one download runs at a time.
    // It stays hidden until start_download() shows it.
    progress_panel = new QFrame(panel);
    progress_panel->setObjectName(QStringLiteral("section"));
    auto* progressLayout = new QVBoxLayout(progress_panel);
    progress_label = new QLabel(QStringLiteral("等待下载..."), progress_panel);
    progress_bar = new QProgressBar(progress_panel);
    progress_bar->setFixedHeight(16);
    progress_bar->setRange(0, 100);
    cancel_button = rowButton(QStringLiteral("✕ 取消下载"), "#dc3545", "#c82333", progress_panel);
    cancel_button->setEnabled(false);
    progressLayout->addWidget(progress_label);
    progressLayout->addWidget(progress_bar);
    progressLayout->addWidget(cancel_button, 0, Qt::AlignLeft);
    progress_panel->hide();
    column->addWidget(progress_panel);
    connect(cancel_button, &QPushButton::clicked, this, &LocalModelDialog::cancel_download);

    auto* advanced = new QFrame(panel);
    advanced->setObjectName(QStringLiteral("section"));
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->addWidget(new QLabel(QStringLiteral("⚙ 高级设置"), advanced));
    auto* settingsRow = new QHBoxLayout();
    ctx_spin = new QSpinBox(advanced);
    ctx_spin->setRange(512, 32768);
    ctx_spin->setSingleStep(512);
    ctx_spin->setValue(4096);
    threads_spin = new QSpinBox(advanced);
    threads_spin->setRange(1, 32);
    const int processors = m_runtime.logical_processors();
    // Leaves one processor free but never goes below 2. With 8 processors the value is 7, with 1
    // it is 2, and an unknown count (0 or less) is treated as 4 and gives 3. The spin box caps
    // larger results at 32.
    threads_spin->setValue(std::max(2, (processors > 0 ? processors : 4) - 1));
    gpu_spin = new QSpinBox(advanced);
    gpu_spin->setRange(-1, 100);
    gpu_spin->setToolTip(QStringLiteral("-1=全部用GPU（自动），0=纯CPU，1-100=指定GPU层数"));
    gpu_label = new QLabel(advanced);
    // Detection supplies the default layer count and a label with three outcomes: green for a
    // usable NVIDIA GPU, amber when one is present but 0 layers are recommended, grey for CPU
    // mode. If detection throws, the count becomes 0, which is CPU only, and the dialog still
    // opens.
    try {
        const GpuDetectionRecord gpu = m_runtime.gpu_info();
        gpu_spin->setValue(gpu.recommended_gpu_layers);
        logger().info(QStringLiteral("🎮 GPU 自动检测: ") + gpu.message);
        if (gpu.has_nvidia_gpu && gpu.recommended_gpu_layers != 0) {
            gpu_label->setText(QStringLiteral("🎮 ") + gpu.gpu_name);
            gpu_label->setStyleSheet(QStringLiteral("color:#28a745;"));
        } else if (gpu.has_nvidia_gpu) {
            gpu_label->setText(QStringLiteral("⚠ ") + gpu.gpu_name + QStringLiteral("(需CUDA)"));
            gpu_label->setStyleSheet(QStringLiteral("color:#ffc107;"));
        } else {
            gpu_label->setText(QStringLiteral("CPU模式"));
            gpu_label->setStyleSheet(QStringLiteral("color:#6c757d;"));
        }
    } catch (...) {
        gpu_spin->setValue(0);
    }
    save_button = rowButton(QStringLiteral("💾 保存"), "#007bff", "#0069d9", advanced);
    settingsRow->addWidget(new QLabel(QStringLiteral("上下文长度:"), advanced));
    settingsRow->addWidget(ctx_spin);
    settingsRow->addWidget(new QLabel(QStringLiteral("CPU线程数:"), advanced));
    settingsRow->addWidget(threads_spin);
    settingsRow->addWidget(new QLabel(QStringLiteral("GPU层数:"), advanced));
    settingsRow->addWidget(gpu_spin);
    settingsRow->addWidget(gpu_label);
    settingsRow->addStretch(1);
    settingsRow->addWidget(save_button);
    advancedLayout->addLayout(settingsRow);
    column->addWidget(advanced);
    connect(save_button, &QPushButton::clicked, this, &LocalModelDialog::save_settings);

    auto* help = new QLabel(QStringLiteral("📝 文本模型：用于文件分类和重命名（推荐 Qwen2.5-1.5B）\n"
                                           "📷 视觉模型：用于图片文字识别，加载后遇到图片时自动使用（推荐 MiniCPM-V 2.6）\n"
                                           "⚠ 同时加载两个模型需要较大内存，请根据电脑配置选择"),
                            panel);
    help->setStyleSheet(QStringLiteral("font-size:11px;color:#999999;"));
    column->addWidget(help);
    column->addStretch(1);
    scroll->setWidget(panel);
    outer->addWidget(scroll, 1);

    // The bar belongs to the outer layout, not to the scrolled panel, so scrolling the content
    // does not move it.
    auto* bar = new QFrame(this);
    bar->setFixedHeight(48);
    bar->setStyleSheet(QStringLiteral("QFrame{border-top:1px solid #3a3a3a;}"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->addStretch(1);
    close_button = rowButton(QStringLiteral("关闭"), "#6c757d", "#5a6268", bar);
    barLayout->addWidget(close_button);
    outer->addWidget(bar);
    // QDialog::reject() ends in the overridden done(), so this button also gets the question about
    // a running download.
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

    // Saved values come last so that they replace the defaults computed above, including the
    // recommended GPU layer count.
    load_settings();
}

// Setting a style sheet replaces the label's previous one completely, so weight and size are
// repeated along with each colour.
void LocalModelDialog::setStatus(Kind kind, const QString& textValue, const QString& colour)
{
    QLabel* label = widgets(kind).status;
    label->setText(textValue);
    label->setStyleSheet(QStringLiteral("color:%1;font-weight:bold;font-size:12px;").arg(colour));
}

// Asks the model object itself whether it is loaded, so the status and the two buttons follow the
// real state and not what the dialog last did. The load button is left alone; on_load_finished()
// and check_runtime() control that one.
void LocalModelDialog::showLoadedState(Kind kind)
{
    KindWidgets& w = widgets(kind);
    const bool loaded = kind == Kind::Text ? m_runtime.text_model->is_loaded() : m_runtime.vision_model->is_loaded();
    if (loaded) {
        const std::optional<QString> path = kind == Kind::Text ? m_runtime.text_model->get_model_path()
                                                               : m_runtime.vision_model->get_model_path();
        setStatus(kind, QStringLiteral("✅ ") + fileName(path.value_or(QString())), kGreen);
    } else {
        setStatus(kind, kNotLoaded, kYellow);
    }
    w.unload->setEnabled(loaded);
    w.test->setEnabled(loaded);
}

// Empties and rebuilds the list and the row map of one kind, then selects the first entry, so an
// earlier selection is lost. An exception from the row query passes to the caller and leaves that
// list and map empty.
void LocalModelDialog::refresh_model_list(Kind kind)
{
    KindWidgets& w = widgets(kind);
    w.list->clear();
    // The label carries the state: a recommended, missing model of 1100 MB reads "name ⭐
    // (1100MB)", and a downloaded one shows a tick in place of the size. The id stored under
    // Qt::UserRole is the link from a list item back to its row in the map.
    auto addItem = [&](const QString& id, const QString& name, bool recommended, bool downloaded, int size) {
        QString label = name;
        if (recommended)
            label += QStringLiteral(" ⭐");
        label += downloaded ? QStringLiteral("  ✅已下载") : QStringLiteral("  (%1MB)").arg(size);
        auto* item = new QListWidgetItem(label, w.list);
        item->setData(Qt::UserRole, id);
        item->setForeground(QColor(downloaded ? QStringLiteral("#ffffff") : QStringLiteral("#cccccc")));
    };
    if (kind == Kind::Text) {
        m_textRows.clear();
        for (const TextModelRow& row : m_runtime.text_rows()) {
            m_textRows[row.id] = row;
            addItem(row.id, row.name, row.recommended, row.downloaded, row.size_mb);
        }
    } else {
        m_visionRows.clear();
        for (const VisionModelRow& row : m_runtime.vision_rows()) {
            m_visionRows[row.id] = row;
            addItem(row.id, row.name, row.recommended, row.downloaded, row.size_mb);
        }
    }
    if (w.list->count() > 0)
        w.list->setCurrentRow(0);
    showLoadedState(kind);
    // showLoadedState() has just overwritten the status text, so the check runs again to put the
    // "runtime missing" message back while that is still the case.
    if (!m_runtimeAvailable)
        check_runtime();
}

// A check that throws counts as a missing runtime. In that case both kinds show the error and lose
// their load button, and loadGuards() also refuses loads that don't start from a button.
void LocalModelDialog::check_runtime()
{
    try {
        m_runtimeAvailable = m_runtime.runtime_available();
    } catch (...) {
        logger().warning(QStringLiteral("检查 llama.cpp 运行时失败: ") + Error::fromCurrentException().text());
        m_runtimeAvailable = false;
    }
    if (m_runtimeAvailable)
        return;
    for (Kind kind : {Kind::Text, Kind::Vision}) {
        setStatus(kind, QStringLiteral("❌ llama.cpp 运行时未安装或其程序库缺失"), kRed);
        widgets(kind).load->setEnabled(false);
    }
}

// Goes through its refusals first (nothing selected, already downloaded, another download running)
// and asks for consent last. Nothing in the dialog changes until the user has said yes.
void LocalModelDialog::start_download(Kind kind)
{
    const bool isVision = kind == Kind::Vision;
    QListWidgetItem* item = widgets(kind).list->currentItem();
    if (!item) {
        m_modal.warn(this, QStringLiteral("提示"), isVision ? QStringLiteral("请先选择一个视觉模型") : QStringLiteral("请先选择一个文本模型"));
        return;
    }
    const QString id = item->data(Qt::UserRole).toString();
    QString name = id;
    int size = 0;
    bool downloaded = false;
    // count() is tested before operator[], which would otherwise insert an empty row for an
    // unknown id. Without a row, the id serves as the name and the size is 0.
    if (isVision && m_visionRows.count(id)) {
        const VisionModelRow& row = m_visionRows[id];
        name = row.name.isEmpty() ? id : row.name;
        size = row.size_mb;
        downloaded = row.downloaded;
    } else if (!isVision && m_textRows.count(id)) {
        const TextModelRow& row = m_textRows[id];
        name = row.name.isEmpty() ? id : row.name;
        size = row.size_mb;
        downloaded = row.downloaded;
    }
    if (downloaded) {
        m_modal.inform(this, QStringLiteral("提示"), isVision ? QStringLiteral("该视觉模型已下载，可直接加载。") : QStringLiteral("该模型已下载，可直接加载。"));
        return;
    }
    // m_download covers both kinds, so a running text download also blocks a vision download.
    if (m_download) {
        m_modal.warn(this, QStringLiteral("下载中"), QStringLiteral("已有下载任务正在进行"));
        return;
    }
    const QString question = isVision
        ? QStringLiteral("下载视觉模型 %1？\n\n将下载两个文件（主模型 + 视觉投影器），总大小约 %2MB\n下载可能需要较长时间，请耐心等待。").arg(name).arg(size)
        : QStringLiteral("下载 %1？\n大小约 %2MB").arg(name).arg(size);
    if (m_modal.ask(this, QMessageBox::Question, QStringLiteral("确认下载"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;

    progress_panel->show();
    progress_bar->setValue(0);
    progress_label->setText(isVision ? QStringLiteral("正在下载视觉模型 %1...").arg(name) : QStringLiteral("正在下载 %1...").arg(name));
    cancel_button->setEnabled(true);
    // Kept for on_download_finished(), since the finish signal carries only a success flag and a
    // message.
    m_downloadId = id;
    m_downloadVision = isVision;
    // The cast gives both branches of the conditional a common base type; the two thread classes
    // don't convert to each other. No parent is passed, as adopt() takes care of deletion.
    ModelDownloadThread* thread = isVision ? static_cast<ModelDownloadThread*>(new VisionDownloadThread(id, m_runtime.download_settings))
                                           : new DownloadThread(id, m_runtime.download_settings);
    // The worker emits from its own thread. The queued connection runs the slot in the GUI thread,
    // the only one in which widgets may be touched.
    connect(thread, &ModelDownloadThread::progress, this, &LocalModelDialog::on_download_progress, Qt::QueuedConnection);
    connect(thread, &ModelDownloadThread::report_finished, this,
            [this, isVision](bool success, const QString& message) { on_download_finished(isVision, success, message); },
            Qt::QueuedConnection);
    m_download = thread;
    // Connecting and counting come before start(), so even a worker that ends at once has its
    // result and its finish handled.
    adopt(thread);
    thread->start();
}

void LocalModelDialog::on_download_progress(qint64 downloaded, qint64 total, double speed)
{
    if (total <= 0)
        return;
    const int percent = int(downloaded * 100 / total);
    progress_bar->setValue(percent);
    progress_label->setText(QStringLiteral("已下载: %1MB / %2MB (%3%) - %4MB/s")
                                .arg(mib(downloaded), mib(total))
                                .arg(percent)
                                .arg(QString::number(speed, 'f', 1)));
}

// Clears m_download before any message appears, so done() no longer asks about cancelling and a
// new download is allowed. A text model goes on to load by itself, while a vision model waits for
// the user, whose consent load_selected() asks for.
void LocalModelDialog::on_download_finished(bool isVision, bool success, const QString& message)
{
    cancel_button->setEnabled(false);
    // Copied because the member is cleared on the next line and the id is still needed for the
    // automatic load below.
    const QString id = m_downloadId;
    m_downloadId.clear();
    m_download = nullptr;
    if (success) {
        progress_label->setText(isVision ? QStringLiteral("✅ 视觉模型下载完成！") : QStringLiteral("✅ 下载完成！正在自动加载..."));
        progress_bar->setValue(100);
        if (isVision) {
            refresh_model_list(Kind::Vision);
            m_modal.inform(this, QStringLiteral("下载完成"),
                           QStringLiteral("视觉模型下载成功！\n\n请点击「加载」按钮加载视觉模型。\n加载后遇到图片时将自动使用本地视觉模型识别。"));
        } else {
            refresh_model_list(Kind::Text);
            // On success the message is used as the path of the downloaded file. If nothing exists
            // there, the user is told to load the model by hand.
            if (!id.isEmpty() && !message.isEmpty() && QFileInfo::exists(message)) {
                const QString path = message;
                // With this as context object, the timer call is dropped if the dialog is
                // destroyed first. start_text_load() runs the load guards again when the delay is
                // over.
                QTimer::singleShot(m_runtime.auto_load_delay_ms, this, [this, path] { start_text_load(path); });
            } else {
                m_modal.inform(this, QStringLiteral("完成"), QStringLiteral("下载成功！点击「加载」开始使用。"));
            }
        }
    } else {
        progress_label->setText(QStringLiteral("❌ ") + message);
        // A message containing "取消" (cancel) reports the user's own choice, so it appears in the
        // label but brings up no warning box.
        if (!message.contains(QStringLiteral("取消")))
            m_modal.warn(this, QStringLiteral("下载失败"), message);
    }
    // The delay leaves the result readable for a while. m_download is tested when the timer fires,
    // so the panel stays open if another download has started in the meantime.
    QTimer::singleShot(m_runtime.panel_hide_delay_ms, this, [this] {
        if (!m_download)
            progress_panel->hide();
    });
}

// The common check before any load. m_load covers both kinds, so a text load and a vision load
// never run side by side. Callers run it before touching the status line, so a refused load leaves
// the display as it was.
bool LocalModelDialog::loadGuards()
{
    if (!m_runtimeAvailable) {
        m_modal.warn(this, QStringLiteral("依赖缺失"), QStringLiteral("llama.cpp 运行时未安装或其程序库缺失，无法加载内置模型。"));
        return false;
    }
    if (m_load) {
        m_modal.warn(this, QStringLiteral("加载中"), QStringLiteral("模型正在加载中..."));
        return false;
    }
    return true;
}

// The text branch checks one file and hands over to start_text_load(). The vision branch needs
// both the model and its projector file and asks for consent about memory before it starts its own
// thread.
void LocalModelDialog::load_selected(Kind kind)
{
    QListWidgetItem* item = widgets(kind).list->currentItem();
    if (kind == Kind::Text) {
        if (!item) {
            m_modal.inform(this, QStringLiteral("提示"), QStringLiteral("请先选择一个文本模型"));
            return;
        }
        const QString id = item->data(Qt::UserRole).toString();
        const TextModelRow row = m_textRows.count(id) ? m_textRows[id] : TextModelRow{};
        if (!row.downloaded) {
            m_modal.inform(this, QStringLiteral("提示"), QStringLiteral("请先下载该模型"));
            return;
        }
        const QString path = row.path.value_or(QString());
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            m_modal.warn(this, QStringLiteral("错误"), QStringLiteral("模型文件不存在: ") + path);
            return;
        }
        start_text_load(path);
        return;
    }
    if (!item) {
        m_modal.inform(this, QStringLiteral("提示"), QStringLiteral("请先选择一个视觉模型"));
        return;
    }
    const QString id = item->data(Qt::UserRole).toString();
    // The row is copied, not referenced, so a refresh that clears m_visionRows can't invalidate it
    // later in this method. An unknown id falls back to a default row.
    const VisionModelRow row = m_visionRows.count(id) ? m_visionRows[id] : VisionModelRow{};
    if (!row.downloaded) {
        m_modal.inform(this, QStringLiteral("提示"), QStringLiteral("请先下载该视觉模型"));
        return;
    }
    const QString modelPath = row.model_path.value_or(QString());
    const QString mmprojPath = row.mmproj_path.value_or(QString());
    if (modelPath.isEmpty() || !QFileInfo::exists(modelPath)) {
        m_modal.warn(this, QStringLiteral("错误"), QStringLiteral("模型文件不存在: ") + modelPath);
        return;
    }
    if (mmprojPath.isEmpty() || !QFileInfo::exists(mmprojPath)) {
        m_modal.warn(this, QStringLiteral("错误"), QStringLiteral("视觉投影器文件不存在: ") + mmprojPath);
        return;
    }
    // An empty name is replaced by the id, and a memory figure of 0 or less is shown as 4096 MB.
    const QString notice = QStringLiteral("即将加载视觉模型：%1\n\n⚠ 注意事项：\n  1. 视觉模型需要约 %2MB 内存\n  2. 如果同时加载文本模型，总内存需求会更大\n"
                                          "  3. 加载过程可能需要 30秒-2分钟\n  4. 加载后遇到图片将自动使用本地视觉模型识别\n  5. 无需网络连接，完全离线运行\n\n确定要加载吗？")
                               .arg(row.name.isEmpty() ? id : row.name)
                               .arg(row.memory_required_mb > 0 ? row.memory_required_mb : 4096);
    if (m_modal.ask(this, QMessageBox::Information, QStringLiteral("📷 视觉模型注意事项"), notice, QMessageBox::Ok | QMessageBox::Cancel,
                    QMessageBox::Ok)
        != QMessageBox::Ok)
        return;
    // Checked after the question and just before the thread is created, so a load that began while
    // the question was open is noticed too.
    if (!loadGuards())
        return;
    setStatus(Kind::Vision, QStringLiteral("⏳ 加载中..."), kYellow);
    vision.load->setEnabled(false);
    // The thread works on the model object itself, so that object has to outlive it. The spin box
    // values apply as they stand now, saved or not, and an empty handler type falls back to
    // "llava15".
    auto* thread = new LoadVisionModelThread(*m_runtime.vision_model, modelPath, mmprojPath,
                                             row.chat_handler_type.isEmpty() ? QStringLiteral("llava15") : row.chat_handler_type,
                                             ctx_spin->value(), threads_spin->value(), gpu_spin->value());
    connect(thread, &LoadVisionModelThread::progress, this,
            [this](const QString& message) { setStatus(Kind::Vision, QStringLiteral("⏳ ") + message, kYellow); }, Qt::QueuedConnection);
    connect(thread, &LoadVisionModelThread::report_finished, this,
            [this, modelPath](bool success, const QString& message) { on_load_finished(Kind::Vision, success, message, modelPath); },
            Qt::QueuedConnection);
    m_load = thread;
    adopt(thread);
    thread->start();
}

// Reached from the load button and from the timer after a download, which is why the guards sit
// here and not in the callers.
void LocalModelDialog::start_text_load(const QString& path)
{
    if (!loadGuards())
        return;
    setStatus(Kind::Text, QStringLiteral("⏳ 加载中..."), kYellow);
    text.load->setEnabled(false);
    auto* thread = new LoadModelThread(*m_runtime.text_model, path, ctx_spin->value(), threads_spin->value(), gpu_spin->value());
    connect(thread, &LoadModelThread::progress, this,
            [this](const QString& message) { setStatus(Kind::Text, QStringLiteral("⏳ ") + message, kYellow); }, Qt::QueuedConnection);
    connect(thread, &LoadModelThread::report_finished, this,
            [this, path](bool success, const QString& message) { on_load_finished(Kind::Text, success, message, path); },
            Qt::QueuedConnection);
    m_load = thread;
    adopt(thread);
    thread->start();
}

// Frees m_load first, so the next load is accepted again. The load button comes back only if the
// runtime is available.
void LocalModelDialog::on_load_finished(Kind kind, bool success, const QString& message, const QString& path)
{
    m_load = nullptr;
    KindWidgets& w = widgets(kind);
    w.load->setEnabled(m_runtimeAvailable);
    if (success) {
        // Prefers the path that the model reports and falls back to the one requested. The result
        // is used for the status line and for the signal sent to listeners.
        const std::optional<QString> loadedPath = kind == Kind::Text ? m_runtime.text_model->get_model_path()
                                                                     : m_runtime.vision_model->get_model_path();
        const QString loaded = loadedPath.value_or(path);
        setStatus(kind, QStringLiteral("✅ ") + fileName(loaded), kGreen);
        w.unload->setEnabled(true);
        w.test->setEnabled(true);
        if (kind == Kind::Text) {
            m_modal.inform(this, QStringLiteral("加载成功"), QStringLiteral("文本模型加载成功！\n在「模型选择」中选择「本地模型」即可使用。"));
            Q_EMIT model_loaded(loaded);
        } else {
            m_modal.inform(this, QStringLiteral("加载成功"),
                           QStringLiteral("📷 视觉模型加载成功！\n\n遇到图片文件时将自动使用本地视觉模型识别，无需网络连接。"));
            Q_EMIT vision_model_loaded(loaded);
        }
        return;
    }
    if (kind == Kind::Text) {
        // The status line has room for one line only, so it takes the first and drops the prefix:
        // "加载失败: 内存不足\n..." becomes "❌ 内存不足". The warning box below still shows the whole message.
        QString first = message.section(QLatin1Char('\n'), 0, 0);
        if (first.startsWith(QStringLiteral("加载失败: ")))
            first.remove(QStringLiteral("加载失败: "));
        setStatus(kind, QStringLiteral("❌ ") + first, kRed);
    } else {
        setStatus(kind, QStringLiteral("❌ ") + message, kRed);
    }
    m_modal.warn(this, QStringLiteral("加载失败"), message);
}

void LocalModelDialog::unload(Kind kind)
{
    const QString question = kind == Kind::Text ? QStringLiteral("确定要卸载文本模型吗？") : QStringLiteral("确定要卸载视觉模型吗？");
    if (m_modal.ask(this, QMessageBox::Question, QStringLiteral("确认卸载"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (kind == Kind::Text)
        m_runtime.text_model->unload();
    else
        m_runtime.vision_model->unload();
    // Reads the state back from the model, so the display is right whatever unload() achieved.
    showLoadedState(kind);
}

// The button stays disabled while its test runs, so one kind can't be tested twice at once. The
// other kind's button is unaffected.
void LocalModelDialog::test(Kind kind)
{
    KindWidgets& w = widgets(kind);
    w.test->setEnabled(false);
    w.test->setText(QStringLiteral("测试中..."));
    QThread* thread = nullptr;
    // Runs in the GUI thread once the worker reports. It asks again whether the model is loaded,
    // because the user may have unloaded it during the test, and the button must then stay off.
    auto report = [this, kind](bool success, const QString& message) {
        KindWidgets& tested = widgets(kind);
        tested.test->setText(kTestCaption);
        tested.test->setEnabled(kind == Kind::Text ? m_runtime.text_model->is_loaded() : m_runtime.vision_model->is_loaded());
        if (success)
            m_modal.inform(this, QStringLiteral("测试成功"), message);
        else
            m_modal.warn(this, QStringLiteral("测试失败"), message);
    };
    if (kind == Kind::Text) {
        auto* t = new TestModelThread(*m_runtime.text_model);
        connect(t, &TestModelThread::report_finished, this, report, Qt::QueuedConnection);
        m_textTest = t;
        thread = t;
    } else {
        auto* t = new TestVisionModelThread(*m_runtime.vision_model);
        connect(t, &TestVisionModelThread::report_finished, this, report, Qt::QueuedConnection);
        m_visionTest = t;
        thread = t;
    }
    adopt(thread);
    thread->start();
}

// A failed removal is thrown as an Error and ends in the catch block below, which turns any
// exception on the way, including one from the refresh, into a warning box.
void LocalModelDialog::delete_selected(Kind kind)
{
    QListWidgetItem* item = widgets(kind).list->currentItem();
    const QString id = item ? item->data(Qt::UserRole).toString() : QString();
    try {
        if (kind == Kind::Text) {
            // The order of the tests matters: the null check comes first, then count(), so
            // operator[] is reached only for an id that exists.
            if (!item || !m_textRows.count(id) || !m_textRows[id].downloaded) {
                m_modal.warn(this, QStringLiteral("提示"), QStringLiteral("该模型未下载"));
                return;
            }
            const QString path = m_textRows[id].path.value_or(QString());
            if (m_modal.ask(this, QMessageBox::Question, QStringLiteral("确认删除"),
                            QStringLiteral("确定要删除 %1 吗？\n此操作不可恢复！").arg(QFileInfo(path).fileName()),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
                return;
            // Unloading comes before removal because a loaded model may keep its file open, and
            // Windows normally refuses to delete an open file. An empty optional compares unequal
            // to any path, so nothing is unloaded when no path is set.
            if (m_runtime.text_model->get_model_path() == path)
                m_runtime.text_model->unload();
            if (!QFile::remove(path))
                throw Error(QStringLiteral("OSError"), QStringLiteral("无法删除文件 ") + path);
            m_modal.inform(this, QStringLiteral("成功"), QStringLiteral("模型文件已删除。"));
            refresh_model_list(Kind::Text);
            return;
        }
        if (!item || !m_visionRows.count(id) || !m_visionRows[id].downloaded) {
            m_modal.warn(this, QStringLiteral("提示"), QStringLiteral("该模型未下载"));
            return;
        }
        const VisionModelRow row = m_visionRows[id];
        if (m_modal.ask(this, QMessageBox::Question, QStringLiteral("确认删除"),
                        QStringLiteral("确定要删除视觉模型 %1 吗？\n将删除主模型和视觉投影器两个文件。\n此操作不可恢复！").arg(row.name),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        const QString modelPath = row.model_path.value_or(QString());
        // The status is updated here at once, since a removal that fails below skips the refresh
        // that would otherwise do it.
        if (m_runtime.vision_model->get_model_path() == modelPath) {
            m_runtime.vision_model->unload();
            showLoadedState(Kind::Vision);
        }
        // A file that is already gone is skipped, so a half-deleted pair can still be cleared. The
        // first failed removal ends the loop, so a failure on the model file leaves the projector
        // file in place.
        for (const QString& file : {modelPath, row.mmproj_path.value_or(QString())}) {
            if (!file.isEmpty() && QFileInfo::exists(file) && !QFile::remove(file))
                throw Error(QStringLiteral("OSError"), QStringLiteral("无法删除文件 ") + file);
        }
        m_modal.inform(this, QStringLiteral("成功"), QStringLiteral("视觉模型文件已删除。"));
        refresh_model_list(Kind::Vision);
    } catch (...) {
        m_modal.warn(this, QStringLiteral("失败"), QStringLiteral("删除失败: ") + Error::fromCurrentException().text());
    }
}

// Only asks the worker to stop. m_download stays set until the worker reports back, so a new
// download is refused until then.
void LocalModelDialog::cancel_download()
{
    if (!m_download)
        return;
    m_download->stop();
    progress_label->setText(QStringLiteral("正在取消下载..."));
}

// The record is stored through the text model, but vision loads read the same spin boxes. A model
// that is already loaded keeps its old settings.
void LocalModelDialog::save_settings()
{
    const Status saved = m_runtime.text_model->update_load_settings(ctx_spin->value(), threads_spin->value(), gpu_spin->value());
    if (!saved) {
        m_modal.warn(this, QStringLiteral("保存失败"), QStringLiteral("保存设置失败: ") + saved.error().text());
        return;
    }
    m_modal.inform(this, QStringLiteral("保存成功"), QStringLiteral("设置已保存！下次加载模型时生效。"));
}

void LocalModelDialog::load_settings()
{
    try {
        const auto record = m_runtime.text_model->load_config();
        if (!record)
            return;
        // Only an integer under the given key is applied; a missing key, a string or a fraction
        // keeps the default. The spin box clamps the rest, so an n_ctx of 100 becomes 512.
        auto apply = [&](const char* key, QSpinBox* spin) {
            const auto found = record->find(key);
            if (found != record->end() && found->is_number_integer())
                spin->setValue(found->get<int>());
        };
        apply("n_ctx", ctx_spin);
        apply("n_threads", threads_spin);
        apply("n_gpu_layers", gpu_spin);
    } catch (...) {
        // A damaged record leaves the defaults.
    }
}

// Accepting, rejecting and closing all pass through here. Returning without calling
// QDialog::done() keeps the dialog open, which is how "No" stops the closing.
void LocalModelDialog::done(int result)
{
    if (m_download) {
        if (m_modal.ask(this, QMessageBox::Question, QStringLiteral("正在下载"), QStringLiteral("下载进行中，关闭将取消下载。确定？"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        QPointer<ModelDownloadThread> download = m_download;
        download->stop();
        // The GUI thread blocks here for no longer than close_wait_ms. A worker that needs more
        // time is still counted by adopt(), which deletes it once it has finished.
        if (download)
            download->wait(m_runtime.close_wait_ms);
    }
    QDialog::done(result);
}

// The event is ignored because an accepted one would hide the window even after the user answers
// "No". done() closes the dialog itself if the answer allows it.
void LocalModelDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    done(QDialog::Rejected);
}

// Must be called before start(), so that the finish can't be missed. The thread object is deleted
// only after finished(), since destroying a running QThread aborts the program. The handler runs
// in the GUI thread, so the counter needs no lock.
void LocalModelDialog::adopt(QThread* thread)
{
    ++m_runningThreads;
    connect(thread, &QThread::finished, this, [this, thread] {
        --m_runningThreads;
        thread->deleteLater();
        if (m_disposed && m_runningThreads == 0)
            deleteLater();
    });
}

// For owners to call in place of deleting the dialog, whose members the workers' handlers use.
// With a load and a test running the count is 2, so this only sets the flag, and the second worker
// to finish triggers deleteLater().
void LocalModelDialog::dispose()
{
    m_disposed = true;
    if (m_runningThreads == 0)
        deleteLater();
}

} // namespace zev
