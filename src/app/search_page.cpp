// MyWindow2: the file search page. Its texts are Chinese only: the page does not follow the language switch,
// except for the texts new to this program: its line on the state of the store (its index being prepared, or
// a store that cannot be written) and the status of a search that runs.
#include "app/main_window.h"

#include "common/error.h"
#include "common/secret_scrubber.h"
#include "engine/task_orchestrator.h"
#include "foundation/common.h"
#include "foundation/config_store.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "search/file_search_db.h"
#include "search/file_search_scan_thread.h"
#include "search/file_search_scanner.h"
#include "search/search_index_build.h"
#include "search/search_query_runner.h"
#include "ui/dialogs/modal_seam.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>

#include <optional>

namespace zev {

namespace {

// The values are page indexes handed to stackedWidget_search->setCurrentIndex(), so they must
// follow the order of the pages in that widget.
enum SearchView : int { SelectView = 0, ScanningView = 1, ResultsView = 2 };

constexpr int kSearchLimit = 200;
// Rows the results list lays out per turn of the event loop (a row with a long summary takes
// about half a millisecond to measure in a Debug build).
constexpr int kSearchResultsLayoutBatch = 20;
const QString kNotice = QStringLiteral("提示");
// _on_scan_finished compares the finish message with this text: an equal message closes the scan
// silently, any other failure text brings up a warning.
const QString kCancelledMessage = QStringLiteral("扫描已取消");

const QString kResultMenuSheet = QStringLiteral(
    "QMenu{background-color:#1B1C1B;color:#EBEBEB;border:1px solid #3B3C3B;padding:4px;}"
    "QMenu::item{padding:6px 20px;}"
    "QMenu::item:selected{background-color:#19AF39;}");

// Call it only inside a catch block, since it reads the exception being handled. The text is
// scrubbed here, before callers put it in the log, a label or a message box.
QString currentErrorText()
{
    return SecretScrubber::scrub(Error::fromCurrentException().text());
}

// The stored value of the first option the configuration holds (an empty value counts), else nothing.
std::optional<QString> firstStored(const Config& config, std::initializer_list<const char*> names)
{
    // The order of the names is their priority: with { "qwenurl", "url" } the shared "url" is read
    // only when "qwenurl" is not stored at all.
    for (const char* name : names) {
        if (std::optional<QString> value = config.stored(QString::fromLatin1(name)))
            return value;
    }
    return std::nullopt;
}

// One row of the provider table: the option names to look up in the configuration, then the model
// and address that apply when those options are not stored.
struct OnlineProvider {
    const char* name;
    const char* url;
    const char* key;
    const char* model;
    QString defaultModel;
    QString publicBase;
};

// The online model's server, key and model from the provider credential record; nothing for a model the
// search cannot use. A provider without any address stored uses its public API base.
std::optional<SearchScanOptions> onlineScanOptions(const Config& config, const QString& onlinemodel)
{
    const ProviderEndpoints endpoints;
    const OnlineProvider providers[] = {
        { "chatgpt", "chatgpturl", "chatgptkey", "chatgptmodel", QStringLiteral("gpt-4"), endpoints.openai },
        { "deepseek", "deepseekurl", "deepseekkey", "deepseekmodel", QStringLiteral("deepseek-chat"), endpoints.deepseek },
        { "qwen", "qwenurl", "qwenkey", "qwenmodel", QStringLiteral("qwen-plus"), endpoints.dashscope },
    };
    for (const OnlineProvider& provider : providers) {
        // The comparison is exact and case-sensitive, so "Qwen" matches no row and ends in
        // nullopt, which _start_scan answers with a warning.
        if (onlinemodel != QLatin1String(provider.name))
            continue;
        SearchScanOptions options;
        options.onlinemodel = onlinemodel;
        // For "qwen" this tries "qwenurl", then "url", then endpoints.dashscope. A stored empty
        // string ends the search too, so the public base applies only when neither option exists.
        options.ai_url = firstStored(config, { provider.url, "url" }).value_or(provider.publicBase);
        // A missing key is no failure here: it becomes an empty string, and the scan still starts.
        options.ai_key = firstStored(config, { provider.key, "key" }).value_or(QString());
        // Unlike the address and the key, the model has no shared option to fall back on, only the
        // default of its own row.
        options.ai_model = firstStored(config, { provider.model }).value_or(provider.defaultModel);
        options.api_key = options.ai_key;
        return options;
    }
    return std::nullopt;
}

} // namespace

// After the navigation switched to the page: its first-show set-up, then the scanning view while a scan
// runs, the results view when the index has entries, else the folder choice.
void MyWindow2::search_page_shown()
{
    hide_file_count_bar();
    // The set-up must run once only: a second round of connect() calls would make one click run
    // its slot twice.
    if (!search_page_wired)
        _init_search_page();
    // The flag is tested before the index, because during a scan the index may already hold files
    // and the results view would then hide the progress.
    if (file_search_state.scanning)
        stackedWidget_search->setCurrentIndex(ScanningView);
    else
        show_search_idle_view(true);
}

void MyWindow2::_init_search_page()
{
    search_page_wired = true;
    // File names and paths are shown as they are, never as markup.
    for (QLabel* label : { label_scan_dir_info, label_scan_progress_text, label_scan_current_file, label_search_status })
        label->setTextFormat(Qt::PlainText);
    connect(btn_search_select_dir, &QPushButton::clicked, this, &MyWindow2::_on_search_select_dir);
    connect(btn_rescan, &QPushButton::clicked, this, &MyWindow2::_on_rescan);
    connect(btn_cancel_scan, &QPushButton::clicked, this, &MyWindow2::_on_cancel_scan);
    // The runner does not exist before the first visit to the page, which is why
    // search_in_progress() tests the pointer. The window is its parent and deletes it.
    search_runner = new SearchQueryRunner(this);
    // The lambda swaps the arguments: the signal carries the query first, the display method takes
    // the rows first.
    connect(search_runner, &SearchQueryRunner::answered, this,
        [this](const QString& query, const QList<SearchResultRow>& rows) { _display_search_results(rows, query); });
    connect(search_runner, &SearchQueryRunner::failed, this, &MyWindow2::_on_search_failed);
    connect(btn_do_search, &QPushButton::clicked, this, &MyWindow2::_on_do_search);
    connect(lineEdit_search, &QLineEdit::returnPressed, this, &MyWindow2::_on_do_search);
    connect(listWidget_search_results, &QListWidget::itemDoubleClicked, this, &MyWindow2::_on_search_result_double_click);
    // The list emits customContextMenuRequested only under this policy; without it the menu slot
    // would not be called.
    listWidget_search_results->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listWidget_search_results, &QWidget::customContextMenuRequested, this,
        &MyWindow2::_on_search_result_context_menu);
    // An answer lists up to 200 rows, each with a long summary. Measuring all of them in one go held the window
    // up for 100 ms and more; in batches the list measures a few rows per turn of the event loop.
    listWidget_search_results->setLayoutMode(QListView::Batched);
    // With 20 rows per batch a full answer of 200 rows is laid out in ten turns.
    listWidget_search_results->setBatchSize(kSearchResultsLayoutBatch);
}

void MyWindow2::_on_search_select_dir()
{
    const QString folder = modal().existingDirectory(this, QStringLiteral("选择要扫描的目录或磁盘"),
                                                     dialog_folders.start(DialogFolders::Purpose::SearchFolder));
    // The result is passed on before the check below, so remember() also gets the empty path of a
    // dialog closed without a choice.
    dialog_folders.remember(DialogFolders::Purpose::SearchFolder, folder);
    if (!folder.isEmpty())
        _start_scan(folder);
}

// Works as _on_search_select_dir does, with another title. Both use the SearchFolder purpose, so
// the two dialogs share one remembered starting folder.
void MyWindow2::_on_rescan()
{
    const QString folder = modal().existingDirectory(this, QStringLiteral("选择要增加的文件夹"),
                                                     dialog_folders.start(DialogFolders::Purpose::SearchFolder));
    dialog_folders.remember(DialogFolders::Purpose::SearchFolder, folder);
    if (!folder.isEmpty())
        _start_scan(folder);
}

// Starts a scan in a worker thread. The checks and the reading of the options come first, and the
// state and the view change only after they pass, so an early return leaves the page as it was.
void MyWindow2::_start_scan(const QString& directory)
{
    if (file_search_db->is_read_only()) // the page's buttons are off; a scan would fail on its first write
        return;
    // file_search_state has room for one thread and one scanner; a second scan would overwrite the
    // pointers that cancelling relies on.
    if (file_search_state.scanning) {
        modal().warn(this, kNotice, QStringLiteral("当前正在扫描中，请等待完成或取消后再试"));
        return;
    }

    SearchScanOptions options;
    // A failed read is rethrown as an exception, so it and anything thrown further down end in the
    // one handler that logs and warns.
    try {
        Result<Config> read = Common::getConfig();
        if (!read)
            throw read.error();
        const Config& config = read.value();
        const QString onlinemodel = config.value(QStringLiteral("onlinemodel"));
        // The local source is tested first; only other names are looked up in the provider table.
        // The local settings are taken as stored, without the fallbacks the online providers have.
        if (isLocalModelSource(onlinemodel)) {
            options.islocal = true;
            options.onlinemodel = onlinemodel;
            options.ai_url = config.value(QStringLiteral("localapiserver"));
            options.ai_key = config.value(QStringLiteral("localapikey"));
            options.ai_model = config.value(QStringLiteral("localmodel"));
        } else if (std::optional<SearchScanOptions> online = onlineScanOptions(config, onlinemodel)) {
            options = *online;
        } else {
            modal().warn(this, kNotice, QStringLiteral("获取AI密钥失败，请检查网络连接"));
            return;
        }
    } catch (...) {
        const QString text = currentErrorText();
        logger().error(QStringLiteral("[FileSearch] 获取AI密钥失败: ") + text);
        modal().warn(this, kNotice, QStringLiteral("获取AI密钥失败: ") + text);
        return;
    }
    // The key is registered before the scanner exists, so text scrubbed from then on can have it
    // masked. An empty key gives nothing to mask.
    if (!options.ai_key.isEmpty())
        SecretScrubber::registerSecret(options.ai_key);

    auto* scanner = new FileSearchScanner(directory, options, *file_search_db);
    auto* thread = new FileSearchScanThread(scanner); // deletes itself and the scanner once finished
    // These slots change widgets and open message boxes, which is allowed in the GUI thread only.
    // The queued connections deliver the signals through the window's event loop, whichever thread
    // emits them, and they are made before start() so that no early signal is missed.
    connect(scanner, &FileSearchScanner::progress_changed, this, &MyWindow2::_on_scan_progress_changed, Qt::QueuedConnection);
    connect(scanner, &FileSearchScanner::scan_finished, this, &MyWindow2::_on_scan_finished, Qt::QueuedConnection);
    connect(scanner, &FileSearchScanner::error_occurred, this, &MyWindow2::_on_scan_error, Qt::QueuedConnection);
    // The thread can report an error as well as the scanner; both go to the same slot, which ends
    // the scanning state.
    connect(thread, &FileSearchScanThread::error_occurred, this, &MyWindow2::_on_scan_error, Qt::QueuedConnection);

    // Set before start(), so the state already describes this scan when its first queued signal is
    // handled.
    file_search_state.scanning = true;
    file_search_state.scan_thread = thread;
    file_search_state.scanner = scanner;
    stackedWidget_search->setCurrentIndex(ScanningView);
    // The texts and the bar may still show the previous scan, so each is set anew before the
    // thread runs.
    label_scan_dir_info->setText(QStringLiteral("正在扫描目录: ") + directory);
    label_scan_progress_text->setText(QStringLiteral("准备中..."));
    label_scan_current_file->setText(QString());
    progressBar_search->setValue(0);
    thread->start();
}

void MyWindow2::_on_scan_progress_changed(int current, int total, const QString& current_file)
{
    // With a total of 0 there is no percentage to work out and the division must not happen; only
    // the current file is shown then.
    if (total > 0) {
        // The cast to double keeps the fraction that integer division would drop, and the result
        // is cut, not rounded: 1 of 3 gives 33, and 199 of 200 gives 99. The bar reaches 100 only
        // when all files are done.
        const int percent = static_cast<int>(static_cast<double>(current) / total * 100);
        progressBar_search->setValue(percent);
        label_scan_progress_text->setText(QStringLiteral("已处理 %1/%2 个文件 (%3%)").arg(current).arg(total).arg(percent));
    }
    label_scan_current_file->setText(QStringLiteral("当前: ") + current_file);
}

void MyWindow2::_on_scan_finished(bool success, const QString& message)
{
    // The state is reset before any message box, since a modal box can run its own event loop and
    // slots called from there must see the scan as over.
    file_search_state.scanning = false;
    file_search_state.scan_thread.clear();
    file_search_state.scanner.clear();
    if (success) {
        // Success leads to the results view whatever the index holds; the other outcomes let the
        // number of indexed files decide.
        stackedWidget_search->setCurrentIndex(ResultsView);
        _update_search_status();
        modal().inform(this, QStringLiteral("扫描完成"), message);
        return;
    }
    // Earlier scans may have left files in the index, so a cancelled or failed scan does not
    // necessarily lead back to the folder choice.
    show_search_idle_view(true);
    if (message != kCancelledMessage)
        modal().warn(this, kNotice, message);
}

void MyWindow2::_on_scan_error(const QString& error_msg)
{
    file_search_state.scanning = false;
    file_search_state.scan_thread.clear();
    file_search_state.scanner.clear();
    // With false, the search status keeps the text it had; only the view is chosen again.
    show_search_idle_view(false);
    modal().critical(this, QStringLiteral("扫描错误"), error_msg);
}

// This only asks the scanner to stop. The scanning flag and view stay until _on_scan_finished or
// _on_scan_error runs. Once the pointer is cleared, the cast gives null and a click does nothing.
void MyWindow2::_on_cancel_scan()
{
    if (auto* scanner = qobject_cast<FileSearchScanner*>(file_search_state.scanner.data()))
        scanner->stop();
}

void MyWindow2::_on_do_search()
{
    // Trimming makes a query of blanks the same as an empty one: "  report " searches for
    // "report", while "   " lists the indexed files.
    const QString query = lineEdit_search->text().trimmed();
    if (query.isEmpty()) {
        _show_all_indexed();
        return;
    }
    _search_index(query);
}

// An empty query stands for the plain listing. It takes the same way through the runner, and
// _display_search_results picks its texts by that emptiness.
void MyWindow2::_show_all_indexed()
{
    _search_index(QString());
}

void MyWindow2::_search_index(const QString& query)
{
    search_runner->search(*file_search_db, query, kSearchLimit);
    // This text stays until the runner emits answered or failed. It is set after search(), so the
    // answer has to arrive later through the event loop; one emitted inside the call would be
    // overwritten here.
    label_search_status->setText(zev::tr(QStringLiteral("search_running")));
}

bool MyWindow2::search_in_progress() const
{
    return search_runner && search_runner->busy();
}

void MyWindow2::_on_search_failed(const QString& /*query*/, const QString& error)
{
    const QString text = SecretScrubber::scrub(error);
    logger().error(QStringLiteral("[FileSearch] 搜索失败: ") + text);
    // Removes the "running" text, which would otherwise stay after a failed search.
    label_search_status->setText(QString());
    // After the window has closed the error still goes to the log, but no message box is opened.
    if (!m_closed)
        modal().critical(this, QStringLiteral("搜索错误"), QStringLiteral("读取搜索索引失败: ") + text);
}

// Reading the count can throw. The error is then logged and shown in the status label itself,
// without a message box.
void MyWindow2::_update_search_status()
{
    try {
        label_search_status->setText(
            QStringLiteral("已索引 %1 个文件，输入关键词开始搜索").arg(file_search_db->get_indexed_count()));
    } catch (...) {
        const QString text = currentErrorText();
        logger().error(QStringLiteral("[FileSearch] 读取索引数量失败: ") + text);
        label_search_status->setText(QStringLiteral("读取搜索索引失败: ") + text);
    }
}

void MyWindow2::_display_search_results(const QList<SearchResultRow>& results, const QString& query)
{
    // clear() deletes the old items, so no item pointer may be kept from one answer to the next.
    listWidget_search_results->clear();
    const bool searched = !query.isEmpty();
    if (results.isEmpty()) {
        label_search_status->setText(searched ? QStringLiteral("未找到匹配 \"") + query + QStringLiteral("\" 的文件")
                                              : QStringLiteral("暂无索引文件"));
        return;
    }
    // The number is that of the rows listed, which the search limit caps, not that of all matches
    // in the index.
    label_search_status->setText(searched ? QStringLiteral("找到 %1 个匹配结果").arg(results.size())
                                          : QStringLiteral("显示最近 %1 个文件").arg(results.size()));
    for (const SearchResultRow& row : results) {
        // The parts are joined with +, not filled in with arg(), so a file name containing "%1"
        // appears unchanged.
        const QString title = (row.ai_analyzed ? QStringLiteral("[AI] ") : QString()) + row.file_name + QStringLiteral("  (")
            + _format_file_size(row.file_size) + QLatin1Char(')');
        QStringList details;
        if (!row.summary.isEmpty())
            details << row.summary;
        if (!row.keywords.isEmpty())
            details << QStringLiteral("关键词: ") + row.keywords;
        // A summary "Budget" and keywords "tax" give "Budget | 关键词: tax". With neither, the path
        // fills the middle line, so the entry keeps its three parts and shows the path twice.
        const QString detail = details.isEmpty() ? row.file_path : details.join(QStringLiteral(" | "));
        auto* item = new QListWidgetItem(title + QLatin1Char('\n') + detail + QLatin1Char('\n') + row.file_path);
        // Double-click and context menu take the path from this role, so the visible text can
        // change without affecting them.
        item->setData(Qt::UserRole, row.file_path);
        listWidget_search_results->addItem(item);
    }
}

void MyWindow2::_on_search_result_double_click(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    // The index can be older than the disk: a file removed since the scan is still listed, so it
    // is looked for before opening.
    if (QFileInfo::exists(path))
        open_local_path(path);
    else
        modal().warn(this, kNotice, QStringLiteral("文件不存在: ") + path);
}

void MyWindow2::_on_search_result_context_menu(const QPoint& pos)
{
    // pos is in viewport coordinates, as itemAt() expects, and is mapped from the viewport again
    // below. Over an empty area there is no item and no menu.
    QListWidgetItem* item = listWidget_search_results->itemAt(pos);
    if (!item)
        return;
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("search_result_menu"));
    // Without this attribute each right-click would leave another menu alive until the window, its
    // parent, is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(kResultMenuSheet);
    // Each entry holds the path itself: the item may be gone (a new search) before an entry is chosen.
    connect(menu->addAction(QStringLiteral("打开文件")), &QAction::triggered, this, [this, path] {
        if (QFileInfo::exists(path))
            open_local_path(path);
        else
            modal().warn(this, kNotice, QStringLiteral("文件不存在: ") + path);
    });
    connect(menu->addAction(QStringLiteral("打开所在文件夹")), &QAction::triggered, this,
        [this, path] { _open_search_result_folder(path); });
    connect(menu->addAction(QStringLiteral("复制文件路径")), &QAction::triggered, this,
        [path] { QGuiApplication::clipboard()->setText(path); });
    // popup() returns at once, so the menu must outlive this method; that is why it is created
    // with new and not on the stack.
    menu->popup(listWidget_search_results->viewport()->mapToGlobal(pos));
}

void MyWindow2::_open_search_result_folder(const QString& path)
{
    // The folder is derived from the path text alone, so it can still be opened when the file
    // itself is gone.
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        open_local_path(folder);
    else
        modal().warn(this, kNotice, QStringLiteral("目录不存在: ") + folder);
}

// Units step by 1024, with one decimal from KB up: 1023 gives "1023 B" and 1536 gives "1.5 KB".
// The unit is chosen before rounding, so 1048575 gives "1024.0 KB". GB is the largest unit,
// however big the file.
QString MyWindow2::_format_file_size(qint64 size_bytes)
{
    if (size_bytes < 1024)
        return QString::number(size_bytes) + QStringLiteral(" B");
    if (size_bytes < 1048576)
        return QString::number(static_cast<double>(size_bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
    if (size_bytes < 1073741824)
        return QString::number(static_cast<double>(size_bytes) / 1048576, 'f', 1) + QStringLiteral(" MB");
    return QString::number(static_cast<double>(size_bytes) / 1073741824, 'f', 1) + QStringLiteral(" GB");
}

// An index that cannot be read counts as empty: the error is logged and show_search_idle_view then
// offers the folder choice.
bool MyWindow2::search_index_has_files()
{
    try {
        return file_search_db->get_indexed_count() > 0;
    } catch (...) {
        logger().error(QStringLiteral("[FileSearch] 读取索引数量失败: ") + currentErrorText());
        return false;
    }
}

void MyWindow2::show_search_idle_view(bool refresh_status)
{
    if (!search_index_has_files()) {
        stackedWidget_search->setCurrentIndex(SelectView);
        return;
    }
    stackedWidget_search->setCurrentIndex(ResultsView);
    if (refresh_status)
        _update_search_status();
}

void MyWindow2::start_search_index_build()
{
    // With nothing to build the state line is still refreshed, because a read-only store must
    // switch off the scan buttons in this case too.
    if (!file_search_db->search_indexes_pending()) {
        retext_search_index_state();
        return;
    }
    auto* thread = new SearchIndexBuildThread(file_search_db->db_path()); // deletes itself once finished
    connect(thread, &SearchIndexBuildThread::progress_changed, this, &MyWindow2::_on_search_index_progress,
        Qt::QueuedConnection);
    connect(thread, &SearchIndexBuildThread::build_finished, this, &MyWindow2::_on_search_index_built,
        Qt::QueuedConnection);
    // Set before the refresh below, which takes a null pointer to mean that no build is running
    // and would hide the line.
    search_index_build_thread = thread;
    search_index_done = 0;
    search_index_total = 0;
    retext_search_index_state();
    // The low priority lets the window and other threads go first where the system honours thread
    // priorities.
    thread->start(QThread::LowPriority);
}

void MyWindow2::_on_search_index_progress(qint64 done, qint64 total)
{
    // The numbers are kept in members because retext_search_index_state() takes no arguments and
    // is also called when there is no new progress.
    search_index_done = done;
    search_index_total = total;
    retext_search_index_state();
}

void MyWindow2::_on_search_index_built(bool built)
{
    // Cleared first, so that the refresh at the end finds no build and hides the progress line.
    search_index_build_thread.clear();
    if (m_closed) // the store is closed; the next start looks at it again
        return;
    try {
        // Done after a failed build as well, and an error here is only logged, so the state line
        // is still brought up to date.
        file_search_db->refresh_text_index();
    } catch (...) {
        logger().error(QStringLiteral("[FileSearch] 读取搜索索引失败: ") + currentErrorText());
    }
    if (!built)
        logger().warning(QStringLiteral("[FileSearch] 搜索文本索引未建立，搜索将逐行比较"));
    retext_search_index_state();
}

// Sets the line from the current state alone, so it can be called at any time after a change. A
// read-only store comes first, then a running build; with neither the line is hidden.
void MyWindow2::retext_search_index_state()
{
    const bool readOnly = file_search_db->is_read_only();
    btn_search_select_dir->setEnabled(!readOnly);
    btn_rescan->setEnabled(!readOnly);
    // A store that cannot be written is a warning (orange, as the program's other warnings), the build news.
    label_search_index_state->setStyleSheet(readOnly ? QStringLiteral("font-size:14px;color:#ffa500;")
                                                     : QStringLiteral("font-size:14px;color:#19AF39;"));
    if (readOnly) {
        label_search_index_state->setText(zev::tr(QStringLiteral("search_index_read_only")));
        label_search_index_state->show();
        return;
    }
    if (search_index_build_thread.isNull()) {
        label_search_index_state->hide();
        return;
    }
    // Before the first progress signal the total is 0 and the line shows 0 percent. Multiplying
    // first matters in whole numbers: 50 of 200 gives 5000 / 200 = 25, while 50 / 200 would
    // already be 0.
    const int percent = search_index_total > 0 ? int(search_index_done * 100 / search_index_total) : 0;
    label_search_index_state->setText(zev::tr(QStringLiteral("search_index_preparing")).arg(percent));
    label_search_index_state->show();
}

void MyWindow2::stop_search_index_build(int ms)
{
    QThread* thread = search_index_build_thread.data();
    if (!thread)
        return;
    // The request has to come before the wait, or the wait would last until the build ended by
    // itself or the time ran out. A thread that has finished, but whose closing signal is still
    // queued, is not waited for.
    search_index_build_thread->request_stop();
    if (thread->isRunning() && !wait_for_thread(thread, ms))
        logger().warning(QStringLiteral("[FileSearch] 搜索索引的建立未能及时停止"));
}

// Files and folders open with the desktop's default handler for a local path.
void MyWindow2::open_local_path(const QString& path)
{
    // fromLocalFile() escapes characters with a meaning in URLs, so a name such as "a#1.txt" is
    // not cut at the "#".
    const QUrl url = QUrl::fromLocalFile(path);
    // A function set in the options takes the place of the desktop's handler; for one call only
    // one of them runs.
    if (m_options.openUrl)
        m_options.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace zev
