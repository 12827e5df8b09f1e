#include "jobs/rename_targets.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zev::test {
namespace {

TEST(ResolveUniqueTarget, NumbersFromTwoAndSkipsClaimedAndExistingNames)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir.path() + QStringLiteral("/a.docx"), "a");
    const QString b = writeFile(dir.path() + QStringLiteral("/b.docx"), "b");
    const QString desired = dir.path() + QStringLiteral("/合同.docx");

    // Nothing there: the name itself.
    EXPECT_EQ(resolve_unique_target(a, desired, {}).value(), desired);
    // Taken by an earlier move of the same confirmation: 合同2.
    const QSet<QString> claimed{normalTargetForm(desired)};
    EXPECT_EQ(resolve_unique_target(b, desired, claimed).value(), dir.path() + QStringLiteral("/合同2.docx"));
    // 合同2.docx also exists on disk: 合同3.
    writeFile(dir.path() + QStringLiteral("/合同2.docx"), "x");
    EXPECT_EQ(resolve_unique_target(b, desired, claimed).value(), dir.path() + QStringLiteral("/合同3.docx"));
    // No extension: the number goes at the end.
    writeFile(dir.path() + QStringLiteral("/notes"), "x");
    EXPECT_EQ(resolve_unique_target(a, dir.path() + QStringLiteral("/notes"), {}).value(), dir.path() + QStringLiteral("/notes2"));
}

TEST(ResolveUniqueTarget, TheSameFileIsFreeButAnotherHardLinkIsNot)
{
    QTemporaryDir dir;
    const QString src = writeFile(dir.path() + QStringLiteral("/report.pdf"), "r");
    EXPECT_EQ(resolve_unique_target(src, src, {}).value(), src);
    const QString link = dir.path() + QStringLiteral("/copy.pdf");
    ASSERT_EQ(::link(QFile::encodeName(src).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_TRUE(targetOccupiedOnDisk(src, link));
    EXPECT_EQ(resolve_unique_target(src, link, {}).value(), dir.path() + QStringLiteral("/copy2.pdf"));
}

TEST(ResolveUniqueTarget, ExhaustionIsAFailureWithTheDesiredPath)
{
    int asked = 0;
    const auto allTaken = [&](const QString&, const QString&) {
        ++asked;
        return true;
    };
    const auto r = resolve_unique_target(QStringLiteral("/x/a.pdf"), QStringLiteral("/x/报告.pdf"), {}, allTaken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("无法为 /x/报告.pdf 找到唯一文件名（超过 9999 次尝试）"));
    EXPECT_EQ(asked, 9999); // the name itself and 2 .. 9999
    // A check that throws counts as taken, and never escapes.
    const auto throwing = [](const QString&, const QString& c) -> bool {
        if (c.endsWith(QStringLiteral("报告.pdf")))
            throw std::runtime_error("boom");
        return false;
    };
    EXPECT_EQ(resolve_unique_target(QStringLiteral("/x/a.pdf"), QStringLiteral("/x/报告.pdf"), {}, throwing).value(),
              QStringLiteral("/x/报告2.pdf"));
}

TEST(RenameTexts, DisplayCleaningTable)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"文件名：年度报告.pdf", "年度报告.pdf"}, Case{"新文件名: 合同.docx ", "合同.docx"},
                          Case{"FILENAME:  notes.txt", "notes.txt"}, Case{"filename：a.md", "a.md"},
                          Case{"说明 文件名:最终.pdf", "最终.pdf"}, Case{"文件名：x 文件名：y.pdf", "y.pdf"},
                          Case{"  plain.txt  ", "plain.txt"}, Case{"未更改", "未更改"}, Case{"", ""}})
        EXPECT_EQ(clean_display_name(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(RenameTexts, NamesToAvoidTable)
{
    const QStringList tried = {QStringLiteral("年度报告.pdf"), QStringLiteral("重试中!..."), QStringLiteral(""),
                               QStringLiteral("文件加载中..."), QStringLiteral("File loading..."), QStringLiteral("未更改"),
                               QStringLiteral("No change"), QStringLiteral("/home/u/docs/old.report.pdf"),
                               QStringLiteral(".bashrc"), QStringLiteral("/a.d/plain"), QStringLiteral("年度报告.pdf")};
    EXPECT_EQ(names_to_avoid(tried),
              (QStringList{QStringLiteral("年度报告"), QStringLiteral("未更改"), QStringLiteral("No change"),
                           QStringLiteral("/home/u/docs/old.report"), QStringLiteral(".bashrc"), QStringLiteral("/a.d/plain"),
                           QStringLiteral("年度报告")}));
}

TEST(RenameTexts, RetryPromptCarriesTheAvoidedNames)
{
    EXPECT_EQ(retry_custom_prompt(QStringLiteral("按日期"), {}), QStringLiteral("按日期"));
    const QString p = retry_custom_prompt({}, {QStringLiteral("年度报告"), QStringLiteral("年度总结报告")});
    EXPECT_TRUE(p.startsWith(QStringLiteral("请为文件生成一个专业的、有信息量的文件名。\n\n[重试要求]\n")));
    EXPECT_TRUE(p.contains(QStringLiteral("必须与以下已尝试过的名字不同：年度报告, 年度总结报告\n- 严禁")));
}

TEST(RenameTexts, MergeKeepsFirstFormAndOrder)
{
    EXPECT_EQ(merge_chosen_paths({QStringLiteral("/a/1.txt")},
                                 {QStringLiteral("/b/2.txt"), QStringLiteral("/a/1.txt"), QStringLiteral("/b/2.txt"),
                                  QStringLiteral("/b/3.txt")}),
              (QStringList{QStringLiteral("/a/1.txt"), QStringLiteral("/b/2.txt"), QStringLiteral("/b/3.txt")}));
}

TEST(ApplyRenames, RenamesInOrderWithinTheFolderAndReportsFailures)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString one = writeFile(d + QStringLiteral("/one.docx"), "1");
    const QString two = writeFile(d + QStringLiteral("/two.docx"), "2");
    const QString three = writeFile(d + QStringLiteral("/three.pdf"), "3");
    const QString four = writeFile(d + QStringLiteral("/four.pdf"), "4");
    const QString five = writeFile(d + QStringLiteral("/five.pdf"), "5");
    const QString six = writeFile(d + QStringLiteral("/six.pdf"), "6");
    const QString kept = writeFile(d + QStringLiteral("/kept.pdf"), "7");
    QDir().mkpath(d + QStringLiteral("/sub"));

    InsertionOrderedMap<QString> proposals;
    proposals.insert_or_assign(one, QStringLiteral("合同.docx"));
    proposals.insert_or_assign(two, QStringLiteral("合同.docx"));
    proposals.insert_or_assign(three, kRenameFailureMarker);
    proposals.insert_or_assign(four, QStringLiteral("../escaped.pdf"));
    proposals.insert_or_assign(five, QStringLiteral(".."));
    proposals.insert_or_assign(six, QString());
    proposals.insert_or_assign(kept, QStringLiteral("kept.pdf")); // the model kept the name: no change, no failure
    proposals.insert_or_assign(d + QStringLiteral("/gone.pdf"), QStringLiteral("x.pdf"));

    const RenameApplyReport report = apply_renames(proposals);
    EXPECT_EQ(report.renamed, 2);
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/合同.docx")));
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/合同2.docx")));
    // Each renamed file's name on disk, the numbered one included; nothing for the files left alone.
    ASSERT_EQ(report.final_names.size(), 2);
    EXPECT_EQ(*report.final_names.find(one), QStringLiteral("合同.docx"));
    EXPECT_EQ(*report.final_names.find(two), QStringLiteral("合同2.docx"));
    QFile first(d + QStringLiteral("/合同.docx"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("1"));
    EXPECT_TRUE(QFile::exists(three));
    EXPECT_TRUE(QFile::exists(four));
    EXPECT_TRUE(QFile::exists(five));
    EXPECT_TRUE(QFile::exists(six));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/../escaped.pdf")));
    ASSERT_EQ(report.failures.size(), 2);
    EXPECT_TRUE(report.failures[0].startsWith(QStringLiteral("four.pdf: ")));
    EXPECT_TRUE(report.failures[1].startsWith(QStringLiteral("five.pdf: ")));
}

} // namespace
} // namespace zev::test
