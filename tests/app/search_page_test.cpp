#include "app/window_fixture.h"

#include "search/file_search_db.h"
#include "support/fake_openai_server.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <sqlite3.h>

namespace zev::test {
namespace {

using namespace std::chrono_literals;

class SearchPageTest : public PageWindowTest {
protected:
    void useLocalServer()
    {
        ASSERT_TRUE(Common::configset({ { QStringLiteral("onlinemodel"), QStringLiteral("local") },
                                        { QStringLiteral("localapiserver"), server.baseUrl() },
                                        { QStringLiteral("localapikey"), QStringLiteral("k") },
                                        { QStringLiteral("localmodel"), QStringLiteral("fake-model") } })
                        .ok());
    }

    std::unique_ptr<MyWindow2> makeSearchWindow()
    {
        WindowOptions options;
        options.openUrl = [this](const QUrl& url) {
            opened << url.toLocalFile();
            return true;
        };
        auto w = makeWindow(options);
        w->show_page_search();
        return w;
    }

    // Chooses the folder in the dialog and presses the page's button for it.
    void chooseFolder(QPushButton* button, const QString& folder)
    {
        modal->answerPathsNext({ folder });
        button->click();
    }

    static void waitForScanEnd(MyWindow2& w)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.file_search_state.scanning; }, 30000));
        QCoreApplication::processEvents();
    }

    // The boxes shown, without the folder dialogs.
    std::vector<ScriptedModalSeam::Shown> boxes() const
    {
        std::vector<ScriptedModalSeam::Shown> out;
        for (const auto& s : modal->shown()) {
            if (s.kind != QStringLiteral("dir"))
                out.push_back(s);
        }
        return out;
    }

    QStringList boxTexts() const
    {
        QStringList out;
        for (const auto& s : boxes())
            out << s.title + QStringLiteral("|") + s.text;
        return out;
    }

    static QStringList itemTexts(const MyWindow2& w)
    {
        QStringList texts;
        for (int i = 0; i < w.listWidget_search_results->count(); ++i)
            texts << w.listWidget_search_results->item(i)->text();
        return texts;
    }

    FakeOpenAIServer server;
    QStringList opened;
    QString folder = env.path(QStringLiteral("docs"));
};

TEST_F(SearchPageTest, ScanThenSearchOpenAndCopyAResult)
{
    useLocalServer();
    server.whenMessagesContain(QStringLiteral("quarterly"),
        FakeReply::text(QStringLiteral("{\"summary\": \"季度财务报告\", \"keywords\": \"财务,季度\"}")));
    const QString report = writeFile(folder + QStringLiteral("/report.txt"), "The quarterly figures for the north region.");
    const QString archive = writeFile(folder + QStringLiteral("/old_photos.zip"), QByteArray(2048, 'z'));
    auto w = makeSearchWindow();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 0); // empty index: the folder choice

    chooseFolder(w->btn_search_select_dir, folder);
    ASSERT_TRUE(w->file_search_state.scanning) << boxTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 1);
    EXPECT_EQ(w->label_scan_dir_info->text(), QStringLiteral("正在扫描目录: ") + folder);
    EXPECT_EQ(modal->shown()[0].title, QStringLiteral("选择要扫描的目录或磁盘"));
    waitForScanEnd(*w);

    ASSERT_EQ(boxTexts(), QStringList { QStringLiteral("扫描完成|扫描完成！新增索引 2 个文件，AI分析 1 个") });
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("inform"));
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 2);
    EXPECT_EQ(w->label_search_status->text(), QStringLiteral("已索引 2 个文件，输入关键词开始搜索"));
    EXPECT_EQ(w->label_scan_progress_text->text(), QStringLiteral("已处理 2/2 个文件 (100%)"));
    EXPECT_TRUE(w->file_search_state.scan_thread.isNull());

    struct Case {
        QString query;
        QString status;
        QStringList items;
    };
    const QString reportItem = QStringLiteral("[AI] report.txt  (43 B)\n季度财务报告 | 关键词: 财务,季度\n") + report;
    const QString archiveItem = QStringLiteral("old_photos.zip  (2.0 KB)\n关键词: old,photos\n") + archive;
    const Case cases[] = {
        { QStringLiteral("  季度 "), QStringLiteral("找到 1 个匹配结果"), { reportItem } },
        { QStringLiteral("PHOTOS"), QStringLiteral("找到 1 个匹配结果"), { archiveItem } },
        { QStringLiteral("nothing"), QStringLiteral("未找到匹配 \"nothing\" 的文件"), {} },
        { QStringLiteral(" "), QStringLiteral("显示最近 2 个文件"), { reportItem, archiveItem } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        w->lineEdit_search->setText(c.query);
        QTest::keyClick(w->lineEdit_search, Qt::Key_Return);
        EXPECT_EQ(w->label_search_status->text(), c.status);
        QStringList items = itemTexts(*w);
        items.sort();
        EXPECT_EQ(items, c.items);
    }

    // Open the file, its folder through the menu, and copy its path.
    w->lineEdit_search->setText(QStringLiteral("report"));
    w->btn_do_search->click();
    QListWidgetItem* item = w->listWidget_search_results->item(0);
    ASSERT_NE(item, nullptr);
    Q_EMIT w->listWidget_search_results->itemDoubleClicked(item);
    w->_on_search_result_context_menu(w->listWidget_search_results->visualItemRect(item).center());
    auto* menu = w->findChild<QMenu*>(QStringLiteral("search_result_menu"));
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->text();
    ASSERT_EQ(entries, (QStringList { QStringLiteral("打开文件"), QStringLiteral("打开所在文件夹"), QStringLiteral("复制文件路径") }));
    menu->actions()[1]->trigger();
    menu->actions()[2]->trigger();
    EXPECT_EQ(opened, (QStringList { report, folder }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);

    // A vanished file is named in a warning instead of being opened.
    ASSERT_TRUE(QFile::remove(report));
    Q_EMIT w->listWidget_search_results->itemDoubleClicked(item);
    EXPECT_EQ(boxTexts().last(), QStringLiteral("提示|文件不存在: ") + report);
    EXPECT_EQ(opened.size(), 2);

    // Showing the page again with an indexed folder goes straight to the results.
    w->show_page1();
    w->show_page_search();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 2);
}

TEST_F(SearchPageTest, SecondScanIsRefusedAndCancelEndsWithoutABox)
{
    useLocalServer();
    server.setDefaultReply(FakeReply::slow(800ms, QStringLiteral("{\"summary\": \"s\", \"keywords\": \"k\"}")));
    writeFile(folder + QStringLiteral("/a.txt"), "a document that the model reads slowly");
    auto w = makeSearchWindow();
    chooseFolder(w->btn_search_select_dir, folder);
    ASSERT_TRUE(w->file_search_state.scanning);

    w->_start_scan(folder);
    ASSERT_EQ(boxTexts(), QStringList { QStringLiteral("提示|当前正在扫描中，请等待完成或取消后再试") });
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.chatRequestCount() == 1; }, 30000));
    w->btn_cancel_scan->click();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 1); // until the file in hand is finished
    waitForScanEnd(*w);
    EXPECT_EQ(boxTexts().size(), 1); // no box for a cancel
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 0); // nothing was written
    EXPECT_EQ(w->file_search_db->get_indexed_count(), 0);
}

TEST_F(SearchPageTest, ClosingTheWindowStopsARunningScan)
{
    useLocalServer();
    server.setDefaultReply(FakeReply::slow(500ms, QStringLiteral("{\"summary\": \"s\", \"keywords\": \"k\"}")));
    writeFile(folder + QStringLiteral("/a.txt"), "the first document of the folder");
    writeFile(folder + QStringLiteral("/b.txt"), "the second document of the folder");
    auto w = makeSearchWindow();
    chooseFolder(w->btn_search_select_dir, folder);
    QPointer<QThread> thread = w->file_search_state.scan_thread;
    ASSERT_FALSE(thread.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.chatRequestCount() == 1; }, 30000));
    w->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 30000)); // ended and deleted itself
    const QList<ScanTaskRow> tasks = w->file_search_db->get_all_scan_tasks();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0].status, QStringLiteral("cancelled"));
    EXPECT_EQ(server.chatRequestCount(), 1); // the second file was never sent
}

TEST_F(SearchPageTest, ConfigurationProblemsAndScanFailuresShowTheirBoxes)
{
    // An online model the search cannot use: no scan.
    ASSERT_TRUE(Common::configset({ { QStringLiteral("onlinemodel"), QStringLiteral("claude") } }).ok());
    writeFile(folder + QStringLiteral("/a.txt"), "some words");
    auto w = makeSearchWindow();
    chooseFolder(w->btn_search_select_dir, folder);
    EXPECT_FALSE(w->file_search_state.scanning);
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 0);
    ASSERT_EQ(boxTexts(), QStringList { QStringLiteral("提示|获取AI密钥失败，请检查网络连接") });

    // A cancelled folder dialog does nothing.
    modal->answerPathsNext({});
    w->btn_search_select_dir->click();
    EXPECT_FALSE(w->file_search_state.scanning);
    EXPECT_EQ(boxTexts().size(), 1);

    // An index that fails under the scan: the error box, and the page back at the folder choice.
    useLocalServer();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(w->file_search_db->db_path().toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE file_index", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    chooseFolder(w->btn_search_select_dir, folder);
    ASSERT_TRUE(w->file_search_state.scanning);
    waitForScanEnd(*w);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(boxes()[1].title, QStringLiteral("扫描错误"));
    EXPECT_TRUE(boxes()[1].text.startsWith(QStringLiteral("扫描过程发生错误: "))) << boxes()[1].text.toStdString();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 0);
}

// Each online provider's server, key and model come from its own record options, else the shared ones.
TEST_F(SearchPageTest, OnlineModelsUseTheirProviderRecord)
{
    struct Case {
        QString onlinemodel;
        ConfigEntries record; // "{server}" stands for the fake server's address
        std::string authorization;
        std::string model;
    };
    const Case cases[] = {
        { QStringLiteral("deepseek"),
            { { QStringLiteral("deepseekurl"), QStringLiteral("{server}") }, { QStringLiteral("deepseekkey"), QStringLiteral("dk") } },
            "Bearer dk", "deepseek-chat" },
        { QStringLiteral("chatgpt"),
            { { QStringLiteral("url"), QStringLiteral("{server}") }, { QStringLiteral("key"), QStringLiteral("shared") } },
            "Bearer shared", "gpt-4" },
        { QStringLiteral("qwen"),
            { { QStringLiteral("qwenurl"), QStringLiteral("{server}") }, { QStringLiteral("key"), QStringLiteral("shared") },
                { QStringLiteral("qwenmodel"), QStringLiteral("qwen-max") } },
            "Bearer shared", "qwen-max" },
    };
    server.setDefaultReply(FakeReply::text(QStringLiteral("{\"summary\": \"s\", \"keywords\": \"k\"}")));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onlinemodel.toStdString());
        ScopedTestEnvironment scoped; // a fresh configuration per provider
        ConfigEntries entries { { QStringLiteral("onlinemodel"), c.onlinemodel } };
        for (const auto& [name, value] : c.record)
            entries.emplace_back(name, QString(value).replace(QStringLiteral("{server}"), server.baseUrl()));
        ASSERT_TRUE(Common::configset(entries).ok());
        const QString docs = env.path(QStringLiteral("online%1").arg(++index));
        writeFile(docs + QStringLiteral("/a.txt"), "a document for the online model");
        server.clearLog();

        auto w = makeSearchWindow();
        chooseFolder(w->btn_search_select_dir, docs);
        ASSERT_TRUE(w->file_search_state.scanning) << boxTexts().join(QLatin1Char('\n')).toStdString();
        waitForScanEnd(*w);
        const auto requests = server.chatRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("authorization"), c.authorization);
        EXPECT_EQ(requests[0].json().value("model", std::string()), c.model);
        modal->clear();
    }
}

TEST(SearchPageSizeTextTest, UsesBinaryUnitsWithOneDecimal)
{
    const std::pair<qint64, const char*> cases[] = {
        { 0, "0 B" }, { 1023, "1023 B" }, { 1024, "1.0 KB" }, { 1536, "1.5 KB" }, { 1048575, "1024.0 KB" },
        { 1048576, "1.0 MB" }, { 1073741823, "1024.0 MB" }, { 1073741824, "1.0 GB" }, { 5LL * 1073741824, "5.0 GB" },
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(MyWindow2::_format_file_size(size), QString::fromLatin1(text)) << size;
}

} // namespace
} // namespace zev::test
