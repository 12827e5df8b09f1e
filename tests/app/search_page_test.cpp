#include "app/window_fixture.h"

#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "search/file_search_db.h"
#include "search/file_search_db_recent_order.h"
#include "search/file_search_db_sqlite.h"
#include "search/search_index_build.h"
#include "search/search_query_runner.h"
#include "support/fake_openai_server.h"
#include "support/older_search_store.h"
#include "support/search_query_gate.h"
#include "support/unwritable_store.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>

namespace zev::test {
namespace {

using namespace std::chrono_literals;

// A store as an older build leaves it: `rows` files, and neither the text index nor the recent index.
void writeOlderStore(const QString& path, int rows)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    const std::string schema = std::string("PRAGMA journal_mode=WAL; ") + kOlderSearchStoreSchema + "BEGIN";
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO file_index (scan_task_id, file_path, file_name, file_ext, summary, keywords, "
                           "indexed_time) VALUES (1, ?1, ?2, '.pdf', ?3, ?4, ?5)",
                       -1, &insert, nullptr);
    const QDateTime start(QDate(2024, 10, 1), QTime(8, 0), Qt::UTC);
    const QStringList topics { QStringLiteral("合同"), QStringLiteral("发票"), QStringLiteral("会议"), QStringLiteral("旅行") };
    for (int i = 0; i < rows; ++i) {
        const QString topic = topics.at(i % topics.size());
        const QString name = topic + QStringLiteral("_%1_%2.pdf").arg(2015 + i % 10).arg(i);
        const QByteArray texts[] = { QString(QStringLiteral("/data/") + name).toUtf8(), name.toUtf8(),
                                     QStringLiteral("一份关于%1的文件，第 %2 份").arg(topic).arg(i % 997).toUtf8(),
                                     QString(topic + QStringLiteral(",文件%1").arg(i % 101)).toUtf8(),
                                     start.addSecs(i / 7).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() };
        for (int column = 0; column < 5; ++column)
            sqlite3_bind_text(insert, column + 1, texts[column].constData(), int(texts[column].size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The paths of the plain query's answer for the search page's query.
QStringList plainAnswerPaths(const QString& path, const QString& query)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT file_path FROM file_index WHERE file_name LIKE ?1 OR keywords LIKE ?1 OR summary "
                           "LIKE ?1 ORDER BY indexed_time DESC, file_name, keywords, summary, id LIMIT 200",
                       -1, &select, nullptr);
    const QByteArray pattern = (QStringLiteral("%") + query + QStringLiteral("%")).toUtf8();
    sqlite3_bind_text(select, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
    QStringList paths;
    while (sqlite3_step(select) == SQLITE_ROW)
        paths << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return paths;
}

int countInLog(const QString& text)
{
    logger().flush();
    QFile log(logger().appLogPath());
    return log.open(QIODevice::ReadOnly) ? int(QString::fromUtf8(log.readAll()).count(text)) : -1;
}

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
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.file_search_state.scanning; }, 600'000));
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

    // Searches run on a thread of their own: waits for the page's last one to answer.
    static void waitForSearch(MyWindow2& w)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.search_in_progress(); }, 600'000));
    }

    // Searches through the page and gives the paths it lists.
    static QStringList searchedPaths(MyWindow2& w, const QString& query)
    {
        w.lineEdit_search->setText(query);
        w.btn_do_search->click();
        waitForSearch(w);
        QStringList paths;
        for (int i = 0; i < w.listWidget_search_results->count(); ++i)
            paths << w.listWidget_search_results->item(i)->data(Qt::UserRole).toString();
        return paths;
    }

    // A window on the store at `indexPath`, whose closing really waits for its threads.
    std::unique_ptr<MyWindow2> makeWindowOn(const QString& indexPath)
    {
        WindowOptions options;
        options.waitForThread = [](QThread* thread, int ms) { return thread->wait(QDeadlineTimer(ms)); };
        options.modal = modal;
        options.searchIndexPath = indexPath;
        options.cache = cache.get();
        return std::make_unique<MyWindow2>(options);
    }

    // Waits for the end of the window's index build, recording the progress the window shows meanwhile
    // (its own record, which holds every report, also those given before the wait began).
    static void waitForIndexBuild(MyWindow2& w, std::vector<std::pair<qint64, qint64>>* progress = nullptr)
    {
        const auto record = [&] {
            const std::pair<qint64, qint64> now { w.search_index_done, w.search_index_total };
            if (progress && (progress->empty() || progress->back() != now))
                progress->push_back(now);
        };
        ASSERT_TRUE(QTest::qWaitFor([&] {
            record();
            return w.search_index_build_thread.isNull();
        }, 120000));
        record();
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
        EXPECT_EQ(w->label_search_status->text(), QStringLiteral("正在搜索..."));
        waitForSearch(*w);
        EXPECT_EQ(w->label_search_status->text(), c.status);
        QStringList items = itemTexts(*w);
        items.sort();
        EXPECT_EQ(items, c.items);
    }

    // Open the file, its folder through the menu, and copy its path.
    w->lineEdit_search->setText(QStringLiteral("report"));
    w->btn_do_search->click();
    waitForSearch(*w);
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
    server.setDefaultReply(FakeReply::slow(600s, QStringLiteral("{\"summary\": \"s\", \"keywords\": \"k\"}"))); // until the cancel
    writeFile(folder + QStringLiteral("/a.txt"), "a document that the model reads slowly");
    auto w = makeSearchWindow();
    chooseFolder(w->btn_search_select_dir, folder);
    ASSERT_TRUE(w->file_search_state.scanning);

    w->_start_scan(folder);
    ASSERT_EQ(boxTexts(), QStringList { QStringLiteral("提示|当前正在扫描中，请等待完成或取消后再试") });
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.chatRequestCount() == 1; }, 600'000));
    w->btn_cancel_scan->click();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 1); // until the file in hand is finished
    server.releaseDelays();
    waitForScanEnd(*w);
    EXPECT_EQ(boxTexts().size(), 1); // no box for a cancel
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 0); // nothing was written
    EXPECT_EQ(w->file_search_db->get_indexed_count(), 0);
}

TEST_F(SearchPageTest, ClosingTheWindowStopsARunningScan)
{
    useLocalServer();
    server.setDefaultReply(FakeReply::slow(600s, QStringLiteral("{\"summary\": \"s\", \"keywords\": \"k\"}"))); // until the close
    writeFile(folder + QStringLiteral("/a.txt"), "the first document of the folder");
    writeFile(folder + QStringLiteral("/b.txt"), "the second document of the folder");
    auto w = makeSearchWindow();
    chooseFolder(w->btn_search_select_dir, folder);
    QPointer<QThread> thread = w->file_search_state.scan_thread;
    ASSERT_FALSE(thread.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.chatRequestCount() == 1; }, 600'000));
    w->close();
    server.releaseDelays();
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 600'000)); // ended and deleted itself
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

// An older store (no text index) does not hold the window back: the window is made at once, the index is
// built on a thread of its own while searches answer through the plain query, and the page says so, with
// the build's progress, in the window's language, until the index is ready.
TEST_F(SearchPageTest, AnOlderStoreIsSearchedWhileItsIndexIsPreparedAndThePageSaysSo)
{
    const QString indexPath = env.path(QStringLiteral("older/file_search_index.db"));
    writeOlderStore(indexPath, 20000);
    auto w = makeWindowOn(indexPath);
    // The build's reports reach the window through its event loop, which has not run yet.
    ASSERT_FALSE(w->search_index_build_thread.isNull());
    EXPECT_FALSE(w->file_search_db->uses_text_index());
    w->show_page_search();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 2);
    EXPECT_FALSE(w->label_search_index_state->isHidden());
    EXPECT_TRUE(w->btn_rescan->isEnabled());
    EXPECT_EQ(w->label_search_index_state->text(), QStringLiteral("正在准备搜索索引（0%），完成前搜索照常可用，但可能较慢"));
    translation_manager().set_language(TranslationManager::kEnglish);
    w->update_ui_translations();
    EXPECT_EQ(w->label_search_index_state->text(),
              QStringLiteral("Preparing the search index (0%). Search works meanwhile, but may be slower"));
    w->_on_search_index_progress(4500, 20000);
    EXPECT_EQ(w->label_search_index_state->text(),
              QStringLiteral("Preparing the search index (22%). Search works meanwhile, but may be slower"));
    translation_manager().set_language(TranslationManager::kChinese);
    w->update_ui_translations();
    EXPECT_EQ(w->label_search_index_state->text(), QStringLiteral("正在准备搜索索引（22%），完成前搜索照常可用，但可能较慢"));
    w->_on_search_index_progress(0, 0); // the build's own reports from here on

    // Searches meanwhile give the plain query's answer.
    const QStringList queries { QStringLiteral("合同_2019"), QStringLiteral("文件7"), QStringLiteral("旅行") };
    for (const QString& query : queries)
        EXPECT_EQ(searchedPaths(*w, query), plainAnswerPaths(indexPath, query)) << query.toStdString();

    std::vector<std::pair<qint64, qint64>> progress;
    waitForIndexBuild(*w, &progress);
    EXPECT_TRUE(w->label_search_index_state->isHidden());
    EXPECT_TRUE(w->file_search_db->uses_text_index());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(40000), qint64(40000))); // the recent order and the text index
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    for (const QString& query : queries)
        EXPECT_EQ(searchedPaths(*w, query), plainAnswerPaths(indexPath, query)) << query.toStdString();
}

// A search runs beside the window: while one waits for the store (another program holds it locked), the
// window goes on handling its events and says a search runs; of two searches asked for meanwhile, only the
// newest one's answer is listed.
TEST_F(SearchPageTest, SearchesRunBesideTheWindowAndTheNewestQueryWins)
{
    const QString indexPath = env.path(QStringLiteral("locked/file_search_index.db"));
    {
        FileSearchDB store(indexPath);
        QList<FileIndexRecord> records;
        for (int i = 0; i < 60; ++i) {
            const QString name = (i % 2 ? QStringLiteral("合同_%1.pdf") : QStringLiteral("旅行_%1.pdf")).arg(i);
            records.append({ 1, QStringLiteral("/data/") + name, name, QStringLiteral(".pdf"), 1, QString(), QString(), 0, {} });
        }
        store.batch_insert_files(records);
        store.close();
    }
    auto w = makeWindowOn(indexPath);
    ASSERT_TRUE(w->search_index_build_thread.isNull());
    w->show_page_search();
    QStringList answered;
    QObject::connect(w->search_runner, &SearchQueryRunner::answered, w.get(),
        [&answered](const QString& query, const QList<SearchResultRow>&) { answered << query; });

    // Another program's exclusive lock, which it takes while no one else has the store open (the window's
    // connection opens again when it is next used): the search thread's reads wait for it.
    w->file_search_db->close();
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(indexPath.toUtf8().constData(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    w->lineEdit_search->setText(QStringLiteral("合同"));
    w->btn_do_search->click();
    EXPECT_TRUE(w->search_in_progress());
    EXPECT_EQ(w->label_search_status->text(), QStringLiteral("正在搜索..."));
    bool handled = false;
    QTimer::singleShot(0, w.get(), [&handled] { handled = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled; }, 600'000));
    EXPECT_TRUE(w->search_in_progress());
    translation_manager().set_language(TranslationManager::kEnglish);
    w->lineEdit_search->setText(QStringLiteral("旅行"));
    QTest::keyClick(w->lineEdit_search, Qt::Key_Return);
    EXPECT_EQ(w->label_search_status->text(), QStringLiteral("Searching..."));
    translation_manager().set_language(TranslationManager::kChinese);
    sqlite3_close(locker);

    waitForSearch(*w);
    EXPECT_EQ(answered, QStringList { QStringLiteral("旅行") });
    EXPECT_EQ(w->label_search_status->text(), QStringLiteral("找到 30 个匹配结果"));
    QStringList paths;
    for (int i = 0; i < w->listWidget_search_results->count(); ++i)
        paths << w->listWidget_search_results->item(i)->data(Qt::UserRole).toString();
    EXPECT_EQ(paths, plainAnswerPaths(indexPath, QStringLiteral("旅行")));
    EXPECT_TRUE(modal->shown().empty());
}

// Closing the window, or destroying it without its close, while a search is under way does not wait for the
// search: it is held mid-query at a gate that opens only once the window is gone. Let go, the search stops at
// once and shows nothing, neither its answer nor the interrupt as an error.
TEST_F(SearchPageTest, ClosingTheWindowDuringASearchEndsTheSearchAtOnceWithoutABox)
{
    const QString indexPath = env.path(QStringLiteral("big/file_search_index.db"));
    writeStoreOfMatches(indexPath, 600);
    for (const bool closed : { true, false }) {
        SCOPED_TRACE(closed ? "closed, then destroyed" : "destroyed");
        auto w = makeWindowOn(indexPath);
        w->show_page_search();
        SearchQueryGate gate;
        w->lineEdit_search->setText(QStringLiteral("合同"));
        w->btn_do_search->click();
        ASSERT_TRUE(gate.waitUntilHeld());
        if (closed) {
            w->close();
            EXPECT_FALSE(w->search_in_progress());
        }
        w.reset();
        gate.open();
        ASSERT_TRUE(gate.waitUntilHeldConnectionClosed());
        QCoreApplication::processEvents();
        EXPECT_EQ(gate.rowsAfterOpening(), 0);
        EXPECT_TRUE(modal->shown().empty());
    }
}

// Closing the window during the build stops it at once and keeps the store whole; the next window goes on
// with the build from where it stopped.
TEST_F(SearchPageTest, ClosingTheWindowDuringTheIndexBuildKeepsTheStoreAndTheNextWindowGoesOn)
{
    const QString indexPath = env.path(QStringLiteral("older/file_search_index.db"));
    writeOlderStore(indexPath, 60000);
    const auto percentShown = [](const MyWindow2& w) {
        return w.search_index_total > 0 ? int(w.search_index_done * 100 / w.search_index_total) : 0;
    };
    int shownAtClose = 0;
    {
        auto w = makeWindowOn(indexPath);
        QPointer<SearchIndexBuildThread> build = w->search_index_build_thread;
        ASSERT_FALSE(build.isNull());
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->search_index_done > 0 || build.isNull(); }, 600'000));
        ASSERT_FALSE(build.isNull()) << "the build ended before the window was closed";
        shownAtClose = percentShown(*w);
        w->close();
        EXPECT_TRUE(build.isNull() || build->isFinished());
    }
    EXPECT_EQ(countInLog(QStringLiteral("的建立已暂停 (") + indexPath), 1); // of the recent order or the text index
    QString underWay; // the build's table of the part it stopped in
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(indexPath.toUtf8().constData(), &raw), SQLITE_OK);
        search_sql::Statement check(raw, "PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), QStringLiteral("ok"));
        // The steps made are kept, of the part under way: the recent order's table, or the text index after it.
        for (const char* part : { "file_index_recent_build", "file_index_text_build" }) {
            search_sql::Statement building(raw, "SELECT count(*) FROM sqlite_master WHERE name = ?1");
            ASSERT_TRUE(building.bind(1, QByteArray(part)).step());
            if (building.integer(0) == 0)
                continue;
            underWay = QString::fromLatin1(part);
            // The ids still to do no longer span file_index (the recent order is filled from the latest id
            // down, the text index from the earliest up).
            search_sql::Statement left(raw, (std::string("SELECT next_id > (SELECT min(id) FROM file_index) OR upto < "
                                                         "(SELECT max(id) FROM file_index) FROM ")
                                             + part)
                                                .c_str());
            ASSERT_TRUE(left.step());
            EXPECT_EQ(left.integer(0), 1) << part;
        }
        // Stopped between the two: the recent order is complete, the text index not begun.
        if (underWay.isEmpty()) {
            EXPECT_EQ(search_recent_order::form(raw), search_recent_order::Form::Table);
        }
        sqlite3_close(raw);
    }

    auto again = makeWindowOn(indexPath);
    ASSERT_FALSE(again->search_index_build_thread.isNull());
    std::vector<std::pair<qint64, qint64>> progress;
    waitForIndexBuild(*again, &progress);
    // The figure goes on from where the closed window left it: it once began again at the share of the part
    // under way alone when that was the text index.
    const auto firstReport = std::find_if(progress.begin(), progress.end(), [](const auto& p) { return p.second > 0; });
    ASSERT_NE(firstReport, progress.end());
    EXPECT_GE(int(firstReport->first * 100 / firstReport->second), shownAtClose)
        << firstReport->first << "/" << firstReport->second;
    const QString resumed = underWay == QLatin1String("file_index_recent_build") ? QStringLiteral("继续建立搜索排序表 (")
        : underWay.isEmpty()                                                      ? QStringLiteral("正在建立搜索文本索引 (")
                                                                                  : QStringLiteral("继续建立搜索文本索引 (");
    EXPECT_EQ(countInLog(resumed + indexPath), 1);
    EXPECT_TRUE(again->file_search_db->uses_text_index());
    again->show_page_search();
    for (const QString& query : { QStringLiteral("合同_2019"), QStringLiteral("文件7") })
        EXPECT_EQ(searchedPaths(*again, query), plainAnswerPaths(indexPath, query)) << query.toStdString();
}

// A store the program may not write does not stop it: the window starts, no build is tried, and the page
// searches the store through the plain query. The page says the store cannot be written, in the window's
// language, and offers no scan, which would fail on its first write: with files in the store and without.
TEST_F(SearchPageTest, AStoreThatCannotBeWrittenIsSearchedButOffersNoScan)
{
    const QString indexPath = env.path(QStringLiteral("older/file_search_index.db"));
    writeOlderStore(indexPath, 500);
    const QString emptyPath = env.path(QStringLiteral("empty/file_search_index.db"));
    writeOlderStore(emptyPath, 0);
    useLocalServer();
    writeFile(folder + QStringLiteral("/a.txt"), "some words");
    const UnwritableStore unwritable(UnwritableStore::Kind::ReadOnlyFile);
    const QString chinese = QStringLiteral("搜索索引不可写（只读），可以搜索已索引的文件，但不能扫描新的文件夹");
    const QString english
        = QStringLiteral("The search index cannot be written (read-only): you can search the files in it, but not scan new folders");

    auto w = makeWindowOn(indexPath);
    EXPECT_TRUE(w->search_index_build_thread.isNull());
    EXPECT_TRUE(w->file_search_db->is_read_only());
    w->show_page_search();
    EXPECT_EQ(w->stackedWidget_search->currentIndex(), 2);
    EXPECT_FALSE(w->label_search_index_state->isHidden());
    EXPECT_EQ(w->label_search_index_state->text(), chinese);
    EXPECT_FALSE(w->btn_rescan->isEnabled());
    EXPECT_EQ(w->label_search_status->text(), QStringLiteral("已索引 500 个文件，输入关键词开始搜索"));
    EXPECT_EQ(searchedPaths(*w, QStringLiteral("合同_2019")), plainAnswerPaths(indexPath, QStringLiteral("合同_2019")));
    translation_manager().set_language(TranslationManager::kEnglish);
    w->update_ui_translations();
    EXPECT_EQ(w->label_search_index_state->text(), english);
    translation_manager().set_language(TranslationManager::kChinese);
    w->update_ui_translations();
    EXPECT_EQ(w->label_search_index_state->text(), chinese);
    w->_start_scan(folder); // not reachable through the page; nothing starts
    EXPECT_FALSE(w->file_search_state.scanning);
    EXPECT_TRUE(modal->shown().empty());
    w.reset();

    auto empty = makeWindowOn(emptyPath);
    empty->show_page_search();
    EXPECT_EQ(empty->stackedWidget_search->currentIndex(), 0);
    EXPECT_FALSE(empty->label_search_index_state->isHidden());
    EXPECT_EQ(empty->label_search_index_state->text(), chinese);
    EXPECT_FALSE(empty->btn_search_select_dir->isEnabled());
    EXPECT_TRUE(modal->shown().empty());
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
