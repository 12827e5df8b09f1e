// Times the search page's query on an index of 100,000 files: 200 queries of the kinds people type (a word
// found in many names, keywords or summaries, a rare one, one found nowhere, a file-name fragment), each
// asking for the page's 200 rows. Prints the median, the 95th percentile and the slowest query.
// Goal: p95 under 50 ms on 2 cores.
// Usage: search_query_bench [entries, default 100000] [queries, default 200]
#include "search/file_search_db.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

const QStringList kTopics{QStringLiteral("财务"), QStringLiteral("合同"), QStringLiteral("发票"), QStringLiteral("会议"),
                          QStringLiteral("旅行"), QStringLiteral("照片"), QStringLiteral("报告"), QStringLiteral("简历"),
                          QStringLiteral("invoice"), QStringLiteral("budget"), QStringLiteral("holiday"), QStringLiteral("design")};
const QStringList kExtensions{QStringLiteral(".pdf"), QStringLiteral(".docx"), QStringLiteral(".xlsx"), QStringLiteral(".jpg"),
                              QStringLiteral(".txt"), QStringLiteral(".pptx")};

void fill(zev::FileSearchDB& db, int entries)
{
    std::mt19937 random(7);
    const std::int64_t task = db.create_scan_task(QStringLiteral("/data"), entries);
    QList<zev::FileIndexRecord> batch;
    for (int i = 0; i < entries; ++i) {
        const QString topic = kTopics.at(int(random() % kTopics.size()));
        const QString other = kTopics.at(int(random() % kTopics.size()));
        const QString ext = kExtensions.at(int(random() % kExtensions.size()));
        zev::FileIndexRecord record;
        record.scan_task_id = task;
        record.file_name = topic + QStringLiteral("_%1_%2").arg(2015 + int(random() % 10)).arg(i) + ext;
        record.file_path = QStringLiteral("/data/folder%1/").arg(i / 500) + record.file_name;
        record.file_ext = ext;
        record.file_size = 1000 + int(random() % 5'000'000);
        if (ext != QLatin1String(".jpg")) {
            record.summary = QStringLiteral("这是一份关于") + topic + QStringLiteral("的文件，提到") + other
                + QStringLiteral("以及相关的安排、金额和日期，共 %1 页。").arg(1 + int(random() % 40));
            record.keywords = topic + QLatin1Char(',') + other + QStringLiteral(",文件%1").arg(i % 997);
            record.ai_analyzed = 1;
        } else {
            record.keywords = topic + QStringLiteral(",%1").arg(i);
        }
        record.created_time = QStringLiteral("2024-01-01 12:00:00");
        batch.append(record);
        if (batch.size() == 5000) {
            db.batch_insert_files(batch);
            batch.clear();
        }
    }
    db.batch_insert_files(batch);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 200;
    QTemporaryDir dir;
    zev::FileSearchDB db(dir.filePath(QStringLiteral("file_search_index.db")));
    QElapsedTimer fillTimer;
    fillTimer.start();
    fill(db, entries);
    std::printf("indexed %d entries in %.1f s\n", entries, double(fillTimer.elapsed()) / 1000.0);

    // Common words, rare ones, misses and name fragments, in turn.
    QStringList kinds;
    for (int i = 0; i < queries; ++i) {
        switch (i % 4) {
        case 0: kinds << kTopics.at(i / 4 % kTopics.size()); break;
        case 1: kinds << QStringLiteral("文件%1").arg(i * 7 % 997); break;
        case 2: kinds << QStringLiteral("不存在的词%1").arg(i); break;
        default: kinds << QStringLiteral("_%1_").arg(2015 + i % 10); break;
        }
    }
    std::vector<double> times;
    qsizetype rows = 0;
    (void)db.search_files(kinds.first(), 200); // the first query opens the connection and warms the cache
    for (const QString& query : kinds) {
        QElapsedTimer timer;
        timer.start();
        rows += db.search_files(query, 200).size();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    std::printf("%d queries (%lld rows): p50 %.1f ms, p95 %.1f ms, max %.1f ms (goal: p95 < 50 ms)\n", queries,
                static_cast<long long>(rows), at(0.50), at(0.95), times.back());
    return 0;
}
