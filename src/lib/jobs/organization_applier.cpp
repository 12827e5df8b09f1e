/*
 * Copies or moves the items of an organised result map into category folders and turns the result
 * into the message to show. applyAndReport drives a run: apply() walks the categories, their
 * subcategories and then the unclassified records, and handleItem picks a free name for each item
 * and passes it to _safe_copy_or_move. These steps share the counters in m_outcome, which apply()
 * resets and which stay readable through outcome() after an exception. A cancel is sticky and is
 * looked for between items, so a transfer already begun runs to its end. prepareOutputFolder
 * stands apart from the applier and yields either a cleaned absolute path or the message that
 * explains the stop.
 */
#include "jobs/organization_applier.h"

#include "common/error.h"
#include "common/text_cut.h"
#include "foundation/common.h"
#include "foundation/config_store.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "jobs/directory_summary.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zev {

namespace {

// A category or subcategory whose items go straight into the category folder.
bool isDirectSubcategory(const QString& name) { return name.trimmed().isEmpty() || name == QLatin1String("general"); }

// With 12 failures and shown = 10, ten lines are listed and a last line counts the other 2; with
// 10 or fewer that last line is left out.
QString joinFailures(const QStringList& failures, int shown)
{
    QString text = failures.mid(0, shown).join(QLatin1Char('\n'));
    if (failures.size() > shown)
        text += QStringLiteral("\n...还有 %1 个错误").arg(failures.size() - shown);
    return text;
}

} // namespace

// Only the exact text "move" moves. Any other mode copies, so an unknown value leaves the sources
// in place.
OrganizationApplier::OrganizationApplier(QString outputFolder, bool folderMode, QString filemode, ApplySeams seams)
    : m_output(std::move(outputFolder))
    , m_folderMode(folderMode)
    , m_copy(filemode != QLatin1String("move"))
    , m_seams(std::move(seams))
{
}

QString OrganizationApplier::unclassifiedFolderName(bool folderMode)
{
    return folderMode ? QStringLiteral("未分类文件夹") : QStringLiteral("未分类文件");
}

int OrganizationApplier::countItems(const OrganizedFiles& map, bool folderMode)
{
    // Unclassified records count in both modes, because apply() walks the same list either way and
    // lets the mode choose only which name field it reads.
    qsizetype count = static_cast<qsizetype>(map.unclassified.size());
    for (const auto& [name, category] : map.categories)
        for (const auto& [subName, sub] : category.subcategories)
            count += static_cast<qsizetype>(folderMode ? sub.folders.size() : sub.files.size());
    return static_cast<int>(count);
}

QString OrganizationApplier::safeItemName(const QString& stored, const QString& source)
{
    // The name is joined to the target folder, so a "/" or ".." in it would lead somewhere else. A
    // stored "../x.txt" with the source "/in/a.txt" gives "a.txt".
    const bool plain = !stored.isEmpty() && stored != QLatin1String(".") && stored != QLatin1String("..")
        && !stored.contains(QLatin1Char('/')) && !stored.contains(QChar(0));
    if (plain)
        return stored;
    // cleanPath drops a trailing slash, which would make fileName() empty: "/in/photos/" gives
    // "photos".
    return QFileInfo(QDir::cleanPath(source)).fileName();
}

QString OrganizationApplier::suffixedName(const QString& name, int n, bool isFolder)
{
    QString stem = name;
    QString extension;
    if (!isFolder) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The test is > 0, not >= 0, so ".profile" stays whole and becomes ".profile_1", while
        // "a.tar.gz" is split at its last dot and becomes "a.tar_1.gz".
        if (dot > 0) {
            stem = name.left(dot);
            extension = name.mid(dot);
        }
    }
    const QString suffix = QStringLiteral("_%1").arg(n) + extension;
    // The limit is in UTF-8 bytes, not characters. The stem gives way so that number and extension
    // survive: "_12.txt" takes 7 bytes, which leaves 248 of 255 for the stem.
    const qsizetype room = kMaxFileNameBytes - suffix.toUtf8().size();
    return leftUtf8Bytes(stem, std::max<qsizetype>(room, 1)) + suffix;
}

bool OrganizationApplier::pathTaken(const QString& path)
{
    struct stat info {};
    // lstat examines a link itself, whereas QFileInfo::exists() would follow it and call a
    // dangling link free. A failed lstat reads as free whatever its cause, so the answer is only a
    // forecast and the transfer has the last word.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

std::optional<QString> OrganizationApplier::freeTarget(const QString& folder, const QString& name, bool isFolder)
{
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    // Each candidate is built from the original name, so suffixes don't pile up: with "a.txt" and
    // "a_1.txt" taken the result is "a_2.txt".
    for (int n = 1; pathTaken(candidate); ++n) {
        // The test comes before the next candidate is built, so the plain name and the suffixes 1
        // to kMaxFreeNameTries are all tried before giving up.
        if (n > kMaxFreeNameTries)
            return std::nullopt;
        candidate = dir.filePath(suffixedName(name, n, isFolder));
    }
    return candidate;
}

QString OrganizationApplier::noFreeNameText(const QString& name)
{
    return QStringLiteral("找不到可用的目标名称（已尝试 %1 个）: %2").arg(kMaxFreeNameTries).arg(name);
}

void OrganizationApplier::clearStaleCopies(const QString& folder)
{
    if (m_clearedFolders.contains(folder))
        return;
    // The folder is marked even when nothing is found there, so later items skip the scan.
    // handleItem calls this before its transfer, so the scan of a folder precedes this apply's
    // first transfer into it.
    m_clearedFolders.insert(folder);
    if (const int removed = removeStaleCopyTemporaries(folder); removed > 0)
        logger().warning(QStringLiteral("🧹 已清理 %1 个中断复制留下的临时文件: %2").arg(removed).arg(folder));
}

Status OrganizationApplier::makeFolder(const QString& folder) const
{
    if (m_seams.makeFolder)
        return m_seams.makeFolder(folder);
    // The zev:: qualifier is needed: an unqualified call would find this member again and recurse
    // without end.
    return zev::makeFolder(folder);
}

// Failures come back as a text in the result, which handleItem adds to the list. Callers must take
// the final path from the returned destination, since it can differ from dstIn.
TransferOutcome OrganizationApplier::_safe_copy_or_move(const QString& srcIn, const QString& dstIn, bool is_folder) const
{
    try {
        const QString src = QDir::cleanPath(srcIn);
        const QString dst = QDir::cleanPath(dstIn);
        const QFileInfo source(src);
        // The kind must match as well: a folder passed with is_folder false is reported as
        // missing. QFileInfo follows links, so a link to a file passes as a file and a dangling
        // link fails here.
        if (is_folder ? !source.isDir() : !source.isFile()) {
            const QString error = (is_folder ? QStringLiteral("源文件夹不存在或已被移动: ") : QStringLiteral("源文件不存在或已被移动: ")) + src;
            logger().error(QStringLiteral("❌ ") + error);
            return {false, error, {}};
        }
        const QString parent = QFileInfo(dst).absolutePath();
        // apply() has already made this folder for its own items. The check serves direct callers
        // and a folder that vanished during the run.
        if (!QFileInfo(parent).isDir()) {
            if (const Status made = makeFolder(parent); !made)
                return {false, QStringLiteral("创建目标目录失败: %1, 错误: %2").arg(parent, made.error().text()), {}};
        }
        // The primitive never replaces: a name taken meanwhile gives FileExistsError, then the next suffix.
        const QString name = QFileInfo(dst).fileName();
        QString target = dst;
        // Only a taken name leads to another round; success and every other error return from the
        // first one they occur in.
        for (int n = 1;; ++n) {
            const Status done = m_copy ? copyEntry(src, target, m_seams.transfer) : moveEntry(src, target, m_seams.transfer);
            if (done)
                return {true, {}, target};
            const Error& error = done.error();
            if (error.kind() == QLatin1String(kFileExistsKind)) {
                // If "a.txt" was taken since the caller's check, n is 1 and the retry aims at
                // "a_1.txt" when that is free. The bound on n ends the loop even if every new name
                // is lost again to another process.
                const std::optional<QString> next = n <= kMaxFreeNameTries ? freeTarget(parent, suffixedName(name, n, is_folder), is_folder)
                                                                           : std::nullopt;
                if (!next) {
                    const QString text = noFreeNameText(name);
                    logger().error(QStringLiteral("❌ %1 -> %2: %3").arg(src, dst, text));
                    return {false, text, {}};
                }
                target = *next;
                continue;
            }
            if (error.kind() == QLatin1String("PermissionError")) {
                const QString text = QStringLiteral("权限不足（文件可能被占用）: ") + error.text();
                logger().error(QStringLiteral("❌ [权限错误] %1 -> %2: %3").arg(src, target, text));
                return {false, text, {}};
            }
            const QString text = QStringLiteral("操作系统错误: ") + error.text();
            logger().error(QStringLiteral("❌ [OS错误] %1 -> %2: %3").arg(src, target, text));
            return {false, text, {}};
        }
    } catch (...) {
        const QString text = Error::fromCurrentException().text();
        // The arguments are logged as they were passed, because src and dst exist only inside the
        // try block.
        logger().error(QStringLiteral("❌ [未知错误] %1 -> %2: %3").arg(srcIn, dstIn, text));
        return {false, text, {}};
    }
}

bool OrganizationApplier::checkCancel(ApplyProgress& progress)
{
    // Once set, the flag is not asked for again, so a dialog that later reports false cannot
    // restart the work while the nested loops are unwinding.
    if (!m_outcome.cancelled && progress.wasCanceled())
        m_outcome.cancelled = true;
    return m_outcome.cancelled;
}

void OrganizationApplier::handleItem(const Item& item, const QString& targetFolder, ApplyProgress& progress)
{
    // This must come before freeTarget, so that the name is chosen from what remains in the folder
    // after the clearing.
    clearStaleCopies(targetFolder);
    const std::optional<QString> destination = freeTarget(targetFolder, item.name, m_folderMode);
    progress.setLabelText(QStringLiteral("正在处理: ") + item.name);
    // Starts out as the "no free name" failure and is replaced when a destination exists, so the
    // counting below needs no separate branch for that case.
    TransferOutcome done{false, noFreeNameText(item.name), {}};
    if (destination) {
        logger().info(QStringLiteral("📁 %1 -> %2").arg(item.source, *destination));
        done = _safe_copy_or_move(item.source, *destination, m_folderMode);
    } else {
        logger().error(QStringLiteral("❌ %1: %2").arg(item.source, done.error));
    }
    ++m_outcome.processed;
    if (done.success)
        ++m_outcome.succeeded;
    else
        m_outcome.failures.append(item.name + QStringLiteral(": ") + done.error);
    // The product is formed in long long because an int would overflow beyond about 21 million
    // items, and the divisor is at least 1. One item of three gives 33.
    const int percent = static_cast<int>(static_cast<long long>(m_outcome.processed) * 100 / std::max(m_outcome.total, 1));
    // 100 is left to applyAndReport, which sets it after apply() has returned; the last of three
    // items shows 99.
    progress.setValue(std::min(percent, 99));
    // Other GUI code can run inside this call. That is why apply() iterates its own snapshot, and
    // why the loops ask checkCancel before the next item.
    progress.processEvents();
}

ApplyOutcome OrganizationApplier::apply(OrganizedFiles snapshot, ApplyProgress& progress)
{
    // Both resets let one applier run again: the counters start from zero and each target folder
    // is scanned anew for leftovers.
    m_outcome = ApplyOutcome{};
    m_clearedFolders.clear();
    m_outcome.total = countItems(snapshot, m_folderMode);
    const QDir output(m_output);
    // A summary killed while it was written leaves its temporary behind (in the private temporary folder, in
    // the output folder for earlier versions); an apply with nothing to move writes no summary of its own, so
    // it would stay for good.
    (void)DirectorySummary::removeStaleTemporaries(m_output);
    (void)DirectorySummary::removeStaleTemporaries(private_temp_dir());

    for (const auto& [categoryName, category] : snapshot.categories) {
        if (checkCancel(progress))
            break;
        const QString cleanCategory = Common::sanitize_filename(categoryName);
        const QString categoryFolder = output.filePath(cleanCategory);
        // A folder that can't be made costs one failure entry for the whole category. Its items
        // remain in total but are not processed: with 4 of 10 items in it, processed ends at 6 at
        // most.
        if (const Status made = makeFolder(categoryFolder); !made) {
            m_outcome.failures.append(QStringLiteral("创建文件夹失败 [%1]: %2").arg(cleanCategory, made.error().text()));
            continue;
        }
        for (const auto& [subName, sub] : category.subcategories) {
            if (checkCancel(progress))
                break;
            QString target = categoryFolder;
            if (!isDirectSubcategory(subName)) {
                const QString cleanSub = Common::sanitize_filename(subName);
                target = QDir(categoryFolder).filePath(cleanSub);
                // Only this subcategory is skipped; the category's other subcategories still run.
                if (const Status made = makeFolder(target); !made) {
                    m_outcome.failures.append(QStringLiteral("创建文件夹失败 [%1]: %2").arg(cleanSub, made.error().text()));
                    continue;
                }
            }
            if (m_folderMode) {
                for (const auto& folder : sub.folders) {
                    if (checkCancel(progress))
                        break;
                    handleItem({folder.original_path, safeItemName(folder.folder_name, folder.original_path)}, target, progress);
                }
            } else {
                for (const auto& file : sub.files) {
                    if (checkCancel(progress))
                        break;
                    handleItem({file.original_path, safeItemName(file.filename, file.original_path)}, target, progress);
                }
            }
        }
        // The breaks above leave just their own loop, and the flag carries the stop outwards.
        if (m_outcome.cancelled)
            break;
    }

    // The folder is made only when there is something to put in it and no cancel came, so a
    // finished run leaves no empty unclassified folder behind.
    if (!m_outcome.cancelled && !snapshot.unclassified.empty()) {
        const QString folder = output.filePath(unclassifiedFolderName(m_folderMode));
        if (const Status made = makeFolder(folder); !made) {
            m_outcome.failures.append(QStringLiteral("创建未分类文件夹失败: ") + made.error().text());
        } else {
            for (const auto& record : snapshot.unclassified) {
                if (checkCancel(progress))
                    break;
                const QString stored = m_folderMode ? record.folder_name : record.filename;
                handleItem({record.original_path, safeItemName(stored, record.original_path)}, folder, progress);
            }
        }
    }

    // A cancelled run is logged here too, but an exception skips this line and is logged by
    // applyAndReport.
    logger().info(QStringLiteral("整理完成: 成功=%1, 失败=%2, 已处理=%3, 总数=%4, 已取消=%5, 输出目录: %6")
                      .arg(m_outcome.succeeded)
                      .arg(m_outcome.failures.size())
                      .arg(m_outcome.processed)
                      .arg(m_outcome.total)
                      .arg(m_outcome.cancelled ? QStringLiteral("是") : QStringLiteral("否"), m_output));
    return m_outcome;
}

// A failure is told twice, as the returned error and as the box in stop; on success stop is left
// untouched.
Result<QString> prepareOutputFolder(const QString& fieldText, const std::function<bool(const QString&)>& writable,
                                    ApplyMessage& stop)
{
    const QString text = fieldText.trimmed();
    if (text.isEmpty()) {
        stop = {ApplyMessage::Kind::Warning, QStringLiteral("警告"), QStringLiteral("请先选择输出文件夹路径")};
        return Error(QStringLiteral("ValueError"), stop.text);
    }
    // A relative entry is resolved against the working directory: "out/../res" with "/data" as
    // that directory gives "/data/res".
    const QString folder = QDir::cleanPath(QFileInfo(text).absoluteFilePath());
    if (!QFileInfo(folder).isDir()) {
        if (const Status made = zev::makeFolder(folder); !made) {
            logger().error(QStringLiteral("无法创建输出文件夹 %1: %2").arg(folder, made.error().describe()));
            stop = {ApplyMessage::Kind::Critical, QStringLiteral("错误"), QStringLiteral("无法创建输出文件夹: ") + made.error().text()};
            return made.error();
        }
    }
    // Creating an entry in a directory takes both write and search permission, hence W_OK together
    // with X_OK.
    const bool mayWrite = writable ? writable(folder) : ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
    if (!mayWrite) {
        stop = {ApplyMessage::Kind::Critical, QStringLiteral("错误"), QStringLiteral("输出文件夹无写入权限，请检查权限或更换目录：\n") + folder};
        return Error(QStringLiteral("PermissionError"), stop.text);
    }
    return folder;
}

ApplyMessage applyReport(const ApplyOutcome& outcome, bool folderMode, bool english, const QString& outputFolder,
                         const std::optional<QString>& workbookPath)
{
    // Tested before the zero-success case, so a cancel ahead of the first finished item is
    // reported as a cancel and not as a total failure.
    if (outcome.cancelled) {
        const QString text = english ? QStringLiteral("Operation cancelled. %1/%2 items processed.\nOutput: %3")
                                     : QStringLiteral("操作已取消。已成功处理 %1/%2 个项目。\n输出目录：%3");
        // The folder is filled in last, so a "%1" within the path is not mistaken for a
        // placeholder by a later arg().
        return {ApplyMessage::Kind::Information, QStringLiteral("提示"), text.arg(outcome.succeeded).arg(outcome.total).arg(outputFolder)};
    }
    if (outcome.succeeded == 0) {
        // The log gets the full list, while the box shows the first ten.
        logger().error(QStringLiteral("整理失败: ") + outcome.failures.join(QStringLiteral("; ")));
        return {ApplyMessage::Kind::Critical, QStringLiteral("整理失败"),
                QStringLiteral("文件整理失败：所有 %1 个文件操作均未成功。\n\n可能原因：\n1. 源文件已被移动或删除\n2. 目标目录无写入权限\n"
                               "3. 磁盘空间不足\n4. 文件被其他程序占用\n\n错误详情：\n")
                        .arg(outcome.total)
                    + joinFailures(outcome.failures, 10)};
    }
    QString text;
    if (folderMode)
        text = (english ? QStringLiteral("Folder organization completed. Saved to:\n") : QStringLiteral("文件夹整理完成，已保存到：\n")) + outputFolder;
    else
        text = tr(QStringLiteral("文件整理完成，已保存到：")) + QLatin1Char('\n') + outputFolder;
    text += QStringLiteral("\n\n成功: %1/%2").arg(outcome.succeeded).arg(outcome.total);
    if (workbookPath)
        text += QStringLiteral("\n\n📑 ") + tr(QStringLiteral("directory_summary_generated")) + QLatin1Char('\n') + *workbookPath;
    ApplyMessage message{ApplyMessage::Kind::Information, tr(QStringLiteral("完成")), text};
    // Some items succeeded, so the box is a warning that still states the output folder. The
    // number counts failure entries, and a folder that couldn't be made is one entry however many
    // items it held.
    if (!outcome.failures.isEmpty()) {
        message.kind = ApplyMessage::Kind::Warning;
        message.text += QStringLiteral("\n\n⚠️ 有 %1 个文件/文件夹处理失败（已跳过）：\n").arg(outcome.failures.size())
            + joinFailures(outcome.failures, 20);
    }
    return message;
}

// Passing reason and folder in a single arg() call replaces both in one pass, so a "%3" inside the
// reason stays as it is.
ApplyMessage applyErrorReport(int succeeded, const QString& reason, bool english, const QString& outputFolder)
{
    if (english)
        return {ApplyMessage::Kind::Warning, QStringLiteral("Organization Error"),
                QStringLiteral("Error during file organization (%1 items succeeded):\n\n%2\n\nPlease check output: %3")
                    .arg(succeeded)
                    .arg(reason, outputFolder)};
    return {ApplyMessage::Kind::Warning, QStringLiteral("整理出错"),
            QStringLiteral("文件整理过程中遇到错误（已成功 %1 项）：\n\n%2\n\n请检查输出目录：%3").arg(succeeded).arg(reason, outputFolder)};
}

ApplyRun applyAndReport(OrganizedFiles snapshot, const QString& outputFolder, bool folderMode, const QString& filemode,
                        bool english, ApplyProgress& progress, ApplySeams seams)
{
    ApplyRun run;
    // Copied out first, because seams is moved into the applier on the next line.
    const DirectorySummary::WorkbookWriter writeWorkbook = seams.writeWorkbook;
    // Declared outside the try block so that the handler can still read its counters.
    OrganizationApplier applier(outputFolder, folderMode, filemode, std::move(seams));
    try {
        run.outcome = applier.apply(std::move(snapshot), progress);
        progress.setValue(100);
        // A cancelled or wholly failed run writes no workbook, and run.workbook then stays empty.
        if (!run.outcome.cancelled && run.outcome.succeeded > 0)
            run.workbook = DirectorySummary::_auto_generate_directory_summary(outputFolder, writeWorkbook);
        run.message = applyReport(run.outcome, folderMode, english, outputFolder, run.workbook);
    } catch (...) {
        // When apply() throws, its return value never arrives, so the counters are fetched from
        // the applier. If the workbook step throws instead, they equal those already returned.
        run.outcome = applier.outcome();
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("整理过程出错 (成功=%1, 已处理=%2, 总数=%3): %4\n%5")
                           .arg(run.outcome.succeeded)
                           .arg(run.outcome.processed)
                           .arg(run.outcome.total)
                           .arg(error.describe(), error.backtrace().join(QLatin1Char('\n'))));
        run.message = applyErrorReport(run.outcome.succeeded, error.describe(), english, outputFolder);
    }
    return run;
}

} // namespace zev
