/*
 * Checks how an editor frame is built, from pure geometry up to the live editor. The early tests
 * feed plain inputs to the geometry, hit-test, text-run and row-layout functions and compare exact
 * pixels or byte offsets. Fakes for the text system and the highlighter record what they were
 * asked, so a test can check the request as well as the result. Two kinds of offset run through
 * the file: buffer bytes, and bytes of the display text in which tabs are expanded, and many
 * expected values exist to catch a mix-up of the two. The last tests drive a whole editor through
 * the harness, where a layout snapshot, a highlighter or a row cache has to be put in place before
 * the call under test.
 */
#include <gtest/gtest.h>

#include "editor/element/element.h"
#include "plain_rows.h"
#include "row_cache.h"
#include "support.h"

namespace orv::editor {
namespace {

// Baseline for the geometry tests: 8-pixel cells, 21-pixel lines and an 800 by 600 area. The tests
// change single fields of it, so the expected pixels in them depend on these numbers; changing one
// here means recalculating those tables.
FrameInputs full_inputs(std::uint64_t line_count)
{
    FrameInputs in;
    in.mode = EditorMode::full();
    in.show_gutter = true;
    in.line_count = line_count;
    in.cell_width = 8;
    in.line_height = 21;
    in.bounds_width = 800;
    in.bounds_height = 600;
    return in;
}

// The gutter is the digit count plus three cells, with the digits counted as at least two. 99
// lines give 2 + 3 = 5 cells or 40 pixels, 100 lines give 6, and a million lines give 7 + 3 = 10.
// The minimum keeps the text from shifting while a short file grows from 9 to 10 lines.
TEST(FrameGeometry, GutterWidthFollowsTheDigitsOfTheLineCount)
{
    struct Case {
        std::uint64_t lines;
        float gutter_cells;
    };
    for (const auto& c :
         {Case{0, 5}, Case{1, 5}, Case{99, 5}, Case{100, 6}, Case{999, 6}, Case{1000, 7}, Case{1'000'000, 10}}) {
        const auto g = frame_geometry(full_inputs(c.lines));
        EXPECT_FLOAT_EQ(g.gutter_width, c.gutter_cells * 8) << c.lines << " lines";
        // Text starts 4 pixels after the gutter, so a wider gutter pushes the text right by the
        // same amount.
        EXPECT_FLOAT_EQ(g.text_left, g.gutter_width + 4) << c.lines << " lines";
    }
}

// Asking for a gutter only has effect in full mode: the single-line and auto-height cases request
// one and still get width 0. Those two modes also reserve nothing on the right and start their
// text at 6 rather than 4.
TEST(FrameGeometry, ModeDecidesGutterPaddingAndScrollbarStrip)
{
    struct Case {
        EditorMode mode;
        bool show_gutter;
        float gutter, text_left, right_reserve, top_padding;
    };
    for (const auto& c :
         {Case{EditorMode::full(), true, 40, 44, 10, 0}, Case{EditorMode::full(), false, 0, 4, 10, 0},
          Case{EditorMode::single_line(), true, 0, 6, 0, 0}, Case{EditorMode::auto_height(5), true, 0, 6, 0, 2}}) {
        auto in = full_inputs(10);
        in.mode = c.mode;
        in.show_gutter = c.show_gutter;
        const auto g = frame_geometry(in);
        EXPECT_EQ(g.gutter_visible, c.gutter > 0);
        EXPECT_FLOAT_EQ(g.gutter_width, c.gutter);
        EXPECT_FLOAT_EQ(g.text_left, c.text_left);
        EXPECT_FLOAT_EQ(g.right_reserve, c.right_reserve);
        EXPECT_FLOAT_EQ(g.top_padding, c.top_padding);
        // What remains after the left edge, the right reserve and 8 more pixels. For the first
        // case that is 800 - 44 - 10 - 8 = 738.
        EXPECT_FLOAT_EQ(g.text_width, 800 - c.text_left - c.right_reserve - 8);
    }
}

// With 30 pixels of width the plain subtraction would give 30 - 44 - 10 - 8 = -32, so the result
// is held at 20. A tab size of 0 becomes 1, which keeps tab-stop arithmetic from dividing by zero
// or never advancing.
TEST(FrameGeometry, TextWidthAndTabSizeHaveFloors)
{
    auto in = full_inputs(10);
    in.bounds_width = 30;
    in.tab_size = 0;
    const auto g = frame_geometry(in);
    EXPECT_FLOAT_EQ(g.text_width, 20);
    EXPECT_EQ(g.tab_size, 1u);
}

// Visible rows round up so that a partly shown row is still drawn, while page rows round down to
// whole rows; both are at least 1. A height of 95 is 4.52 lines of 21, giving 5 visible and 4 per
// page. Auto height takes its 2-pixel top padding off first: 65 - 2 = 63 is exactly 3 rows, and 66
// - 2 = 64 needs a fourth.
TEST(FrameGeometry, VisibleAndPageRows)
{
    struct Case {
        EditorMode mode;
        float height;
        std::uint32_t visible, page;
    };
    for (const auto& c : {Case{EditorMode::full(), 95, 5, 4}, Case{EditorMode::full(), 84, 4, 4},
                          Case{EditorMode::full(), 10, 1, 1}, Case{EditorMode::full(), 0, 1, 1},
                          Case{EditorMode::auto_height(3), 65, 3, 3}, Case{EditorMode::auto_height(3), 66, 4, 3}}) {
        auto in = full_inputs(10);
        in.mode = c.mode;
        in.bounds_height = c.height;
        const auto g = frame_geometry(in);
        EXPECT_EQ(g.visible_rows, c.visible) << c.height;
        EXPECT_EQ(g.page_rows, c.page) << c.height;
    }
}

// Covers three steps that build on one another: the line height from font size and factor, the
// element's own height from that line height and the row count, and the style handed to the
// framework.
TEST(FrameGeometry, LineHeightAndElementHeight)
{
    EXPECT_FLOAT_EQ(editor_line_height(14, 1.5f), 21);
    EXPECT_FLOAT_EQ(editor_line_height(15, 1.5f), 23);  // 22.5 rounds away from zero
    EXPECT_FLOAT_EQ(editor_line_height(14, 0.5f), 14);  // the factor is at least 1

    // Full mode has no height of its own, because it fills its parent; the row count of 500 is
    // ignored. A single line ignores its row count too and stays one line high.
    EXPECT_EQ(element_height(EditorMode::full(), 21, 500), std::nullopt);
    EXPECT_EQ(element_height(EditorMode::single_line(), 21, 3), 21.0f);
    EXPECT_EQ(element_height(EditorMode::auto_height(5), 21, 3), 21.0f * 3 + 4);
    // Auto height follows the content up to its maximum, here 5 of 40 rows, plus 4 pixels. A
    // maximum of 0 counts as 1, so the field never collapses to its padding.
    EXPECT_EQ(element_height(EditorMode::auto_height(5), 21, 40), 21.0f * 5 + 4);
    EXPECT_EQ(element_height(EditorMode::auto_height(0), 21, 40), 21.0f + 4);

    // The missing height from above turns into a relative height of 1 and a flex grow of 1,
    // whereas a known height becomes fixed pixels with no growth.
    const auto full = element_style(EditorMode::full(), 21, 500);
    EXPECT_EQ(full.width, framework::relative(1));
    EXPECT_EQ(full.height, framework::relative(1));
    EXPECT_FLOAT_EQ(full.flex_grow, 1);
    const auto field = element_style(EditorMode::auto_height(5), 21, 2);
    EXPECT_EQ(field.width, framework::relative(1));
    EXPECT_EQ(field.height, framework::px(21.0f * 2 + 4));
    EXPECT_FLOAT_EQ(field.flex_grow, 0);
}

}  // namespace
}  // namespace orv::editor

namespace orv::editor {
namespace {

// Three lines drawn one row each at 20-pixel steps, the element at (100, 50), text from x 44,
// every character one 10-pixel cell.
class HitTest : public ::testing::Test {
protected:
    text::Buffer buffer{"alpha\n\tbé\nlast"};
    Measurer measurer = Measurer::with_cell_width(10);
    LayoutSnapshot snapshot;

    void SetUp() override
    {
        // Points passed to the hit test are in window coordinates, so the text begins at x = 100 +
        // 44 = 144 and the rows begin at y = 50, 70 and 90. Every expected offset below is worked
        // out from these edges.
        snapshot.origin = {100, 50};
        snapshot.line_height = 20;
        snapshot.text_left = 44;
        snapshot.rows = test::plain_rows(buffer, 20);
    }

    // Hit-tests a window point against the current snapshot, so a test may edit the snapshot
    // first. The last context member, the column callback for long lines, is left empty because
    // these rows are ordinary ones.
    std::optional<std::uint64_t> at(float x, float y, double scroll = 0)
    {
        return offset_for_position(snapshot, {x, y}, HitTestContext{buffer, measurer, scroll, {}});
    }
};

// A point becomes a column by (x - 144 + scroll) / 10, rounded to a nearby character boundary.
// With x = 166 and a scroll of 20 that is 42 pixels or 4.2 cells, hence offset 4. On the second
// line the tab fills cells 0 to 3, so x = 186, also 4.2 cells, lands just after the tab at byte 7.
TEST_F(HitTest, MapsPointsToOffsetsAboveBelowAndPastTheEnd)
{
    struct Case {
        float x, y;
        double scroll;
        std::uint64_t offset;
    };
    // Line starts: "alpha" 0, "\tbé" 6, "last" 11; the text is 15 bytes long.
    for (const auto& c : {
             Case{144, 55, 0, 0},    // start of the first row
             Case{166, 55, 0, 2},    // 2.2 cells in: nearest boundary 2
             Case{500, 55, 0, 5},    // past the end of a line: its end, not the next line
             Case{80, 55, 0, 0},     // left of the text: column 0
             Case{166, 10, 0, 2},    // above every row: the first row, x still counts
             Case{166, 10, 20, 4},   // horizontal scroll shifts x
             Case{146, 75, 0, 6},    // inside the tab's first cells: the tab
             Case{186, 75, 0, 7},    // the fourth cell boundary after the tab: "b"
             Case{198, 75, 0, 8},    // before "é"
             Case{208, 75, 0, 10},   // after "é" (two bytes)
             Case{154, 95, 0, 12},   // last line
             Case{154, 400, 0, 15},  // below the buffer's last line: the end of the buffer
         }) {
        EXPECT_EQ(at(c.x, c.y, c.scroll), c.offset) << c.x << "," << c.y;
    }
}

// Without its last row the snapshot ends before the buffer does, as when the view is scrolled. A
// point below must then use its x on the last drawn row: 186 - 144 = 42 pixels, just past the tab,
// is byte 7. Jumping to the buffer's end would select text that isn't on screen.
TEST_F(HitTest, BelowTheLastDrawnRowOfAnEarlierLineStaysOnThatRow)
{
    snapshot.rows.pop_back();
    EXPECT_EQ(at(186, 400), 7u);  // the second line's row, not the end of the buffer
}

// An empty row list means there is nothing to measure against, so the answer is no offset rather
// than 0, which would be a real position.
TEST_F(HitTest, NothingBeforeTheFirstLayout)
{
    snapshot.rows.clear();
    EXPECT_EQ(at(144, 55), std::nullopt);
}

// A long line is drawn in pieces, so the column has to come from the callback instead of the row's
// own display text. The test checks both directions: what the callback receives and how its answer
// is used.
TEST_F(HitTest, LongLinePiecesUseTheEditorsColumnMapping)
{
    snapshot.rows[1].long_line = true;
    // Gives the row a number different from its line number 1, so passing the two to the callback
    // in the wrong order would show.
    snapshot.rows[1].row = 3;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> asked;
    const HitTestContext context{buffer, measurer, 5, [&](std::uint64_t line, std::uint64_t row, double x) {
                                     asked.emplace_back(line, row, x);
                                     return std::uint64_t{9};  // inside "é": moved back to its start
                                 }};
    EXPECT_EQ(offset_for_position(snapshot, {170, 75}, context), 8u);
    ASSERT_EQ(asked.size(), 1u);
    // The callback gets x relative to the text with the scroll already added: 170 - 144 + 5 = 31.
    EXPECT_EQ(asked[0], std::make_tuple(std::uint64_t{1}, std::uint64_t{3}, 31.0));
}

}  // namespace
}  // namespace orv::editor

namespace orv::editor {
namespace {

// All three colours have zero saturation, so their red channel equals their lightness: 0.5 for
// plain text, 1 for keywords and 0 for comments. Weight and slant differ as well, which lets a
// run's style be recognised without comparing whole colours.
theme::Theme run_theme()
{
    theme::Theme theme;
    theme.text = theme::Hsla{0, 0, 0.5f, 1};
    theme.syntax.emplace("keyword", theme::SyntaxStyle{theme::Hsla{0, 0, 1, 1}, 700, false});
    theme.syntax.emplace("comment", theme::SyntaxStyle{theme::Hsla{0, 0, 0, 1}, 400, true});
    return theme;
}

struct RunShape {
    std::size_t length;
    framework::FontWeight weight;
    framework::FontStyle style;
    float red;  // the grey level picks out which style the run got
    friend bool operator==(const RunShape&, const RunShape&) = default;
};

// Keeps the fields that tell the styles apart and drops the font families, which the tests check
// separately where they matter.
std::vector<RunShape> summarise(const std::vector<framework::TextRun>& runs)
{
    std::vector<RunShape> out;
    for (const auto& run : runs)
        out.push_back({run.length, run.font.weight, run.font.style, run.color.r});
    return out;
}

// Spans arrive in buffer bytes but run lengths are display bytes, so each boundary has to be
// mapped through the tab expansion. The runs must add up to the full display length of 10,
// whatever the spans are.
TEST(RowTextRuns, GapsSpansTabsAndClipping)
{
    using W = framework::FontWeight;
    using S = framework::FontStyle;
    const auto theme = run_theme();
    const framework::Font font{{"Mono"}, W::Normal, S::Normal};
    // The row is bytes 10..19 of the buffer: "fn\tx // c" with a 4-cell tab at column 2.
    const std::string source = "fn\tx // c";
    const auto display = display::DisplayText::build(source, 4, 0);  // "fn  x // c"
    ASSERT_EQ(display.text, "fn  x // c");
    struct Case {
        const char* name;
        std::vector<syntax::HighlightSpan> spans;
        std::vector<RunShape> runs;
    };
    // In the second case the gap covers buffer bytes 12 to 15, three bytes, yet its run is 4 long
    // because the tab shows as two spaces. In the clipping case only byte 10 of the first comment
    // and bytes 17 and 18 of the last are inside the row, leaving 1 + 7 + 2. An unknown key still
    // gets its own run and isn't merged with its neighbours. Where spans overlap the earlier one
    // wins, so the later comment adds nothing.
    const std::vector<Case> cases{
        {"no spans", {}, {{10, W::Normal, S::Normal, 0.5f}}},
        {"keyword then comment; tab expands the gap",
         {{"keyword", 10, 12}, {"comment", 15, 19}},
         {{2, W::Bold, S::Normal, 1}, {4, W::Normal, S::Normal, 0.5f}, {4, W::Normal, S::Italic, 0}}},
        {"spans outside and across the row are clipped",
         {{"keyword", 0, 5}, {"comment", 5, 11}, {"comment", 17, 40}},
         {{1, W::Normal, S::Italic, 0}, {7, W::Normal, S::Normal, 0.5f}, {2, W::Normal, S::Italic, 0}}},
        {"unknown key falls back to the gap style",
         {{"nothing.known", 12, 13}},
         {{2, W::Normal, S::Normal, 0.5f}, {2, W::Normal, S::Normal, 0.5f}, {6, W::Normal, S::Normal, 0.5f}}},
        {"empty and overlapping spans add no empty runs",
         {{"keyword", 10, 12}, {"keyword", 11, 11}, {"comment", 11, 12}},
         {{2, W::Bold, S::Normal, 1}, {8, W::Normal, S::Normal, 0.5f}}},
    };
    for (const auto& c : cases) {
        const auto runs = row_text_runs(display, 10, 19, c.spans, theme, font);
        EXPECT_EQ(summarise(runs), c.runs) << c.name;
        for (const auto& run : runs)
            EXPECT_EQ(run.font.families, font.families) << c.name;
    }
}

// The mark takes 3 bytes in the display text but has no counterpart in the source. It must get a
// run of its own, or the keyword run would start 3 bytes early and the run lengths would no longer
// cover the text.
TEST(RowTextRuns, LeadingDirectionMarkGetsTheGapStyle)
{
    using W = framework::FontWeight;
    using S = framework::FontStyle;
    display::DisplayText display;
    display.text = "\u200Fab";
    display.segments = {{0, 0, 0, 3}};
    display.prefix_len = 3;
    const std::vector<syntax::HighlightSpan> spans{{"keyword", 0, 2}};
    const auto runs = row_text_runs(display, 0, 2, spans, run_theme(), framework::Font{{"Mono"}, W::Normal, S::Normal});
    EXPECT_EQ(summarise(runs), (std::vector<RunShape>{{3, W::Normal, S::Normal, 0.5f}, {2, W::Bold, S::Normal, 1}}));
}

// Builds a row by hand, with each glyph at ten times its display byte. Leaving a byte out of the
// glyph list means the preceding glyph covers it, as a ligature does. The source is expanded with
// 4-cell tabs, so the glyph bytes are display offsets while the start and end are buffer offsets.
RowLayout shaped_row(std::string_view source, std::uint64_t start, std::vector<std::size_t> glyph_bytes, float width)
{
    RowLayout row;
    row.display = std::make_shared<display::DisplayText>(display::DisplayText::build(source, 4, 0));
    framework::ShapedLine line;
    line.width = width;
    framework::ShapedRun run;
    for (const auto byte : glyph_bytes)
        run.glyphs.push_back({0, {static_cast<float>(byte) * 10, 0}, byte});
    line.runs.push_back(std::move(run));
    row.shaped = std::make_shared<framework::ShapedLine>(std::move(line));
    row.start = start;
    row.end = start + source.size();
    return row;
}

// Offset 101 falls inside the ligature, where no glyph starts, so it takes the next glyph at
// display byte 2, x = 20. Offset 103 is past the tab and maps to display byte 4, x = 40. At the
// end of the row no glyph follows and the line width of 50 is used, and offsets outside the row
// are clamped to its nearer edge.
TEST(RowX, OrdinaryRowsUseTheFirstGlyphAtOrAfterTheOffset)
{
    // "fn\tx" at buffer offset 100, displayed "fn  x"; "fn" is one ligature glyph.
    const auto row = shaped_row("fn\tx", 100, {0, 2, 3, 4}, 50);
    struct Case {
        std::uint64_t offset;
        double x;
    };
    for (const auto& c :
         {Case{100, 0}, Case{101, 20}, Case{102, 20}, Case{103, 40}, Case{104, 50}, Case{900, 50}, Case{5, 0}}) {
        EXPECT_DOUBLE_EQ(row_x_for_offset(row, c.offset, 10), c.x) << c.offset;
    }
}

// The stored glyph index is a shortcut and must not change an answer. One row keeps its index
// empty and so walks the glyphs; its copy has the index filled from the same shaped line.
TEST(RowX, GlyphIndexAnswersLikeAWalkOverTheGlyphs)
{
    // Glyphs in visual order, not byte order (a right-to-left stretch), one byte with two glyphs.
    RowLayout walked;
    walked.display = std::make_shared<display::DisplayText>(display::DisplayText::build("abcdef", 4, 0));
    framework::ShapedLine line;
    line.width = 70;
    framework::ShapedRun run;
    const std::size_t bytes[] = {0, 1, 4, 3, 2, 2, 5};
    for (std::size_t i = 0; i < std::size(bytes); ++i)
        run.glyphs.push_back({0, {static_cast<float>(i) * 10, 0}, bytes[i]});
    line.runs.push_back(std::move(run));
    walked.shaped = std::make_shared<framework::ShapedLine>(std::move(line));
    walked.end = 6;
    auto indexed = walked;
    indexed.glyph_x = glyph_x_index(*indexed.shaped);
    // Runs one past the row's end at 6, so the end itself and an offset beyond it are compared
    // too.
    for (std::uint64_t offset = 0; offset <= 7; ++offset)
        EXPECT_DOUBLE_EQ(row_x_for_offset(indexed, offset, 10), row_x_for_offset(walked, offset, 10)) << offset;
}

// No glyphs are supplied, which shows that long-line pieces are placed by counting cells. Byte 6
// follows cells of 1 + 1 + 2, so it is 4 cells or 40 pixels from the reading edge. In the
// right-to-left case that edge is the right side of the 100-pixel width: 100 - 40 = 60.
TEST(RowX, LongLinePiecesCountCellsFromTheirReadingEdge)
{
    auto row = shaped_row("a\u00e9\u4e2db", 0, {}, 100);  // a é 中 b: 1 + 1 + 2 + 1 cells
    row.long_line = true;
    row.direction = display::Direction::LeftToRight;
    EXPECT_DOUBLE_EQ(row_x_for_offset(row, 6, 10), 40);  // after 中
    EXPECT_DOUBLE_EQ(row_x_for_offset(row, 7, 10), 50);
    row.direction = display::Direction::RightToLeft;
    EXPECT_DOUBLE_EQ(row_x_for_offset(row, 6, 10), 60);
    EXPECT_DOUBLE_EQ(row_x_for_offset(row, 0, 10), 100);
}

// Shapes every byte as one 7.5-pixel glyph, off the cell grid, and keeps what it was asked.
class RecordingTextSystem final : public framework::TextSystem {
public:
    std::string text;
    float size = 0;
    std::vector<framework::TextRun> runs;

    framework::FontMetrics metrics(const framework::Font&, float font_size) override
    {
        return {font_size, 0, font_size, 7.5f};
    }
    std::shared_ptr<const framework::ShapedLine> shape_line(std::string_view line, float font_size,
                                                            std::span<const framework::TextRun> line_runs) override
    {
        // Copies the text and the runs, because both arrive as views that may not outlive the
        // call.
        text = std::string(line);
        size = font_size;
        runs.assign(line_runs.begin(), line_runs.end());
        framework::ShapedLine shaped;
        shaped.text = text;
        shaped.font_size = font_size;
        shaped.width = 7.5f * static_cast<float>(line.size());
        // Adds one run even for an empty line, so the loop below can append to the last run
        // without checking.
        shaped.runs.emplace_back();
        for (std::size_t i = 0; i < line.size(); ++i)
            shaped.runs.back().glyphs.push_back({0, {7.5f * static_cast<float>(i), 0}, i});
        return std::make_shared<const framework::ShapedLine>(std::move(shaped));
    }
    std::vector<std::size_t> wrap_line(std::string_view, const framework::Font&, float, float) override { return {}; }
    void end_frame() override {}
};

std::vector<float> glyph_xs(const framework::ShapedLine& line)
{
    std::vector<float> xs;
    for (const auto& run : line.runs)
        for (const auto& glyph : run.glyphs)
            xs.push_back(glyph.position.x);
    return xs;
}

// An ordinary row takes its text from the buffer range in its spec. A long-line piece takes the
// prepared window text instead and has its glyphs moved onto the cell grid.
TEST(LayoutRow, DisplayTextPlacementAndShaping)
{
    using D = display::Direction;
    // Line 1 starts at byte 8: "ab\tc" then "\tz".
    const text::Buffer buffer{"0123456\nab\tc\tz\nend"};
    const auto theme = run_theme();
    const framework::Font font{{"Mono"}, framework::FontWeight::Normal, framework::FontStyle::Normal};
    const auto window = std::make_shared<const display::DisplayText>(display::DisplayText::build("wxyz", 4, 0));
    struct Case {
        const char* name;
        RowSpec spec;
        SoftWrap::Switch wrap;
        std::string shaped;
        double x_offset;
        float y;
        std::vector<float> xs;
    };
    // The middle two cases cover the same bytes, a tab and a "c", and differ in where the tab
    // counts from. Without soft wrap it starts at column 0 and fills 4 cells; with soft wrap the
    // row starts at column 2 of its line, so the tab fills only the 2 cells up to the next stop.
    // For the mirrored piece, glyph i of 4 lands at (3 - i) * 8.
    const std::vector<Case> cases{
        {"whole line, tabs from column 0",
         {1, 0, 0, 8, 14, 0, 0, D::None, false, true},
         SoftWrap::Switch::Off,
         "ab  c   z",
         0,
         2 - 5,
         {0, 7.5f, 15, 22.5f, 30, 37.5f, 45, 52.5f, 60}},
        {"no soft wrap: a row's text starts at column 0",
         {1, 0, 3, 10, 12, 0, 0, D::None, false, true},
         SoftWrap::Switch::Off,
         "    c",
         0,
         2 + 3 * 21 - 5,
         {0, 7.5f, 15, 22.5f, 30}},
        {"soft wrap: tabs stop at the line's own tab stops",
         {1, 1, 2, 10, 12, 2, 0, D::None, false, true},
         SoftWrap::Switch::On,
         "  c",
         0,
         2 + 2 * 21 - 5,
         {0, 7.5f, 15}},
        {"long-line piece: window text on the cell grid",
         {1, 0, 1, 9, 13, 1, 3, D::LeftToRight, true, true},
         SoftWrap::Switch::Off,
         "wxyz",
         3 * 8,
         2 + 21 - 5,
         {0, 8, 16, 24}},
        {"right-to-left piece is mirrored",
         {1, 0, 1, 9, 13, 1, 3, D::RightToLeft, true, false},
         SoftWrap::Switch::Off,
         "wxyz",
         3 * 8,
         2 + 21 - 5,
         {24, 16, 8, 0}},
    };
    for (const auto& c : cases) {
        RecordingTextSystem shaper;
        // The numbers after the font are its size 13, the cell width 8, the line height 21, the
        // top padding 2 and the vertical scroll 5. A row's y is therefore 2 + row * 21 - 5, so row
        // 0 is at -3, partly above the top edge.
        const RowInputs inputs{buffer, c.wrap, 4, {}, theme, font, 13, 8, 21, 2, 5, window};
        const auto row = layout_row(c.spec, inputs, shaper);
        EXPECT_EQ(shaper.text, c.shaped) << c.name;
        EXPECT_FLOAT_EQ(shaper.size, 13) << c.name;
        ASSERT_TRUE(row.display && row.shaped) << c.name;
        EXPECT_EQ(row.display->text, c.shaped) << c.name;
        // Exact comparison works here because multiples of 7.5 and 8 have no rounding error in a
        // float.
        EXPECT_EQ(glyph_xs(*row.shaped), c.xs) << c.name;
        EXPECT_DOUBLE_EQ(row.x_offset, c.x_offset) << c.name;
        EXPECT_FLOAT_EQ(row.y, c.y) << c.name;
        EXPECT_EQ(row.line, c.spec.line) << c.name;
        EXPECT_EQ(row.row, c.spec.row) << c.name;
        EXPECT_EQ(row.start, c.spec.start) << c.name;
        EXPECT_EQ(row.end, c.spec.end) << c.name;
        EXPECT_EQ(row.long_line, c.spec.long_line) << c.name;
        EXPECT_EQ(row.direction, c.spec.direction) << c.name;
    }
}

// Joins two steps tested apart above: the highlight spans must become runs over the expanded text,
// and those runs must be what the shaper receives. The tab again makes the middle run 4 bytes long
// instead of 3.
TEST(LayoutRow, ShapesWithTheRowsStyledRuns)
{
    const text::Buffer buffer{"fn\tx // c\n"};
    const auto theme = run_theme();
    const framework::Font font{{"Mono"}, framework::FontWeight::Normal, framework::FontStyle::Normal};
    const std::vector<syntax::HighlightSpan> spans{{"keyword", 0, 2}, {"comment", 5, 9}};
    RecordingTextSystem shaper;
    const RowInputs inputs{buffer, SoftWrap::Switch::Off, 4, spans, theme, font, 14, 8, 21, 0, 0, nullptr};
    const auto row = layout_row({0, 0, 0, 0, 9, 0, 0, display::Direction::None, false, true}, inputs, shaper);
    EXPECT_EQ(shaper.text, "fn  x // c");
    const std::vector<RunShape> expected{{2, framework::FontWeight::Bold, framework::FontStyle::Normal, 1},
                                         {4, framework::FontWeight::Normal, framework::FontStyle::Normal, 0.5f},
                                         {4, framework::FontWeight::Normal, framework::FontStyle::Italic, 0}};
    EXPECT_EQ(summarise(shaper.runs), expected);
    for (const auto& run : shaper.runs)
        EXPECT_EQ(run.font.families, font.families);
    // The row keeps what it was shaped from, so hit tests and decorations can map x back.
    EXPECT_DOUBLE_EQ(row_x_for_offset(row, 3, 8), 4 * 7.5);
}

// The editor's own hit test reads the snapshot paint left, its measurer and its scroll.
TEST(EditorOffsetForPosition, UsesTheStoredLayout)
{
    test::Harness h("ab\tc\nlong line here");
    EXPECT_EQ(h.read().offset_for_position({50, 25}), std::nullopt) << "never laid out";

    // The cell width depends on the font found at run time, so the points below are given as
    // multiples of it. The measurer is fetched here before any hit test that needs it.
    const float cell = h.update([&](Editor& e, auto&) {
        return e.measurer_slot().get(h.app.global<settings::Settings>(), h.window->text_system()).measurer.cell_width();
    });
    auto snapshot = std::make_shared<LayoutSnapshot>();
    snapshot->origin = {10, 20};
    snapshot->line_height = 20;
    snapshot->text_left = 30;
    // Neither row gets a shaped line, so the hit test has only the display text and the measurer
    // to go by.
    RowLayout first;
    first.display = std::make_shared<display::DisplayText>(display::DisplayText::build("ab\tc", 4, 0));  // "ab  c"
    first.start = 0;
    first.end = 4;
    RowLayout second;
    second.display = std::make_shared<display::DisplayText>(display::DisplayText::build("long line here", 4, 0));
    second.line = 1;
    second.start = 5;
    second.end = 19;
    second.y = 20;
    second.long_line = true;  // goes through the editor's own offset_for_x, measured in cells
    snapshot->rows = {first, second};
    h.update([&](Editor& e, auto&) { e.set_layout_snapshot(snapshot); });

    const float text_x = 10 + 30;
    struct Case {
        const char* name;
        float x, y;
        double scroll;
        std::optional<std::uint64_t> offset;
    };
    // The first two cases reach the same spot, 4.2 cells into the text, once by x alone and once
    // as 2.2 cells plus 2 cells of scroll. For the long row, 7.2 cells rounds to 7 characters
    // after its start at byte 5, giving 12.
    for (const auto& c : {
             Case{"the cell of \"c\" after the tab", text_x + 4.2f * cell, 25, 0, 3},
             Case{"horizontal scroll counts", text_x + 2.2f * cell, 25, 2.0 * cell, 3},
             Case{"long-line row", text_x + 7.2f * cell, 45, 0, 12},
             Case{"below the last line", text_x, 200, 0, 19},
         }) {
        // Set for each case, including those with 0, so one case's scroll can't leak into the
        // next.
        h.update([&](Editor& e, auto&) { e.view().scroll_x = c.scroll; });
        EXPECT_EQ(h.read().offset_for_position({c.x, c.y}), c.offset) << c.name;
    }
}

// Answers each query with two spans in reverse position order and remembers the ranges asked.
class RecordingHighlighter final : public Highlighter {
public:
    // Mutable because the query methods are const, and so that a test holding a const pointer can
    // still clear the list.
    mutable std::vector<std::pair<std::size_t, std::size_t>> asked;

    bool update(text::Buffer&) override { return true; }
    void set_language(syntax::LanguageId) override {}
    std::vector<syntax::HighlightSpan> highlights(std::size_t start, std::size_t end,
                                                  const text::Buffer&) const override
    {
        asked.emplace_back(start, end);
        return {{"second", end - 1, end}, {"first", start, end}, {"also.first", start, start + 1}};
    }
    std::optional<syntax::highlighter::BracketPair> bracket_ranges_at(std::size_t offset,
                                                                      const text::Buffer&) const override
    {
        asked.emplace_back(offset, offset);
        // The brackets are derived from the offset asked about, so a result also proves which
        // offset was passed: caret 3 gives 3 to 4 and 8 to 9.
        return syntax::highlighter::BracketPair{{offset, offset + 1}, {offset + 5, offset + 6}};
    }
};

// One query over everything drawn is the normal way. Past 16384 bytes without soft wrap, a line is
// mostly off screen, so a single range would make the highlighter cover text that nobody sees;
// each row is asked for separately instead.
TEST(FrameHighlightSpans, OneQueryUnlessALongLineIsDrawnWithoutSoftWrap)
{
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    const auto rows_over = [](std::uint64_t long_length) {
        // "short", a line of `long_length` bytes drawn as two pieces, "end".
        const std::uint64_t second = 6, third = 6 + long_length + 1;
        return std::vector<RowSpec>{
            {0, 0, 0, 0, 5, 0, 0, display::Direction::None, false, true},
            {1, 0, 1, second, second + 100, 0, 0, display::Direction::LeftToRight, true, true},
            {1, 0, 1, second + 100, second + 200, 100, 100, display::Direction::LeftToRight, true, false},
            {2, 0, 2, third, third + 3, 0, 0, display::Direction::None, false, true}};
    };
    struct Case {
        const char* name;
        std::uint64_t long_length;
        SoftWrap::Switch wrap;
        Ranges asked;
    };
    for (const auto& c : {
             Case{"a line at the limit is queried whole", 16384, SoftWrap::Switch::Off, Ranges{{0, 16394}}},
             Case{"past the limit: per row", 16385, SoftWrap::Switch::Off,
                  Ranges{{0, 5}, {6, 106}, {106, 206}, {16392, 16395}}},
             Case{"soft wrap queries once", 16385, SoftWrap::Switch::On, Ranges{{0, 16395}}},
         }) {
        const text::Buffer buffer{"short\n" + std::string(c.long_length, 'x') + "\nend"};
        const RecordingHighlighter highlighter;
        const auto rows = rows_over(c.long_length);
        const auto spans = frame_highlight_spans(rows, buffer, c.wrap, highlighter);
        EXPECT_EQ(highlighter.asked, c.asked) << c.name;
        // Three spans come back per query, so this shows that the results of all the queries were
        // kept.
        ASSERT_EQ(spans.size(), 3 * c.asked.size()) << c.name;
        EXPECT_TRUE(std::is_sorted(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
            return a.start < b.start;
        })) << c.name;
        // Equal starts keep the highlighter's order.
        EXPECT_EQ(spans[0].key, "first") << c.name;
        EXPECT_EQ(spans[1].key, "also.first") << c.name;
    }
}

// An empty first line gives a row from 0 to 0. Neither that nor an empty row list may reach the
// highlighter.
TEST(FrameHighlightSpans, NoRowsOrAnEmptyRangeAskNothing)
{
    const text::Buffer buffer{"\nx"};
    const RecordingHighlighter highlighter;
    EXPECT_TRUE(frame_highlight_spans({}, buffer, SoftWrap::Switch::Off, highlighter).empty());
    const std::vector<RowSpec> empty_line{{0, 0, 0, 0, 0, 0, 0, display::Direction::None, false, true}};
    EXPECT_TRUE(frame_highlight_spans(empty_line, buffer, SoftWrap::Switch::Off, highlighter).empty());
    EXPECT_TRUE(highlighter.asked.empty());
}

// A matching bracket is looked up only for one empty selection. The count of questions is checked
// as well as the result, because a lookup whose answer is thrown away would still cost time.
TEST(FrameBracketPair, AskedOnlyForASingleCaret)
{
    using Pair = syntax::highlighter::BracketPair;
    struct Case {
        const char* name;
        std::vector<text::Selection> selections;
        std::optional<Pair> pair;
    };
    const std::vector<Case> cases{
        {"one caret", {test::caret(3)}, Pair{{3, 4}, {8, 9}}},
        {"one selected range", {test::range(2, 4)}, std::nullopt},
        {"two carets", {test::caret(1), test::caret(6)}, std::nullopt},
    };
    for (const auto& c : cases) {
        test::Harness h;
        const RecordingHighlighter* made = nullptr;
        // The source has to be in place before the buffer is opened, since opening is what creates
        // the highlighter. The raw pointer only observes the object; ownership moves on with the
        // returned unique pointer, so it is used while the harness is alive.
        h.app.set_global(HighlighterSource{[&made](syntax::LanguageId, std::uint64_t) {
            auto highlighter = std::make_unique<RecordingHighlighter>();
            made = highlighter.get();
            return std::unique_ptr<Highlighter>(std::move(highlighter));
        }});
        h.open(text::Buffer("(a, b) + [c]"), EditorMode::full(), syntax::LanguageId::Json);
        ASSERT_NE(made, nullptr) << c.name;
        h.select(c.selections, 0);
        // Drops whatever opening and selecting asked, so the count below covers just the one call
        // under test.
        made->asked.clear();
        EXPECT_EQ(frame_bracket_pair(h.read()), c.pair) << c.name;
        EXPECT_EQ(made->asked.size(), c.pair ? 1u : 0u) << c.name;
    }
    test::Harness plain("(a)");
    EXPECT_EQ(frame_bracket_pair(plain.read()), std::nullopt) << "no highlighter";
}

// Cached rows depend on the font metrics, so a rebuild of the measurer must empty the cache, while
// an update with unchanged settings must leave it alone or every frame would lay its rows out
// again.
TEST(EditorMetrics, RebuiltForTheWindowAndForNewSettingsOnly)
{
    test::Harness h("one\ntwo");
    auto& settings = h.app.global<settings::Settings>();
    auto& texts = h.window->text_system();
    const auto update = [&] {
        return h.update([&](Editor& e, auto&) { return e.update_metrics(settings, texts, texts); });
    };
    const auto fill_cache = [&] { h.update([](Editor& e, auto&) { test::fill_row_cache(e, 1); }); };

    // The cache is filled first, because finding an empty one afterwards only means something if
    // it held a row before.
    fill_cache();
    const float cell = update();
    EXPECT_GT(cell, 0);
    EXPECT_TRUE(test::row_cache_empty(h.read())) << "first layout builds the measurer";
    EXPECT_EQ(h.read().measurer_slot().current()->window_text_system(), &texts);

    fill_cache();
    EXPECT_FLOAT_EQ(update(), cell);
    EXPECT_FALSE(test::row_cache_empty(h.read())) << "same settings: nothing rebuilt";

    // The row stored before the previous update is still cached here, so the check below shows
    // that the zoom change removed it. The view must also take over the new settings generation,
    // which marks its metrics as up to date.
    settings.set_zoom(3);
    EXPECT_GT(update(), cell);
    EXPECT_TRUE(test::row_cache_empty(h.read()));
    EXPECT_EQ(h.read().view().measurer_generation, settings.generation());
}

}  // namespace
}  // namespace orv::editor
