#pragma once
// A window showing one project tab (the search or the locations) over a real folder: the app set
// up with Linux keys, the embedded assets, the actions, the default bindings and settings, and a
// log of the tab's events as text.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions.h"
#include "config.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "support/temp_dir.h"

namespace orv::workspace::test {

template <class View>
struct TabHost {
    std::optional<framework::Entity<View>> view;
    std::vector<std::string> log;
    framework::Subscription events;
    framework::Div render(framework::Window&, framework::Context<TabHost>&)
    {
        auto shown = framework::div().id("host").size_full();
        if (view)
            std::move(shown).child_view(*view);
        return shown;
    }
};

template <class View>
class ProjectTabTest : public testing::Test {
protected:
    using Host = TabHost<View>;
    using Files = std::shared_ptr<const std::vector<std::string>>;

    explicit ProjectTabTest(framework::Size window_size)
    {
        app.set_key_platform(framework::KeyPlatform::Linux);
        app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
        actions::register_all(app.actions());
        (void)keymap::install(config::Config{}, app);
        app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        host = app.template new_entity<Host>([](auto&) { return Host{}; });
        window = &app.open_test_window(window_size,
                                       [&](framework::Window&, framework::App&) { return framework::AnyView(host); });
    }

    void add(const std::string& name, std::string_view content)
    {
        dir.write(name, content);
        listed.push_back(name);
    }
    Files files() const { return std::make_shared<const std::vector<std::string>>(listed); }

    // Shows the view that `make` creates and logs its events as `describe` tells them.
    template <class Make, class Describe>
    void show(Make make, Describe describe)
    {
        host.update(app, [&](Host& state, framework::Context<Host>& cx) {
            auto made = cx.template new_entity<View>([&](typename View::Cx& vcx) { return make(vcx); });
            state.events =
                cx.subscribe(made, [root = dir.path(), describe](Host& self, const typename View::Event& event, auto&) {
                    self.log.push_back(describe(event, root));
                });
            state.view = made;
            cx.notify();
        });
        app.run_until_parked();
    }

    const View& state() const { return host.read(app).view->read(app); }
    const std::vector<std::string>& log() const { return host.read(app).log; }
    template <class F>
    void with(F f)
    {
        host.read(app).view->update(app, [&](View& view, typename View::Cx& cx) { f(view, cx); });
        app.run_until_parked();
    }
    bool shows_text(std::string_view text) const
    {
        for (const auto& record : window->elements()) {
            if (record.kind == "text" && record.text == text)
                return true;
        }
        return false;
    }

    orv::test::TempDir dir;
    std::vector<std::string> listed;
    // The calls of the tab's background work, as each test describes them.
    std::vector<std::string> noted;
    framework::TestApp app;
    framework::Entity<Host> host;
    framework::Window* window = nullptr;
};

}  // namespace orv::workspace::test
