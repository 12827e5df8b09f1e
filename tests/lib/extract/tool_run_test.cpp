// Outside programs run with a time limit, and end when the work they serve is told to stop.
#include "extract/tool_run.h"

#include "common/abandonable_call.h"
#include "support/scoped_environment.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zev::test {

using namespace std::chrono_literals;

// Pins the fault where a program started by a call given up on ran on until its own time limit: the stop
// request ends it within a fraction of a second, as its time limit does, and either is reported.
TEST(ToolRunTest, AProgramIsKilledAtItsTimeLimitOrWhenItsWorkIsToldToStop)
{
    const ToolRun finished = runTool(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("echo done") }, 10s);
    EXPECT_TRUE(finished.succeeded());
    EXPECT_EQ(finished.standardOutput.trimmed(), QByteArray("done"));

    const auto started = std::chrono::steady_clock::now();
    const ToolRun late = runTool(QStringLiteral("/bin/sleep"), { QStringLiteral("30") }, 200ms);
    EXPECT_TRUE(late.timedOut);
    EXPECT_FALSE(late.stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // The stop comes once the program runs (it leaves a mark as it starts), however slowly it started.
    ScopedTestEnvironment env;
    const QString mark = env.path(QStringLiteral("started"));
    auto call = AbandonableCall<ToolRun>::start([mark] {
        return runTool(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("echo > \"$0\"; exec sleep 30"), mark }, 60s);
    });
    for (int i = 0; i < 6000 && !QFileInfo::exists(mark); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(QFileInfo::exists(mark)) << "the program never started";
    const auto abandoned = std::chrono::steady_clock::now();
    call->abandon();
    ASSERT_TRUE(call->wait(10s)) << "the program of a call given up on ran on";
    EXPECT_LT(std::chrono::steady_clock::now() - abandoned, 5s);
    const ToolRun stopped = call->take().value_or(ToolRun {});
    EXPECT_TRUE(stopped.started);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.timedOut);
    EXPECT_FALSE(stopped.succeeded());
    EXPECT_TRUE(AbandonedCalls::waitUntilNone(10s));
}

} // namespace zev::test
