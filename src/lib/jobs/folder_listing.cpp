/*
 * Offers two listings over the same top-down walk. One gathers the files below a folder as full
 * paths; the other reads a root's first level itself and uses the walk only to count what lies
 * under each subfolder. Both log exceptions derived from std::exception instead of passing them
 * on, but the file listing then returns what it had gathered, while the folder listing returns
 * nothing.
 */
#include "jobs/folder_listing.h"

#include "foundation/logger.h"
#include "jobs/folder_walk.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace zev {

QStringList get_file_paths(const QString& folder, const TempFileTest& isTempFile)
{
    QStringList files;
    try {
        walkTopDown(folder, [&](WalkedFolder& walked) {
            if (isOutputFolderPath(walked.path)) {
                // The walk reads this list only after the visitor returns, so clearing it prunes
                // the branch. Continue rather than Stop lets the siblings be visited: with
                // "/a/output" and "/a/z", the files of "/a/z" are still listed.
                walked.subfolderNames.clear(); // everything below contains the text too
                return WalkStep::Continue;
            }
            for (const QString& name : std::as_const(walked.fileNames)) {
                const QString path = joinPath(walked.path, name);
                if (!isTempFile || !isTempFile(path))
                    files.append(path);
            }
            return WalkStep::Continue;
        });
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("获取文件列表失败: ") + QString::fromLocal8Bit(e.what()));
    }
    return files;
}

namespace {

// Lets unique_ptr close the handle on every way out, exceptions included; it is not called for the
// null pointer of a failed opendir.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Counts the whole subtree without the temporary-file or "output" filters, so a folder holding
// only temporary files does not count as empty. The walk resolves its starting path with stat, so
// a link passed in here is followed, while folder links further down are not. An unreadable folder
// gives 0.
int countFilesBelow(const QString& folder)
{
    int count = 0;
    walkTopDown(folder, [&](WalkedFolder& walked) {
        count += static_cast<int>(walked.fileNames.size());
        return WalkStep::Continue;
    });
    return count;
}

// stat resolves links, so a link to a folder passes and a broken link does not.
bool isFolderFollowingLinks(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool canListFolder(const QString& path)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(path).constData()));
    return dir != nullptr;
}

} // namespace

QStringList get_folder_paths(const QString& root)
{
    try {
        if (root.isEmpty() || !QFileInfo::exists(root)) {
            logger().error(QStringLiteral("路径不存在: ") + root);
            return {};
        }
        if (!isFolderFollowingLinks(root)) {
            logger().error(QStringLiteral("路径不是文件夹: ") + root);
            return {};
        }
        std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(root).constData()));
        if (!dir) {
            logger().error(QStringLiteral("无法访问根目录: ") + root);
            return {};
        }
        QStringList names;
        while (const dirent* entry = ::readdir(dir.get())) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.append(name);
        }
        // Closes the root's handle before the walks below open handles of their own.
        dir.reset();
        logger().info(QStringLiteral("扫描文件夹: ") + root + QStringLiteral("，找到 ") +
                      QString::number(names.size()) + QStringLiteral(" 个项目"));

        QStringList kept;
        QStringList emptyNames;
        QStringList skippedNames;
        int subfolders = 0;
        int unreadable = 0;
        for (const QString& name : std::as_const(names)) {
            const QString path = joinPath(root, name);
            if (!isFolderFollowingLinks(path)) {
                logger().debug(QStringLiteral("跳过非文件夹项目: ") + name);
                continue;
            }
            ++subfolders;
            // An exact match on the name, narrower than isOutputFolderPath: "output2" is kept
            // here, although get_file_paths would leave its files out.
            if (name == QLatin1String("output")) {
                skippedNames.append(name + QStringLiteral(" (输出文件夹)"));
                continue;
            }
            // Only counted, not skipped: the folder is still kept, and since its file count is
            // then 0 it is also reported as empty. With five subfolders, one named "output" and
            // one unreadable, the rest holding files, the totals read 4 kept, 1 empty, 1
            // unreadable and 1 skipped.
            if (!canListFolder(path))
                ++unreadable;
            const int files = countFilesBelow(path);
            if (files > 0) {
                logger().info(QStringLiteral("✓ 添加文件夹: ") + name + QStringLiteral(" (") + QString::number(files) +
                              QStringLiteral(" 个文件)"));
            } else {
                logger().warning(QStringLiteral("⚠ 添加空文件夹: ") + name + QStringLiteral(" (将保留文件夹结构)"));
                emptyNames.append(name);
            }
            kept.append(path);
        }
        logger().info(QStringLiteral("📊 文件夹统计：子文件夹 ") + QString::number(subfolders) +
                      QStringLiteral(" 个，保留 ") + QString::number(kept.size()) + QStringLiteral(" 个，空文件夹 ") +
                      QString::number(emptyNames.size()) + QStringLiteral(" 个，无法读取 ") +
                      QString::number(unreadable) + QStringLiteral(" 个，跳过 ") +
                      QString::number(skippedNames.size()) + QStringLiteral(" 个"));
        if (!emptyNames.isEmpty())
            logger().info(QStringLiteral("📊 空文件夹: ") + emptyNames.join(QStringLiteral(", ")));
        if (!skippedNames.isEmpty())
            logger().info(QStringLiteral("📊 跳过的文件夹: ") + skippedNames.join(QStringLiteral(", ")));
        logger().info(QStringLiteral("✅ 最终处理 ") + QString::number(kept.size()) + QStringLiteral(" 个文件夹"));
        return kept;
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("扫描文件夹时出错: ") + QString::fromLocal8Bit(e.what()));
        return {};
    }
}

} // namespace zev
