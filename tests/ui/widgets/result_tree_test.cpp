// The organise page's result tree: rows from a result map, deletions that edit the held map, and the
// time-out notice.
#include "ui/widgets/result_tree.h"

#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace zev;

namespace {

// Both map tests fill their tree from this map, so its odd entries are deliberate: two subcategory
// names differing only in case, one made of spaces, a file with no confidence given, and an
// unclassified item with neither name nor error text. The row order and counts checked below
// depend on these entries and on the order they are added.
OrganizedFiles sample()
{
    OrganizedFiles r;
    auto& docs = r.categories[QStringLiteral("文档")];
    docs.subcategories[QStringLiteral("general")].files = {{QStringLiteral("/in/a.pdf"), QStringLiteral("a.pdf"), 0.876}};
    docs.subcategories[QStringLiteral("General")].files = {{QStringLiteral("/in/b.pdf"), QStringLiteral("b.pdf")}};
    docs.subcategories[QStringLiteral("  ")].folders = {{QStringLiteral("/in/dir"), QStringLiteral("dir"), 0.5}};
    r.unclassified = {{QStringLiteral("/in/u"), QString(), QString(), QString()}};
    return r;
}

// Reads column 0 of the direct children only, in row order, so a comparison with it checks order
// as well as content. Deeper rows are left out: b.pdf under "General" does not show up in the list
// for its category.
QStringList texts(QTreeWidgetItem* item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

} // namespace

TEST(ResultTree, RowsFollowTheMap)
{
    QTreeWidget tree;
    init_tree_widgets(&tree, nullptr);
    int buttons = 0;
    // The callback runs once for each file, folder or unclassified row, and the counter shows that
    // grouping rows are skipped.
    fill_result_tree(&tree, sample(), [&](QTreeWidgetItem* row) {
        ++buttons;
        create_delete_button(row, &tree, true, [] {});
    });
    ASSERT_EQ(tree.columnCount(), 3);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("文件分类结果"));
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(texts(root), (QStringList{QStringLiteral("文档"), QStringLiteral("未分类项目")}));
    QTreeWidgetItem* docs = root->child(0);
    EXPECT_FALSE(docs->isExpanded());
    // "general" and a blank name go straight under the category; "General" gets a row of its own.
    EXPECT_EQ(texts(docs), (QStringList{QStringLiteral("a.pdf"), QStringLiteral("General"), QStringLiteral("dir")}));
    // The confidence is shown with two decimals, so 0.876 reads 0.88. b.pdf was given none and
    // reads 0.00.
    EXPECT_EQ(docs->child(0)->text(1), QStringLiteral("置信度: 0.88"));
    EXPECT_EQ(docs->child(1)->child(0)->text(1), QStringLiteral("置信度: 0.00"));
    EXPECT_EQ(docs->child(2)->data(0, kStoredPathRole).toString(), QStringLiteral("/in/dir"));
    // The sample's unclassified item has a null name and a null error, so both columns fall back
    // to fixed texts instead of staying blank.
    QTreeWidgetItem* unknown = root->child(1)->child(0);
    EXPECT_EQ(unknown->text(0), QStringLiteral("未知项目"));
    EXPECT_EQ(unknown->text(1), QStringLiteral("错误: 未知错误"));
    // a.pdf, b.pdf, dir and the unnamed item make four; the root, the category, "General" and the
    // unclassified group ask for none.
    EXPECT_EQ(buttons, 4);
    EXPECT_NE(tree.itemWidget(docs->child(0), 2), nullptr);
    EXPECT_EQ(tree.itemWidget(docs, 2), nullptr);

    // Filling again replaces the earlier rows, and an empty map leaves a bare root without even
    // the unclassified group. The empty callback is enough here because there is no row to give a
    // button.
    fill_result_tree(&tree, OrganizedFiles{}, {});
    EXPECT_EQ(tree.topLevelItem(0)->childCount(), 0);
}

TEST(ResultTree, DeletingARowTakesItsPathOutOfTheHeldMap)
{
    QTreeWidget tree;
    OrganizedFiles held = sample();
    fill_result_tree(&tree, held, [&](QTreeWidgetItem* row) {
        // The row pointer is captured by value because the outer lambda's parameter is gone by the
        // time the button is clicked. The tree and the held map are captured by reference, so both
        // must outlive the buttons.
        create_delete_button(row, &tree, true, [&tree, row, &held] { delete_tree_item(row, &tree, &held); });
    });
    QTreeWidgetItem* docs = tree.topLevelItem(0)->child(0);
    auto* button = qobject_cast<QPushButton*>(tree.itemWidget(docs->child(0), 2));
    ASSERT_NE(button, nullptr);
    // click() runs the connected handler before it returns, so the tree and the map can be checked
    // straight away. The docs pointer stays usable because only its child row is removed, without
    // rebuilding the tree.
    button->click();
    EXPECT_EQ(texts(docs), (QStringList{QStringLiteral("General"), QStringLiteral("dir")}));
    const SubcategoryEntry* general = held.categories.find(QStringLiteral("文档"))->subcategories.find(QStringLiteral("general"));
    ASSERT_NE(general, nullptr); // the emptied subcategory stays
    EXPECT_TRUE(general->files.empty());

    QTreeWidget sources;
    init_tree_widgets(nullptr, &sources);
    auto* row = new QTreeWidgetItem(&sources, {QStringLiteral("x.pdf")});
    // This path is also in the held map, under "General", so the last check can show that a
    // deletion given a null map leaves that entry alone.
    row->setData(0, kStoredPathRole, QStringLiteral("/in/b.pdf"));
    delete_tree_item(row, &sources, nullptr); // a source-list row: only the row goes
    EXPECT_EQ(sources.topLevelItemCount(), 0);
    EXPECT_EQ(held.categories.find(QStringLiteral("文档"))->subcategories.find(QStringLiteral("General"))->files.size(), 1u);
}

TEST(ResultTree, TimeoutNoticeListsTenAndCountsTheRest)
{
    OrganizedFiles r;
    // Twelve time-outs, f0 to f11, exceed the ten that the notice lists. Of the two entries added
    // after them exactly one is counted, which gives the 13 in the text.
    for (int i = 0; i < 12; ++i)
        r.unclassified.push_back({QStringLiteral("/f%1").arg(i), QStringLiteral("f%1.txt").arg(i), QString(), QStringLiteral("处理超时 (150秒)")});
    r.unclassified.push_back({QStringLiteral("/g"), QString(), QString(), QStringLiteral("TIMEOUT only in capitals")});
    r.unclassified.push_back({QStringLiteral("/h"), QString(), QString(), QStringLiteral("SSLError: handshake")});
    const auto notice = timeout_notice(r, QStringLiteral("chinese"));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, QStringLiteral("AI服务超时提示"));
    EXPECT_TRUE(notice->text.startsWith(QStringLiteral("有 13 个文件因 AI 服务超时未能分类。")));
    // f0 to f9 are listed and 13 - 10 = 3 are only counted, so f10.txt must not appear.
    EXPECT_TRUE(notice->text.contains(QStringLiteral("  • f9.txt: 处理超时 (150秒)\n  ...还有 3 个超时文件\n\n")));
    EXPECT_FALSE(notice->text.contains(QStringLiteral("f10.txt")));
    const auto english = timeout_notice(r, QStringLiteral("english"));
    EXPECT_EQ(english->title, QStringLiteral("AI Service Timeout"));
    EXPECT_TRUE(english->text.startsWith(QStringLiteral("13 file(s) failed")));
    // f1.txt is among the first ten, so its absence shows that the English text gives the count
    // without the list of names.
    EXPECT_FALSE(english->text.contains(QStringLiteral("f1.txt")));

    OrganizedFiles unnamed;
    unnamed.unclassified = {{QStringLiteral("/x"), QString(), QString(), QStringLiteral("Connection reset")}};
    // An entry without a name is still listed, under a placeholder, with its error text kept.
    EXPECT_TRUE(timeout_notice(unnamed, QStringLiteral("chinese"))->text.contains(QStringLiteral("  • 未知: Connection reset")));
    EXPECT_FALSE(timeout_notice(OrganizedFiles{}, QStringLiteral("chinese")).has_value());
}

// Regression: files that fell back to a category from their extension because every model call failed
// (a wrong key) were reported as a full success. The notice now counts them, with or without time-outs.
TEST(ResultTree, TheNoticeCountsFilesThatFellBackAfterFailedCalls)
{
    OrganizedFiles r;
    // The two counts differ so that the test can tell which one is reported: the text must say 25,
    // the files sorted by extension, not the 30 failed calls.
    r.processing_info = nlohmann::ordered_json{{"failed_model_calls", 30}, {"fallback_files", 25},
                                               {"last_model_error", "HTTPError: Error code: 401 - bad key"}};
    const auto notice = timeout_notice(r, QStringLiteral("chinese"));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, QStringLiteral("AI服务调用失败提示"));
    EXPECT_TRUE(notice->text.startsWith(QStringLiteral("有 25 个文件因 AI 调用失败，仅按文件扩展名归类。")));
    EXPECT_TRUE(notice->text.contains(QStringLiteral("Error code: 401 - bad key")));
    const auto english = timeout_notice(r, QStringLiteral("english"));
    EXPECT_EQ(english->title, QStringLiteral("AI Service Call Failures"));
    EXPECT_TRUE(english->text.startsWith(QStringLiteral("25 file(s) were sorted by their extension only")));

    // One time-out on top of the fallbacks switches the title to the time-out one and puts that
    // part first; the fallback part still follows in the same text.
    r.unclassified.push_back({QStringLiteral("/f"), QStringLiteral("f.txt"), QString(), QStringLiteral("处理超时 (150秒)")});
    const auto both = timeout_notice(r, QStringLiteral("chinese"));
    EXPECT_EQ(both->title, QStringLiteral("AI服务超时提示"));
    EXPECT_TRUE(both->text.startsWith(QStringLiteral("有 1 个文件因 AI 服务超时未能分类。")));
    EXPECT_TRUE(both->text.contains(QStringLiteral("有 25 个文件因 AI 调用失败")));

    OrganizedFiles none;
    // Failed calls alone raise no notice: with no file sorted by extension and nothing
    // unclassified, there is nothing to report.
    none.processing_info = nlohmann::ordered_json{{"failed_model_calls", 2}, {"fallback_files", 0}};
    EXPECT_FALSE(timeout_notice(none, QStringLiteral("chinese")).has_value());
}
