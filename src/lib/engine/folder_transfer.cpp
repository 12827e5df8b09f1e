/*
 * Carries classified folders into their category and subcategory folders, by move or by copy. The
 * result map is walked in its own order: a target folder is made for a subcategory, then its
 * records are handled one after another. A failure of one folder is logged and put in the report,
 * and the loop goes on to the next. Name clashes are settled by retrying with a numbered name, and
 * the progress callback runs after a record is done, whatever its outcome.
 */
#include "engine/folder_transfer.h"

#include "common/error.h"
#include "common/file_mover.h"
#include "foundation/common.h"
#include "foundation/logger.h"

#include <QDir>
#include <QFileInfo>

namespace zev {

namespace {

// The stored folder name when it is one plain path component, else the source's own base name: a name
// from a record never leads the target out of its category folder.
QString safeFolderName(const QString& stored, const QString& source)
{
    // A slash, "." or ".." would change the folder the target lands in, and a null character
    // cannot be part of a path. The fallback cleans the source first, because fileName() of a path
    // ending in "/" is empty.
    const bool plain = !stored.isEmpty() && stored != QLatin1String(".") && stored != QLatin1String("..")
        && !stored.contains(QLatin1Char('/')) && !stored.contains(QChar(0));
    return plain ? stored : QFileInfo(QDir::cleanPath(source)).fileName();
}

// Copy mode copies a link inside a folder as what it points to; the links it keeps are logged.
void logKeptLink(const QString& link, KeptLink why)
{
    switch (why) {
    case KeptLink::Loop:
        logger().warning(QString::fromUtf8("链接指向其所在的上级文件夹，按链接复制以免无限复制: %1").arg(link));
        break;
    case KeptLink::IntoCopy:
        logger().warning(QString::fromUtf8("链接指向正在复制的目标文件夹，按链接复制: %1").arg(link));
        break;
    case KeptLink::Dangling:
        logger().warning(QString::fromUtf8("链接目标不存在，按链接复制: %1").arg(link));
        break;
    case KeptLink::Special:
        logger().warning(QString::fromUtf8("链接指向特殊文件，按链接复制: %1").arg(link));
        break;
    }
}

// Compares cleaned absolute paths as text, and a folder counts as containing itself. The added "/"
// keeps siblings apart: "/a/bc" starts with "/a/b" but is not inside it.
bool containsPath(const QString& folder, const QString& path)
{
    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString inner = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return inner == base || inner.startsWith(base + QLatin1Char('/'));
}

} // namespace

FolderOperationReport move_or_copy_folders(const OrganizedFiles& organized_folders, const QString& output_base_dir,
    bool is_copy, const std::function<void(int)>& progress_callback)
{
    FolderOperationReport report;
    int handled = 0;
    const QString operation = is_copy ? QStringLiteral("copy") : QStringLiteral("move");
    const QString verb = is_copy ? QString::fromUtf8("复制") : QString::fromUtf8("移动");

    for (const auto& [category, categoryEntry] : organized_folders.categories) {
        for (const auto& [subcategory, subEntry] : categoryEntry.subcategories) {
            const QString targetDir = QDir(output_base_dir).filePath(
                Common::sanitize_filename(category) + QLatin1Char('/') + Common::sanitize_filename(subcategory));
            // Made before the records are looked at, since moves and copies need an existing
            // parent folder.
            if (const Status made = makeFolder(targetDir); !made) {
                logger().error(QString::fromUtf8("创建目录失败 %1: %2").arg(targetDir, made.error().text()));
                continue;
            }
            for (const OrganizedFolderRecord& record : subEntry.folders) {
                const QString source = record.original_path;
                const QString name = safeFolderName(record.folder_name, source);
                QString target = QDir(targetDir).filePath(name);
                try {
                    // exists() follows links and is false for a dangling one; the isSymLink() test
                    // keeps such a link as a valid source.
                    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
                        logger().error(QString::fromUtf8("源文件夹不存在: %1").arg(source));
                        report.failed.push_back({source, target, QString::fromUtf8("源文件夹不存在")});
                    } else if (containsPath(source, targetDir)) {
                        const QString error = QString::fromUtf8("目标文件夹位于源文件夹内部");
                        logger().error(verb + QString::fromUtf8("文件夹失败 %1: %2").arg(source, error));
                        report.failed.push_back({source, target, error});
                    } else {
                        Status done = Status::success();
                        // Only an "already exists" error leads to another try; success or any
                        // other error ends the loop. If "Photos" and "Photos_1" are taken, the
                        // third round uses "Photos_2". Relying on the operation's own answer, with
                        // no check beforehand, also covers a name taken by another program in the
                        // meantime. target keeps the last path tried, which is the one the report
                        // shows.
                        for (int n = 1; n < 100000; ++n) {
                            done = is_copy ? copyEntryFollowingLinks(source, target, logKeptLink) : moveEntry(source, target);
                            if (done || done.error().kind() != QLatin1String(kFileExistsKind))
                                break;
                            target = QDir(targetDir).filePath(name + QLatin1Char('_') + QString::number(n));
                        }
                        if (done) {
                            logger().info(verb + QString::fromUtf8("文件夹成功: %1 -> %2").arg(source, target));
                            report.success.push_back({source, target, operation});
                        } else {
                            logger().error(verb + QString::fromUtf8("文件夹失败 %1: %2").arg(source, done.error().text()));
                            report.failed.push_back({source, target, done.error().text()});
                        }
                    }
                } catch (...) {
                    const Error error = Error::fromCurrentException();
                    logger().error(verb + QString::fromUtf8("文件夹失败 %1: %2").arg(source, error.text()));
                    report.failed.push_back({source, target, error.text()});
                }
                // Failed records count too, so progress keeps moving when folders are refused or
                // missing.
                ++handled;
                if (progress_callback) {
                    // Has its own try block: an exception from the callback must not stop the
                    // remaining folders or mark a finished one as failed.
                    try {
                        progress_callback(handled);
                    } catch (...) {
                        logger().error(QString::fromUtf8("更新进度时出错: %1").arg(Error::fromCurrentException().text()));
                    }
                }
            }
        }
    }
    logger().info(QString::fromUtf8("文件夹操作完成: 成功 %1 个，失败 %2 个").arg(report.success.size()).arg(report.failed.size()));
    return report;
}

} // namespace zev
