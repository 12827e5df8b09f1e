#include "window_fixture.h"

#include "app/rename_job_launcher.h"
#include "foundation/translation_manager.h"
#include "jobs/rename_targets.h"
#include "support/fake_openai_server.h"
#include "ui/widgets/rename_rows.h"

#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

namespace zev::test {
namespace {

using namespace std::chrono_literals;

QString u(const char* text) { return QString::fromUtf8(text); }

// The real rename job and retry of the window (no starter or engine injected), against the fake server
// configured as the user's local model server.
class RenameJobLauncherTest : public PageWindowTest {
protected:
    std::unique_ptr<MyWindow2> makeConfiguredWindow() { return makeConfiguredWindow(server, QStringLiteral("chinese")); }

    std::unique_ptr<MyWindow2> makeConfiguredWindow(const FakeOpenAIServer& model, const QString& language)
    {
        EXPECT_TRUE(Common::configset({ { QStringLiteral("onlinemodel"), QStringLiteral("local") },
                                        { QStringLiteral("localapiserver"), model.baseUrl() },
                                        { QStringLiteral("localapikey"), QStringLiteral("k") },
                                        { QStringLiteral("localmodel"), QStringLiteral("fake-model") },
                                        { QStringLiteral("language"), language } })
                        .ok());
        modal->clear();
        translation_manager().set_language(language == QLatin1String("chinese") ? TranslationManager::kChinese
                                                                                : TranslationManager::kEnglish);
        auto w = makeWindow();
        w->show_page2();
        return w;
    }

    static void startNaming(MyWindow2& w, const QStringList& files)
    {
        w.set_page2_file(files);
        w.page_next_step(); // criteria
        w.page_next_step(); // naming and the job
    }

    static bool waitForJobEnd(MyWindow2& w)
    {
        return QTest::qWaitFor([&] { return !w.thread_status.file_rename_running; }, 600'000);
    }

    static page2ItemWidget* row(MyWindow2& w, int i)
    {
        return qobject_cast<page2ItemWidget*>(w.listWidget_page2->itemWidget(w.listWidget_page2->item(i)));
    }

    void TearDown() override { translation_manager().set_language(TranslationManager::kChinese); }

    FakeOpenAIServer server;
};

// What the page shows in each language for files that got no name.
struct FailureTexts {
    QString language;
    QString failed;
    QString title;     // after Confirm, with one file renamed and two failed
    QString boxStart;  // the error box of a lost connection
};

const FailureTexts kFailureTexts[] = {
    {QStringLiteral("chinese"), u("获取文件名失败，请重试！"), u("已重命名 1 个，失败 2 个"), u("无法连接到AI模型，")},
    {QStringLiteral("English"), QStringLiteral("Failed to get a file name, please retry!"), QStringLiteral("1 renamed, 2 failed"),
     QStringLiteral("The AI model could not be reached; ")},
};

TEST_F(RenameJobLauncherTest, RealJobNamesTwoFilesAndARetryAvoidsTheShownName)
{
    server.addRule([](const RecordedRequest& r) {
        return r.messagesText().contains(QStringLiteral("MINUTES")) && r.messagesText().contains(u("已尝试过的名字"));
    }, FakeReply::text(u("三月董事会记录")));
    server.whenMessagesContain(QStringLiteral("MINUTES"), FakeReply::text(u("董事会会议纪要")));
    server.whenMessagesContain(QStringLiteral("INVOICE"), FakeReply::text(u("办公用品发票")));
    auto w = makeConfiguredWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "MINUTES of the board meeting, March.");
    const QString b = writeFile(env.path(QStringLiteral("d/b.txt")), "INVOICE for office supplies.");
    startNaming(*w, { a, b });
    ASSERT_TRUE(w->thread_status.file_rename_running);
    ASSERT_TRUE(waitForJobEnd(*w));

    EXPECT_TRUE(modal->shown().empty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(row(*w, 0)->status_text(), u("董事会会议纪要.txt"));
    EXPECT_EQ(row(*w, 1)->status_text(), u("办公用品发票.txt"));
    ASSERT_NE(w->renameFileInfo.find(a), nullptr);
    EXPECT_EQ(*w->renameFileInfo.find(a), u("董事会会议纪要.txt"));
    EXPECT_EQ(w->renameFileInfo.entries().size(), 2);
    EXPECT_TRUE(w->btn_next->isEnabled());
    EXPECT_EQ(w->current_step, 4);
    EXPECT_EQ(w->progressBar->value(), 100); // the job's own end notice reached the window

    // A retry of row a through the real engine: the shown name goes to the model as one to avoid.
    row(*w, 0)->refresh_file();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(*w, 0)->status_text() == u("三月董事会记录.txt"); }, 600'000));
    bool avoided = false;
    for (const RecordedRequest& request : server.chatRequests())
        avoided = avoided || request.messagesText().contains(u("必须与以下已尝试过的名字不同：董事会会议纪要"));
    EXPECT_TRUE(avoided);

    w->page_next_step(); // Confirm
    EXPECT_TRUE(modal->shown().empty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
    QFile renamed(env.path(u("d/三月董事会记录.txt")));
    ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
    EXPECT_EQ(renamed.readAll(), QByteArray("MINUTES of the board meeting, March."));
    EXPECT_TRUE(QFile::exists(env.path(u("d/办公用品发票.txt"))));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
}

// Fault: a rename job abandoned by Clear went on reporting into the page: its late status set the rows of
// the newer job, its map replaced the newer one and its end raised the organise page's progress. Both jobs
// share the window's carrier, and the newer one is still running when the abandoned one reports.
TEST_F(RenameJobLauncherTest, AbandonedJobsLateReportsAreDropped)
{
    const auto slowFile = [](const RecordedRequest& r) { return r.messagesText().contains(QStringLiteral("SLOWFILE")); };
    server.addRule(slowFile, FakeReply::slow(1500ms, u("旧任务名称")), 1);
    server.addRule(slowFile, FakeReply::slow(600s, u("新任务名称")), 1); // until the test lets it go
    auto w = makeConfiguredWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "SLOWFILE quarterly plan.");
    const auto requestsForTheFile = [&] {
        int n = 0;
        for (const RecordedRequest& request : server.chatRequests())
            n += slowFile(request) ? 1 : 0;
        return n;
    };

    startNaming(*w, { a });
    const QPointer<QThread> abandoned = w->scanner_thread;
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsForTheFile() == 1; }, 600'000)); // its late answer is on its way
    w->clear_files();

    startNaming(*w, { a });
    ASSERT_NE(w->scanner_thread, abandoned);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsForTheFile() == 2; }, 600'000));
    w->update_progress(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return abandoned.isNull(); }, 600'000)); // ended and deleted
    QTest::qWait(50);
    ASSERT_TRUE(w->thread_status.file_rename_running); // the newer job still runs
    EXPECT_EQ(row(*w, 0)->status_text(), u("文件加载中..."));
    EXPECT_EQ(w->progressBar->value(), 0);
    EXPECT_TRUE(w->renameFileInfo.isEmpty());

    server.releaseDelays();
    ASSERT_TRUE(waitForJobEnd(*w));
    EXPECT_EQ(row(*w, 0)->status_text(), u("新任务名称.txt"));
    ASSERT_NE(w->renameFileInfo.find(a), nullptr);
    EXPECT_EQ(*w->renameFileInfo.find(a), u("新任务名称.txt"));
    EXPECT_EQ(w->progressBar->value(), 100);
    EXPECT_EQ(w->current_step, 4);
    EXPECT_TRUE(modal->shown().empty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
}

// Pins the fault where a job that could not set up its model connection left its rows turning for good and
// Confirm enabled: the page is back at the criteria. A retry that cannot connect leaves its row as it was.
TEST_F(RenameJobLauncherTest, ConnectionFailureOfTheJobAndOfARetryReachTheErrorBox)
{
    server.setDefaultReply(FakeReply::httpError(401));
    auto w = makeConfiguredWindow();
    const QString a = writeFile(env.path(QStringLiteral("d/a.txt")), "PROJECTMARK plan for the new office.");
    startNaming(*w, { a });
    ASSERT_TRUE(waitForJobEnd(*w));
    ASSERT_EQ(modal->shown().size(), 1u);
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("错误"));
    EXPECT_TRUE(modal->shown()[0].text.startsWith(u("测试AI连通性错误: ")));
    EXPECT_LT(w->progressBar->value(), 100); // a job that never ran sends no end notice
    EXPECT_EQ(w->stackedWidget_page2->currentWidget(), w->page_22);
    EXPECT_EQ(w->listWidget_page2->count(), 0);
    EXPECT_EQ(w->btn_next->text(), u("下一步"));
    EXPECT_EQ(w->renameFileInfo.find(a), nullptr);

    // With the server answering, Next names the file; then the server refuses again and a retry is tried.
    server.whenMessagesContain(QStringLiteral("PROJECTMARK"), FakeReply::text(u("项目说明")));
    server.setDefaultReply(FakeReply::text(QStringLiteral("ok")));
    w->page_next_step();
    ASSERT_TRUE(waitForJobEnd(*w));
    ASSERT_EQ(w->current_step, 4) << shownTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(row(*w, 0)->status_text(), u("项目说明.txt"));
    server.setDefaultReply(FakeReply::httpError(401));
    row(*w, 0)->refresh_file();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modal->shown().size() == 2u; }, 600'000));
    EXPECT_EQ(modal->shown()[1].title, QStringLiteral("错误"));
    EXPECT_TRUE(modal->shown()[1].text.startsWith(u("测试AI连通性错误: ")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row(*w, 0)->is_busy(); }, 600'000));
    EXPECT_EQ(row(*w, 0)->status_text(), u("项目说明.txt"));
    w->page_next_step(); // Confirm applies the answer the file had
    EXPECT_TRUE(QFile::exists(env.path(u("d/项目说明.txt"))));
}

// Pins the fault where files whose model calls failed (HTTP 500) showed the green check with "No change" while
// naming and the page was headed "Naming Successful": the real job's failed rows say so in the window's
// language, the title counts, and only the named file is renamed. The server answered, so no box. Both
// languages.
TEST_F(RenameJobLauncherTest, FilesWhoseCallsFailedShowAsFailedAndTheTitleCountsThem)
{
    server.whenMessagesContain(QStringLiteral("BROKENFILE"), FakeReply::httpError(500));
    server.whenMessagesContain(QStringLiteral("INVOICE"), FakeReply::text(u("办公用品发票")));
    for (const FailureTexts& t : kFailureTexts) {
        SCOPED_TRACE(t.language.toStdString());
        auto w = makeConfiguredWindow(server, t.language);
        const QString d = env.path(QStringLiteral("d_") + t.language);
        const QString invoice = writeFile(d + QStringLiteral("/a.txt"), "INVOICE for office supplies.");
        const QString photo = writeFile(d + QStringLiteral("/holiday photo.txt"), "BROKENFILE notes on the holiday photos.");
        const QString other = writeFile(d + QStringLiteral("/c.txt"), "BROKENFILE another file the server fails on.");
        startNaming(*w, { invoice, photo, other });
        ASSERT_TRUE(waitForJobEnd(*w));
        EXPECT_TRUE(modal->shown().empty()) << shownTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(row(*w, 0)->status_text(), u("办公用品发票.txt"));
        for (int i : { 1, 2 }) {
            EXPECT_EQ(row(*w, i)->status_text(), t.failed) << i;
            EXPECT_TRUE(row(*w, i)->is_failed()) << i;
            EXPECT_TRUE(row(*w, i)->icon_label->pixmap().isNull()) << i;
        }
        EXPECT_TRUE(w->btn_next->isEnabled());
        w->page_next_step(); // Confirm
        EXPECT_EQ(w->label_page2_title1->text(), t.title);
        EXPECT_TRUE(QFile::exists(d + u("/办公用品发票.txt")));
        EXPECT_TRUE(QFile::exists(photo));
        EXPECT_TRUE(QFile::exists(other));
    }
}

// Pins the fault where the server stopping during naming brought no box at all, the unnamed rows showed the
// green check with "未更改" and Confirm headed the page "命名成功". The page says the model could not be
// reached in the window's error box, as for a failed start, the rows show the failure and the title counts.
TEST_F(RenameJobLauncherTest, AConnectionLostDuringNamingSaysTheModelCouldNotBeReached)
{
    for (const FailureTexts& t : kFailureTexts) {
        SCOPED_TRACE(t.language.toStdString());
        FakeOpenAIServer model;
        model.whenMessagesContain(QStringLiteral("FIRSTFILE"), FakeReply::text(u("第一季度计划")));
        // The second file's answer is held until the server stops under it.
        model.whenMessagesContain(QStringLiteral("SECONDFILE"), FakeReply::slow(600s, u("不会到达")));
        auto w = makeConfiguredWindow(model, t.language);
        const QString d = env.path(QStringLiteral("d_") + t.language);
        const QString first = writeFile(d + QStringLiteral("/a.txt"), "FIRSTFILE plan for the first quarter.");
        const QString second = writeFile(d + QStringLiteral("/b.txt"), "SECONDFILE minutes of the meeting.");
        const QString third = writeFile(d + QStringLiteral("/c.txt"), "THIRDFILE list of the suppliers.");
        startNaming(*w, { first, second, third });
        const auto asked = [&](const char* mark) {
            for (const RecordedRequest& request : model.chatRequests())
                if (request.messagesText().contains(QString::fromLatin1(mark)))
                    return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked("SECONDFILE"); }, 600'000));
        model.stop();
        ASSERT_TRUE(waitForJobEnd(*w));

        ASSERT_EQ(modal->shown().size(), 1u) << shownTexts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(modal->shown()[0].title, QStringLiteral("错误"));
        EXPECT_TRUE(modal->shown()[0].text.startsWith(t.boxStart)) << modal->shown()[0].text.toStdString();
        EXPECT_EQ(row(*w, 0)->status_text(), u("第一季度计划.txt"));
        for (int i : { 1, 2 }) {
            EXPECT_EQ(row(*w, i)->status_text(), t.failed) << i;
            EXPECT_TRUE(row(*w, i)->icon_label->pixmap().isNull()) << i;
        }
        w->page_next_step(); // Confirm
        EXPECT_EQ(w->label_page2_title1->text(), t.title);
        EXPECT_TRUE(QFile::exists(d + u("/第一季度计划.txt")));
        EXPECT_TRUE(QFile::exists(second));
        EXPECT_TRUE(QFile::exists(third));
    }
}

} // namespace
} // namespace zev::test
