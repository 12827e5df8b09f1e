#include "foundation/activity_tracker.h"
#include "foundation/logger.h"
#include "foundation/thread_registry.h"

#include "support/scoped_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zev::test {
namespace {

QStringList linesOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class ActivityTrackerTest : public ::testing::Test {
protected:
    ActivityTracker::Options options()
    {
        ActivityTracker::Options o;
        o.logPath = env.path(QStringLiteral("activity.log"));
        o.monotonicSeconds = [this] { return clock.load(); };
        o.startWatchdog = false;
        return o;
    }
    ScopedTestEnvironment env;
    std::atomic<double> clock { 1000.0 };
};

TEST_F(ActivityTrackerTest, WritesBeginEndAndErrorLines)
{
    ActivityTracker tracker(options());
    ThreadRegistry::Scope named(QStringLiteral("Worker-7"), false);
    {
        auto scope = tracker.track(QStringLiteral("extract"), QStringLiteral("/data/报告.docx"), QStringLiteral(".docx:docx_reader"));
        EXPECT_EQ(tracker.snapshot().size(), 1);
        clock = clock + 2.0;
    }
    EXPECT_TRUE(tracker.snapshot().isEmpty());
    EXPECT_THROW(tracker.run(QStringLiteral("extract"), QString(), QString(),
                             [this]() -> int {
                                 clock = clock + 0.3;
                                 throw Error(QStringLiteral("PermissionError"), QStringLiteral("拒绝访问"));
                             }),
                 Error);

    const QStringList lines = linesOf(env.path(QStringLiteral("activity.log")));
    ASSERT_EQ(lines.size(), 4);
    const QString time = QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    const QString expected[] = {
        time + QStringLiteral(R"(BEGIN \| Worker-7 \| extract \| 报告\.docx \| \.docx:docx_reader$)"),
        time + QStringLiteral(R"(END   \| Worker-7 \| extract \| 报告\.docx \| \.docx:docx_reader \| 2\.0s$)"),
        time + QStringLiteral(R"(BEGIN \| Worker-7 \| extract \| - \| -$)"),
        time + QStringLiteral(R"(ERROR \| Worker-7 \| extract \| - \| - \| 0\.3s \| PermissionError: 拒绝访问$)"),
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QRegularExpression(expected[i]).match(lines[i]).hasMatch()) << lines[i].toStdString();
}

TEST_F(ActivityTrackerTest, ReportsAStuckOperationOnceAfterTheThreshold)
{
    ActivityTracker tracker(options());
    {
        auto scope = tracker.track(QStringLiteral("extract"), QStringLiteral("/d/slow.pdf"), QStringLiteral(".pdf:mupdf"));
        for (double at : { 15.0, 60.0, 89.9 }) {
            clock = 1000.0 + at;
            tracker.watchOnce();
        }
        for (double at : { 100.0, 115.0, 130.0 }) {
            clock = 1000.0 + at;
            tracker.watchOnce();
        }
        clock = 1000.0 + 140.0;
    }
    const QStringList lines = linesOf(env.path(QStringLiteral("activity.log")));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("] STUCK | ")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" | slow.pdf | .pdf:mupdf | 100s"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("] END   | ")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" | 140.0s")));
    const QStringList appLog = linesOf(logger().appLogPath());
    EXPECT_EQ(appLog.filter(QStringLiteral("⏳ 疑似卡死")).size(), 1);
    EXPECT_EQ(appLog.filter(QStringLiteral("⏳ 疑似卡死")).value(0).section(QStringLiteral("] - "), 1),
              QStringLiteral("⏳ 疑似卡死: 线程 %1 处理 slow.pdf (extract/.pdf:mupdf) 已 100 秒未完成")
                  .arg(ThreadRegistry::currentName()));
}

TEST_F(ActivityTrackerTest, TheWatchdogThreadRunsAtItsInjectedInterval)
{
    auto o = options();
    o.startWatchdog = true;
    o.watchInterval = std::chrono::milliseconds(5);
    ActivityTracker tracker(o);
    auto scope = tracker.track(QStringLiteral("extract"), QStringLiteral("/d/hang.doc"));
    clock = clock + 95.0;
    QElapsedTimer waited;
    waited.start();
    while (linesOf(env.path(QStringLiteral("activity.log"))).size() < 2 && waited.elapsed() < 600'000)
        QThread::msleep(5);
    QThread::msleep(50);
    const QStringList lines = linesOf(env.path(QStringLiteral("activity.log")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("STUCK")));
    bool watchdogListed = false;
    for (const ThreadRecord& t : ThreadRegistry::liveThreads())
        watchdogListed = watchdogListed || (t.name == QStringLiteral("ActivityWatchdog") && t.daemon);
    EXPECT_TRUE(watchdogListed);
}

TEST_F(ActivityTrackerTest, TheBoardKeepsOneEntryPerThreadOldestFirst)
{
    ActivityTracker tracker(options());
    std::atomic<bool> entered { false };
    std::atomic<bool> release { false };
    std::thread other([&] {
        ThreadRegistry::Scope named(QStringLiteral("Older"), false);
        auto scope = tracker.track(QStringLiteral("extract"), QStringLiteral("/a/first.txt"));
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock = clock + 3.0;
    {
        ThreadRegistry::Scope named(QStringLiteral("Newer"), false);
        auto outer = tracker.track(QStringLiteral("outer"));
        {
            auto inner = tracker.track(QStringLiteral("inner"), QString(), QStringLiteral("detail"));
            const QStringList lines = tracker.snapshot();
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("  [Older] extract | /a/first.txt | - | 已运行 3.0s (始于 ")));
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  [Newer] inner | - | detail | 已运行 0.0s (始于 ")));
        }
        EXPECT_EQ(tracker.snapshot().size(), 1) << "the inner scope's end leaves the thread without an entry";
    }
    release = true;
    other.join();
    EXPECT_TRUE(tracker.snapshot().isEmpty());
}

TEST_F(ActivityTrackerTest, AnUnwritableLogLeavesTheBoardAndWatchdogWorking)
{
    auto o = options();
    writeFile(env.path(QStringLiteral("blocker")), "a file, not a folder");
    o.logPath = env.path(QStringLiteral("blocker/activity.log"));
    ActivityTracker tracker(o);
    const int result = tracker.run(QStringLiteral("extract"), QStringLiteral("/x/y.txt"), QString(), [&] {
        EXPECT_EQ(tracker.snapshot().size(), 1);
        clock = clock + 91.0;
        tracker.watchOnce();
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(tracker.snapshot().isEmpty());
    EXPECT_EQ(linesOf(logger().appLogPath()).filter(QStringLiteral("疑似卡死: 线程")).size(), 1);
    EXPECT_FALSE(QFile::exists(o.logPath));
}

TEST_F(ActivityTrackerTest, LinesReachTheFileAtOnceAndTheDiskInOneBackgroundSyncPerInterval)
{
    // Fault: every line was forced to disk before the work it announces could start, so a job of small
    // files spent most of its time waiting for the disk. And the other way: a sync that came only every
    // few intervals left that many seconds of lines unsynced.
    constexpr qint64 kIntervalMs = 300;
    auto o = options();
    o.syncInterval = std::chrono::milliseconds(kIntervalMs);
    std::mutex mutex;
    std::vector<qint64> syncedAt; // ms since the start, one per sync
    QElapsedTimer since;
    since.start();
    o.sync = [&](int fd) {
        EXPECT_GE(fd, 0);
        std::lock_guard lock(mutex);
        syncedAt.push_back(since.elapsed());
    };
    ActivityTracker tracker(o);
    const auto syncs = [&] {
        std::lock_guard lock(mutex);
        return syncedAt.size();
    };

    // Lines written over a second at least, ten scopes at least, and on until four syncs have come while
    // lines were written (minutes at most): each line is in the file as soon as its scope begins or ends.
    constexpr size_t kSyncsWhileWriting = 4;
    const auto writeUntil = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    int scopes = 0;
    while ((since.elapsed() < 1000 || scopes < 10 || syncs() < kSyncsWhileWriting) && std::chrono::steady_clock::now() < writeUntil) {
        { auto scope = tracker.track(QStringLiteral("extract"), QStringLiteral("/in/a.txt")); }
        ++scopes;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const qint64 writingMs = since.elapsed();
    const size_t whileWriting = syncs();
    const int written = linesOf(o.logPath).size();
    EXPECT_EQ(written, 2 * scopes);
    // About one sync per interval while lines were written, measured against the time they were written in:
    // however slowly this machine runs its threads, the writing lasted as long as the syncs took to come. A
    // sync every ten intervals gives a tenth of them; the bound lies halfway, at one per five intervals.
    ASSERT_GE(whileWriting, kSyncsWhileWriting) << "no four syncs in ten minutes of writing";
    EXPECT_GE(double(whileWriting - 1), double(writingMs) / (5 * kIntervalMs))
        << whileWriting << " syncs in " << writingMs << " ms of writing";

    // The lines of the last interval are synced at its end (here, however late the syncing thread runs, long
    // before ten intervals have passed); after that nothing is due.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (since.elapsed() < writingMs + 3000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t afterWriting = syncs();
    // One sync per interval with lines at most, far fewer than one per line.
    EXPECT_LE(afterWriting, size_t(writingMs / kIntervalMs + 2)) << written << " lines in " << writingMs << " ms";
    {
        std::lock_guard lock(mutex);
        for (size_t i = 1; i < syncedAt.size(); ++i)
            EXPECT_GE(syncedAt[i] - syncedAt[i - 1], kIntervalMs - 10) << "sync " << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(syncs(), afterWriting);

    // The exit hook syncs at once.
    tracker.flush();
    EXPECT_EQ(syncs(), afterWriting + 1);
}

} // namespace
} // namespace zev::test
