#pragma once
// A headless App with the settings global, the embedded assets as the asset source and the
// action catalogue, and a window that shows whatever element a test builds.

#include <functional>

#include <gtest/gtest.h>

#include "actions.h"
#include "assets.h"
#include "framework/test_app.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::test {

// The root view: rebuilds the test's element on every frame.
struct Show {
    std::function<framework::AnyElement(framework::Window&, framework::App&)> build;
    framework::AnyElement render(framework::Window& window, framework::Context<Show>& cx)
    {
        return build(window, cx.app());
    }
};

class UiTest : public testing::Test {
protected:
    TempDir m_config_dir;
    ScopedEnv m_env{"ORV_CONFIG_DIR", m_config_dir.path().string()};
    framework::TestApp m_app;

    UiTest()
    {
        m_app.test_platform().set_asset_source(std::make_shared<EmbeddedAssets>());
        actions::register_all(m_app.actions());
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
    }

    const theme::Theme& theme() { return *m_app.global<settings::Settings>().theme(); }

    framework::Window& show(framework::Size size,
                            std::function<framework::AnyElement(framework::Window&, framework::App&)> build)
    {
        return m_app.open_test_window(size, [build = std::move(build)](framework::Window&, framework::App& app) {
            return framework::AnyView(app.new_entity<Show>([&](auto&) { return Show{build}; }));
        });
    }

    // The texts and SVG paths of the last frame, in paint order.
    static std::vector<std::string> painted(const framework::Window& window, std::string_view kind)
    {
        std::vector<std::string> found;
        for (const auto& record : window.elements()) {
            if (record.kind == kind)
                found.push_back(record.text);
        }
        return found;
    }
};

}  // namespace orv::test
