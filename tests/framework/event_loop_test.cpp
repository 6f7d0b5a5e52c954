/*
 * Runs on the real Qt event loop and platform rather than a test clock. One test sends work to
 * another thread and ends the loop from its continuation; the other sets menus and a window icon,
 * then looks through the files mapped into the process for image plugins. Both create the
 * EventLoop before anything that depends on it, from arguments held in locals that outlive it.
 */
#include "framework/platform/event_loop.h"

#include <fstream>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/platform/qt_platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QThreadPool>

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
                        // The exit value carries the result out of run: 41 + 1 = 42, which cannot
                        // be mistaken for the 99 of the timeout.
                        loop.quit(value + 1);
                    });
    // Ends the loop if the result never comes back, so the test fails instead of hanging. The task
    // needs a name, because dropping it would cancel the timer.
    auto timeout = app.timer(std::chrono::seconds(30)).then(app, [&](App&) { loop.quit(99); });
    EXPECT_EQ(loop.run(), 42);
    EXPECT_NE(worker_thread, main_thread);
    EXPECT_EQ(continuation_thread, main_thread);
}

namespace {

// Linux lists the files mapped into a process in /proc/self/maps, and Qt keeps its image plugins
// in a directory named imageformats, so a loaded plugin shows up there by its path.
bool image_plugin_loaded()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/imageformats/") != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Neither the menus nor the window icon load the image-format plugins, which the first window
// would otherwise wait for; the icon still decodes.
TEST(EventLoop, MenusAndWindowIconLoadNoImagePlugin)
{
    int argc = 1;
    char name[] = "orv-test";
    char* argv[] = {name, nullptr};
    platform::EventLoop loop(argc, argv);
    if (image_plugin_loaded())
        GTEST_SKIP() << "an earlier test in this process loaded them";
    auto qt = platform::make_qt_platform();
    qt->set_menus({Menu{"File", {MenuItem{"Quit", std::make_shared<NoAction>()}}, std::nullopt}}, [](const Action&) {});
    // One red pixel.
    static constexpr unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    ASSERT_TRUE(qt->set_application_icon(std::as_bytes(std::span(png))));
    // Work on the thread pool could load a plugin late. Waiting for it and then handling the
    // posted events brings any such load ahead of the checks.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    EXPECT_FALSE(image_plugin_loaded());
}
