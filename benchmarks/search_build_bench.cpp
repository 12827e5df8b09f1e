// Writers beside the build of an older store's search indexes: a large store as an older build leaves it (no
// recent order, no text index) is built as the window builds it, on a thread of its own, while a scanner's
// writes go on from another connection, one file every 50 ms (the store's own insert_file, with its 30 s busy
// time-out). Printed: each write's wait (the longest, the 99th percentile and how many took over 1 s), writes
// that failed, the build's time and outcome, and at the end whether every row is there and the answers of a
// few queries equal the plain query's.
// Goal: no write fails, none waits more than 1 s.
//
// Usage: search_build_bench [--rows N] [--summary-chars N] [--store PATH]
//   --rows           rows of the older store, default 2000000
//   --summary-chars  characters of each summary, default 200
//   --store          where the older store is kept between runs, default search_build_<rows>.db in the
//                    temporary folder; made when missing, and copied for each run (the build changes it)
//   --write-only     only make the older store (for search_page_bench)
#include "search_bench_store.h"
#include "search/file_search_db.h"
#include "search/search_index_build.h"
#include "support/older_search_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using search_bench::bindText;
using search_bench::exec;
using search_bench::fail;
using search_bench::plainAnswer;

// The schema of an older build (the table and its four indexes) and `rows` files in bursts of one second,
// each with a summary of `summaryChars` Chinese characters.
void writeOlderStore(const QString& path, int rows, int summaryChars)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        fail(db, "open");
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF");
    exec(db, zev::test::kOlderSearchStoreSchema);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO file_index (scan_task_id, file_path, file_name, file_ext, file_size, summary, "
                               "keywords, ai_analyzed, indexed_time) VALUES (1, ?1, ?2, '.pdf', ?3, ?4, ?5, 1, ?6)",
                           -1, &insert, nullptr)
        != SQLITE_OK)
        fail(db, "prepare");
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QStringList vocabulary;
    for (int i = 0; i < 4000; ++i)
        vocabulary << QString(QChar(char16_t(0x4E00 + random() % 1500 * 3))) + QChar(char16_t(0x4E00 + random() % 1500 * 3));
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
    const char* topics[] = { "合同", "发票", "会议", "旅行", "报告", "预算", "照片", "简历" };
    qint64 second = 0;
    exec(db, "BEGIN");
    for (int i = 0; i < rows; ++i) {
        if (random() % 10 == 0)
            second += 1;
        const QString topic = QString::fromUtf8(topics[random() % std::size(topics)]);
        const QString name = topic + QStringLiteral("_%1.pdf").arg(i);
        // A model's summary: words of a vocabulary, a few of them common and most rare, as in prose.
        QString summary = topic;
        for (int words = 1; summary.size() < summaryChars; ++words) {
            summary += vocabulary.at(std::min(vocabulary.size() - 1, qsizetype(double(vocabulary.size()) * unit(random) * unit(random))));
            if (words % 8 == 0)
                summary += QStringLiteral("，");
        }
        summary.truncate(summaryChars);
        bindText(insert, 1, QStringLiteral("/data/folder%1/").arg(i / 1000) + name);
        bindText(insert, 2, name);
        sqlite3_bind_int64(insert, 3, 1000 + random() % 5'000'000);
        bindText(insert, 4, summary);
        bindText(insert, 5, topic + QStringLiteral(",文件%1").arg(i % 997));
        bindText(insert, 6, start.addSecs(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail(db, "insert");
        sqlite3_reset(insert);
        if (i % 100000 == 99999) {
            exec(db, "COMMIT; BEGIN");
            std::printf("  written %d rows\n", i + 1);
            std::fflush(stdout);
        }
    }
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE");
    sqlite3_close(db);
    std::printf("older store of %d rows written in %.0f s: %.0f MB\n", rows, double(timer.elapsed()) / 1000.0,
                double(QFileInfo(path).size()) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rows = 2'000'000;
    int summaryChars = 200;
    QString store;
    bool writeOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--write-only") {
            writeOnly = true;
            continue;
        }
        if (i + 1 == argc)
            break;
        if (arg == "--rows")
            rows = std::atoi(argv[i + 1]);
        else if (arg == "--summary-chars")
            summaryChars = std::atoi(argv[i + 1]);
        else if (arg == "--store")
            store = QString::fromLocal8Bit(argv[i + 1]);
        ++i;
    }
    if (store.isEmpty())
        store = QDir::temp().filePath(QStringLiteral("search_build_%1.db").arg(rows));
    if (!QFileInfo::exists(store))
        writeOlderStore(store, rows, summaryChars);
    if (writeOnly)
        return 0;

    QTemporaryDir dir(QFileInfo(store).absolutePath() + QStringLiteral("/search_build_run-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("file_search_index.db"));
    if (!QFile::copy(store, path)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(store));
        return 1;
    }
    zev::FileSearchDB opened(path);
    if (!opened.search_indexes_pending()) {
        std::fprintf(stderr, "the store has its indexes already\n");
        return 1;
    }
    const qint64 before = opened.get_indexed_count();
    std::printf("store: %lld rows; build and writes begin\n", static_cast<long long>(before));
    std::fflush(stdout);

    std::atomic<bool> stop { false };
    std::atomic<bool> building { true };
    zev::SearchIndexBuildOutcome outcome = zev::SearchIndexBuildOutcome::Failed;
    QElapsedTimer timer;
    timer.start();
    double longestStep = 0.0;
    std::atomic<int> steps { 0 }; // steps taken so far, to tell a write that waited for one step from one passed over
    std::thread builder([&] {
        int shown = -1;
        qint64 last = timer.nsecsElapsed();
        outcome = zev::build_search_indexes(path, stop, [&](std::int64_t done, std::int64_t total) {
            // The time since the last report: a step of the build and its copy into the store.
            const double stepMs = double(timer.nsecsElapsed() - last) / 1e6;
            ++steps;
            last = timer.nsecsElapsed();
            longestStep = std::max(longestStep, stepMs);
            if (stepMs > 500.0) {
                std::printf("  a step took %.0f ms (at %lld of %lld)\n", stepMs, static_cast<long long>(done),
                            static_cast<long long>(total));
                std::fflush(stdout);
            }
            const int percent = total > 0 ? int(done * 100 / total) : 0;
            if (percent / 10 != shown / 10) {
                shown = percent;
                std::printf("  build %3d%% after %.0f s\n", percent, double(timer.elapsed()) / 1000.0);
                std::fflush(stdout);
            }
        });
        building.store(false);
    });
    std::vector<double> waits;
    int failed = 0;
    std::thread writer([&] {
        zev::FileSearchDB db(path); // this thread's own connection, as the scan thread has
        for (int i = 0; building.load(); ++i) {
            const zev::FileIndexRecord record = search_bench::scannedFile(QStringLiteral("扫描中_%1.txt").arg(i),
                QStringLiteral("建立索引时扫描到的文件"), QStringLiteral("扫描中"));
            QElapsedTimer wait;
            wait.start();
            const int stepsBefore = steps.load();
            try {
                db.insert_file(record);
                waits.push_back(double(wait.nsecsElapsed()) / 1e6);
                if (waits.back() > 1000.0) {
                    std::printf("  write %d waited %.1f s, while %d steps of the build ended\n", i, waits.back() / 1000.0,
                                steps.load() - stepsBefore);
                    std::fflush(stdout);
                }
            } catch (...) {
                ++failed;
                std::printf("  write %d FAILED after %.1f s\n", i, double(wait.elapsed()) / 1000.0);
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        db.close();
    });
    builder.join();
    writer.join();
    const double buildSeconds = double(timer.elapsed()) / 1000.0;

    std::vector<double> sorted = waits;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))]; };
    const auto overOneSecond = std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > 1000.0; });
    std::printf("build: %.1f s (%s), longest step %.0f ms\n", buildSeconds,
                outcome == zev::SearchIndexBuildOutcome::Built ? "built" : "NOT BUILT", longestStep);
    std::printf("writes during the build: %zu succeeded, %d failed; wait p50 %.1f / p99 %.1f / max %.1f ms; over 1 s: %lld\n",
                waits.size(), failed, at(0.5), at(0.99), sorted.empty() ? 0.0 : sorted.back(), static_cast<long long>(overOneSecond));

    opened.refresh_text_index();
    const qint64 after = opened.get_indexed_count();
    std::printf("rows: %lld before, %lld after, %zu written: %s\n", static_cast<long long>(before),
                static_cast<long long>(after), waits.size(), after == before + qint64(waits.size()) ? "none lost" : "ROWS LOST");
    sqlite3* plain = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &plain, SQLITE_OPEN_READONLY, nullptr);
    int same = 0;
    const QStringList queries { QStringLiteral("扫描中"), QStringLiteral("合同_1999"), QStringLiteral("文件77"), QStringLiteral("会议") };
    for (const QString& query : queries) {
        QList<qint64> got;
        for (const zev::SearchResultRow& row : opened.search_files(query, 200))
            got.append(row.id);
        same += got == plainAnswer(plain, query, 200);
    }
    sqlite3_close(plain);
    std::printf("answers identical to the plain query: %d of %lld\n", same, static_cast<long long>(queries.size()));
    std::printf("goal: no write fails and none waits over 1 s: %s\n", failed == 0 && overOneSecond == 0 ? "met" : "NOT MET");
    opened.close();
    return 0;
}
