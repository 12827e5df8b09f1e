/*
 * Moves and copies real folders and checks both the report and the disk. A test writes source
 * folders, wraps them in a map of category, subcategory and folder records, and hands it over with
 * an output folder. A target is made of output, category, subcategory and folder name. Records are
 * worked through one after another, so an earlier move can take away the source of a later one. A
 * missing source, or a target inside its own source, is reported as failed with a reason.
 */
#include "engine/folder_transfer.h"

#include "foundation/logger.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zev::test {

namespace {

// Builds a map with one category and one subcategory. The records keep the order given, which the
// tests rely on for name suffixes and for nested sources.
OrganizedFiles folderMap(const QString& category, const QString& subcategory, const std::vector<OrganizedFolderRecord>& folders)
{
    OrganizedFiles map;
    map.categories[category].subcategories[subcategory].folders = folders;
    return map;
}

QString u(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(FolderTransferTest, CopyKeepsSourcesAndSuffixesTakenNames)
{
    ScopedTestEnvironment env;
    writeFile(env.path(u("a/素材/x.txt")), "one");
    writeFile(env.path(u("b/素材/y.txt")), "two");
    const QString out = env.path(QStringLiteral("out"));
    std::vector<int> progress;
    // The flag is true for a copy and false for a move. The callback receives a running count.
    const FolderOperationReport report = move_or_copy_folders(
        folderMap(u("项目/资料"), u("设计"), {{env.path(u("a/素材")), u("素材"), 0.9}, {env.path(u("b/素材")), u("素材"), 0.8}}),
        out, true, [&](int n) { progress.push_back(n); });

    ASSERT_EQ(report.success.size(), 2u);
    EXPECT_TRUE(report.failed.empty());
    // The slash in the category name becomes an underscore; left as it is, it would open another
    // folder level.
    EXPECT_EQ(report.success[0].target, out + u("/项目_资料/设计/素材"));
    // Both sources are called 素材. The second gets a suffix instead of being merged into the first,
    // so files with equal names could not collide.
    EXPECT_EQ(report.success[1].target, out + u("/项目_资料/设计/素材_1"));
    EXPECT_EQ(report.success[1].operation, QStringLiteral("copy"));
    EXPECT_TRUE(QFile::exists(out + u("/项目_资料/设计/素材_1/y.txt")));
    EXPECT_TRUE(QFile::exists(env.path(u("b/素材/y.txt"))));
    // Reported after a folder is done, as a count so far and not as a step of one.
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
}

// A copied folder holds what its links point to; a link back to a folder that holds it stays a link and is
// logged, so the copy ends.
TEST(FolderTransferTest, CopyCopiesWhatLinksPointToAndKeepsLoopingLinks)
{
    ScopedTestEnvironment env;
    writeFile(env.path(u("shared/说明.txt")), "shared text");
    writeFile(env.path(u("src/proj/main.c")), "int main;");
    QFile::link(env.path(u("shared/说明.txt")), env.path(u("src/proj/说明.txt")));
    // This link leads to src, which holds proj itself. Following it would go through
    // top/proj/top/proj without end, while the link to the text file above can be followed and
    // copied.
    QFile::link(env.path(u("src")), env.path(u("src/proj/top")));
    const QString out = env.path(QStringLiteral("out"));
    const FolderOperationReport report = move_or_copy_folders(
        folderMap(u("技术"), u("general"), {{env.path(u("src/proj")), QStringLiteral("proj"), 1.0}}), out, true);

    ASSERT_EQ(report.success.size(), 1u);
    const QString copy = out + u("/技术/general/proj");
    // The copy holds a plain file with the text, so it no longer depends on the shared folder.
    EXPECT_FALSE(QFileInfo(copy + u("/说明.txt")).isSymLink());
    QFile copied(copy + u("/说明.txt"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("shared text"));
    EXPECT_TRUE(QFileInfo(copy + u("/top")).isSymLink());
    // The folder counts as a success, so the link that was kept shows up in the log and not as a
    // failure.
    QFile log(logger().appLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(u("链接指向其所在的上级文件夹，按链接复制以免无限复制: ") + env.path(u("src/proj/top"))));
}

TEST(FolderTransferTest, MovedParentLeavesItsSubfolderMissing)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("src/proj/inner/f.txt")), "x");
    const QString out = env.path(QStringLiteral("out"));
    // The parent is listed first, so its move carries inner along before the record for inner is
    // reached. That record then finds no source, although its files have arrived safely under
    // proj.
    const FolderOperationReport report = move_or_copy_folders(
        folderMap(u("技术"), u("general"),
            {{env.path(QStringLiteral("src/proj")), QStringLiteral("proj"), 1.0},
                {env.path(QStringLiteral("src/proj/inner")), QStringLiteral("inner"), 1.0}}),
        out, false);

    ASSERT_EQ(report.success.size(), 1u);
    EXPECT_EQ(report.success[0].operation, QStringLiteral("move"));
    EXPECT_TRUE(QFile::exists(out + u("/技术/general/proj/inner/f.txt")));
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("src/proj"))));
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].error, u("源文件夹不存在"));
}

// A record that names an outer path, or an output folder inside the source, must never move data
// out of its place or into itself.
TEST(FolderTransferTest, UnsafeNamesAndSelfContainingTargetsAreRefused)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("src/docs/a.txt")), "a");
    writeFile(env.path(QStringLiteral("src/pics/b.txt")), "b");
    const QString out = env.path(QStringLiteral("out"));
    FolderOperationReport report = move_or_copy_folders(
        folderMap(u("Docs"), u("general"), {{env.path(QStringLiteral("src/docs")), QStringLiteral("../../escape"), 1.0}}), out, false);
    ASSERT_EQ(report.success.size(), 1u);
    // The recorded name with its parent steps is not used; the target takes the source folder's
    // own name, docs.
    EXPECT_EQ(report.success[0].target, out + QStringLiteral("/Docs/general/docs"));

    // An output folder below the folder to be copied: the copy would become part of its own source
    // and could find its own files again while running.
    const QString inside = env.path(QStringLiteral("src/pics/out"));
    report = move_or_copy_folders(
        folderMap(u("Pics"), u("general"), {{env.path(QStringLiteral("src/pics")), QStringLiteral("pics"), 1.0}}), inside, true);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].error, u("目标文件夹位于源文件夹内部"));
    // The refusal leaves the source as it was.
    EXPECT_TRUE(QFile::exists(env.path(QStringLiteral("src/pics/b.txt"))));
}

TEST(FolderTransferTest, SubcategoryThatCannotBeCreatedIsSkipped)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("src/docs/a.txt")), "a");
    // The output path is a plain file, so no category folder can be created beneath it.
    const QString blocked = writeFile(env.path(QStringLiteral("plainfile")), "not a folder");
    int calls = 0;
    const FolderOperationReport report = move_or_copy_folders(
        folderMap(u("Docs"), u("general"), {{env.path(QStringLiteral("src/docs")), QStringLiteral("docs"), 1.0}}), blocked,
        true, [&](int) { ++calls; });
    // Folders of such a subcategory appear in neither list and do not advance the progress. A
    // caller cannot expect success and failed to add up to the number of records.
    EXPECT_TRUE(report.success.empty());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(calls, 0);
}

} // namespace zev::test
