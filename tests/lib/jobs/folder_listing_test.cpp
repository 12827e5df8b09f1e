#include "jobs/folder_listing.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zev::test {
namespace {

QStringList relativeTo(const QString& root, const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out << QDir(root).relativeFilePath(p);
    out.sort();
    return out;
}

TEST(GetFilePaths, LeavesOutOutputFoldersAndTemporaryFilesOnly)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* rel : {"x.unknownext", "README", "a.txt", "~lock.docx", "b.bak", "old_output/gone.txt",
                            "old_output/deeper/gone2.txt", ".git/HEAD.txt", "sub/c.pdf", "sub/.env"})
        writeFile(root + QLatin1Char('/') + QString::fromUtf8(rel), "1");
    EXPECT_EQ(relativeTo(root, get_file_paths(root)),
              (QStringList{QStringLiteral(".git/HEAD.txt"), QStringLiteral("README"), QStringLiteral("a.txt"),
                           QStringLiteral("sub/.env"), QStringLiteral("sub/c.pdf"), QStringLiteral("x.unknownext")}));
}

TEST(GetFilePaths, ListsEachFoldersFilesBeforeItsSubfolders)
{
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/sub/inner.txt"), "1");
    writeFile(dir.path() + QStringLiteral("/top.txt"), "1");
    const QStringList paths = get_file_paths(dir.path());
    ASSERT_EQ(paths.size(), 2);
    EXPECT_TRUE(paths[0].endsWith(QStringLiteral("/top.txt")));
    EXPECT_TRUE(paths[1].endsWith(QStringLiteral("/sub/inner.txt")));
}

TEST(GetFilePaths, LinkLoopEnds)
{
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/a/f.txt"), "1");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(dir.path() + QStringLiteral("/a/up")).constData()), 0);
    EXPECT_EQ(get_file_paths(dir.path()).size(), 1);
}

TEST(GetFolderPaths, KeepsEveryFirstLevelFolderButOneNamedExactlyOutput)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* name : {"output", "Output", "a", ".git", "full/deep"})
        QDir(root).mkpath(QString::fromUtf8(name));
    writeFile(root + QStringLiteral("/full/deep/x.txt"), "1");
    writeFile(root + QStringLiteral("/loose.txt"), "1");
    ASSERT_EQ(::symlink(QFile::encodeName(root + QStringLiteral("/a")).constData(), QFile::encodeName(root + QStringLiteral("/linked")).constData()), 0);

    EXPECT_EQ(relativeTo(root, get_folder_paths(root)),
              (QStringList{QStringLiteral(".git"), QStringLiteral("Output"), QStringLiteral("a"), QStringLiteral("full"),
                           QStringLiteral("linked")}));
}

TEST(GetFolderPaths, BadRootsGiveEmptyLists)
{
    QTemporaryDir dir;
    const QString file = writeFile(dir.path() + QStringLiteral("/plain.txt"), "1");
    for (const QString& root : QStringList{QString(), dir.path() + QStringLiteral("/missing"), file})
        EXPECT_TRUE(get_folder_paths(root).isEmpty()) << root.toStdString();
}

} // namespace
} // namespace zev::test
