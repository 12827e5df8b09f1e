#include "extract/readers/libreoffice/com_worker.h"

#include "extract/readers/libreoffice/office_automation.h"

#include "common/abandonable_call.h"
#include "common/current_stop.h"
#include "common/turn_waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <pthread.h>
#include <thread>

namespace zev::test {

namespace {

using namespace std::chrono_literals;

// A wait for what does happen: minutes, which cost nothing when all goes well.
constexpr auto kEventWait = 600s;
// The limit of a caller whose task must finish: past the time it waits queued in these tests, and still many
// times what a task that only returns costs on any machine.
constexpr double kOwnSeconds = 1;
constexpr auto kOwnLimit = 1s;
// How long such a caller's task waits queued behind another: several times its own limit.
constexpr auto kQueuedFor = 4 * kOwnLimit;

class FakeApplication final : public OfficeDocumentReader {
public:
    explicit FakeApplication(int serial, std::atomic<int>* quits) : serial(serial), m_quits(quits) {}
    void quit() override { ++*m_quits; }
    QString readDocumentText(const QString&) override { return {}; }
    std::vector<AutomationSheet> readWorkbook(const QString&, int) override
    {
        if (failWorkbook)
            throw Error(QStringLiteral("OSError"), QStringLiteral("the workbook is locked"));
        AutomationSheet data { QStringLiteral("Data"), false, {}, true, std::nullopt, { { "a", "", "c" }, { "", "" }, { "d", "e" } } };
        AutomationSheet single { QStringLiteral("One"), false, {}, true, QStringLiteral("42"), {} };
        AutomationSheet broken { QStringLiteral("Bad"), true, QStringLiteral("gone"), false, std::nullopt, {} };
        AutomationSheet empty { QStringLiteral("Blank"), false, {}, true, std::nullopt, {} };
        return { data, single, broken, empty };
    }
    Workbook readSheets(const QString&, int, int) override { return {}; }
    std::vector<AutomationSlide> readPresentation(const QString&, int, int* count) override
    {
        *count = 0;
        return {};
    }
    const int serial;
    bool failWorkbook = false;

private:
    std::atomic<int>* m_quits;
};

class FakePlatform final : public OfficeAutomationPlatform {
public:
    Status initializeThread() override { return Status::success(); }
    std::shared_ptr<OfficeApplication> createApplication(const QString& progId) override
    {
        created << progId;
        auto app = std::make_shared<FakeApplication>(int(created.size()), &quits);
        last = app;
        return app;
    }
    void releaseLeftovers() override { ++cleanUps; }
    void uninitializeThread() override { uninitialized = true; }

    QStringList created; // touched only on the worker thread while tasks run
    std::shared_ptr<FakeApplication> last;
    std::atomic<int> quits { 0 };
    std::atomic<int> cleanUps { 0 };
    std::atomic<bool> uninitialized { false };
};

// A gate a task waits on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable signal;
    bool open = false;
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        signal.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        signal.wait(lock, [&] { return open; });
    }
};

// Holds the worker's thread with a task that waits for `gate`, from a thread of its own; returns once that task runs.
std::thread holdWorker(COMWorker& worker, Gate& gate)
{
    auto running = std::make_shared<std::atomic<bool>>(false);
    std::thread holder([&worker, &gate, running] {
        worker.submit([&gate, running](COMWorker&) {
            *running = true;
            gate.wait();
            return 0;
        }, 600);
    });
    while (!*running)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return holder;
}

} // namespace

TEST(COMWorkerTest, RunsTasksOneAtATimeInSubmissionOrderOnItsOwnNamedThread)
{
    auto platform = std::make_shared<FakePlatform>();
    auto worker = COMWorker::create(platform);
    Gate gate;
    std::atomic<bool> firstStarted { false };
    std::vector<int> order; // written only on the worker thread
    std::thread first([&] {
        worker->submit([&](COMWorker&) {
            firstStarted = true;
            gate.wait();
            order.push_back(1);
            return 0;
        });
    });
    while (!firstStarted)
        std::this_thread::yield();
    std::thread second([&] { worker->submit([&](COMWorker&) { order.push_back(2); return 0; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the second task now waits behind the first
    gate.release();
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(platform->cleanUps.load(), 2);

    const auto threadOf = [](COMWorker&) {
        char name[32] = { 0 };
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::make_pair(std::this_thread::get_id(), std::string(name));
    };
    const auto a = worker->submit(threadOf);
    const auto b = worker->submit(threadOf);
    EXPECT_EQ(a.second, "COM-Worker");
    EXPECT_EQ(a.first, b.first);
    EXPECT_NE(a.first, std::this_thread::get_id());
}

TEST(COMWorkerTest, GivesUpWaitingAfterTheLimitWhileTheTaskRunsOn)
{
    // A task still queued when its limit passes never runs, so a loaded machine that starts the task later than
    // its limit shows nothing of the running task: the limit grows until the task was running when it passed.
    for (const double limit : {0.05, 0.5, 5.0, 50.0}) {
        SCOPED_TRACE(limit);
        auto worker = COMWorker::create(std::make_shared<FakePlatform>());
        Gate gate;
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        try {
            worker->submit(
                [&gate, started, finished](COMWorker&) {
                    *started = true;
                    gate.wait();
                    *finished = true;
                    return QStringLiteral("late");
                },
                limit);
            FAIL() << "expected a time-out";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), QStringLiteral("Timeout"));
            if (limit == 0.05) {
                EXPECT_EQ(error.text(), QStringLiteral("COM 任务超时 (0.05s)"));
            }
        }
        EXPECT_FALSE(*finished);
        gate.release();
        // The next task runs after the late one ended.
        EXPECT_EQ(worker->submit([](COMWorker&) { return 7; }), 7);
        if (!*started)
            continue;
        EXPECT_TRUE(*finished);
        return;
    }
    FAIL() << "the task never started within its limit";
}

// Pins the fault where an office task went on after its caller had given up (a hung read held the office thread
// to its own limit while every later file waited behind it): the task is told to stop when its caller stops
// waiting, by the caller's own stop or by the wait's limit, and a task given up on while still queued never runs.
TEST(COMWorkerTest, ATaskGivenUpOnIsToldToStopAndAQueuedOneNeverRuns)
{
    auto worker = COMWorker::create(std::make_shared<FakePlatform>());
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto heardStop = std::make_shared<std::atomic<bool>>(false);
    // A read that ends only when it is told to stop.
    const auto hangingRead = [started, heardStop](COMWorker&) {
        *started = true;
        const std::stop_token stop = currentStopToken();
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *heardStop = true;
        return 0;
    };

    auto call = AbandonableCall<int>::start([worker, hangingRead] { return worker->submit(hangingRead, 600); });
    while (!*started)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    call->abandon();
    ASSERT_TRUE(call->wait(kEventWait)) << "the caller's stop did not end its wait";
    try {
        call->take();
        FAIL() << "a task given up on gave its caller a result";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("Timeout"));
    }
    EXPECT_EQ(worker->submit([](COMWorker&) { return 1; }, 600), 1);
    EXPECT_TRUE(*heardStop);

    *started = false;
    *heardStop = false;
    EXPECT_THROW(worker->submit(hangingRead, 0.2), Error);
    EXPECT_TRUE(*started);
    EXPECT_EQ(worker->submit([](COMWorker&) { return 2; }, 600), 2);
    EXPECT_TRUE(*heardStop) << "a task past its caller's limit was not told to stop";

    Gate gate;
    auto queuedRan = std::make_shared<std::atomic<bool>>(false);
    std::thread blocker = holdWorker(*worker, gate);
    EXPECT_THROW(worker->submit([queuedRan](COMWorker&) { *queuedRan = true; return 0; }, 0.05), Error);
    gate.release();
    blocker.join();
    EXPECT_EQ(worker->submit([](COMWorker&) { return 3; }, 600), 3);
    EXPECT_FALSE(*queuedRan) << "a task given up on while queued still ran";
}

// Pins the fault where files that started together timed out together while one of them held the office thread:
// a task's time in the queue behind another caller's task does not count against its caller's own limit, a
// task that runs does, and a stop still ends a queued task's wait at once.
TEST(COMWorkerTest, TimeQueuedBehindAnotherTaskIsNotTheCallersOwn)
{
    auto worker = COMWorker::create(std::make_shared<FakePlatform>());
    Gate gate;
    std::thread blocker = holdWorker(*worker, gate);

    // Queued behind the blocker past its own short limit, and still waited for.
    const auto submitCounted = [worker](std::shared_ptr<TurnWaits> turns, std::function<int(COMWorker&)> task) {
        return AbandonableCall<int>::start([worker, turns, task] {
            const CurrentTurnWaitsScope scope(turns);
            return worker->submit(task, 600);
        });
    };
    auto queuedTurns = std::make_shared<TurnWaits>();
    auto queued = submitCounted(queuedTurns, [](COMWorker&) { return 7; });
    auto waited = std::async(std::launch::async, [&] { return waitForOwnTime(*queued, kOwnLimit, *queuedTurns); });
    EXPECT_EQ(waited.wait_for(kQueuedFor), std::future_status::timeout) << "the time queued counted against the caller's limit";
    EXPECT_TRUE(queuedTurns->waiting());

    // A stop reaches a queued task at once: its caller's wait ends and the task never runs.
    auto stoppedTurns = std::make_shared<TurnWaits>();
    auto stoppedRan = std::make_shared<std::atomic<bool>>(false);
    auto stopped = submitCounted(stoppedTurns, [stoppedRan](COMWorker&) { *stoppedRan = true; return 0; });
    while (!stoppedTurns->waiting())
        std::this_thread::sleep_for(5ms);
    stopped->abandon();
    EXPECT_TRUE(waitForOwnTime(*stopped, kEventWait, *stoppedTurns)) << "the stop did not end a queued task's wait";
    EXPECT_THROW(stopped->take(), Error);
    EXPECT_FALSE(stoppedTurns->waiting());

    gate.release();
    blocker.join();
    ASSERT_EQ(waited.wait_for(kEventWait), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(queued->take(), 7);
    EXPECT_FALSE(queuedTurns->waiting());
    EXPECT_GE(queuedTurns->total(), kQueuedFor);
    EXPECT_FALSE(*stoppedRan) << "a task stopped while queued still ran";

    // The time a task runs is its caller's own: a hung task runs out of the limit.
    Gate hang;
    auto runningTurns = std::make_shared<TurnWaits>();
    auto running = submitCounted(runningTurns, [&hang](COMWorker&) { hang.wait(); return 0; });
    EXPECT_FALSE(waitForOwnTime(*running, kOwnLimit, *runningTurns));
    running->abandon();
    hang.release();
    EXPECT_TRUE(running->wait(kEventWait));
}

// Pins the fault where a file queued behind another file's hung office task, its own limit standing still, ran out
// of its task's limit instead ("COM 任务超时 (120s)" with no text): where the caller's own limit stands still
// while its task is queued, the task's limit does too, and counts from the task's start; a caller whose limit
// does not stand still keeps the limit counted from the submission.
TEST(COMWorkerTest, ATaskQueuedForACallerWhoseLimitStandsStillKeepsItsWholeLimit)
{
    auto worker = COMWorker::create(std::make_shared<FakePlatform>());

    // Queued behind a blocker far longer than its own limit, and still run.
    Gate gate;
    std::thread blocker = holdWorker(*worker, gate);
    auto turns = std::make_shared<TurnWaits>();
    auto queued = AbandonableCall<int>::start([worker, turns] {
        const CurrentTurnWaitsScope scope(turns);
        return worker->submit([](COMWorker&) { return 7; }, kOwnSeconds);
    });
    EXPECT_FALSE(queued->wait(kQueuedFor)) << "the queued task's limit ran while it waited its turn";
    gate.release();
    blocker.join();
    ASSERT_TRUE(queued->wait(kEventWait));
    EXPECT_EQ(queued->take(), 7);

    // Once it runs, its limit counts: a hung task times out after it.
    Gate hang;
    auto hung = AbandonableCall<int>::start([worker, turns, &hang] {
        const CurrentTurnWaitsScope scope(turns);
        return worker->submit([&hang](COMWorker&) { hang.wait(); return 0; }, kOwnSeconds);
    });
    ASSERT_TRUE(hung->wait(kEventWait)) << "a running task's limit did not count";
    try {
        hung->take();
        ADD_FAILURE() << "the hung task gave a result";
    } catch (const Error& error) {
        EXPECT_EQ(error.text(), QStringLiteral("COM 任务超时 (1s)"));
    }
    hang.release();

    // Without turn waits the limit counts from the submission, as before.
    Gate second;
    std::thread secondBlocker = holdWorker(*worker, second);
    EXPECT_THROW(worker->submit([](COMWorker&) { return 0; }, kOwnSeconds), Error);
    second.release();
    secondBlocker.join();
}

TEST(COMWorkerTest, PassesATasksFailureOnUnchanged)
{
    auto worker = COMWorker::create(std::make_shared<FakePlatform>());
    try {
        worker->submit([](COMWorker&) -> int { throw Error(QStringLiteral("PermissionError"), QStringLiteral("locked by another user")); });
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), QStringLiteral("PermissionError"));
        EXPECT_EQ(error.text(), QStringLiteral("locked by another user"));
    }
    EXPECT_THROW(worker->submit([](COMWorker&) -> int { throw std::out_of_range("index"); }), std::out_of_range);
    EXPECT_EQ(worker->submit([](COMWorker&) { return QStringLiteral("fine"); }), QStringLiteral("fine"));
}

TEST(COMWorkerTest, ReusesAnApplicationUntilATaskDropsIt)
{
    auto platform = std::make_shared<FakePlatform>();
    auto worker = COMWorker::create(platform);
    std::atomic<int> configured { 0 };
    const auto serialOfWord = [&](COMWorker& w) {
        auto app = w.get_app(kWordProgId, [&](OfficeApplication&) { ++configured; });
        return static_cast<FakeApplication&>(*app).serial;
    };
    EXPECT_EQ(worker->submit(serialOfWord), 1);
    EXPECT_EQ(worker->submit(serialOfWord), 1);
    EXPECT_EQ(configured.load(), 1);
    worker->submit([](COMWorker& w) { w.drop_app(kWordProgId); });
    EXPECT_EQ(platform->quits.load(), 1);
    EXPECT_EQ(worker->submit(serialOfWord), 2);
    EXPECT_EQ(configured.load(), 2);

    // The stop request quits what is cached and ends the thread's apartment.
    worker->requestStop();
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (!platform->uninitialized && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(platform->uninitialized);
    EXPECT_EQ(platform->quits.load(), 2);
}

TEST(COMWorkerTest, ExcelTaskLayoutAndDropAfterFailure)
{
    auto platform = std::make_shared<FakePlatform>();
    auto worker = COMWorker::create(platform);
    const QString text = worker->submit([](COMWorker& w) { return excelTask(w, QStringLiteral("/tmp/book.xls")); });
    EXPECT_EQ(text, QStringLiteral("工作表: Data\na |  | c\nd | e\n\n\n工作表: One\n42\n\n\n工作表: Blank\n"));

    worker->submit([&](COMWorker& w) { static_cast<FakeApplication&>(*w.get_app(kExcelProgId)).failWorkbook = true; });
    EXPECT_THROW(worker->submit([](COMWorker& w) { return excelTask(w, QStringLiteral("/tmp/book.xls")); }), Error);
    EXPECT_EQ(platform->quits.load(), 1); // the failed task dropped Excel
    EXPECT_EQ(worker->submit([](COMWorker& w) { return excelTask(w, QStringLiteral("/tmp/book.xls")); }), text);
    EXPECT_EQ(platform->created.size(), 2);
}

} // namespace zev::test
