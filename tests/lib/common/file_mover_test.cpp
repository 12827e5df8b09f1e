#include "common/file_mover.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {
namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

qint64 mtimeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Makes a small tree: docs/a.txt, docs/sub/b.bin, docs/link -> a.txt, with old modification times.
QString makeTree(const ScopedTestEnvironment& env, const QString& name)
{
    const QString root = env.path(name);
    writeFile(root + QStringLiteral("/a.txt"), "alpha 数据");
    writeFile(root + QStringLiteral("/sub/b.bin"), QByteArray(300000, '\x07'));
    ::symlink("a.txt", QFile::encodeName(root + QStringLiteral("/link")).constData());
    const struct timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), old, 0);
    return root;
}

void expectTreeCopied(const QString& target)
{
    EXPECT_EQ(contentOf(target + QStringLiteral("/a.txt")), QByteArray("alpha 数据"));
    EXPECT_EQ(contentOf(target + QStringLiteral("/sub/b.bin")).size(), 300000);
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/link")).symLinkTarget(), target + QStringLiteral("/a.txt"));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/link")).isSymLink());
    EXPECT_EQ(mtimeOf(target + QStringLiteral("/a.txt")), 1000000000);
}

int crossDevice(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

int refused(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

TEST(FileMover, MovesFilesAndFoldersOnEveryPath)
{
    struct Case {
        const char* name;
        std::function<int(const char*, const char*)> rename;
    };
    const Case cases[] = {
        { "no-replace rename", {} },
        { "across file systems", crossDevice },
        { "no-replace rename refused", refused },
    };
    for (const Case& c : cases) {
        ScopedTestEnvironment env;
        FileTransferSeams seams;
        seams.renameNoReplace = c.rename;
        const QString file = writeFile(env.path(QStringLiteral("one.txt")), "one");
        const struct timespec old[2] = { { 1200000000, 0 }, { 1200000000, 0 } };
        ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0);
        const QString fileTarget = env.path(QStringLiteral("moved.txt"));
        const Status movedFile = moveEntry(file, fileTarget, seams);
        ASSERT_TRUE(movedFile.ok()) << c.name << ": " << movedFile.error().describe().toStdString();
        EXPECT_FALSE(QFileInfo::exists(file)) << c.name;
        EXPECT_EQ(contentOf(fileTarget), QByteArray("one")) << c.name;
        EXPECT_EQ(mtimeOf(fileTarget), 1200000000) << c.name;

        const QString folder = makeTree(env, QStringLiteral("docs"));
        const QString folderTarget = env.path(QStringLiteral("out/docs"));
        QDir().mkpath(env.path(QStringLiteral("out")));
        const Status movedFolder = moveEntry(folder, folderTarget, seams);
        ASSERT_TRUE(movedFolder.ok()) << c.name << ": " << movedFolder.error().describe().toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder)) << c.name;
        expectTreeCopied(folderTarget);
    }
}

TEST(FileMover, NeverOverwritesATakenName)
{
    for (auto rename : std::vector<std::function<int(const char*, const char*)>> { {}, crossDevice, refused }) {
        ScopedTestEnvironment env;
        FileTransferSeams seams;
        seams.renameNoReplace = rename;
        const QString source = writeFile(env.path(QStringLiteral("new.txt")), "new");
        const QString taken = writeFile(env.path(QStringLiteral("taken.txt")), "old");
        const QString takenFolder = env.path(QStringLiteral("takenfolder"));
        QDir().mkpath(takenFolder);
        for (const QString& target : { taken, takenFolder }) {
            const Status moved = moveEntry(source, target, seams);
            ASSERT_FALSE(moved.ok());
            EXPECT_EQ(moved.error().kind(), QLatin1String(kFileExistsKind));
            const Status copied = copyEntry(source, target, seams);
            ASSERT_FALSE(copied.ok());
            EXPECT_EQ(copied.error().kind(), QLatin1String(kFileExistsKind));
        }
        EXPECT_EQ(contentOf(taken), QByteArray("old"));
        EXPECT_EQ(contentOf(source), QByteArray("new"));
    }
}

TEST(FileMover, AFailedCrossDeviceCopyKeepsTheSourceAndLeavesNoTarget)
{
    ScopedTestEnvironment env;
    const QString folder = makeTree(env, QStringLiteral("docs"));
    FileTransferSeams seams;
    seams.renameNoReplace = crossDevice;
    int writes = 0;
    seams.write = [&writes](int fd, const void* data, size_t size) -> ssize_t {
        if (++writes > 1) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    const QString target = env.path(QStringLiteral("elsewhere"));
    const Status moved = moveEntry(folder, target, seams);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().kind(), QStringLiteral("OSError"));
    EXPECT_FALSE(QFileInfo::exists(target));
    expectTreeCopied(folder);

    const Status copied = copyEntry(folder + QStringLiteral("/sub/b.bin"), target, seams);
    EXPECT_FALSE(copied.ok());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(FileMover, CopiesKeepTheSourceAndRefuseToCopyAFolderIntoItself)
{
    ScopedTestEnvironment env;
    const QString folder = makeTree(env, QStringLiteral("docs"));
    const QString target = env.path(QStringLiteral("copy"));
    ASSERT_TRUE(copyEntry(folder, target).ok());
    expectTreeCopied(target);
    expectTreeCopied(folder);

    EXPECT_FALSE(copyEntry(folder, folder + QStringLiteral("/sub/inner")).ok());
    EXPECT_FALSE(moveEntry(folder, folder + QStringLiteral("/inner")).ok());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(moveEntry(env.path(QStringLiteral("missing")), env.path(QStringLiteral("x"))).error().kind(),
              QStringLiteral("FileNotFoundError"));
}

void makeLink(const char* pointsTo, const QString& at)
{
    ASSERT_EQ(::symlink(pointsTo, QFile::encodeName(at).constData()), 0) << at.toStdString();
}

QByteArray linkText(const QString& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray("<not a link>") : QByteArray(buffer, n);
}

QStringList entriesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// A folder copy that follows links copies what a link points to, inside the tree or outside it, and keeps as
// a link (reported) every link whose folder would be walked without end, that points into the copy, or that
// points to nothing; nothing is written outside the copy.
TEST(FileMover, AFollowingCopyCopiesLinkTargetsButNeverLoops)
{
    ScopedTestEnvironment env;
    const QString src = env.path(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/a.txt"), "alpha");
    writeFile(env.path(QStringLiteral("outside/data.txt")), "外部数据");
    writeFile(env.path(QStringLiteral("outside/folder/inner.txt")), "inner");
    makeLink("../../src", env.path(QStringLiteral("outside/folder/back"))); // reached only through dir_link
    QDir().mkpath(src + QStringLiteral("/sub"));
    QDir().mkpath(env.path(QStringLiteral("out")));
    makeLink("../outside/data.txt", src + QStringLiteral("/file_link"));
    makeLink("../outside/folder", src + QStringLiteral("/dir_link"));
    makeLink("sub", src + QStringLiteral("/inner_link"));
    makeLink("..", src + QStringLiteral("/up"));
    makeLink(".", src + QStringLiteral("/self"));
    makeLink("..", src + QStringLiteral("/sub/back"));
    makeLink("nowhere", src + QStringLiteral("/gone"));
    makeLink("../out", src + QStringLiteral("/to_out"));
    const QStringList outsideBefore = entriesBelow(env.path(QStringLiteral("outside")));

    std::map<QString, KeptLink> kept;
    const QString target = env.path(QStringLiteral("out/copy"));
    const Status copied = copyEntryFollowingLinks(src, target, [&](const QString& link, KeptLink why) {
        kept[QDir(src).relativeFilePath(link)] = why;
    });
    ASSERT_TRUE(copied.ok()) << copied.error().text().toStdString();

    EXPECT_EQ(contentOf(target + QStringLiteral("/file_link")), QByteArray("外部数据"));
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/file_link")).isSymLink());
    EXPECT_EQ(contentOf(target + QStringLiteral("/dir_link/inner.txt")), QByteArray("inner"));
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/dir_link")).isSymLink());
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/inner_link")).isDir());
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/inner_link")).isSymLink());
    const std::map<QString, KeptLink> expected{
        { QStringLiteral("dir_link/back"), KeptLink::Loop },
        { QStringLiteral("up"), KeptLink::Loop },
        { QStringLiteral("self"), KeptLink::Loop },
        { QStringLiteral("sub/back"), KeptLink::Loop },
        { QStringLiteral("inner_link/back"), KeptLink::Loop }, // sub/back again, reached through the link to sub
        { QStringLiteral("gone"), KeptLink::Dangling },
        { QStringLiteral("to_out"), KeptLink::IntoCopy },
    };
    EXPECT_EQ(kept, expected);
    for (const auto& [link, why] : expected) {
        EXPECT_TRUE(QFileInfo(target + QLatin1Char('/') + link).isSymLink()) << link.toStdString();
        EXPECT_EQ(linkText(target + QLatin1Char('/') + link), linkText(src + QLatin1Char('/') + link)) << link.toStdString();
    }
    EXPECT_EQ(entriesBelow(env.path(QStringLiteral("outside"))), outsideBefore);
    EXPECT_EQ(QDir(env.path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("copy")});

    // The plain copy keeps every link as a link.
    ASSERT_TRUE(copyEntry(src, env.path(QStringLiteral("plain"))).ok());
    EXPECT_TRUE(QFileInfo(env.path(QStringLiteral("plain/dir_link"))).isSymLink());
}

QStringList hiddenEntries(const QString& folder)
{
    QStringList hidden;
    for (const QString& name : QDir(folder).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1Char('.')))
            hidden << name;
    return hidden;
}

// Regression: a copy cut short wrote into the final name, so a killed apply left a truncated file under the
// item's own name. A copy and a cross-device move fail midway here; while the bytes flow the final name
// must not exist, and afterwards neither it nor a temporary sibling may be left.
TEST(FileMover, AnInterruptedCopyLeavesNothingUnderTheFinalName)
{
    struct Case {
        const char* name;
        bool move;
    };
    for (const Case c : { Case { "copy", false }, Case { "move across file systems", true } }) {
        ScopedTestEnvironment env;
        const QString source = writeFile(env.path(QStringLiteral("in/big.bin")), QByteArray(3 << 20, 'x'));
        const QString target = env.path(QStringLiteral("out/big.bin"));
        QDir().mkpath(env.path(QStringLiteral("out")));
        FileTransferSeams seams;
        seams.renameNoReplace = crossDevice;
        size_t written = 0;
        bool finalSeenEarly = false;
        seams.write = [&](int fd, const void* data, size_t size) -> ssize_t {
            finalSeenEarly |= QFileInfo::exists(target);
            if (written >= (1 << 20)) {
                errno = EIO;
                return -1;
            }
            const ssize_t n = ::write(fd, data, size);
            written += n > 0 ? size_t(n) : 0;
            return n;
        };
        const Status done = c.move ? moveEntry(source, target, seams) : copyEntry(source, target, seams);
        ASSERT_FALSE(done.ok()) << c.name;
        EXPECT_GT(written, 0u) << c.name;
        EXPECT_FALSE(finalSeenEarly) << c.name;
        EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
        EXPECT_TRUE(hiddenEntries(env.path(QStringLiteral("out"))).isEmpty()) << c.name;
        EXPECT_EQ(QFileInfo(source).size(), 3 << 20) << c.name;
    }
}

TEST(FileMover, ACopyIsFinishedBeforeItGetsItsNameAndNeverReplaces)
{
    ScopedTestEnvironment env;
    const QString source = writeFile(env.path(QStringLiteral("in/a.txt")), "new content");
    const QString target = env.path(QStringLiteral("out/a.txt"));
    QDir().mkpath(env.path(QStringLiteral("out")));
    FileTransferSeams seams;
    QString partName;
    seams.write = [&](int fd, const void* data, size_t size) -> ssize_t {
        const QStringList parts = hiddenEntries(env.path(QStringLiteral("out")));
        if (parts.size() == 1)
            partName = parts.front();
        return ::write(fd, data, size);
    };
    ASSERT_TRUE(copyEntry(source, target, seams).ok());
    EXPECT_EQ(contentOf(target), QByteArray("new content"));
    EXPECT_TRUE(isCopyTemporaryName(partName)) << partName.toStdString();
    EXPECT_TRUE(hiddenEntries(env.path(QStringLiteral("out"))).isEmpty());

    // Replacing copy (the plan executor's overwrite): the old file is replaced whole, nothing left beside it.
    writeFile(source, "newer");
    ASSERT_TRUE(copyFileReplacing(source, target).ok());
    EXPECT_EQ(contentOf(target), QByteArray("newer"));
    EXPECT_TRUE(hiddenEntries(env.path(QStringLiteral("out"))).isEmpty());
}

TEST(FileMover, RemovesOnlyTheStaleCopiesOfProcessesThatAreGone)
{
    ScopedTestEnvironment env;
    const QString folder = env.path(QStringLiteral("out"));
    const QString dead = writeFile(folder + QStringLiteral("/.zevorurud-part-999999999-0000abcd"), "half");
    const QString live = writeFile(folder + QStringLiteral("/.zevorurud-part-%1-0000abcd").arg(::getpid()), "busy");
    const QString lookalike = writeFile(folder + QStringLiteral("/.zevorurud-part-notes"), "mine");
    const QString ordinary = writeFile(folder + QStringLiteral("/report.txt"), "mine");
    EXPECT_EQ(removeStaleCopyTemporaries(folder), 1);
    EXPECT_FALSE(QFileInfo::exists(dead));
    for (const QString& kept : { live, lookalike, ordinary })
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_EQ(removeStaleCopyTemporaries(env.path(QStringLiteral("missing"))), 0);
}

} // namespace
} // namespace zev::test
