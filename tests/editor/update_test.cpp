/*
 * Checks update_step, which takes the measurements of a frame, brings the scroll position up to
 * date and returns the rows to draw, together with the display geometry that maps offsets to
 * positions. A test typically builds a View, changes the editor through its harness, runs a frame
 * and reads the view state or the result. Scroll position, caches and the autoscroll switch live
 * in the editor and carry over from frame to frame. Background work started by a frame is run by
 * run_until_parked, so tests can look at the state before and after it.
 */
#include "editor/element/update.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "editor/vertical.h"
#include "monospace_geometry.h"
#include "row_cache.h"
#include "support.h"

namespace orv::editor {
namespace {

std::string numbered_lines(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + (i + 1 < count ? "\n" : "");
    return text;
}

// An editor measured with the test platform's own text system, and frames of a chosen size.
struct View {
    test::Harness h;
    float cell = 0;

    // Measuring happens here, so a View is past the fallback geometry before its first frame.
    // Tests give widths and scroll positions as multiples of cell, which keeps them independent of
    // the font's real width.
    explicit View(std::string_view text) : h(text)
    {
        auto& settings = h.app.global<settings::Settings>();
        auto& texts = h.window->text_system();
        cell = h.update([&](Editor& e, auto&) { return e.update_metrics(settings, texts, texts); });
    }

    const Measurer& measurer() const { return *h.read().measurer_slot().current(); }

    // A frame of `rows` rows of 20 pixels whose text area is `text_width` wide.
    UpdateInputs inputs(std::uint32_t rows, float text_width) const
    {
        // The origin is not zero, so a mix-up of window and element coordinates shows. The text
        // starts 5.5 cells in and the bounds are 7 cells wider than the text, which leaves 1.5
        // cells free on its right.
        UpdateInputs in;
        in.geometry.font_size = 14;
        in.geometry.line_height = 20;
        in.geometry.cell_width = cell;
        in.geometry.tab_size = 4;
        in.geometry.gutter_width = 5 * cell;
        in.geometry.text_left = 5.5f * cell;
        in.geometry.text_width = text_width;
        in.geometry.visible_rows = rows;
        in.geometry.page_rows = rows;
        in.bounds = {{30, 40}, {text_width + 7 * cell, 20.0f * static_cast<float>(rows)}};
        return in;
    }

    UpdateResult frame(std::uint32_t rows, float text_width)
    {
        const auto in = inputs(rows, text_width);
        return h.update([&](Editor& e, auto& cx) { return update_step(e, in, cx); });
    }
    UpdateResult frame(std::uint32_t rows = 10) { return frame(rows, 80 * cell); }

    void caret_at(std::uint64_t offset) { h.select({test::caret(offset)}); }
    std::uint64_t line_start(std::uint64_t line) const { return h.read().buffer().line_start(line); }
    const ViewState& view() const { return h.read().view(); }
};

TEST(UpdateStep, FrameValuesGoIntoTheEditorAndTheResult)
{
    View v("one\ntwo");
    const auto in = v.inputs(7, 300);
    const auto result = v.frame(7, 300);
    const auto& view = v.view();
    EXPECT_EQ(view.visible_rows, 7u);
    EXPECT_EQ(view.full_rows, 7u);
    EXPECT_FLOAT_EQ(view.cell_width, v.cell);
    EXPECT_FLOAT_EQ(view.row_height, 20);
    ASSERT_TRUE(view.text_bounds);
    EXPECT_FLOAT_EQ(view.text_bounds->size.width, 300);
    EXPECT_FLOAT_EQ(view.text_bounds->origin.x, 30 + in.geometry.text_left);

    // The rows to draw are returned in result.rows. The frame inside the result carries only the
    // measurements at this point, so its own list is still empty.
    EXPECT_TRUE(result.frame.rows.empty());
    EXPECT_EQ(result.frame.origin, in.bounds.origin);
    EXPECT_EQ(result.frame.visible_rows, 7u);
    EXPECT_EQ(result.frame.page_rows, 7u);
    EXPECT_FLOAT_EQ(result.frame.line_height, 20);
    EXPECT_FLOAT_EQ(result.frame.text_left, in.geometry.text_left);
    EXPECT_FLOAT_EQ(result.frame.text_width, 300);
    EXPECT_FLOAT_EQ(result.frame.gutter_width, in.geometry.gutter_width);
    EXPECT_FLOAT_EQ(result.frame.cell_width, v.cell);
    EXPECT_EQ(result.focused, v.h.read().focused());
    EXPECT_EQ(result.cursor_visible, v.h.read().cursor_visible());
    EXPECT_FALSE(result.needs_frame) << "no highlighter";
}

TEST(UpdateStep, AutoscrollKeepsAMarginOnlyInTallViews)
{
    const struct Case {
        const char* name;
        std::uint32_t rows;
        std::uint64_t top;
        std::uint64_t caret_line;
        std::uint64_t expected_top;
    } cases[] = {
        {"8 rows, below: caret on the last row", 8, 0, 20, 13},
        {"9 rows, below: 3 rows stay under the caret", 9, 0, 20, 15},
        {"12 rows, below", 12, 0, 20, 12},
        {"9 rows, just below the margin", 9, 0, 6, 1},
        {"9 rows, inside the margin already", 9, 0, 5, 0},
        {"8 rows, on the last row stays", 8, 0, 7, 0},
        {"8 rows, above: caret becomes the top", 8, 50, 20, 20},
        {"9 rows, above: 3 more rows above it", 9, 50, 20, 17},
        {"9 rows, above near the start", 9, 50, 1, 0},
        {"9 rows, far below the walk's reach", 9, 0, 90, 85},
        {"8 rows, far below the walk's reach", 8, 0, 90, 83},
    };
    for (const auto& c : cases) {
        View v(numbered_lines(100));
        v.h.update([&](Editor& e, auto&) { e.view().top_line = c.top; });
        v.caret_at(v.line_start(c.caret_line) + 2);
        // A partial row offset left from earlier scrolling. When the top line changes, the frame
        // has to reset it to 0, or the caret's row would sit 7 pixels off.
        v.h.update([](Editor& e, auto&) { e.view().pixel_offset = 7; });
        v.frame(c.rows);
        EXPECT_EQ(v.view().top_line, c.expected_top) << c.name;
        // The frame uses up the request. If it stayed set, later frames would pull the view back
        // to the caret while the user scrolls.
        EXPECT_FALSE(v.h.read().autoscroll_requested()) << c.name;
        if (c.expected_top != c.top) {
            EXPECT_EQ(v.view().pixel_offset, 0) << c.name;
        }
    }
}

TEST(UpdateStep, AutoscrollCountsWrappedRows)
{
    // Ten lines of 30 cells, each three rows of 10 cells under the test geometry.
    View v(std::string(30, 'a') + "\n" + std::string(30, 'b') + "\n" + std::string(30, 'c') + "\n" +
           std::string(30, 'd') + "\n" + std::string(30, 'e'));
    v.h.update([](Editor& e, auto&) {
        e.set_geometry(std::make_shared<test::MonospaceGeometry>(10));
        e.set_soft_wrap(true);
    });
    v.caret_at(v.line_start(2) + 25);  // line 2, row 2: the 9th row from the top
    v.frame(8);
    // Caret on the last of 8 rows: top is line 0, row 1.
    EXPECT_EQ(v.view().top_line, 0u);
    EXPECT_EQ(v.view().top_row, 1u);
}

TEST(UpdateStep, HorizontalAutoscrollKeepsCellsFreeAtBothEdges)
{
    // The view is 40 cells wide. On the left the scroll moves when less than one cell is free, and
    // then leaves four: a caret at 100 gives 96, and one at 2 stops at 0. On the right it moves
    // when less than two cells are free, and then leaves six: 39 + 6 - 40 = 5, and 300 + 6 - 40 =
    // 266. Moving further than the trigger distance means that the next few steps of the caret
    // need no scrolling.
    const struct Case {
        const char* name;
        double scroll_cells;
        std::uint64_t caret_column;
        double expected_cells;
    } cases[] = {
        {"less than a cell from the left edge", 100, 100, 96}, {"one cell from the left edge stays", 100, 101, 100},
        {"left of the view: back to column 0", 100, 2, 0},     {"less than 2 cells from the right edge", 0, 39, 5},
        {"2 cells from the right edge stays", 0, 38, 0},       {"far right", 0, 300, 266},
    };
    for (const auto& c : cases) {
        View v(std::string(400, 'x'));
        v.h.update([&](Editor& e, auto&) { e.view().scroll_x = c.scroll_cells * v.cell; });
        v.caret_at(c.caret_column);
        v.frame(10, 40 * v.cell);
        EXPECT_NEAR(v.view().scroll_x / v.cell, c.expected_cells, 1e-3) << c.name;
    }

    // The caret at column 300 would need a scroll of 266 cells in the same view without wrapping.
    View wrapped(std::string(400, 'x'));
    wrapped.h.update([](Editor& e, auto&) { e.set_soft_wrap(true); });
    wrapped.caret_at(300);
    wrapped.frame(10, 40 * wrapped.cell);
    EXPECT_EQ(wrapped.view().scroll_x, 0) << "soft wrap never scrolls sideways";
}

TEST(UpdateStep, WithoutTheRevealSwitchOnlyTheClampMovesTheView)
{
    View v(numbered_lines(100));
    v.caret_at(v.line_start(90));
    v.h.update([](Editor& e, auto&) {
        e.set_autoscroll_requested(false);
        e.view().top_line = 5;
        e.view().pixel_offset = 4;
        e.view().scroll_x = 50;
    });
    v.frame(10);
    EXPECT_EQ(v.view().top_line, 5u);
    EXPECT_EQ(v.view().pixel_offset, 4);
    EXPECT_EQ(v.view().scroll_x, 50);

    v.h.update([](Editor& e, auto&) {
        e.set_autoscroll_requested(false);
        e.view().top_line = 500;
    });
    v.frame(10);
    // The top line is 100 - 10 = 90. This limit holds with the switch off, so a view left past the
    // end still shows text.
    EXPECT_EQ(v.view().top_line, 90u) << "clamped: the last 10 lines fill the view";
}

TEST(UpdateStep, WrapWidthToleratesHalfAPixelAndNeverGoesBelow40)
{
    View v(numbered_lines(100));
    v.h.update([](Editor& e, auto&) { e.set_soft_wrap(true); });
    // A reference into the editor's geometry, so the checks below see each frame's effect without
    // fetching it again.
    const auto& wrap = v.h.read().view_geometry()->soft_wrap();
    v.frame(10, 100);
    EXPECT_EQ(wrap.wrap_width(), 100.0f);
    // A line below the view: only rows_for_line itself puts it in the cache.
    v.h.update([](Editor& e, auto&) { e.rows_for_line(50); });
    ASSERT_TRUE(wrap.cache().contains(50));

    v.frame(10, 100.4f);
    EXPECT_EQ(wrap.wrap_width(), 100.0f);
    EXPECT_TRUE(wrap.cache().contains(50)) << "0.4 px keeps the cache";
    // The width is compared with the stored 100, not with the last frame's 100.4. That step alone
    // would be 0.2 and keep the cache, so many small changes cannot add up unnoticed.
    v.frame(10, 100.6f);
    EXPECT_EQ(wrap.wrap_width(), 100.6f);
    EXPECT_FALSE(wrap.cache().contains(50)) << "0.6 px empties it";

    v.frame(10, 20);
    EXPECT_EQ(wrap.wrap_width(), 40.0f);

    View off(numbered_lines(3));
    off.frame(10, 250);
    EXPECT_EQ(off.h.read().view_geometry()->soft_wrap().wrap_width(), 250.0f) << "set with soft wrap off too";
}

TEST(UpdateStep, RowsStopAfterOneBeyondTheVisibleRows)
{
    View v(numbered_lines(100));
    v.h.update([](Editor& e, auto&) {
        e.set_autoscroll_requested(false);
        e.view().top_line = 10;
    });
    const auto rows = v.frame(8).rows;
    // One row more than the 8 visible ones, as a view scrolled by part of a row shows a piece of a
    // ninth.
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].line, 10 + i);
        EXPECT_EQ(rows[i].visual_row, i);
        EXPECT_EQ(rows[i].start, v.line_start(10 + i));
        // The end leaves out the newline: it is one byte before the start of the next line.
        EXPECT_EQ(rows[i].end, v.line_start(11 + i) - 1);
        EXPECT_FALSE(rows[i].long_line);
        EXPECT_TRUE(rows[i].first_piece);
        EXPECT_EQ(rows[i].direction, display::Direction::None);
    }

    View short_text("a\nb");
    EXPECT_EQ(short_text.frame(8).rows.size(), 2u) << "no rows past the last line";
    // An empty text still has one line, so it gives one row from 0 to 0 and there is a place to
    // draw the caret.
    View empty("");
    const auto only = empty.frame(8).rows;
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].start, 0u);
    EXPECT_EQ(only[0].end, 0u);
}

TEST(UpdateStep, RowsStartAtTheTopRowOfAWrappedLine)
{
    View v(std::string(30, 'a') + "\n" + std::string(30, 'b') + "\n" + std::string(30, 'c'));
    v.h.update([](Editor& e, auto&) {
        e.set_geometry(std::make_shared<test::MonospaceGeometry>(10));
        e.set_soft_wrap(true);
        e.set_autoscroll_requested(false);
        e.view().top_line = 0;
        e.view().top_row = 2;
    });
    const auto rows = v.frame(3).rows;
    ASSERT_EQ(rows.size(), 4u);
    const std::uint64_t expected[][3] = {{0, 2, 20}, {1, 0, 31}, {1, 1, 41}, {1, 2, 51}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].line, expected[i][0]) << i;
        EXPECT_EQ(rows[i].row, expected[i][1]) << i;
        EXPECT_EQ(rows[i].start, expected[i][2]) << i;
        EXPECT_EQ(rows[i].visual_row, i);
    }
}

TEST(UpdateStep, OnlyLinesPastTheLimitBecomeLongLinePieces)
{
    // The limit is inclusive: 16,384 bytes still make an ordinary row that spans the whole line,
    // and one byte more turns the line into a long one.
    const std::string at_limit(16384, 'a');
    const std::string past_limit(16385, 'b');
    View v(at_limit + "\n" + past_limit + "\nend");
    const auto rows = v.frame(10).rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].long_line) << "16,384 bytes is one ordinary row";
    EXPECT_EQ(rows[0].start, 0u);
    EXPECT_EQ(rows[0].end, 16384u);

    const auto line_start = v.line_start(1);
    EXPECT_TRUE(rows[1].long_line);
    EXPECT_TRUE(rows[1].first_piece);
    EXPECT_EQ(rows[1].line, 1u);
    EXPECT_EQ(rows[1].start, line_start);
    EXPECT_GT(rows[1].end, line_start);
    // A long row ends before its line does, so code that uses row.end must not take it for the end
    // of the line.
    EXPECT_LT(rows[1].end, line_start + past_limit.size()) << "only a window around the visible columns";
    EXPECT_EQ(rows[1].visual_row, 1u);
    EXPECT_EQ(rows[2].visual_row, 2u);
    EXPECT_FALSE(rows[2].long_line);

    v.h.update([](Editor& e, auto& cx) { toggle_soft_wrap(e, cx); });
    // The loop binds to a member of the temporary result, which keeps that result alive until the
    // loop ends.
    for (const auto& row : v.frame(10).rows)
        EXPECT_FALSE(row.long_line) << "soft wrap draws every line through its rows";
}

TEST(UpdateStep, LongLinesOnScreenAreIndexedInTheBackground)
{
    View v("short\n" + std::string(40'000, 'b') + "\n" + std::string(20'000, 'c') + "\nend");
    auto& columns = v.h.read().view_geometry()->columns();
    const auto& buffer = v.h.read().buffer();
    v.frame(10);
    // Checked before run_until_parked, while the background work has not run yet. This order is
    // what separates the cost of the frame from that of the index.
    EXPECT_FALSE(columns.indexed(buffer, 1, 4)) << "the frame itself walks only the visible columns";
    v.h.app.run_until_parked();
    EXPECT_TRUE(columns.indexed(buffer, 1, 4));
    EXPECT_TRUE(columns.indexed(buffer, 2, 4)) << "the next long line once the first is done";
    EXPECT_EQ(v.h.read().display_position(v.line_start(2) - 1).x, 40'000 * static_cast<double>(v.cell));
}

TEST(LongLineGeometry, HeadsWindowsAndPruning)
{
    const std::string past_limit(16385, 'b');
    View v("short\n" + past_limit + "\n" + past_limit);
    const auto second = v.line_start(1);
    // One caret on the short line, one near the start of a long line and one far to the right of
    // the 80 visible cells. Only the last two are expected in head_x, which is keyed by text
    // offset.
    v.h.select({test::caret(2), test::caret(second + 10), test::caret(second + 5000)});
    // A window of another line, cached earlier, is dropped at the next frame.
    v.h.update([&](Editor& e, auto&) {
        e.view_geometry()->columns().display_window(e.buffer(), 0, {0, 3, 0, 0, display::Direction::None}, 4);
    });
    v.h.update([](Editor& e, auto&) { e.set_autoscroll_requested(false); });
    const auto result = v.frame(2);
    ASSERT_EQ(result.rows.size(), 3u);
    // Must have the same row count and width as the frame that produced the rows, as both describe
    // one view.
    const auto in = v.inputs(2, 80 * v.cell);
    const auto geometry = v.h.update([&](Editor& e, auto&) { return long_line_geometry(e, result.rows, in); });

    EXPECT_FALSE(geometry.head_x.contains(2)) << "not on a long line";
    ASSERT_TRUE(geometry.head_x.contains(second + 10));
    EXPECT_NEAR(geometry.head_x.at(second + 10), 10 * v.cell, 1e-3);
    EXPECT_NEAR(geometry.head_x.at(second + 5000), 5000 * v.cell, 1e-2) << "even outside the drawn window";

    const auto& windows = v.h.read().view_geometry()->columns().windows();
    ASSERT_EQ(windows.size(), 2u) << "lines 1 and 2 are long rows of this frame";
    EXPECT_TRUE(windows.contains(1));
    ASSERT_EQ(geometry.window_texts.size(), 2u);
    for (const std::size_t index : {1u, 2u}) {
        const auto& row = result.rows[index];
        ASSERT_TRUE(geometry.window_texts.contains(index));
        EXPECT_EQ(geometry.window_texts.at(index)->text, std::string(row.end - row.start, 'b'));
    }

    // Scrolled so that line 2 is off screen: its windows go.
    v.h.update([](Editor& e, auto&) { e.view().top_line = 0; });
    const auto one = v.frame(1);
    ASSERT_EQ(one.rows.size(), 2u);
    v.h.update([&](Editor& e, auto&) { return long_line_geometry(e, one.rows, v.inputs(1, 80 * v.cell)); });
    EXPECT_EQ(v.h.read().view_geometry()->columns().windows().size(), 1u);
}

// A highlighter whose work is scripted.
class ScriptedHighlighter final : public Highlighter {
public:
    bool is_dirty = false;
    bool finishes = true;
    bool injections_left = false;
    bool reparse_shown = false;
    int updates = 0;
    std::vector<ByteRange> shown;

    bool update(text::Buffer& buffer) override
    {
        // Takes the edits out of the buffer, as they would otherwise stay pending there.
        buffer.take_pending_deltas();
        ++updates;
        return finishes;
    }
    void set_language(syntax::LanguageId) override {}
    bool dirty() const override { return is_dirty; }
    bool continue_injections() override { return injections_left; }
    bool show(std::size_t start, std::size_t end) override
    {
        shown.push_back({start, end});
        return reparse_shown;
    }
};

TEST(UpdateStep, NeedsAFrameWhileHighlightingHasWork)
{
    // A dirty highlighter gets one slice of work per frame, and another frame is needed only if
    // that slice did not finish. Injections left over ask for a frame on their own, without a call
    // to update().
    const struct Case {
        const char* name;
        bool dirty, finishes, injections, needs_frame;
        int updates;
    } cases[] = {
        {"settled", false, false, false, false, 0},
        {"dirty and unfinished", true, false, false, true, 1},
        {"dirty, finished in this slice", true, true, false, false, 1},
        {"injections left", false, true, true, true, 0},
    };
    for (const auto& c : cases) {
        test::Harness h("text");
        // Points into a highlighter that the editor owns, and is set when h.open builds that
        // editor. It is valid only as long as the editor keeps that highlighter.
        ScriptedHighlighter* made = nullptr;
        h.app.set_global(HighlighterSource{[&](syntax::LanguageId, std::uint64_t) {
            auto highlighter = std::make_unique<ScriptedHighlighter>();
            made = highlighter.get();
            return std::unique_ptr<Highlighter>(std::move(highlighter));
        }});
        h.open(text::Buffer("text"));
        ASSERT_NE(made, nullptr);
        // Calls made while the editor was being opened must not count towards the frame.
        made->updates = 0;
        made->is_dirty = c.dirty;
        made->finishes = c.finishes;
        made->injections_left = c.injections;
        UpdateInputs in;
        in.geometry.line_height = 20;
        in.geometry.cell_width = 8;
        in.geometry.text_width = 300;
        const auto result = h.update([&](Editor& e, auto& cx) { return update_step(e, in, cx); });
        EXPECT_EQ(result.needs_frame, c.needs_frame) << c.name;
        EXPECT_EQ(made->updates, c.updates) << c.name;
    }
}

// A text parsed only around the view follows the rows each frame shows, and asks for the frame
// that parses the new part.
TEST(UpdateStep, TellsTheHighlighterTheRowsItShows)
{
    for (const bool reparse : {false, true}) {
        test::Harness h("");
        ScriptedHighlighter* made = nullptr;
        h.app.set_global(HighlighterSource{[&](syntax::LanguageId, std::uint64_t) {
            auto highlighter = std::make_unique<ScriptedHighlighter>();
            made = highlighter.get();
            return std::unique_ptr<Highlighter>(std::move(highlighter));
        }});
        h.open(text::Buffer(numbered_lines(100)));
        ASSERT_NE(made, nullptr);
        // The highlighter is neither dirty nor has injections left, so the answer from show() is
        // the one thing here that can make needs_frame true.
        made->reparse_shown = reparse;
        h.update([](Editor& e, auto&) {
            e.view().top_line = 50;
            e.set_autoscroll_requested(false);
        });
        UpdateInputs in;
        in.geometry.line_height = 20;
        in.geometry.cell_width = 8;
        in.geometry.text_width = 300;
        in.geometry.visible_rows = 10;
        in.geometry.page_rows = 10;
        const auto result = h.update([&](Editor& e, auto& cx) { return update_step(e, in, cx); });
        ASSERT_FALSE(result.rows.empty());
        EXPECT_EQ(result.rows.front().start, h.read().buffer().line_start(50));
        // Exactly one call per frame, with the range from the start of the first row to the end of
        // the last. This takes in the extra row below the visible ones, so that row is highlighted
        // as well.
        ASSERT_EQ(made->shown.size(), 1u);
        EXPECT_EQ(made->shown.back(), (ByteRange{result.rows.front().start, result.rows.back().end}));
        EXPECT_EQ(result.needs_frame, reparse);
    }
}

TEST(UpdateStep, RefreshesSearchOnlyWhileTheFindBarIsOpen)
{
    View v("one two one");
    v.h.update([](Editor& e, auto&) {
        e.search().query = "one";
        // Marks the results as out of date, so a search would be due at the next frame. The first
        // frame still finds nothing, as the bar is closed; the second finds "one" at 0 and 8.
        e.search().searched_version = stale_search_version;
    });
    v.frame();
    EXPECT_TRUE(v.h.read().search().matches.empty());
    v.h.update([](Editor& e, auto&) { e.set_find_bar_open(true); });
    v.frame();
    EXPECT_EQ(v.h.read().search().matches.size(), 2u);
}

// ---- the editor's display geometry on the test platform's fonts ----

TEST(ViewGeometry, FallbackUntilMeasuredThenCells)
{
    // A plain Harness, because a View measures in its constructor and would skip the fallback.
    test::Harness h("ab\tc");
    EXPECT_EQ(h.read().display_position(3).x, 3) << "before a measurer: one unit per byte";
    auto& settings = h.app.global<settings::Settings>();
    auto& texts = h.window->text_system();
    const float cell = h.update([&](Editor& e, auto&) { return e.update_metrics(settings, texts, texts); });
    // Offset 3 lies after the tab. The two letters fill columns 0 and 1, and the tab runs from
    // column 2 to the next multiple of 4.
    EXPECT_NEAR(h.read().display_position(3).x, 4 * cell, 1e-3) << "the tab reaches column 4";
    EXPECT_NEAR(h.read().display_position(2).x, 2 * cell, 1e-3);

    h.update([](Editor& e, auto&) { e.set_geometry(std::make_shared<test::MonospaceGeometry>()); });
    EXPECT_EQ(h.read().display_position(3).x, 30) << "an installed geometry wins";
}

TEST(ViewGeometry, OffsetsAndPositionsAgreeWithoutSoftWrap)
{
    // Tabs, a wide character, a combining accent and plain letters.
    const std::string line = "a\tb\u4E2Dc e\u0301x\t\u00E9";
    View v(line + "\nnext");
    const auto& e = v.h.read();
    EXPECT_EQ(e.rows_for_line(0).size(), 1u);

    // The offsets at which a character starts, and the end at 15. The wide character takes bytes 3
    // to 5, so 6 follows 3. Offset 9 is left out because the accent in bytes 9 and 10 is drawn on
    // the e before it.
    const std::uint64_t boundaries[] = {0, 1, 2, 3, 6, 7, 8, 11, 12, 13, 15};
    double previous = -1;
    for (const auto offset : boundaries) {
        const auto p = e.display_position(offset);
        EXPECT_EQ(p.line, 0u) << offset;
        EXPECT_EQ(p.row, 0u) << offset;
        EXPECT_GT(p.x, previous) << offset;
        previous = p.x;
        EXPECT_EQ(e.offset_for_x(0, 0, p.x), offset) << offset;
    }
    // The wide character is wider than a narrow one.
    EXPECT_GT(e.display_position(6).x - e.display_position(3).x, e.display_position(7).x - e.display_position(6).x);

    // Steps of 0.7 pixels hit many places between the boundaries. An offset of 4, 5, 10 or 14
    // would split a UTF-8 sequence, and an edit there would damage the text.
    for (double x = 0; x < previous + 20; x += 0.7) {
        const auto offset = e.offset_for_x(0, 0, x);
        EXPECT_TRUE(offset != 4 && offset != 5 && offset != 10 && offset != 14) << "inside a character at x " << x;
        EXPECT_LE(offset, line.size());
    }
    EXPECT_EQ(e.offset_for_x(0, 0, -40), 0u);
    EXPECT_EQ(e.offset_for_x(0, 0, 1e6), line.size()) << "past the end: the row's end";
    EXPECT_EQ(e.offset_for_x(0, 7, 1e6), line.size()) << "a row past the last is the last";
    EXPECT_EQ(e.display_position(line.size() + 1), (DisplayPoint{1, 0, 0}));
}

TEST(ViewGeometry, SoftWrapRowsCoverTheLineAndMapBothWays)
{
    std::string line;
    for (int i = 0; i < 12; ++i)
        line += i % 3 == 2 ? "\u4E2D\u6587\t" : "word ";
    View v(line + "\nshort");
    v.h.update([](Editor& e, auto&) { e.set_soft_wrap(true); });
    v.frame(10, 15 * v.cell);

    const auto& e = v.h.read();
    const auto rows = e.rows_for_line(0);
    ASSERT_GT(rows.size(), 2u);
    EXPECT_EQ(rows.front().start, 0u);
    EXPECT_EQ(rows.back().end, line.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            // Rows join without a gap or overlap, so each byte of the line belongs to one row.
            EXPECT_EQ(rows[i].start, rows[i - 1].end) << i;
        }
        EXPECT_LT(rows[i].start, rows[i].end) << i;
        const auto p = e.display_position(rows[i].start);
        // A break offset could be the end of one row or the start of the next. The rule is the
        // next row at x 0, and vertical moves and clicks rely on one answer.
        EXPECT_EQ(p, (DisplayPoint{0, i, 0})) << "a break offset starts its row " << i;
        EXPECT_EQ(e.offset_for_x(0, i, 0), rows[i].start) << i;
        // The next character of the row maps there and back.
        std::uint64_t next = rows[i].start + 1;
        // Skips UTF-8 continuation bytes, whose top two bits are 10, so that next is the start of
        // a character. For a row that begins with a three-byte character it goes from start + 1 to
        // start + 3.
        while ((static_cast<unsigned char>(line[next]) & 0xC0) == 0x80)
            ++next;
        const auto inside = e.display_position(next);
        EXPECT_EQ(inside.row, i);
        EXPECT_EQ(e.offset_for_x(0, i, inside.x), next) << i;
    }
    EXPECT_EQ(e.offset_for_x(0, rows.size() + 3, 0), rows.back().start) << "a row past the last is the last";
    EXPECT_EQ(e.rows_for_line(1).size(), 1u);
    EXPECT_FALSE(test::row_cache_empty(e));

    // Turning soft wrap off drops the rows at once.
    v.h.update([](Editor& ed, auto& cx) { toggle_soft_wrap(ed, cx); });
    // Checked without a frame in between, since positions are asked for right after the toggle and
    // old rows would give wrong ones.
    EXPECT_TRUE(test::row_cache_empty(v.h.read()));
    EXPECT_EQ(v.h.read().rows_for_line(0).size(), 1u);
    EXPECT_EQ(v.h.read().display_position(rows[1].start).row, 0u);
}

TEST(UpdateStep, RowsOffScreenAreWrappedInTheBackgroundAfterEachEdit)
{
    // More lines than one background slice takes, so the work has to continue into a second slice
    // to cover the text.
    View v(numbered_lines(wrap_slice_lines + 50));
    v.h.update([](Editor& e, auto&) { e.set_soft_wrap(true); });
    const auto& wrap = v.h.read().view_geometry()->soft_wrap();
    const auto lines = v.h.read().buffer().line_count();

    v.frame(10, 6 * v.cell);
    EXPECT_LT(wrap.cache().size(), 100u) << "the frame wraps only the lines it shows";
    v.caret_at(v.line_start(lines - 1));
    // The edit comes after the frame has started the background work and before that work has run.
    // Its rows describe the old text, so they must not reach the cache.
    v.h.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    v.h.app.run_until_parked();
    EXPECT_TRUE(test::row_cache_empty(v.h.read())) << "the slice of the text before the edit is dropped";

    v.frame(10, 6 * v.cell);
    v.h.app.run_until_parked();
    ASSERT_EQ(wrap.cache().size(), lines);
    // A copy, because clear_row_cache below empties the cache itself. The rows are then built
    // again on demand and compared with those from the background.
    const auto filled = wrap.cache();
    EXPECT_GT(wrap.estimated_row_count(lines - 1), 1u);

    v.h.update([](Editor& e, auto&) { e.clear_row_cache(); });
    // The first line, the two lines on either side of the border between slices, and the last
    // line, which the edit changed.
    for (const std::size_t line : {std::size_t{0}, wrap_slice_lines - 1, wrap_slice_lines, lines - 1}) {
        const auto rows = v.h.read().rows_for_line(line);
        EXPECT_EQ(wrap.cache().at(line).breaks, filled.at(line).breaks) << line;
        EXPECT_EQ(rows.size(), wrap.estimated_row_count(line)) << line;
    }
}

TEST(ViewGeometry, EditsDropTheRowsAndCommandsMoveByWrappedRows)
{
    View v(std::string(200, 'x') + "\nend");
    v.h.update([](Editor& e, auto&) { e.set_soft_wrap(true); });
    v.frame(10, 50 * v.cell);
    const auto rows = v.h.read().rows_for_line(0);
    ASSERT_GE(rows.size(), 4u);
    v.caret_at(3);
    v.h.update([](Editor& e, auto& cx) { move_down(e, cx); });
    const auto head = v.h.read().selections().primary().head;
    EXPECT_EQ(v.h.read().display_position(head).row, 1u) << "down moves one wrapped row";
    // The caret keeps its column: it was 3 into the first row and lands 3 into the second, on the
    // same line of text. Without wrapping, the move would have gone to "end".
    EXPECT_EQ(head, rows[1].start + 3);

    v.h.update([](Editor& e, auto& cx) { e.insert("y", cx); });
    EXPECT_TRUE(test::row_cache_empty(v.h.read())) << "an edit drops the rows";
}

}  // namespace
}  // namespace orv::editor
