#include "foundation/folders.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zev::test {

namespace {

// The tests run as root, so another account is simulated by handing fixtures to a uid no one uses.
constexpr uid_t kOtherAccount = 54321;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString makeFolder(const QString& path, mode_t mode)
{
    QDir().mkpath(path);
    ::chmod(native(path).constData(), mode);
    return path;
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(native(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// A private folder in the sense of the program: a real folder of this user's, mode 0700.
void expectOwnPrivateFolder(const QString& path)
{
    ASSERT_FALSE(path.isEmpty());
    const struct stat st = statOf(path);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path.toStdString();
    EXPECT_EQ(st.st_uid, ::getuid()) << path.toStdString();
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path.toStdString();
}

QString fixedName(const QString& temp)
{
    return QDir(temp).filePath(QStringLiteral("zevorurud-%1").arg(::getuid()));
}

} // namespace

// Whatever holds the predictable name (another account's folder, a link of the user's own or of another
// account, a file), in a sticky shared folder or one only the user may write, the program takes a folder of an
// unguessable name of its own beside it, never the name, the link's target or the shared folder itself, and
// keeps taking that same folder.
TEST(PrivateTempDir, APredictableNameThatIsNotTheUsersOwnGivesWayToAFolderOfAnUnguessableName)
{
    ScopedTestEnvironment env;
    struct Squatter {
        const char* name;
        std::function<void(const QString& path, const QString& target)> plant;
    };
    const Squatter squatters[] = {
        { "another account's folder",
            [](const QString& path, const QString&) {
                makeFolder(path, 0777);
                ASSERT_EQ(::chown(native(path).constData(), kOtherAccount, kOtherAccount), 0);
            } },
        { "a link of the user's own", [](const QString& path, const QString& target) { ASSERT_EQ(::symlink(native(target).constData(), native(path).constData()), 0); } },
        { "another account's link",
            [](const QString& path, const QString& target) {
                ASSERT_EQ(::symlink(native(target).constData(), native(path).constData()), 0);
                ASSERT_EQ(::lchown(native(path).constData(), kOtherAccount, kOtherAccount), 0);
            } },
        { "a file", [](const QString& path, const QString&) { writeFile(path, "not a folder"); } },
    };
    const std::pair<const char*, mode_t> parents[] = { { "sticky shared", 01777 }, { "the user's own", 0755 } };
    int n = 0;
    for (const auto& [parentKind, parentMode] : parents) {
        for (const Squatter& squatter : squatters) {
            SCOPED_TRACE(std::string(parentKind) + ", " + squatter.name);
            const QString temp = makeFolder(env.path(QStringLiteral("tmp%1").arg(n)), parentMode);
            const QString target = makeFolder(env.path(QStringLiteral("target%1").arg(n++)), 0755);
            env.setVariable("TMPDIR", native(temp));
            squatter.plant(fixedName(temp), target);

            const QString chosen = private_temp_dir();
            expectOwnPrivateFolder(chosen);
            EXPECT_EQ(QFileInfo(chosen).absolutePath(), temp);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^zevorurud-%1-[0-9a-f]{32}$").arg(::getuid())).match(QFileInfo(chosen).fileName()).hasMatch())
                << chosen.toStdString();
            EXPECT_EQ(private_temp_dir(), chosen);
            const Result<QString> file = createPrivateTempFile(QStringLiteral("pdf_page_"), QStringLiteral(".jpg"));
            ASSERT_TRUE(file.ok());
            EXPECT_EQ(QFileInfo(file.value()).absolutePath(), chosen);
            EXPECT_EQ(statOf(file.value()).st_mode & 0777, 0600u);
            EXPECT_TRUE(QDir(target).isEmpty()) << "something went through the link";
        }
    }
}

// A folder of the unguessable form is found again by later calls (a later run does the same), unless it is not
// the user's own; the predictable name, once free and safe, is the answer again; a folder of the user's own
// whose mode is wider is narrowed to 0700.
TEST(PrivateTempDir, TheUnguessableFolderIsFoundAgainAndTheUsersOwnFolderIsNarrowed)
{
    ScopedTestEnvironment env;
    const QString first = makeFolder(env.path(QStringLiteral("first")), 01777);
    const QString second = makeFolder(env.path(QStringLiteral("second")), 01777);
    for (const QString& temp : { first, second })
        writeFile(fixedName(temp), "taken");
    // Sorted before any other: another account's folder of the unguessable form, and a link of that form.
    const QString foreign = makeFolder(QDir(first).filePath(QStringLiteral("zevorurud-%1-%2").arg(::getuid()).arg(QString(32, QLatin1Char('0')))), 0700);
    ASSERT_EQ(::chown(native(foreign).constData(), kOtherAccount, kOtherAccount), 0);
    const QString linked = QDir(first).filePath(QStringLiteral("zevorurud-%1-%2").arg(::getuid()).arg(QString(31, QLatin1Char('0')) + QLatin1Char('1')));
    ASSERT_EQ(::symlink(native(env.path(QStringLiteral("work"))).constData(), native(linked).constData()), 0);

    env.setVariable("TMPDIR", native(first));
    const QString chosen = private_temp_dir();
    expectOwnPrivateFolder(chosen);
    EXPECT_NE(chosen, foreign);
    EXPECT_NE(chosen, linked);
    env.setVariable("TMPDIR", native(second));
    const QString other = private_temp_dir();
    EXPECT_NE(other, chosen);
    env.setVariable("TMPDIR", native(first));
    EXPECT_EQ(private_temp_dir(), chosen) << "the folder made before is found again in the listing";

    // The name free again: it is made and used; a wider mode of the user's own folder is narrowed.
    QFile::remove(fixedName(first));
    EXPECT_EQ(private_temp_dir(), fixedName(first));
    ::chmod(native(fixedName(first)).constData(), 0755);
    EXPECT_EQ(private_temp_dir(), fixedName(first));
    expectOwnPrivateFolder(fixedName(first));
}

// In a shared folder without the sticky bit anyone may rename or replace what lies there, so nothing in it is
// private, not even a folder of the user's own: the runtime folder, else the home dot-folder.
TEST(PrivateTempDir, ASharedFolderWithoutTheStickyBitIsNeverUsed)
{
    ScopedTestEnvironment env;
    const QString open = makeFolder(env.path(QStringLiteral("open")), 0777);
    env.setVariable("TMPDIR", native(open));
    makeFolder(fixedName(open), 0700); // made by an earlier run: still not safe there

    const QString runtime = makeFolder(env.path(QStringLiteral("run-user")), 0700);
    env.setVariable("XDG_RUNTIME_DIR", native(runtime));
    EXPECT_EQ(private_temp_dir(), QDir(runtime).filePath(QStringLiteral("zevorurud")));
    expectOwnPrivateFolder(private_temp_dir());

    // A runtime folder that is not private itself does not count either.
    ::chmod(native(runtime).constData(), 0777);
    EXPECT_EQ(private_temp_dir(), QDir(home_dot_dir()).filePath(QStringLiteral("tmp")));
    env.setVariable("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(private_temp_dir(), QDir(home_dot_dir()).filePath(QStringLiteral("tmp")));
    expectOwnPrivateFolder(private_temp_dir());
    EXPECT_TRUE(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() == 1) << "nothing new in the shared folder";

    // No private place at all: no answer, and files the program would make there are refused.
    QDir(home_dot_dir()).removeRecursively();
    writeFile(home_dot_dir(), "not a folder");
    EXPECT_TRUE(private_temp_dir().isEmpty());
    const Result<QString> file = createPrivateTempFile(QStringLiteral("optimized_"), QStringLiteral(".jpg"));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().kind(), QStringLiteral("PermissionError"));
    EXPECT_FALSE(createPrivateTempFolder(QStringLiteral("zevorurud_video_")).ok());
    EXPECT_TRUE(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() == 1);
}

} // namespace zev::test
