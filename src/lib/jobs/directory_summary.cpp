/*
 * Builds a tree of a folder's files and subfolders, lays it out on a worksheet with links and
 * sizes, and stores the workbook in that same folder. writeSummaryOf drives the steps: scan into
 * memory, clear out old temporaries, write a private temporary file, then move it to a free name.
 * Links that lead back up the tree are not followed, and names beyond the sheet limits are counted
 * and logged. Failures of the writing come back as a Status or Result, while an entry that cannot
 * be read costs only itself.
 */
#include "jobs/directory_summary.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_mover.h"
#include "common/new_file_mode.h"
#include "common/process_liveness.h"
#include "common/text_cut.h"
#include "foundation/common.h"
#include "foundation/folders.h"
#include "foundation/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <xlsxwriter.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

namespace zev {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Compares whole code points, because QString's own order goes by UTF-16 units. There U+1F600,
// stored as D83D DE00, would sort before U+FF21; here it sorts after it.
bool codePointLess(const QString& a, const QString& b)
{
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Device and inode identify a folder whatever path led to it. stat follows links, so a link to a
// folder yields the id of its target; a file, a broken link or a failed call yields nothing.
std::optional<FolderId> folderIdOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

// `chain` holds the folders from the root down to `folder`: a link back into one of them is not followed.
void scanInto(const QString& folder, SummaryFolderNode& node, std::set<FolderId>& chain)
{
    const QDir dir(folder);
    if (!dir.isReadable()) {
        logger().warning(QStringLiteral("无权限访问目录: ") + folder);
        return;
    }
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), codePointLess);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        try {
            if (Common::is_temp_file(path))
                continue;
            const std::optional<FolderId> id = folderIdOf(path);
            if (id) {
                // The chain holds only the folders above this entry. In /a/b, a link to /a is
                // skipped, while a link to /a/c is followed and its files are listed there as
                // well.
                if (chain.count(*id)) {
                    logger().warning(QStringLiteral("跳过指回上级目录的链接: ") + path);
                    continue;
                }
                node.children.push_back({name, path, {}, {}});
                chain.insert(*id);
                // The reference to the new child stays valid during the recursion, which adds to
                // the child's own lists and not to node.children.
                scanInto(path, node.children.back(), chain);
                // Taken out again so that a second path to the same folder elsewhere in the tree
                // is not mistaken for a loop.
                chain.erase(*id);
                continue;
            }
            const Result<QString> size = Common::getfilesize(path);
            if (!size) {
                logger().warning(QStringLiteral("扫描目录时出错 %1: %2").arg(path, size.error().describe()));
                continue;
            }
            node.files.push_back({name, path, size.value()});
        } catch (...) {
            logger().warning(QStringLiteral("扫描目录时出错 %1: %2").arg(path, Error::fromCurrentException().describe()));
        }
    }
}

// One writer's formats and the counters of the sheet limits.
class SheetWriter {
public:
    SheetWriter(lxw_workbook* workbook, lxw_worksheet* sheet, SummaryWriterKind kind)
        : m_sheet(sheet), m_kind(kind)
    {
        m_size = workbook_add_format(workbook);
        format_set_font_size(m_size, 10);
        format_set_font_color(m_size, 0x666666);

        m_folder = workbook_add_format(workbook);
        format_set_bold(m_folder);
        format_set_font_color(m_folder, 0x1F4E79);
        format_set_pattern(m_folder, LXW_PATTERN_SOLID);
        format_set_bg_color(m_folder, 0xE6F3FF);

        m_link = workbook_add_format(workbook);
        format_set_font_color(m_link, 0x0563C1);
        format_set_underline(m_link, LXW_UNDERLINE_SINGLE);

        // Used when a name is not written as a link. The write-only kind still gives it blue,
        // underlined text, so names past the link limit do not stand out.
        m_plainName = workbook_add_format(workbook);
        if (kind == SummaryWriterKind::Full) {
            format_set_font_color(m_plainName, 0x000000);
        } else {
            format_set_font_color(m_plainName, 0x0563C1);
            format_set_underline(m_plainName, LXW_UNDERLINE_SINGLE);
        }
    }

    // Lays out one node from (row, col), 0-based; returns the row after the last one used.
    int fill(const SummaryFolderNode& node, int row, int col)
    {
        // Files take one row each from the current row, with the name in col and the size in col +
        // 1; the subfolders follow below them.
        for (const SummaryFileEntry& file : node.files) {
            writeFile(row, col, file);
            ++row;
        }
        for (const SummaryFolderNode& child : node.children) {
            // Only a folder with nothing at all in it is left out. One that holds just empty
            // subfolders still gets its name row.
            if (child.files.empty() && child.children.empty())
                continue;
            writeText(row, col, child.name, m_folder);
            const int end = fill(child, row, col + 1);
            // The child's contents begin on the row of its name, one column to the right. A child
            // at row 5 with three files ends at 8, so the next starts at 8; one with only empty
            // subfolders returns 5 but has used row 5 for its name, so the next starts at 6.
            row = std::max(row + 1, end);
        }
        return row;
    }

    int skipped() const { return m_skipped; }

private:
    bool inside(int row, int col)
    {
        if (row < DirectorySummary::kMaxRows && col < DirectorySummary::kMaxColumns)
            return true;
        // Each refused name counts once. fill goes on with its row arithmetic after a refusal, so
        // the total covers the whole tree.
        ++m_skipped;
        return false;
    }

    void writeText(int row, int col, const QString& text, lxw_format* format)
    {
        if (!inside(row, col))
            return;
        worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), text.toUtf8().constData(), format);
    }

    void writeFile(int row, int col, const SummaryFileEntry& file)
    {
        if (!inside(row, col))
            return;
        const QByteArray url = DirectorySummary::fileLink(file.path);
        const QByteArray name = file.name.toUtf8();
        bool linked = false;
        if (m_links < DirectorySummary::kMaxLinks && url.size() <= DirectorySummary::kMaxUrlLength) {
            lxw_error result;
            if (m_kind == SummaryWriterKind::Full) {
                result = worksheet_write_url_opt(m_sheet, row, col, url.constData(), m_link, name.constData(), nullptr);
            } else {
                const QByteArray tip = (QStringLiteral("点击打开: ") + file.name).toUtf8();
                result = worksheet_write_url_opt(m_sheet, row, col, url.constData(), nullptr, name.constData(), tip.constData());
            }
            linked = result == LXW_NO_ERROR;
            if (linked)
                ++m_links;
        }
        if (!linked)
            worksheet_write_string(m_sheet, row, col, name.constData(), m_plainName);
        // In the last column the name is still written and only its size is left out, which
        // skipped() does not count.
        if (col + 1 < DirectorySummary::kMaxColumns)
            worksheet_write_string(m_sheet, row, col + 1, file.size.toUtf8().constData(), m_size);
    }

    lxw_worksheet* m_sheet;
    SummaryWriterKind m_kind;
    lxw_format* m_size;
    lxw_format* m_folder;
    lxw_format* m_link;
    lxw_format* m_plainName;
    int m_links = 0;
    int m_skipped = 0;
};

} // namespace

SummaryFolderNode DirectorySummary::_build_directory_tree(const QString& folder)
{
    logger().info(QStringLiteral("开始分析目录: ") + folder);
    const QString clean = QDir::cleanPath(folder);
    QString name = QFileInfo(clean).fileName();
    if (name.isEmpty())
        name = QStringLiteral("根目录");
    SummaryFolderNode root{name, clean, {}, {}};
    _scan_directory(clean, root);
    return root;
}

void DirectorySummary::_scan_directory(const QString& folder, SummaryFolderNode& node)
{
    std::set<FolderId> chain;
    // The starting folder goes into the chain first, so a link that points back to it is caught
    // too.
    if (const auto id = folderIdOf(folder))
        chain.insert(*id);
    try {
        scanInto(folder, node, chain);
    } catch (...) {
        logger().warning(QStringLiteral("扫描目录时出错 %1: %2").arg(folder, Error::fromCurrentException().describe()));
    }
}

int DirectorySummary::_count_total_files_v2(const SummaryFolderNode& node)
{
    int count = static_cast<int>(node.files.size());
    for (const SummaryFolderNode& child : node.children)
        count += _count_total_files_v2(child);
    return count;
}

QString DirectorySummary::workbookName(const QString& folder, int n)
{
    QString base = QFileInfo(QDir::cleanPath(folder)).fileName();
    if (base.isEmpty())
        base = QStringLiteral("root");
    const QString suffix = n <= 0 ? QStringLiteral("_目录结构汇总表.xlsx") : QStringLiteral("_目录结构汇总表_%1.xlsx").arg(n);
    // The limit is in UTF-8 bytes and the suffix is kept whole. The suffix without a number takes
    // 27 bytes, 21 of them for its seven Chinese characters, and with n = 2 it takes 29; the
    // folder name is cut to what remains.
    return leftUtf8Bytes(base, kMaxFileNameBytes - suffix.toUtf8().size()) + suffix;
}

QByteArray DirectorySummary::fileLink(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

Status DirectorySummary::writeWorkbook(const SummaryFolderNode& root, const QString& outputPath, SummaryWriterKind kind)
{
    try {
        lxw_workbook* workbook = openWorkbook(outputPath);
        if (!workbook)
            return Error(QStringLiteral("OSError"), QStringLiteral("cannot create workbook ") + outputPath);
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, "目录结构");
        if (!sheet) {
            workbook_close(workbook);
            return Error(QStringLiteral("OSError"), QStringLiteral("cannot add the sheet"));
        }
        lxw_format* title = workbook_add_format(workbook);
        format_set_bold(title);
        format_set_font_size(title, 14);
        format_set_font_color(title, 0xFFFFFF);
        format_set_pattern(title, LXW_PATTERN_SOLID);
        format_set_bg_color(title, 0x4472C4);
        format_set_align(title, LXW_ALIGN_CENTER);
        worksheet_set_column(sheet, 0, 9, 30, nullptr);
        worksheet_merge_range(sheet, 0, 0, 0, 9, (root.name + QStringLiteral(" - 目录结构汇总表")).toUtf8().constData(), title);

        SheetWriter writer(workbook, sheet, kind);
        // Row 0 is the merged title and row 1 stays blank, so the contents start at index 2.
        writer.fill(root, 2, 0);
        if (writer.skipped() > 0)
            logger().warning(QStringLiteral("目录结构汇总表超出表格行列上限，%1 项未写入").arg(writer.skipped()));

        return DirectorySummary::closeWorkbook(workbook);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("创建Excel文件失败: ") + error.describe());
        return error;
    }
}

lxw_workbook* DirectorySummary::openWorkbook(const QString& outputPath)
{
    // The library keeps each part of the workbook in a scratch file until it closes it; it copies the folder.
    const QByteArray scratch = QFile::encodeName(private_temp_dir());
    lxw_workbook_options options {};
    // The field is not const, hence the cast. scratch must live until workbook_new_opt returns; a
    // null folder leaves the choice to the library's default.
    options.tmpdir = scratch.isEmpty() ? nullptr : const_cast<char*>(scratch.constData());
    return workbook_new_opt(QFile::encodeName(outputPath).constData(), &options);
}

Status DirectorySummary::closeWorkbook(lxw_workbook* workbook)
{
    // Here the file is put together and written. The workbook is freed whether or not that
    // succeeds, so the caller must not touch the pointer again.
    const lxw_error closed = workbook_close(workbook);
    if (closed == LXW_NO_ERROR)
        return Status::success();
    const QString reason = QString::fromUtf8(lxw_strerror(closed));
    logger().error(QStringLiteral("创建Excel文件失败: ") + reason);
    return Error(QStringLiteral("OSError"), reason);
}

Result<QString> DirectorySummary::writeSummaryOf(const QString& folderIn, SummaryWriterKind kind, const WorkbookWriter& writer)
{
    const QString folder = QDir::cleanPath(QFileInfo(folderIn).absoluteFilePath());
    const SummaryFolderNode root = _build_directory_tree(folder);

    // Written in the private temporary folder first, where no one else can put a link in its place while the
    // workbook library writes it by name, then moved to the first free name by a move that never replaces.
    // The name carries the process id, so a later summary can tell one left by a killed run.
    (void)removeStaleTemporaries(folder); // left in the output folder by earlier versions
    (void)removeStaleTemporaries(private_temp_dir());
    // The prefix has to match the pattern in removeStaleTemporaries, which reads the process id
    // from it.
    const Result<QString> temp = createPrivateTempFile(QStringLiteral(".summary_%1_").arg(::getpid()), QStringLiteral(".xlsx"));
    if (!temp)
        return temp.error();
    if (const Status written = writer ? writer(root, temp.value()) : writeWorkbook(root, temp.value(), kind); !written) {
        QFile::remove(temp.value());
        return written.error();
    }
    // Made private (0600) for its writing; in the output folder it opens for whoever may open the copies
    // beside it, which keep their own modes: it gets the mode the user's umask gives a new file.
    if (const Status opened = giveNewFileMode(temp.value()); !opened)
        logger().warning(QStringLiteral("目录结构汇总表的权限未能设置: ") + opened.error().describe());
    // n = 0 tries the name without a number, then 1, 2 and so on up to kMaxNameTries. The exits
    // with an error remove the temporary file; after a successful move it is already gone from its
    // old place.
    for (int n = 0;; ++n) {
        if (n > kMaxNameTries) {
            QFile::remove(temp.value());
            return Error(QStringLiteral("OSError"), QStringLiteral("no free workbook name in %1 after %2 tries").arg(folder).arg(kMaxNameTries));
        }
        const QString target = QDir(folder).filePath(workbookName(folder, n));
        struct stat info {};
        // lstat does not follow links, so a dangling link also counts as a taken name.
        if (::lstat(QFile::encodeName(target).constData(), &info) == 0)
            continue;
        const Status moved = moveEntry(temp.value(), target);
        if (moved)
            return target;
        // Another program may take the name between the test and the move; that one error leads to
        // the next number, and any other ends the attempt.
        if (moved.error().kind() != QLatin1String(kFileExistsKind)) {
            QFile::remove(temp.value());
            return moved.error();
        }
    }
}

int DirectorySummary::removeStaleTemporaries(const QString& folder)
{
    if (folder.isEmpty())
        return 0; // no folder (no private one could be had), never the working directory
    try {
        // .summary_4711_0a1b2c3d.xlsx captures 4711, while .summary_0a1b2c3d.xlsx captures nothing
        // and is judged by its age.
        static const QRegularExpression pattern(QStringLiteral("^\\.summary_(?:([0-9]+)_)?[0-9A-Fa-f]{8}\\.xlsx$"));
        const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
        int removed = 0;
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QRegularExpressionMatch match = pattern.match(entry.fileName());
            // Only this user's own: in a shared output folder another account's summary may bear the form.
            if (!match.hasMatch() || entry.isSymLink() || entry.ownerId() != ::getuid())
                continue;
            bool stale = false;
            if (match.captured(1).isEmpty()) {
                stale = entry.lastModified() < hourAgo;
            } else {
                const long pid = match.captured(1).toLong();
                // A number too large for long converts to 0, and such a file is kept.
                stale = pid > 0 && !processIsRunning(pid);
            }
            if (stale && QFile::remove(entry.absoluteFilePath()))
                ++removed;
        }
        if (removed > 0)
            logger().warning(QStringLiteral("🧹 已清理 %1 个中断的汇总表临时文件: %2").arg(removed).arg(folder));
        return removed;
    } catch (...) {
        return 0;
    }
}

std::optional<QString> DirectorySummary::_auto_generate_directory_summary(const QString& folder, const WorkbookWriter& writer)
{
    try {
        // An empty result covers both a path that is no folder, which is not logged here, and a
        // failed summary, which is.
        if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir())
            return std::nullopt;
        const Result<QString> path = writeSummaryOf(folder, SummaryWriterKind::Full, writer);
        if (!path) {
            logger().error(QStringLiteral("静默生成目录结构汇总表失败：创建Excel文件失败: ") + path.error().describe());
            return std::nullopt;
        }
        logger().info(QStringLiteral("已静默生成目录结构汇总表: ") + path.value());
        return path.value();
    } catch (...) {
        logger().error(QStringLiteral("自动生成目录结构汇总表失败: ") + Error::fromCurrentException().describe());
        return std::nullopt;
    }
}

Status DirectorySummary::_open_file(const QString& path, const Launcher& launcher)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Error(QStringLiteral("FileNotFoundError"), QStringLiteral("文件不存在: ") + path);
    if (!info.isReadable())
        return Error(QStringLiteral("PermissionError"), QStringLiteral("无法读取文件: ") + path);
#if defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    const QStringList arguments{info.absoluteFilePath()};
    // The path goes as one argument without a shell, so blanks and quotes in it need no escaping;
    // being absolute, it does not begin with a dash that could be read as an option. Success means
    // that the program was started, not that the file was shown.
    const bool started = launcher ? launcher(program, arguments) : QProcess::startDetached(program, arguments);
    if (!started)
        return Error(QStringLiteral("OSError"), QStringLiteral("无法启动 ") + program);
    return Status::success();
}

} // namespace zev
