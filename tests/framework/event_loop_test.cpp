#include "framework/platform/event_loop.h"

#include <thread>

#include <gtest/gtest.h>

#include "framework/app.h"

using namespace orv::framework;

// On the real loop, background work runs on another thread and its result comes back to the
// main thread.
TEST(EventLoop, BackgroundResultReturnsToTheMainThread)
{
    int argc = 1;
    char name[] = "orv-test";
    char* argv[] = {name, nullptr};
    platform::EventLoop loop(argc, argv);
    App app(loop.make_dispatcher(2));

    const auto main_thread = std::this_thread::get_id();
    std::thread::id worker_thread;
    std::thread::id continuation_thread;
    auto task = app.background_spawn([&] {
                       worker_thread = std::this_thread::get_id();
                       return 41;
                   })
                    .then(app, [&](int value, App&) {
                        continuation_thread = std::this_thread::get_id();
                        loop.quit(value + 1);
                    });
    auto timeout = app.timer(std::chrono::seconds(30)).then(app, [&](App&) { loop.quit(99); });
    EXPECT_EQ(loop.run(), 42);
    EXPECT_NE(worker_thread, main_thread);
    EXPECT_EQ(continuation_thread, main_thread);
}
