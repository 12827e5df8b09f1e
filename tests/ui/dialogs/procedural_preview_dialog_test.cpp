// The plan preview dialog offscreen: what it shows, the conflict question, an execution to its summary and
// resume record, refusing to close while executing, and the organise page's confirm-only subclass.
#include "ui/dialogs/procedural_preview_dialog.h"
#include "ui/dialogs/smart_preview_dialog.h"

#include "engine/procedural/procedural_progress.h"
#include "support/gui_scripted_modal.h"
#include "support/scoped_environment.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace zev;
using namespace zev::test;

namespace {

Plan samplePlan(const QString& output = QStringLiteral("/data/out/"))
{
    Plan p;
    p.source_root = QStringLiteral("/data/src");
    p.output_root = output;
    p.operations = {MkdirOp{QStringLiteral("empty")},
                    CopyOp{QStringLiteral("a.jpg"), QStringLiteral("g/deep/1.jpg")},
                    CopyOp{QStringLiteral("b.jpg"), QStringLiteral("g/deep/2.jpg")},
                    CopyOp{QStringLiteral("c.jpg"), QStringLiteral("top.jpg")},
                    CopyOp{QStringLiteral("a.jpg"), QStringLiteral("Alpha/a.jpg")}};
    return p;
}

QStringList childTexts(QTreeWidgetItem* item, int column = 0)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(column);
    return texts;
}

} // namespace

TEST(ProceduralPreviewDialog, ShowsTheFolderTreeHeaderAndOperations)
{
    ScriptedModalSeam seam;
    ProceduralPreviewDialog dialog(samplePlan(), nullptr, QStringLiteral("Chinese"), {}, &seam);
    ASSERT_EQ(dialog.tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = dialog.tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("out"));
    // Subfolders in code-point order first (capitals before small letters), then the files.
    EXPECT_EQ(childTexts(root), (QStringList{QStringLiteral("Alpha  (1 个文件)"), QStringLiteral("empty"), QStringLiteral("g  (2 个文件)"),
                                             QStringLiteral("top.jpg")}));
    EXPECT_EQ(root->child(3)->text(1), QStringLiteral("← c.jpg"));
    EXPECT_TRUE(root->child(2)->isExpanded());
    EXPECT_FALSE(root->child(2)->child(0)->isExpanded());
    EXPECT_EQ(root->child(2)->child(0)->text(0), QStringLiteral("deep  (2 个文件)"));

    const QString header = dialog.label_header->text();
    EXPECT_TRUE(header.contains(QStringLiteral("将创建 1 个目录，复制 4 个文件")));
    EXPECT_TRUE(header.contains(QStringLiteral("<b>引用源文件</b>：3")));
    EXPECT_TRUE(header.contains(QStringLiteral("<b>模式</b>：复制")));
    EXPECT_EQ(dialog.btn_toggle_ops->text(), QStringLiteral("▶ 查看完整操作清单 (5 条)"));
    EXPECT_FALSE(dialog.table_ops->isVisibleTo(&dialog));
    dialog.btn_toggle_ops->click();
    EXPECT_EQ(dialog.btn_toggle_ops->text(), QStringLiteral("▼ 查看完整操作清单 (5 条)"));
    EXPECT_TRUE(dialog.table_ops->isVisibleTo(&dialog));
    ASSERT_EQ(dialog.table_ops->rowCount(), 5);
    EXPECT_EQ(dialog.table_ops->item(0, 1)->text(), QStringLiteral("mkdir"));
    EXPECT_EQ(dialog.table_ops->item(0, 2)->text(), QString());
    EXPECT_EQ(dialog.table_ops->item(1, 3)->text(), QStringLiteral("g/deep/1.jpg"));

    // Only the exact "English" selects English; a root of "/" is labelled "/".
    Plan slash;
    slash.output_root = QStringLiteral("/");
    ProceduralPreviewDialog lower(slash, nullptr, QStringLiteral("english"), {}, &seam);
    EXPECT_EQ(lower.btn_execute->text(), QStringLiteral("执行整理"));
    EXPECT_EQ(lower.tree->topLevelItem(0)->text(0), QStringLiteral("/"));
    ProceduralPreviewDialog english(slash, nullptr, QStringLiteral("English"), {}, &seam);
    EXPECT_EQ(english.btn_execute->text(), QStringLiteral("Execute"));
    EXPECT_EQ(english.btn_toggle_ops->text(), QStringLiteral("▶ Show full operation list (0)"));
    EXPECT_TRUE(english.label_header->text().contains(QStringLiteral("0 dirs, 0 file copies")));
}

TEST(ProceduralPreviewDialog, CancellingTheConflictQuestionKeepsThePreview)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("out/existing.txt")), "x");
    ScriptedModalSeam seam;
    seam.chooseNext(2);
    ProceduralPreviewDialog dialog(samplePlan(env.path(QStringLiteral("out"))), nullptr, QStringLiteral("Chinese"), {}, &seam);
    dialog.btn_execute->click();
    ASSERT_EQ(seam.shown().size(), 1u);
    EXPECT_EQ(seam.shown()[0].text, QStringLiteral("输出文件夹中已存在 1 项内容。你希望如何处理？"));
    EXPECT_FALSE(dialog.isExecuting());
    EXPECT_TRUE(dialog.btn_execute->isEnabled());
    EXPECT_TRUE(dialog.btn_regenerate->isEnabled());
    EXPECT_FALSE(dialog.progress_frame->isVisibleTo(&dialog));
}

// Pins the fault where closing the dialog during an execution destroyed the running thread and skipped
// recording the copied files: closing is refused until the result has arrived.
TEST(ProceduralPreviewDialog, ExecutesRecordsTheCopiesAndRefusesToCloseMeanwhile)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("src/a.jpg")), "A");
    writeFile(env.path(QStringLiteral("src/b.jpg")), "B");
    writeFile(env.path(QStringLiteral("out/.hidden")), "dot entries raise no question");
    Plan plan;
    plan.mode = QStringLiteral("move");
    plan.source_root = env.path(QStringLiteral("src"));
    plan.output_root = env.path(QStringLiteral("out"));
    plan.operations = {MkdirOp{QStringLiteral("g")}, CopyOp{QStringLiteral("a.jpg"), QStringLiteral("g/a.jpg")},
                       CopyOp{QStringLiteral("missing.jpg"), QStringLiteral("g/m.jpg")}};
    ScriptedModalSeam seam;
    seam.chooseNext(1); // the summary's Close
    const QStringList folders{env.path(QStringLiteral("src"))};
    ProceduralPreviewDialog dialog(plan, nullptr, QStringLiteral("Chinese"), folders, &seam);
    dialog.show();
    dialog.btn_execute->click();
    ASSERT_TRUE(dialog.isExecuting());
    EXPECT_FALSE(dialog.btn_execute->isEnabled());
    dialog.reject();
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result().has_value(); }, 600'000));
    EXPECT_FALSE(dialog.isExecuting());
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(dialog.result()->copy_success, 1);
    EXPECT_EQ(dialog.result()->copy_skipped, 1);
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("src/a.jpg"))));
    EXPECT_EQ(ProceduralProgress::load_done(folders), QSet<QString>{QStringLiteral("a.jpg")});
    ASSERT_EQ(seam.shown().size(), 1u);
    EXPECT_EQ(seam.shown()[0].title, QStringLiteral("整理完成"));
    EXPECT_EQ(seam.shown()[0].text, QStringLiteral("✓ 整理完成\n\n目录创建: 1 个\n文件复制: 成功 1 / 跳过 1 / 失败 0\n移动模式 - 源文件清理: 成功 1 / 失败 0"));
    EXPECT_TRUE(dialog.log_view->toPlainText().contains(QStringLiteral("copy    a.jpg  →  g/a.jpg")));
}

// Pins the fault where a run that could not make its folders ended with "Completed with some errors" and
// "0 failed", its cause only among the details: the summary says the run failed, why, and counts every
// folder and copy left undone, in the dialog's language.
TEST(ProceduralPreviewDialog, ARunEndedByAFatalErrorSaysItFailedAndWhy)
{
    struct Case {
        const char* language;
        const char* title;
        const char* expectedStart;
        const char* expectedCounts;
    };
    const Case cases[] = {
        {"Chinese", "整理失败", "✗ 整理失败\n原因：创建目录失败 'Tech docs/manuals': [Errno 20] ",
         "目录创建: 成功 0 / 失败 2\n文件复制: 成功 0 / 跳过 0 / 失败 2\n移动模式 - 源文件清理: 成功 0 / 失败 0"},
        {"English", "Organize failed", "✗ Organize failed\nCause: could not create the folder 'Tech docs/manuals': [Errno 20] ",
         "Directories: 0 created / 2 failed\nCopies: 0 ok / 0 skipped / 2 failed\nMove mode - source cleanup: 0 ok / 0 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ScopedTestEnvironment env;
        writeFile(env.path(QStringLiteral("src/a.jpg")), "A");
        writeFile(env.path(QStringLiteral("src/b.jpg")), "B");
        writeFile(env.path(QStringLiteral("out/Tech docs")), "a file where the folder should go");
        Plan plan;
        plan.mode = QStringLiteral("move");
        plan.source_root = env.path(QStringLiteral("src"));
        plan.output_root = env.path(QStringLiteral("out"));
        plan.operations = {MkdirOp{QStringLiteral("Tech docs/manuals")}, MkdirOp{QStringLiteral("Tech docs/notes")},
                           CopyOp{QStringLiteral("a.jpg"), QStringLiteral("Tech docs/manuals/a.jpg")},
                           CopyOp{QStringLiteral("b.jpg"), QStringLiteral("Tech docs/notes/b.jpg")}};
        ScriptedModalSeam seam;
        seam.chooseNext(0); // go on in the folder that holds "Tech docs"
        seam.chooseNext(1); // the summary's Close
        ProceduralPreviewDialog dialog(plan, nullptr, QString::fromLatin1(c.language), {plan.source_root}, &seam);
        dialog.btn_execute->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result().has_value(); }, 600'000));
        EXPECT_FALSE(dialog.result()->success());
        ASSERT_FALSE(seam.shown().empty());
        const auto& summary = seam.shown().back();
        EXPECT_EQ(summary.title, QString::fromUtf8(c.title));
        EXPECT_TRUE(summary.text.startsWith(QString::fromUtf8(c.expectedStart))) << summary.text.toStdString();
        EXPECT_TRUE(summary.text.endsWith(QStringLiteral("\n\n") + QString::fromUtf8(c.expectedCounts))) << summary.text.toStdString();
        EXPECT_TRUE(QFileInfo::exists(env.path(QStringLiteral("src/a.jpg"))));
        EXPECT_TRUE(QFileInfo::exists(env.path(QStringLiteral("src/b.jpg"))));
    }
}

TEST(ProceduralPreviewDialog, CancelDuringExecutionWaitsForTheResult)
{
    ScopedTestEnvironment env;
    writeFile(env.path(QStringLiteral("src/a.jpg")), "A");
    Plan plan;
    plan.source_root = env.path(QStringLiteral("src"));
    plan.output_root = env.path(QStringLiteral("out"));
    plan.operations = {CopyOp{QStringLiteral("a.jpg"), QStringLiteral("a.jpg")}};
    ScriptedModalSeam seam;
    seam.chooseNext(0); // should the run end before the cancel: "open output folder"
    QStringList opened;
    ProceduralPreviewDialog::setFolderOpenerForTesting([&opened](const QString&, const QStringList& args) {
        opened << args;
        return true;
    });
    const QStringList folders{env.path(QStringLiteral("src"))};
    ProceduralPreviewDialog dialog(plan, nullptr, QStringLiteral("English"), folders, &seam);
    dialog.btn_execute->click();
    dialog.btn_cancel->click();
    EXPECT_FALSE(dialog.btn_cancel->isEnabled());
    EXPECT_EQ(dialog.btn_cancel->text(), QStringLiteral("Cancelling..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result().has_value(); }, 600'000));
    // Whatever was copied before the cancel took effect counts as done.
    EXPECT_EQ(ProceduralProgress::load_done(folders).size(), dialog.result()->copied_srcs.size());
    if (dialog.result()->cancelled) {
        EXPECT_EQ(dialog.QDialog::result(), QDialog::Rejected);
        EXPECT_EQ(seam.shown().back().text, QStringLiteral("Cancelled. Completed work remains in the output folder."));
    } else {
        EXPECT_EQ(opened, QStringList{env.path(QStringLiteral("out"))});
    }
    ProceduralPreviewDialog::setFolderOpenerForTesting({});
}

TEST(SmartPreviewDialog, ExecuteOnlyConfirms)
{
    ScopedTestEnvironment env;
    ScriptedModalSeam seam;
    Plan plan = samplePlan(env.path(QStringLiteral("never-created")));
    SmartPreviewDialog dialog(plan, nullptr, QStringLiteral("Chinese"), &seam);
    EXPECT_FALSE(dialog.btn_regenerate->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.executed);
    dialog.btn_execute->click();
    EXPECT_TRUE(dialog.executed);
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isExecuting());
    EXPECT_FALSE(QFileInfo::exists(env.path(QStringLiteral("never-created"))));
    EXPECT_TRUE(seam.shown().empty());
}
