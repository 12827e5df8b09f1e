// The organise page's guards against late job signals and its progress clamp.
#include "ui/widgets/organise_job_gate.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zev;

TEST(ProgressGate, ClampsAndNeverPullsAFinishedBarBack)
{
    ProgressGate gate;
    const struct {
        double report;
        std::optional<int> shown;
    } rows[] = {{-5, 0}, {1, 1}, {42.9, 42}, {150, 100}, {40, std::nullopt}, {99.99, std::nullopt}, {100, 100}};
    for (const auto& row : rows)
        EXPECT_EQ(gate.accept(row.report), row.shown) << row.report;
    gate.reset();
    EXPECT_EQ(gate.accept(1), 1);
}

// Pins the fault where a result arriving after Cancel (or from a replaced job) re-entered the page.
TEST(AwaitedJob, OnlyTheMarkedLiveJobGetsThrough)
{
    AwaitedJob awaited;
    auto cancelled = std::make_unique<QObject>();
    awaited.wait_for(cancelled.get());
    EXPECT_TRUE(awaited.is_awaited(cancelled.get()));
    awaited.forget();
    EXPECT_FALSE(awaited.is_awaited(cancelled.get())); // its late result is dropped

    auto resumed = std::make_unique<QObject>();
    awaited.wait_for(resumed.get()); // a resumed job is the one the page waits for
    EXPECT_TRUE(awaited.is_awaited(resumed.get()));
    EXPECT_FALSE(awaited.is_awaited(cancelled.get()));
    EXPECT_FALSE(awaited.is_awaited(nullptr));
    resumed.reset();
    auto later = std::make_unique<QObject>();
    EXPECT_FALSE(awaited.is_awaited(later.get()));
}
