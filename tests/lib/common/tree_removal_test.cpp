#include "common/tree_removal.h"

#include "common/private_folder.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(native(target).constData(), native(at).constData()), 0) << at.toStdString();
}

bool present(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

} // namespace

// A clean-up that followed a link emptied whatever folder it pointed to. Whatever the removed path is (a tree
// with links to a folder and to a file inside it, a link itself, a file, nothing), everything of it goes and
// every link's target stays whole.
TEST(RemoveTree, RemovesEverythingOfThePathAndNothingALinkPointsTo)
{
    ScopedTestEnvironment env;
    const QString victim = env.path(QStringLiteral("victim"));
    const QString victimFile = writeFile(victim + QStringLiteral("/keep.txt"), "the user's");
    struct Case {
        const char* name;
        std::function<QString(const QString& base)> make;
    };
    const Case cases[] = {
        { "a tree with links inside",
            [&](const QString& base) {
                writeFile(base + QStringLiteral("/a/b/c/deep.txt"), "x");
                writeFile(base + QStringLiteral("/.hidden"), "x");
                link(victim, base + QStringLiteral("/a/to-folder"));
                link(victimFile, base + QStringLiteral("/a/b/to-file"));
                link(base + QStringLiteral("/missing"), base + QStringLiteral("/dangling"));
                return base;
            } },
        { "a link to a folder",
            [&](const QString& base) {
                link(victim, base);
                return base;
            } },
        { "a link to a file",
            [&](const QString& base) {
                link(victimFile, base);
                return base;
            } },
        { "a file", [&](const QString& base) { return writeFile(base, "x"); } },
        { "nothing", [&](const QString& base) { return base; } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(env.path(QStringLiteral("removed%1").arg(n++)));
        const Status removed = removeTree(path);
        EXPECT_TRUE(removed.ok()) << (removed.ok() ? std::string() : removed.error().describe().toStdString());
        EXPECT_FALSE(present(path));
        EXPECT_TRUE(QFileInfo(victimFile).isFile());
        EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { QStringLiteral("keep.txt") });
    }
    // A name with a slash is not a single entry of the folder.
    EXPECT_FALSE(removeTreeAt(AT_FDCWD, "victim/keep.txt").ok());
    EXPECT_TRUE(QFileInfo(victimFile).isFile());
}

// A private folder is made exclusively, mode 0700, under a name of 128 random bits, and goes with its object
// (moved or not), never through a link planted in it.
TEST(PrivateFolder, IsMadeExclusivelyAndRemovedWithItsObject)
{
    ScopedTestEnvironment env;
    const QString victim = writeFile(env.path(QStringLiteral("victim/keep.txt")), "the user's");
    QString path;
    {
        Result<PrivateFolder> made = PrivateFolder::create(env.root(), QStringLiteral("zev-office-1-"));
        ASSERT_TRUE(made.ok());
        PrivateFolder folder = std::move(made).value();
        path = folder.path();
        EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^zev-office-1-[0-9a-f]{32}$"))));
        struct stat st {};
        ASSERT_EQ(::lstat(native(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        link(env.path(QStringLiteral("victim")), path + QStringLiteral("/planted"));
        const PrivateFolder moved = std::move(folder);
        EXPECT_TRUE(folder.path().isEmpty());
        EXPECT_EQ(moved.path(), path);
    }
    EXPECT_FALSE(present(path));
    EXPECT_TRUE(QFileInfo(victim).isFile());
    EXPECT_NE(unguessableHex(), unguessableHex());
    EXPECT_FALSE(PrivateFolder::create(env.path(QStringLiteral("victim/keep.txt")), QStringLiteral("x")).ok());
}

} // namespace zev::test
