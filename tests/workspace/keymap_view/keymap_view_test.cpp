/*
 * Checks a key-binding list on two levels: the plain functions that sort its rows and shorten a
 * path, and the view itself, shown as a tab of a one-pane test window. The view tests build a
 * KeymapTab, then compare the view's state, or the elements the window has drawn, with the default
 * bindings for Linux. The header names a file whose place depends on environment variables, so
 * these must be set before the tab is built.
 */
#include "workspace/keymap_view/keymap_view.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/pane_host.h"

namespace fw = orv::framework;
using orv::keymap::ListingRow;
using namespace orv::workspace;

namespace {

// A pane window whose only tab is a key-binding list made from `config`.
struct KeymapTab {
    explicit KeymapTab(orv::config::Config config = {}) : panes(1, {1000, 600}, std::move(config))
    {
        view = panes.app.new_entity<KeymapView>([&](auto& cx) { return KeymapView::create(*panes.window, cx); });
        panes.add(0, pane::ItemView::create(pane::Item::of(pane::ItemKind::KeymapView, view)));
    }
    const KeymapView& state() const { return view.read(panes.app); }
    // Copies the drawn texts out, so the result stays valid when a later frame replaces the
    // window's elements.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> found;
        for (const auto& record : panes.window->elements()) {
            if (record.kind == "text")
                found.push_back(record.text);
        }
        return found;
    }

    // Declared before view, so it is built first and destroyed last: view is a handle into this
    // window's app.
    test::PaneWindow panes;
    fw::Entity<KeymapView> view;
};

// Keystrokes are left out of the comparison, so two bindings of one action in one context pass in
// either order. An empty context compares less than any name, which puts the global rows first.
bool sorted_by_context_then_action(const std::vector<ListingRow>& rows)
{
    return std::is_sorted(rows.begin(), rows.end(), [](const ListingRow& a, const ListingRow& b) {
        return std::tie(a.context, a.action) < std::tie(b.context, b.action);
    });
}

}  // namespace

TEST(KeymapRows, SortStablyByContextThenAction)
{
    // The keystrokes a to g tell equal rows apart. "c" and "g" share Picker and a::First, "b" and
    // "d" share Picker and z::Last; a sort that is not stable could swap either pair.
    const std::vector<ListingRow> listing =
        {
            {"b", "z::Last", "Picker"},  {"a", "z::Last", ""}, {"c", "a::First", "Picker"},
            {"d", "z::Last", "Picker"},  {"e", "m::Mid", ""},  {"f", "z::Last", "Editor"},
            {"g", "a::First", "Picker"},  // the user's rebinding of an action bound before
        };
    const std::vector<ListingRow> sorted = {
        {"e", "m::Mid", ""},         {"a", "z::Last", ""},        {"f", "z::Last", "Editor"},
        {"c", "a::First", "Picker"}, {"g", "a::First", "Picker"}, {"b", "z::Last", "Picker"},
        {"d", "z::Last", "Picker"},
    };
    EXPECT_EQ(sorted_rows(listing), sorted);
}

TEST(KeymapRows, HomeFolderShowsAsTilde)
{
    const std::optional<std::filesystem::path> home = "/home/ann";
    // /home/anna begins with the same characters as /home/ann but is another folder. Matching by
    // characters alone would turn it into "~a/orv/config.toml".
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/ann/.config/orv/config.toml", "~/.config/orv/config.toml"},
        {"/home/ann/cfg/orv/config.toml", "~/cfg/orv/config.toml"},
        {"/home/anna/orv/config.toml", "/home/anna/orv/config.toml"},
        {"/etc/orv/config.toml", "/etc/orv/config.toml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_home_as_tilde(c.path, home), c.shown) << c.path;
    // Without a known home the path stays as it is.
    EXPECT_EQ(with_home_as_tilde("/home/ann/x", std::nullopt), "/home/ann/x");
}

TEST(KeymapView, ListsEveryDefaultBindingGlobalFirst)
{
    KeymapTab tab;
    const auto& rows = tab.state().rows();
    const auto defaults = orv::keymap::default_rows_for(fw::KeyPlatform::Linux);
    EXPECT_EQ(rows.size(), defaults.size());
    EXPECT_TRUE(sorted_by_context_then_action(rows));
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows.front().context.empty());
    EXPECT_TRUE(tab.state().header().starts_with(std::to_string(defaults.size()) + " bindings · override in "));

    // The tab shows the header and the first rows, "global" for bindings without a context.
    const auto texts = tab.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), tab.state().header()), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "global"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), rows.front().action), texts.end());
    // Rows of 26 px straight below the header, filling the tab's width.
    const auto& window = *tab.panes.window;
    const auto header = *window.element_bounds("keymap-header");
    const auto first = *window.element_bounds("keymap-row-0");
    const auto second = *window.element_bounds("keymap-row-1");
    EXPECT_EQ(first.top(), header.bottom());
    EXPECT_EQ(second.top(), first.bottom());
    // Compared with the header's width, so the check holds whatever width the pane gets.
    EXPECT_EQ(second.size, (fw::Size{header.size.width, 26}));
    EXPECT_TRUE(tab.panes.focused(tab.panes.pane(0).read(tab.panes.app).items().front().item));
}

TEST(KeymapView, ScrollsAndKeepsItsPlaceAcrossFrames)
{
    KeymapTab tab;
    // Ten rows of 26 px, 260 px in all. A negative wheel delta moves the list forward, which the
    // handle reports as a positive offset.
    tab.panes.app.simulate_scroll(*tab.panes.window, "keymap", {0, -26 * 10});
    const auto offset = tab.state().scroll_handle()->offset.y;
    EXPECT_GT(offset, 0);
    // A row scrolled out of sight has no bounds, because it is not laid out at all.
    EXPECT_FALSE(tab.panes.window->element_bounds("keymap-row-0").has_value());
    // Notifying forces another frame; a scroll position that did not outlive a frame would be back
    // at 0 here.
    tab.view.update(tab.panes.app, [](KeymapView&, auto& cx) { cx.notify(); });
    tab.panes.app.run_until_parked();
    EXPECT_EQ(tab.state().scroll_handle()->offset.y, offset);
}

TEST(KeymapView, ARebindingAddsARowAndKeepsTheDefault)
{
    orv::config::Config config;
    config.keys["ctrl-alt-p"] = "workspace::ToggleFileFinder";
    KeymapTab tab(config);
    const auto& rows = tab.state().rows();
    EXPECT_EQ(rows.size(), orv::keymap::default_rows_for(fw::KeyPlatform::Linux).size() + 1);
    EXPECT_TRUE(sorted_by_context_then_action(rows));
    std::vector<std::string> finder;
    for (const auto& row : rows) {
        if (row.action == "workspace::ToggleFileFinder")
            finder.push_back(row.keystrokes);
    }
    // Two rows at least, a default and the new one, so that front and back are different rows.
    ASSERT_GE(finder.size(), 2u);
    EXPECT_EQ(finder.back(), "ctrl-alt-p");  // after the defaults of its context
    EXPECT_NE(finder.front(), "ctrl-alt-p");
    EXPECT_TRUE(tab.state().header().starts_with(std::to_string(rows.size()) + " bindings"));
}

TEST(KeymapView, HeaderNamesTheConfigurationFileInForce)
{
    orv::test::TempDir home;
    const orv::test::ScopedEnv home_env("HOME", home.path().string());
    const orv::test::ScopedEnv orv_dir("ORV_CONFIG_DIR");
    // A value inherited from the environment would win over XDG_CONFIG_HOME, as the second half of
    // the test shows.
    orv_dir.unset();
    const orv::test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    EXPECT_TRUE(KeymapTab().state().header().ends_with(" override in ~/cfg/orv/config.toml under [keys]"));

    orv::test::TempDir elsewhere;
    orv_dir.set(elsewhere.path().string());
    // XDG_CONFIG_HOME is still set here, yet ORV_CONFIG_DIR decides. This folder lies outside the
    // home, so the header gives its full path.
    EXPECT_TRUE(KeymapTab().state().header().ends_with(" override in " + (elsewhere.path() / "config.toml").string() +
                                                       " under [keys]"));
}
