#include "window_fixture.h"

#include "foundation/translation_manager.h"
#include "jobs/rename_targets.h"
#include "jobs/stoppable_job.h"
#include "support/fake_openai_server.h"
#include "ui/widgets/rename_rows.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>

namespace zev::test {
namespace {

// A rename job the test drives: its reports and its thread's end.
struct FakeRenameJob {
    RenameJobReports reports;
    QThread* thread = nullptr;
    QStringList files;
    void finish()
    {
        thread->quit();
        ASSERT_TRUE(thread->wait(600'000));
        QTest::qWait(20); // the queued `finished`
    }
};

class FakeJobObject final : public QObject, public StoppableJob {
public:
    void request_stop() noexcept override {}
};

class RenamePageTest : public PageWindowTest {
protected:
    std::unique_ptr<MyWindow2> makeRenameWindow()
    {
        WindowOptions options;
        options.renameJobStarter = [this](const TaskOptions&, const QStringList& files, const RenameJobReports& reports) {
            auto* thread = new QThread();
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            auto* job = new FakeJobObject();
            job->moveToThread(thread);
            QObject::connect(thread, &QThread::finished, job, &QObject::deleteLater);
            jobs.push_back(FakeRenameJob{reports, thread, files});
            return RenameJobHandle{thread, job};
        };
        options.renameRetryEngine = [this](const TaskOptions&, const QString& path, const QStringList&, const RenameRetryReply& reply) {
            reply.answer(retryAnswers.value(path));
        };
        auto w = makeWindow(options);
        w->show_page2();
        return w;
    }

    // A fresh rename page in `language` (as the configuration names it), with no box shown yet.
    std::unique_ptr<MyWindow2> makeRenameWindowIn(const char* language)
    {
        EXPECT_TRUE(Common::configset({{QStringLiteral("language"), QString::fromLatin1(language)}}));
        modal->clear();
        return makeRenameWindow();
    }

    // Chooses files, moves to the criteria and starts the naming.
    void startNaming(MyWindow2& w, const QStringList& files)
    {
        w.set_page2_file(files);
        w.page_next_step(); // criteria
        w.page_next_step(); // naming and the job
        ASSERT_FALSE(jobs.empty());
    }

    page2ItemWidget* row(MyWindow2& w, int i)
    {
        return qobject_cast<page2ItemWidget*>(w.listWidget_page2->itemWidget(w.listWidget_page2->item(i)));
    }

    std::vector<FakeRenameJob> jobs;
    QHash<QString, QString> retryAnswers;
};

TEST_F(RenamePageTest, StatusRowsThenConfirmInFirstAnswerOrderSkippingTheMarker)
{
    auto w = makeRenameWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "a");
    const QString b = writeFile(env.path(QStringLiteral("d/b.txt")), "b");
    const QString c = writeFile(env.path(QStringLiteral("d/c.txt")), "c");
    startNaming(*w, {a, b, c});
    EXPECT_TRUE(w->thread_status.file_rename_running);
    EXPECT_EQ(w->page2_state.current_step, 2);
    EXPECT_FALSE(w->btn_next->isEnabled());
    EXPECT_EQ(row(*w, 0)->status_text(), QStringLiteral("文件加载中..."));

    FakeRenameJob& job = jobs.back();
    job.reports.status(b, false, QStringLiteral("合同.txt"));
    job.reports.status(a, false, QStringLiteral("合同.txt"));
    job.reports.status(c, false, QStringLiteral("未更改"));
    EXPECT_EQ(row(*w, 1)->status_text(), QStringLiteral("合同.txt"));
    InsertionOrderedMap<QString> map;
    map.insert_or_assign(a, QStringLiteral("合同.txt"));
    map.insert_or_assign(b, QStringLiteral("合同.txt"));
    map.insert_or_assign(c, kRenameFailureMarker);
    job.reports.result(map);
    job.finish();

    EXPECT_FALSE(w->thread_status.file_rename_running);
    EXPECT_TRUE(w->btn_next->isEnabled());
    EXPECT_EQ(w->btn_next->text(), QStringLiteral("确认命名"));
    EXPECT_EQ(w->current_step, 4);
    w->page_next_step(); // Confirm
    const QString d = env.path(QStringLiteral("d"));
    QFile first(d + QStringLiteral("/合同.txt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("b")); // b answered first
    EXPECT_TRUE(QFile::exists(d + QStringLiteral("/合同2.txt")));
    EXPECT_TRUE(QFile::exists(c));
    EXPECT_TRUE(modal->shown().empty());
    EXPECT_EQ(w->btn_next->text(), QStringLiteral("返回第一步"));
    EXPECT_EQ(w->listWidget_page2->count(), 3);
    // The done list shows each file's name on disk: a, answered second, was numbered apart.
    const auto doneRow = [&](int i) {
        return qobject_cast<page3ItemWidget*>(w->listWidget_page2->itemWidget(w->listWidget_page2->item(i)));
    };
    ASSERT_TRUE(doneRow(0) && doneRow(1) && doneRow(2));
    EXPECT_EQ(doneRow(0)->outcome_label->text(), QStringLiteral("合同2.txt"));
    EXPECT_EQ(doneRow(1)->outcome_label->text(), QStringLiteral("合同.txt"));
    EXPECT_TRUE(doneRow(0)->renamed());
    EXPECT_EQ(doneRow(2)->outcome_label->text(), kRenameFailureMarker); // c kept its name
    EXPECT_FALSE(doneRow(2)->renamed());
    EXPECT_EQ(w->label_page2_title1->text(), QStringLiteral("已重命名 2 个，失败 1 个"));
    // Return: the finished pass is not named again.
    w->page_next_step();
    EXPECT_TRUE(w->page2_current_file.isEmpty());
    EXPECT_FALSE(w->btn_next->isEnabled());
}

// After a language switch the page's title and the line beside it stood about 95 px apart: the title kept
// the width of the longer text it showed before ("Naming Successful").
TEST_F(RenamePageTest, AfterASwitchTheTitleAndTheLineBesideItStandTogether)
{
    ASSERT_TRUE(Common::configset({ { QStringLiteral("language"), QStringLiteral("English") } }));
    auto w = makeRenameWindow();
    w->show();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "a");
    startNaming(*w, {a});
    InsertionOrderedMap<QString> map;
    map.insert_or_assign(a, QStringLiteral("合同.txt"));
    jobs.back().reports.result(map);
    jobs.back().finish();
    w->page_next_step(); // Confirm: the done view
    QTest::qWait(500);
    ASSERT_EQ(w->label_page2_title1->text(), QStringLiteral("Naming Successful"));

    w->show_page3();
    w->comboBox->setCurrentIndex(0);
    w->show_page2();
    QTest::qWait(500);
    ASSERT_EQ(w->label_page2_title1->text(), QStringLiteral("选择文件夹"));
    const int gap = w->label_page2_title2->x() - (w->label_page2_title1->geometry().right() + 1);
    EXPECT_LT(gap, 20);
    EXPECT_LE(w->label_page2_title1->width(),
              w->label_page2_title1->fontMetrics().horizontalAdvance(w->label_page2_title1->text()) + 2);
    translation_manager().set_language(TranslationManager::kChinese);
}

TEST_F(RenamePageTest, RowDeletedDuringTheJobIsNotRenamedAndTheLastBusyDeleteEnablesConfirm)
{
    auto w = makeRenameWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "a");
    const QString b = writeFile(env.path(QStringLiteral("d/b.txt")), "b");
    startNaming(*w, {a, b});
    FakeRenameJob& job = jobs.back();
    job.reports.status(a, false, QStringLiteral("甲.txt"));
    row(*w, 1)->delete_file(); // b never got a status: the others are complete
    EXPECT_TRUE(w->btn_next->isEnabled());
    EXPECT_EQ(w->current_step, 4);
    EXPECT_EQ(w->page2_state.current_step, 3);
    InsertionOrderedMap<QString> map;
    map.insert_or_assign(a, QStringLiteral("甲.txt"));
    map.insert_or_assign(b, QStringLiteral("乙.txt"));
    job.reports.result(map);
    job.finish();
    w->page_next_step();
    EXPECT_TRUE(QFile::exists(env.path(QStringLiteral("d/甲.txt"))));
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("d/乙.txt"))));
}

// Pins the fault where a naming whose model connection could not be set up left every row turning "文件加载中..."
// for good with Confirm enabled, and Confirm then headed the page "命名成功" with every row "✓ 重命名完成" while
// nothing on disk had changed. The page goes back to the criteria with the same files; a later pass whose
// answers were all the failure marker renames nothing and says so, with no row marked renamed. Both languages.
TEST_F(RenamePageTest, ANamingThatGotNoNamesNeverShowsAFileAsRenamed)
{
    struct Texts {
        const char* language;
        QString next;
        QString clear;
        QString title;
        QString notRenamed;
    };
    const Texts languages[] = {
        {"chinese", QStringLiteral("下一步"), QStringLiteral("清空"), QStringLiteral("已重命名 0 个，失败 2 个"), QStringLiteral("未重命名")},
        {"English", QStringLiteral("Next"), QStringLiteral("Clear"), QStringLiteral("0 renamed, 2 failed"), QStringLiteral("Not renamed")},
    };
    for (const Texts& t : languages) {
        SCOPED_TRACE(t.language);
        auto w = makeRenameWindowIn(t.language);
        const QString d = env.path(QStringLiteral("d_") + QString::fromLatin1(t.language));
        const QString a = writeFile(d + QStringLiteral("/a.txt"), "a");
        const QString b = writeFile(d + QStringLiteral("/b.txt"), "b");
        startNaming(*w, {a, b});
        // The start fails at the connection test: its text, then the job's end without a map.
        jobs.back().reports.error(QStringLiteral("测试AI连通性错误: ConnectionError: connection refused"));
        jobs.back().finish();
        ASSERT_EQ(modal->shown().size(), 1u);
        EXPECT_TRUE(modal->shown()[0].text.startsWith(QStringLiteral("测试AI连通性错误: ")));
        EXPECT_FALSE(w->thread_status.file_rename_running);
        EXPECT_EQ(w->stackedWidget_page2->currentWidget(), w->page_22);
        EXPECT_EQ(w->listWidget_page2->count(), 0); // no row turns, none says it is done
        EXPECT_TRUE(w->btn_next->isEnabled());
        EXPECT_EQ(w->btn_next->text(), t.next);
        EXPECT_EQ(w->btn_clear->text(), t.clear);
        EXPECT_EQ(w->current_step, 3);
        EXPECT_EQ(w->page2_current_file, (QStringList{a, b}));
        EXPECT_TRUE(w->renameFileInfo.isEmpty());

        // Next starts the naming again with the same files; every answer is the failure marker.
        const size_t started = jobs.size();
        w->page_next_step();
        ASSERT_EQ(jobs.size(), started + 1);
        EXPECT_EQ(jobs.back().files, (QStringList{a, b}));
        EXPECT_EQ(w->listWidget_page2->count(), 2);
        jobs.back().reports.status(a, false, QStringLiteral("未更改"));
        InsertionOrderedMap<QString> map;
        map.insert_or_assign(a, kRenameFailureMarker);
        jobs.back().reports.result(map);
        jobs.back().finish();
        w->page_next_step(); // Confirm
        EXPECT_EQ(w->label_page2_title1->text(), t.title);
        ASSERT_EQ(w->listWidget_page2->count(), 2);
        for (int i = 0; i < 2; ++i) {
            auto* done = qobject_cast<page3ItemWidget*>(w->listWidget_page2->itemWidget(w->listWidget_page2->item(i)));
            ASSERT_NE(done, nullptr);
            EXPECT_FALSE(done->renamed()) << i;
            EXPECT_NE(done->outcome_label->text(), zev::tr(QStringLiteral("重命名完成"))) << i;
        }
        auto* withoutAnswer = qobject_cast<page3ItemWidget*>(w->listWidget_page2->itemWidget(w->listWidget_page2->item(1)));
        EXPECT_EQ(withoutAnswer->outcome_label->text(), t.notRenamed);
        EXPECT_EQ(QDir(d).entryList(QDir::Files, QDir::Name), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    }
    translation_manager().set_language(TranslationManager::kChinese);
}

// Pins the fault where the rows of files whose name did not come back showed the green check and "No change",
// Confirm headed the page "Naming Successful" and their done rows read the Chinese marker in grey in the
// English window. A failed row says so in the window's language and keeps its retry, a file the model kept
// the name of is "no change" (not a failure), and the title counts what happened. Both languages.
TEST_F(RenamePageTest, FilesThatGotNoNameShowAsFailedAndTheTitleCountsWhatHappened)
{
    struct Texts {
        const char* language;
        QString failed;
        QString noChange;
        QString counted;        // one renamed, two failed, one unchanged
        QString countedNoKept;  // one renamed, one failed
        QString allRenamed;
        QString nothingRenamed; // the model kept every name
    };
    const Texts languages[] = {
        {"chinese", QStringLiteral("获取文件名失败，请重试！"), QStringLiteral("未更改"),
         QStringLiteral("已重命名 1 个，失败 2 个，未更改 1 个"), QStringLiteral("已重命名 1 个，失败 1 个"),
         QStringLiteral("命名成功"), QStringLiteral("未重命名任何文件")},
        {"English", QStringLiteral("Failed to get a file name, please retry!"), QStringLiteral("No change"),
         QStringLiteral("1 renamed, 2 failed, 1 unchanged"), QStringLiteral("1 renamed, 1 failed"),
         QStringLiteral("Naming Successful"), QStringLiteral("No Files Renamed")},
    };
    for (const Texts& t : languages) {
        SCOPED_TRACE(t.language);
        auto w = makeRenameWindowIn(t.language);
        const QString d = env.path(QStringLiteral("d_") + QString::fromLatin1(t.language));
        const QString a = writeFile(d + QStringLiteral("/a.txt"), "a");
        const QString photo = writeFile(d + QStringLiteral("/holiday photo.png"), "p");
        const QString kept = writeFile(d + QStringLiteral("/kept.txt"), "k");
        const QString lost = writeFile(d + QStringLiteral("/lost.txt"), "l");
        startNaming(*w, {a, photo, kept, lost});
        const QString marker = QString::fromUtf8(kRenameFailureMarker);
        FakeRenameJob& job = jobs.back();
        job.reports.status(a, false, QStringLiteral("甲.txt"));
        job.reports.status(photo, false, marker);
        job.reports.status(kept, false, t.noChange);
        job.reports.status(lost, false, marker);
        for (int i : {1, 3}) {
            EXPECT_EQ(row(*w, i)->status_text(), t.failed) << i;
            EXPECT_TRUE(row(*w, i)->is_failed()) << i;
            EXPECT_TRUE(row(*w, i)->icon_label->pixmap().isNull()) << i; // no check mark
            EXPECT_NE(row(*w, i)->refresh_button, nullptr) << i;
        }
        EXPECT_FALSE(row(*w, 0)->icon_label->pixmap().isNull());
        EXPECT_EQ(row(*w, 2)->status_text(), t.noChange);
        EXPECT_FALSE(row(*w, 2)->is_failed());
        InsertionOrderedMap<QString> map;
        map.insert_or_assign(a, QStringLiteral("甲.txt"));
        map.insert_or_assign(photo, marker);
        map.insert_or_assign(kept, QStringLiteral("kept.txt"));
        map.insert_or_assign(lost, marker);
        job.reports.result(map);
        job.finish();
        EXPECT_TRUE(w->btn_next->isEnabled()); // the renamed file can still be confirmed

        // A failed row's retry: its failure text is not sent as a name to avoid.
        retryAnswers.insert(photo, marker);
        row(*w, 1)->refresh_file();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !row(*w, 1)->is_busy(); }, 600'000));
        EXPECT_EQ(row(*w, 1)->status_text(), t.failed);

        w->page_next_step(); // Confirm
        EXPECT_TRUE(modal->shown().empty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w->label_page2_title1->text(), t.counted);
        const auto doneRow = [&](int i) {
            return qobject_cast<page3ItemWidget*>(w->listWidget_page2->itemWidget(w->listWidget_page2->item(i)));
        };
        ASSERT_EQ(w->listWidget_page2->count(), 4);
        EXPECT_TRUE(doneRow(0)->renamed());
        for (int i : {1, 3}) {
            EXPECT_EQ(doneRow(i)->outcome_label->text(), t.failed) << i;
            EXPECT_FALSE(doneRow(i)->renamed()) << i;
        }
        EXPECT_EQ(doneRow(2)->outcome_label->text(), t.noChange);
        EXPECT_FALSE(doneRow(2)->renamed());
        EXPECT_EQ(QDir(d).entryList(QDir::Files, QDir::Name),
                  (QStringList{QStringLiteral("holiday photo.png"), QStringLiteral("kept.txt"), QStringLiteral("lost.txt"),
                               QStringLiteral("甲.txt")}));

        // The title in the other outcomes: renamed and failed only; every file renamed; every name kept.
        struct Pass {
            QStringList answers; // for b.txt and c.txt
            QString title;
        };
        for (const Pass& pass : {Pass{{QStringLiteral("乙.txt"), marker}, t.countedNoKept},
                                 Pass{{QStringLiteral("丙.txt"), QStringLiteral("丁.txt")}, t.allRenamed},
                                 Pass{{QStringLiteral("b.txt"), QStringLiteral("c.txt")}, t.nothingRenamed}}) {
            w->page_next_step(); // Return
            const QString b = writeFile(d + QStringLiteral("/b.txt"), "b");
            const QString c = writeFile(d + QStringLiteral("/c.txt"), "c");
            startNaming(*w, {b, c});
            InsertionOrderedMap<QString> answers;
            answers.insert_or_assign(b, pass.answers[0]);
            answers.insert_or_assign(c, pass.answers[1]);
            jobs.back().reports.result(answers);
            jobs.back().finish();
            w->page_next_step();
            EXPECT_EQ(w->label_page2_title1->text(), pass.title);
            QFile::remove(d + QStringLiteral("/") + pass.answers[0]);
            QFile::remove(d + QStringLiteral("/") + pass.answers[1]);
        }
    }
    translation_manager().set_language(TranslationManager::kChinese);
}

TEST_F(RenamePageTest, ClearDuringAJobLeavesItsLaterReportsWithoutEffect)
{
    auto w = makeRenameWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "a");
    startNaming(*w, {a});
    FakeRenameJob& job = jobs.back();
    w->clear_files();
    EXPECT_FALSE(w->thread_status.busy());
    EXPECT_EQ(w->current_step, 2);
    EXPECT_EQ(w->stackedWidget_page2->currentWidget(), w->page_12);
    job.reports.status(a, false, QStringLiteral("新.txt"));
    InsertionOrderedMap<QString> map;
    map.insert_or_assign(a, QStringLiteral("新.txt"));
    job.reports.result(map);
    job.finish();
    EXPECT_TRUE(w->renameFileInfo.isEmpty());
    EXPECT_FALSE(w->btn_next->isEnabled());
    EXPECT_EQ(w->current_step, 2);
    EXPECT_EQ(w->page2_state.current_step, 1);
}

TEST_F(RenamePageTest, RetryAnswerEscapingTheFolderIsRefusedAtConfirm)
{
    auto w = makeRenameWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.pdf")), "a");
    startNaming(*w, {a});
    FakeRenameJob& job = jobs.back();
    job.reports.status(a, false, QStringLiteral("报告.pdf"));
    InsertionOrderedMap<QString> map;
    map.insert_or_assign(a, QStringLiteral("报告.pdf"));
    job.reports.result(map);
    job.finish();
    retryAnswers.insert(a, QStringLiteral("../x.pdf"));
    row(*w, 0)->refresh_file();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(*w, 0)->status_text() == QStringLiteral("../x.pdf"); }, 600'000));
    w->page_next_step();
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("x.pdf"))));
    ASSERT_EQ(modal->shown().size(), 1u);
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("部分文件重命名失败"));
    EXPECT_TRUE(modal->shown()[0].text.startsWith(QStringLiteral("有 1 个文件重命名失败（已跳过）：\n\na.pdf: ")));
    // Pins: the done row showed the refused proposal as if the file carried it; it keeps its own name.
    auto* done = qobject_cast<page3ItemWidget*>(w->listWidget_page2->itemWidget(w->listWidget_page2->item(0)));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->outcome_label->text(), QStringLiteral("a.pdf"));
    EXPECT_FALSE(done->renamed());
    EXPECT_EQ(w->label_page2_title1->text(), QStringLiteral("已重命名 0 个，失败 1 个"));
}

TEST_F(RenamePageTest, ClearAndChooseViewLeaveAnOrganiseJobInTheGuardAlone)
{
    auto w = makeRenameWindow();
    QThread thread;
    FakeJobObject job;
    w->begin_job(true, &thread, &job);
    w->clear_files();
    w->show_step1();
    w->page2_cancel();
    EXPECT_TRUE(w->thread_status.file_organization_running);
    EXPECT_EQ(w->thread_status.current_scanner_thread, &thread);
    // And the rename start refuses while it runs.
    w->set_page2_file({writeFile(env.path(QStringLiteral("d/a.txt")), "a")});
    EXPECT_FALSE(w->start_rename_scan());
    EXPECT_EQ(modal->shown().back().text, QStringLiteral("文件整理操作正在进行中，请等待完成后再进行重命名。"));
    EXPECT_TRUE(jobs.empty());
}

TEST_F(RenamePageTest, FolderDialogReplacesTheListAndFilesWithoutExtensionAreLeftOut)
{
    auto w = makeRenameWindow();
    const QString dropped = writeFile(env.path(QStringLiteral("x/dropped.txt")), "1");
    w->select_foleder_page2({dropped});
    EXPECT_EQ(w->page2_current_file, QStringList{dropped});
    const QString folder = env.path(QStringLiteral("chosen"));
    writeFile(folder + QStringLiteral("/keep.md"), "1");
    writeFile(folder + QStringLiteral("/NOEXT"), "1");
    writeFile(folder + QStringLiteral("/old_output/skip.txt"), "1");
    modal->answerPathsNext({folder});
    w->select_foleder_page2();
    EXPECT_EQ(w->page2_current_file, QStringList{folder + QStringLiteral("/keep.md")});
    EXPECT_EQ(w->label_file_num_2->text(), QStringLiteral("已加载 1 个文件"));
}

// The real job and a row's retry propose names that collide with each other and with a file already in the
// folder: every done row names the file as it is on disk, numbered ones included.
TEST_F(RenamePageTest, RealJobAndRetryDoneRowsShowTheNamesOnDiskWhenProposalsCollide)
{
    FakeOpenAIServer server;
    server.whenMessagesContain(QStringLiteral("BEACH"), FakeReply::text(QString::fromUtf8("未识别文件")), 1);
    server.whenMessagesContain(QStringLiteral("BEACH"), FakeReply::text(QString::fromUtf8("报告")));
    server.setDefaultReply(FakeReply::text(QString::fromUtf8("未识别文件")));
    ASSERT_TRUE(Common::configset({{QStringLiteral("onlinemodel"), QStringLiteral("local")},
                                   {QStringLiteral("localapiserver"), server.baseUrl()},
                                   {QStringLiteral("localapikey"), QStringLiteral("k")},
                                   {QStringLiteral("localmodel"), QStringLiteral("fake-model")}})
                    .ok());
    auto w = makeWindow();
    w->show_page2();
    const QString d = env.path(QStringLiteral("d"));
    const QString holiday = writeFile(d + QStringLiteral("/holiday_photo.txt"), "HOLIDAY pictures of the summer trip");
    const QString beach = writeFile(d + QStringLiteral("/beach.txt"), "BEACH day with friends and family");
    const QString notes = writeFile(d + QStringLiteral("/notes.txt"), "NOTES of the weekly meeting");
    writeFile(d + QStringLiteral("/报告.txt"), "a bystander that already holds the retry's name");
    w->set_page2_file({holiday, beach, notes});
    w->page_next_step(); // criteria
    w->page_next_step(); // naming and the real job
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->thread_status.file_rename_running; }, 600'000));
    ASSERT_EQ(w->current_step, 4) << shownTexts().join(QLatin1Char('\n')).toStdString();
    // beach's row is asked again and now collides with the bystander.
    row(*w, 1)->refresh_file();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(*w, 1)->status_text() == QString::fromUtf8("报告.txt"); }, 600'000));
    w->page_next_step(); // Confirm

    QStringList onDisk = QDir(d).entryList(QDir::Files, QDir::Name);
    QStringList shown;
    for (int i = 0; i < w->listWidget_page2->count(); ++i) {
        auto* done = qobject_cast<page3ItemWidget*>(w->listWidget_page2->itemWidget(w->listWidget_page2->item(i)));
        ASSERT_NE(done, nullptr);
        shown << done->outcome_label->text();
        EXPECT_TRUE(onDisk.contains(done->outcome_label->text())) << done->outcome_label->text().toStdString();
    }
    EXPECT_EQ(shown, (QStringList{QString::fromUtf8("未识别文件.txt"), QString::fromUtf8("报告2.txt"),
                                  QString::fromUtf8("未识别文件2.txt")}));
}

} // namespace
} // namespace zev::test
