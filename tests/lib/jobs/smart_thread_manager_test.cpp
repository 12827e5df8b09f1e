#include "jobs/smart_thread_manager.h"

#include <gtest/gtest.h>

namespace zev::test {
namespace {

constexpr quint64 GiB = 1073741824ULL;

TEST(SmartThreadManager, BaseFromProcessorsAndMemory)
{
    struct Case {
        std::optional<int> cpus;
        std::optional<quint64> memory;
        int cpuCount;
        int base;
    };
    const Case cases[] = {
        {4, 8 * GiB, 4, 4},
        {8, 32 * GiB, 8, 8},
        {16, 32 * GiB, 16, 12},
        {16, 8 * GiB - 1, 16, 4},   // a little less than 8 GiB falls into the last row
        {6, 8 * GiB, 6, 6},
        {16, 16 * GiB, 16, 12},
        {16, 12 * GiB, 16, 8},
        {std::nullopt, 32 * GiB, 4, 4}, // no count reported: 4 processors
        {16, std::nullopt, 16, 4},      // no facility: the smaller of 4 and the count
        {2, std::nullopt, 2, 2},
        {1, 64 * GiB, 1, 1},
    };
    for (const Case& c : cases) {
        const SmartThreadManager m(c.cpus, c.memory);
        EXPECT_EQ(m.cpu_count(), c.cpuCount);
        EXPECT_EQ(m.optimal_workers(), c.base) << c.cpus.value_or(-1) << " cpus";
    }
}

TEST(SmartThreadManager, AdviceTableNeverBelowOne)
{
    struct Case {
        int base;
        const char* task;
        const char* complexity;
        int advice;
    };
    const Case cases[] = {
        {4, "file_scan", "medium", 2},         {4, "local_model", "complex", 2}, {4, "image_processing", "medium", 2},
        {4, "online_model", "medium", 4},      {12, "online_model", "simple", 10}, {12, "local_model", "simple", 8},
        {12, "local_model", "medium", 6},      {12, "local_model", "complex", 4}, {12, "image_processing", "x", 4},
        {12, "something", "medium", 12},       {1, "file_scan", "medium", 1},
        // A base of 1 halves to 0: the advice is raised to 1, so no pool starts without workers.
        {1, "local_model", "complex", 1},      {1, "image_processing", "medium", 1},
    };
    for (const Case& c : cases) {
        const SmartThreadManager m(c.base, 64 * GiB);
        ASSERT_EQ(m.optimal_workers(), c.base);
        for (int files : {0, 10, 100000})
            EXPECT_EQ(m.get_workers_for_task(QString::fromUtf8(c.task), files, QString::fromUtf8(c.complexity)), c.advice)
                << c.base << " " << c.task << " " << c.complexity;
    }
    EXPECT_GE(thread_manager().optimal_workers(), 1);
}

} // namespace
} // namespace zev::test
