#include "jobs/organization_applier.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zev;

namespace {

// Records what the dialog was told; cancels once `cancelAfterValues` values were set.
struct RecordingProgress final : ApplyProgress {
    int cancelAfterValues = -1;
    std::vector<int> values;
    QStringList labels;
    bool wasCanceled() override { return cancelAfterValues >= 0 && static_cast<int>(values.size()) >= cancelAfterValues; }
    void setLabelText(const QString& text) override { labels.append(text); }
    void setValue(int percent) override { values.push_back(percent); }
    void processEvents() override {}
};

OrganizedFiles oneCategory(const QString& category, const QString& sub, const QStringList& sources)
{
    OrganizedFiles map;
    auto& entry = map.categories[category].subcategories[sub];
    for (const QString& source : sources)
        entry.files.push_back({source, QFileInfo(source).fileName(), 0.9});
    return map;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

int realRenameNoReplace(const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); }

} // namespace

TEST(OrganizationApplier, SuffixedNames)
{
    const std::tuple<QString, int, bool, QString> cases[] = {
        {QStringLiteral("a.txt"), 1, false, QStringLiteral("a_1.txt")},
        {QStringLiteral("a.txt"), 2, false, QStringLiteral("a_2.txt")},
        {QStringLiteral("archive.tar.gz"), 1, false, QStringLiteral("archive.tar_1.gz")},
        {QStringLiteral(".env"), 1, false, QStringLiteral(".env_1")},
        {QStringLiteral("README"), 3, false, QStringLiteral("README_3")},
        {QStringLiteral("Photos"), 2, true, QStringLiteral("Photos_2")},
        {QStringLiteral("v1.2"), 1, true, QStringLiteral("v1.2_1")},
    };
    for (const auto& [name, n, folder, expected] : cases)
        EXPECT_EQ(OrganizationApplier::suffixedName(name, n, folder), expected) << name.toStdString();
    // A long name keeps its suffix and extension within 255 bytes.
    const QString longName = QString(120, QChar(0x4E2D)) + QStringLiteral(".txt");
    const QString cut = OrganizationApplier::suffixedName(longName, 12, false);
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("_12.txt")));
}

TEST(OrganizationApplier, TakenNamesGetTheNextSuffix)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    QStringList sources;
    for (const char* dir : {"s1", "s2", "s3"})
        sources.append(test::writeFile(env.path(QStringLiteral("in/%1/a.txt").arg(QLatin1String(dir))), dir));
    sources.append(test::writeFile(env.path(QStringLiteral("in/.env")), "env"));
    test::writeFile(QDir(out).filePath(QStringLiteral("文档/.env")), "taken");
    // A dangling link counts as taken.
    QDir().mkpath(QDir(out).filePath(QStringLiteral("文档")));
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(QDir(out).filePath(QStringLiteral("文档/a_1.txt"))).constData()), 0);

    OrganizationApplier applier(out, false, QStringLiteral("copy"));
    RecordingProgress progress;
    const ApplyOutcome outcome = applier.apply(oneCategory(QStringLiteral("文档"), QStringLiteral("general"), sources), progress);
    EXPECT_EQ(outcome.succeeded, 4);
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(entriesOf(QDir(out).filePath(QStringLiteral("文档"))),
              (QStringList{QStringLiteral(".env"), QStringLiteral(".env_1"), QStringLiteral("a.txt"), QStringLiteral("a_1.txt"),
                           QStringLiteral("a_2.txt"), QStringLiteral("a_3.txt")}));
    EXPECT_EQ(readWholeFile(QDir(out).filePath(QStringLiteral("文档/a_3.txt"))).value(), QByteArray("s3"));

    // Folder mode: Photos into a folder that holds Photos and Photos_1.
    const QString photos = env.path(QStringLiteral("in/Photos"));
    test::writeFile(photos + QStringLiteral("/p.jpg"), "jpg");
    QDir().mkpath(QDir(out).filePath(QStringLiteral("图片/Photos")));
    QDir().mkpath(QDir(out).filePath(QStringLiteral("图片/Photos_1")));
    OrganizedFiles folders;
    folders.categories[QStringLiteral("图片")].subcategories[QString()].folders.push_back({photos, QStringLiteral("Photos"), 1.0});
    OrganizationApplier folderApplier(out, true, QStringLiteral("move"));
    EXPECT_EQ(folderApplier.apply(folders, progress).succeeded, 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("图片/Photos_2/p.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(photos));
}

TEST(OrganizationApplier, StoredNamesThatAreNotOnePlainComponentFallBackToTheSourceName)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("../x"), QStringLiteral("real.txt")}, {QStringLiteral("a/b"), QStringLiteral("real.txt")},
        {QString(), QStringLiteral("real.txt")},             {QStringLiteral("."), QStringLiteral("real.txt")},
        {QStringLiteral(".."), QStringLiteral("real.txt")},  {QStringLiteral("x") + QChar(0), QStringLiteral("real.txt")},
        {QStringLiteral("ok name.txt"), QStringLiteral("ok name.txt")},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(OrganizationApplier::safeItemName(stored, QStringLiteral("/in/dir/real.txt")), expected);

    // After a resume the names come from a stored file: "../x" never leaves its category folder.
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    const QString source = test::writeFile(env.path(QStringLiteral("in/real.txt")), "data");
    OrganizedFiles map;
    map.categories[QStringLiteral("A/B")].subcategories[QStringLiteral("子类")].files.push_back({source, QStringLiteral("../x"), 1});
    map.categories[QStringLiteral("///")].subcategories[QStringLiteral("general")].files.push_back({source, QStringLiteral("../../y"), 1});
    RecordingProgress progress;
    OrganizationApplier applier(out, false, QStringLiteral("copy"));
    const ApplyOutcome outcome = applier.apply(map, progress);
    EXPECT_EQ(outcome.succeeded, 2);
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("A_B/子类/real.txt"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("未命名/real.txt"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("A_B/x"))));
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("y"))));
}

TEST(OrganizationApplier, CopyKeepsTimesAndMoveWorksWithinAndAcrossFileSystems)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    const QString old = test::writeFile(env.path(QStringLiteral("in/old.txt")), "old");
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, 0), 0);

    RecordingProgress progress;
    OrganizationApplier copier(out, false, QStringLiteral("copy"));
    ASSERT_EQ(copier.apply(oneCategory(QStringLiteral("C"), QStringLiteral("general"), {old}), progress).succeeded, 1);
    struct stat copied {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(out).filePath(QStringLiteral("C/old.txt"))).constData(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1100000000);
    EXPECT_TRUE(QFileInfo::exists(old));

    const QString within = test::writeFile(env.path(QStringLiteral("in/m1.txt")), "m1");
    OrganizationApplier mover(out, false, QStringLiteral("move"));
    ASSERT_EQ(mover.apply(oneCategory(QStringLiteral("M"), QStringLiteral("general"), {within}), progress).succeeded, 1);
    EXPECT_FALSE(QFileInfo::exists(within));
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("M/m1.txt"))));

    // Across file systems (the rename refused with EXDEV): copied, checked, then the source removed.
    const QString across = test::writeFile(env.path(QStringLiteral("in/m2.txt")), "m2");
    ApplySeams seams;
    seams.transfer.renameNoReplace = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    OrganizationApplier crossMover(out, false, QStringLiteral("move"), seams);
    ASSERT_EQ(crossMover.apply(oneCategory(QStringLiteral("M"), QStringLiteral("general"), {across}), progress).succeeded, 1);
    EXPECT_FALSE(QFileInfo::exists(across));
    EXPECT_EQ(readWholeFile(QDir(out).filePath(QStringLiteral("M/m2.txt"))).value(), QByteArray("m2"));
}

TEST(OrganizationApplier, ATargetThatAppearsBetweenCheckAndRenameIsNeverOverwritten)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    const QString source = test::writeFile(env.path(QStringLiteral("in/a.txt")), "mine");
    ApplySeams seams;
    int calls = 0;
    seams.transfer.renameNoReplace = [&calls](const char* from, const char* to) {
        if (++calls == 1) {
            // Someone else writes the target just before our rename.
            test::writeFile(QFile::decodeName(to), "theirs");
        }
        return realRenameNoReplace(from, to);
    };
    RecordingProgress progress;
    OrganizationApplier mover(out, false, QStringLiteral("move"), seams);
    const ApplyOutcome outcome = mover.apply(oneCategory(QStringLiteral("C"), QStringLiteral("general"), {source}), progress);
    EXPECT_EQ(outcome.succeeded, 1);
    EXPECT_EQ(readWholeFile(QDir(out).filePath(QStringLiteral("C/a.txt"))).value(), QByteArray("theirs"));
    EXPECT_EQ(readWholeFile(QDir(out).filePath(QStringLiteral("C/a_1.txt"))).value(), QByteArray("mine"));
}

TEST(OrganizationApplier, LayoutUnclassifiedAndFolderFailures)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    OrganizedFiles map;
    const auto file = [&](const QString& name) {
        const QString path = test::writeFile(env.path(QStringLiteral("in/") + name), name.toUtf8());
        return OrganizedFileRecord{path, name, 0.9};
    };
    map.categories[QStringLiteral("文档")].subcategories[QStringLiteral("general")].files.push_back(file(QStringLiteral("g.txt")));
    map.categories[QStringLiteral("文档")].subcategories[QStringLiteral("  ")].files.push_back(file(QStringLiteral("blank.txt")));
    map.categories[QStringLiteral("文档")].subcategories[QStringLiteral("合同")].files.push_back(file(QStringLiteral("c.txt")));
    map.categories[QStringLiteral("坏的")].subcategories[QStringLiteral("general")].files.push_back(file(QStringLiteral("lost.txt")));
    map.categories[QStringLiteral("空的")]; // all its entries removed in the tree: still gets its folder
    map.unclassified.push_back({env.path(QStringLiteral("in/missing.txt")), QStringLiteral("missing.txt"), {}, QStringLiteral("分类失败")});
    map.unclassified.push_back(UnclassifiedRecord{file(QStringLiteral("u.txt")).original_path, QStringLiteral("u.txt"), {}, QStringLiteral("e")});

    ApplySeams seams;
    seams.makeFolder = [](const QString& folder) -> Status {
        if (folder.endsWith(QStringLiteral("坏的")))
            return Error(QStringLiteral("PermissionError"), QStringLiteral("Permission denied"));
        return QDir().mkpath(folder) ? Status::success() : Status(Error(QStringLiteral("OSError"), QStringLiteral("mkpath")));
    };
    RecordingProgress progress;
    OrganizationApplier applier(out, false, QStringLiteral("copy"), seams);
    const ApplyOutcome outcome = applier.apply(map, progress);
    EXPECT_EQ(outcome.total, 6);
    EXPECT_EQ(outcome.processed, 5); // the items of the folder that could not be made are not attempted
    EXPECT_EQ(outcome.succeeded, 4);
    EXPECT_EQ(outcome.failures,
              (QStringList{QStringLiteral("创建文件夹失败 [坏的]: Permission denied"),
                           QStringLiteral("missing.txt: 源文件不存在或已被移动: ") + env.path(QStringLiteral("in/missing.txt"))}));
    EXPECT_EQ(entriesOf(QDir(out).filePath(QStringLiteral("文档"))),
              (QStringList{QStringLiteral("blank.txt"), QStringLiteral("g.txt"), QStringLiteral("合同")}));
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("未分类文件/u.txt"))));
    EXPECT_TRUE(QFileInfo(QDir(out).filePath(QStringLiteral("空的"))).isDir());
    // Progress stays at 99 or below until the report.
    ASSERT_EQ(progress.values.size(), 5u);
    EXPECT_TRUE(std::all_of(progress.values.begin(), progress.values.end(), [](int v) { return v <= 99; }));
    EXPECT_EQ(progress.values.back(), 83);
    EXPECT_EQ(progress.labels.first(), QStringLiteral("正在处理: g.txt"));
}

TEST(OrganizationApplier, CancelAfterTheFirstItemReportsOneOfTheTotalAndWritesNoWorkbook)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    QStringList sources;
    for (int i = 0; i < 3; ++i)
        sources.append(test::writeFile(env.path(QStringLiteral("in/f%1.txt").arg(i)), "x"));
    OrganizedFiles map = oneCategory(QStringLiteral("C"), QStringLiteral("general"), sources);
    map.unclassified.push_back({sources[0], QStringLiteral("f0.txt"), {}, QStringLiteral("e")});
    RecordingProgress progress;
    progress.cancelAfterValues = 1;
    const ApplyRun run = applyAndReport(map, out, false, QStringLiteral("copy"), false, progress);
    EXPECT_TRUE(run.outcome.cancelled);
    EXPECT_EQ(run.outcome.succeeded, 1);
    EXPECT_EQ(run.message.title, QStringLiteral("提示"));
    EXPECT_EQ(run.message.text, QStringLiteral("操作已取消。已成功处理 1/4 个项目。\n输出目录：") + out);
    EXPECT_FALSE(run.workbook.has_value());
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("未分类文件"))));
    EXPECT_EQ(entriesOf(out), QStringList{QStringLiteral("C")});
    EXPECT_EQ(progress.values.back(), 100);

    const ApplyMessage english = applyReport(run.outcome, false, true, out, std::nullopt);
    EXPECT_EQ(english.text, QStringLiteral("Operation cancelled. 1/4 items processed.\nOutput: ") + out);
}

TEST(OrganizationApplier, ReportsAfterTheApply)
{
    ApplyOutcome nothing;
    nothing.total = 12;
    nothing.processed = 12;
    for (int i = 1; i <= 12; ++i)
        nothing.failures.append(QStringLiteral("f%1: 源文件不存在或已被移动: /in/f%1").arg(i));
    const ApplyMessage failed = applyReport(nothing, false, false, QStringLiteral("/out"), std::nullopt);
    EXPECT_EQ(failed.kind, ApplyMessage::Kind::Critical);
    EXPECT_EQ(failed.title, QStringLiteral("整理失败"));
    EXPECT_TRUE(failed.text.startsWith(QStringLiteral("文件整理失败：所有 12 个文件操作均未成功。\n\n可能原因：\n1. 源文件已被移动或删除\n")));
    EXPECT_TRUE(failed.text.contains(QStringLiteral("错误详情：\nf1: ")));
    EXPECT_TRUE(failed.text.contains(QStringLiteral("f10: ")));
    EXPECT_FALSE(failed.text.contains(QStringLiteral("f11: ")));
    EXPECT_TRUE(failed.text.endsWith(QStringLiteral("\n...还有 2 个错误")));

    ApplyOutcome some = nothing;
    some.succeeded = 3;
    some.failures = some.failures.mid(0, 2);
    const ApplyMessage folders = applyReport(some, true, false, QStringLiteral("/out"), QStringLiteral("/out/out_目录结构汇总表.xlsx"));
    EXPECT_EQ(folders.kind, ApplyMessage::Kind::Warning);
    EXPECT_EQ(folders.text,
              QStringLiteral("文件夹整理完成，已保存到：\n/out\n\n成功: 3/12\n\n📑 目录结构汇总表已生成：\n/out/out_目录结构汇总表.xlsx"
                             "\n\n⚠️ 有 2 个文件/文件夹处理失败（已跳过）：\nf1: 源文件不存在或已被移动: /in/f1\nf2: 源文件不存在或已被移动: /in/f2"));

    const ApplyMessage error = applyErrorReport(4, QStringLiteral("MemoryError: out of memory"), true, QStringLiteral("/out"));
    EXPECT_EQ(error.title, QStringLiteral("Organization Error"));
    EXPECT_EQ(error.text, QStringLiteral("Error during file organization (4 items succeeded):\n\nMemoryError: out of memory\n\nPlease check output: /out"));
    EXPECT_EQ(applyErrorReport(4, QStringLiteral("x"), false, QStringLiteral("/out")).title, QStringLiteral("整理出错"));
}

TEST(OrganizationApplier, OutputFolderChecks)
{
    test::ScopedTestEnvironment env;
    ApplyMessage stop;
    EXPECT_FALSE(prepareOutputFolder(QStringLiteral("   "), {}, stop).ok());
    EXPECT_EQ(stop.text, QStringLiteral("请先选择输出文件夹路径"));

    const QString fresh = env.path(QStringLiteral("a/b/../c"));
    const Result<QString> made = prepareOutputFolder(QStringLiteral("  ") + fresh + QStringLiteral(" "), {}, stop);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value(), env.path(QStringLiteral("a/c")));
    EXPECT_TRUE(QFileInfo(made.value()).isDir());

    const QString file = test::writeFile(env.path(QStringLiteral("plain")), "x");
    EXPECT_FALSE(prepareOutputFolder(file + QStringLiteral("/sub"), {}, stop).ok());
    EXPECT_EQ(stop.kind, ApplyMessage::Kind::Critical);
    EXPECT_TRUE(stop.text.startsWith(QStringLiteral("无法创建输出文件夹: ")));

    EXPECT_FALSE(prepareOutputFolder(fresh, [](const QString&) { return false; }, stop).ok());
    EXPECT_EQ(stop.text, QStringLiteral("输出文件夹无写入权限，请检查权限或更换目录：\n") + env.path(QStringLiteral("a/c")));
}

// Regression: a NUL in a category cut the folder path short, every name below it looked taken, and the
// apply searched for a free name for ever on the GUI thread. Such categories now make plain folders
// inside the output folder.
TEST(OrganizationApplier, CategoriesWithNulAndControlCharactersStayInsideTheOutputFolder)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    const QChar nul(0);
    struct Case {
        QString category;
        QString folder;
    };
    const Case cases[] = {
        {QStringLiteral("a") + nul + QStringLiteral("b"), QStringLiteral("ab")},
        {QStringLiteral("x") + nul + QStringLiteral("/../../escape"), QStringLiteral("x_.._.._escape")},
        {QString(QChar(0x07)), QStringLiteral("未命名")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        const QString source = test::writeFile(env.path(QStringLiteral("in/report.txt")), "r");
        RecordingProgress progress;
        OrganizationApplier copier(out, false, QStringLiteral("copy"));
        const ApplyOutcome outcome = copier.apply(oneCategory(c.category, QStringLiteral("s") + nul + QStringLiteral("t"), {source}), progress);
        EXPECT_EQ(outcome.succeeded, 1) << outcome.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath(c.folder + QStringLiteral("/st/report.txt"))));
    }
    EXPECT_EQ(entriesOf(out), (QStringList{QStringLiteral("ab"), QStringLiteral("x_.._.._escape"), QStringLiteral("未命名")}));
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("escape"))));
}

TEST(OrganizationApplier, TheFreeNameSearchIsBounded)
{
    test::ScopedTestEnvironment env;
    const QString folder = env.path(QStringLiteral("full"));
    QDir().mkpath(folder);
    auto touch = [&](const QString& name) {
        const int fd = ::open(QFile::encodeName(QDir(folder).filePath(name)).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    touch(QStringLiteral("a.txt"));
    for (int n = 1; n <= OrganizationApplier::kMaxFreeNameTries; ++n)
        touch(OrganizationApplier::suffixedName(QStringLiteral("a.txt"), n, false));
    EXPECT_FALSE(OrganizationApplier::freeTarget(folder, QStringLiteral("a.txt"), false).has_value());

    // The item then fails with a clear message; the apply goes on with the others.
    const QString source = test::writeFile(env.path(QStringLiteral("in/a.txt")), "a");
    const QString other = test::writeFile(env.path(QStringLiteral("in/b.txt")), "b");
    RecordingProgress progress;
    OrganizationApplier copier(env.root(), false, QStringLiteral("copy"));
    const ApplyOutcome outcome = copier.apply(oneCategory(QStringLiteral("full"), QStringLiteral("general"), {source, other}), progress);
    EXPECT_EQ(outcome.succeeded, 1);
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_TRUE(outcome.failures[0].contains(QStringLiteral("10000"))) << outcome.failures[0].toStdString();

    QFile::remove(QDir(folder).filePath(QStringLiteral("a_5000.txt")));
    EXPECT_EQ(OrganizationApplier::freeTarget(folder, QStringLiteral("a.txt"), false), QDir(folder).filePath(QStringLiteral("a_5000.txt")));
}
