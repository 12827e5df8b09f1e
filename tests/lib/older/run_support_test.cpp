#include "older/fixed_thread_pool.h"
#include "older/run_models.h"

#include "support/scripted_chat_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace zev::test {
namespace {

using namespace std::chrono_literals;

TEST(OlderRunModels, EachRunGivesAReusedThreadItsOwnModel)
{
    // Pins the fault of a process-wide thread-local slot: a pool thread reused by a second run would get the
    // first run's client (and key).
    auto script = std::make_shared<ChatScript>();
    older::FixedThreadPool pool(1);
    older::RunModels first([script] { return script->maker()(AIConfig{}); });
    older::RunModels second([script] { return script->maker()(AIConfig{}); });
    const ChatModelPtr a = pool.submit([&first] { return first.forCurrentThread(); }).get();
    const ChatModelPtr again = pool.submit([&first] { return first.forCurrentThread(); }).get();
    const ChatModelPtr b = pool.submit([&second] { return second.forCurrentThread(); }).get();
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    EXPECT_EQ(script->modelsMade(), 2);

    pool.submit([&first] { first.invalidateCurrentThread(); }).get();
    EXPECT_EQ(script->modelsClosed(), 1);
    EXPECT_NE(pool.submit([&first] { return first.forCurrentThread(); }).get(), a);
    second.clear();
    EXPECT_EQ(second.size(), 0);
    EXPECT_EQ(script->modelsClosed(), 2);

    older::RunModels failing([]() -> ChatModelPtr { throw Error(QStringLiteral("ValueError"), QStringLiteral("no model")); });
    EXPECT_THROW(failing.forCurrentThread(), Error);
    EXPECT_EQ(failing.size(), 0);
}

TEST(OlderThreadPool, RunsItemsInParallelAndNeverWaitsForAHangingOne)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::future<int> hanging;
    {
        older::FixedThreadPool pool(3);
        EXPECT_EQ(pool.workers(), 3);
        hanging = pool.submit([release] {
            while (!release->load())
                std::this_thread::sleep_for(1ms);
            return 1;
        });
        std::vector<std::future<std::thread::id>> ids;
        for (int i = 0; i < 6; ++i)
            ids.push_back(pool.submit([] {
                std::this_thread::sleep_for(5ms);
                return std::this_thread::get_id();
            }));
        std::set<std::thread::id> distinct;
        for (auto& id : ids)
            distinct.insert(id.get());
        EXPECT_LE(distinct.size(), 2u); // only the two free workers took items
        auto failing = pool.submit([]() -> int { throw Error(QStringLiteral("OSError"), QStringLiteral("x")); });
        EXPECT_THROW(failing.get(), Error);
    } // dropping the pool does not wait for the hanging item
    EXPECT_EQ(hanging.wait_for(0ms), std::future_status::timeout);
    release->store(true);
    EXPECT_EQ(hanging.get(), 1);

    older::FixedThreadPool stopped(1);
    stopped.shutdown();
    EXPECT_THROW(stopped.submit([] { return 0; }), Error);
}

} // namespace
} // namespace zev::test
