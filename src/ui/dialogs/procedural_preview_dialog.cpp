/*
 * Shows a plan as a folder tree and an operation table, carries it out on a worker thread and
 * reports the outcome. Execution starts with the choice of a conflict policy; then a worker with
 * its own copy of the plan runs the executor, and its signals come back queued to the GUI thread.
 * The final signal joins the thread, records the copied sources, shows the summary and closes the
 * dialog. A non-null m_thread marks a running execution: while it is set, the dialog refuses to
 * close and Cancel only asks the executor to stop. The program that opens the output folder can be
 * replaced process-wide behind a mutex.
 */
#include "procedural_preview_dialog.h"

#include "modal_seam.h"

#include "engine/procedural/procedural_progress.h"
#include "foundation/logger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <vector>

namespace zev {

namespace {

// The # selectors match object names set in _setup_ui(), so renaming one side silently drops the
// style. The text is read as Latin-1 and should stay ASCII.
const char* kDialogStyle = R"(
QDialog { background: #0D0E0D; color: #EBEBEB; font-size: 13px; }
QLabel { color: #EBEBEB; font-size: 13px; }
QLabel#procHeader { font-size: 14px; padding-top: 4px; padding-bottom: 4px; }
QTreeWidget, QTableWidget { background: #141514; alternate-background-color: #1B1C1B; color: #EBEBEB;
    border: 1px solid #3B3C3B; border-radius: 4px; selection-background-color: #1a5d25; outline: none; }
QTreeWidget::item, QTableWidget::item { padding: 4px; }
QTreeWidget::item:hover, QTableWidget::item:hover { background: #242524; }
QHeaderView::section { background: #1B1C1B; color: #EBEBEB; font-weight: bold; padding: 6px 8px;
    border: none; border-right: 1px solid #3B3C3B; border-bottom: 1px solid #3B3C3B; }
QPushButton { background: #242524; color: #EBEBEB; border: 1px solid #3B3C3B; border-radius: 4px; padding: 6px 18px; }
QPushButton:hover { background: #2f302f; border-color: #5C5C5C; }
QPushButton:pressed { background: #1B1C1B; }
QPushButton:disabled { background: #1B1C1B; color: #5C5C5C; }
QPushButton#procPrimaryBtn { background: #19AF39; color: #FFFFFF; font-weight: bold; border: none; padding: 8px 24px; }
QPushButton#procPrimaryBtn:hover { background: #14922f; }
QPushButton#procPrimaryBtn:pressed { background: #0f7124; }
QPushButton#procPrimaryBtn:disabled { background: #1a5d25; color: #4f8158; }
QPushButton#procSecondaryBtn { background: transparent; border: 1px solid #5C5C5C; }
QPushButton#procSecondaryBtn:hover { background: #242524; border-color: #929292; }
QPushButton#procToggleOps { background: transparent; color: #19AF39; border: none; text-align: left; padding: 4px 2px; }
QPushButton#procToggleOps:hover { color: #4adc6a; }
QProgressBar { background: #1B1C1B; border: 1px solid #3B3C3B; border-radius: 4px; text-align: center; color: #EBEBEB; height: 18px; }
QProgressBar::chunk { background: #19AF39; border-radius: 3px; }
QPlainTextEdit#procLogView { background: #0D0E0D; color: #B7B7B7; border: 1px solid #3B3C3B; border-radius: 4px;
    font-family: Consolas, "Courier New", monospace; font-size: 12px; }
QSplitter::handle { background: #1B1C1B; }
QScrollBar:vertical { width: 10px; background: #141514; }
QScrollBar:horizontal { height: 10px; background: #141514; }
QScrollBar::handle { background: #3B3C3B; border-radius: 4px; min-height: 20px; min-width: 20px; }
QScrollBar::handle:hover { background: #5C5C5C; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QMessageBox { background: #1B1C1B; color: #EBEBEB; }
QFrame { background: transparent; }
)";

// The folder tree a plan produces.
struct FolderNode {
    // The comparator is a plain function pointer, so it has to be passed in here; a
    // default-constructed map would hold a null one. It makes the folders iterate in code point
    // order.
    std::map<QString, FolderNode, bool (*)(const QString&, const QString&)> children{codePointLess};
    std::vector<std::pair<QString, QString>> files; // (file name, plan source)

    // Finds or creates: an existing child is left untouched, so a mkdir of a/b and a copy to
    // a/b/x.txt meet in the same node. Map nodes do not move, so a pointer to a child stays valid
    // while siblings are added.
    FolderNode& child(const QString& name) { return children.try_emplace(name).first->second; }
    // Counts the whole subtree: a folder with 2 files of its own and a child holding 3 gives 5.
    int fileCount() const
    {
        int count = static_cast<int>(files.size());
        for (const auto& [name, node] : children)
            count += node.fileCount();
        return count;
    }
};

// A function-local static is created on first use and its initialisation is thread-safe, so no
// start-up order matters.
std::mutex& openerMutex()
{
    static std::mutex m;
    return m;
}

ProceduralPreviewDialog::FolderOpener& installedOpener() // guarded by openerMutex()
{
    static ProceduralPreviewDialog::FolderOpener opener;
    return opener;
}

// The error that ended a run before its plan was carried out (the executor leads such texts with "致命错误："),
// phrased for the dialog's language; empty when the run went to its end.
QString fatalCause(const QStringList& errors, bool english)
{
    // Has to stay equal to the prefix that ExecutorWorker::run() writes for an exception;
    // otherwise such a run would be reported as finished with some errors.
    static const QString kFatal = QStringLiteral("致命错误：");
    // Only the first fatal entry is used; ordinary errors before it are passed over.
    const auto fatal = std::find_if(errors.begin(), errors.end(), [](const QString& e) { return e.startsWith(kFatal); });
    if (fatal == errors.end())
        return {};
    QString cause = fatal->mid(kFatal.size());
    if (!english)
        return cause;
    // Pairs of known Chinese openings and their English form. The trailing space or colon belongs
    // to the prefix, because the rest, such as a path, is appended unchanged.
    static const std::pair<const char*, const char*> kEnglish[] = {
        {"无法准备输出文件夹 ", "could not prepare the output folder "},
        {"输出文件夹就是源文件夹，拒绝写入: ", "the output folder is a source folder, nothing was written: "},
        {"创建目录失败 ", "could not create the folder "},
        {"执行中断: ", "the run broke off: "},
    };
    // For example "无法准备输出文件夹 /out" becomes "could not prepare the output folder /out".
    for (const auto& [chinese, inEnglish] : kEnglish) {
        const QString prefix = QString::fromUtf8(chinese);
        if (cause.startsWith(prefix))
            return QString::fromUtf8(inEnglish) + cause.mid(prefix.size());
    }
    // A cause with an unlisted opening is shown as it came, whatever its language.
    return cause;
}

} // namespace

// The worker holds its own plan, policy and source list, so the run does not read the dialog's
// members from another thread.
ExecutorWorker::ExecutorWorker(Plan plan, QString conflict_policy, QStringList source_folders)
    : m_plan(std::move(plan))
    , m_policy(std::move(conflict_policy))
    , m_sourceFolders(std::move(source_folders))
{
}

// Called directly from the GUI thread, not through a queued signal: run() keeps the worker's
// thread busy, so a queued call would wait until the run was over.
void ExecutorWorker::cancel()
{
    // The flag is set before the lock is taken. If run() has not published its executor yet, it
    // finds the flag when it does; if it has, the pointer is there to be told directly. A cancel
    // therefore also counts when it comes before the executor exists.
    m_cancelRequested.store(true);
    std::lock_guard lock(m_mutex);
    if (m_executor)
        m_executor->cancel();
}

void ExecutorWorker::run()
{
    // Declared outside the try so that a result can be sent after an exception too; it is then a
    // default result with the one error added below.
    ExecutionResult result;
    try {
        // Both callbacks run on the worker thread and only emit signals; the dialog's queued
        // connections carry them to the widgets.
        ProcedureExecutor executor([this](int c, int t, const QString& d) { Q_EMIT progress(c, t, d); },
                                   [this](const QString& m) { Q_EMIT log_line(m); });
        {
            // The inner block releases the lock before the run starts. Holding it longer would
            // make cancel(), and with it the GUI, wait for the whole execution.
            std::lock_guard lock(m_mutex);
            m_executor = &executor;
            if (m_cancelRequested.load())
                executor.cancel();
        }
        result = executor.run(m_plan, m_policy, m_sourceFolders);
        // After a normal return the pointer is cleared while the local executor still exists, so a
        // late cancel() finds null.
        std::lock_guard lock(m_mutex);
        m_executor = nullptr;
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_executor = nullptr;
        // With this prefix fatalCause() recognises the entry, and the dialog shows a failed run
        // with its cause.
        result.errors << QStringLiteral("致命错误：") + Error::fromCurrentException().describe();
    }
    // Sent after success and after an exception alike, because the dialog leaves its running state
    // through this signal.
    Q_EMIT finished(result);
}

// The seam is settled first, then the widgets are built, and only then can the plan be filled into
// them. A seam passed in is not owned and has to outlive the dialog.
ProceduralPreviewDialog::ProceduralPreviewDialog(Plan plan, QWidget* parent, const QString& language, QStringList source_folders,
                                                 ModalSeam* seam)
    : QDialog(parent)
    , m_plan(std::move(plan))
    , m_english(language == QLatin1String("English"))
    , m_sourceFolders(std::move(source_folders))
    , m_seam(seam)
{
    // A queued signal stores a copy of its argument, for which Qt needs to know the result type.
    qRegisterMetaType<zev::ExecutionResult>("zev::ExecutionResult");
    if (!m_seam) {
        m_ownSeam = std::make_unique<WidgetModalSeam>();
        m_seam = m_ownSeam.get();
    }
    _setup_ui();
    _populate_from_plan();
}

ProceduralPreviewDialog::~ProceduralPreviewDialog()
{
    // A running thread is never destroyed: ask the executor to stop and wait for it.
    if (m_thread) {
        if (m_worker)
            m_worker->cancel();
        // quit() takes effect only once run() has returned to the thread's event loop, which is
        // why the executor is asked to stop first. The wait has no time limit.
        m_thread->quit();
        m_thread->wait();
        // The worker has no parent, as an object with a parent cannot be moved to another thread,
        // so it is deleted by hand after its thread has ended. The thread itself is the dialog's
        // child.
        delete m_worker;
    }
}

// m_english is true only for the exact language text "English"; any other value gives the Chinese
// text.
QString ProceduralPreviewDialog::t(const char* chinese, const char* english) const
{
    return QString::fromUtf8(m_english ? english : chinese);
}

// Builds the widgets once with their fixed texts. The header and the toggle caption depend on the
// plan and stay empty until _populate_from_plan().
void ProceduralPreviewDialog::_setup_ui()
{
    setWindowTitle(t("AI 整理方案预览", "Organize Plan Preview"));
    setModal(true);
    resize(880, 640);
    setStyleSheet(QString::fromLatin1(kDialogStyle));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(12);

    label_header = new QLabel(this);
    label_header->setObjectName(QStringLiteral("procHeader"));
    label_header->setWordWrap(true);
    // The header is assembled as HTML, so text from the plan has to be escaped before it goes in.
    label_header->setTextFormat(Qt::RichText);
    outer->addWidget(label_header);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setHandleWidth(4);
    tree = new QTreeWidget(splitter);
    tree->setColumnCount(2);
    tree->setHeaderLabels({t("成品目录结构", "Result structure"), t("来源", "Source")});
    tree->setColumnWidth(0, 460);
    tree->setAlternatingRowColors(true);
    tree->setRootIsDecorated(true);

    auto* opsPane = new QWidget(splitter);
    auto* opsLayout = new QVBoxLayout(opsPane);
    opsLayout->setContentsMargins(0, 4, 0, 0);
    opsLayout->setSpacing(4);
    auto* toggleRow = new QHBoxLayout();
    btn_toggle_ops = new QPushButton(opsPane);
    btn_toggle_ops->setObjectName(QStringLiteral("procToggleOps"));
    // Starts unchecked to match the hidden table below; the toggled signal then keeps the two in
    // step.
    btn_toggle_ops->setCheckable(true);
    btn_toggle_ops->setChecked(false);
    toggleRow->addWidget(btn_toggle_ops);
    toggleRow->addStretch();
    opsLayout->addLayout(toggleRow);
    table_ops = new QTableWidget(opsPane);
    table_ops->setColumnCount(4);
    table_ops->setHorizontalHeaderLabels({t("序号", "#"), t("操作", "Op"), t("来源", "Source"), t("目的地", "Destination")});
    table_ops->verticalHeader()->setVisible(false);
    table_ops->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_ops->horizontalHeader()->setStretchLastSection(true);
    table_ops->setVisible(false);
    opsLayout->addWidget(table_ops);
    // Both widgets joined the splitter when they were created with it as parent. Adding them again
    // in this order settles the tree at index 0 and the pane at index 1, which the stretch factors
    // and sizes rely on.
    splitter->addWidget(tree);
    splitter->addWidget(opsPane);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({400, 0});
    outer->addWidget(splitter, 1);

    progress_frame = new QWidget(this);
    auto* progressLayout = new QVBoxLayout(progress_frame);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    label_progress = new QLabel(progress_frame);
    // Progress texts carry descriptions from the executor, and plain text keeps characters such as
    // < from being read as markup.
    label_progress->setTextFormat(Qt::PlainText);
    progress_bar = new QProgressBar(progress_frame);
    // onProgress() sets percentages, not operation counts.
    progress_bar->setRange(0, 100);
    log_view = new QPlainTextEdit(progress_frame);
    log_view->setObjectName(QStringLiteral("procLogView"));
    log_view->setReadOnly(true);
    log_view->setMaximumHeight(120);
    progressLayout->addWidget(label_progress);
    progressLayout->addWidget(progress_bar);
    progressLayout->addWidget(log_view);
    // Takes no room in the preview; _on_execute() brings it up.
    progress_frame->setVisible(false);
    outer->addWidget(progress_frame);

    auto* buttons = new QHBoxLayout();
    btn_regenerate = new QPushButton(t("重新生成", "Regenerate"), this);
    btn_regenerate->setObjectName(QStringLiteral("procSecondaryBtn"));
    btn_cancel = new QPushButton(t("取消", "Cancel"), this);
    btn_cancel->setObjectName(QStringLiteral("procSecondaryBtn"));
    btn_execute = new QPushButton(t("执行整理", "Execute"), this);
    btn_execute->setObjectName(QStringLiteral("procPrimaryBtn"));
    btn_execute->setDefault(true);
    buttons->addWidget(btn_regenerate);
    buttons->addStretch();
    buttons->addWidget(btn_cancel);
    buttons->addWidget(btn_execute);
    outer->addLayout(buttons);

    connect(btn_toggle_ops, &QPushButton::toggled, this, [this](bool shown) {
        table_ops->setVisible(shown);
        updateToggleText();
    });
    connect(btn_regenerate, &QPushButton::clicked, this, [this] { _on_regenerate(); });
    connect(btn_cancel, &QPushButton::clicked, this, [this] { _on_cancel(); });
    // The object's own (possibly replaced) action runs.
    connect(btn_execute, &QPushButton::clicked, this, [this] { _on_execute(); });
}

// Replaces the preview only. An execution that has already started works on the copy its worker
// was given.
void ProceduralPreviewDialog::set_plan(const Plan& plan)
{
    m_plan = plan;
    _populate_from_plan();
}

// Refreshes everything that depends on the plan and can be repeated, since the tree is cleared and
// the table resized on each pass.
void ProceduralPreviewDialog::_populate_from_plan()
{
    const QString colon = QStringLiteral("：");
    const QString gap = QStringLiteral("\u3000 ");
    // Any mode other than "copy" is shown as a move.
    const QString mode = m_plan.mode == QLatin1String("copy") ? t("复制", "Copy") : t("移动", "Move");
    const QString stats = m_english ? QStringLiteral("%1 dirs, %2 file copies").arg(m_plan.mkdir_count()).arg(m_plan.copy_count())
                                    : QStringLiteral("将创建 %1 个目录，复制 %2 个文件").arg(m_plan.mkdir_count()).arg(m_plan.copy_count());
    // The first arg() call fills %1 to %9 in one pass, with the colon (%2) and the gap (%4) used
    // repeatedly, and leaves %10 for the number of referenced sources. Escaping keeps an output
    // path with & or < from breaking the markup.
    label_header->setText(QStringLiteral("<b>%1</b>%2%3%4<b>%5</b>%2%6<br><b>%7</b>%2%8%4<b>%9</b>%2%10")
                              .arg(t("输出位置", "Output"), colon, m_plan.output_root.toHtmlEscaped(), gap, t("模式", "Mode"), mode,
                                   t("统计", "Stats"), stats, t("引用源文件", "Referenced sources"))
                              .arg(m_plan.referenced_sources().size()));
    _build_tree();
    _build_op_table();
    updateToggleText();
}

// Called when the list is opened or closed and when the plan changes, as both the arrow and the
// total are part of the caption. With 3 directories and 12 copies, a closed list reads "▶ Show
// full operation list (15)".
void ProceduralPreviewDialog::updateToggleText()
{
    const QString prefix = btn_toggle_ops->isChecked() ? QStringLiteral("▼") : QStringLiteral("▶");
    const int total = m_plan.mkdir_count() + m_plan.copy_count();
    btn_toggle_ops->setText(m_english ? QStringLiteral("%1 Show full operation list (%2)").arg(prefix).arg(total)
                                      : QStringLiteral("%1 查看完整操作清单 (%2 条)").arg(prefix).arg(total));
}

// Accepts both separators on any platform. "/a/b//" is stripped to "/a/b" and gives "b", "C:\out\"
// gives "out", and "/" is stripped to nothing, so the path itself comes back.
QString ProceduralPreviewDialog::_basename_or_self(const QString& path)
{
    QString stripped = path;
    while (stripped.endsWith(QLatin1Char('/')) || stripped.endsWith(QLatin1Char('\\')))
        stripped.chop(1);
    // lastIndexOf gives -1 for a separator that does not occur, so the larger value is the later
    // separator, or -1 when there is none.
    const qsizetype cut = std::max(stripped.lastIndexOf(QLatin1Char('/')), stripped.lastIndexOf(QLatin1Char('\\')));
    const QString last = cut < 0 ? stripped : stripped.mid(cut + 1);
    return last.isEmpty() ? path : last;
}

// Without an application there is no style to ask. The early return comes before the static, so
// the empty icon is not what gets cached for later calls.
QIcon ProceduralPreviewDialog::_folder_icon()
{
    if (!QApplication::instance())
        return {};
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    return icon;
}

// Works in two steps: the flat operations are first merged into FolderNode objects, then those are
// turned into tree items. The merge is needed because operations naming the same folder can come
// in any order.
void ProceduralPreviewDialog::_build_tree()
{
    tree->clear();
    FolderNode root;
    for (const PlanOp& op : m_plan.operations) {
        // Each part of the path is created on the way down, so parents without a mkdir of their
        // own appear as well.
        if (const auto* mkdir = std::get_if<MkdirOp>(&op)) {
            FolderNode* node = &root;
            for (const QString& part : mkdir->path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
                node = &node->child(part);
        } else {
            const auto& copy = std::get<CopyOp>(op);
            // For "docs/2024/a.pdf" the cut is 9: the folders come from "docs/2024" and the file
            // name is "a.pdf". Without a slash the cut is -1 and the file lands directly under the
            // root.
            const qsizetype cut = copy.dst.lastIndexOf(QLatin1Char('/'));
            FolderNode* node = &root;
            if (cut >= 0)
                for (const QString& part : copy.dst.left(cut).split(QLatin1Char('/'), Qt::SkipEmptyParts))
                    node = &node->child(part);
            // Files are kept in a list, so two copies to the same destination show up as two
            // entries.
            node->files.emplace_back(cut < 0 ? copy.dst : copy.dst.mid(cut + 1), copy.src);
        }
    }
    const QString filesWord = t("个文件", "files");
    // A std::function gives the lambda a name it can call itself by. At each level the folders
    // come before the files.
    std::function<void(QTreeWidgetItem*, const FolderNode&)> render = [&](QTreeWidgetItem* item, const FolderNode& node) {
        for (const auto& [name, childNode] : node.children) {
            // The count covers all levels below, giving for example "docs  (5 files)"; a folder
            // with nothing in it shows its bare name.
            const int count = childNode.fileCount();
            auto* child = new QTreeWidgetItem(item, {count == 0 ? name : QStringLiteral("%1  (%2 %3)").arg(name).arg(count).arg(filesWord), QString()});
            child->setIcon(0, _folder_icon());
            render(child, childNode);
        }
        // The node is const, so a copy is sorted. The stable sort leaves entries with equal names
        // in plan order.
        auto files = node.files;
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return codePointLess(a.first, b.first); });
        for (const auto& [fileName, source] : files)
            new QTreeWidgetItem(item, {fileName, QStringLiteral("← ") + source});
    };
    auto* rootItem = new QTreeWidgetItem(tree, {_basename_or_self(m_plan.output_root), QString()});
    rootItem->setIcon(0, _folder_icon());
    render(rootItem, root);
    // Opens the root and its direct children; deeper levels stay folded so that a large plan
    // remains readable.
    rootItem->setExpanded(true);
    for (int i = 0; i < rootItem->childCount(); ++i)
        rootItem->child(i)->setExpanded(true);
}

// Lists the operations in plan order, unlike the sorted tree. The rows have to exist before
// setItem() can fill them, and the table owns the items and deletes the ones it replaces.
void ProceduralPreviewDialog::_build_op_table()
{
    table_ops->setRowCount(static_cast<int>(m_plan.operations.size()));
    int row = 0;
    for (const PlanOp& op : m_plan.operations) {
        QString kind, source, destination;
        if (const auto* mkdir = std::get_if<MkdirOp>(&op)) {
            kind = QStringLiteral("mkdir");
            // A mkdir has no source, so that column stays empty.
            destination = mkdir->path;
        } else {
            const auto& copy = std::get<CopyOp>(op);
            kind = QStringLiteral("copy");
            source = copy.src;
            destination = copy.dst;
        }
        table_ops->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        table_ops->setItem(row, 1, new QTableWidgetItem(kind));
        table_ops->setItem(row, 2, new QTableWidgetItem(source));
        table_ops->setItem(row, 3, new QTableWidgetItem(destination));
        ++row;
    }
    table_ops->resizeColumnToContents(0);
    table_ops->resizeColumnToContents(1);
}

// Settles the conflict policy first and touches the widgets only after that, so backing out of the
// question leaves nothing to restore. Then it switches to the running state and starts the worker.
void ProceduralPreviewDialog::_on_execute()
{
    // Stays in force when the output folder is missing or shows no visible content, in which case
    // no question is asked.
    QString policy = QString::fromLatin1(CONFLICT_OVERWRITE);
    const QFileInfo root(m_plan.output_root);
    if (!m_plan.output_root.isEmpty() && root.isDir()) {
        // Names starting with a dot are listed but not counted: a folder holding only .DS_Store
        // counts as empty, while one with .git and a.txt counts 1 item.
        const QStringList entries = QDir(m_plan.output_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const qsizetype existing = std::count_if(entries.begin(), entries.end(), [](const QString& n) { return !n.startsWith(QLatin1Char('.')); });
        if (existing > 0) {
            // The answer is an index into the options given here: 0 continues, 1 takes the sibling
            // folder, and every other value leaves without running. Reordering the options means
            // changing the branches below.
            const int choice = seam().choose(this, QMessageBox::Warning, t("输出文件夹已存在内容", "Output folder not empty"),
                                             m_english ? QStringLiteral("Output folder already contains %1 items. What do you want to do?").arg(existing)
                                                       : QStringLiteral("输出文件夹中已存在 %1 项内容。你希望如何处理？").arg(existing),
                                             {{t("继续（可能覆盖同名文件）", "Continue (may overwrite)"), QMessageBox::AcceptRole},
                                              {t("新建带时间戳的兄弟文件夹", "Use timestamped sibling folder"), QMessageBox::ActionRole},
                                              {t("取消", "Cancel"), QMessageBox::RejectRole}});
            if (choice == 0)
                policy = QString::fromLatin1(CONFLICT_OVERWRITE);
            else if (choice == 1)
                policy = QString::fromLatin1(CONFLICT_SUFFIX);
            else
                return; // the preview stays as it was
        }
    }
    // A second start would overwrite m_thread and m_worker of the running one. Cancel stays
    // enabled.
    btn_execute->setEnabled(false);
    btn_regenerate->setEnabled(false);
    progress_frame->setVisible(true);
    label_progress->setText(t("正在执行...", "Executing..."));

    // From here on reject(), closeEvent() and _on_cancel() treat the dialog as running, until
    // _on_execution_finished() clears the pointer.
    m_thread = new QThread(this);
    m_worker = new ExecutorWorker(m_plan, policy, m_sourceFolders);
    // Must precede starting the thread: run() is executed in the thread the worker belongs to.
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &ExecutorWorker::run);
    // The slots change widgets and so have to run on the GUI thread. Queued calls to one receiver
    // keep their order, so the final result arrives after the progress and log lines sent before
    // it.
    connect(m_worker, &ExecutorWorker::progress, this, &ProceduralPreviewDialog::onProgress, Qt::QueuedConnection);
    connect(m_worker, &ExecutorWorker::log_line, this, &ProceduralPreviewDialog::onLogLine, Qt::QueuedConnection);
    connect(m_worker, &ExecutorWorker::finished, this, &ProceduralPreviewDialog::_on_execution_finished, Qt::QueuedConnection);
    m_thread->start();
}

void ProceduralPreviewDialog::onProgress(int current, int total, const QString& description)
{
    // A total of 0 would divide by zero, so the bar is left as it is. The product is taken in 64
    // bits, because current * 100 leaves the int range above about 21 million. Fractions are cut
    // off: 3 of 8 gives 37.
    if (total > 0)
        progress_bar->setValue(static_cast<int>(static_cast<long long>(current) * 100 / total));
    label_progress->setText(m_english ? QStringLiteral("Executing (%1/%2): %3").arg(current).arg(total).arg(description)
                                      : QStringLiteral("正在执行 (%1/%2)：%3").arg(current).arg(total).arg(description));
}

void ProceduralPreviewDialog::onLogLine(const QString& message)
{
    log_view->appendPlainText(message);
    // Follows the newest line, even if the user had scrolled up.
    log_view->verticalScrollBar()->setValue(log_view->verticalScrollBar()->maximum());
}

// Has two meanings. During a run it only passes the request on, and the dialog stays open until
// the executor has stopped and its result arrives; otherwise it closes the preview.
void ProceduralPreviewDialog::_on_cancel()
{
    if (m_thread) {
        if (m_worker)
            m_worker->cancel();
        // One request is enough, and the changed caption shows that it was taken while the current
        // step may still be finishing.
        btn_cancel->setEnabled(false);
        btn_cancel->setText(t("取消中...", "Cancelling..."));
        return;
    }
    QDialog::reject();
}

// Neither closes the dialog nor changes the plan; a listener can hand in a new one through
// set_plan().
void ProceduralPreviewDialog::_on_regenerate()
{
    Q_EMIT regenerate_requested();
}

// Qt also sends the Escape key here.
void ProceduralPreviewDialog::reject()
{
    // Closing while an execution runs would destroy a running thread and skip recording the copies.
    if (m_thread)
        return;
    QDialog::reject();
}

// Closing by the window frame arrives here, and ignoring the event keeps the window open during a
// run.
void ProceduralPreviewDialog::closeEvent(QCloseEvent* event)
{
    if (m_thread) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Runs on the GUI thread as the last step of an execution. The order matters: the thread is joined
// first, the copies are recorded next, and only then is the outcome shown, since a box can stay
// open for as long as the user likes.
void ProceduralPreviewDialog::_on_execution_finished(const ExecutionResult& result)
{
    try {
        m_result = result;
        if (m_thread) {
            m_thread->quit();
            // run() sends its result as its last statement, so the thread normally ends at once;
            // the limit of 3 seconds keeps the GUI from hanging if it does not. Worker and thread
            // are deleted only when the thread has really ended.
            if (m_thread->wait(3000)) {
                delete m_worker;
                delete m_thread;
            } // else the thread stays a child of the dialog and ends on its own
            // Cleared in both cases, because a set m_thread blocks closing.
            m_worker = nullptr;
            m_thread = nullptr;
        }
        // Stands ahead of the check for cancellation, so a cancelled run also records the files it
        // did copy. A failure to record is only logged and does not hide the outcome from the
        // user.
        if (!m_sourceFolders.isEmpty() && !result.copied_srcs.isEmpty()) {
            try {
                ProceduralProgress::mark_done(m_sourceFolders, result.copied_srcs);
            } catch (...) {
                logger().warning(QStringLiteral("[Procedural] 记录续传进度失败: ") + Error::fromCurrentException().describe());
            }
        }
        if (result.cancelled) {
            seam().inform(this, t("已取消", "Cancelled"),
                          t("整理已取消。已完成的部分保留在输出文件夹中，可手动清理。", "Cancelled. Completed work remains in the output folder."));
            // Calls the base version, leaving the dialog with the rejected result; files already
            // written stay where they are.
            QDialog::reject();
            return;
        }
        QStringList lines;
        if (m_english) {
            // The failure count for directories is mentioned only when there is one.
            lines << (result.mkdir_failed > 0 ? QStringLiteral("Directories: %1 created / %2 failed").arg(result.mkdir_success).arg(result.mkdir_failed)
                                              : QStringLiteral("Directories created: %1").arg(result.mkdir_success))
                  << QStringLiteral("Copies: %1 ok / %2 skipped / %3 failed").arg(result.copy_success).arg(result.copy_skipped).arg(result.copy_failed);
            // Source cleanup happens only in move mode, so a copy run leaves this line out.
            if (m_plan.mode == QLatin1String("move"))
                lines << QStringLiteral("Move mode - source cleanup: %1 ok / %2 failed").arg(result.move_deleted).arg(result.move_delete_failed);
        } else {
            lines << (result.mkdir_failed > 0 ? QStringLiteral("目录创建: 成功 %1 / 失败 %2").arg(result.mkdir_success).arg(result.mkdir_failed)
                                              : QStringLiteral("目录创建: %1 个").arg(result.mkdir_success))
                  << QStringLiteral("文件复制: 成功 %1 / 跳过 %2 / 失败 %3").arg(result.copy_success).arg(result.copy_skipped).arg(result.copy_failed);
            if (m_plan.mode == QLatin1String("move"))
                lines << QStringLiteral("移动模式 - 源文件清理: 成功 %1 / 失败 %2").arg(result.move_deleted).arg(result.move_delete_failed);
        }
        const bool ok = result.success();
        // A run that a fatal error ended says so and why, ahead of the counts.
        const QString cause = fatalCause(result.errors, m_english);
        // Three outcomes are told apart: success, some errors, and a run ended by a fatal error,
        // whose headline with its cause replaces the other two.
        QString headline = ok ? t("✓ 整理完成", "✓ Organize complete") : t("整理完成（有部分错误）", "Completed with some errors");
        if (!cause.isEmpty())
            headline = t("✗ 整理失败", "✗ Organize failed") + QLatin1Char('\n') + t("原因：", "Cause: ") + cause;
        // Matches the headlines: information for success, warning for partial errors, critical
        // when a fatal cause was found.
        const QMessageBox::Icon icon = ok ? QMessageBox::Information : cause.isEmpty() ? QMessageBox::Warning : QMessageBox::Critical;
        // The last argument holds the first 50 errors, one per line, which keeps the box usable
        // when thousands of files fail; the counts above still cover them all.
        const int clicked = seam().choose(this, icon, cause.isEmpty() ? t("整理完成", "Done") : t("整理失败", "Organize failed"),
                                          headline + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')),
                                          {{t("打开输出文件夹", "Open output folder"), QMessageBox::AcceptRole},
                                           {t("关闭", "Close"), QMessageBox::RejectRole}},
                                          result.errors.mid(0, 50).join(QLatin1Char('\n')));
        // Index 0 is the open button. The folder comes from the result and not from the plan,
        // since the run may have written to a timestamped sibling.
        if (clicked == 0)
            _open_in_explorer(result.output_root_used);
        // Accepted means that the run was not cancelled, not that it was free of errors; m_result
        // holds the details.
        accept();
    } catch (...) {
        logger().error(QStringLiteral("[ProceduralPreview] 执行结果处理失败: ") + Error::fromCurrentException().describe());
        // Still closes, since the buttons were disabled for the run and the dialog could not be
        // used again.
        accept();
    }
}

// Returns the opener installed before, so that a test can put it back. An empty one restores the
// launch of a real process.
ProceduralPreviewDialog::FolderOpener ProceduralPreviewDialog::setFolderOpenerForTesting(FolderOpener opener)
{
    std::lock_guard lock(openerMutex());
    FolderOpener previous = std::move(installedOpener());
    installedOpener() = std::move(opener);
    return previous;
}

void ProceduralPreviewDialog::_open_in_explorer(const QString& path)
{
    if (path.isEmpty()) {
        logger().warning(QStringLiteral("[ProceduralPreview] _open_in_explorer 收到空路径"));
        return;
    }
    // Relative paths are resolved here, so the started program does not depend on its own working
    // directory.
    const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    try {
        logger().info(QStringLiteral("[ProceduralPreview] 打开文件夹: ") + absolute);
#if defined(Q_OS_MACOS)
        const QString program = QStringLiteral("open");
#else
        const QString program = QStringLiteral("xdg-open");
#endif
        // Copied under the lock but called after its release; an opener that installs another one
        // would otherwise lock the same mutex twice.
        FolderOpener opener;
        {
            std::lock_guard lock(openerMutex());
            opener = installedOpener();
        }
        // True only means that the program was started, not that a window appeared. A failure is
        // logged without a box, as the organising itself is already done.
        const bool started = opener ? opener(program, {absolute}) : QProcess::startDetached(program, {absolute});
        if (!started)
            logger().warning(QStringLiteral("[ProceduralPreview] 打开文件夹失败 (") + absolute + QStringLiteral("): ") + program
                             + QStringLiteral(" 无法启动"));
    } catch (...) {
        logger().warning(QStringLiteral("[ProceduralPreview] 打开文件夹失败 (") + absolute + QStringLiteral("): ")
                         + Error::fromCurrentException().describe());
    }
}

} // namespace zev
