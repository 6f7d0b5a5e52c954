// The find bar: opening and seeding, the fields' keys and events, the buttons, the counter, the
// error row and the element tree.

#include <gtest/gtest.h>

#include "editor/find_bar.h"
#include "framework/key_text.h"
#include "view_host.h"

namespace orv::editor {
namespace {

namespace fw = orv::framework;
using test::ViewHarness;

// Compares whole strings, not substrings, so looking for "1/3" succeeds when the counter is drawn
// as a text of its own and not as part of a longer one.
bool contains(const std::vector<std::string>& texts, std::string_view text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Reaches the two fields through the code editor's search state on each call. The handles are
// dereferenced unchecked, so the bar has to be opened before either accessor is used; closing it
// again leaves them usable.
struct Bar : ViewHarness {
    using ViewHarness::ViewHarness;

    fw::Entity<Editor> query_field() const { return *read().search().query_editor; }
    fw::Entity<Editor> replace_field() const { return *read().search().replace_editor; }
    std::string field_text(const fw::Entity<Editor>& field) const
    {
        return field.read(app).buffer().text().to_string();
    }
    // Inserts straight into the field's own editor instead of sending keys, so it works whichever
    // view has the focus. The text goes in at the field's caret or over its selection, and queued
    // work runs before the caller checks the result.
    void type_into(const fw::Entity<Editor>& field, std::string_view text)
    {
        field.update(app, [&](Editor& f, auto& cx) { f.insert(text, cx); });
        app.run_until_parked();
    }
    // Gives the ends of the code editor's primary selection, not of a field's. Direction is lost,
    // so a test using this can't tell which end holds the caret.
    std::pair<std::uint64_t, std::uint64_t> selected() const
    {
        const auto primary = read().selections().primary();
        return {primary.start(), primary.end()};
    }
    void click(std::string_view id)
    {
        app.simulate_click(*window, id);
        app.run_until_parked();
    }
};

// Covers the three forms of the counter: no matches at all, matches with no current one, and a
// current one. The stored index counts from zero and the shown number from one, so index 4 of 12
// reads "5/12".
TEST(FindBar, CounterText)
{
    SearchState search;
    EXPECT_EQ(match_counter_text(search), "No matches");
    for (std::size_t i = 0; i < 12; ++i)
        search.matches.push_back({i * 2, i * 2 + 1});
    EXPECT_EQ(match_counter_text(search), "0/12");
    search.current = 4;
    EXPECT_EQ(match_counter_text(search), "5/12");
}

TEST(FindBar, FindSeedsFromAOneLineSelection)
{
    Bar h("x foo foo\nfoo");
    // Offsets 2 to 5 hold the first of three "foo", the others being at 6 and 10. The seeded
    // search therefore makes match 0 current and the counter reads "1/3".
    h.select(2, 5);
    h.keys("secondary-f");
    ASSERT_TRUE(h.read().find_bar_open());
    EXPECT_FALSE(h.read().replace_visible());
    EXPECT_EQ(h.read().search().query, "foo");
    EXPECT_EQ(h.field_text(h.query_field()), "foo");
    // The seeded text has to be fully selected in the field, 0 to 3, so that typing replaces it
    // instead of adding to it.
    const auto field_selection = h.query_field().read(h.app).selections().primary();
    EXPECT_EQ(field_selection.start(), 0u);
    EXPECT_EQ(field_selection.end(), 3u);
    EXPECT_EQ(h.read().search().current, 0u);
    EXPECT_TRUE(h.focused(h.query_field()));
    EXPECT_TRUE(contains(h.texts(), "1/3"));
    EXPECT_EQ(h.query_field().read(h.app).placeholder(), "Search");
    EXPECT_EQ(h.replace_field().read(h.app).placeholder(), "Replace");
    EXPECT_EQ(h.query_field().read(h.app).mode(), EditorMode::single_line());
}

TEST(FindBar, TwoLineOrEmptySelectionKeepsThePreviousQuery)
{
    Bar h("foo\nbar foo");
    h.select(0, 3);
    h.keys("secondary-f");
    ASSERT_EQ(h.read().search().query, "foo");
    // Escape is sent to the code editor here, not to the field, so the bar is closed from the
    // other side of the focus.
    h.focus(h.editor);
    h.keys("escape");
    ASSERT_FALSE(h.read().find_bar_open());

    // Offsets 1 to 6 cover "oo", the line break and "ba", so that selection spans two lines; 5 to
    // 5 is a bare caret. Neither may replace "foo" as the query.
    for (const auto& [anchor, head] : {std::pair<std::uint64_t, std::uint64_t>{1, 6}, {5, 5}}) {
        h.select(anchor, head);
        h.keys("secondary-f");
        EXPECT_EQ(h.read().search().query, "foo");
        EXPECT_EQ(h.field_text(h.query_field()), "foo");
        const auto field_selection = h.query_field().read(h.app).selections().primary();
        EXPECT_EQ(field_selection.end() - field_selection.start(), 3u);  // all of it selected
        // Opening with a kept query must not jump to one of its matches: the code editor's
        // selection stays exactly where it was.
        EXPECT_EQ(h.selected(),
                  (std::pair<std::uint64_t, std::uint64_t>{std::min(anchor, head), std::max(anchor, head)}));
        h.focus(h.editor);
        h.keys("escape");
    }
}

// Both shortcuts act on the same bar. Pressing the find keys while the replace row is open keeps
// the bar open, drops that row and moves the focus from the replace field to the query field.
TEST(FindBar, ReplaceShowsItsRowAndFindHidesIt)
{
    Bar h("a b a");
    h.keys("secondary-alt-f");
    EXPECT_TRUE(h.read().replace_visible());
    EXPECT_TRUE(h.focused(h.replace_field()));
    EXPECT_TRUE(h.shows("replace"));
    EXPECT_TRUE(h.shows("replace-all"));
    EXPECT_TRUE(contains(h.texts(), "Replace"));
    EXPECT_TRUE(contains(h.texts(), "All"));

    h.keys("secondary-f");
    EXPECT_FALSE(h.read().replace_visible());
    EXPECT_TRUE(h.focused(h.query_field()));
    EXPECT_FALSE(h.shows("replace"));
}

TEST(FindBar, ElementTreeInOrder)
{
    Bar h("foo");
    h.keys("secondary-alt-f");
    EXPECT_EQ(h.window->dump_layout("host").find("div#search-error"), std::string::npos);
    const auto dump = h.window->dump_layout("host");
    std::vector<std::size_t> at;
    // The trailing space in each id is needed: without it "div#replace" would also be found at the
    // start of "div#replace-all", and the order check could pass on the wrong element.
    for (const auto* id :
         {"div#Aa ", "div#ab ", "div#.* ", "div#prev ", "div#next ", "div#close ", "div#replace ", "div#replace-all "})
        at.push_back(dump.find(id));
    // Each id must be present and must start later in the dump than the one before it. The
    // presence check comes first because a missing id yields npos, which would satisfy the
    // less-than comparison as the larger value.
    for (std::size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << dump;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << dump;
        }
    }
    // Nothing was selected when the bar opened, so the query is empty and the counter shows "No
    // matches".
    for (const auto* label : {"Aa", "ab", ".*", "No matches", "↑", "↓", "×"})
        EXPECT_TRUE(contains(h.texts(), label)) << label;
    // The bar sits above the text and spans the view.
    const auto close = *h.window->element_bounds("close");
    const auto replace = *h.window->element_bounds("replace");
    EXPECT_LT(close.top(), replace.top());
    EXPECT_LT(replace.top(), 200.f);
}

TEST(FindBar, NarrowPaneWrapsTheControlsUnderTheInput)
{
    // Sharing a row is judged by vertical overlap. At 900 wide the close button starts above the
    // bottom of the "Aa" option; at 300 it starts at or below it, and must still end inside the
    // pane.
    for (const float width : {900.f, 300.f}) {
        Bar h("foo", EditorMode::full(), {}, {width, 400});
        h.keys("secondary-f");
        const auto option = *h.window->element_bounds("Aa");
        const auto close = *h.window->element_bounds("close");
        if (width > 500) {
            EXPECT_LT(close.top(), option.bottom());
        } else {
            EXPECT_GE(close.top(), option.bottom());
            EXPECT_LE(close.right(), width);
        }
    }
}

TEST(FindBar, EscapeInTheFieldClosesAndGivesTheFocusBack)
{
    Bar h("foo foo");
    // Selecting the first "foo" makes it the current match on opening, so the check after Escape
    // proves that closing clears it.
    h.select(0, 3);
    h.keys("secondary-f");
    ASSERT_TRUE(h.focused(h.query_field()));
    ASSERT_TRUE(h.read().search().current);
    h.keys("escape");
    EXPECT_FALSE(h.read().find_bar_open());
    EXPECT_FALSE(h.read().search().current);
    // The next paint takes the request and gives the code editor the focus.
    EXPECT_FALSE(h.read().focus_requested());
    EXPECT_TRUE(h.focused(h.editor));
    EXPECT_EQ(h.read().search().query, "foo");  // kept for the next opening
    EXPECT_FALSE(h.shows("close"));
}

TEST(FindBar, KeysAFieldPassesOnLeaveTheCodeEditorAlone)
{
    // A new view for each key keeps one key's effect from hiding another's. The caret sits at 5 on
    // an indented line, so a leaked Tab or Shift-Tab has indentation to change and a leaked arrow
    // has a caret to move.
    for (const auto* keys : {"tab", "shift-tab", "down", "up"}) {
        Bar h("    abc\ndef\nghi");
        h.select(5, 5);
        h.keys("secondary-f");
        ASSERT_TRUE(h.focused(h.query_field())) << keys;
        h.keys(keys);
        EXPECT_EQ(h.read().buffer().text().to_string(), "    abc\ndef\nghi") << keys;
        EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{5, 5})) << keys;
        EXPECT_TRUE(h.focused(h.query_field())) << keys;
    }
}

TEST(FindBar, EnterAndShiftEnterStepThroughTheCodeEditorsMatches)
{
    Bar h("a x a x a");
    // The query "a" matches at 0, 4 and 8. Opening the bar leaves the seed selected as match 0, so
    // the first Enter goes on to 4 instead of finding 0 again.
    h.select(0, 1);
    h.keys("secondary-f");
    ASSERT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    ASSERT_TRUE(h.focused(h.query_field()));

    h.keys("enter");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{4, 5}));
    EXPECT_EQ(h.read().search().current, 1u);
    // From match 1 the two presses go to 8 and then round to 0.
    h.keys("enter enter");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));  // wrapped
    h.keys("shift-enter");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{8, 9}));  // wrapped back
    h.keys("shift-enter");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{4, 5}));
    EXPECT_TRUE(contains(h.texts(), "2/3"));
    // The field itself was never edited, and kept the focus.
    EXPECT_EQ(h.field_text(h.query_field()), "a");
    EXPECT_TRUE(h.focused(h.query_field()));
}

TEST(FindBar, EnterInTheReplaceFieldReplacesThenSelectsTheNextMatch)
{
    Bar h("a x a x a");
    h.select(0, 1);
    h.keys("secondary-alt-f");
    ASSERT_TRUE(h.focused(h.replace_field()));
    h.type_into(h.replace_field(), "bb");
    h.keys("enter");
    EXPECT_EQ(h.read().buffer().text().to_string(), "bb x a x a");
    // "bb" is one byte longer than the "a" it replaces, so the match that was at 4 to 5 is now
    // selected at 5 to 6.
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{5, 6}));
    EXPECT_EQ(h.field_text(h.replace_field()), "bb");
}

TEST(FindBar, QueryEditsSearchAndJumpToTheFirstMatch)
{
    // "two" stands at 4 to 7 and 14 to 17. Typing it selects the first, unlike reopening with a
    // kept query, which leaves the selection alone.
    Bar h("one two three two");
    h.keys("secondary-f");
    h.type_into(h.query_field(), "two");
    EXPECT_EQ(h.read().search().query, "two");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{4, 7}));
    EXPECT_TRUE(contains(h.texts(), "1/2"));
    // Typing goes on at the field's caret and makes the query "twox", which the text doesn't hold.
    h.type_into(h.query_field(), "x");
    EXPECT_TRUE(contains(h.texts(), "No matches"));
}

// The steps depend on each other: next and prev bring the selection back to the first "a", replace
// then changes just that one, and replace-all changes the two that are left.
TEST(FindBar, ButtonsActOnPress)
{
    Bar h("a x a x a");
    h.select(0, 1);
    h.keys("secondary-alt-f");
    h.click("next");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{4, 5}));
    h.click("prev");
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    h.type_into(h.replace_field(), "z");
    h.click("replace");
    EXPECT_EQ(h.read().buffer().text().to_string(), "z x a x a");
    h.click("replace-all");
    EXPECT_EQ(h.read().buffer().text().to_string(), "z x z x z");
    h.click("close");
    EXPECT_FALSE(h.read().find_bar_open());
    EXPECT_TRUE(h.focused(h.editor));

    // A press alone is enough: nothing waits for the release.
    h.keys("secondary-f");
    // The bounds are read after reopening because the button isn't in the layout while the bar is
    // closed.
    const auto close = *h.window->element_bounds("close");
    const fw::Point centre{close.left() + close.size.width / 2, close.top() + close.size.height / 2};
    h.app.simulate_input(*h.window, fw::MouseDownEvent{centre, fw::MouseButton::Left, {}, 1});
    EXPECT_FALSE(h.read().find_bar_open());
}

TEST(FindBar, MatchCaseToggleDropsACurrentMatchThatNoLongerFits)
{
    // The text repeats three spellings three times, so ignoring case gives nine matches. Index 4
    // is the second "Foo"; with match case on, the three "foo" at old indices 0, 3 and 6 remain,
    // and the current match is dropped rather than moved to a neighbour.
    Bar h("foo Foo FOO foo Foo FOO foo Foo FOO");
    h.keys("secondary-f");
    h.type_into(h.query_field(), "foo");
    ASSERT_EQ(h.read().search().matches.size(), 9u);
    // Sets the index directly, which leaves the code editor's selection where typing the query put
    // it.
    h.update([](Editor& e, auto&) { e.search().current = 4; });
    const auto before = h.selected();
    h.click("Aa");
    EXPECT_TRUE(h.read().search().match_case);
    EXPECT_EQ(h.read().search().matches.size(), 3u);
    EXPECT_FALSE(h.read().search().current);
    EXPECT_EQ(h.selected(), before);  // no match selected by the toggle
    EXPECT_TRUE(contains(h.texts(), "0/3"));

    // A current match that still fits stays.
    h.update([](Editor& e, auto&) { e.search().current = 1; });
    // Each "foo" stands between spaces or the ends of the text, so whole word keeps all three
    // matches and index 1 still points at the same one.
    h.click("ab");
    EXPECT_TRUE(h.read().search().whole_word);
    EXPECT_EQ(h.read().search().current, 1u);
}

TEST(FindBar, BadRegexShowsTheErrorRow)
{
    Bar h("a (b) c");
    h.keys("secondary-f");
    // Regex has to be on before "(" is typed: as plain text it would match the bracket in the
    // buffer, while as a pattern it is an unclosed group.
    h.click(".*");
    ASSERT_TRUE(h.read().search().regex);
    h.type_into(h.query_field(), "(");
    ASSERT_TRUE(h.read().search().error);
    EXPECT_TRUE(h.shows("search-error"));
    EXPECT_TRUE(contains(h.texts(), "No matches"));
    EXPECT_TRUE(contains(h.texts(), *h.read().search().error));
    const auto error = *h.window->element_bounds("search-error");
    EXPECT_LE(error.size.height, 4 * 13.f);

    // Completes the pattern to "(b)", which is valid, so both the stored error and its row must
    // go.
    h.type_into(h.query_field(), "b)");
    EXPECT_FALSE(h.read().search().error);
    EXPECT_FALSE(h.shows("search-error"));
}

TEST(FindBar, LongErrorScrollsInsideItsRow)
{
    // The pane is just 120 wide so that the message wraps onto more lines than the row's height
    // limit of 52 can show.
    Bar h("text", EditorMode::full(), {}, {120, 400});
    h.keys("secondary-f");
    h.click(".*");
    h.type_into(h.query_field(), "(((");
    ASSERT_TRUE(h.read().search().error);
    const auto error = *h.window->element_bounds("search-error");
    EXPECT_LE(error.size.height, 4 * 13.f);
    // Guards the scroll check below: if the message fitted its row, the offset would stay at zero
    // whatever the wheel did.
    ASSERT_GT(h.read().search().error_scroll->content.height, error.size.height);
    // A negative wheel delta moves towards the end of the message, which shows up as a positive
    // offset.
    h.app.simulate_scroll(*h.window, "search-error", {0, -30});
    h.app.run_until_parked();
    EXPECT_GT(h.read().search().error_scroll->offset.y, 0.f);
}

TEST(FindBar, ButtonTooltipsNameTheirActionsKeys)
{
    Bar h("foo");
    h.keys("secondary-f");
    const auto next = *h.window->element_bounds("next");
    h.app.simulate_mouse_move(*h.window, {next.left() + next.size.width / 2, next.top() + next.size.height / 2});
    // The tooltip waits for the pointer to rest, so the test clock is moved on by hand instead of
    // sleeping.
    h.app.advance_clock(std::chrono::seconds(2));
    h.app.run_until_parked();
    EXPECT_TRUE(contains(h.texts(), "Next match"));
    // The key chip of the action's binding shows beside the label.
    const auto keys =
        keymap::binding_for(h.app.global<settings::Settings>().config(), "editor::FindNext", h.app.key_platform());
    ASSERT_TRUE(keys);
    EXPECT_TRUE(contains(h.texts(), framework::pretty_keys(*keys, h.app.key_platform()))) << *keys;
}

TEST(FindBar, SeedOnALargeTextSelectsOnceTheBackgroundSearchLands)
{
    // The filler alone is background_search_bytes long and the tail adds 14 more. The space sits
    // at that offset, so the first "needle" starts one past it and ends six later.
    std::string text(background_search_bytes, 'x');
    text += " needle needle";
    Bar h(text);
    const auto start = background_search_bytes + 1;
    h.select(start, start + 6);
    h.keys("secondary-f");
    EXPECT_EQ(h.read().search().matches.size(), 2u);
    EXPECT_EQ(h.read().search().current, 0u);
    // A jump left pending would still move the selection later on, so it must be cleared once the
    // matches are in.
    EXPECT_FALSE(h.read().search().jump_pending);
    EXPECT_EQ(h.selected(), (std::pair<std::uint64_t, std::uint64_t>{start, start + 6}));
}

TEST(FindBar, CodeEditorEscapeClosesTheBar)
{
    Bar h("foo");
    h.keys("secondary-f");
    h.focus(h.editor);
    h.keys("escape");
    EXPECT_FALSE(h.read().find_bar_open());
    // Reopening keeps the fields and shows the previous query selected.
    const auto field = h.query_field();
    h.type_into(field, "oo");
    h.keys("secondary-f");
    // Compares the entities, not their text: the field made at the first opening is reused, so
    // what was typed into it while the bar was closed is still there.
    EXPECT_TRUE(h.query_field() == field);
    EXPECT_EQ(h.read().search().query, "oo");
}

}  // namespace
}  // namespace orv::editor
