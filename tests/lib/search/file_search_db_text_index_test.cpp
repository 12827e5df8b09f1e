#include "search/file_search_db.h"
#include "search/file_search_db_recent_order.h"
#include "search/file_search_db_sqlite.h"
#include "search/file_search_db_text_index.h"
#include "search/search_index_build.h"

#include "common/error.h"
#include "foundation/logger.h"

#include "support/scoped_environment.h"
#include "support/unwritable_store.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

namespace zev::test {
namespace {

// A second connection to the store, as another program (or an older build) has it: plain SQL only.
class RawStore {
public:
    explicit RawStore(const QString& path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 600'000);
    }
    ~RawStore() { sqlite3_close(m_db); }
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    sqlite3* handle() const { return m_db; }
    // Takes away what FileSearchDB adds beside the table, as in a store of an older build.
    void dropTextIndex()
    {
        for (const char* drop : { "DROP TRIGGER file_index_text_insert", "DROP TRIGGER file_index_text_update",
                                  "DROP TRIGGER file_index_text_delete", "DROP TABLE file_index_text",
                                  "DROP TABLE file_index_out_of_order" })
            exec(QString::fromLatin1(drop));
    }
    void dropRecentOrder()
    {
        for (const char* drop : { "DROP TRIGGER file_index_recent_insert", "DROP TRIGGER file_index_recent_update",
                                  "DROP TRIGGER file_index_recent_delete", "DROP TABLE file_index_recent" })
            exec(QString::fromLatin1(drop));
    }
    void exec(const QString& sql)
    {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
            << sql.toStdString() << ": " << (message ? message : "");
    }
    std::int64_t integer(const QString& sql)
    {
        search_sql::Statement select(m_db, sql.toUtf8().constData());
        return select.step() ? select.integer(0) : -1;
    }
    // Inserts a row with every column given; nullopt writes NULL.
    void insert(std::optional<std::int64_t> id, const QString& name, const std::optional<QString>& keywords,
                const std::optional<QString>& summary, const QString& indexedTime)
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO file_index (id, scan_task_id, file_path, file_name, file_ext, summary, "
                                 "keywords, indexed_time) VALUES (?1, 1, '/d/' || ?2, ?2, '.txt', ?3, ?4, ?5)",
                           -1, &stmt, nullptr);
        const auto text = [&](int index, const std::optional<QString>& value) {
            if (!value) {
                sqlite3_bind_null(stmt, index);
                return;
            }
            const QByteArray utf8 = value->toUtf8();
            sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        };
        if (id)
            sqlite3_bind_int64(stmt, 1, *id);
        text(2, name);
        text(3, summary);
        text(4, keywords);
        text(5, indexedTime);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(m_db);
        sqlite3_finalize(stmt);
    }
    // The answer as the plain LIKE query over the whole table gives it.
    QList<std::int64_t> plainAnswer(const QString& query, int limit)
    {
        search_sql::Statement select(m_db, "SELECT id FROM file_index WHERE file_name LIKE ?1 OR keywords LIKE ?1 OR "
                                           "summary LIKE ?1 ORDER BY indexed_time DESC, file_name, keywords, summary, id "
                                           "LIMIT ?2");
        select.bind(1, QStringLiteral("%") + query + QStringLiteral("%")).bind(2, std::int64_t(limit));
        QList<std::int64_t> ids;
        while (select.step())
            ids.append(select.integer(0));
        return ids;
    }

private:
    sqlite3* m_db = nullptr;
};

QList<std::int64_t> ids(const QList<SearchResultRow>& rows)
{
    QList<std::int64_t> result;
    for (const SearchResultRow& row : rows)
        result.append(row.id);
    return result;
}

QString timeAt(qint64 seconds)
{
    return QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC).addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int countInLog(const QString& text)
{
    logger().flush();
    QFile log(logger().appLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    return int(QString::fromUtf8(log.readAll()).count(text));
}

// Builds what the store lacks, as the window does on its own thread, and lets `db` use it.
void buildIndexes(FileSearchDB& db)
{
    const std::atomic<bool> stop { false };
    ASSERT_EQ(build_search_indexes(db.db_path(), stop), SearchIndexBuildOutcome::Built);
    db.refresh_text_index();
    ASSERT_TRUE(db.uses_text_index());
    ASSERT_FALSE(db.search_indexes_pending());
}

// Texts of a few Chinese characters (some frequent, most rare), ASCII words in several cases, letters with
// accents in both cases, characters outside the BMP, the wildcard characters and quote marks as text.
struct Corpus {
    std::mt19937 random { 41 };
    const QString chinese = QStringLiteral("合同发票财务会议报告照片简历预算旅行项目计划总结审批流程客户数据分析年度季度");
    const QStringList words { QStringLiteral("Report"), QStringLiteral("REPORT"), QStringLiteral("report"),
                              QStringLiteral("Ärger"), QStringLiteral("ärger"), QStringLiteral("café"),
                              QStringLiteral("CAFÉ"), QStringLiteral("50%_off"), QStringLiteral("a_b"),
                              QStringLiteral("say \"hi\""), QStringLiteral("it's"), QStringLiteral("😀ok"),
                              QStringLiteral("x1"), QStringLiteral("AND"), QStringLiteral("NEAR(a b)") };

    QString chineseRun(int length)
    {
        QString run;
        for (int i = 0; i < length; ++i) {
            const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
            run += chinese.at(std::min<int>(int(chinese.size()) - 1, int(chinese.size() * u * u)));
        }
        return run;
    }
    QString text()
    {
        QString result = chineseRun(1 + int(random() % 6));
        if (random() % 3 == 0)
            result += QLatin1Char(' ') + words.at(int(random() % words.size()));
        if (random() % 4 == 0)
            result += QString::number(random() % 1000);
        // Now and then a NUL character, as a model reply can hold one: LIKE reads a column up to it.
        if (random() % 10 == 0)
            result.insert(int(random() % (result.size() + 1)), QChar(0));
        return result;
    }
};

// Writes `rows` rows through the plain connection: runs of rows in the same second, the clock set back an
// hour once, NULL keywords or summaries now and then, empty texts.
void writeRows(RawStore& raw, Corpus& corpus, int rows, qint64& second)
{
    raw.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < rows; ++i) {
        if (corpus.random() % 8 == 0)
            second += 1;
        if (i == rows / 2)
            second -= 3600;
        const QString name = corpus.text() + QStringLiteral(".txt");
        const std::optional<QString> keywords = corpus.random() % 7 == 0 ? std::nullopt : std::optional(corpus.text());
        const std::optional<QString> summary = corpus.random() % 5 == 0 ? std::optional(QString()) : corpus.random() % 6 == 0
                ? std::nullopt
                : std::optional(corpus.text() + QStringLiteral("，") + corpus.text());
        raw.insert(std::nullopt, name, keywords, summary, timeAt(second));
    }
    raw.exec(QStringLiteral("COMMIT"));
}

// Queries of every kind: one, two and more characters, Chinese, mixed case, wildcards typed by the user,
// text that means something to the index's own query language, empty, none matching; and runs cut from the
// texts themselves, so common and rare ones come in every length.
QStringList queryTable(Corpus& corpus)
{
    QStringList queries { QString(),
                          QStringLiteral("合"),
                          QStringLiteral("度"),
                          QStringLiteral("合同"),
                          QStringLiteral("季度"),
                          QStringLiteral("合同发票"),
                          QStringLiteral("报告照片简历"),
                          QStringLiteral("report"),
                          QStringLiteral("rEpOrT"),
                          QStringLiteral("R"),
                          QStringLiteral("re"),
                          QStringLiteral("ä"),
                          QStringLiteral("Ä"),
                          QStringLiteral("ärg"),
                          QStringLiteral("ÄRGER"),
                          QStringLiteral("café"),
                          QStringLiteral("CAFé"),
                          QStringLiteral("😀"),
                          QStringLiteral("😀o"),
                          QStringLiteral("%"),
                          QStringLiteral("_"),
                          QStringLiteral("%%"),
                          QStringLiteral("__________"),
                          QStringLiteral("50%"),
                          QStringLiteral("0%_o"),
                          QStringLiteral("a_b"),
                          QStringLiteral("合_发"),
                          QStringLiteral("合%票"),
                          QStringLiteral("同%财务%会"),
                          QStringLiteral("rep%t"),
                          QStringLiteral("项目_划"),
                          QStringLiteral("\"hi\""),
                          QStringLiteral("\""),
                          QStringLiteral("it's"),
                          QStringLiteral("AND"),
                          QStringLiteral("NEAR(a"),
                          QStringLiteral("a*"),
                          QStringLiteral(".txt"),
                          QStringLiteral("t\x01"),
                          QStringLiteral("\x01"),
                          QStringLiteral("t\x01\x01"),
                          QStringLiteral("\x01合"),
                          QStringLiteral(".__x"),
                          QStringLiteral(".t_x_t"),
                          QStringLiteral("合_同"),
                          QStringLiteral("合__发_"),
                          QStringLiteral("t_合%同"),
                          QStringLiteral("不存在的词"),
                          QStringLiteral("鑫"),
                          QStringLiteral("zz"),
                          QStringLiteral("，"),
                          QStringLiteral(" "),
                          QString(QChar(0)),
                          QStringLiteral("合") + QChar(0) + QStringLiteral("同"),
                          QString(QChar(0xD800)) };
    for (int i = 0; i < 24; ++i) {
        const QString text = corpus.text();
        const int length = 1 + i % 5;
        const int from = int(corpus.random() % std::max<qsizetype>(1, text.size() - length + 1));
        queries << text.mid(from, length);
    }
    return queries;
}

class FileSearchTextIndexTest : public ::testing::Test {
protected:
    // Every query of the table, at several limits and with the scan of the latest rows cut short or not,
    // gives exactly the plain query's rows in its order.
    void expectSameAnswers(FileSearchDB& db, RawStore& raw, const QStringList& queries, const char* stage)
    {
        // The index alone, the scan in the answer's order alone, both in small turns, and as the program runs.
        constexpr std::int64_t kAll = std::int64_t(1) << 40;
        const SearchEffort efforts[] = { { 0, 0, 0 }, { 0, 0, kAll }, { 3, 5, 7 }, {} };
        for (const SearchEffort& effort : efforts) {
            db.set_search_effort(effort);
            for (const int limit : { 200, 7, 1, 0, -1 }) {
                for (const QString& query : queries) {
                    ASSERT_EQ(ids(db.search_files(query, limit)), raw.plainAnswer(query, limit))
                        << stage << ": query \"" << query.toStdString() << "\", limit " << limit << ", first scan "
                        << effort.first_scan_rows_long_piece << "/" << effort.first_scan_rows_short_piece;
                }
            }
        }
    }

    ScopedTestEnvironment env;
    QString dbPath = env.path(QStringLiteral("cfg/file_search_index.db"));
};

// The answers of the text index are those of the plain LIKE query, for a store written before the index
// existed, for rows written afterwards by a program that knows nothing of it, and after rows are changed,
// moved to other ids, given other times and deleted.
TEST_F(FileSearchTextIndexTest, AnswersAreThoseOfThePlainQueryThroughWritesUpdatesAndDeletes)
{
    { FileSearchDB created(dbPath); }
    Corpus corpus;
    qint64 second = 0;
    {
        // An older store: the index's objects are not there yet when its rows are written.
        RawStore raw(dbPath);
        raw.dropTextIndex();
        raw.dropRecentOrder();
        writeRows(raw, corpus, 1500, second);
    }
    FileSearchDB db(dbPath);
    RawStore raw(dbPath);
    const QStringList queries = queryTable(corpus);
    EXPECT_FALSE(db.uses_text_index()); // until it is built
    expectSameAnswers(db, raw, queries, "before the build");
    buildIndexes(db);
    expectSameAnswers(db, raw, queries, "built");

    // Another writer, through the triggers alone; one row whose time is a blob.
    writeRows(raw, corpus, 1500, second);
    raw.insert(std::nullopt, QStringLiteral("合同_数字时间.txt"), QStringLiteral("合同"), std::nullopt, QString());
    raw.exec(QStringLiteral("UPDATE file_index SET indexed_time = x'30303030' WHERE file_name = '合同_数字时间.txt'"));
    expectSameAnswers(db, raw, queries, "written by another program");

    raw.exec(QStringLiteral("UPDATE file_index SET file_name = '发票项目' || id, summary = NULL WHERE id % 13 = 0"));
    raw.exec(QStringLiteral("UPDATE file_index SET keywords = upper(keywords) WHERE id % 11 = 0"));
    raw.exec(QStringLiteral("UPDATE file_index SET indexed_time = '2030-01-01 00:00:00' WHERE id % 97 = 0"));
    raw.exec(QStringLiteral("UPDATE file_index SET indexed_time = '2000-01-01 00:00:00' WHERE id % 89 = 0"));
    raw.exec(QStringLiteral("UPDATE file_index SET id = id + 100000 WHERE id % 83 = 0"));
    raw.exec(QStringLiteral("DELETE FROM file_index WHERE id % 7 = 0"));
    // Rows given small ids below later ones, with the latest time of all.
    raw.insert(14, QStringLiteral("合同报告_晚.txt"), QStringLiteral("合同"), QStringLiteral("最晚的合同"),
               QStringLiteral("2031-01-01 00:00:00"));
    raw.insert(21, QStringLiteral("report 晚.txt"), std::nullopt, std::nullopt, QStringLiteral("2031-01-01 00:00:00"));
    expectSameAnswers(db, raw, queries, "after updates and deletes");

    // A whole scan run deleted through the store itself.
    db.delete_scan_task(1);
    EXPECT_EQ(db.get_indexed_count(), 0);
    expectSameAnswers(db, raw, { QStringLiteral("合同"), QStringLiteral("report"), QString() }, "emptied");
    EXPECT_TRUE(db.uses_text_index());
    EXPECT_EQ(countInLog(QStringLiteral("搜索文本索引不可用 (") + dbPath), 0);
}

// Rows of one second come in the plain query's order (by name, keywords, summary, then id; an empty column
// first), and a time that is not text (a blob from another program, which SQLite puts after every text, so
// it comes first, latest) keeps its place.
TEST_F(FileSearchTextIndexTest, TiesAndTimesOfAnotherTypeKeepThePlainOrder)
{
    FileSearchDB db(dbPath);
    RawStore raw(dbPath);
    const QString second = timeAt(0);
    raw.insert(std::nullopt, QStringLiteral("合同_c.txt"), QStringLiteral("b"), QStringLiteral("x"), timeAt(-1));
    raw.insert(std::nullopt, QStringLiteral("合同_b.txt"), QStringLiteral("b"), QStringLiteral("x"), second);
    raw.insert(std::nullopt, QStringLiteral("合同_a.txt"), QStringLiteral("b"), std::nullopt, second);
    raw.insert(std::nullopt, QStringLiteral("合同_a.txt"), QStringLiteral("a"), QStringLiteral("x"), second);
    raw.insert(std::nullopt, QStringLiteral("合同_a.txt"), std::nullopt, QStringLiteral("x"), second);
    raw.insert(std::nullopt, QStringLiteral("合同_a.txt"), std::nullopt, QStringLiteral("x"), second);
    raw.insert(std::nullopt, QStringLiteral("合同_数字.txt"), QStringLiteral("合同"), std::nullopt, QString());
    raw.exec(QStringLiteral("UPDATE file_index SET indexed_time = x'30303030' WHERE file_name = '合同_数字.txt'"));
    expectSameAnswers(db, raw, { QStringLiteral("合同"), QStringLiteral("合同_"), QStringLiteral("_a.t"), QStringLiteral("x") },
                      "ties");
    EXPECT_EQ(ids(db.search_files(QStringLiteral("_a.t"))), (QList<std::int64_t> { 5, 6, 4, 3 }));
    EXPECT_EQ(db.search_files(QStringLiteral("合同"), 1).front().file_name, QStringLiteral("合同_数字.txt"));
}

// A NUL character in a stored text (a model's reply can hold "\u0000"): SQLite's LIKE reads each column up
// to its first NUL, and the index must read them so too. The tokenizer stops at a NUL, so an index of the
// whole texts lost the rest of the row: the last two characters before the NUL, the rest of that column and
// every later column. A store indexed so by an older build has its index built again once.
TEST_F(FileSearchTextIndexTest, ColumnsAreIndexedUpToTheirFirstNulAsLikeReadsThem)
{
    FileSearchDB db(dbPath);
    RawStore raw(dbPath);
    // The older build's index: each row's texts whole.
    raw.exec(QStringLiteral("DROP TRIGGER file_index_text_insert"));
    raw.exec(QStringLiteral("CREATE TRIGGER file_index_text_insert AFTER INSERT ON file_index BEGIN INSERT INTO "
                            "file_index_text (rowid, texts) VALUES (NEW.id, coalesce(NEW.file_name, '') || char(1) || "
                            "coalesce(NEW.keywords, '') || char(1) || coalesce(NEW.summary, '') || char(1, 1)); END"));
    // The reply {"summary":"报价单 needle 合同","keywords":"合同\u0000,报价"}, then thousands of newer files.
    const QChar nul(0);
    raw.insert(std::nullopt, QStringLiteral("报价单.txt"), QStringLiteral("合同") + nul + QStringLiteral(",报价"),
               QStringLiteral("报价单 needle 合同"), timeAt(0));
    raw.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 7000; ++i)
        raw.insert(std::nullopt, QStringLiteral("报价单_%1.txt").arg(i), QStringLiteral("合同,报价"),
                   QStringLiteral("报价单 合同"), timeAt(1 + i / 10));
    raw.exec(QStringLiteral("COMMIT"));
    // A NUL in each column, with words before it, after it and in the later columns.
    raw.insert(std::nullopt, QStringLiteral("前名冬至") + nul + QStringLiteral("夏至名.txt"), QStringLiteral("名后词"),
               QStringLiteral("名后摘要"), timeAt(800));
    raw.insert(std::nullopt, QStringLiteral("键.txt"), QStringLiteral("前键立春") + nul + QStringLiteral("立秋键"),
               QStringLiteral("键后摘要"), timeAt(800));
    raw.insert(std::nullopt, QStringLiteral("摘.txt"), QStringLiteral("摘键"), QStringLiteral("前摘小满") + nul + QStringLiteral("芒种摘"),
               timeAt(800));
    const QString built = QStringLiteral("搜索文本索引已建立 (") + dbPath + QStringLiteral("): 7004 个文件");
    const int before = countInLog(built);
    FileSearchDB reopened(dbPath);
    EXPECT_TRUE(reopened.search_indexes_pending());
    buildIndexes(reopened);
    EXPECT_EQ(countInLog(built), before + 1);
    db.refresh_text_index();

    EXPECT_EQ(raw.plainAnswer(QStringLiteral("needle"), 100), QList<std::int64_t> { 1 });
    EXPECT_EQ(ids(db.search_files(QStringLiteral("needle"))), QList<std::int64_t> { 1 });
    struct Case {
        QString query;
        QList<std::int64_t> found;
    };
    const Case cases[] = {
        { QStringLiteral("冬至"), { 7002 } },   { QStringLiteral("至"), { 7002 } },     { QStringLiteral("前名冬至"), { 7002 } },
        { QStringLiteral("夏至"), {} },         { QStringLiteral("名后词"), { 7002 } }, { QStringLiteral("名后摘要"), { 7002 } },
        { QStringLiteral("立春"), { 7003 } },   { QStringLiteral("立秋"), {} },         { QStringLiteral("键后摘要"), { 7003 } },
        { QStringLiteral("小满"), { 7004 } },   { QStringLiteral("满"), { 7004 } },     { QStringLiteral("芒种"), {} },
    };
    QStringList queries { QStringLiteral("needle"), QStringLiteral("同"), QStringLiteral("合同"), QStringLiteral("报价") };
    for (const Case& c : cases) {
        EXPECT_EQ(raw.plainAnswer(c.query, 100), c.found) << c.query.toStdString();
        queries << c.query;
    }
    expectSameAnswers(db, raw, queries, "NUL in a column");
}

// The search goes on from where the plain query stopped only when that query read the rows in the answer's
// order. Without the recent order (its table dropped by another program while the store is open), or with an
// index of the older build's name made otherwise, SQLite sorts the rows first: the search took the rows that
// sort had taken in for rows tested, and gave rows from the middle of the answer. Opened again, the store's
// build makes the recent order's table; a store with the older build's own index keeps it and reads through it.
TEST_F(FileSearchTextIndexTest, RecentOrderMissingOrMadeOtherwiseLeavesThePlainAnswer)
{
    const std::string plainSql = "SELECT id FROM file_index WHERE file_name LIKE ?1 OR keywords LIKE ?1 OR summary "
                                 "LIKE ?1 ORDER BY indexed_time DESC, file_name, keywords, summary, id LIMIT ?2";
    const char* const dropTable = "DROP TRIGGER file_index_recent_insert; DROP TRIGGER file_index_recent_update; "
                                  "DROP TRIGGER file_index_recent_delete; DROP TABLE file_index_recent; ";
    struct Case {
        std::string change;
        search_recent_order::Form reopened; // the form a build leaves
    };
    const Case cases[] = {
        { dropTable, search_recent_order::Form::Table },
        { dropTable + std::string("CREATE INDEX idx_search_recent ON file_index(indexed_time DESC)"), search_recent_order::Form::Table },
        { dropTable + std::string("CREATE INDEX idx_search_recent ON file_index(file_name, indexed_time)"),
          search_recent_order::Form::Table },
        { dropTable + std::string("CREATE INDEX idx_search_recent ON file_index(indexed_time DESC, file_name, keywords, summary)"),
          search_recent_order::Form::Index },
    };
    int store = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const QString path = env.path(QStringLiteral("cfg/recent_%1.db").arg(++store));
        FileSearchDB db(path);
        RawStore raw(path);
        EXPECT_EQ(search_recent_order::form(raw.handle()), search_recent_order::Form::Table);
        // 3,000 files of one second, whose names put them in the order of their ids.
        raw.exec(QStringLiteral("BEGIN"));
        for (int i = 1; i <= 3000; ++i)
            raw.insert(std::nullopt, QStringLiteral("common_%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                       QStringLiteral("common"), QStringLiteral("a common file"), timeAt(0));
        raw.exec(QStringLiteral("COMMIT"));
        raw.exec(QString::fromStdString(c.change));
        EXPECT_EQ(ids(db.search_files(QStringLiteral("common"), 5)), (QList<std::int64_t> { 1, 2, 3, 4, 5 }));
        expectSameAnswers(db, raw, { QStringLiteral("common"), QStringLiteral("n_2"), QStringLiteral("_29") }, c.change.c_str());

        // With the older build's index, the text index is made again for it.
        FileSearchDB reopened(path);
        EXPECT_TRUE(reopened.search_indexes_pending());
        buildIndexes(reopened);
        RawStore fresh(path);
        EXPECT_EQ(search_recent_order::form(fresh.handle()), c.reopened);
        if (c.reopened == search_recent_order::Form::Index) {
            EXPECT_FALSE(search_sql::Statement(fresh.handle(), plainSql.c_str()).plannedWithSort());
        }
        EXPECT_EQ(ids(reopened.search_files(QStringLiteral("common"), 5)), (QList<std::int64_t> { 1, 2, 3, 4, 5 }));
        expectSameAnswers(reopened, fresh, { QStringLiteral("common"), QStringLiteral("n_2"), QStringLiteral("_29") }, "reopened");
        reopened.close();
    }
}

// The index narrows the rows to test: a rare query's candidates are a small part of the store, and every
// candidate matches. A query without text between its wildcards is left to the plain query.
TEST_F(FileSearchTextIndexTest, IndexNarrowsRareQueriesAndLeavesPureWildcardsToThePlainQuery)
{
    FileSearchDB db(dbPath);
    RawStore raw(dbPath);
    Corpus corpus;
    qint64 second = 0;
    writeRows(raw, corpus, 3000, second);
    raw.insert(std::nullopt, QStringLiteral("鑫鑫.txt"), QStringLiteral("稀有"), QStringLiteral("只此一份"), timeAt(0));
    const SearchEffort indexFirst { 0, 0, 0 };
    struct Case {
        QString query;
        std::int64_t most;
    };
    const Case cases[] = {
        { QStringLiteral("鑫"), 1 },       { QStringLiteral("鑫鑫"), 1 },   { QStringLiteral("只此一份"), 1 },
        { QStringLiteral("稀_"), 1 },      { QStringLiteral("稀%有"), 1 },  { QStringLiteral("不存在的词"), 0 },
        { QStringLiteral("zz"), 0 },       { QStringLiteral("50%_off"), 3001 }, { QStringLiteral("合同"), 3001 },
    };
    sqlite3* db3 = search_sql::connectionFor(dbPath);
    for (const Case& c : cases) {
        ASSERT_TRUE(search_text_index::plain_query_steps(db3, c.query, indexFirst).has_value()) << c.query.toStdString();
        const search_text_index::Candidates found = search_text_index::answer_candidates(db3, c.query, 200, indexFirst, search_recent_order::form(db3));
        EXPECT_FALSE(found.in_order) << c.query.toStdString(); // the index's walk gave them
        const std::vector<std::int64_t>& candidates = found.ids;
        EXPECT_LE(std::ssize(candidates), c.most) << c.query.toStdString();
        // They hold the answer, and each of them matches.
        const QList<std::int64_t> matching = raw.plainAnswer(c.query, -1);
        for (const std::int64_t id : raw.plainAnswer(c.query, 200))
            EXPECT_NE(std::find(candidates.begin(), candidates.end(), id), candidates.end()) << c.query.toStdString();
        for (const std::int64_t id : candidates)
            EXPECT_TRUE(matching.contains(id)) << c.query.toStdString();
    }
    for (const QString& query : { QString(), QStringLiteral("%"), QStringLiteral("_%_"), QString(QStringLiteral("鑫") + QChar(0)) })
        EXPECT_FALSE(search_text_index::plain_query_steps(db3, query, indexFirst).has_value());

    // A query SQLite refuses (a LIKE pattern beyond its limit) fails as it does without the index.
    for (const SearchEffort& effort : { SearchEffort {}, indexFirst }) {
        db.set_search_effort(effort);
        EXPECT_THROW(db.search_files(QString(60000, QLatin1Char('a'))), Error);
    }
}

// An existing store gets its index once, with a log line, and keeps its own tables as they were; a store
// whose index lost a trigger (rows written meanwhile are not in it) has it built again after the next open.
TEST_F(FileSearchTextIndexTest, IndexIsBuiltOnceOnOpenAddsOnlyTablesAndTriggersAndIsRebuiltWhenIncomplete)
{
    QStringList ownSchema;
    {
        FileSearchDB created(dbPath);
        RawStore raw(dbPath);
        raw.dropTextIndex();
        search_sql::Statement schema(raw.handle(), "SELECT type || ' ' || name || ' ' || sql FROM sqlite_master ORDER BY name");
        while (schema.step())
            ownSchema << schema.text(0);
        Corpus corpus;
        qint64 second = 0;
        writeRows(raw, corpus, 300, second);
        created.close();
    }
    const QString built = QStringLiteral("搜索文本索引已建立 (") + dbPath + QStringLiteral("): 300 个文件");
    const int before = countInLog(built);
    {
        FileSearchDB opened(dbPath);
        buildIndexes(opened);
    }
    EXPECT_EQ(countInLog(built), before + 1);
    {
        FileSearchDB reopened(dbPath);
        EXPECT_FALSE(reopened.search_indexes_pending());
        EXPECT_TRUE(reopened.uses_text_index());
    }
    EXPECT_EQ(countInLog(built), before + 1);

    RawStore raw(dbPath);
    search_sql::Statement schema(raw.handle(), "SELECT type, name, type || ' ' || name || ' ' || sql FROM sqlite_master ORDER BY name");
    QStringList kept;
    while (schema.step()) {
        if (ownSchema.contains(schema.text(2)))
            kept << schema.text(2);
        else
            EXPECT_TRUE(schema.text(0) == QLatin1String("table") || schema.text(0) == QLatin1String("trigger"))
                << schema.text(1).toStdString();
    }
    EXPECT_EQ(kept, ownSchema);

    // Rows written while a trigger was missing reach the index when it is built again.
    raw.exec(QStringLiteral("DROP TRIGGER file_index_text_insert"));
    raw.insert(std::nullopt, QStringLiteral("漏掉的文件.txt"), QStringLiteral("漏掉"), std::nullopt, timeAt(0));
    FileSearchDB db(dbPath);
    EXPECT_FALSE(db.uses_text_index());
    buildIndexes(db);
    EXPECT_EQ(countInLog(QStringLiteral("搜索文本索引已建立 (") + dbPath + QStringLiteral("): 301 个文件")), 1);
    for (const QString& query : { QStringLiteral("漏掉"), QStringLiteral("漏"), QStringLiteral("漏掉的文件") }) {
        const auto found = search_text_index::answer_candidates(search_sql::connectionFor(dbPath), query, 200, { 0, 0, 0 },
                                                                  search_recent_order::Form::Table);
        EXPECT_EQ(found.ids.size(), 1u) << query.toStdString();
    }
}

// A store where the index cannot be made (a view holds one of its names) stays as it was and is searched
// row by row, with a warning; nothing of the index is left half-made.
TEST_F(FileSearchTextIndexTest, StoreWhereTheIndexCannotBeMadeIsSearchedRowByRow)
{
    {
        FileSearchDB created(dbPath);
        RawStore raw(dbPath);
        raw.dropTextIndex();
        raw.exec(QStringLiteral("CREATE VIEW file_index_out_of_order AS SELECT 1 AS id"));
        created.close();
    }
    FileSearchDB db(dbPath);
    EXPECT_FALSE(db.uses_text_index());
    EXPECT_EQ(countInLog(QStringLiteral("无法建立搜索文本索引 (") + dbPath), 1);
    RawStore raw(dbPath);
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'file_index_text'")), 0);
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'file_index_text_insert'")), 0);
    db.insert_file({ 1, QStringLiteral("/d/合同.txt"), QStringLiteral("合同.txt"), QStringLiteral(".txt"), 1, {}, {}, 0, {} });
    db.set_search_effort({ 0, 0, 1 });
    EXPECT_EQ(db.search_files(QStringLiteral("合同")).size(), 1);
    EXPECT_EQ(db.search_files(QStringLiteral("合")).size(), 1);
    EXPECT_TRUE(db.search_files(QStringLiteral("发票")).isEmpty());
}

// A store as an older build leaves it: rows, and neither the text index nor the recent index.
void makeOlderStore(const QString& path, Corpus& corpus, int rows, qint64& second)
{
    {
        FileSearchDB created(path);
        created.close();
    }
    RawStore raw(path);
    raw.dropTextIndex();
    raw.dropRecentOrder();
    writeRows(raw, corpus, rows, second);
}

QStringList schemaOf(const QString& path)
{
    RawStore raw(path);
    search_sql::Statement schema(raw.handle(), "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
    QStringList objects;
    while (schema.step())
        objects << schema.text(0);
    return objects;
}

// The recent order, then the index, are built in short steps while other writers go on. Rows written,
// changed, moved to other ids, given other times and deleted meanwhile, on both sides of the step the build
// is at, are in both as they are once they are built; until then searches answer through the plain query. A
// step undone in the middle of its transaction (the program ended) leaves the store as the step before left
// it, and the build goes on.
TEST_F(FileSearchTextIndexTest, BuildInStepsKeepsTheWritesMadeMeanwhileAndAStepUndoneLeavesTheStoreWhole)
{
    Corpus corpus;
    qint64 second = 0;
    makeOlderStore(dbPath, corpus, 3000, second);
    FileSearchDB db(dbPath);
    EXPECT_TRUE(db.search_indexes_pending());
    RawStore raw(dbPath);
    const QStringList queries = queryTable(corpus);

    // The build's own connection, as the window's thread has it.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> builder(search_sql::openConnection(dbPath), &sqlite3_close_v2);
    EXPECT_THROW(search_text_index::begin_build(builder.get()), search_sql::SqliteError); // the recent order first
    search_text_index::BuildPosition position = search_recent_order::begin_build(builder.get());
    EXPECT_EQ(position.total, 3000);
    EXPECT_EQ(position.done, 0);
    EXPECT_FALSE(position.resumed);
    const auto recentStep = [&] { position = search_recent_order::build_step(builder.get(), 1500, position); };
    const auto step = [&] { position = search_text_index::build_step(builder.get(), 250, position); };
    // Rows whose time is before that of a row with a smaller id and that are not known as out of order.
    const auto outOfOrderMissed = [&] {
        return raw.integer(QStringLiteral(
            "SELECT count(*) FROM (SELECT id, indexed_time, max(indexed_time) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED "
            "PRECEDING AND 1 PRECEDING) AS earlier FROM file_index) WHERE indexed_time < earlier AND id < (SELECT next_id "
            "FROM file_index_text_build) AND id NOT IN (SELECT id FROM file_index_out_of_order)"));
    };
    // The recent order's table holds every row as it is, with NULL texts as 0.
    const auto expectRecentOrderExact = [&] {
        EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM file_index_recent")),
                  raw.integer(QStringLiteral("SELECT count(*) FROM file_index")));
        EXPECT_EQ(raw.integer(QStringLiteral(
                      "SELECT count(*) FROM file_index AS f JOIN file_index_recent AS r ON r.id = f.id AND r.indexed_time "
                      "IS f.indexed_time AND r.file_name IS f.file_name AND r.keywords IS coalesce(f.keywords, 0) AND "
                      "r.summary IS coalesce(f.summary, 0)")),
                  raw.integer(QStringLiteral("SELECT count(*) FROM file_index")));
    };

    // Each round writes on both sides of the build's place: the rows done, those still to come, and rows
    // written after the build began.
    const char* const writes[] = {
        "UPDATE file_index SET file_name = '发票项目' || id, summary = NULL WHERE id % 13 = %1",
        "UPDATE file_index SET keywords = upper(keywords) WHERE id % 11 = %1",
        "UPDATE file_index SET indexed_time = '2030-01-01 00:00:00' WHERE id % 97 = %1",
        "UPDATE file_index SET indexed_time = '2000-01-01 00:00:00' WHERE id % 89 = %1",
        "UPDATE file_index SET id = id + 100000 * %2 WHERE id % 83 = %1 AND id < 100000",
        "DELETE FROM file_index WHERE id % 7 = %1",
        // A row still to do moved to a free id among those done, and a later row into the rows to come.
        "UPDATE file_index SET id = (SELECT min(id) FROM file_index WHERE id % 7 = 0) - 7 + %1 WHERE id = 1990 - %1 "
        "AND NOT EXISTS (SELECT 1 FROM file_index WHERE id = (SELECT min(id) FROM file_index WHERE id % 7 = 0) - 7 + %1)",
        "UPDATE file_index SET id = 1960 + %1 WHERE id = (SELECT max(id) FROM file_index WHERE id < 100000) AND "
        "NOT EXISTS (SELECT 1 FROM file_index WHERE id = 1960 + %1)",
    };
    int round = 0;
    const auto writeMeanwhile = [&] {
        ++round;
        writeRows(raw, corpus, 60, second);
        for (const char* write : writes)
            raw.exec(QString::fromLatin1(write)
                         .replace(QStringLiteral("%1"), QString::number(round % 7))
                         .replace(QStringLiteral("%2"), QString::number(round)));
        raw.insert(std::nullopt, QStringLiteral("合同_建立中_%1.txt").arg(round), QStringLiteral("合同"), QStringLiteral("最新"),
                   QStringLiteral("2031-01-01 00:00:00"));
        for (const QString& query : { QStringLiteral("合同"), QStringLiteral("发票项目"), QStringLiteral("re") })
            ASSERT_EQ(ids(db.search_files(query, 50)), raw.plainAnswer(query, 50)) << "round " << round;
    };

    // The recent order in steps, with the same writes meanwhile.
    while (!position.finished) {
        recentStep();
        writeMeanwhile();
        db.refresh_text_index();
        EXPECT_EQ(search_recent_order::form(raw.handle()) == search_recent_order::Form::Table, position.finished);
    }
    expectRecentOrderExact();
    position = search_text_index::begin_build(builder.get());
    EXPECT_EQ(position.done, 0);

    // Past the rows an hour earlier than all before them (the second half), in steps.
    for (int i = 0; i < 7; ++i)
        step();
    EXPECT_EQ(outOfOrderMissed(), 0);

    writeMeanwhile();
    step();
    writeMeanwhile();

    // A step interrupted inside its transaction is undone whole.
    const std::int64_t nextBefore = raw.integer(QStringLiteral("SELECT next_id FROM file_index_text_build"));
    {
        const search_sql::StepBudget budget(builder.get(), 3000);
        EXPECT_THROW(search_text_index::build_step(builder.get(), 250, position), search_sql::SqliteError);
    }
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT next_id FROM file_index_text_build")), nextBefore);
    {
        search_sql::Statement check(raw.handle(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), QStringLiteral("ok"));
    }
    raw.exec(QStringLiteral("INSERT INTO file_index_text (file_index_text) VALUES ('integrity-check')"));

    while (!position.finished) {
        step();
        writeMeanwhile();
        EXPECT_FALSE(db.uses_text_index());
    }
    EXPECT_EQ(position.done, position.total);
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'file_index_text_build'")), 0);
    db.refresh_text_index();
    EXPECT_TRUE(db.uses_text_index());
    EXPECT_TRUE(search_text_index::is_built(raw.handle()));
    expectSameAnswers(db, raw, queries, "built in steps");
    // And the triggers the build leaves keep it so.
    writeMeanwhile();
    expectSameAnswers(db, raw, queries, "written after the build");
    expectRecentOrderExact();
}

// The build runs on its own connection in short transactions: the scanner's writes and the page's searches
// go on meanwhile, on the window's connection, without waiting long or failing, and give the plain answers.
TEST_F(FileSearchTextIndexTest, WritesAndSearchesGoOnWhileTheBuildRuns)
{
    Corpus corpus;
    qint64 second = 0;
    makeOlderStore(dbPath, corpus, 20000, second);
    FileSearchDB db(dbPath);
    RawStore raw(dbPath);
    std::atomic<bool> stop { false };
    std::atomic<bool> building { true };
    SearchIndexBuildOutcome outcome = SearchIndexBuildOutcome::Failed;
    std::thread builder([&] {
        outcome = build_search_indexes(dbPath, stop);
        building.store(false);
    });
    int written = 0;
    while (building.load() || written < 20) {
        const QString name = QStringLiteral("合同_写入中_%1.txt").arg(written);
        EXPECT_NO_THROW(db.insert_file({ 1, QStringLiteral("/d/") + name, name, QStringLiteral(".txt"), 1,
                                         QStringLiteral("建立索引时写入"), QStringLiteral("合同"), 0, {} }));
        ++written;
        for (const QString& query : { QStringLiteral("合同_写入中"), QStringLiteral("re") })
            EXPECT_EQ(ids(db.search_files(query, 30)), raw.plainAnswer(query, 30)) << query.toStdString();
    }
    builder.join();
    EXPECT_EQ(outcome, SearchIndexBuildOutcome::Built);
    db.refresh_text_index();
    EXPECT_TRUE(db.uses_text_index());
    EXPECT_EQ(db.get_indexed_count(), 20000 + written);
    expectSameAnswers(db, raw, { QStringLiteral("合同_写入中"), QStringLiteral("建立索引"), QStringLiteral("re"), QStringLiteral("合") },
                      "written during the build");
}

// A build stopped (the window closed) keeps the steps it made, and the next one goes on from there, whether
// it stopped while it made the recent order or the text index after it; searches meanwhile are the plain
// query's. Its progress counts the rows of both.
TEST_F(FileSearchTextIndexTest, AStoppedBuildGoesOnFromWhereItStopped)
{
    Corpus corpus;
    qint64 second = 0;
    makeOlderStore(dbPath, corpus, 3000, second);
    RawStore raw(dbPath);
    std::atomic<bool> stop { false };
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    // Stops the build at its first step past `after` rows.
    const auto stopPast = [&](std::int64_t after) {
        seen.clear();
        stop.store(false);
        return [&, after](std::int64_t done, std::int64_t total) {
            seen.emplace_back(done, total);
            if (done > after)
                stop.store(true);
        };
    };
    const auto expectPlainAnswers = [&](FileSearchDB& db) {
        for (const QString& query : { QStringLiteral("合同"), QStringLiteral("re"), QString() })
            EXPECT_EQ(ids(db.search_files(query, 100)), raw.plainAnswer(query, 100)) << query.toStdString();
    };
    const auto logged = [&](const char* line, std::int64_t done) {
        return countInLog(QString::fromUtf8(line).arg(dbPath).arg(done));
    };
    {
        FileSearchDB db(dbPath);
        ASSERT_TRUE(db.search_indexes_pending());
        EXPECT_EQ(build_search_indexes(dbPath, stop, stopPast(0)), SearchIndexBuildOutcome::Stopped);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen.front(), std::make_pair(std::int64_t(0), std::int64_t(6000)));
        ASSERT_GT(seen.back().first, 0);
        ASSERT_LT(seen.back().first, 3000);
        db.refresh_text_index();
        EXPECT_FALSE(db.uses_text_index());
        EXPECT_TRUE(db.search_indexes_pending());
        expectPlainAnswers(db);
        db.close();
    }
    const std::int64_t recentAt = seen.back().first;
    EXPECT_EQ(logged("搜索排序表的建立已暂停 (%1): 已完成 %2/3000 个文件", recentAt), 1);

    {
        FileSearchDB reopened(dbPath);
        EXPECT_TRUE(reopened.search_indexes_pending());
        EXPECT_EQ(build_search_indexes(dbPath, stop, stopPast(3000)), SearchIndexBuildOutcome::Stopped);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), std::make_pair(recentAt, std::int64_t(6000)));
        ASSERT_GT(seen.back().first, 3000);
        ASSERT_LT(seen.back().first, 6000);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(logged("继续建立搜索排序表 (%1): 已完成 %2/3000 个文件", recentAt), 1);
        // The recent order is complete and read; the text index is not yet.
        reopened.refresh_text_index();
        EXPECT_EQ(search_recent_order::form(raw.handle()), search_recent_order::Form::Table);
        EXPECT_FALSE(reopened.uses_text_index());
        expectPlainAnswers(reopened);
        reopened.close();
    }
    const std::int64_t textAt = seen.back().first - 3000;
    EXPECT_EQ(logged("搜索文本索引的建立已暂停 (%1): 已完成 %2/3000 个文件", textAt), 1);

    FileSearchDB reopened(dbPath);
    EXPECT_TRUE(reopened.search_indexes_pending());
    EXPECT_EQ(build_search_indexes(dbPath, stop, stopPast(6000)), SearchIndexBuildOutcome::Built);
    // Only the text index is left to build, and the figure goes on from where it stopped: it once began again
    // at the text index's share alone (a build closed at 74% came back at 48%).
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(3000 + textAt, std::int64_t(6000)));
    EXPECT_EQ(seen.back(), std::make_pair(std::int64_t(6000), std::int64_t(6000)));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(logged("继续建立搜索文本索引 (%1): 已完成 %2/3000 个文件", textAt), 1);
    reopened.refresh_text_index();
    EXPECT_TRUE(reopened.uses_text_index());
    expectSameAnswers(reopened, raw, queryTable(corpus), "resumed");
}

// A store that cannot be written (a read-only file, or a file in a read-only folder) opens, is searched
// through the plain query and is left as it was: no index is built, writes fail as errors.
TEST_F(FileSearchTextIndexTest, AStoreThatCannotBeWrittenIsSearchedThroughThePlainQueryAndLeftAsItWas)
{
    const UnwritableStore::Kind kinds[] = { UnwritableStore::Kind::ReadOnlyFile, UnwritableStore::Kind::ReadOnlyFolder };
    int store = 0;
    for (const UnwritableStore::Kind kind : kinds) {
        SCOPED_TRACE(store);
        const QString path = env.path(QStringLiteral("cfg/unwritable_%1.db").arg(++store));
        Corpus corpus;
        qint64 second = 0;
        makeOlderStore(path, corpus, 500, second);
        const QStringList queries { QStringLiteral("合同"), QStringLiteral("re"), QStringLiteral("%"), QString() };
        std::vector<QList<std::int64_t>> expected;
        {
            RawStore raw(path);
            for (const QString& query : queries)
                expected.push_back(raw.plainAnswer(query, 100));
        }
        const QStringList schema = schemaOf(path);
        {
            const UnwritableStore unwritable(kind);
            FileSearchDB db(path);
            EXPECT_TRUE(db.is_read_only());
            EXPECT_FALSE(db.search_indexes_pending());
            EXPECT_FALSE(db.uses_text_index());
            EXPECT_EQ(db.get_indexed_count(), 500);
            for (size_t i = 0; i < size_t(queries.size()); ++i)
                EXPECT_EQ(ids(db.search_files(queries[qsizetype(i)], 100)), expected[i]) << queries[qsizetype(i)].toStdString();
            EXPECT_THROW(db.insert_file({ 1, QStringLiteral("/d/新.txt"), QStringLiteral("新.txt"), QStringLiteral(".txt"), 1, {}, {}, 0, {} }),
                         Error);
            const std::atomic<bool> stop { false };
            EXPECT_EQ(build_search_indexes(path, stop), SearchIndexBuildOutcome::Failed);
            db.close();
        }
        EXPECT_EQ(schemaOf(path), schema);
        RawStore raw(path);
        EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM file_index")), 500);
    }
    EXPECT_GE(countInLog(QStringLiteral("[FileSearchDB] 搜索索引所在的目录不可写，只读取索引文件本身: ") + env.path(QStringLiteral("cfg/unwritable_2.db"))), 1);
}

} // namespace
} // namespace zev::test
