// Outside programs run with a time limit, and end when the work they serve is told to stop.
#include "extract/tool_run.h"

#include "common/abandonable_call.h"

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

    auto call = AbandonableCall<ToolRun>::start([] { return runTool(QStringLiteral("/bin/sleep"), { QStringLiteral("30") }, 60s); });
    std::this_thread::sleep_for(200ms);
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
