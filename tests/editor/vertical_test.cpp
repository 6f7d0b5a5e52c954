/*
 * Exercises caret motion by display rows, carets added above and below, selections split into
 * lines, paging, scrolling, jumps to a line and steps between diff hunks. Many tests load text in
 * which a bar marks a caret and «» a selection, with « at the anchor and » at the head, then run
 * commands and compare the text marked again from the resulting selections. load_view comes before
 * commands that depend on layout, since it installs the geometry, the wrap setting and the row
 * counts. Vertical moves carry a goal position from one command to the next, so the order of
 * commands within a case matters.
 */
#include <gtest/gtest.h>

#include "editor/motion.h"
#include "editor/vertical.h"
#include "marked.h"
#include "monospace_geometry.h"
#include "row_cache.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;

namespace {

// Loads the marked text into a view of monospace geometry; wrap_columns > 0 turns soft wrap on.
void load_view(Harness& h, std::string_view marked, std::uint64_t wrap_columns = 0, std::uint64_t visible_rows = 10)
{
    load_marked(h, marked);
    h.update([&](Editor& e, auto&) {
        e.set_geometry(std::make_shared<MonospaceGeometry>(wrap_columns));
        e.set_soft_wrap(wrap_columns > 0);
        // The page size follows visible_rows, and the last scroll position follows full_rows.
        // Giving both the same number lets a test work out its results from one height.
        e.view().visible_rows = visible_rows;
        e.view().full_rows = visible_rows;
    });
    // Drops whatever loading emitted, so that a test can later assert that its own command emitted
    // nothing.
    h.events.clear();
}

// Runs the commands in order on one editor, each in its own update, so the goal left by one is
// there for the next. The result is the text with the final selections marked.
std::string run_view(std::string_view marked, std::vector<Command> commands, std::uint64_t wrap_columns = 0)
{
    Harness h;
    load_view(h, marked, wrap_columns);
    for (const auto& command : commands)
        h.update([&](Editor& e, auto& cx) { command(e, cx); });
    return marked_state(h);
}

const Command up = action(&move_up);
const Command down = action(&move_down);
const Command extend_up = action(&select_up);
const Command extend_down = action(&select_down);
const Command below = action(&add_selection_below);
const Command above = action(&add_selection_above);
const Command split = action(&split_selection_into_lines);

std::string lines(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
    return text;
}

std::uint64_t caret_line(const Harness& h)
{
    return h.read().buffer().text().offset_to_point(h.read().selections().primary().head).row;
}

}  // namespace

TEST(VerticalMotion, CommandTable)
{
    // The goal cases show the rule: from column 6, down stops at the end of "ab" and the next down
    // is back at column 6, but a left move in between sets the goal to column 1. Adding below a
    // selection over several lines uses the columns of its two ends; both are 1 in "a«bc\nd»e", so
    // a plain caret is added at column 1. Splitting leaves a caret at the end of the selected part
    // of each line, which for a selection ending at a line start is that start.
    const struct {
        const char* name;
        const char* before;
        std::vector<Command> commands;
        const char* after;
        // Columns per row, with 0 for no wrapping. A width of 4 cuts "abcdefghij" into "abcd",
        // "efgh" and "ij", so down from offset 1 lands on offset 5, and up from column 1 of the
        // next line lands on offset 9, in the row "ij".
        std::uint64_t wrap = 0;
    } cases[] = {
        {"up keeps the column", "ab\ncd|e", {up}, "ab|\ncde"},
        {"up on the first row goes to 0, down comes back", "ab|c\nabcd", {up, down}, "abc\nab|cd"},
        {"down on the last row goes to the end", "a|bc", {down}, "abc|"},
        {"goal survives a short line", "abcdef|\nab\nabcdefgh", {down, down}, "abcdef\nab\nabcdef|gh"},
        {"a horizontal move drops the goal",
         "abcdef|\nab\nabcdefgh",
         {down, action(&move_left), down},
         "abcdef\nab\na|bcdefgh"},
        {"up collapses onto the start first", "abcd\nab«cd»", {up}, "ab|cd\nabcd"},
        {"down collapses onto the end first", "a»bc«\nabcd", {down}, "abc\nabc|d"},
        {"select up", "ab\ncd|", {extend_up}, "ab»\ncd«"},
        {"select down and back", "a|b\ncd", {extend_down, extend_up}, "a|b\ncd"},
        {"every caret moves", "a|b\nc|d\nef", {down}, "ab\nc|d\ne|f"},
        {"down inside a wrapped line", "a|bcdefghij", {down}, "abcde|fghij", 4},
        {"up to the last row of the line above", "abcdefghij\nx|y", {up}, "abcdefghi|j\nxy", 4},
        {"add below in a column",
         "0123456789|abc\n0123456789abc\n0123\n0123456789abc",
         {below, below, below},
         "0123456789|abc\n0123456789|abc\n0123|\n0123456789|abc"},
        {"add above from the topmost", "ab\nab|\nab\nab|", {above}, "ab|\nab|\nab\nab|"},
        {"add below keeps the span", "ab«cde»fg\nabcdefg", {below}, "ab«cde»fg\nab«cde»fg"},
        {"add below a multi-line selection takes its x span", "a«bc\nd»e\nabcde", {below}, "a«bc\nd»e\na|bcde"},
        {"add below on a wrapped line", "a|bcdefghij", {below}, "a|bcde|fghij", 4},
        {"split a multi-line selection", "a«b\ncd\ne»f", {split}, "ab|\ncd|\ne|f"},
        {"split a selection within a line", "«ab»c", {split}, "ab|c"},
        {"split whole lines", "«ab\ncd\n»ef", {split}, "ab|\ncd|\n|ef"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_view(c.before, c.commands, c.wrap), c.after) << c.name;
}

TEST(VerticalMotion, AddingAtTheEdgesDoesNothing)
{
    // There is no row above the first or below the last, so the command has to leave the
    // selections and the event list as they were.
    for (const auto& [marked, command] : {std::pair{"a|b\ncd", above}, std::pair{"ab\nc|d", below}}) {
        Harness h;
        load_view(h, marked);
        h.update([&](Editor& e, auto& cx) { command(e, cx); });
        EXPECT_EQ(marked_state(h), marked);
        EXPECT_TRUE(h.events.empty());
    }
}

TEST(VerticalMotion, AddedSelectionBecomesPrimaryWithTheGoal)
{
    Harness h;
    load_view(h, "a\nb\nc\nd|\ne\nf\ng\nh\ni|");
    // The new caret is placed from the topmost one, on "d", and not from the primary or the one on
    // "i". It therefore lands on "c" and becomes index 0, as the set is kept in text order.
    h.update([](Editor& e, auto& cx) { add_selection_above(e, cx); });
    const auto& set = h.read().selections();
    ASSERT_EQ(set.selections().size(), 3u);
    EXPECT_EQ(set.primary_index(), 0u);
    // Line "c" starts at offset 4, so its end is 5. The goal is an x position and not a column:
    // column 1 is 10.0 in this geometry.
    EXPECT_EQ(set.primary(), (text::Selection{10.0, 5, 5}));
}

TEST(VerticalMotion, SplitKeepsCaretsWithGoalsAndMakesTheLastPrimary)
{
    Harness h("ab\ncd\nef");
    // The range runs from the start of "cd" at 3 to the end of "ef" at 8 less one, so it covers
    // "cd", the break and "e". The caret at 1 carries a goal of 30.0, which does not match its
    // column and so shows whether it was recomputed.
    h.select({{30.0, 1, 1}, range(3, 7)}, 0);
    h.update([](Editor& e, auto& cx) { split_selection_into_lines(e, cx); });
    // The caret that had nothing to split keeps its goal. The range gives a caret at 5, the end of
    // "cd", and one at 7, where the range ended.
    EXPECT_EQ(h.read().selections().selections(), (std::vector<text::Selection>{{30.0, 1, 1}, caret(5), caret(7)}));
    EXPECT_EQ(h.read().selections().primary_index(), 2u);
}

TEST(VerticalMotion, SingleLineFieldsPassUpAndDownOn)
{
    Harness h("", EditorMode::single_line());
    load_view(h, "ab|c");
    h.update([](Editor& e, auto& cx) {
        // Propagate tells the dispatcher that the field did not use the action, so a view around
        // it can take the key, for example to move through a list.
        EXPECT_EQ(move_up(e, cx), Handled::Propagate);
        EXPECT_EQ(move_down(e, cx), Handled::Propagate);
    });
    EXPECT_EQ(marked_state(h), "ab|c");
    h.update([](Editor& e, auto& cx) { select_up(e, cx); });
    // Extending is still handled in a single-line field: with no row above, the head goes to 0 and
    // the anchor stays at 2.
    EXPECT_EQ(marked_state(h), "»ab«c");
}

TEST(Paging, PageIsVisibleRowsLessTwo)
{
    Harness h;
    // Two rows are taken off the visible height, with one row as the least result: 1, 2 and 3
    // visible rows all give a page of 1, while 42 give 40.
    for (const auto& [visible, page] : {std::pair{1, 1}, {2, 1}, {3, 1}, {4, 2}, {42, 40}}) {
        h.update([&](Editor& e, auto&) { e.view().visible_rows = visible; });
        EXPECT_EQ(page_rows(h.read()), static_cast<std::uint64_t>(page)) << visible;
    }
}

TEST(Paging, PageUpMovesCaretsAndViewTogether)
{
    Harness h;
    load_view(h, "", 0, 42);
    h.open(text::Buffer(lines(100)));
    // Marks the opened text with its own selections and loads it again, which is how text built in
    // code gets its geometry and row counts.
    load_view(h, marked_state(h), 0, 42);
    h.update([](Editor& e, auto& cx) {
        go_to_line(e, 61, 3, cx);
        // Set after go_to_line, because that call centres the line and would overwrite this
        // position.
        e.view().top_line = 50;
        page_up(e, cx);
    });
    // A page is 42 - 2 = 40 rows, so the caret goes from row 60 to 20 and the top line from 50 to
    // 10. Column 3 is two bytes into the line and is kept.
    EXPECT_EQ(caret_line(h), 20u);
    EXPECT_EQ(h.read().selections().primary().head - h.read().buffer().line_start(20), 2u);
    EXPECT_EQ(h.read().view().top_line, 10u);

    h.update([](Editor& e, auto& cx) {
        go_to_line(e, 95, std::nullopt, cx);
        page_down(e, cx);
    });
    EXPECT_EQ(h.read().selections().primary().head, h.read().buffer().text().size());
    // Clamped: the last line sits on the last full row.
    EXPECT_EQ(h.read().view().top_line, 100u - 42u);
}

TEST(Scrolling, ScrollCommandsMoveOnlyTheView)
{
    Harness h;
    h.open(text::Buffer(lines(30)));
    load_view(h, marked_state(h), 0, 10);
    h.update([](Editor& e, auto& cx) {
        // Cleared first, so that the check at the end shows that the scroll commands did not ask
        // for autoscroll. A request would pull the view back to the caret.
        e.set_autoscroll_requested(false);
        scroll_up(e, cx);
    });
    EXPECT_EQ(h.read().view().top_line, 0u);
    h.update([](Editor& e, auto& cx) {
        e.view().pixel_offset = 5;
        scroll_down(e, cx);
        scroll_page_down(e, cx);
    });
    // One line and then a page of 8 give 9. The part of a row given by pixel_offset is dropped, so
    // the view again starts on a whole row.
    EXPECT_EQ(h.read().view().top_line, 9u);
    EXPECT_EQ(h.read().view().pixel_offset, 0);
    h.update([](Editor& e, auto& cx) {
        for (int i = 0; i < 5; ++i)
            scroll_page_down(e, cx);
    });
    EXPECT_EQ(h.read().view().top_line, 20u);  // 30 lines, 10 full rows
    h.update([](Editor& e, auto& cx) { scroll_page_up(e, cx); });
    // Back by one page of 8 from the clamped 20.
    EXPECT_EQ(h.read().view().top_line, 12u);
    EXPECT_FALSE(h.read().autoscroll_requested());
    EXPECT_TRUE(h.events.empty());
    // The bar still comes first, so the caret stayed at offset 0 while the view moved.
    EXPECT_EQ(marked_state(h).substr(0, 1), "|");
}

TEST(Scrolling, ShortTextStaysAtTheTopUnlessScrollingBeyondTheEnd)
{
    for (const bool beyond : {false, true}) {
        config::Config config;
        config.scroll_beyond_last_line = beyond;
        Harness h("", EditorMode::full(), syntax::LanguageId::PlainText, config);
        load_view(h, "a|\nb\nc", 0, 10);
        h.update([](Editor& e, auto& cx) {
            for (int i = 0; i < 4; ++i)
                scroll_down(e, cx);
        });
        EXPECT_EQ(h.read().view().top_line, beyond ? 2u : 0u);
    }
}

TEST(Scrolling, WrappedRowsCountAndShrunkTextIsPulledBack)
{
    Harness h;
    load_view(h, "abcdefghij\nab|", 4, 2);
    h.update([](Editor& e, auto& cx) {
        scroll_down(e, cx);
        scroll_down(e, cx);
    });
    // Four rows in all, two shown: the top stops at the third row of the first line.
    EXPECT_EQ(h.read().view().top_line, 0u);
    // The scroll position is a pair: a line, and a wrapped row within it. "abcdefghij" takes three
    // rows at width 4, so row 2 shows "ij" with "ab" below it.
    EXPECT_EQ(h.read().view().top_row, 2u);
    h.update([](Editor& e, auto& cx) {
        // Stands for a position left over from a longer text. Clamping has to return the last
        // valid pair and not just the last line.
        e.view().top_line = 9;
        e.clamp_scroll(cx);
    });
    EXPECT_EQ(h.read().view().top_line, 0u);
    EXPECT_EQ(h.read().view().top_row, 2u);
}

TEST(Scrolling, CenterCursorAndToggleSoftWrap)
{
    Harness h;
    h.open(text::Buffer(lines(100)));
    load_view(h, marked_state(h), 0, 40);
    h.update([](Editor& e, auto& cx) {
        go_to_line(e, 3, std::nullopt, cx);
        e.view().top_line = 30;
        center_cursor(e, cx);
    });
    // Row 2 less half of 40 rows would be negative, so the top stops at 0.
    EXPECT_EQ(h.read().view().top_line, 0u);
    h.update([](Editor& e, auto& cx) {
        e.select({caret(e.buffer().line_start(50))}, 0, cx);
        center_cursor(e, cx);
        // Sets up a sideways scroll and a cached row, both of which belong to the unwrapped
        // layout, so the checks below can tell that the toggle cleared them.
        e.view().scroll_x = 30;
        fill_row_cache(e, 1);
        toggle_soft_wrap(e, cx);
    });
    // Row 50 less half of 40 rows is 30, and the toggle keeps that line at the top.
    EXPECT_EQ(h.read().view().top_line, 30u);
    EXPECT_TRUE(h.read().soft_wrap());
    EXPECT_EQ(h.read().view().scroll_x, 0);
    EXPECT_TRUE(row_cache_empty(h.read()));
}

TEST(GoToLine, ClampsLineAndColumn)
{
    const struct {
        std::uint64_t line;
        std::optional<std::uint64_t> column;
        const char* after;
    } cases[] = {
        {0, std::nullopt, "|ab\n  cd\n\xC3\xA9x"},
        {2, std::nullopt, "ab\n  |cd\n\xC3\xA9x"},
        {2, 0, "ab\n|  cd\n\xC3\xA9x"},
        {2, 9, "ab\n  cd|\n\xC3\xA9x"},
        {9, std::nullopt, "ab\n  cd\n|\xC3\xA9x"},
        {3, 2, "ab\n  cd\n|\xC3\xA9x"},  // inside "é": back to its start
        {3, 3, "ab\n  cd\n\xC3\xA9|x"},
    };
    for (const auto& c : cases) {
        Harness h;
        load_view(h, "a|b\n  cd\n\xC3\xA9x");
        h.update([&](Editor& e, auto& cx) { go_to_line(e, c.line, c.column, cx); });
        EXPECT_EQ(marked_state(h), c.after) << c.line;
        EXPECT_TRUE(h.read().autoscroll_requested());
    }
}

TEST(GoToLine, CentresTheLineAndSelectAndRevealStaysThere)
{
    Harness h;
    h.open(text::Buffer(lines(100)));
    load_view(h, marked_state(h), 0, 20);
    h.update([](Editor& e, auto& cx) { go_to_line(e, 51, std::nullopt, cx); });
    // Row 50 less half of 20 rows.
    EXPECT_EQ(h.read().view().top_line, 40u);

    // The head is far past the end and is clamped to the text size. Row 70 less 10 gives a top
    // line of 60. The call ends with no autoscroll request, unlike go_to_line, so the centred
    // position stands.
    h.update([](Editor& e, auto& cx) { select_and_reveal(e, e.buffer().line_start(70) + 1, 100000, cx); });
    EXPECT_EQ(h.read().view().top_line, 60u);
    EXPECT_FALSE(h.read().autoscroll_requested());
    const auto& s = h.read().selections().primary();
    EXPECT_EQ(s.anchor, h.read().buffer().line_start(70) + 1);
    EXPECT_EQ(s.head, h.read().buffer().text().size());
}

TEST(DiffHunks, NextAndPreviousSkipTheCaretsLine)
{
    Harness h;
    h.open(text::Buffer(lines(30) + "\n  indented"));
    load_view(h, marked_state(h), 0, 10);
    h.update([](Editor& e, auto& cx) {
        // Hunks are given by row, counted from 0. The deleted one covers no rows and marks the
        // place before row 30, which is the indented line.
        e.set_diff_hunks({{10, 12, DiffHunk::Kind::Added}, {30, 30, DiffHunk::Kind::Deleted}});
        go_to_line(e, 11, std::nullopt, cx);
        // The caret is on row 10, where the first hunk starts, and no hunk lies above it, so it
        // stays there.
        previous_diff_hunk(e, cx);
    });
    EXPECT_EQ(caret_line(h), 10u);
    h.update([](Editor& e, auto& cx) { next_diff_hunk(e, cx); });
    EXPECT_EQ(caret_line(h), 30u);
    // The jump lands on the first character after the two leading spaces.
    EXPECT_EQ(h.read().selections().primary().head, h.read().buffer().line_start(30) + 2);
    h.events.clear();
    h.update([](Editor& e, auto& cx) { next_diff_hunk(e, cx); });
    EXPECT_EQ(caret_line(h), 30u);
    // There is no hunk after the last one, so the command does not wrap round to the first and
    // emits nothing.
    EXPECT_TRUE(h.events.empty());
    h.update([](Editor& e, auto& cx) { previous_diff_hunk(e, cx); });
    EXPECT_EQ(caret_line(h), 10u);
}

TEST(VerticalMotion, WithoutAViewBytesAreColumns)
{
    // Column 3 does not exist in "ab", so the caret stops at its end. Moving two rows in one call
    // goes from column 3 to column 3, because the short line between is not visited.
    EXPECT_EQ(run_marked("abc\nab\nabc|", action(&move_up)), "abc\nab|\nabc");
    EXPECT_EQ(run_marked("abc|\nab\nabc", [](Editor& e, auto& cx) { move_vertically(e, 2, Extend::No, cx); }),
              "abc\nab\nabc|");
}
