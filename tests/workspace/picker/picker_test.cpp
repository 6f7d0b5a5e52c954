/*
 * Covers selection stepping as a plain function and the picker as a user meets it, through
 * keystrokes, actions, clicks and layout dumps in a test window. The fixture puts a picker into a
 * small host view; confirm callbacks and the host's dismissal handler append to one shared log, so
 * a single comparison checks both what happened and in which order. Dismissal empties the host's
 * slot, after which the picker can't be read until another is shown. Tests of long lists also hold
 * back the background dispatcher to decide which filter finishes first.
 */
#include "workspace/picker/picker.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "workspace/picker/selection.h"

namespace fw = orv::framework;
using namespace orv::workspace::picker;

namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Stands in for the window's modal slot: shows the picker and notes its dismissal.
struct Host {
    // Empty before the first show and again after a dismissal; the fixture's open() reports just
    // this.
    std::optional<fw::Entity<Picker>> picker;
    // Points to the same vector as the fixture's log, so dismissals and callback entries keep
    // their relative order.
    Log log;
    // Replaced on each show, so the one held here belongs to the picker shown last.
    fw::Subscription dismissed;
    fw::Div render(fw::Window&, fw::Context<Host>&)
    {
        // Fills the window and centres its child, which fixes the x positions in the layout dumps:
        // a 640 px picker in a 900 px window starts at (900 - 640) / 2 = 130.
        auto shown = fw::div().id("host").size_full().flex_col().items(fw::Align::Center);
        if (picker)
            std::move(shown).child_view(*picker);
        return shown;
    }
};

std::vector<PickerItem> labels(std::initializer_list<const char*> names)
{
    std::vector<PickerItem> items;
    for (const auto* name : names)
        items.push_back(PickerItem{name});
    return items;
}

// Rows where "a" and "ab" keep different sets: every third has no b.
std::vector<PickerItem> long_list(std::size_t count)
{
    std::vector<PickerItem> items;
    // Index 0 gives "item 0 a" and index 1 gives "item 1 a b", so "a" keeps both and "ab" only the
    // second.
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(PickerItem{"item " + std::to_string(i) + (i % 3 == 0 ? " a" : " a b")});
    return items;
}

// Fixes the wording of a confirm entry in the log: item 2, a split and an empty query give
// "confirm 2 split ''".
std::string describe(std::size_t item, Split split, const std::string& query)
{
    return "confirm " + std::to_string(item) + (split == Split::Yes ? " split" : "") + " '" + query + "'";
}

class PickerTest : public testing::Test {
protected:
    PickerTest()
    {
        // Pinned so that simulated keys such as ctrl-enter resolve the same way whichever system
        // runs the tests.
        app.set_key_platform(fw::KeyPlatform::Linux);
        app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
        // Tests build actions by name and press bound keys, so both the registry and the default
        // keymap have to be in place before a window opens.
        orv::actions::register_all(app.actions());
        (void)orv::keymap::install(orv::config::Config{}, app);
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        host = app.new_entity<Host>([&](auto&) { return Host{std::nullopt, log, {}}; });
        window = &app.open_test_window({900, 700}, [&](fw::Window&, fw::App&) { return fw::AnyView(host); });
    }

    // Builds the picker as an opener would, shows it and focuses its query field.
    template <class Make>
    void show_made(Make make)
    {
        // Creation happens inside the host's update because subscribing and notifying need the
        // host's context. The subscription is made before the picker goes into the slot, so it is
        // in place by the time the picker can be drawn or receive input.
        host.update(app, [&](Host& state, fw::Context<Host>& cx) {
            auto made = cx.new_entity<Picker>([&](Picker::Cx& picker_cx) {
                // Captures the shared pointer by value, not the fixture, and logs the item index
                // it is given together with the query.
                auto on_confirm = [log = log](std::size_t item, Split split, const std::string& query, fw::Window&,
                                              fw::App&) { log->push_back(describe(item, split, query)); };
                return make(std::move(on_confirm), picker_cx);
            });
            // Any event from the picker counts as its dismissal; the event's content is not looked
            // at.
            state.dismissed = cx.subscribe(made, [](Host& self, const PickerEvent&, fw::Context<Host>& host_cx) {
                self.log->push_back("dismissed");
                self.picker.reset();
                host_cx.notify();
            });
            state.picker = made;
            cx.notify();
        });
        // Has to follow the update, since picker() reads the slot filled there. Without the focus,
        // typed text would have no query field to go to; the run afterwards lets the first frame
        // settle.
        window->focus(picker().read(app).query_focus_handle(app));
        app.run_until_parked();
    }
    template <class Build>
    void show(std::vector<PickerItem> items, Build build)
    {
        // The picker is created first and then passed through build, where a test adds optional
        // callbacks or a notice before it is shown.
        show_made([&](OnConfirm on_confirm, Picker::Cx& cx) {
            return build(Picker::create("Search files by name", std::move(items), std::move(on_confirm), *window, cx));
        });
    }
    void show(std::vector<PickerItem> items)
    {
        show(std::move(items), [](Picker picker) { return picker; });
    }
    void show(LabelRows rows)
    {
        show_made([&](OnConfirm on_confirm, Picker::Cx& cx) {
            return Picker::create_for_labels("Search files by name", std::move(rows), std::move(on_confirm), *window,
                                             cx);
        });
    }

    // Dereferences the slot unchecked, so it may be called only while open() is true. The same
    // holds for state() and shown_items().
    fw::Entity<Picker> picker() const { return *host.read(app).picker; }
    bool open() const { return host.read(app).picker.has_value(); }
    const Picker& state() const { return picker().read(app); }
    std::vector<std::size_t> shown_items() const
    {
        // Keeps the order of the matches, so comparing the result checks the ranking as well as
        // which items were kept.
        std::vector<std::size_t> indices;
        for (const auto& match : state().matches())
            indices.push_back(match.item_index);
        return indices;
    }
    std::vector<std::string> take_log()
    {
        // Copies and then clears the vector in place. The callbacks hold pointers to this very
        // vector, so putting a new one in its place would leave them writing to the old one.
        auto taken = *log;
        log->clear();
        return taken;
    }
    // Dispatches the action itself, without going through a key binding, and lets the resulting
    // work finish before returning.
    void act(const fw::Action& action)
    {
        window->dispatch_action(action);
        app.run_until_parked();
    }

    // Members are destroyed in reverse order: the host handle goes before the app it was created
    // from, and the fixture's reference to the log goes last.
    Log log = std::make_shared<std::vector<std::string>>();
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<Host> host;
};

}  // namespace

TEST(SelectionStep, WrapsOrStopsAtTheEnds)
{
    // An empty list has no selection to return. A selection beyond the end counts as the last row
    // before the step: 7 of 3 stays at 2 on a stopping Next and goes to 1 on Previous.
    const struct {
        std::size_t selected, count;
        Step step;
        AtEnds ends;
        std::optional<std::size_t> after;
    } cases[] = {
        {0, 0, Step::Next, AtEnds::Wrap, std::nullopt},
        {0, 0, Step::Previous, AtEnds::Stop, std::nullopt},
        {0, 3, Step::Next, AtEnds::Wrap, 1},
        {2, 3, Step::Next, AtEnds::Wrap, 0},
        {0, 3, Step::Previous, AtEnds::Wrap, 2},
        {2, 3, Step::Next, AtEnds::Stop, 2},
        {0, 3, Step::Previous, AtEnds::Stop, 0},
        {1, 3, Step::Previous, AtEnds::Stop, 0},
        {0, 1, Step::Next, AtEnds::Wrap, 0},
        {0, 1, Step::Previous, AtEnds::Wrap, 0},
        {7, 3, Step::Next, AtEnds::Stop, 2},
        {7, 3, Step::Previous, AtEnds::Wrap, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_selection(c.selected, c.count, c.step, c.ends), c.after)
            << c.selected << " of " << c.count << (c.step == Step::Next ? " next" : " previous")
            << (c.ends == AtEnds::Wrap ? " wrap" : " stop");
    }
}

TEST_F(PickerTest, ANewPickerListsEveryItemInOrderWithoutASelectChange)
{
    auto items = labels({"src/main.rs", "README.md", "src/remote/mod.rs"});
    items.push_back(PickerItem{"Create branch from query…", {}, {}, {}, {}, {}, true});
    show(items, [&](Picker picker) {
        return std::move(picker).with_select_change(
            [log = log](std::size_t item, fw::App&) { log->push_back("select " + std::to_string(item)); });
    });
    EXPECT_EQ(shown_items(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(state().selected(), 0u);
    // The initial listing is generation 1, and each edit of the query adds one; the background
    // test below relies on this count.
    EXPECT_EQ(state().generation(), 1u);
    // The callback is attached once the picker has been created, so this speaks for the frames
    // drawn since: showing row 0 as selected is not a change to report.
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(window->is_focused(state().query_focus_handle(app)));
}

TEST_F(PickerTest, SelectionWrapsAndReportsEveryMoveAndRefilter)
{
    show(labels({"src/main.rs", "README.md", "src/remote/mod.rs"}), [&](Picker picker) {
        return std::move(picker).with_select_change(
            [log = log](std::size_t item, fw::App&) { log->push_back("select " + std::to_string(item)); });
    });
    namespace pa = orv::actions::picker;
    app.simulate_keystrokes(*window, "up");  // from the first row to the last
    EXPECT_EQ(state().selected(), 2u);
    act(pa::SelectNext{});  // from the last back to the first
    EXPECT_EQ(state().selected(), 0u);
    // Starting at row 0, the next five moves land on rows 2, 1, 0, 1 and 2, the last two by key,
    // and each adds one entry to the log.
    act(pa::SelectLast{});
    act(pa::SelectPrevious{});
    act(pa::SelectFirst{});
    app.simulate_keystrokes(*window, "down");
    app.simulate_keystrokes(*window, "tab");
    EXPECT_EQ(state().selected(), 2u);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"select 2", "select 0", "select 2", "select 1", "select 0",
                                                    "select 1", "select 2"}));

    // Each refilter that leaves a match selects its first one and says so; one without does not.
    app.simulate_typing(*window, "rm");
    EXPECT_EQ(shown_items(), (std::vector<std::size_t>{0, 1, 2}));
    // selected() is a row among the matches, whereas the callback receives an item index. Row 0 is
    // selected after both letters, yet two different items are reported: "r" ranks README.md
    // first, "rm" src/main.rs.
    EXPECT_EQ(state().selected(), 0u);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"select 1", "select 0"}));  // "r", then "rm"
    app.simulate_typing(*window, "zz");
    EXPECT_TRUE(state().matches().empty());
    EXPECT_TRUE(take_log().empty());
    for (const auto* name :
         {"picker::SelectNext", "picker::SelectPrevious", "picker::SelectFirst", "picker::SelectLast"}) {
        // Building by name also checks that the four actions are registered under these names.
        // With no rows there is nothing to move to, so the selection stays 0 and no change is
        // logged.
        act(**app.actions().build(name));
        EXPECT_EQ(state().selected(), 0u) << name;
    }
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(open());
}

TEST_F(PickerTest, LongListsFilterInTheBackgroundAndKeepOnlyTheNewestResult)
{
    // The shortest list that is filtered in the background; one item fewer is filtered directly,
    // as ShortListsFilterOnEachEdit checks.
    const auto items = long_list(background_filter_items);
    const auto ab = filter_items(items, "ab");
    // If both queries gave the same matches, a stale result for "a" could not be told from the
    // right one for "ab".
    ASSERT_NE(ab, filter_items(items, "a"));
    for (const bool newest_first : {true, false}) {
        show(items);
        // Held jobs pile up in the queue, so the test can choose the order in which they finish.
        app.test_dispatcher().hold_background(true);
        app.simulate_typing(*window, "a");
        app.simulate_typing(*window, "b");
        ASSERT_EQ(app.test_dispatcher().queued_background(), 2u);
        // Meanwhile the list on screen is the one before.
        EXPECT_EQ(state().matches().size(), items.size());
        // Generation 1 from opening plus one for each of the two edits, although neither filter
        // has run yet.
        EXPECT_EQ(state().generation(), 3u);

        // Job 0 filters for "a" and job 1 for "ab". Run first, job 1 shows its matches at once; if
        // job 0 runs first its result is already out of date and the full list stays.
        app.test_dispatcher().run_background_job(newest_first ? 1 : 0);
        app.run_until_parked();
        EXPECT_EQ(state().matches().size(), newest_first ? ab.size() : items.size()) << newest_first;
        // Releases the job still waiting. When the newest went first, this is the outdated "a",
        // which must not replace the matches for "ab".
        app.test_dispatcher().hold_background(false);
        app.run_until_parked();
        EXPECT_EQ(state().matches(), ab) << newest_first;

        // The empty query lists everything at once, and a stale result landing later is dropped.
        app.test_dispatcher().hold_background(true);
        app.simulate_keystrokes(*window, "backspace");
        // This is the filter for "a", left waiting while the next backspace empties the query. It
        // lands only after the full list is back on screen.
        EXPECT_EQ(app.test_dispatcher().queued_background(), 1u);
        app.simulate_keystrokes(*window, "backspace");
        EXPECT_EQ(shown_items().size(), items.size());
        EXPECT_EQ(shown_items().front(), 0u);
        app.test_dispatcher().hold_background(false);
        app.run_until_parked();
        EXPECT_EQ(state().matches().size(), items.size());
        EXPECT_EQ(state().matches().back().item_index, items.size() - 1);
        // Closes the picker so that the second round starts from a fresh one.
        act(orv::actions::picker::Dismiss{});
    }
}

// A query typed further is matched among the list on screen, and only then; the results that land
// late, for queries since left, are dropped whichever order the filters end in.
TEST_F(PickerTest, FiltersNarrowedFromTheListOnScreenKeepOnlyTheNewestResult)
{
    const auto items = long_list(background_filter_items);
    for (const bool newest_first : {true, false}) {
        show(items);
        app.simulate_typing(*window, "1");
        app.run_until_parked();
        app.simulate_typing(*window, "2");
        app.run_until_parked();
        // Both letters were filtered to the end, so the list on screen is now exactly the matches
        // for "12", from which a longer query may be narrowed.
        ASSERT_EQ(state().matches(), filter_items(items, "12"));

        // Neither "1" nor "13" lies within what "12" matches.
        app.test_dispatcher().hold_background(true);
        // Leaves "1" and then "13" queued. Item 1 matches the former and item 13 the latter, but
        // neither contains a 2, so searching only the matches for "12" would lose them.
        app.simulate_keystrokes(*window, "backspace");
        app.simulate_typing(*window, "3");
        ASSERT_EQ(app.test_dispatcher().queued_background(), 2u);
        app.test_dispatcher().run_background_job(newest_first ? 1 : 0);
        app.run_until_parked();
        // With "1" finishing first, its result is dropped because "13" has been typed since, and
        // the matches for "12" remain until the second job ends.
        EXPECT_EQ(state().matches(), filter_items(items, newest_first ? "13" : "12")) << newest_first;
        app.test_dispatcher().hold_background(false);
        app.run_until_parked();
        EXPECT_EQ(state().matches(), filter_items(items, "13")) << newest_first;
        act(orv::actions::picker::Dismiss{});
    }
}

// A long list given by its labels makes only the rows it draws, each with what its opener adds,
// and lists what its rows in full would.
TEST_F(PickerTest, AListOfLabelsMakesOnlyTheRowsItDraws)
{
    // Two forms of the same list: the names go to the picker, and the full rows serve as the
    // reference for what filtering should return.
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<PickerItem> full;
    for (std::size_t i = 0; i < 5'000; ++i) {
        names->push_back("src/file" + std::to_string(i) + (i % 2 ? ".rs" : ".md"));
        full.push_back(PickerItem{names->back()});
    }
    // Shared with the row maker, which keeps its own copy of the pointer, so the test can read and
    // reset the count while the picker is open.
    auto made = std::make_shared<std::size_t>(0);
    show(LabelRows{names, [made](const std::string& label) {
                       ++*made;
                       PickerItem item{label};
                       item.detail = "made";
                       return item;
                   }});
    // Gathers drawn texts in element order, so the first row's label comes first and its detail
    // second.
    const auto drawn_texts = [&] {
        std::vector<std::string> found;
        for (const auto& record : window->elements()) {
            if (record.kind == "text")
                found.push_back(record.text);
        }
        return found;
    };
    EXPECT_EQ(state().matches(), filter_items(full, ""));
    EXPECT_GT(*made, 0u);
    // The bound depends on the rows a picker shows, not on the 5,000 names, with room for each
    // visible row to be made twice.
    EXPECT_LE(*made, 2 * default_max_rows);
    auto texts = drawn_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "src/file0.md");
    // Nothing but the row maker sets this detail, so seeing it proves that the drawn row came from
    // there.
    EXPECT_EQ(texts[1], "made");

    // Each frame makes the rows it shows again: count those of the last keystroke's.
    app.simulate_typing(*window, "file1");
    app.run_until_parked();
    *made = 0;
    app.simulate_typing(*window, "2");
    app.run_until_parked();
    const auto expected = filter_items(full, "file12");
    EXPECT_EQ(state().matches(), expected);
    EXPECT_GT(*made, 0u);
    EXPECT_LE(*made, 2 * default_max_rows);
    texts = drawn_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], full[expected.front().item_index].label);
    app.simulate_keystrokes(*window, "enter");
    // The index reported is the item's place in the full list of names, not its row among the
    // matches.
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{describe(expected.front().item_index, Split::No, "file12"), "dismissed"}));
}

TEST_F(PickerTest, ShortListsFilterOnEachEdit)
{
    const auto items = long_list(background_filter_items - 1);
    show(items);
    // Any job sent to the background would now stay queued, so matches that are up to date must
    // have been computed during the edit itself.
    app.test_dispatcher().hold_background(true);
    app.simulate_typing(*window, "ab");
    EXPECT_EQ(app.test_dispatcher().queued_background(), 0u);
    EXPECT_EQ(state().matches(), filter_items(items, "ab"));
}

TEST_F(PickerTest, EnterConfirmsAtTheNextRenderLikeTheConfirmAction)
{
    // Enter in the field only asks; the frame that follows confirms.
    show(labels({"alpha", "beta", "gamma"}));
    app.simulate_typing(*window, "a");
    // All three names contain an "a", and one step down reaches row 1, which is item 1, "beta";
    // hence "confirm 1 'a'" in the log.
    app.simulate_keystrokes(*window, "down");
    fw::Keystroke enter;
    enter.key = "enter";
    // Sent straight to the window, without running the app, so that the state between the key
    // press and the next frame can be seen.
    window->dispatch_input(fw::KeyDownEvent{enter, false});
    EXPECT_EQ(state().pending_confirm(), PendingConfirm::Confirm);
    EXPECT_TRUE(take_log().empty());
    app.run_until_parked();
    const auto by_enter = take_log();
    EXPECT_FALSE(open());

    show(labels({"alpha", "beta", "gamma"}));
    app.simulate_typing(*window, "a");
    app.simulate_keystrokes(*window, "down");
    act(orv::actions::picker::Confirm{});
    const auto by_action = take_log();
    // The callback has run before the window hears that the picker is finished.
    EXPECT_EQ(by_enter, (std::vector<std::string>{"confirm 1 'a'", "dismissed"}));
    EXPECT_EQ(by_action, by_enter);

    show(labels({"alpha", "beta"}));
    app.simulate_keystrokes(*window, "ctrl-enter");
    EXPECT_EQ(take_log(), (std::vector<std::string>{"confirm 0 split ''", "dismissed"}));
}

TEST_F(PickerTest, WithoutAMatchOnlyAConfirmTextCallbackConfirms)
{
    show(labels({"alpha"}));
    app.simulate_typing(*window, "zz");
    act(orv::actions::picker::Confirm{});
    app.simulate_keystrokes(*window, "enter");
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(open());
    // Neither the action nor Enter has closed the picker, and the list's place is taken by the
    // block shown when nothing matches.
    EXPECT_NE(window->dump_layout("picker").find("div#picker-empty"), std::string::npos);

    // The first picker is still open here. Showing another simply replaces it in the host, so no
    // "dismissed" entry is logged for it.
    show(labels({"alpha"}), [&](Picker picker) {
        return std::move(picker).with_confirm_text(
            [log = log](const std::string& query, fw::Window&, fw::App&) { log->push_back("text '" + query + "'"); });
    });
    // The query still matches nothing, but with a text callback set it can be confirmed as it
    // stands, so the block for an empty result is not drawn.
    app.simulate_typing(*window, "zz");
    EXPECT_EQ(window->dump_layout("picker").find("div#picker-empty"), std::string::npos);
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(take_log(), (std::vector<std::string>{"text 'zz'", "dismissed"}));
}

TEST_F(PickerTest, EscapeAndDismissCloseWithoutConfirming)
{
    show(labels({"alpha"}));
    app.simulate_keystrokes(*window, "escape");
    // A lone "dismissed" shows that the confirm callback was not run on the way out.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"dismissed"}));
    show(labels({"alpha"}));
    act(orv::actions::picker::Dismiss{});
    EXPECT_EQ(take_log(), (std::vector<std::string>{"dismissed"}));
}

TEST_F(PickerTest, ARowPressConfirmsItAndCtrlSplits)
{
    show(labels({"alpha", "beta", "gamma"}));
    // Row ids number the rows shown, which equal item indices while the query is empty. Row 0 is
    // the selected one, so the result also shows that a press confirms the row under it.
    app.simulate_click(*window, "picker-row-2", fw::Modifiers{.control = true});
    EXPECT_EQ(take_log(), (std::vector<std::string>{"confirm 2 split ''", "dismissed"}));
    show(labels({"alpha", "beta", "gamma"}));
    app.simulate_click(*window, "picker-row-1");
    EXPECT_EQ(take_log(), (std::vector<std::string>{"confirm 1 ''", "dismissed"}));
}

TEST_F(PickerTest, GoToLineShowsOnlyTheNoticeAndTheQueryRow)
{
    std::vector<std::string> queries;
    // With no items and a text callback, neither a list nor the empty-result block appears, so the
    // whole answer comes from the notice and the confirmed text.
    show({}, [&](Picker picker) {
        picker.set_notice("Line 3, column 7");
        return std::move(picker)
            .with_query_change(
                [&queries](const std::string& query, fw::Window&, fw::App&) { queries.push_back(query); })
            .with_confirm_text([log = log](const std::string& query, fw::Window&, fw::App&) {
                log->push_back("go to '" + query + "'");
            });
    });
    // The field fills the row but for the row's bottom border.
    EXPECT_EQ(window->dump_layout("picker"), "div#picker 130,0 640x63.97\n"
                                             "  div#picker-notice 131,1 638x21.97\n"
                                             "  div#picker-query 131,22.97 638x40 row\n"
                                             "    div#picker-field 167,22.97 590x39\n");
    app.simulate_typing(*window, "12");
    // Once per frame that follows edits, with the text as it then stands.
    EXPECT_EQ(queries, (std::vector<std::string>{"1", "12"}));
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(take_log(), (std::vector<std::string>{"go to '12'", "dismissed"}));
}

TEST_F(PickerTest, SectionsGetOneHeadingPerRunAndTheListGrows)
{
    std::vector<PickerItem> items;
    for (const auto& [label, section] :
         std::vector<std::pair<const char*, const char*>>{{"feature", "Worktrees"},
                                                          {"main", "Branches"},
                                                          {"topic", "Branches"},
                                                          {"origin/main", "Remote branches"}}) {
        items.push_back(PickerItem{label, "detail", {}, "branch", section});
    }
    // This item has no detail, so its label is the last text expected below.
    items.push_back(PickerItem{"Create branch from query…", {}, {}, {}, "Actions", {}, true});
    show(items);
    // Five rows, their padding and room for three headings: 28 × 5 + 8 + 60. A heading is 20 px
    // above its row and spans the list; rows keep their 28 px and their side margins.
    EXPECT_EQ(window->dump_layout("picker-items"), "list#picker-items 131,41 638x208\n"
                                                   "    div#picker-heading-0 131,45 638x20\n"
                                                   "    div#picker-row-0 135,65 630x28 row\n"
                                                   "    div#picker-heading-1 131,93 638x20\n"
                                                   "    div#picker-row-1 135,113 630x28 row\n"
                                                   "  div#picker-row-2 135,141 630x28 row\n"
                                                   "    div#picker-heading-3 131,169 638x20\n"
                                                   "    div#picker-row-3 135,189 630x28 row\n"
                                                   "    div#picker-heading-4 131,217 638x20\n"
                                                   "    div#picker-row-4 135,237 630x28 row\n");
    const auto texts = [&] {
        std::vector<std::string> found;
        for (const auto& record : window->elements()) {
            if (record.kind == "text")
                found.push_back(record.text);
        }
        return found;
    }();
    // "Branches" appears once for its two rows, and the items' "branch" field does not come out as
    // text.
    EXPECT_EQ(texts, (std::vector<std::string>{"Worktrees", "feature", "detail", "Branches", "main", "detail", "topic",
                                               "detail", "Remote branches", "origin/main", "detail", "Actions",
                                               "Create branch from query…"}));

    // Without sections the list is as tall as its rows and padding.
    show(labels({"alpha", "beta"}));
    EXPECT_EQ(window->element_bounds("picker-items")->size.height, 28 * 2 + 8);
}
