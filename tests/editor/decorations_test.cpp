/*
 * Checks where the decorations around the editor's text are placed and in which colours, and when
 * the bars for disk changes fade. Scene fixes the cell and row sizes so that expected boxes can be
 * worked out by hand: a test sets selections or editor state, then draw lays out each row and
 * appends its decorations to one result. The scrollbar and flash tests skip Scene and call their
 * functions on a bare harness, the latter with the app's clock moved by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "editor/element/decorations.h"
#include "support.h"
#include "ui/icons.h"

namespace orv::editor {
namespace {

using namespace std::chrono_literals;
using framework::Bounds;
using test::caret;
using test::range;

// Every byte one 10-pixel glyph, so x(offset) is ten times the display offset; remembers the
// colour each text was shaped in.
class CellShaper final : public framework::TextSystem {
public:
    // Keyed by text alone, so shaping the same text again overwrites its colour. A test can rely
    // on an entry only if that text is shaped in one colour.
    std::map<std::string, framework::Color> colors;

    framework::FontMetrics metrics(const framework::Font&, float size) override { return {size, 0, size, 10}; }
    std::shared_ptr<const framework::ShapedLine> shape_line(std::string_view line, float size,
                                                            std::span<const framework::TextRun> runs) override
    {
        // Only the first run's colour is kept, and a line without runs leaves the map as it was.
        if (!runs.empty())
            colors[std::string(line)] = runs.front().color;
        framework::ShapedLine shaped;
        shaped.text = std::string(line);
        shaped.font_size = size;
        shaped.width = 10.0f * static_cast<float>(line.size());
        shaped.runs.emplace_back();
        // Each glyph carries its byte index and its x, so "abc" has glyphs at 0, 10 and 20 and a
        // width of 30. A multi-byte character would take one cell per byte.
        for (std::size_t i = 0; i < line.size(); ++i)
            shaped.runs.back().glyphs.push_back({0, {10.0f * static_cast<float>(i), 0}, i});
        return std::make_shared<const framework::ShapedLine>(std::move(shaped));
    }
    // No breaks are offered here. Tests that need wrapped rows write the row specs themselves.
    std::vector<std::size_t> wrap_line(std::string_view, const framework::Font&, float, float) override { return {}; }
    void end_frame() override {}
};

Bounds box(float x, float y, float width, float height) { return {{x, y}, {width, height}}; }

// An editor drawn in an element at (100, 50), 800 × 600, with 10-pixel cells and 20-pixel rows.
// With the gutter of a short buffer (50 pixels) the text starts at x 155; row n is at y 50 + 20n.
struct Scene {
    test::Harness h;
    CellShaper shaper;
    framework::Font font{{"Mono"}, framework::FontWeight::Normal, framework::FontStyle::Normal};
    Bounds bounds = box(100, 50, 800, 600);
    double horizontal_scroll = 0;
    // Set by the test and handed to the frame as it is, so a bracket test needs no syntax
    // highlighting.
    std::optional<syntax::highlighter::BracketPair> bracket_pair;
    // Measured x positions by buffer offset, for carets in long lines that are drawn in pieces.
    std::unordered_map<std::uint64_t, double> head_x;

    explicit Scene(std::string_view text, config::Config config = {}, EditorMode mode = EditorMode::full())
        : h(text, mode, syntax::LanguageId::PlainText, std::move(config))
    {
    }

    const theme::Theme& theme() const { return *h.app.global<settings::Settings>().theme(); }

    // Worked out anew on each call from the editor's mode and line count and the scene's bounds,
    // so a test may change these before drawing.
    FrameGeometry geometry() const
    {
        FrameInputs in;
        in.mode = h.read().mode();
        in.show_gutter = true;
        in.line_count = h.read().buffer().line_count();
        in.font_size = 14;
        in.line_height = 20;
        in.cell_width = 10;
        in.tab_size = 4;
        in.bounds_width = bounds.size.width;
        in.bounds_height = bounds.size.height;
        return frame_geometry(in);
    }

    // One row per line, every line.
    std::vector<RowSpec> line_rows() const
    {
        const auto& buffer = h.read().buffer();
        std::vector<RowSpec> rows;
        // No line wraps here, so the buffer line and the row on screen are the same number and the
        // row within the line is 0. The wrapped rows further down show where these differ. The end
        // offset leaves out the line's break.
        for (std::uint64_t line = 0; line < buffer.line_count(); ++line)
            rows.push_back({line, 0, line, buffer.line_start(line), buffer.text().line_content_end(line), 0, 0,
                            display::Direction::None, false, true});
        return rows;
    }

    // Rows are given explicitly, so a test can draw a single row, wrapped rows or a long-line
    // piece without scrolling the editor. The window text is needed only for pieces and stays null
    // for ordinary rows.
    Decorations draw(const std::vector<RowSpec>& rows, SoftWrap::Switch wrap = SoftWrap::Switch::Off,
                     display::SharedDisplayText window_text = nullptr)
    {
        const Editor& editor = h.read();
        const auto& settings = h.app.global<settings::Settings>();
        const auto g = geometry();
        const auto& selections = editor.selections();
        // The line of the primary selection's head is the one passed to the frame as the cursor's
        // line.
        const auto primary_head = selections.selections()[selections.primary_index()].head;
        const DecorationFrame frame{editor,
                                    theme(),
                                    settings,
                                    shaper,
                                    font,
                                    g,
                                    bounds,
                                    horizontal_scroll,
                                    editor.buffer().offset_to_point(primary_head).row,
                                    bracket_pair,
                                    &head_x};
        Decorations out;
        // Results are appended in row order, so the expected lists in the tests run from top to
        // bottom.
        for (const auto& spec : rows) {
            const RowInputs inputs{editor.buffer(), wrap, 4, {}, theme(), font, 14, 10, 20, 0, 0, window_text};
            add_row_decorations(frame, spec, layout_row(spec, inputs, shaper), out);
        }
        return out;
    }
    Decorations draw() { return draw(line_rows()); }
};

config::Config with_whitespace(config::ShowWhitespace mode)
{
    config::Config config;
    config.show_whitespace = mode;
    return config;
}

TEST(Decorations, SelectionRectanglesAcrossLineEndsAndEmptyLines)
{
    // Lines: "abc" 0..3, "" 4..4, "def" 5..8.
    struct Case {
        const char* name;
        text::Selection selection;
        std::vector<Bounds> expected;
    };
    // A selected line break adds 6 pixels after the text. Range 1..4 covers "bc" and the break: it
    // starts at 155 + 10 = 165 and is 20 + 6 = 26 wide. An empty line shows those 6 pixels alone.
    // Range 5..8 stops before any break and so is exactly 30 wide.
    const std::vector<Case> cases{
        {"ends at the next line's start: the break, nothing on that line", range(1, 4), {box(165, 50, 26, 20)}},
        {"through an empty line", range(0, 6), {box(155, 50, 36, 20), box(155, 70, 6, 20), box(155, 90, 10, 20)}},
        {"backwards is the same", range(6, 0), {box(155, 50, 36, 20), box(155, 70, 6, 20), box(155, 90, 10, 20)}},
        {"up to the end of a line's text: no extension", range(5, 8), {box(155, 90, 30, 20)}},
        {"a caret draws none", caret(2), {}},
    };
    for (const auto& c : cases) {
        Scene scene("abc\n\ndef");
        scene.h.select({c.selection});
        EXPECT_EQ(scene.draw().selections, c.expected) << c.name;
    }
}

TEST(Decorations, LongLinePieceSelectionExtendsTowardsItsReadingEnd)
{
    struct Case {
        display::Direction direction;
        text::Selection selection;
        Bounds expected;
    };
    // Range 1..5 takes three cells of the piece and the break, 30 + 6 pixels. Left to right, the
    // extra 6 follow the text, which starts at 165. Right to left, the text covers 155..185 and
    // the extra goes before it, so the box starts at 149. Range 1..3 leaves the break out and gets
    // no extra in either case of reading order.
    for (const auto& c : {Case{display::Direction::LeftToRight, range(1, 5), box(165, 50, 36, 20)},
                          Case{display::Direction::RightToLeft, range(1, 5), box(149, 50, 36, 20)},
                          Case{display::Direction::LeftToRight, range(1, 3), box(165, 50, 20, 20)}}) {
        Scene scene("wxyz\nnext");
        scene.h.select({c.selection});
        // A piece is drawn with a display text passed alongside its row spec. Here it covers the
        // whole line "wxyz".
        const auto window = std::make_shared<const display::DisplayText>(display::DisplayText::build("wxyz", 4, 0));
        const RowSpec piece{0, 0, 0, 0, 4, 0, 0, c.direction, true, true};
        EXPECT_EQ(scene.draw({piece}, SoftWrap::Switch::Off, window).selections, std::vector<Bounds>{c.expected});
    }
}

TEST(Decorations, WhitespaceMarkersFollowTheSetting)
{
    // "a\tb c": the tab fills cells 1..4, the space cell 5.
    const Bounds tab = box(155 + 24, 59, 2, 2);
    // The space spans x 50..60, so its centre 55 less 1 gives 54.
    const Bounds space = box(155 + 54, 59, 2, 2);
    struct Case {
        config::ShowWhitespace mode;
        text::Selection selection;
        std::vector<Bounds> expected;
    };
    using enum config::ShowWhitespace;
    // Range 0..2 covers "a" and the tab, so in selection mode the space stays unmarked. A caret
    // selects nothing and shows no marker in that mode.
    for (const auto& c : {Case{None, range(0, 2), {}}, Case{Selection, range(0, 2), {tab}},
                          Case{Selection, caret(5), {}}, Case{All, caret(0), {tab, space}}}) {
        Scene scene("a\tb c", with_whitespace(c.mode));
        scene.h.select({c.selection});
        EXPECT_EQ(scene.draw().whitespace, c.expected) << static_cast<int>(c.mode);
    }
}

TEST(Decorations, CursorAtASoftWrapBoundaryIsDrawnOnceOnTheNextRow)
{
    // "abcdef" wrapped after "abc"; "gh" on the next line.
    const std::vector<RowSpec> rows{{0, 0, 0, 0, 3, 0, 0, display::Direction::None, false, true},
                                    {0, 1, 1, 3, 6, 3, 0, display::Direction::None, false, true},
                                    {1, 0, 2, 7, 9, 0, 0, display::Direction::None, false, true}};
    struct Case {
        std::uint64_t head;
        Bounds expected;
    };
    // Offset 3 is both the end of the first row and the start of the second, and is drawn at the
    // start of the second, at x 155 and y 70. Offset 6 ends the line's last row, so it stays there
    // at 155 + 30 = 185. The comparison is with a list of one box, so a cursor drawn on both rows
    // would fail.
    for (const auto& c : {Case{0, box(155, 50, 2, 20)}, Case{2, box(175, 50, 2, 20)}, Case{3, box(155, 70, 2, 20)},
                          Case{6, box(185, 70, 2, 20)}, Case{9, box(175, 90, 2, 20)}}) {
        Scene scene("abcdef\ngh");
        scene.h.select({caret(c.head)});
        EXPECT_EQ(scene.draw(rows, SoftWrap::Switch::On).cursors, std::vector<Bounds>{c.expected}) << c.head;
    }
}

TEST(Decorations, LongLineCursorUsesItsMeasuredXOnTheFirstPieceOnly)
{
    Scene scene("wxyz\nnext");
    scene.h.select({caret(2)});
    // The measured x differs on purpose from what the cells give. It leads to 155 + 123 - 20 =
    // 258, while the cell position of offset 2 would give 155 + 20 - 20 = 155.
    scene.head_x = {{2, 123}};
    scene.horizontal_scroll = 20;
    const auto window = std::make_shared<const display::DisplayText>(display::DisplayText::build("wxyz", 4, 0));
    const RowSpec first{0, 0, 0, 0, 4, 0, 0, display::Direction::LeftToRight, true, true};
    auto second = first;
    // Several pieces of one line can be on screen with the same caret, so a piece that is not the
    // first must leave the cursor out.
    second.first_piece = false;
    EXPECT_EQ(scene.draw({first}, SoftWrap::Switch::Off, window).cursors,
              std::vector<Bounds>{box(100 + 55 + 103, 50, 2, 20)});
    EXPECT_TRUE(scene.draw({second}, SoftWrap::Switch::Off, window).cursors.empty());
}

std::string blank_gap(std::size_t lines) { return std::string(lines, '\n'); }

TEST(Decorations, IndentGuides)
{
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t line;
        std::vector<float> xs;
        double scroll = 0;
        bool guides_on = true;
        EditorMode mode = EditorMode::full();
    };
    const std::vector<Case> cases{
        {"eight columns of spaces", "        x", 0, {155, 195}},
        {"two tabs", "\t\tx", 0, {155, 195}},
        {"blank between 8 and 4 takes the smaller", "        a\n\n    b", 1, {155}},
        {"blank first line above 4", "\n    a", 0, {155}},
        {"nothing within 24 lines", "        a" + blank_gap(51) + "        z", 25, {}},
        {"24 lines up is still found", "        a" + blank_gap(51) + "        z", 24, {155, 195}},
        {"a guide scrolled left of the text is dropped", "        x", 0, {190}, 5},
        {"switched off", "        x", 0, {}, 0, false},
        {"only in full editors", "        x", 0, {}, 0, true, EditorMode::auto_height(3)},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.indent_guides = c.guides_on;
        Scene scene(c.text, config, c.mode);
        scene.horizontal_scroll = c.scroll;
        auto rows = scene.line_rows();
        // Only the tested row is drawn. For a blank line the neighbours' indents still come from
        // the buffer, not from other drawn rows.
        const auto drawn = scene.draw({rows[c.line]});
        std::vector<float> xs;
        for (const auto& guide : drawn.indent_guides) {
            EXPECT_EQ(guide.size, (framework::Size{1, 20})) << c.name;
            xs.push_back(guide.left());
        }
        EXPECT_EQ(xs, c.xs) << c.name;
    }
}

TEST(Decorations, IndentGuidesOnlyOnALinesFirstRow)
{
    Scene scene("        abcdef");
    const std::vector<RowSpec> rows{{0, 0, 0, 0, 10, 0, 0, display::Direction::None, false, true},
                                    {0, 1, 1, 10, 14, 10, 0, display::Direction::None, false, true}};
    // The eight columns of indent give two guides. Drawing them on the wrapped row as well would
    // make four.
    EXPECT_EQ(scene.draw(rows, SoftWrap::Switch::On).indent_guides.size(), 2u);
}

TEST(Decorations, LineNumbersPlainAndRelative)
{
    struct Case {
        bool relative;
        std::vector<std::string> numbers;
    };
    // In relative mode the cursor's line keeps its own number, counted from 1, and other lines
    // show their distance to it. With the cursor on line index 2 that gives 2, 1, 3, 1, 2.
    for (const auto& c : {Case{false, {"1", "2", "3", "4", "5"}}, Case{true, {"2", "1", "3", "1", "2"}}}) {
        config::Config config;
        config.relative_line_numbers = c.relative;
        Scene scene("a\nb\nc\nd\ne", config);
        scene.h.select({caret(4)});  // line 2
        const auto drawn = scene.draw();
        std::vector<std::string> numbers;
        for (const auto& number : drawn.line_numbers)
            numbers.push_back(number.shaped->text);
        EXPECT_EQ(numbers, c.numbers);
        ASSERT_EQ(drawn.line_numbers.size(), 5u);
        // The fourth row starts at 50 + 3 * 20.
        EXPECT_FLOAT_EQ(drawn.line_numbers[3].y, 110);
        // The cursor's line is shaped in its own colour: with relative numbers "3" is only that line.
        if (c.relative) {
            EXPECT_EQ(scene.shaper.colors.at("3"), ui::to_color(scene.theme().editor_active_line_number));
            EXPECT_EQ(scene.shaper.colors.at("1"), ui::to_color(scene.theme().editor_line_number));
        }
    }
}

TEST(Decorations, LineNumbersOffKeepTheDiffMarks)
{
    config::Config config;
    config.line_numbers = false;
    Scene scene("a\nb\nc\nd\ne\nf\ng\nh", config);
    using Kind = DiffHunk::Kind;
    scene.h.update([](Editor& e, auto&) {
        e.set_diff_hunks({{1, 3, Kind::Added}, {4, 5, Kind::Modified}, {6, 6, Kind::Deleted}});
    });
    const auto drawn = scene.draw();
    EXPECT_TRUE(drawn.line_numbers.empty());
    const auto& theme = scene.theme();
    // Bars start 9 pixels left of the gutter's right edge at 150.
    const float x = 100 + 50 - 9;
    const std::vector<TintRect> expected{{box(x, 70, 3, 20), ui::to_color(theme.created)},
                                         {box(x, 90, 3, 20), ui::to_color(theme.created)},
                                         {box(x, 130, 3, 20), ui::to_color(theme.modified)},
                                         {box(x - 1, 169, 6, 3), ui::to_color(theme.deleted)}};
    ASSERT_EQ(drawn.gutter_marks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(drawn.gutter_marks[i].bounds, expected[i].bounds) << i;
        EXPECT_EQ(drawn.gutter_marks[i].color, expected[i].color) << i;
    }
}

TEST(Decorations, ConflictRegionsAreTintedBySide)
{
    Scene scene("x\n<<<<<<< yours (unsaved)\nmine\n=======\ndisk\n>>>>>>> disk\ny");
    // The conflict is found from the text the editor was opened with. The row checks below depend
    // on it, so the test stops here if it is absent.
    ASSERT_EQ(scene.h.read().conflicts().size(), 1u);
    const auto& theme = scene.theme();
    // Scales the theme colour's own alpha instead of replacing it, so a theme colour that is
    // already translucent becomes fainter still.
    const auto faded = [](theme::Hsla key, float f) {
        key.a *= f;
        return ui::to_color(key);
    };
    const auto drawn = scene.draw();
    std::vector<framework::Color> colors;
    for (const auto& tint : drawn.tints) {
        EXPECT_FLOAT_EQ(tint.bounds.left(), 150);
        // The tint spans the element less the 50-pixel gutter and the 10 pixels of the scrollbar's
        // track.
        EXPECT_FLOAT_EQ(tint.bounds.size.width, 800 - 50 - 10);
        colors.push_back(tint.color);
    }
    const auto warning = faded(theme.warning, 0.28f);
    EXPECT_EQ(colors, (std::vector<framework::Color>{warning, faded(theme.accent, 0.16f), warning,
                                                     faded(theme.success, 0.16f), warning}));
    ASSERT_EQ(drawn.tints.size(), 5u);
    EXPECT_FLOAT_EQ(drawn.tints.front().bounds.top(), 70);
    EXPECT_FLOAT_EQ(drawn.tints.back().bounds.top(), 150);
}

TEST(Decorations, SearchMatchesNeedAnOpenFindBarOrACurrentMatch)
{
    struct Case {
        const char* name;
        bool bar_open;
        std::optional<std::size_t> current;
        // One entry per drawn match, so the length also checks how many are drawn.
        std::vector<bool> active;
    };
    // A current match shows all matches even with the bar closed, and only the current one is
    // active. An open bar without a current match shows them all as inactive.
    for (const auto& c : {Case{"closed, no current", false, std::nullopt, {}},
                          Case{"open", true, std::nullopt, {false, false}}, Case{"current", false, 1, {false, true}}}) {
        Scene scene("ab ab");
        scene.h.update([&](Editor& e, auto&) {
            e.search().query = "ab";
            e.search().matches = {{0, 2}, {3, 5}};
            e.search().current = c.current;
            e.set_find_bar_open(c.bar_open);
        });
        const auto drawn = scene.draw();
        std::vector<bool> active;
        for (const auto& match : drawn.matches)
            active.push_back(match.active);
        EXPECT_EQ(active, c.active) << c.name;
        // The closed case draws no matches, so there are no boxes to compare.
        if (drawn.matches.size() == 2) {
            EXPECT_EQ(drawn.matches[0].bounds, box(155, 50, 20, 20)) << c.name;
            EXPECT_EQ(drawn.matches[1].bounds, box(185, 50, 20, 20)) << c.name;
        }
    }
}

TEST(Decorations, FlashBarActiveLineAndBrackets)
{
    Scene scene("(a)\nb\nc");
    scene.h.select({caret(0)});
    scene.h.update([](Editor& e, auto&) { e.set_disk_changes({{1, 3}}); });
    scene.bracket_pair = syntax::highlighter::BracketPair{{0, 1}, {2, 3}};
    const auto drawn = scene.draw();
    EXPECT_EQ(drawn.flash_bars, (std::vector<Bounds>{box(102, 70, 3, 20), box(102, 90, 3, 20)}));
    EXPECT_EQ(drawn.active_lines, std::vector<Bounds>{box(150, 50, 800 - 50 - 10, 20)});
    // Each bracket gets its own box of one cell: offset 0 at x 155 and offset 2 at x 175, with the
    // "a" between them left out.
    EXPECT_EQ(drawn.brackets, (std::vector<Bounds>{box(155, 50, 10, 20), box(175, 50, 10, 20)}));
}

TEST(Decorations, PlaceholderOnlyForAnEmptyBuffer)
{
    for (const auto* text : {"", "x"}) {
        Scene scene(text, {}, EditorMode::single_line());
        scene.h.update([](Editor& e, auto&) { e.set_placeholder("Search"); });
        const Editor& editor = scene.h.read();
        const auto g = scene.geometry();
        // The frame is built by hand because the placeholder is made from the frame alone, without
        // any row spec or layout. No measured head positions are needed, so that pointer is null.
        const DecorationFrame frame{editor,
                                    scene.theme(),
                                    scene.h.app.global<settings::Settings>(),
                                    scene.shaper,
                                    scene.font,
                                    g,
                                    scene.bounds,
                                    0,
                                    0,
                                    std::nullopt,
                                    nullptr};
        const auto shaped = placeholder_line(frame);
        EXPECT_EQ(shaped != nullptr, std::string_view(text).empty()) << text;
        if (shaped) {
            EXPECT_EQ(shaped->text, "Search");
            // The shaper recorded the colour when the placeholder was shaped, so this checks the
            // colour it will be painted in.
            EXPECT_EQ(scene.shaper.colors.at("Search"), ui::to_color(scene.theme().text_placeholder));
        }
    }
}

TEST(Decorations, ScrollbarThumb)
{
    struct Case {
        const char* name;
        std::uint64_t lines;
        EditorMode mode;
        std::uint64_t top_line;
        std::optional<Bounds> thumb;
    };
    // The thumb's height is the track times visible rows over lines: 1000 * 50 / 1000 = 50. For
    // 100,000 lines that would be half a pixel, so 24 is used. Its top moves over the remaining
    // 950 pixels by top line over last line: 500 / 999 gives about 475.5 below the track's top,
    // and 999 / 999 puts the thumb's end at the track's end. With 50 lines it fills the track, and
    // with fewer there is no bar.
    const std::vector<Case> cases{
        {"1,000 lines", 1000, EditorMode::full(), 0, box(892, 50, 6, 50)},
        {"100,000 lines: the thumb's floor", 100'000, EditorMode::full(), 0, box(892, 50, 6, 24)},
        {"half way down", 1000, EditorMode::full(), 500, box(892, 50 + 950.0f * 500 / 999, 6, 50)},
        {"at the last line the thumb sits at the bottom", 1000, EditorMode::full(), 999, box(892, 1000, 6, 50)},
        {"as many lines as rows", 50, EditorMode::full(), 0, box(892, 50, 6, 1000)},
        {"fewer lines than rows", 49, EditorMode::full(), 0, std::nullopt},
        {"not in a field", 1000, EditorMode::auto_height(5), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // A buffer of n lines holds n - 1 breaks.
        test::Harness h(std::string(c.lines - 1, '\n'), c.mode);
        h.update([&](Editor& e, auto&) { e.view().top_line = c.top_line; });
        FrameGeometry g;
        g.line_height = 20;
        g.visible_rows = 50;
        const auto bar = scrollbar_for(h.read(), g, box(100, 50, 800, 1000));
        ASSERT_EQ(bar.has_value(), c.thumb.has_value()) << c.name;
        if (!bar)
            continue;
        EXPECT_EQ(bar->track, box(890, 50, 10, 1000)) << c.name;
        EXPECT_FLOAT_EQ(bar->thumb.left(), c.thumb->left()) << c.name;
        // The position comes from a division that can round differently from the expected value,
        // so a small tolerance is allowed.
        EXPECT_NEAR(bar->thumb.top(), c.thumb->top(), 0.01) << c.name;
        EXPECT_EQ(bar->thumb.size, c.thumb->size) << c.name;
    }
}

TEST(FlashDecay, ClockStartsOnScreenAndRetiresOnlyWhatWasSeen)
{
    test::Harness h(std::string(40, '\n'));
    int redraws = 0;
    // Counts the editor's notifications, which stand for requests to draw again. The returned
    // subscription is held for the whole test.
    auto observing = h.app.observe(h.editor, [&](framework::App&) { ++redraws; });
    // Both lines are the visible range, and the last one is included, unlike the end of a line
    // range.
    const auto decay = [&](std::uint64_t first, std::uint64_t last) {
        h.update([&](Editor& e, auto& cx) { flash_decay(e, first, last, h.app.now(), cx); });
    };
    const std::vector<LineRange> ranges{{2, 7}, {8, 12}, {20, 30}};
    h.update([&](Editor& e, auto&) {
        e.set_disk_changes(ranges);
        e.view().flash_check = true;
    });

    decay(30, 39);  // none on screen: no clock
    EXPECT_FALSE(h.read().view().flash_start);
    EXPECT_FALSE(h.read().view().flash_check);

    decay(5, 9);
    EXPECT_EQ(h.read().view().flash_start, h.app.now());
    // Starting the clock may have notified, so the count begins again here. The repeated call at 2
    // seconds must not add to it.
    redraws = 0;
    h.app.advance_clock(2s);
    decay(5, 9);
    EXPECT_EQ(h.read().disk_changes(), ranges) << "the bars stay while the clock runs";

    h.app.advance_clock(500ms);
    EXPECT_EQ(redraws, 1) << "the clock asks for a frame when it runs out";
    decay(5, 9);
    EXPECT_EQ(h.read().disk_changes(), (std::vector<LineRange>{{2, 5}, {10, 12}, {20, 30}}));
    EXPECT_FALSE(h.read().view().flash_start);
    EXPECT_EQ(redraws, 2);
}

TEST(FlashDecay, ScrollingAwayRestartsTheClock)
{
    test::Harness h(std::string(40, '\n'));
    const auto decay = [&](std::uint64_t first, std::uint64_t last) {
        h.update([&](Editor& e, auto& cx) { flash_decay(e, first, last, h.app.now(), cx); });
    };
    h.update([](Editor& e, auto&) { e.set_disk_changes({{20, 30}}); });
    decay(18, 25);
    h.app.advance_clock(2s);
    // No changed line is visible now, so the start time is dropped and the 2 seconds already spent
    // do not count later.
    decay(0, 10);
    EXPECT_FALSE(h.read().view().flash_start);
    decay(18, 25);
    h.app.advance_clock(1s);
    // The bars have been on screen for 3 seconds in total, enough to retire them if the clock had
    // merely paused.
    decay(18, 25);
    EXPECT_EQ(h.read().disk_changes(), (std::vector<LineRange>{{20, 30}})) << "only 1 s on screen since it came back";

    // The clock is still running at this point. Once the ranges are gone, the next call must leave
    // no start time behind.
    h.update([](Editor& e, auto&) { e.set_disk_changes({}); });
    decay(18, 25);
    EXPECT_FALSE(h.read().view().flash_start);
}

}  // namespace
}  // namespace orv::editor
