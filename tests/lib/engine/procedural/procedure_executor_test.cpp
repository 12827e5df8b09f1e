// The plan executor in temporary folders: output-root policies, copies, move-mode deletion rules, the
// refusals that keep files safe, fatal folder failures and cancelling.
#include "engine/procedural/procedure_executor.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zev;
using namespace zev::test;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Folders {
    QTemporaryDir dir;
    QString src() const { return dir.filePath(QStringLiteral("src")); }
    QString out() const { return dir.filePath(QStringLiteral("out")); }
    QString source(const QString& name, const QByteArray& content)
    {
        return writeFile(src() + QLatin1Char('/') + name, content);
    }
    Plan plan(std::vector<PlanOp> ops, const QString& mode = QStringLiteral("copy")) const
    {
        Plan p;
        p.mode = mode;
        p.source_root = src();
        p.output_root = out();
        p.operations = std::move(ops);
        return p;
    }
};

struct Recorder {
    QStringList logs;
    std::vector<std::tuple<int, int, QString>> steps;
    ProcedureExecutor executor{[this](int c, int t, const QString& d) { steps.emplace_back(c, t, d); },
                               [this](const QString& m) { logs << m; }};
};

} // namespace

TEST(ProcedureExecutor, CopiesWithFoldersProgressAndLogLines)
{
    Folders f;
    f.source(QStringLiteral("a.jpg"), "AAA");
    f.source(QStringLiteral("A/b.jpg"), "BB");
    Recorder r;
    const ExecutionResult result = r.executor.run(f.plan({MkdirOp{QStringLiteral("g/sub")}, MkdirOp{QStringLiteral("g")},
                                                          CopyOp{QStringLiteral("a.jpg"), QStringLiteral("g/1.jpg")},
                                                          CopyOp{QStringLiteral("A/b.jpg"), QStringLiteral("g/sub/2.jpg")},
                                                          CopyOp{QStringLiteral("a.jpg"), QStringLiteral("h/3.jpg")}}));
    EXPECT_TRUE(result.success());
    EXPECT_EQ(result.total_ops, 5);
    EXPECT_EQ(result.mkdir_success, 2);
    EXPECT_EQ(result.copy_success, 3);
    EXPECT_EQ(result.output_root_used, f.out());
    EXPECT_EQ(result.copied_srcs, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("A/b.jpg"), QStringLiteral("a.jpg")}));
    EXPECT_EQ(contentOf(f.out() + QStringLiteral("/g/sub/2.jpg")), "BB");
    EXPECT_EQ(contentOf(f.out() + QStringLiteral("/h/3.jpg")), "AAA");
    EXPECT_TRUE(QFileInfo::exists(f.src() + QStringLiteral("/a.jpg")));
    EXPECT_EQ(r.logs.first(), QStringLiteral("mkdir   g"));
    EXPECT_TRUE(r.logs.contains(QStringLiteral("copy    A/b.jpg  →  g/sub/2.jpg")));
    ASSERT_EQ(r.steps.size(), 5u);
    EXPECT_EQ(r.steps[1], std::make_tuple(2, 5, QStringLiteral("创建目录: g/sub")));
    EXPECT_EQ(r.steps[2], std::make_tuple(3, 5, QStringLiteral("复制: a.jpg → g/1.jpg")));
}

TEST(ProcedureExecutor, OutputRootPolicies)
{
    {   // Only dot-entries: empty under every policy, even "cancel".
        Folders f;
        f.source(QStringLiteral("a.jpg"), "A");
        writeFile(f.out() + QStringLiteral("/.hidden"), "x");
        Recorder r;
        const auto result = r.executor.run(f.plan({CopyOp{QStringLiteral("a.jpg"), QStringLiteral("a.jpg")}}), QStringLiteral("cancel"));
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.copy_success, 1);
    }
    {   // Cancel on a folder with content writes nothing.
        Folders f;
        f.source(QStringLiteral("a.jpg"), "A");
        writeFile(f.out() + QStringLiteral("/old.txt"), "x");
        Recorder r;
        const auto result = r.executor.run(f.plan({MkdirOp{QStringLiteral("n")}, CopyOp{QStringLiteral("a.jpg"), QStringLiteral("n/a.jpg")}}),
                                           QStringLiteral("cancel"));
        EXPECT_TRUE(result.cancelled);
        EXPECT_TRUE(result.errors.isEmpty());
        EXPECT_EQ(result.output_root_used, f.out());
        EXPECT_FALSE(QFileInfo::exists(f.out() + QStringLiteral("/n")));
    }
    {   // Suffix on a root written with a trailing separator: a dated sibling.
        Folders f;
        f.source(QStringLiteral("a.jpg"), "A");
        writeFile(f.out() + QStringLiteral("/old.txt"), "x");
        Recorder r;
        Plan plan = f.plan({CopyOp{QStringLiteral("a.jpg"), QStringLiteral("a.jpg")}});
        plan.output_root += QLatin1Char('/');
        const auto result = r.executor.run(plan, QStringLiteral("suffix"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1_\\d{8}_\\d{6}$").arg(QRegularExpression::escape(f.out()))).match(result.output_root_used).hasMatch())
            << result.output_root_used.toStdString();
        EXPECT_EQ(contentOf(result.output_root_used + QStringLiteral("/a.jpg")), "A");
        EXPECT_EQ(r.logs.at(0), QStringLiteral("输出文件夹已存在内容，自动重定向到: ") + result.output_root_used);
        EXPECT_EQ(r.logs.at(1), QStringLiteral("输出路径已重定向到: ") + result.output_root_used);
    }
    {   // Overwrite replaces a file that was there before the run.
        Folders f;
        f.source(QStringLiteral("a.jpg"), "NEW");
        writeFile(f.out() + QStringLiteral("/a.jpg"), "OLD");
        Recorder r;
        const auto result = r.executor.run(f.plan({CopyOp{QStringLiteral("a.jpg"), QStringLiteral("a.jpg")}}));
        EXPECT_TRUE(result.success());
        EXPECT_EQ(contentOf(f.out() + QStringLiteral("/a.jpg")), "NEW");
        EXPECT_EQ(r.logs.at(0), QStringLiteral("输出文件夹已存在 1 项，按【覆盖】策略继续。"));
        EXPECT_TRUE(QDir(f.out()).entryList(QDir::Files | QDir::Hidden).size() == 1); // no .tmp left behind
    }
    {   // Unknown policy and a root that is a file are fatal.
        Folders f;
        writeFile(f.out() + QStringLiteral("/x"), "x");
        Recorder r;
        const auto unknown = r.executor.run(f.plan({}), QStringLiteral("merge"));
        EXPECT_EQ(unknown.errors, QStringList{QStringLiteral("致命错误：无法准备输出文件夹 '") + f.out() + QStringLiteral("': 未知的 conflict_policy: 'merge'")});
        EXPECT_FALSE(unknown.success());
        Plan onFile = f.plan({});
        onFile.output_root = f.out() + QStringLiteral("/x");
        EXPECT_TRUE(Recorder().executor.run(onFile).errors.value(0).endsWith(QStringLiteral("输出路径已存在且不是目录: ") + onFile.output_root));
    }
}

TEST(ProcedureExecutor, MoveModeDeletesOnlySourcesWithAPresentCopy)
{
    Folders f;
    f.source(QStringLiteral("two.jpg"), "22");
    f.source(QStringLiteral("none.jpg"), "00");
    f.source(QStringLiteral("folder.jpg"), "FF");
    writeFile(f.out() + QStringLiteral("/blocked"), "a file where a folder is needed");
    writeFile(f.out() + QStringLiteral("/pre/none.jpg"), "was here before the run");
    Recorder r;
    const auto result = r.executor.run(
        f.plan({MkdirOp{QStringLiteral("box")},
                CopyOp{QStringLiteral("two.jpg"), QStringLiteral("ok/two.jpg")},
                CopyOp{QStringLiteral("two.jpg"), QStringLiteral("blocked/two.jpg")},
                CopyOp{QStringLiteral("none.jpg"), QStringLiteral("blocked/none.jpg")},
                CopyOp{QStringLiteral("folder.jpg"), QStringLiteral("box")},
                CopyOp{QStringLiteral("gone.jpg"), QStringLiteral("ok/gone.jpg")}},
               QStringLiteral("move")),
        QStringLiteral("overwrite"));
    EXPECT_EQ(result.total_ops, 1 + 5 + 4);
    EXPECT_EQ(result.copy_success, 2);
    EXPECT_EQ(result.copy_failed, 2);
    EXPECT_EQ(result.copy_skipped, 1);
    EXPECT_FALSE(result.success());
    // One of two copies succeeded: deleted. Every copy failed: kept, although a same-named file lay in the
    // output before. Copied into a folder under its own name: nothing at the destination path, so kept.
    EXPECT_FALSE(QFileInfo::exists(f.src() + QStringLiteral("/two.jpg")));
    EXPECT_TRUE(QFileInfo::exists(f.src() + QStringLiteral("/none.jpg")));
    EXPECT_EQ(contentOf(f.out() + QStringLiteral("/box/folder.jpg")), "FF");
    EXPECT_TRUE(QFileInfo::exists(f.src() + QStringLiteral("/folder.jpg")));
    EXPECT_EQ(result.move_deleted, 1);
    EXPECT_TRUE(result.errors.contains(QStringLiteral("跳过删除源文件（未成功复制到任何目的地）: none.jpg")));
    EXPECT_TRUE(result.errors.contains(QStringLiteral("跳过：源文件不存在 gone.jpg")));
    EXPECT_TRUE(r.logs.contains(QStringLiteral("delete  two.jpg")));
}

// Pins the fault where a later copy to another spelling of the same destination replaced an earlier copy of
// this run, and move mode then deleted both sources with only one file left.
TEST(ProcedureExecutor, NeverOverwritesItsOwnEarlierCopy)
{
    Folders f;
    f.source(QStringLiteral("first.jpg"), "1111");
    f.source(QStringLiteral("second.jpg"), "2222");
    Recorder r;
    const auto result = r.executor.run(f.plan({CopyOp{QStringLiteral("first.jpg"), QStringLiteral("a/x.jpg")},
                                               CopyOp{QStringLiteral("second.jpg"), QStringLiteral("a/./x.jpg")}},
                                              QStringLiteral("move")));
    EXPECT_EQ(result.copy_success, 1);
    EXPECT_EQ(result.copy_failed, 1);
    EXPECT_EQ(contentOf(f.out() + QStringLiteral("/a/x.jpg")), "1111");
    EXPECT_FALSE(QFileInfo::exists(f.src() + QStringLiteral("/first.jpg")));
    EXPECT_EQ(contentOf(f.src() + QStringLiteral("/second.jpg")), "2222");
    EXPECT_TRUE(result.errors.value(0).startsWith(QStringLiteral("复制失败 second.jpg → a/./x.jpg: ")));
}

// Pins the fault where a symbolic link placed below the output root let a copy write outside it.
TEST(ProcedureExecutor, NeverFollowsALinkBelowTheOutputRoot)
{
    Folders f;
    QTemporaryDir elsewhere;
    f.source(QStringLiteral("a.jpg"), "A");
    QDir().mkpath(f.out());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(f.out() + QStringLiteral("/link")).constData()), 0);
    writeFile(elsewhere.filePath(QStringLiteral("victim.jpg")), "precious");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.filePath(QStringLiteral("victim.jpg"))).constData(),
                        QFile::encodeName(f.out() + QStringLiteral("/file-link.jpg")).constData()), 0);
    Recorder r;
    const auto result = r.executor.run(f.plan({CopyOp{QStringLiteral("a.jpg"), QStringLiteral("link/a.jpg")},
                                               CopyOp{QStringLiteral("a.jpg"), QStringLiteral("file-link.jpg")}}));
    EXPECT_EQ(result.copy_failed, 2);
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("a.jpg"))));
    EXPECT_EQ(contentOf(elsewhere.filePath(QStringLiteral("victim.jpg"))), "precious");

    Recorder folders;
    const auto fatal = folders.executor.run(f.plan({MkdirOp{QStringLiteral("link/new")}}));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("new"))));
    EXPECT_TRUE(fatal.errors.value(0).startsWith(QStringLiteral("致命错误：创建目录失败 'link/new': ")));
}

TEST(ProcedureExecutor, AFailedFolderEndsTheRunBeforeAnyCopy)
{
    Folders f;
    f.source(QStringLiteral("a.jpg"), "A");
    writeFile(f.out() + QStringLiteral("/plain"), "a regular file as parent");
    Recorder r;
    const auto result = r.executor.run(f.plan({MkdirOp{QStringLiteral("plain/sub")}, CopyOp{QStringLiteral("a.jpg"), QStringLiteral("a.jpg")}}));
    EXPECT_FALSE(result.success());
    EXPECT_EQ(result.copy_success, 0);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("致命错误：创建目录失败 'plain/sub': ")));
    EXPECT_TRUE(r.steps.empty()); // the failed step gets no progress report
    EXPECT_FALSE(QFileInfo::exists(f.out() + QStringLiteral("/a.jpg")));
}

// Pins the fault where a run that a fatal error ended reported "0 failed": a plan of copies into a folder that
// could not be made ended with nothing copied, skipped or failed. Every folder and copy it did not carry out
// counts as failed, and no source is touched. (Run as root, so the failures come from a regular file standing
// where a folder is needed.)
TEST(ProcedureExecutor, WhatAFatalErrorLeftUndoneCountsAsFailed)
{
    struct Case {
        const char* name;
        const char* outputBelowRoot; // the plan's output root, below the temporary folder
        bool outputIsSource;
        int mkdirSuccess;
        int mkdirFailed;
        const char* fatalStart;
    };
    const Case cases[] = {
        // "blocker" is a regular file: the output root cannot be made below it.
        {"output root cannot be prepared", "blocker/out", false, 0, 3, "致命错误：无法准备输出文件夹 '"},
        // "a" is made, "plain/sub" fails ("plain" is a file), "z/y" is never reached.
        {"a folder fails after one was made", "out", false, 1, 2, "致命错误：创建目录失败 'plain/sub': "},
        {"output is the source folder", "src", true, 0, 3, "致命错误：输出文件夹就是源文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        f.source(QStringLiteral("1.jpg"), "1");
        f.source(QStringLiteral("2.jpg"), "2");
        writeFile(f.dir.filePath(QStringLiteral("blocker")), "a regular file");
        writeFile(f.out() + QStringLiteral("/plain"), "a regular file as parent");
        Plan plan = f.plan({MkdirOp{QStringLiteral("a")}, MkdirOp{QStringLiteral("plain/sub")}, MkdirOp{QStringLiteral("z/y")},
                            CopyOp{QStringLiteral("1.jpg"), QStringLiteral("a/1.jpg")}, CopyOp{QStringLiteral("2.jpg"), QStringLiteral("a/2.jpg")},
                            CopyOp{QStringLiteral("2.jpg"), QStringLiteral("z/y/2.jpg")}},
                           QStringLiteral("move"));
        plan.output_root = f.dir.filePath(QString::fromLatin1(c.outputBelowRoot));
        Recorder r;
        const ExecutionResult result = r.executor.run(plan, QStringLiteral("overwrite"), c.outputIsSource ? QStringList{f.src()} : QStringList{});
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.mkdir_success, c.mkdirSuccess);
        EXPECT_EQ(result.mkdir_failed, c.mkdirFailed);
        EXPECT_EQ(result.copy_success, 0);
        EXPECT_EQ(result.copy_skipped, 0);
        EXPECT_EQ(result.copy_failed, 3);
        EXPECT_EQ(result.move_deleted, 0);
        ASSERT_EQ(result.errors.size(), 1);
        EXPECT_TRUE(result.errors[0].startsWith(QString::fromUtf8(c.fatalStart))) << result.errors[0].toStdString();
        EXPECT_EQ(contentOf(f.src() + QStringLiteral("/1.jpg")), "1");
        EXPECT_EQ(contentOf(f.src() + QStringLiteral("/2.jpg")), "2");
    }
}

TEST(ProcedureExecutor, CancelBetweenCopiesKeepsWhatWasCopied)
{
    Folders f;
    f.source(QStringLiteral("1.jpg"), "1");
    f.source(QStringLiteral("2.jpg"), "2");
    ProcedureExecutor* self = nullptr;
    ProcedureExecutor executor([&self](int current, int, const QString&) {
        if (current == 1)
            self->cancel();
    });
    self = &executor;
    const auto result = executor.run(f.plan({CopyOp{QStringLiteral("1.jpg"), QStringLiteral("1.jpg")},
                                             CopyOp{QStringLiteral("2.jpg"), QStringLiteral("2.jpg")}}, QStringLiteral("move")));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.success());
    EXPECT_EQ(result.copied_srcs, QStringList{QStringLiteral("1.jpg")});
    EXPECT_TRUE(QFileInfo::exists(f.out() + QStringLiteral("/1.jpg")));
    EXPECT_FALSE(QFileInfo::exists(f.out() + QStringLiteral("/2.jpg")));
    EXPECT_TRUE(QFileInfo::exists(f.src() + QStringLiteral("/1.jpg"))); // the deletion steps never ran
}

// Pins the fault where the executor knew nothing of the source folders: under "overwrite" a destination in
// a source replaced a source file before it was copied, and an output that was a source under another
// spelling was written into as if it were new.
TEST(ProcedureExecutor, NeverWritesIntoASourceFolderWhateverItsSpelling)
{
    // The output is a link to the source folder: refused as a whole before anything is written.
    {
        Folders f;
        f.source(QStringLiteral("a.txt"), "A");
        const QString link = f.dir.filePath(QStringLiteral("spelled"));
        ASSERT_EQ(::symlink(QFile::encodeName(f.src()).constData(), QFile::encodeName(link).constData()), 0);
        Plan plan = f.plan({MkdirOp{QStringLiteral("g")}, CopyOp{QStringLiteral("a.txt"), QStringLiteral("g/a.txt")}});
        plan.output_root = link;
        Recorder r;
        const ExecutionResult result = r.executor.run(plan, QStringLiteral("overwrite"), {f.src()});
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.copy_success, 0);
        EXPECT_TRUE(result.errors.value(0).startsWith(QStringLiteral("致命错误：输出文件夹就是源文件夹"))) << result.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QDir(f.src()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.txt")});
    }
    // A source folder inside the output: destinations in it fail one by one, the rest are copied.
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString src = out + QStringLiteral("/inbox");
        writeFile(src + QStringLiteral("/a.txt"), "A");
        writeFile(src + QStringLiteral("/b.txt"), "B not yet copied");
        Plan plan;
        plan.mode = QStringLiteral("move");
        plan.source_root = src;
        plan.output_root = out;
        plan.operations = {MkdirOp{QStringLiteral("inbox/new")}, CopyOp{QStringLiteral("a.txt"), QStringLiteral("inbox/b.txt")},
                           CopyOp{QStringLiteral("a.txt"), QStringLiteral("inbox/new/a.txt")},
                           CopyOp{QStringLiteral("b.txt"), QStringLiteral("kept/b.txt")}};
        Recorder r;
        const ExecutionResult result = r.executor.run(plan, QStringLiteral("overwrite"), {src});
        EXPECT_EQ(result.copy_success, 1);
        EXPECT_EQ(result.copy_failed, 2);
        EXPECT_EQ(contentOf(out + QStringLiteral("/kept/b.txt")), "B not yet copied");
        EXPECT_EQ(contentOf(src + QStringLiteral("/a.txt")), "A") << "a source whose every copy was refused stays";
        EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/new")));
        EXPECT_TRUE(result.errors.contains(QStringLiteral("跳过创建目录（位于源文件夹内）: inbox/new")));
        EXPECT_TRUE(result.errors.contains(QStringLiteral("复制失败 a.txt → inbox/b.txt: 目标位于源文件夹内，拒绝写入: '") + src
                                           + QStringLiteral("/b.txt'")));
    }
    // An output inside a source is not a source itself: the copies go there.
    {
        Folders f;
        f.source(QStringLiteral("a.txt"), "A");
        Plan plan = f.plan({CopyOp{QStringLiteral("a.txt"), QStringLiteral("g/a.txt")}});
        plan.output_root = f.src() + QStringLiteral("/sorted");
        Recorder r;
        const ExecutionResult result = r.executor.run(plan, QStringLiteral("overwrite"), {f.src()});
        EXPECT_TRUE(result.success()) << result.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(contentOf(f.src() + QStringLiteral("/sorted/g/a.txt")), "A");
    }
}

// A plan names files exactly; "\" reads as a separator only for a name that does not exist, and only when
// one reading alone exists.
TEST(ProcedureExecutor, BackslashesAreSeparatorsOnlyWhenTheExactNameIsMissingAndOneReadingFits)
{
    Folders f;
    f.source(QStringLiteral("x\\y.txt"), "exact");
    f.source(QStringLiteral("x/y.txt"), "nested");
    f.source(QStringLiteral("p/q/r.txt"), "only reading");
    f.source(QStringLiteral("m\\n/o.txt"), "one of two readings");
    f.source(QStringLiteral("m/n\\o.txt"), "the other reading");
    Recorder r;
    const ExecutionResult result = r.executor.run(f.plan({CopyOp{QStringLiteral("x\\y.txt"), QStringLiteral("1.txt")},
                                                          CopyOp{QStringLiteral("p\\q\\r.txt"), QStringLiteral("2.txt")},
                                                          CopyOp{QStringLiteral("m\\n\\o.txt"), QStringLiteral("3.txt")}}));
    EXPECT_EQ(contentOf(f.out() + QStringLiteral("/1.txt")), "exact");
    EXPECT_EQ(contentOf(f.out() + QStringLiteral("/2.txt")), "only reading");
    EXPECT_FALSE(QFileInfo::exists(f.out() + QStringLiteral("/3.txt"))) << "two readings exist: neither is guessed";
    EXPECT_EQ(result.copy_skipped, 1);
}
