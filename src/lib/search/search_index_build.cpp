#include "search/search_index_build.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "search/file_search_db_recent_order.h"
#include "search/file_search_db_sqlite.h"
#include "search/file_search_db_text_index.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zev {

using search_sql::SqliteError;

namespace {

// A step of either build takes about this long, so a writer waits at most about that for it.
constexpr std::chrono::milliseconds kStepTime { 100 };
constexpr std::int64_t kFirstStepRows = 2000;

QString storeOf(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_db_filename(db, "main"));
}

int interruptWhenStopped(void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

} // namespace

namespace search_index_build {

SearchIndexBuildOutcome run(sqlite3* db, const std::atomic<bool>& stop, const SearchIndexBuildProgress& progress)
{
    const QString store = storeOf(db);
    // The recent order first: the text index's triggers read it.
    struct Part {
        const char* name;
        search_text_index::BuildPosition position;
    };
    Part recent { "搜索排序表", {} };
    Part text { "搜索文本索引", {} };
    const auto paused = [&](const Part& part) {
        logger().info(QStringLiteral("[FileSearchDB] %1的建立已暂停 (%2): 已完成 %3/%4 个文件，下次打开时继续")
                          .arg(QString::fromUtf8(part.name), store)
                          .arg(part.position.done)
                          .arg(part.position.total));
        return SearchIndexBuildOutcome::Stopped;
    };
    // Both builds as one figure, each half of it: the recent order's rows, then the text index's own count
    // (which rows written meanwhile add to) scaled to them, so that the share done only grows. A recent order
    // finished before this run counts as its whole half, in the text index's rows: a build resumed in the
    // text index goes on from the figure it stopped at, instead of from the text index's share alone.
    bool recentToDo = false;
    const auto report = [&] {
        if (!progress)
            return;
        const std::int64_t half = recentToDo ? recent.position.total : text.position.total;
        const std::int64_t recentDone = recentToDo ? recent.position.done : half;
        const std::int64_t textDone = text.position.total > 0 ? text.position.done * half / text.position.total
                                                              : (text.position.finished ? half : 0);
        progress(recentDone + textDone, 2 * half);
    };
    // Begins the part and takes steps of about kStepTime each until it is finished; false when stopped.
    const auto build = [&](Part& part, auto&& begin, auto&& step) {
        part.position = begin();
        if (part.position.finished)
            return true;
        if (part.position.resumed)
            logger().info(QStringLiteral("[FileSearchDB] 继续建立%1 (%2): 已完成 %3/%4 个文件")
                              .arg(QString::fromUtf8(part.name), store)
                              .arg(part.position.done)
                              .arg(part.position.total));
        else
            logger().info(QStringLiteral("[FileSearchDB] 正在建立%1 (%2): %3 个文件").arg(QString::fromUtf8(part.name), store).arg(part.position.total));
        report();
        QElapsedTimer timer;
        timer.start();
        std::int64_t rows = kFirstStepRows;
        while (!part.position.finished) {
            if (stop.load())
                return false;
            const auto began = std::chrono::steady_clock::now();
            part.position = step(rows, part.position);
            const auto took = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - began,
                                                                             std::chrono::milliseconds(1));
            // At most twice as many rows as the last step: a step that was quick by chance does not make the
            // next one long.
            rows = std::clamp<std::int64_t>(std::min<std::int64_t>(rows * 2, rows * kStepTime / took), 200, 50000);
            // The step's pages go from the write-ahead log into the store here, on the build's thread: else
            // the next writer to commit past the log's limit (a scan's insert) copies them, and waits on the
            // disk for seconds. The copy lets writers go on meanwhile.
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            // A scan's insert that has waited through this step looks again only every 25 to 100 ms by now.
            search_sql::yieldToWaitingWriters(kStepTime);
            report();
        }
        logger().info(QStringLiteral("[FileSearchDB] %1已建立 (%2): %3 个文件, 用时 %4 秒")
                          .arg(QString::fromUtf8(part.name), store)
                          .arg(part.position.total)
                          .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1));
        return true;
    };
    Part* under_way = &recent;
    try {
        recent.position.finished = search_recent_order::form(db) != search_recent_order::Form::None;
        text.position.finished = recent.position.finished && search_text_index::is_built(db);
        if (recent.position.finished && text.position.finished)
            return SearchIndexBuildOutcome::Built;
        recentToDo = !recent.position.finished;
        if (stop.load())
            return paused(recent.position.finished ? text : recent);
        if (!recent.position.finished
            && !build(
                recent, [&] { return search_recent_order::begin_build(db); },
                [&](std::int64_t rows, const auto& at) { return search_recent_order::build_step(db, rows, at); }))
            return paused(recent);
        under_way = &text;
        if (stop.load())
            return paused(text);
        if (!text.position.finished
            && !build(
                text, [&] { return search_text_index::begin_build(db); },
                [&](std::int64_t rows, const auto& at) { return search_text_index::build_step(db, rows, at); }))
            return paused(text);
        return SearchIndexBuildOutcome::Built;
    } catch (const SqliteError& error) {
        if (error.isCorruption())
            throw;
        if (stop.load())
            return paused(*under_way);
        logger().warning(QStringLiteral("[FileSearchDB] 无法建立%1 (%2)，搜索将逐行比较: %3")
                             .arg(QString::fromUtf8(under_way->name), store, error.text()));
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
        search_sql::waitWhileBusy(db.get(), &stop);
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
