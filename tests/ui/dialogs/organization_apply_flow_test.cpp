#include "ui/dialogs/organization_apply_flow.h"

#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zev;
using json = nlohmann::ordered_json;

namespace {

OrganizedFiles withFiles(const QStringList& sources)
{
    OrganizedFiles map;
    for (const QString& source : sources)
        map.categories[QStringLiteral("文档")].subcategories[QStringLiteral("general")].files.push_back(
            {source, QFileInfo(source).fileName(), 0.9});
    return map;
}

} // namespace

TEST(OrganizationApplyFlow, StopsBeforeTheDialogWithoutAResultOrItems)
{
    test::ScopedTestEnvironment env;
    QWidget window;
    test::ScriptedModalSeam modal;
    EXPECT_FALSE(apply_organization(&window, modal, std::nullopt, json::object(), env.path(QStringLiteral("out")), false));
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_EQ(modal.shown()[0].text, QStringLiteral("没有可整理的文件分类结果，请重新执行文件预处理。"));

    // Every entry removed in the tree: the categories remain but hold no item.
    OrganizedFiles emptied;
    emptied.categories[QStringLiteral("文档")].subcategories[QStringLiteral("general")];
    modal.clear();
    EXPECT_FALSE(apply_organization(&window, modal, emptied, json::object(), env.path(QStringLiteral("out")), false));
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_EQ(modal.shown()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(modal.shown()[0].text, QStringLiteral("分类结果中没有找到需要整理的文件，请重新执行预处理。"));
    EXPECT_TRUE(QDir(env.path(QStringLiteral("out"))).isEmpty());

    modal.clear();
    EXPECT_FALSE(apply_organization(&window, modal, withFiles({QStringLiteral("/in/a")}), json::object(), QStringLiteral("  "), false));
    EXPECT_EQ(modal.shown()[0].text, QStringLiteral("请先选择输出文件夹路径"));
}

TEST(OrganizationApplyFlow, ASuccessfulApplyWritesTheWorkbookAndNamesIt)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    const QString source = test::writeFile(env.path(QStringLiteral("in/a.txt")), "a");
    QWidget window;
    test::ScriptedModalSeam modal;
    EXPECT_TRUE(apply_organization(&window, modal, withFiles({source}), json{{"filemode", "move"}}, out, false));
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_EQ(modal.shown()[0].kind, QStringLiteral("inform"));
    const QString workbook = out + QStringLiteral("/out_目录结构汇总表.xlsx");
    EXPECT_TRUE(modal.shown()[0].text.endsWith(QStringLiteral("\n\n成功: 1/1\n\n📑 目录结构汇总表已生成：\n") + workbook));
    EXPECT_TRUE(QFileInfo::exists(workbook));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/文档/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST(OrganizationApplyFlow, NothingSucceededShowsTheFailureBoxAndWritesNoWorkbook)
{
    test::ScopedTestEnvironment env;
    const QString out = env.path(QStringLiteral("out"));
    QWidget window;
    test::ScriptedModalSeam modal;
    EXPECT_TRUE(apply_organization(&window, modal, withFiles({env.path(QStringLiteral("gone.txt"))}), json::object(), out, false));
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_EQ(modal.shown()[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(modal.shown()[0].title, QStringLiteral("整理失败"));
    EXPECT_TRUE(modal.shown()[0].text.contains(QStringLiteral("gone.txt: 源文件不存在或已被移动: ")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/out_目录结构汇总表.xlsx")));
}

TEST(OrganizationApplyFlow, TheSummaryButtonChecksTheFieldThenAsksToOpen)
{
    test::ScopedTestEnvironment env;
    QWidget window;
    test::ScriptedModalSeam modal;
    const QString file = test::writeFile(env.path(QStringLiteral("plain.txt")), "x");
    const std::tuple<QString, bool, QString, QString> refusals[] = {
        {QStringLiteral(" "), false, QStringLiteral("提示"), QStringLiteral("请先选择存储路径")},
        {env.path(QStringLiteral("missing")), false, QStringLiteral("错误"), QStringLiteral("选择的路径不存在")},
        {file, true, QStringLiteral("Error"), QStringLiteral("Selected path is not a valid directory")},
    };
    for (const auto& [field, english, title, text] : refusals) {
        modal.clear();
        generate_directory_summary(&window, modal, field, english);
        ASSERT_EQ(modal.shown().size(), 1u);
        EXPECT_EQ(modal.shown()[0].title, title);
        EXPECT_EQ(modal.shown()[0].text, text);
    }

    const QString folder = env.path(QStringLiteral("docs"));
    test::writeFile(folder + QStringLiteral("/a.txt"), "a");
    modal.clear();
    modal.answerNext(QMessageBox::No);
    bool launched = false;
    generate_directory_summary(&window, modal, folder, false, [&](const QString&, const QStringList&) { return launched = true; });
    ASSERT_EQ(modal.shown().size(), 1u);
    EXPECT_EQ(modal.shown()[0].title, QStringLiteral("生成成功"));
    EXPECT_TRUE(modal.shown()[0].text.startsWith(QStringLiteral("目录结构汇总表已生成：\n") + folder + QStringLiteral("/docs_目录结构汇总表.xlsx")));
    EXPECT_FALSE(launched);
}
