#include "search/file_search_db.h"

#include "common/error.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

namespace zev::test {
namespace {

FileIndexRecord record(std::int64_t task, const QString& path, const QString& summary = {}, const QString& keywords = {})
{
    FileIndexRecord r;
    r.scan_task_id = task;
    r.file_path = path;
    r.file_name = QFileInfo(path).fileName();
    r.file_ext = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    r.file_size = 10;
    r.summary = summary;
    r.keywords = keywords;
    return r;
}

QStringList names(const QList<SearchResultRow>& rows)
{
    QStringList result;
    for (const auto& row : rows)
        result << row.file_name;
    result.sort();
    return result;
}

class FileSearchDBTest : public ::testing::Test {
protected:
    ScopedTestEnvironment env;
    QString dbPath = env.path(QStringLiteral("cfg/file_search_index.db"));
};

TEST_F(FileSearchDBTest, SearchMatchesNameKeywordsAndSummaryWithLikeRules)
{
    FileSearchDB db(dbPath);
    const auto task = db.create_scan_task(QStringLiteral("/docs"), 3);
    db.insert_file(record(task, QStringLiteral("/docs/Report.PDF"), QStringLiteral("季度财务报告"), QStringLiteral("财务,季度")));
    db.insert_file(record(task, QStringLiteral("/docs/photo_1.jpg"), {}, QStringLiteral("beach")));
    db.insert_file(record(task, QStringLiteral("/docs/notes.txt"), QStringLiteral("meeting notes"), {}));

    struct Case {
        QString query;
        QStringList expected;
    };
    const Case cases[] = {
        { QStringLiteral("report"), { QStringLiteral("Report.PDF") } },  // ASCII in any case
        { QStringLiteral("REPORT"), { QStringLiteral("Report.PDF") } },
        { QStringLiteral("财务"), { QStringLiteral("Report.PDF") } },    // keywords and summary
        { QStringLiteral("财务报表"), {} },                              // Chinese matches exactly
        { QStringLiteral("BEACH"), { QStringLiteral("photo_1.jpg") } },
        { QStringLiteral("%"), { QStringLiteral("Report.PDF"), QStringLiteral("notes.txt"), QStringLiteral("photo_1.jpg") } },
        { QStringLiteral("_"), { QStringLiteral("Report.PDF"), QStringLiteral("notes.txt"), QStringLiteral("photo_1.jpg") } },
        { QStringLiteral("o_1"), { QStringLiteral("photo_1.jpg") } },
        { QString(), { QStringLiteral("Report.PDF"), QStringLiteral("notes.txt"), QStringLiteral("photo_1.jpg") } },
        { QStringLiteral("'; DROP TABLE file_index; --"), {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(db.search_files(c.query)), c.expected) << c.query.toStdString();

    EXPECT_EQ(db.search_files(QString(), 2).size(), 2);
    EXPECT_EQ(db.get_indexed_count(), 3);
    const auto row = db.search_files(QStringLiteral("notes")).front();
    EXPECT_EQ(row.file_ext, QStringLiteral(".txt"));
    EXPECT_EQ(row.summary, QStringLiteral("meeting notes"));
    EXPECT_EQ(row.ai_analyzed, 0);
    EXPECT_FALSE(row.indexed_time.isEmpty());
}

TEST_F(FileSearchDBTest, ScanTasksExistenceAndDeletion)
{
    FileSearchDB db(dbPath);
    const auto task = db.create_scan_task(QStringLiteral("/docs"), 2);
    db.insert_file(record(task, QStringLiteral("/docs/b.txt")));
    db.insert_file(record(task, QStringLiteral("/docs/a.txt")));
    EXPECT_TRUE(db.file_exists(QStringLiteral("/docs/a.txt")));
    EXPECT_FALSE(db.file_exists(QStringLiteral("/docs/A.txt")));

    db.update_scan_task(task, std::nullopt, std::nullopt);
    auto tasks = db.get_all_scan_tasks();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0].status, QStringLiteral("running"));
    EXPECT_EQ(tasks[0].analyzed_files, 0);
    db.update_scan_task(task, 2);
    db.update_scan_task(task, std::nullopt, QStringLiteral("completed"));
    tasks = db.get_all_scan_tasks();
    EXPECT_EQ(tasks[0].analyzed_files, 2);
    EXPECT_EQ(tasks[0].status, QStringLiteral("completed"));
    EXPECT_EQ(tasks[0].total_files, 2);

    EXPECT_EQ(names(db.get_scan_task_files(task)), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
    db.batch_insert_files({ record(task, QStringLiteral("/docs/c.txt")), record(task, QStringLiteral("/docs/d.txt")) });
    EXPECT_EQ(db.get_indexed_count(), 4);
    db.delete_scan_task(task);
    EXPECT_EQ(db.get_indexed_count(), 0);
    EXPECT_TRUE(db.get_all_scan_tasks().isEmpty());
}

TEST_F(FileSearchDBTest, ConnectionsArePerThreadAndSharedWithinAThread)
{
    FileSearchDB first(dbPath);
    FileSearchDB second(dbPath);
    first.insert_file(record(0, QStringLiteral("/x/one.txt")));
    // Closing one object closes the thread's connection for both; the next use reopens it.
    second.close();
    EXPECT_EQ(first.get_indexed_count(), 1);

    std::int64_t seenOnOtherThread = -1;
    std::thread writer([&] {
        FileSearchDB onThread(dbPath);
        onThread.insert_file(record(0, QStringLiteral("/x/two.txt")));
        seenOnOtherThread = onThread.get_indexed_count();
    });
    writer.join();
    EXPECT_EQ(seenOnOtherThread, 2);
    EXPECT_EQ(first.get_indexed_count(), 2);
    first.close();
}

// Pins the fault where a damaged index made every start fail: it is set aside and a fresh one made.
TEST_F(FileSearchDBTest, CorruptIndexIsSetAsideWithItsCompanions)
{
    writeFile(dbPath, QByteArray(8192, 'z'));
    writeFile(dbPath + QStringLiteral("-wal"), "junk");
    FileSearchDB db(dbPath);
    EXPECT_EQ(db.get_indexed_count(), 0);
    const QStringList aside = QDir(QFileInfo(dbPath).absolutePath())
                                  .entryList({ QStringLiteral("file_search_index.db.corrupt-*") }, QDir::Files);
    ASSERT_FALSE(aside.isEmpty());
    QFile damaged(QFileInfo(dbPath).absolutePath() + QLatin1Char('/') + aside.front());
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), QByteArray(8192, 'z'));
    // The damaged index's journal never meets the fresh index.
    QFile wal(dbPath + QStringLiteral("-wal"));
    if (wal.open(QIODevice::ReadOnly)) {
        EXPECT_NE(wal.readAll(), QByteArray("junk"));
    }
}

TEST_F(FileSearchDBTest, LockedIndexIsNeverSetAside)
{
    {
        FileSearchDB db(dbPath);
        db.close();
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread blocked([&] {
        // A busy file is an error for the caller, never "corrupt": the wait is cut short by the holder's end.
        try {
            FileSearchDB db(dbPath);
        } catch (const Error&) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    blocked.join();
    EXPECT_TRUE(QDir(QFileInfo(dbPath).absolutePath())
                    .entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files)
                    .isEmpty());
}

TEST_F(FileSearchDBTest, UnusableConfigFolderFallsBackToPerUserTemp)
{
    const QString blocker = writeFile(env.path(QStringLiteral("blocker")), "x");
    const QString temp = env.path(QStringLiteral("usertmp"));
    QDir().mkpath(temp);
    struct Case {
        std::function<QString()> config;
        QString expected;
    };
    const Case cases[] = {
        { [&] { return env.path(QStringLiteral("cfgok")); }, env.path(QStringLiteral("cfgok/file_search_index.db")) },
        { [&] { return blocker + QStringLiteral("/zevorurud"); }, temp + QStringLiteral("/file_search_index.db") },
        { []() -> QString { throw Error(QStringLiteral("OSError"), QStringLiteral("no")); }, temp + QStringLiteral("/file_search_index.db") },
    };
    QDir().mkpath(env.path(QStringLiteral("cfgok")));
    for (const Case& c : cases) {
        const SearchIndexFolders folders { c.config, [&] { return temp; } };
        EXPECT_EQ(FileSearchDB::get_db_path(folders), c.expected);
    }
    // The standard fallback is the per-user folder, never a shared name directly in the temporary folder.
    const QString standardTemp = SearchIndexFolders::standard().perUserTempFolder();
    EXPECT_NE(QFileInfo(standardTemp).absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(standardTemp).fileName().startsWith(QStringLiteral("zevorurud-")));
}

} // namespace
} // namespace zev::test
