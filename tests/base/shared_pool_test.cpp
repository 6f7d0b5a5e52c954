#include "base/shared_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(SharedPool, RunsEveryJobOnceAndTheFirstOnTheCaller)
{
    for (const std::size_t count : {0, 1, 2, 5, 64}) {
        std::vector<std::atomic<int>> runs(count);
        std::thread::id first;
        run_at_once(count, [&](std::size_t i) {
            ++runs[i];
            if (i == 0)
                first = std::this_thread::get_id();
        });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << count << " jobs, job " << i;
        if (count > 0) {
            EXPECT_EQ(first, std::this_thread::get_id());
        }
    }
}

// Jobs that each wait until all of them have started, from calls nested in one another and
// made at once from several threads: every job needs a thread of its own.
TEST(SharedPool, JobsThatWaitOnEachOtherAllRunAtOnce)
{
    constexpr std::size_t outer = 3;
    constexpr std::size_t inner = 6;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    bool hung = false;
    const auto wait_for_all = [&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // A generous deadline only to turn a hang into a failure.
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == outer * inner; }))
            hung = true;
    };
    const auto nested = [&] {
        run_at_once(outer, [&](std::size_t) { run_at_once(inner, [&](std::size_t) { wait_for_all(); }); });
    };
    std::thread other(nested);
    run_at_once(2, [&](std::size_t) {});
    other.join();
    EXPECT_FALSE(hung);
    EXPECT_EQ(started, outer * inner);
}

}  // namespace
}  // namespace orv
