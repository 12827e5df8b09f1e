// MyWindow2: the text-extraction page (file intake, the extraction thread, the text pane, export and copy).
// The page's texts are Chinese only. Everything here runs on the GUI thread; the extraction runs on a
// TextExtractThread whose signals arrive queued.
#include "app/main_window.h"

#include "extract/document_loader.h"
#include "foundation/common.h"
#include "foundation/logger.h"
#include "jobs/text_export.h"
#include "jobs/text_extract_thread.h"
#include "ui/dialogs/modal_seam.h"
#include "ui/widgets/extract_drop_filter.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>

#include <algorithm>

namespace zev {

namespace {

const QString kHint = QStringLiteral("提示");
// Shared by clear and start, which both refuse while an extraction runs.
const QString kBusy = QStringLiteral("正在提取中，请等待完成");

// Keeps the suffix, unlike QFileInfo::baseName: "/docs/a.tar.gz" gives "a.tar.gz".
QString baseNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// The count bar is hidden on every visit, while the page is wired up on the first visit only, so
// files and text from an earlier visit stay.
void MyWindow2::extract_page_shown()
{
    hide_file_count_bar();
    if (!_extract_page_built)
        _init_extract_page();
}

void MyWindow2::_init_extract_page()
{
    // Guards the connections below: connecting a button twice would run its slot twice for each
    // click.
    _extract_page_built = true;
    _extract_files.clear();
    _extract_running = false;

    connect(btn_extract_select_files, &QPushButton::clicked, this, &MyWindow2::_on_extract_select_files);
    connect(btn_extract_add_more, &QPushButton::clicked, this, &MyWindow2::_on_extract_select_files);
    connect(btn_extract_clear, &QPushButton::clicked, this, &MyWindow2::_on_extract_clear);
    connect(btn_extract_start, &QPushButton::clicked, this, &MyWindow2::_on_extract_start);
    connect(btn_extract_export, &QPushButton::clicked, this, &MyWindow2::_on_extract_export);
    connect(btn_extract_copy, &QPushButton::clicked, this, &MyWindow2::_on_extract_copy);

    page_extract_drop->setAcceptDrops(true);
    frame_extract_drop->setAcceptDrops(true);
    // One filter serves both drop widgets and hands dropped files to the same intake as the file
    // dialog, so both routes get the same checks.
    _extract_drop_filter = new ExtractDropFilter(this, [this](const QStringList& files) { _add_extract_files(files); });
    page_extract_drop->installEventFilter(_extract_drop_filter);
    frame_extract_drop->installEventFilter(_extract_drop_filter);
}

// The program's shared extensions without those this page does not offer, in text order.
QStringList MyWindow2::_get_extract_supported_extensions()
{
    // The entries carry the leading dot and are lower case, and must match the shared list's
    // spelling exactly to be left out.
    static const QSet<QString> notOffered { QStringLiteral(".ini"), QStringLiteral(".svg"), QStringLiteral(".azw3"),
        QStringLiteral(".html"), QStringLiteral(".mobi") };
    QStringList extensions;
    for (const QString& extension : supported_extensions()) {
        if (!notOffered.contains(extension))
            extensions.append(extension);
    }
    std::sort(extensions.begin(), extensions.end());
    return extensions;
}

// Joins the patterns with spaces inside the brackets, and ";;" separates the two filters.
// Extensions ".docx" and ".pdf" would give "支持的文件 (*.docx *.pdf);;所有文件 (*.*)". The second filter
// lets the user pick any file, so _add_extract_files checks the extension again.
QString MyWindow2::_extract_file_dialog_filter()
{
    QStringList patterns;
    for (const QString& extension : _get_extract_supported_extensions())
        patterns.append(QStringLiteral("*") + extension);
    return QStringLiteral("支持的文件 (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;所有文件 (*.*)");
}

void MyWindow2::_on_extract_select_files()
{
    const QStringList files = modal().openFileNames(this, QStringLiteral("选择文件"),
                                                    dialog_folders.start(DialogFolders::Purpose::ExtractFiles),
                                                    _extract_file_dialog_filter());
    // value(0) gives an empty string when the dialog returned no files, where first() would need a
    // non-empty list.
    dialog_folders.remember(DialogFolders::Purpose::ExtractFiles, files.value(0));
    if (!files.isEmpty())
        _add_extract_files(files);
}

// Takes paths from the dialog and from drops. One accepted path is enough to go on to the result
// page, and the skipped ones are not reported then. The warning appears only when a non-empty
// batch adds nothing, and the page shown stays as it was.
void MyWindow2::_add_extract_files(const QStringList& file_paths)
{
    const QStringList supported = _get_extract_supported_extensions();
    int added = 0;
    for (const QString& path : file_paths) {
        // Lower-casing lets ".PDF" match ".pdf". Duplicates are found by exact path text, and
        // because accepted paths are appended inside the loop, a path repeated within one batch is
        // caught too.
        if (!supported.contains(file_extension(path).toLower()) || _extract_files.contains(path))
            continue;
        _extract_files.append(path);
        ++added;
    }
    if (!file_paths.isEmpty() && added == 0) {
        modal().warn(this, kHint, QStringLiteral("没有添加任何支持的文件类型"));
        return;
    }
    _refresh_extract_file_list();
    stackedWidget_extract->setCurrentWidget(page_extract_result);
}

// Rebuilds all rows from _extract_files, so the rows keep its order. Sizes are read from disk
// again each time.
void MyWindow2::_refresh_extract_file_list()
{
    listWidget_extract_files->clear();
    for (const QString& path : _extract_files) {
        const QFileInfo info(path);
        // A file that has vanished since it was added keeps its row and shows "0 B".
        const qint64 size = info.exists() ? info.size() : 0;
        listWidget_extract_files->addItem(info.fileName() + QStringLiteral("  (") + _format_file_size_extract(size) + QStringLiteral(")"));
    }
    label_extract_file_count->setText(QStringLiteral("已添加 ") + QString::number(_extract_files.size()) + QStringLiteral(" 个文件"));
}

// The unit is chosen from the exact byte count and only then rounded to one decimal: 1023 gives
// "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". Just under a limit the rounding can
// show 1024, as 1048575 gives "1024.0 KB".
QString MyWindow2::_format_file_size_extract(qint64 size_bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = kKiB * 1024;
    constexpr qint64 kGiB = kMiB * 1024;
    if (size_bytes < kKiB)
        return QString::number(size_bytes) + QStringLiteral(" B");
    if (size_bytes < kMiB)
        return QString::number(double(size_bytes) / double(kKiB), 'f', 1) + QStringLiteral(" KB");
    if (size_bytes < kGiB)
        return QString::number(double(size_bytes) / double(kMiB), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(size_bytes) / double(kGiB), 'f', 1) + QStringLiteral(" GB");
}

void MyWindow2::_on_extract_clear()
{
    // Clearing during a run would let later reports append text to the emptied pane, and the final
    // report would enable export and copy again.
    if (_extract_running) {
        modal().warn(this, kHint, kBusy);
        return;
    }
    _extract_files.clear();
    listWidget_extract_files->clear();
    plainTextEdit_extract->clear();
    label_extract_file_count->clear();
    label_extract_progress->clear();
    // The pane is empty now, so there is nothing to export or copy until another run succeeds.
    btn_extract_export->setEnabled(false);
    btn_extract_copy->setEnabled(false);
    stackedWidget_extract->setCurrentWidget(page_extract_drop);
}

void MyWindow2::_on_extract_start()
{
    if (_extract_running) {
        modal().warn(this, kHint, kBusy);
        return;
    }
    if (_extract_files.isEmpty()) {
        modal().warn(this, kHint, QStringLiteral("请先添加文件"));
        return;
    }

    // Set before the thread starts and taken back in _on_extract_all_done, so clear and start stay
    // refused until all_completed arrives.
    _extract_running = true;
    // _on_extract_file_done appends to the pane and tests it for emptiness, so text left from the
    // last run would stay above the new results.
    plainTextEdit_extract->clear();
    btn_extract_start->setEnabled(false);
    btn_extract_export->setEnabled(false);
    btn_extract_copy->setEnabled(false);
    label_extract_progress->setText(QStringLiteral("准备中..."));

    // The configuration is read at the start of each run, so a changed setting takes effect with
    // the next one.
    const TextExtractOptions options = build_text_extract_options(Common::getConfig());
    auto* thread = new TextExtractThread(_extract_files, options, extract_document_loader);
    connect(thread, &TextExtractThread::progress_changed, this, &MyWindow2::_on_extract_progress);
    connect(thread, &TextExtractThread::file_completed, this, &MyWindow2::_on_extract_file_done);
    connect(thread, &TextExtractThread::all_completed, this, &MyWindow2::_on_extract_all_done);
    // The thread has no parent, so a window that goes away never destroys it while it runs; it deletes
    // itself once finished, after its last queued report. A window that goes away asks it to stop before
    // its next file, and nothing it reports later reaches the page.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With the thread as context object, this connection ends when the thread object is deleted,
    // so a window destroyed after the run does not call into a freed thread.
    connect(this, &QObject::destroyed, thread, [thread] { thread->request_stop(); });
    _extract_thread = thread;
    logger().info(QStringLiteral("[TextExtract] 开始提取 ") + QString::number(_extract_files.size()) + QStringLiteral(" 个文件"));
    // Started after all connections are made, so that no early report is missed.
    thread->start();
}

void MyWindow2::_on_extract_progress(int current, int total, const QString& filename)
{
    label_extract_progress->setText(QStringLiteral("正在提取 ") + QString::number(current) + QStringLiteral("/")
        + QString::number(total) + QStringLiteral(": ") + filename);
}

void MyWindow2::_on_extract_file_done(const QString& file_path, const QString& text)
{
    // The first file gets no separator, since the pane is still empty. Later ones get a line of 60
    // "=" with a blank line on either side, because appendPlainText starts a new paragraph itself.
    if (!plainTextEdit_extract->toPlainText().isEmpty())
        plainTextEdit_extract->appendPlainText(QStringLiteral("\n") + QString(60, QLatin1Char('=')) + QStringLiteral("\n"));
    plainTextEdit_extract->appendPlainText(QStringLiteral("[") + baseNameOf(file_path) + QStringLiteral("]\n") + text);
}

// Unlocks the page and sums up the run. The total is the sum of both counts: 3 successes and 1
// failure give "提取完成：3/4 个文件成功，1 个失败".
void MyWindow2::_on_extract_all_done(int success_count, int fail_count)
{
    _extract_running = false;
    btn_extract_start->setEnabled(true);
    QString summary = QStringLiteral("提取完成：") + QString::number(success_count) + QStringLiteral("/")
        + QString::number(success_count + fail_count) + QStringLiteral(" 个文件成功");
    if (fail_count > 0)
        summary += QStringLiteral("，") + QString::number(fail_count) + QStringLiteral(" 个失败");
    label_extract_progress->setText(summary);
    // One success is enough to enable export and copy. After a run where every file failed, both
    // stay off.
    btn_extract_export->setEnabled(success_count > 0);
    btn_extract_copy->setEnabled(success_count > 0);
    logger().info(QStringLiteral("[TextExtract] ") + summary);
}

void MyWindow2::_on_extract_export()
{
    // The export is the pane's content, so the "[file name]" headings and separator lines are
    // written too.
    const QString text = plainTextEdit_extract->toPlainText();
    if (text.isEmpty()) {
        modal().warn(this, kHint, QStringLiteral("没有可导出的文本内容"));
        return;
    }
    const QString path = modal().saveFileName(this, QStringLiteral("导出文本"),
        dialog_folders.start_file(DialogFolders::Purpose::ExtractExport, QStringLiteral("提取结果.txt")),
        QStringLiteral("文本文件 (*.txt);;Markdown文件 (*.md);;所有文件 (*.*)"));
    // An empty path means the dialog was cancelled, which ends the export without a message and
    // leaves the remembered folder alone.
    if (path.isEmpty())
        return;
    // Remembered before writing, so the chosen folder is kept even when the export fails.
    dialog_folders.remember(DialogFolders::Purpose::ExtractExport, path);
    const Status written = export_text_file(path, text);
    // A Status that tests false carries the error, which is read only inside this branch.
    if (!written) {
        logger().error(QStringLiteral("[TextExtract] 导出失败: ") + written.error().text());
        modal().warn(this, QStringLiteral("错误"), QStringLiteral("导出失败: ") + written.error().text());
        return;
    }
    modal().inform(this, QStringLiteral("成功"), QStringLiteral("文本已导出到:\n") + path);
}

void MyWindow2::_on_extract_copy()
{
    const QString text = plainTextEdit_extract->toPlainText();
    if (text.isEmpty()) {
        modal().warn(this, kHint, QStringLiteral("没有可复制的文本内容"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    // Replaces the run's summary in the progress label, which the next run overwrites.
    label_extract_progress->setText(QStringLiteral("已复制到剪贴板"));
}

} // namespace zev
