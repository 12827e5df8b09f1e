#include "search/search_index_build.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "search/file_search_db_sqlite.h"
#include "search/file_search_db_text_index.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zev {

using search_sql::exec;
using search_sql::inTransaction;
using search_sql::SqliteError;

namespace {

// The search page's query (a substring of name, keywords or summary, latest first, a page of rows): no
// index can find a substring, but this one holds every column the filter reads in the order the answer
// wants, so a query stops once it has its page instead of filtering and sorting the whole table. An index of
// that name made otherwise (by another program or build) is made again.
const std::string kRecentIndex = "CREATE INDEX IF NOT EXISTS idx_search_recent ON file_index(indexed_time DESC, "
                                 "file_name, keywords, summary)";

void ensureRecentIndex(sqlite3* db)
{
    const auto current = [&] { return search_index_build::recent_index_is_current(db); };
    if (current())
        return;
    inTransaction(
        db,
        [&] {
            if (current()) // another process made it meanwhile
                return;
            if (const auto previous = search_sql::storedDefinition(db, "index", "idx_search_recent")) {
                logger().info(QStringLiteral("[FileSearchDB] 搜索排序索引的定义不同，重新建立: ") + QString::fromUtf8(*previous));
                exec(db, "DROP INDEX idx_search_recent");
            }
            exec(db, kRecentIndex.c_str());
        },
        "BEGIN IMMEDIATE");
}

// A step of the text index's build takes about this long, so a writer waits at most about that for it.
constexpr std::chrono::milliseconds kStepTime { 100 };
constexpr std::int64_t kFirstStepRows = 2000;

QString storeOf(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_db_filename(db, "main"));
}

// A writer of another connection holds the store: wait for it as the busy time-out would, unless stopped.
int waitUnlessStopped(void* stop, int attempts)
{
    constexpr int kPollMs = 20;
    constexpr int kMostMs = 30000;
    if (static_cast<const std::atomic<bool>*>(stop)->load() || attempts * kPollMs >= kMostMs)
        return 0;
    sqlite3_sleep(kPollMs);
    return 1;
}

int interruptWhenStopped(void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

} // namespace

namespace search_index_build {

bool recent_index_is_current(sqlite3* db)
{
    return search_sql::hasDefinition(db, "index", "idx_search_recent", kRecentIndex);
}

SearchIndexBuildOutcome run(sqlite3* db, const std::atomic<bool>& stop, const SearchIndexBuildProgress& progress)
{
    const QString store = storeOf(db);
    search_text_index::BuildPosition position;
    const auto paused = [&] {
        logger().info(QStringLiteral("[FileSearchDB] 搜索文本索引的建立已暂停 (%1): 已完成 %2/%3 个文件，下次打开时继续")
                          .arg(store)
                          .arg(position.done)
                          .arg(position.total));
        return SearchIndexBuildOutcome::Stopped;
    };
    try {
        QElapsedTimer timer;
        timer.start();
        if (stop.load())
            return paused();
        ensureRecentIndex(db);
        if (search_text_index::is_built(db))
            return SearchIndexBuildOutcome::Built;
        if (stop.load())
            return paused();
        position = search_text_index::begin_build(db);
        if (position.finished)
            return SearchIndexBuildOutcome::Built;
        if (position.resumed)
            logger().info(QStringLiteral("[FileSearchDB] 继续建立搜索文本索引 (%1): 已完成 %2/%3 个文件")
                              .arg(store)
                              .arg(position.done)
                              .arg(position.total));
        else
            logger().info(QStringLiteral("[FileSearchDB] 正在建立搜索文本索引 (%1): %2 个文件").arg(store).arg(position.total));
        if (progress)
            progress(position.done, position.total);
        std::int64_t rows = kFirstStepRows;
        while (!position.finished) {
            if (stop.load())
                return paused();
            const auto began = std::chrono::steady_clock::now();
            position = search_text_index::build_step(db, rows, position);
            const auto took = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - began,
                                                                             std::chrono::milliseconds(1));
            rows = std::clamp<std::int64_t>(rows * kStepTime / took, 200, 50000);
            if (progress)
                progress(position.done, position.total);
        }
        logger().info(QStringLiteral("[FileSearchDB] 搜索文本索引已建立 (%1): %2 个文件, 用时 %3 秒")
                          .arg(store)
                          .arg(position.total)
                          .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1));
        return SearchIndexBuildOutcome::Built;
    } catch (const SqliteError& error) {
        if (error.isCorruption())
            throw;
        if (stop.load())
            return paused();
        logger().warning(QStringLiteral("[FileSearchDB] 无法建立搜索文本索引 (%1)，搜索将逐行比较: %2").arg(store, error.text()));
        return SearchIndexBuildOutcome::Failed;
    }
}

} // namespace search_index_build

SearchIndexBuildOutcome build_search_indexes(const QString& dbPath, const std::atomic<bool>& stop,
                                             const SearchIndexBuildProgress& progress)
{
    try {
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(search_sql::openConnection(dbPath), &sqlite3_close_v2);
        if (search_sql::isReadOnly(db.get())) {
            logger().warning(QStringLiteral("[FileSearchDB] 搜索索引不可写，不建立搜索文本索引，搜索将逐行比较: ") + dbPath);
            return SearchIndexBuildOutcome::Failed;
        }
        sqlite3_busy_handler(db.get(), &waitUnlessStopped, const_cast<std::atomic<bool>*>(&stop));
        sqlite3_progress_handler(db.get(), 1000, &interruptWhenStopped, const_cast<std::atomic<bool>*>(&stop));
        return search_index_build::run(db.get(), stop, progress);
    } catch (...) {
        logger().warning(QStringLiteral("[FileSearchDB] 无法建立搜索文本索引 (%1)，搜索将逐行比较: %2")
                             .arg(dbPath, Error::fromCurrentException().text()));
        return SearchIndexBuildOutcome::Failed;
    }
}

SearchIndexBuildThread::SearchIndexBuildThread(QString dbPath)
    : m_dbPath(std::move(dbPath))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void SearchIndexBuildThread::run()
{
    bool built = false;
    try {
        built = build_search_indexes(m_dbPath, m_stop, [this](std::int64_t done, std::int64_t total) {
                    Q_EMIT progress_changed(done, total);
                }) == SearchIndexBuildOutcome::Built;
    } catch (...) {
    }
    try {
        Q_EMIT build_finished(built);
    } catch (...) {
    }
}

} // namespace zev
