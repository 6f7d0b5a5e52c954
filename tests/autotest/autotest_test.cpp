/*
 * Checks that script text parses into the right steps and that running those steps has the right
 * effects at the right virtual times. Host opens a test window holding a focused Recorder, starts
 * the script in it and moves the clock by hand. Keys seen by the Recorder and calls to the dump
 * and quit hooks go into one shared log, so their order relative to each other is kept. Host then
 * rewrites the key times to count from the start, and the tests compare the result with the
 * expected entries.
 */
#include "autotest/autotest.h"

#include <memory>

#include <gtest/gtest.h>

#include "framework/platform/test_platform.h"
#include "framework/test_app.h"

namespace orv::autotest {
namespace {

namespace fw = orv::framework;
using namespace std::chrono_literals;

// Records each key that reaches it, with the virtual time it arrived.
struct Recorder {
    // Must be the handle that Host focuses, or the keys would not reach this view.
    fw::FocusHandle focus;
    std::shared_ptr<std::vector<std::string>> log;
    fw::Div render(fw::Window&, fw::Context<Recorder>&)
    {
        return fw::div()
            .id("recorder")
            .size_full()
            .track_focus(focus)
            .on_key_down([log = log](const fw::KeyDownEvent& event, fw::Window& window, fw::App& app) {
                // The cast holds only because Host always runs a TestApp, whose clock is the
                // virtual one.
                const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                    static_cast<fw::TestApp&>(app).now().time_since_epoch());
                // The entry reads keystroke, bar, typed character, at sign, milliseconds. A
                // shortcut that types nothing leaves the middle empty, as in "ctrl-s|@1000". The
                // bar is also how run() recognises a key entry.
                log->push_back(event.keystroke.to_string() + "|" + event.keystroke.key_char.value_or("") + "@" +
                               std::to_string(at.count()));
                (void)window;
            });
    }
};

// The window pointer is borrowed from app, and the hooks capture this, so a Host must stay in
// place while its script runs.
struct Host {
    fw::TestApp app;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    fw::Window* window = nullptr;
    std::chrono::milliseconds origin{};

    Host()
    {
        // Fixes the key mapping whatever machine runs the tests: cmd-s in a script arrives as
        // ctrl-s.
        app.set_key_platform(fw::KeyPlatform::Linux);
        window = &app.open_test_window({400, 300}, [this](fw::Window& w, fw::App& a) {
            auto focus = w.focus_handle();
            w.focus(focus);
            return fw::AnyView(a.new_entity<Recorder>([&](auto&) { return Recorder{focus, log}; }));
        });
        app.run_until_parked();
        // Taken once the window has settled, so that opening it does not count towards the
        // script's times.
        origin = std::chrono::duration_cast<std::chrono::milliseconds>(app.now().time_since_epoch());
    }
    Hooks hooks()
    {
        // These entries carry relative times already and have no bar, so run() leaves them as they
        // are. A dump path in a test must therefore not contain one.
        return {[this](const std::filesystem::path& path, fw::WindowId, fw::App& a) {
                    log->push_back("dump " + path.string() + "@" + std::to_string(elapsed(a)));
                },
                [this](fw::App& a) { log->push_back("quit@" + std::to_string(elapsed(a))); }};
    }
    long elapsed(fw::App& a) const
    {
        return static_cast<long>((std::chrono::duration_cast<std::chrono::milliseconds>(
                                      static_cast<fw::TestApp&>(a).now().time_since_epoch()) -
                                  origin)
                                     .count());
    }
    // Runs the script to its end on the virtual clock, in 1 ms steps.
    std::vector<std::string> run(std::string script)
    {
        start(std::move(script), window->id(), app, hooks());
        // Covers 5 virtual seconds, so a script must finish within that. Work due now runs before
        // the clock moves, which is why a first key is logged at 0.
        for (int i = 0; i < 5000; ++i) {
            app.run_until_parked();
            app.advance_clock(1ms);
        }
        std::vector<std::string> out;
        for (auto entry : *log) {
            // Key times are absolute: make them relative to the start.
            const auto at = entry.rfind('@');
            // With an origin of 20, "a|a@35" becomes "a|a@15". The search for the at sign starts
            // from the end, since the key itself may be one.
            if (entry.find('|') != std::string::npos)
                entry = entry.substr(0, at + 1) + std::to_string(std::stol(entry.substr(at + 1)) - origin.count());
            out.push_back(entry);
        }
        return out;
    }
};

TEST(AutotestScript, ParsesEachStep)
{
    // A wait that is empty, negative, too large or not a number falls back to 500 ms. A bad resize
    // stays a step but carries no size. Step names are case-sensitive, and blank steps are
    // dropped.
    const struct {
        std::string_view script;
        std::vector<Step> steps;
    } cases[] = {
        {"wait:1000; keys:cmd-s; quit", {step::Wait{1000ms}, step::Keys{{"cmd-s"}}, step::Quit{}}},
        {"wait:abc", {step::Wait{500ms}}},
        {"wait:", {step::Wait{500ms}}},
        {"wait:+20", {step::Wait{20ms}}},
        {"wait:-5", {step::Wait{500ms}}},
        {"wait:99999999999999999999999", {step::Wait{500ms}}},
        {"type: a", {step::Type{" a"}}},
        {"type:", {step::Type{""}}},
        {"wait", {step::Unknown{"wait"}}},
        {"resize:800x600", {step::Resize{fw::Size{800, 600}}}},
        {"resize:800 x 600", {step::Resize{std::nullopt}}},
        {"resize:0x600", {step::Resize{std::nullopt}}},
        {"resize:800", {step::Resize{std::nullopt}}},
        {";; activate ;", {step::Activate{}}},
        {"dump: /tmp/a.json ", {step::Dump{"/tmp/a.json"}}},
        {"Quit", {step::Unknown{"Quit"}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.script), c.steps) << c.script;
}

TEST(AutotestScript, RunsOnTheVirtualClock)
{
    // Each key sent by keys takes 30 ms and each typed character 15 ms. In the last row a is sent
    // at 0 and b at 30, so the dump comes at 60; nonsense-key and Quit log nothing and take no
    // time. The quit hook only logs, so z still arrives after it.
    const struct {
        std::string_view script;
        std::vector<std::string> log;
    } cases[] = {
        // The save keystroke after one second, then quit after its 30 ms pause.
        {"wait:1000; keys:cmd-s; quit", {"ctrl-s|@1000", "quit@1030"}},
        {"wait:abc; quit", {"quit@500"}},
        {"wait:; quit", {"quit@500"}},
        // The text after the colon is not trimmed: a space first, then a, 15 ms apart.
        {"type: a; quit", {"space| @0", "a|a@15", "quit@30"}},
        {"keys:a nonsense-key b; dump:/tmp/d.json; Quit; quit; keys:z",
         {"a|a@0", "b|b@30", "dump /tmp/d.json@60", "quit@60", "z|z@60"}},
    };
    for (const auto& c : cases) {
        // A new Host for each case gives it an empty log and its own origin.
        Host host;
        EXPECT_EQ(host.run(std::string(c.script)), c.log) << c.script;
    }
}

TEST(AutotestScript, ResizesOnlyForAPlainPositiveSize)
{
    for (const std::string_view script : {"resize:800x600", "resize:800 x 600", "resize:0x600", "resize:800"}) {
        Host host;
        host.run(std::string(script));
        const bool resized = script == "resize:800x600";
        // A refused size must leave the window at the 400 by 300 that Host opened it with.
        const auto expected = resized ? fw::Size{800, 600} : fw::Size{400, 300};
        EXPECT_EQ(host.window->viewport_size(), expected) << script;
    }
}

}  // namespace
}  // namespace orv::autotest
