/*
 * Checks how text is placed on a grid of equal cells: how wide a cluster is, how tabs become
 * spaces, and how byte offsets, columns and x positions turn into one another. Small inputs are
 * held against literal cells and bytes, while the cluster walks are held against a second source,
 * ICU's segmenter for strings and the string walk for ropes. Later tests build on the same rules,
 * first moving shaped glyphs onto their cells and then asking a measurer for carets. Offsets are
 * UTF-8 bytes throughout, so an offset and a column differ as soon as text is not ASCII.
 */
#include "editor/display/display.h"

#include <random>

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "editor/display/measurer.h"
#include "framework/platform/test_platform.h"
#include "settings.h"

using namespace orv;
using namespace orv::editor::display;

namespace {

// One row of the width table: the cells a cluster should take when it starts at the given column.
// In the table only the tab rows vary the column or the tab size.
struct WidthCase {
    const char* name;
    std::string grapheme;
    std::size_t column;
    std::uint64_t tab_size;
    std::size_t cells;
};

}  // namespace

TEST(DisplayWidth, GraphemeWidthTable)
{
    // A tab reaches to the next stop, so its width depends on its column: with stops of 4, column
    // 3 leaves 4 - 3 = 1 cell, column 5 leaves 8 - 5 = 3, and column 4, already on a stop, takes a
    // full 4.
    const WidthCase cases[] = {
        {"empty", "", 0, 4, 0},
        {"tab one short of a stop", "\t", 3, 4, 1},
        {"tab on a stop", "\t", 4, 4, 4},
        {"tab mid-stop", "\t", 5, 4, 3},
        {"tab size zero counts as one", "\t", 4, 0, 1},
        {"CR LF", "\r\n", 0, 4, 1},
        {"lone CR", "\r", 0, 4, 1},
        {"bell", "\x07", 0, 4, 1},
        {"no-break space", "\u00A0", 0, 4, 1},
        {"e with combining acute", "e\u0301", 0, 4, 1},
        {"lone combining mark", "\u0301", 0, 4, 0},
        {"zero-width space", "\u200B", 0, 4, 0},
        {"CJK ideograph", "\u4E2D", 0, 4, 2},
        {"fullwidth letter", "\uFF21", 0, 4, 2},
        {"ambiguous width is narrow", "\u00B1", 0, 4, 1},
        {"emoji", "\U0001F600", 0, 4, 2},
        {"text-style heart", "\u2764", 0, 4, 1},
        {"heart with emoji presentation selector", "\u2764\uFE0F", 0, 4, 2},
        {"keycap", "1\uFE0F\u20E3", 0, 4, 2},
        {"joined family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 0, 4, 2},
        {"skin tone", "\U0001F44D\U0001F3FD", 0, 4, 2},
        {"Hebrew letter", "\u05E9", 0, 4, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grapheme_width(c.grapheme, c.column, c.tab_size), c.cells) << c.name;
        // Each case is one cluster, so the text's width agrees from column 0.
        if (c.column == 0 && !c.grapheme.empty()) {
            EXPECT_EQ(next_grapheme_end(c.grapheme, 0), c.grapheme.size()) << c.name;
            EXPECT_EQ(width(c.grapheme, c.tab_size), c.cells) << c.name;
        }
    }
    // The column must be carried along the text: "a" ends at 1, the tab fills up to 4, "b" ends at
    // 5 and the last tab fills up to 8.
    EXPECT_EQ(width("a\tb\t", 4), 8u);
    EXPECT_EQ(width("\t\t", 0), 2u);
    EXPECT_EQ(width("\u4E2D\u6587x", 4), 5u);
    // CR LF is one cluster of one cell, so the sum is 1 + 1 + 1.
    EXPECT_EQ(editor::display_width("a\r\nb", 4), 3u);
}

TEST(GraphemeCursor, AgreesWithTheSegmenterOnTrickySequences)
{
    // Characters whose clusters join or split in ways the ASCII and Latin shortcuts must respect.
    const std::string_view pieces[] = {"a",          "Z",          " ",      "\r",     "\n",          "\t",
                                       "\x01",       "\u00E9",     "\u00AD", "\u0301", "\u200D",      "\u200B",
                                       "\U0001F468", "\U0001F3FD", "\u1100", "\u1161", "\u11A8",      "\U0001F1E6",
                                       "\uFE0F",     "\u05E9",     "\u0308", "\u0E33", "\u0915\u094D"};
    // The fixed seed repeats the same texts from run to run, so a failure can be reproduced with
    // the same standard library.
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int count = std::uniform_int_distribution<int>(1, 24)(random);
        for (int i = 0; i < count; ++i)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];

        UErrorCode status = U_ZERO_ERROR;
        UText utext = UTEXT_INITIALIZER;
        // The UText reads the string's bytes in place, so the text must stay unchanged until it is
        // closed. Over UTF-8 the break positions come out as byte offsets, the same unit as the
        // offsets under test.
        utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
        UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        ubrk_setUText(breaks, &utext, &status);
        // ICU calls do nothing once the status holds an error, so one check here covers all three
        // calls above.
        ASSERT_TRUE(U_SUCCESS(status));
        std::vector<std::size_t> expected;
        // The first call already moves past offset 0, so the list holds cluster ends and finishes
        // with the text's size.
        for (auto at = ubrk_next(breaks); at != UBRK_DONE; at = ubrk_next(breaks))
            expected.push_back(static_cast<std::size_t>(at));
        ubrk_close(breaks);
        utext_close(&utext);

        std::vector<std::size_t> found;
        // Storing offset plus size gives ends too, so a wrong start or a wrong length shows up as
        // a difference.
        for_each_grapheme(text, [&](std::size_t offset, std::string_view g) { found.push_back(offset + g.size()); });
        ASSERT_EQ(found, expected) << text;
    }
}

TEST(DisplayText, TabsExpandToTheirStopsAndMapBothWays)
{
    const auto plain = DisplayText::build("no tabs \u4E2D", 4, 0);
    EXPECT_EQ(plain.text, "no tabs \u4E2D");
    // Without a tab there is nothing to map, and offsets pass through unchanged.
    EXPECT_TRUE(plain.segments.empty());
    EXPECT_EQ(plain.to_display(5), 5u);
    EXPECT_EQ(plain.to_source(5), 5u);

    const auto text = DisplayText::build("a\tb", 4, 0);
    EXPECT_EQ(text.text, "a   b");
    // A segment pairs a source byte range with its display range: the tab at bytes 1..2 became the
    // spaces at 1..4.
    ASSERT_EQ(text.segments, (std::vector<DisplaySegment>{{1, 2, 1, 4}}));
    EXPECT_EQ(text.prefix_len, 0u);

    EXPECT_EQ(DisplayText::build("\t", 4, 4).text, "    ");
    EXPECT_EQ(DisplayText::build("\t", 0, 4).text, " ");

    // The last argument is the column the text starts at. From column 2 the stop at 4 is two cells
    // away, so the tab gives two spaces.
    const auto shifted = DisplayText::build("\tb", 4, 2);
    EXPECT_EQ(shifted.text, "  b");
    const auto mid = DisplayText::build("a\tb", 4, 2);  // the tab at column 3 is one cell
    EXPECT_EQ(mid.text, "a b");

    // Display offsets inside the spaces map back to the tab; source offsets after it shift.
    struct Mapping {
        // Used in both directions: the first loop reads it as display to source, the second as
        // source to display.
        std::size_t from;
        std::size_t to;
    };
    for (const auto [display, source] : {Mapping{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}})
        EXPECT_EQ(text.to_source(display), source) << display;
    for (const auto [source, display] : {Mapping{0, 0}, {1, 1}, {2, 4}, {3, 5}})
        EXPECT_EQ(text.to_display(source), display) << source;

    // Wide text before a tab moves the stop.
    const auto wide = DisplayText::build("\u4E2D\tx", 4, 0);
    EXPECT_EQ(wide.text, "\u4E2D  x");
    // Segments count bytes, not cells. The ideograph is three bytes but two cells, so the tab
    // starts at byte 3 and column 2, and its two spaces fill display bytes 3..5.
    EXPECT_EQ(wide.segments, (std::vector<DisplaySegment>{{3, 4, 3, 5}}));
}

TEST(DisplayText, BufferRangeKeepsTheLinesTabStops)
{
    const text::Buffer buffer("first\nab\tc\td\n");
    // From "\tc..." on line 1: the tab starts at column 2.
    const auto tail = display_text_for(buffer, 8, 12, 4);
    // Counting columns from the slice instead of the line would make the first tab four spaces
    // wide, not two.
    EXPECT_EQ(tail.text, "  c   d");
    const auto whole = display_text_for(buffer, 6, 12, 4);
    EXPECT_EQ(whole.text, "ab  c   d");
}

TEST(RopeGraphemes, MatchesSegmentingTheWholeText)
{
    std::string source;
    for (int i = 0; i < 400; ++i)
        source += "ab\u05E9\u4E2De\u0301\r\n\U0001F468\u200D\U0001F469\u2764\uFE0F\t";
    const text::Rope rope(source);
    // The walk is only a real test on a rope with more than one level, so a flat one stops it
    // here.
    ASSERT_GT(rope.height(), 0u);

    std::vector<std::string> expected;
    for_each_grapheme(source, [&](std::size_t, std::string_view g) { expected.emplace_back(g); });
    std::vector<std::string> walked;
    std::size_t offset = 0;
    RopeGraphemes graphemes(rope, 0, rope.size());
    while (auto g = graphemes.next()) {
        // Each cluster must start where the one before ended, which rules out gaps and overlaps.
        EXPECT_EQ(g->offset(), offset);
        offset += g->size();
        walked.emplace_back(g->text());
    }
    EXPECT_EQ(walked, expected);

    // A slice that ends inside a cluster stops at the slice's end.
    RopeGraphemes cut(rope, 4, 6);  // "\u4E2De" is bytes 4..8; take the ideograph's first bytes only
    const auto g = cut.next();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), 2u);
    EXPECT_FALSE(cut.next());
}

TEST(RopeGraphemes, ClusterAcrossChunksComesWholeAsACopy)
{
    // One cluster longer than any chunk: it must straddle at least one joint.
    std::string cluster = "e";
    // Each accent is two bytes, so the cluster is 1 + 2 * 1500 = 3001 bytes.
    for (int i = 0; i < 1500; ++i)
        cluster += "\u0301";
    const std::string source = "abc" + cluster + "z" + std::string(3000, 'q');
    const text::Rope rope(source);
    bool straddles = false;
    // The cluster begins at byte 3, after "abc". A chunk boundary exactly there would not split
    // it, so the search starts one byte later.
    for (std::size_t at = 4; at < 3 + cluster.size(); ++at)
        straddles = straddles || rope.is_chunk_boundary(at);
    ASSERT_TRUE(straddles);

    RopeGraphemes graphemes(rope, 0, rope.size());
    for (const char* letter : {"a", "b", "c"}) {
        const auto g = graphemes.next();
        ASSERT_TRUE(g);
        EXPECT_EQ(g->text(), letter);
        // These clusters are expected as views into the rope; the one across a joint below has no
        // contiguous bytes to point at and must own a copy.
        EXPECT_FALSE(g->is_owned());
    }
    const auto whole = graphemes.next();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->offset(), 3u);
    EXPECT_EQ(whole->text(), cluster);
    EXPECT_TRUE(whole->is_owned());
    const auto after = graphemes.next();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text(), "z");
    std::size_t rest = 0;
    while (auto g = graphemes.next())
        rest += g->size();
    EXPECT_EQ(rest, 3000u);
}

TEST(AlignToColumns, GlyphsSitOnTheirCellsInEitherDirection)
{
    framework::ShapedLine line;
    line.text = "a\u4E2De\u0301b";  // a (1 cell), ideograph (2), e + accent (1), b (1)
    line.width = 37;
    framework::ShapedRun run;
    // Pairs of x and source byte. The accent at byte 5 sits 1.5 to the right of its base at 21.
    for (const auto& [x, byte] : {std::pair{0.0f, 0u}, {7.0f, 1u}, {21.0f, 4u}, {22.5f, 5u}, {29.0f, 7u}})
        run.glyphs.push_back({0, {x, 0}, byte});
    line.runs.push_back(run);

    const auto xs = [](const framework::ShapedLine& shaped) {
        std::vector<float> out;
        for (const auto& g : shaped.runs[0].glyphs)
            out.push_back(g.position.x);
        return out;
    };
    // The clusters start at cells 0, 1, 3 and 4, hence x 0, 10, 30 and 40. The accent keeps its
    // distance from its base, 30 + 1.5, and the width becomes five cells of 10.
    const auto left = align_to_columns(line, Direction::LeftToRight, 10);
    EXPECT_EQ(xs(left), (std::vector<float>{0, 10, 30, 31.5f, 40}));
    EXPECT_FLOAT_EQ(left.width, 50);
    // Cells now count from the right edge at 50: "a" takes 40..50, the ideograph 20..40. The
    // accent still lies 1.5 to the right of its base, since glyphs within a cluster are not
    // mirrored.
    const auto right = align_to_columns(line, Direction::RightToLeft, 10);
    EXPECT_EQ(xs(right), (std::vector<float>{40, 20, 10, 11.5f, 0}));
    EXPECT_FLOAT_EQ(right.width, 50);
}

TEST(Measurer, IndexForXOnTheCellGrid)
{
    const auto measurer = Measurer::with_cell_width(10);
    struct Case {
        float x;
        std::size_t index;
    };
    // The caret goes to the nearest edge between characters, with the midpoint going to the later
    // one: 14.9 gives 1 and 15 gives 2. An x outside the text clamps to its ends.
    for (const auto [x, index] : {Case{14.9f, 1}, {15.0f, 2}, {100, 3}, {-5, 0}, {0, 0}, {4.9f, 0}})
        EXPECT_EQ(measurer.index_for_x("abc", x), index) << x;
    EXPECT_TRUE(Measurer::is_simple("plain ascii"));
    EXPECT_FALSE(Measurer::is_simple("tab\there"));
    EXPECT_FALSE(Measurer::is_simple("\u00E9"));
    // Without a window shaper, non-ASCII text steps by characters and never splits one.
    EXPECT_EQ(measurer.index_for_x("\u00E9\u00E9\u00E9", 14.9f), 2u);
    // Each character is two bytes and one cell here, so two cells in is byte 4.
    EXPECT_EQ(measurer.index_for_x("\u00E9\u00E9\u00E9", 15), 4u);
    EXPECT_EQ(measurer.index_for_x("\u00E9\u00E9\u00E9", 500), 6u);
    EXPECT_DOUBLE_EQ(measurer.x_for_index("\u00E9\u00E9\u00E9", 4), 20);
    // An index past the end counts as the end, three cells of 10.
    EXPECT_DOUBLE_EQ(measurer.x_for_index("abc", 9), 30);
}

TEST(Measurer, BuiltFromSettingsWithTheRealShaper)
{
    framework::platform::TestPlatform platform;
    auto& texts = platform.text_system();
    settings::Settings settings(config::Config{}, std::nullopt, theme::Appearance::Dark);
    settings.set_zoom(2);
    const auto measurer = Measurer::create(settings, texts, &texts);
    // Each zoom step multiplies by 1.1 and the result is rounded: 14 * 1.21 = 16.94 becomes 17.
    EXPECT_FLOAT_EQ(measurer.font_size(), std::round(14 * 1.1f * 1.1f));
    const float advance = texts.metrics(measurer.font(), measurer.font_size()).cell_width;
    EXPECT_FLOAT_EQ(measurer.cell_width(), std::max(advance, 1.0f));
    EXPECT_FLOAT_EQ(measurer.char_widths().of('m'), measurer.cell_width());

    // Shaped text: every caret's own x leads back to it.
    const std::string text = "h\u00E9llo \u4E2D\u6587 \u05E9\u05DC";
    // These bytes all start a character; 2, for instance, would fall inside the two-byte second
    // letter.
    for (const std::size_t index : {0u, 1u, 3u, 4u, 7u, 10u}) {
        const auto x = static_cast<float>(measurer.x_for_index(text, index));
        EXPECT_EQ(measurer.index_for_x(text, x), index) << index;
    }
    EXPECT_EQ(measurer.index_for_x(text, -3), 0u);
    EXPECT_EQ(measurer.index_for_x(text, 1e6f), text.size());
}

TEST(Measurer, SlotRebuildsOnANewSettingsGeneration)
{
    framework::platform::TestPlatform platform;
    auto& texts = platform.text_system();
    settings::Settings settings(config::Config{}, std::nullopt, theme::Appearance::Dark);
    MeasurerSlot slot;
    EXPECT_EQ(slot.get(settings, texts).rebuilt, MeasurerSlot::Rebuilt::Yes);
    EXPECT_EQ(slot.get(settings, texts).rebuilt, MeasurerSlot::Rebuilt::No);
    // Layout brings the window's shaper once; later reads keep it.
    EXPECT_EQ(slot.get_for_window(settings, texts, texts).rebuilt, MeasurerSlot::Rebuilt::Yes);
    EXPECT_EQ(slot.get_for_window(settings, texts, texts).rebuilt, MeasurerSlot::Rebuilt::No);
    // The size is taken out before the zoom, because the next read rebuilds the slot's measurer.
    const float before = slot.current()->font_size();
    settings.set_zoom(3);
    const auto use = slot.get(settings, texts);
    EXPECT_EQ(use.rebuilt, MeasurerSlot::Rebuilt::Yes);
    EXPECT_GT(use.measurer.font_size(), before);
    // This rebuild came through the plain read, which names no window, so the shaper from the
    // earlier layout must have been carried over.
    EXPECT_EQ(use.measurer.window_text_system(), &texts);
}
