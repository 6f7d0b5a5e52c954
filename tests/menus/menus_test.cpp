#include "menus/menus.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "application/app_fixture.h"
#include "framework/key_text.h"
#include "framework/platform/test_platform.h"
#include "licenses/catalog.h"
#include "workspace_window.h"

namespace orv::menus {
namespace {

namespace fw = orv::framework;

// The fixture's App with the program's menus, handlers and window services.
struct MenusFixture : test::AppFixture {
    int quits = 0;
    Shell shell{[this](fw::App&) { ++quits; },
                [](fw::WindowId window, const fw::App& app) { return workspace_of(window, app); },
                [](std::optional<std::filesystem::path> root, workspace::GitTrustScope trust, fw::App& app) {
                    (void)open_workspace_window_with_focus(std::move(root), {}, std::nullopt, std::move(trust), true,
                                                           app);
                }};
    MenusFixture()
    {
        workspace::WorkspaceServices services;
        services.windows = std::make_shared<WorkspaceWindows>();
        services.menus = [](fw::App& a) { return build(a); };
        app.set_global(std::move(services));
        install(app, shell);
        install_new_window(app, shell);
    }
    void choose(std::string_view action)
    {
        auto built = app.actions().build(action);
        ASSERT_TRUE(built.has_value());
        app.test_platform().choose_menu_action(**built);
        app.run_until_parked();
    }
    const fw::MenuItem* entry(std::string_view label)
    {
        for (const auto& menu : app.test_platform().menus())
            for (const auto& item : menu.items)
                if (item.name == label)
                    return &item;
        return nullptr;
    }
};

// Declared first: the catalogue, once read, stays for the life of the process.
TEST(Menus, StartingTheApplicationLeavesTheLicenceCatalogueUnread)
{
    MenusFixture fixture;
    ASSERT_TRUE(open_workspace_window(fixture.root(), {}, fixture.app));
    fixture.app.run_until_parked();
    EXPECT_FALSE(licenses::catalog_loaded());
}

TEST(Menus, SixMenusInOrderWithLinuxKeys)
{
    MenusFixture fixture;
    const auto& menus = fixture.app.test_platform().menus();
    std::vector<std::string> titles;
    for (const auto& menu : menus)
        titles.push_back(menu.name);
    EXPECT_EQ(titles, (std::vector<std::string>{"Orv", "File", "Edit", "View", "Git", "Help"}));
    const std::vector<std::size_t> counts{12, 11, 16, 29, 8, 3};
    for (std::size_t i = 0; i < menus.size(); ++i)
        EXPECT_EQ(menus[i].items.size(), counts[i]) << menus[i].name;
    EXPECT_EQ(fixture.entry("Services"), nullptr);
    const struct {
        std::string_view label;
        std::string_view action;
        std::optional<std::string_view> keys;
    } cases[] = {
        {"About Orv", "app::About", std::nullopt},
        {"Settings…", "app::OpenConfig", "Ctrl+,"},
        {"Hide Orv", "app::Hide", "Ctrl+H"},
        {"Hide Others", "app::HideOthers", "Ctrl+Alt+H"},
        {"Quit Orv", "app::Quit", "Ctrl+Q"},
        {"New Window", "workspace::NewWindow", "Ctrl+Shift+N"},
        {"Open Folder…", "workspace::OpenFolder", "Ctrl+K Ctrl+O"},
        {"Save All", "workspace::SaveAll", "Ctrl+Alt+S"},
        {"Copy", "editor::Copy", "Ctrl+C"},
        {"Go to Line", "editor::GoToLine", "Alt+G"},  // ctrl-g is the Linux find-next key
        {"Prettify JSON", "editor::PrettifyJson", "Alt+Shift+F"},
        {"Theme…", "workspace::ToggleThemePicker", "Ctrl+K Ctrl+T"},
        {"Push", "workspace::Push", "Ctrl+Alt+Up"},
        {"Licenses & Attribution…", "app::Licenses", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* item = fixture.entry(c.label);
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->action->name(), c.action) << c.label;
        const auto shown = item->keystrokes ? std::optional(fw::pretty_keys(*item->keystrokes, fw::KeyPlatform::Linux))
                                            : std::nullopt;
        EXPECT_EQ(shown, c.keys ? std::optional<std::string>(*c.keys) : std::nullopt) << c.label;
    }
}

TEST(Menus, NewWindowCopiesRootAndTrustButNoTabs)
{
    MenusFixture fixture;
    const auto file = fixture.file("a.txt");
    auto first = open_workspace_window(fixture.root(), {file}, fixture.app);
    ASSERT_TRUE(first);
    fixture.app.run_until_parked();
    const workspace::GitTrustScope trust{std::filesystem::path("/elsewhere"), true, true};
    workspace_of(*first, fixture.app)->update(fixture.app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
        state.set_trust_scope(trust, cx);
    });
    fixture.choose("workspace::NewWindow");
    ASSERT_EQ(fixture.app.windows().size(), 2u);
    const auto second = fixture.app.windows().back()->id();
    EXPECT_TRUE(fixture.app.window(second)->is_active());
    EXPECT_EQ(fixture.root_of(second), fixture.root_of(*first));
    const auto copied = workspace_of(second, fixture.app)->read(fixture.app).trust_scope();
    EXPECT_EQ(copied.root, trust.root);
    EXPECT_EQ(copied.withdrawn, trust.withdrawn);
    EXPECT_EQ(copied.exact, trust.exact);
    EXPECT_TRUE(fixture.tab_paths(second).empty());
}

TEST(Menus, NewWindowWithNoWindowIsEmpty)
{
    MenusFixture fixture;
    fixture.choose("workspace::NewWindow");
    ASSERT_EQ(fixture.app.windows().size(), 1u);
    EXPECT_EQ(fixture.root_of(fixture.app.windows().front()->id()), std::nullopt);
}

TEST(Menus, HideMinimisesEveryWindowAndTheOthersDoNothing)
{
    MenusFixture fixture;
    ASSERT_TRUE(open_workspace_window(std::nullopt, {}, fixture.app));
    ASSERT_TRUE(open_workspace_window(std::nullopt, {}, fixture.app));
    fixture.choose("app::HideOthers");
    fixture.choose("app::ShowAll");
    for (auto* window : fixture.app.test_platform().windows())
        EXPECT_FALSE(window->minimized());
    fixture.choose("app::Hide");
    for (auto* window : fixture.app.test_platform().windows())
        EXPECT_TRUE(window->minimized());
}

TEST(Menus, QuitRunsAfterTheCurrentDispatch)
{
    MenusFixture fixture;
    EXPECT_TRUE(fixture.app.dispatch_global_action(actions::app::Quit{}));
    EXPECT_EQ(fixture.quits, 0);
    fixture.app.run_until_parked();
    EXPECT_EQ(fixture.quits, 1);
}

TEST(Menus, AboutLicencesAndTheGuideWorkWithNoWindow)
{
    MenusFixture fixture;
    fixture.choose("app::UserGuide");
    EXPECT_EQ(fixture.app.test_platform().opened_urls(), (std::vector<std::string>{user_guide_url()}));
    EXPECT_TRUE(user_guide_url().starts_with("https://"));
    EXPECT_TRUE(user_guide_url().ends_with("/docs/"));
    fixture.choose("app::About");
    fixture.choose("app::About");
    ASSERT_EQ(fixture.app.windows().size(), 1u);
    EXPECT_EQ(fixture.app.test_platform().windows().front()->title(), "About Orv");
    fixture.app.close_window(fixture.app.windows().front()->id());
    fixture.app.run_until_parked();
    fixture.choose("app::Licenses");
    fixture.choose("app::Licenses");
    ASSERT_EQ(fixture.app.windows().size(), 1u);
    const auto& options = fixture.app.test_platform().windows().front()->options();
    EXPECT_EQ(options.title, "Licenses & Attribution");
    EXPECT_EQ(options.size, (fw::Size{1000, 740}));
    EXPECT_EQ(options.minimum_size, (fw::Size{720, 400}));
}

TEST(MenuBar, DrawsTheMenusAtopAWorkspaceWindowAndDispatchesAnEntry)
{
    MenusFixture fixture;
    auto opened = open_workspace_window(std::nullopt, {}, fixture.app);
    ASSERT_TRUE(opened);
    fixture.app.run_until_parked();
    auto& window = *fixture.app.window(*opened);
    ASSERT_TRUE(window.element_bounds("menu-bar").has_value());
    EXPECT_TRUE(window.element_bounds("menu-title-5").has_value());
    EXPECT_FALSE(window.element_bounds("menu-0").has_value());
    fixture.app.simulate_click(window, "menu-title-0");
    fixture.app.run_until_parked();
    ASSERT_TRUE(window.element_bounds("menu-0").has_value());
    // Pointing at another title while one is open opens that one.
    const auto title = *window.element_bounds("menu-title-1");
    fixture.app.simulate_mouse_move(window, {title.left() + title.size.width / 2, title.top() + title.size.height / 2});
    fixture.app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("menu-0").has_value());
    ASSERT_TRUE(window.element_bounds("menu-1").has_value());
    EXPECT_EQ(window.element_bounds("menu-1")->left(), title.left());  // hangs below its title
    EXPECT_EQ(window.element_bounds("menu-1")->top(), title.bottom());
    // A click on the open menu's title closes it.
    fixture.app.simulate_click(window, "menu-title-1");
    fixture.app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("menu-1").has_value());
    fixture.app.simulate_click(window, "menu-title-0");
    fixture.app.run_until_parked();
    fixture.app.simulate_click(window, "menu-entry-0-0");  // About Orv
    fixture.app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("menu-0").has_value());
    EXPECT_EQ(fixture.app.windows().size(), 2u);
    EXPECT_EQ(fixture.app.test_platform().windows().back()->title(), "About Orv");
}

} // namespace
} // namespace orv::menus
