// The work of a pool item hears the pool's stop and its own time-out: an outside program it runs (here
// through the readers' own runTool) is ended with it instead of running on after its outcome was dropped.
#include "engine/worker_pool.h"

#include "extract/tool_run.h"

#include "support/process_status.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace zev;
using namespace std::chrono_literals;

namespace {

// Far beyond every wait of these tests: a program still running at the end was not told to stop.
constexpr auto kProgramSeconds = "600";
// How long the ended programs may take to be gone: minutes, far more than any machine needs, far less than the
// programs' own run.
constexpr auto kGoneWithin = 120s;

struct ProgramRuns {
    std::atomic_int ended{0};
    std::atomic_int stopped{0}; // ended because their work was told to stop
};

// An item's work: a program that runs for ten minutes, run the way an extraction runs its tools.
auto longProgram(std::shared_ptr<ProgramRuns> runs)
{
    return [runs](const int&) {
        const ToolRun run = runTool(QStringLiteral("/bin/sleep"), { QString::fromLatin1(kProgramSeconds) }, 1200s);
        if (run.stopped)
            ++runs->stopped;
        ++runs->ended;
        return run.succeeded();
    };
}

// The programs of these tests that still run: another child of the process (a LibreOffice an earlier test of
// the same run keeps) is not theirs.
qsizetype runningPrograms()
{
    qsizetype count = 0;
    for (const qint64 child : zev::test::runningChildren()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith("/bin/sleep"))
            ++count;
    }
    return count;
}

bool waitForPrograms(qsizetype count)
{
    const auto until = std::chrono::steady_clock::now() + 600s;
    while (runningPrograms() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    return runningPrograms() >= count;
}

// How long it took until none of these tests' programs ran, at most `limit`; nothing when some still ran then.
std::optional<std::chrono::milliseconds> waitUntilProgramsEnd(std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (runningPrograms() == 0)
            return waited;
        if (waited >= limit)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

WorkerPool::Timing shortPolls()
{
    WorkerPool::Timing timing;
    timing.pollInterval = 10ms;
    timing.reclaimMemory = [] {};
    return timing;
}

} // namespace

// Pins the fault where a cancelled job's pool returned while the programs its items had started ran on to
// their own limits (both still ran seconds later): the cancel tells every item in flight to stop, and the
// programs are gone at once.
TEST(WorkerPoolStop, ACancelEndsTheProgramsOfTheItemsInFlight)
{
    WorkerPool pool(2, QStringLiteral("t"), shortPolls());
    const auto runs = std::make_shared<ProgramRuns>();
    std::thread cancel([&pool] {
        if (waitForPrograms(2))
            std::this_thread::sleep_for(500ms);
        pool.request_stop();
    });
    const auto results = pool.map(longProgram(runs), std::vector<int> { 1, 2, 3 }, 600s);
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.join();
    EXPECT_TRUE(results.empty());

    const auto gone = waitUntilProgramsEnd(kGoneWithin);
    ASSERT_TRUE(gone.has_value()) << runningPrograms() << " programs still run "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled).count()
                                  << " ms after the cancel";
    std::cout << "[ figure ] programs gone " << gone->count() << " ms after the pool returned\n";
    const auto until = std::chrono::steady_clock::now() + kGoneWithin;
    while (runs->ended.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs->stopped.load(), 2) << "a program ended otherwise than by the stop";
    EXPECT_EQ(runs->ended.load(), 2) << "the third item started after the cancel";
}

// Pins the fault where an item past its limit was reported as timed out while its program ran on: the
// time-out tells that item's work to stop, and the item after it still runs to its end.
TEST(WorkerPoolStop, AnItemPastItsLimitHasItsProgramEnded)
{
    WorkerPool pool(1, QStringLiteral("t"), shortPolls());
    const auto runs = std::make_shared<ProgramRuns>();
    const auto quickProgram = [] {
        return runTool(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("exit 0") }, 120s).succeeded();
    };
    // The limit runs out for the long program by construction; the next item's program gets many times what
    // one costs on this machine now.
    const auto measured = std::chrono::steady_clock::now();
    ASSERT_TRUE(quickProgram());
    const auto limit = std::max<std::chrono::milliseconds>(1500ms,
        20 * std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - measured));
    std::chrono::steady_clock::time_point reported;
    const auto results = pool.map(
        [hang = longProgram(runs), quickProgram](const int& item) {
            if (item == 1)
                return hang(item);
            return quickProgram();
        },
        std::vector<int> { 1, 2 }, limit, [&reported](const int& item, const WorkerResult<int, bool>&) {
            if (item == 1)
                reported = std::chrono::steady_clock::now();
        });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].timed_out);
    EXPECT_TRUE(results[1].success() && results[1].result.value_or(false)) << "the next item did not run its program";

    const auto gone = waitUntilProgramsEnd(kGoneWithin);
    ASSERT_TRUE(gone.has_value()) << "the program of the timed-out item still runs "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reported).count()
                                  << " ms after its time-out";
    std::cout << "[ figure ] program gone "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reported).count()
              << " ms after its time-out\n";
    // The program is gone before its abandoned item has counted how it ended.
    const auto until = std::chrono::steady_clock::now() + kGoneWithin;
    while (runs->ended.load() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs->stopped.load(), 1);
}
