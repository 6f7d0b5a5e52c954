/*
 * Opens the About window through the app's actions on a test platform and checks what a user would
 * see: one reused window, live updater text, keys that close it and accents that follow the theme.
 * Each test that needs a window builds its own host, which registers actions, keymap and settings
 * first. Dispatching through the host also drains the queued work, so the assertions look at a
 * settled app.
 */
#include "about/about.h"

#include <memory>

#include <gtest/gtest.h>

#include "actions.h"
#include "framework/platform/test_platform.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "ui/icons.h"
#include "updater/presentation.h"
#include "updater/updater.h"

namespace orv::about {
namespace {

namespace fw = orv::framework;

struct Host {
    fw::TestApp app;
    Host()
    {
        // Chosen before the keymap is installed, so the ctrl-w test does not depend on the system
        // that runs it.
        app.set_key_platform(fw::KeyPlatform::Linux);
        actions::register_all(app.actions());
        keymap::install({}, app);
        app.set_global(settings::Settings({}, std::nullopt, theme::Appearance::Dark));
        register_actions(app);
    }
    void dispatch(const fw::Action& action)
    {
        app.dispatch_global_action(action);
        app.run_until_parked();
    }
    std::vector<fw::Window*> about_windows() const
    {
        // Windows are recognised by a laid-out element with the id "about", so one that has not
        // been laid out yet is not counted.
        std::vector<fw::Window*> out;
        for (auto* window : app.windows())
            if (window->element_bounds("about"))
                out.push_back(window);
        return out;
    }
    // The colour of the first glyph run painted inside the element.
    std::optional<fw::Color> text_color_of(fw::Window& window, std::string_view id) const
    {
        // An id that is not on screen gives no bounds, and the search then ends with no colour. A
        // run counts by its origin, not by its full extent.
        const auto bounds = window.element_bounds(id);
        for (const auto& layer : window.scene().layers())
            for (const auto& item : layer)
                if (const auto* run = std::get_if<fw::GlyphRunPrimitive>(&item.primitive);
                    run && bounds && bounds->contains(run->origin))
                    return run->color;
        return std::nullopt;
    }
};

TEST(AboutWindow, OpensOnceAndActivatesTheOneThatExists)
{
    Host host;
    host.dispatch(actions::app::About{});
    // Deactivated between the two actions, so the window can be active at the end only because the
    // second one activated it.
    host.app.test_platform().windows().front()->set_active(false);
    host.dispatch(actions::app::About{});
    ASSERT_EQ(host.about_windows().size(), 1u);
    auto* opened = host.about_windows().front();
    EXPECT_TRUE(opened->is_active());
    EXPECT_EQ(host.app.test_platform().windows().front()->title(), "About Orv");
    EXPECT_EQ(host.app.test_platform().windows().front()->options().size, (fw::Size{340, 480}));
    const auto texts = opened->dump_layout("about");
    EXPECT_NE(texts.find("update-action"), std::string::npos);
}

TEST(AboutWindow, ShowsTheUpdaterStateAndCheckForUpdatesStartsACheck)
{
    Host host;
    config::Config manual;
    // Automatic checks are turned off before the updater starts, so the single check counted at
    // the end is the one the action asked for.
    manual.auto_update = false;
    host.app.set_global(settings::Settings(manual, std::nullopt, theme::Appearance::Dark));
    host.dispatch(actions::app::About{});
    ASSERT_EQ(host.about_windows().size(), 1u);
    // Shared, so the count reaches the test even through a copy of the backend.
    auto checks = std::make_shared<int>(0);
    updater::Backend backend;
    backend.probe = [] { return Result<updater::install::Installation>(updater::install::Installation{}); };
    backend.check = [checks](updater::release::Version) {
        ++*checks;
        // An empty release means that nothing newer exists, which leads to the "up to date" text
        // below.
        return Result<std::optional<updater::release::Release>>(std::nullopt);
    };
    backend.now = [] { return std::chrono::system_clock::now(); };
    updater::init(host.app, backend);
    host.app.run_until_parked();
    // The check stays under way while the test looks.
    host.app.test_dispatcher().hold_background(true);
    host.dispatch(actions::app::CheckForUpdates{});
    ASSERT_EQ(host.about_windows().size(), 1u);
    auto& window = *host.about_windows().front();
    host.app.run_until_parked();
    // The bar after each text marks where it ends: "Checking…|" cannot match inside "Checking for
    // updates…|", so the two expectations need separate elements.
    std::string texts;
    for (const auto& record : window.elements())
        texts += record.text + "|";
    EXPECT_NE(texts.find("Checking for updates…|"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Checking…|"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Version 0.12|"), std::string::npos) << texts;
    host.app.test_dispatcher().hold_background(false);
    host.app.run_until_parked();
    EXPECT_EQ(*checks, 1);
    // The first snapshot still holds the texts shown during the check, so it is rebuilt once the
    // background work has run.
    texts.clear();
    for (const auto& record : window.elements())
        texts += record.text + "|";
    EXPECT_NE(texts.find("Orv is up to date.|"), std::string::npos) << texts;
}

TEST(AboutWindow, WithoutAnUpdaterOffersACheck)
{
    // A bare app without the host's setup and without updater::init, so the presentation has to
    // fall back to its idle form.
    fw::TestApp app;
    const auto shown = updater::presentation(app);
    EXPECT_EQ(shown.status, "");
    EXPECT_EQ(shown.action, "Check for updates");
    EXPECT_FALSE(shown.prominent);
}

TEST(AboutWindow, EscapeOrCtrlWClosesIt)
{
    for (const std::string_view keys : {"escape", "ctrl-w"}) {
        // A fresh host for each key, since the first key closes the window the second would need.
        Host host;
        host.dispatch(actions::app::About{});
        ASSERT_EQ(host.about_windows().size(), 1u);
        host.app.simulate_keystrokes(*host.about_windows().front(), keys);
        host.app.run_until_parked();
        EXPECT_TRUE(host.app.windows().empty()) << keys;
    }
}

TEST(AboutWindow, AccentFollowsTheTheme)
{
    Host host;
    host.dispatch(actions::app::About{});
    auto& window = *host.about_windows().front();
    const struct {
        theme::Theme theme;
        fw::Color accent;
    } cases[] = {{theme::one_light(), ui::to_color(*theme::parse_hex("#2f5f0c"))},
                 {theme::one_dark(), ui::to_color(*theme::parse_hex("#d6ff3d"))}};
    for (const auto& c : cases) {
        host.app.global<settings::Settings>().set_theme(std::make_shared<const theme::Theme>(c.theme));
        // The theme is swapped inside the existing settings, so the window is told to refresh, and
        // the colours are read after that work has run.
        window.refresh();
        host.app.run_until_parked();
        EXPECT_EQ(host.text_color_of(window, "update-action"), c.accent);
        EXPECT_EQ(host.text_color_of(window, "about-website"), c.accent);
    }
}

}  // namespace
}  // namespace orv::about
