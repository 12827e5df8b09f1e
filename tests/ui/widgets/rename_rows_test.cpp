#include "widgets/drag_event_filter.h"
#include "widgets/rename_rows.h"

#include "foundation/translation_manager.h"
#include "jobs/rename_targets.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

namespace zev::test {
namespace {

// A list with naming rows whose retries are recorded instead of run.
struct NamingList {
    QListWidget list;
    QLabel count;
    std::vector<RenameRetryRequest> requests;

    page2ItemWidget* add(const QString& path, const QString& language = QStringLiteral("chinese"), bool autoStart = true)
    {
        auto* item = new QListWidgetItem(&list);
        auto* row = new page2ItemWidget(path, &list, &count, language, nullptr, autoStart,
                                        [this](const RenameRetryRequest& r) { requests.push_back(r); });
        item->setSizeHint(row->sizeHint());
        list.setItemWidget(item, row);
        return row;
    }
};

TEST(RenameRows, NamingRowStartsBusyAndShowsTheCleanedFinalStatus)
{
    NamingList l;
    page2ItemWidget* row = l.add(QStringLiteral("/d/a.pdf"));
    EXPECT_FALSE(row->is_complete());
    EXPECT_TRUE(row->is_busy());
    EXPECT_EQ(row->status_text(), QStringLiteral("文件加载中..."));
    row->set_loading(false, QStringLiteral("文件名：合同.pdf"));
    EXPECT_TRUE(row->is_complete());
    EXPECT_FALSE(row->is_busy());
    EXPECT_EQ(row->status_text(), QStringLiteral("合同.pdf"));
    EXPECT_EQ(l.add(QStringLiteral("/d/b.pdf"), QStringLiteral("english"))->status_text(), QStringLiteral("File loading..."));
}

TEST(RenameRows, RetriesTellTheNamesAlreadyShownAndAnswersArriveFromAnyThread)
{
    NamingList l;
    page2ItemWidget* row = l.add(QStringLiteral("/d/a.pdf"));
    QSignalSpy answered(row, &page2ItemWidget::retry_answered);
    row->set_loading(false, QStringLiteral("年度报告.pdf"));

    row->refresh_file();
    ASSERT_EQ(l.requests.size(), 1u);
    EXPECT_EQ(l.requests[0].names_to_avoid, QStringList{QStringLiteral("年度报告")});
    EXPECT_EQ(row->status_text(), QStringLiteral("重试中!..."));
    EXPECT_TRUE(row->is_complete()); // a retried row that had its answer still counts as complete

    // A click while the row is still retrying records the busy text, which is never sent.
    row->refresh_file();
    EXPECT_EQ(l.requests[1].names_to_avoid, QStringList{QStringLiteral("年度报告")});

    std::thread([reply = l.requests[0].reply] { reply.answer(QStringLiteral("年度总结报告.pdf")); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.count() == 1; }, 600'000));
    EXPECT_EQ(row->status_text(), QStringLiteral("年度总结报告.pdf"));
    EXPECT_EQ(answered.at(0).at(1).toString(), QStringLiteral("年度总结报告.pdf"));

    row->refresh_file();
    EXPECT_EQ(l.requests[2].names_to_avoid, (QStringList{QStringLiteral("年度报告"), QStringLiteral("年度总结报告")}));
}

// Pins the fault where a row whose name did not come back carried the same check mark as the renamed rows,
// with "No change": the failure marker shows the failure in the row's language, without the check mark, and
// its text is never sent as a name to avoid; only the file's own name (the model kept it) is "No change".
TEST(RenameRows, AFailedNameShowsTheFailureAndOnlyTheOwnNameShowsNoChange)
{
    struct Texts {
        QString language;
        QString failed;
        QString noChange;
    };
    for (const Texts& t : {Texts{QStringLiteral("chinese"), QStringLiteral("获取文件名失败，请重试！"), QStringLiteral("未更改")},
                           Texts{QStringLiteral("english"), QStringLiteral("Failed to get a file name, please retry!"),
                                 QStringLiteral("No change")}}) {
        SCOPED_TRACE(t.language.toStdString());
        NamingList l;
        page2ItemWidget* row = l.add(QStringLiteral("/d/a.pdf"), t.language);
        QSignalSpy answered(row, &page2ItemWidget::retry_answered);
        row->set_loading(false, kRenameFailureMarker); // the job's report
        EXPECT_EQ(row->status_text(), t.failed);
        EXPECT_TRUE(row->is_failed());
        EXPECT_TRUE(row->is_complete());
        EXPECT_TRUE(row->icon_label->pixmap().isNull());
        EXPECT_FALSE(row->file_path_label->styleSheet().contains(QStringLiteral("#2867EE")));

        row->refresh_file(); // the failed row keeps its retry
        ASSERT_EQ(l.requests.size(), 1u);
        EXPECT_TRUE(l.requests.back().names_to_avoid.isEmpty());
        row->refresh_name(kRenameFailureMarker); // the retry failed too
        EXPECT_EQ(row->status_text(), t.failed);
        EXPECT_TRUE(row->is_failed());

        row->refresh_file();
        row->refresh_name(QStringLiteral("a.pdf")); // the model kept the name
        EXPECT_EQ(row->status_text(), t.noChange);
        EXPECT_FALSE(row->is_failed());
        EXPECT_FALSE(row->icon_label->pixmap().isNull());
        ASSERT_EQ(answered.count(), 2);
        EXPECT_EQ(answered.at(0).at(1).toString(), kRenameFailureMarker);
        EXPECT_EQ(answered.at(1).at(1).toString(), QStringLiteral("a.pdf"));
        row->refresh_file();
        EXPECT_EQ(l.requests.back().names_to_avoid, QStringList{t.noChange});
    }
}

TEST(RenameRows, RebuiltRowShowsItsPathAndAvoidsThePathWithoutExtension)
{
    NamingList l;
    page2ItemWidget* row = l.add(QStringLiteral("/home/u/docs/old.pdf"), QStringLiteral("chinese"), false);
    EXPECT_EQ(row->status_text(), QStringLiteral("/home/u/docs/old.pdf"));
    EXPECT_FALSE(row->is_complete());
    row->refresh_file();
    EXPECT_EQ(l.requests.back().names_to_avoid, QStringList{QStringLiteral("/home/u/docs/old")});
}

// Pins the fault where a retry's answer reached a row that had been deleted (use after free).
TEST(RenameRows, AnswerAfterTheRowWasDeletedIsDropped)
{
    NamingList l;
    QPointer<page2ItemWidget> row = l.add(QStringLiteral("/d/a.pdf"));
    QSignalSpy deleted(row.data(), &page2ItemWidget::file_deleted);
    row->refresh_file();
    const RenameRetryReply reply = l.requests.back().reply;
    row->delete_file();
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(l.list.count(), 0);
    // Answer while the row is off the list but not yet destroyed, and again after it is gone.
    std::thread([reply] { reply.answer(QStringLiteral("x.pdf")); }).join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(20);
    EXPECT_TRUE(row.isNull());
    std::thread([reply] {
        reply.answer(QStringLiteral("y.pdf"));
        reply.error(QStringLiteral("连接失败"));
    }).join();
    QTest::qWait(20);
}

TEST(RenameRows, ChooseRowDeleteUpdatesTheCountAndTellsThePage)
{
    QListWidget list;
    QLabel count;
    std::vector<page1ItemWidget*> rows;
    for (const char* p : {"/d/1.txt", "/d/2.txt"}) {
        auto* item = new QListWidgetItem(&list);
        auto* row = new page1ItemWidget(QString::fromUtf8(p), &list, &count);
        list.setItemWidget(item, row);
        rows.push_back(row);
    }
    QSignalSpy spy(rows[0], &page1ItemWidget::file_deleted);
    rows[0]->delete_file();
    EXPECT_EQ(count.text(), QStringLiteral("已加载 1 个文件"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("/d/1.txt"));
    EXPECT_EQ(spy.at(0).at(1).toInt(), 1);
}

// Pins the fault where a file that kept its name (no answer came for it) showed "✓ 重命名完成": only a renamed
// file gets the check mark; one that kept its name says why in the dimmed colour.
TEST(RenameRows, DoneRowMarksOnlyARenamedFileAsDone)
{
    struct Case {
        QString outcome;
        bool renamed;
        QString shown;
    };
    QListWidget list;
    for (const Case& c : {Case{QStringLiteral("文件名：合同.pdf"), true, QStringLiteral("合同.pdf")},
                          Case{QString(), true, QStringLiteral("重命名完成")},
                          Case{QString(), false, QStringLiteral("未重命名")},
                          Case{kRenameFailureMarker, false, kRenameFailureMarker},
                          Case{QStringLiteral("a.pdf"), false, QStringLiteral("a.pdf")}}) {
        SCOPED_TRACE(c.shown.toStdString());
        const page3ItemWidget row(QStringLiteral("/d/a.pdf"), &list, c.outcome, c.renamed);
        EXPECT_EQ(row.outcome_label->text(), c.shown);
        EXPECT_EQ(row.renamed(), c.renamed);
        EXPECT_EQ(row.outcome_label->styleSheet().contains(QStringLiteral("#2867EE")), c.renamed);
        if (!c.renamed) {
            EXPECT_TRUE(row.check_label->pixmap().isNull());
        }
    }
}

// Pins the fault where the done row of a file that got no name read "获取文件名失败，请重试！" in grey in the
// English window: the failure is told in the window's language, in the failure colour.
TEST(RenameRows, DoneRowTellsAFailureInTheWindowsLanguage)
{
    QListWidget list;
    translation_manager().set_language(TranslationManager::kEnglish);
    const page3ItemWidget failed(QStringLiteral("/d/a.pdf"), &list, kRenameFailureMarker, false);
    const page3ItemWidget kept(QStringLiteral("/d/b.pdf"), &list, QStringLiteral("b.pdf"), false);
    translation_manager().set_language(TranslationManager::kChinese);
    EXPECT_EQ(failed.outcome_label->text(), QStringLiteral("Failed to get a file name, please retry!"));
    EXPECT_TRUE(failed.outcome_label->styleSheet().contains(QStringLiteral("#dc3545")));
    EXPECT_TRUE(kept.outcome_label->styleSheet().contains(QStringLiteral("#929292")));
}

// Pins the fault where a retry whose model connection could not be set up left its row turning "重试中!..."
// for good: the row shows again what it showed before, unless something answered for it meanwhile.
TEST(RenameRows, ARetryThatCouldNotConnectLeavesTheRowAsItWas)
{
    NamingList l;
    page2ItemWidget* named = l.add(QStringLiteral("/d/a.pdf"));
    named->set_loading(false, QStringLiteral("年度报告.pdf"));
    page2ItemWidget* loading = l.add(QStringLiteral("/d/b.pdf"));
    page2ItemWidget* answered = l.add(QStringLiteral("/d/c.pdf"));
    page2ItemWidget* failed = l.add(QStringLiteral("/d/e.pdf"));
    failed->set_loading(false, kRenameFailureMarker);
    QSignalSpy errors(named, &page2ItemWidget::error_msg);
    for (page2ItemWidget* row : {named, loading, answered, failed})
        row->refresh_file();
    ASSERT_EQ(l.requests.size(), 4u);
    answered->set_loading(false, QStringLiteral("合同.pdf")); // the job's answer came during the retry
    std::thread([&] {
        for (const RenameRetryRequest& request : l.requests)
            request.reply.error(QStringLiteral("测试AI连通性错误: ConnectionError"));
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.count() == 1; }, 600'000));
    QTest::qWait(20);
    EXPECT_EQ(named->status_text(), QStringLiteral("年度报告.pdf"));
    EXPECT_FALSE(named->is_busy());
    EXPECT_TRUE(named->is_complete());
    EXPECT_EQ(loading->status_text(), QStringLiteral("文件加载中..."));
    EXPECT_TRUE(loading->is_busy()); // the job still names it
    EXPECT_FALSE(loading->is_complete());
    EXPECT_EQ(answered->status_text(), QStringLiteral("合同.pdf"));
    EXPECT_TRUE(answered->is_complete());
    EXPECT_EQ(failed->status_text(), QStringLiteral("获取文件名失败，请重试！")); // failed, never a check mark
    EXPECT_TRUE(failed->is_failed());
    EXPECT_TRUE(failed->icon_label->pixmap().isNull());
}

TEST(DragEventFilter, DropsGiveLocalPathsAndClicksAskForAFolder)
{
    QWidget area;
    std::vector<QStringList> calls;
    DragEventFilter filter(&area, [&](const QStringList& p) { calls.push_back(p); });
    area.installEventFilter(&filter);

    QMimeData withUrls;
    withUrls.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl(QStringLiteral("https://example.invalid/x"))});
    QMimeData plain;
    plain.setText(QStringLiteral("text"));

    QDragEnterEvent noUrls(QPoint(1, 1), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&area, &noUrls));
    EXPECT_FALSE(noUrls.isAccepted());
    EXPECT_FALSE(filter.is_dragging());

    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &withUrls, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&area, &enter));
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(filter.is_dragging());

    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &withUrls, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&area, &drop));
    EXPECT_FALSE(filter.is_dragging());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("/tmp/a.txt"), QString()}));

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(filter.eventFilter(&area, &press));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].isEmpty());
}

} // namespace
} // namespace zev::test
