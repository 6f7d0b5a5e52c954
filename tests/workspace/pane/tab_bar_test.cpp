/*
 * Drives pane tab strips through simulated mouse, wheel and key input, then checks what was laid
 * out and painted. Tests start from a PaneWindow, put editor or markdown tabs into its panes, and
 * find elements by ids that end in a pane's entity id or a tab's item id. Results are read back as
 * element bounds, text records, scene quads and the host's event log. Input only queues work, so
 * the app has to run until parked, or the window has to be drawn, before bounds are looked up
 * again. Bounds taken earlier describe the old layout.
 */
#include "workspace/pane/tab_bar.h"

#include <gtest/gtest.h>

#include "ui/icons.h"
#include "workspace/element_records.h"
#include "workspace/pane/pane.h"
#include "workspace/pane_host.h"

namespace orv::workspace::pane {
namespace {

using namespace std::chrono_literals;
using test::PaneWindow;
namespace fw = orv::framework;

// Keeps the order in which the records come, so callers can compare the whole list. An element
// without text records gives an empty vector.
std::vector<std::string> texts_inside(const fw::Window& window, std::string_view element_id)
{
    std::vector<std::string> texts;
    for (const auto& record : test::records_inside(window, element_id)) {
        if (record.kind == "text")
            texts.push_back(record.text);
    }
    return texts;
}

// Looks for a painted quad by exact bounds, so a fill that is inset or one pixel larger than the
// element is not found. The result is then empty, and a comparison with a colour fails.
std::optional<fw::Color> fill_at(const fw::Window& window, const fw::Bounds& bounds)
{
    std::optional<fw::Color> found;
    for (const auto& layer : window.scene().layers()) {
        for (const auto& item : layer) {
            // No early exit here: a later quad with the same bounds replaces the earlier one, so
            // the result is the fill painted last, such as a highlight over a base colour.
            if (const auto* quad = std::get_if<fw::QuadPrimitive>(&item.primitive); quad && quad->bounds == bounds)
                found = quad->background;
        }
    }
    return found;
}

// Expected colours come from the theme the app was installed with, so a change to the palette does
// not break these tests.
const theme::Theme& theme_of(const PaneWindow& w) { return *w.app.global<settings::Settings>().theme(); }

// Clicks the middle of an element. The element must already be laid out, since its bounds are
// dereferenced without a check.
void press(PaneWindow& w, const std::string& id, fw::MouseButton button)
{
    // The point is taken once, so the release lands where the press did even if the press changes
    // the layout.
    const auto at = w.window->element_bounds(id)->centre();
    // The pointer moves there first, so that hover effects, such as the close icon taking the
    // place of a dot, come before the press.
    w.app.simulate_mouse_move(*w.window, at);
    w.app.simulate_input(*w.window, fw::MouseDownEvent{at, button, {}, 1});
    w.app.simulate_input(*w.window, fw::MouseUpEvent{at, button, {}, 1});
    w.app.run_until_parked();
}

TEST(TabBar, EmptyPaneNamesTheKeysOfTheKeyMap)
{
    PaneWindow w(1);
    // The id is cast to an integer because the element ids of a pane end in its decimal form.
    const auto pane_id = std::to_string(static_cast<std::uint64_t>(w.pane(0).id()));
    EXPECT_EQ(texts_inside(*w.window, "content-" + pane_id),
              (std::vector<std::string>{"No file open", "Ctrl+P to find a file · Ctrl+Shift+P for commands"}));
    // The window is 1000 wide, and one pixel is left free on each side, which gives 998. With no
    // tabs, the free strip at the end takes that whole width.
    EXPECT_EQ(w.window->dump_layout("tabs-" + pane_id),
              "div#tabs-" + pane_id + " 1,1 998x32 row\n  div#tabs-end-" + pane_id + " 1,1 998x31\n");

    // The hint function takes the configuration and the platform as arguments, so the macOS
    // wording can be checked although the test app is set to Linux.
    EXPECT_EQ(empty_pane_hint({}, fw::KeyPlatform::MacOS), "⌘P to find a file · ⌘⇧P for commands");
    config::Config rebound;
    // Only the finder gets a new key. The commands half of the hint must keep its default, which
    // shows that each half is looked up separately.
    rebound.keys.emplace("secondary-o", "workspace::ToggleFileFinder");
    EXPECT_EQ(empty_pane_hint(rebound, fw::KeyPlatform::Linux), "Ctrl+O to find a file · Ctrl+Shift+P for commands");
}

TEST(TabBar, DirtyDotGivesWayToTheCloseIconOnHover)
{
    PaneWindow w(1);
    w.fill(0, "AB", 0);
    w.dirty(w.editor_at(0, 0));
    // Item ids, not positions, name the parts of a tab: the same number follows "tab-", "dot-",
    // "close-" and "close-icon-".
    const auto a = std::to_string(w.pane(0).read(w.app).items()[0].id);
    const auto b = std::to_string(w.pane(0).read(w.app).items()[1].id);
    // This point is far below the strip, so neither tab is hovered and the resting look is what
    // gets checked.
    w.app.simulate_mouse_move(*w.window, {900, 500});
    w.app.run_until_parked();
    ASSERT_TRUE(w.window->element_bounds("dot-" + a));
    EXPECT_EQ(w.window->element_bounds("dot-" + a)->size, (fw::Size{8, 8}));
    EXPECT_EQ(fill_at(*w.window, *w.window->element_bounds("dot-" + a)), ui::to_color(theme_of(w).modified));
    EXPECT_FALSE(w.window->element_bounds("close-icon-" + a));
    EXPECT_TRUE(w.window->element_bounds("close-icon-" + b)) << "a clean tab shows its close icon";

    // Four pixels in from the corner is on the tab but not on its close button. The dot gives way,
    // while the icon still has its plain id.
    w.app.simulate_mouse_move(*w.window, w.window->element_bounds("tab-" + a)->origin + fw::Point{4, 4});
    w.app.run_until_parked();
    EXPECT_FALSE(w.window->element_bounds("dot-" + a));
    EXPECT_TRUE(w.window->element_bounds("close-icon-" + a));

    // Over the button itself the icon is drawn under another id, so the plain one must be gone.
    w.app.simulate_mouse_move(*w.window, w.window->element_bounds("close-" + a)->centre());
    w.app.run_until_parked();
    EXPECT_FALSE(w.window->element_bounds("close-icon-" + a));
    EXPECT_TRUE(w.window->element_bounds("close-icon-hover-" + a));
}

TEST(TabBar, ChangesFromDiskShowAnAccentDot)
{
    PaneWindow w(1);
    w.fill(0, "A", 0);
    // The setter is given no context and cannot announce the change itself, so the notify is what
    // leads to a redraw.
    w.editor_at(0, 0).update(w.app, [](editor::Editor& e, auto& cx) {
        e.set_disk_changes({{0, 1}});
        cx.notify();
    });
    w.app.run_until_parked();
    const auto dot = "dot-" + std::to_string(w.pane(0).read(w.app).items()[0].id);
    ASSERT_TRUE(w.window->element_bounds(dot));
    // The editor was never edited here, so the dot comes from the disk changes alone and has the
    // accent colour, not the colour of modified files.
    EXPECT_EQ(fill_at(*w.window, *w.window->element_bounds(dot)), ui::to_color(theme_of(w).accent));
    w.editor_at(0, 0).update(w.app, [](editor::Editor& e, auto& cx) {
        e.set_disk_changes({});
        cx.notify();
    });
    w.app.run_until_parked();
    EXPECT_FALSE(w.window->element_bounds(dot));
}

TEST(TabBar, TabWidthsAndLongTitles)
{
    PaneWindow w(1);
    const std::string long_name = "a_file_name_much_too_long_for_any_tab_of_the_tab_bar_to_hold_whole.rs";
    w.add(0, w.editor_tab("A"));
    w.add(0, w.editor_tab(long_name));
    const auto short_id = w.tab_id(0, 0), long_id = w.tab_id(0, 1);
    // The two titles sit at both ends of the range: one letter is widened to the minimum, and the
    // long name is held at the maximum.
    EXPECT_EQ(w.window->element_bounds(short_id)->size.width, tab_min_width);
    EXPECT_EQ(w.window->element_bounds(long_id)->size.width, tab_max_width);
    // The label must stay a single text record that ends in an ellipsis, not wrap into several.
    const auto shown = texts_inside(*w.window, long_id);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].ends_with("…")) << shown[0];

    w.app.simulate_mouse_move(*w.window, w.window->element_bounds(long_id)->centre());
    // A second of test time passes with the pointer at rest, since the tooltip does not belong to
    // the first frame of a hover.
    w.app.advance_clock(1s);
    w.app.run_until_parked();
    // The whole window is searched, as a tooltip need not lie inside its tab. The tab shows only a
    // shortened title, so it cannot supply the exact match.
    bool tooltip = false;
    for (const auto& record : w.window->elements())
        tooltip = tooltip || (record.kind == "text" && record.text == long_name);
    EXPECT_TRUE(tooltip) << "the full title shows as a tooltip";
}

TEST(TabBar, EachLayoutRecordsTheTabRectanglesAndThePaneRectangle)
{
    PaneWindow w(2);
    EXPECT_TRUE(w.pane(0).read(w.app).tab_bounds().size() == 1);  // the free strip alone
    w.fill(0, "ABC", 1);
    w.window->draw();
    const auto& pane = w.pane(0).read(w.app);
    const auto pane_id = std::to_string(static_cast<std::uint64_t>(w.pane(0).id()));
    const auto tabs = pane.tab_bounds();
    // Three tabs and the free strip after them make four rectangles, with the strip last. An empty
    // pane therefore still has one.
    ASSERT_EQ(tabs.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tabs[i], *w.window->element_bounds(w.tab_id(0, i))) << i;
    EXPECT_EQ(tabs[3], *w.window->element_bounds("tabs-end-" + pane_id));
    const auto strip = *w.window->element_bounds("tabs-" + pane_id);
    const auto content = *w.window->element_bounds("content-" + pane_id);
    ASSERT_TRUE(pane.bounds());
    // The pane's rectangle runs from the top of the strip to the bottom of the content at the
    // strip's width. With a strip top of 1 and a content bottom of 599, the height would be 598.
    EXPECT_EQ(*pane.bounds(), (fw::Bounds{strip.origin, {strip.size.width, content.bottom() - strip.top()}}));
    EXPECT_EQ(*pane.bounds(), *w.window->element_bounds("pane-" + pane_id));
    // The second pane lies to the right of the first.
    EXPECT_GE(w.pane(1).read(w.app).bounds()->left(), pane.bounds()->right());

    // One tab less leaves two tabs and the free strip. The count of three shows that a layout
    // replaces the old rectangles and does not add to them.
    w.with_pane(0, [](Pane& p, Pane::Cx& cx) { p.close_item(0, cx); });
    w.window->draw();
    EXPECT_EQ(w.pane(0).read(w.app).tab_bounds().size(), 3u);
}

TEST(TabBar, OverflowingTabsKeepTheirWidthAndScroll)
{
    // The window is narrow enough for ten tabs of minimum width to run past its right edge.
    PaneWindow w(1, {600, 300});
    w.fill(0, "ABCDEFGHIJ", 0);
    const auto last = w.tab_id(0, 9);
    EXPECT_EQ(w.window->element_bounds(last)->size.width, tab_min_width);
    const auto left_before = w.window->element_bounds(last)->left();
    EXPECT_GT(left_before, 600) << "the tenth tab lies beyond the window";
    const auto bar = "tabs-" + std::to_string(static_cast<std::uint64_t>(w.pane(0).id()));
    // A negative delta moves the tabs left, so a tab's left edge drops by exactly the 200
    // scrolled.
    w.app.simulate_scroll(*w.window, bar, {-200, 0});
    w.app.run_until_parked();
    EXPECT_EQ(w.window->element_bounds(last)->left(), left_before - 200);
}

TEST(TabBar, TheVerticalWheelScrollsTheStripSideways)
{
    for (const fw::Point delta : {fw::Point{-200, 0}, fw::Point{0, -200}}) {
        // Each delta gets a new window, so both scrolls start from the same offset and a sum of
        // the two cannot hide a delta that was ignored.
        PaneWindow w(1, {600, 300});
        w.fill(0, "ABCDEFGHIJ", 0);
        const auto last = w.tab_id(0, 9);
        const auto left_before = w.window->element_bounds(last)->left();
        const auto bar = "tabs-" + std::to_string(static_cast<std::uint64_t>(w.pane(0).id()));
        w.app.simulate_scroll(*w.window, bar, delta);
        w.app.run_until_parked();
        EXPECT_EQ(w.window->element_bounds(last)->left(), left_before - 200) << delta.x << "," << delta.y;
    }
}

// However the active tab changes, the strip scrolls to show it whole.
TEST(TabBar, TheActiveTabIsAlwaysInView)
{
    // Every case builds its own window, so the strip's id is worked out from the pane at hand.
    const auto bar_id = [](const PaneWindow& w) {
        return "tabs-" + std::to_string(static_cast<std::uint64_t>(w.pane(0).id()));
    };
    const auto scroll_to = [&](PaneWindow& w, float delta) {
        w.app.simulate_scroll(*w.window, bar_id(w), {delta, 0});
        w.app.run_until_parked();
    };
    const struct {
        std::string name;
        std::size_t active;  // in "ABCDEFGHIJKL" before the change
        std::function<void(PaneWindow&)> change;
        std::string expected;
    } cases[] = {
        {"opening one file more", 0, [](PaneWindow& w) { w.add(0, w.editor_tab("M")); }, "M"},
        {"next tab by key", 10, [](PaneWindow& w) { w.app.simulate_keystrokes(*w.window, "ctrl-tab"); }, "L"},
        {"previous tab by key", 0, [](PaneWindow& w) { w.app.simulate_keystrokes(*w.window, "ctrl-shift-tab"); }, "L"},
        {"tab by number after scrolling away", 11,
         [&](PaneWindow& w) {
             // The strip is pushed far towards its end, so that the first tab is out of view when
             // the key activates it.
             scroll_to(w, -2000);
             w.app.simulate_keystrokes(*w.window, "ctrl-1");
         },
         "A"},
        {"the pane narrowing", 11, [](PaneWindow& w) { w.app.simulate_keystrokes(*w.window, "ctrl-\\"); }, "L"},
        {"closing the active tab after scrolling away", 0,
         [&](PaneWindow& w) {
             // Tab A is active but scrolled out of view. Closing it makes B active, which must
             // then be scrolled back in although no key chose it.
             scroll_to(w, -2000);
             w.app.simulate_keystrokes(*w.window, "ctrl-w");
         },
         "B"},
    };
    for (const auto& c : cases) {
        // Twelve tabs cannot fit in 400: in the overflow test above, nine tabs of minimum width
        // already reach past 600.
        PaneWindow w(1, {400, 300});
        w.fill(0, "ABCDEFGHIJKL", c.active);
        c.change(w);
        // Index 0 is still the original pane after a split, because the host appends new panes to
        // its list.
        const auto& pane = w.pane(0).read(w.app);
        // The title is checked first, so a wrong active tab stops the test before its position is
        // judged.
        ASSERT_EQ(pane.active_item()->item.title(w.app), c.expected) << c.name;
        const auto tab = *w.window->element_bounds(w.tab_id(0, pane.active()));
        const auto bar = *w.window->element_bounds(bar_id(w));
        EXPECT_GE(tab.left(), bar.left()) << c.name;
        EXPECT_LE(tab.right(), bar.right()) << c.name;
    }
}

TEST(TabBar, MarkdownButtonsOnlyForMarkdown)
{
    PaneWindow w(1);
    // One editor serves as the item of the first case and as the source of both markdown views.
    const auto notes = w.file_editor("notes.md");
    const struct {
        std::string name;
        std::function<ItemView()> make;
        std::vector<std::string> buttons;
    } cases[] = {
        {"markdown editor", [&] { return ItemView::create(Item::editor(notes)); }, {"Preview", "Read"}},
        {"reading view",
         [&] {
             // Both markdown views have the same item kind. The reading flag alone sets them
             // apart: with it the strip offers "Edit", without it no button.
             return ItemView::create(
                 Item::of(ItemKind::MarkdownPreview, w.test_view("r", {.reading = true, .source = notes})));
         },
         {"Edit"}},
        {"split preview",
         [&] { return ItemView::create(Item::of(ItemKind::MarkdownPreview, w.test_view("s", {.source = notes}))); },
         {}},
        {"rust editor", [&] { return w.editor_tab("main.rs"); }, {}},
    };
    for (const auto& c : cases) {
        // The tabs pile up in one pane, and each added tab becomes the active one. The buttons
        // must follow it and not linger from the markdown tab before.
        w.add(0, c.make());
        std::vector<std::string> buttons;
        // The ids are visited in the order of the expected lists. A button that is not laid out
        // adds nothing.
        for (const auto* id : {"toggle-preview", "toggle-reading"}) {
            if (w.window->element_bounds(id)) {
                const auto label = texts_inside(*w.window, id);
                buttons.insert(buttons.end(), label.begin(), label.end());
            }
        }
        EXPECT_EQ(buttons, c.buttons) << c.name;
    }
}

TEST(TabBar, MouseOnTabs)
{
    PaneWindow w(2);
    w.fill(0, "AB", 0);
    w.fill(1, "CD", 0);
    w.dirty(w.editor_at(1, 1));
    // Focus starts in the first pane, and the log is then emptied, so any "1 Focused" found later
    // was caused by a click.
    w.with_pane(0, [](Pane& p, auto& cx) { p.focus_active(cx); });
    w.clear_log();

    // Closing a tab of the other pane through its close button leaves that pane inactive.
    press(w, "close-" + std::to_string(w.pane(1).read(w.app).items()[0].id), fw::MouseButton::Left);
    EXPECT_EQ(w.tabs(1), "D*");
    auto log = w.take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "1 Focused"), 0);

    // Middle-clicking: a clean tab closes at once, a dirty one on the second click.
    press(w, w.tab_id(0, 1), fw::MouseButton::Middle);
    // B is clean and goes with one middle click. D has unsaved text, so its first click leaves it
    // in place.
    EXPECT_EQ(w.tabs(0), "A*");
    press(w, w.tab_id(1, 0), fw::MouseButton::Middle);
    EXPECT_EQ(w.tabs(1), "D*");
    press(w, w.tab_id(1, 0), fw::MouseButton::Middle);
    // D was the last tab of its pane. The second click empties that pane, the host removes it, and
    // one pane is left.
    EXPECT_EQ(w.pane_count(), 1u);

    // A left press on a tab activates it and makes its pane the active one.
    w.fill(0, "EF", 0);
    // The pane now holds A, E and F with A active, so index 2 is F. The log was emptied by the
    // fill, so "0 Focused" can only come from this press.
    press(w, w.tab_id(0, 2), fw::MouseButton::Left);
    EXPECT_EQ(w.tabs(0), "A E F*");
    log = w.take_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "0 Focused"), log.end());
}

// Focus stays where it was unless it was in the pane that closed a tab; the key closes as ever.
TEST(TabBar, ClosingATabMovesFocusOnlyWithinTheFocusedPane)
{
    const auto close_button = [](PaneWindow& w, std::size_t pane, std::size_t tab) {
        press(w, "close-" + std::to_string(w.pane(pane).read(w.app).items().at(tab).id), fw::MouseButton::Left);
    };
    // Each case starts with "A* B" on the left and "C* D" on the right, with focus on A. The
    // strings give both panes after the close.
    const struct {
        std::string name;
        std::function<void(PaneWindow&)> close;
        std::string left, right;
        std::size_t focused_pane;
    } cases[] = {
        {"close button in the other pane", [&](PaneWindow& w) { close_button(w, 1, 0); }, "A* B", "D*", 0},
        {"the other pane's other close button", [&](PaneWindow& w) { close_button(w, 1, 1); }, "A* B", "C*", 0},
        {"close button in the focused pane", [&](PaneWindow& w) { close_button(w, 0, 0); }, "B*", "C* D", 0},
        {"close key", [](PaneWindow& w) { w.app.simulate_keystrokes(*w.window, "ctrl-w"); }, "B*", "C* D", 0},
    };
    for (const auto& c : cases) {
        PaneWindow w(2);
        w.fill(0, "AB", 0);
        w.fill(1, "CD", 0);
        w.with_pane(0, [](Pane& p, auto& cx) { p.focus_active(cx); });
        w.clear_log();
        c.close(w);
        EXPECT_EQ(w.tabs(0), c.left) << c.name;
        EXPECT_EQ(w.tabs(1), c.right) << c.name;
        // Focus must rest on the item that is active now. When A closes in the focused pane, that
        // is B, not the item that went away.
        EXPECT_TRUE(w.focused(w.pane(c.focused_pane).read(w.app).active_item()->item)) << c.name;
        const auto log = w.take_log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "1 Focused"), 0) << c.name;
    }
}

TEST(TabBar, ADropOnTheStripOutsideItsTabsMovesTheTabToTheEnd)
{
    PaneWindow w(1);
    w.add(0, ItemView::create(Item::editor(w.file_editor("notes.md"))));
    // The fill activates index 0, which is notes.md, so the strip shows the markdown buttons that
    // serve as the drop target.
    w.fill(0, "AB", 0);
    ASSERT_TRUE(w.window->element_bounds("toggle-preview"));
    w.app.simulate_drag(*w.window, w.tab_id(0, 0), "toggle-preview");
    w.app.run_until_parked();
    EXPECT_EQ(w.tabs(0), "A B notes.md*");
}

TEST(TabBar, DraggingATabIntoAnotherPane)
{
    PaneWindow w(2);
    w.fill(0, "AB", 0);
    w.fill(1, "C", 0);
    // The ids and both points are taken before the drag begins, while every tab is in its first
    // place.
    const auto moved = w.tab_id(0, 0);
    const auto from = w.window->element_bounds(moved)->centre();
    const auto to = w.window->element_bounds(w.tab_id(1, 0))->centre();
    // The drag is played out step by step, not with the one-call helper, so that its look can be
    // checked before the button is released.
    w.app.simulate_mouse_move(*w.window, from);
    w.app.simulate_input(*w.window, fw::MouseDownEvent{from, fw::MouseButton::Left, {}, 1});
    w.app.simulate_mouse_move(*w.window, to, fw::MouseButton::Left);
    w.app.run_until_parked();
    ASSERT_TRUE(w.window->element_bounds("tab-preview")) << "the drag image follows the pointer";
    EXPECT_EQ(texts_inside(*w.window, "tab-preview"), (std::vector<std::string>{"A"}));
    // The tab under the pointer is tinted with the accent colour at 18 percent opacity to mark
    // where the drop will go.
    EXPECT_EQ(fill_at(*w.window, *w.window->element_bounds(w.tab_id(1, 0))), with_alpha(theme_of(w).accent, 0.18f));
    w.app.simulate_input(*w.window, fw::MouseUpEvent{to, fw::MouseButton::Left, {}, 1});
    w.app.run_until_parked();
    EXPECT_EQ(w.tabs(0), "B*");
    // Dropped on C, the tab is put before it and becomes active there, while B takes over in the
    // pane it left.
    EXPECT_EQ(w.tabs(1), "A* C");
    EXPECT_FALSE(w.window->element_bounds("tab-preview"));
}

}  // namespace
}  // namespace orv::workspace::pane
