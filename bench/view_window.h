#pragma once
// One view in a window of its own, with the installed default key map, real background threads
// and every frame drawn and rasterised on the main thread, which the benchmark drives itself.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "actions.h"
#include "config.h"
#include "framework/platform/test_platform.h"
#include "framework/window.h"
#include "keymap.h"
#include "loop_dispatcher.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace orv::bench {

// A key by its name; a single character also types itself.
inline framework::Keystroke stroke(std::string key)
{
    framework::Keystroke made;
    made.key = std::move(key);
    if (made.key.size() == 1)
        made.key_char = made.key;
    return made;
}

// `View` has `focus_handle()` and `loading()`; `make` creates it in the window.
template <class View>
struct ViewWindow {
    using Clock = std::chrono::steady_clock;
    using Make = std::function<framework::Entity<View>(framework::Window&, framework::App&)>;

    LoopDispatcher* loop = nullptr;
    std::unique_ptr<framework::App> app;
    framework::platform::TestPlatform* platform = nullptr;
    framework::Window* window = nullptr;
    std::optional<framework::Entity<View>> view;

    explicit ViewWindow(const Make& make)
    {
        auto owned = std::make_unique<LoopDispatcher>();
        loop = owned.get();
        app = std::make_unique<framework::App>(std::move(owned));
        auto headless = std::make_unique<framework::platform::TestPlatform>();
        headless->set_asset_source(std::make_shared<test::EmbeddedAssets>());
        app->set_platform(std::move(headless));
        platform = static_cast<framework::platform::TestPlatform*>(app->platform());
        platform->set_defer([this](std::function<void()> job) { loop->dispatch_main(std::move(job)); });
        app->set_key_platform(framework::KeyPlatform::Linux);
        actions::register_all(app->actions());
        (void)keymap::install(config::Config{}, *app);
        app->set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        framework::WindowOptions options;
        options.size = {1400, 900};
        window = &app->open_window(options, [&](framework::Window& w, framework::App& a) {
            view = make(w, a);
            return framework::AnyView(*view);
        });
        window->focus(state().focus_handle());
        settle();
    }
    // Kept out of line: inlined into a benchmark, g++ -O2 takes the empty view for an uninitialised one.
    [[gnu::noinline]] ~ViewWindow() { view.reset(); }

    const View& state() const { return view->read(*app); }
    void key(const std::string& name) { window->dispatch_input(framework::KeyDownEvent{stroke(name), false}); }
    void frame()
    {
        window->draw();
        platform->rasterize(window->scene(), window->viewport_size(), 1);
    }
    // Runs what is due now and draws a frame if one is wanted.
    void turn()
    {
        while (loop->run_due(Clock::now())) {
        }
        if (window->needs_draw())
            frame();
    }
    // Until the view's load has landed and nothing has happened for 100 ms.
    void settle()
    {
        auto quiet_since = Clock::now();
        while (state().loading() || Clock::now() - quiet_since < std::chrono::milliseconds(100)) {
            const bool ran = loop->run_due(Clock::now() + std::chrono::milliseconds(5)).has_value();
            if (window->needs_draw())
                frame();
            if (ran)
                quiet_since = Clock::now();
        }
    }
};

}  // namespace orv::bench
