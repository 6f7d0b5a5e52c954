#include "markdown/preview/anchor.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "markdown/diagrams.h"
#include "markdown/parse.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

using sequence_diff::Op;
using sequence_diff::OpKind;

TEST(BlockAnchorText, EachBlockStandsAsItsSelectionTextInAnchorMode)
{
    const test::TempDir folder;
    std::ofstream(folder.path() / "cat.png") << "png";
    const auto doc = parse_with_roots("Some *words*.\n\n![cat](cat.png)\n\n```mermaid\ngantt\na-->b\n```\n",
                                      std::make_shared<HighlightCache>(), {});
    ASSERT_EQ(doc.blocks.size(), 3u);
    const auto& paragraph = std::get<Paragraph>(doc.blocks[0].value);
    const auto text = block_anchor_text(doc.blocks[0], folder.path(), true, false, nullptr);
    EXPECT_EQ(text, (BlockAnchorText{"Some words.", {{{0, &paragraph.runs}, 0, 11}}, {}, std::nullopt}));

    const auto image = block_anchor_text(doc.blocks[1], folder.path(), false, false, nullptr);
    const auto path = "image:" + (folder.path() / "cat.png").string();
    EXPECT_EQ(image, (BlockAnchorText{path, {}, {{{2, &doc.blocks[1]}, std::nullopt, 0, path.size()}}, std::nullopt}));

    // Without a diagram text the source stands for a diagram, a line each, as for any block.
    const auto diagram = block_anchor_text(doc.blocks[2], folder.path(), false, true, nullptr);
    EXPECT_EQ(diagram.text, "gantt\na-->b");
    ASSERT_EQ(diagram.segments.size(), 1u);
    EXPECT_EQ(diagram.segments[0].weights->weights, (std::vector<float>{1, 1}));
    EXPECT_FALSE(diagram.line_weights);
}

// A readable diagram stands as its rows: the block keeps the paddings of its place in the column,
// its segment those of the diagram's frame alone.
TEST(BlockAnchorText, AReadDiagramStandsAsItsWeighedRows)
{
    const auto doc = parse_with_roots("```mermaid\ngraph TD\na-->b\n```\n", std::make_shared<HighlightCache>(), {});
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto rows = diagram_anchor_text(std::get<Mermaid>(doc.blocks[0].value), false, true);
    ASSERT_TRUE(rows);
    const auto diagram = block_anchor_text(doc.blocks[0], std::nullopt, false, true, nullptr);
    EXPECT_EQ(diagram.text, rows->text);
    EXPECT_EQ(diagram.line_weights, (LineWeights{{1, 0, 0, 0}, 1, 143}));
    ASSERT_EQ(diagram.segments.size(), 1u);
    EXPECT_EQ(diagram.segments[0],
              (VisualAnchorSegment{{2, &doc.blocks[0]}, LineWeights{{1, 0, 0, 0}, 1, 9}, 0, rows->text.size()}));
}

TEST(ScrollAnchorUnits, CountsAndStartsOfCharactersAndLines)
{
    const struct {
        std::string_view text;
        std::size_t lines, characters;
    } cases[] = {{"", 0, 0},
                 {"a\n", 1, 2},
                 {"a\nb", 2, 3},
                 {"a\n\nb\n", 3, 5},
                 {"é日\n", 1, 3},
                 {"\xff"
                  "a",
                  1, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(scroll_anchor_unit_count(AnchorUnits::Lines, c.text), c.lines) << c.text;
        EXPECT_EQ(scroll_anchor_unit_count(AnchorUnits::Characters, c.text), c.characters) << c.text;
    }
    // A unit past the text starts at its end.
    EXPECT_EQ(unit_start(AnchorUnits::Lines, "a\nbc\nd", 2), 5u);
    EXPECT_EQ(unit_start(AnchorUnits::Lines, "a\nbc\nd", 7), 6u);
    EXPECT_EQ(unit_start(AnchorUnits::Characters, "é日x", 2), 5u);
    EXPECT_EQ(unit_start(AnchorUnits::Characters, "é日x", 9), 6u);
    EXPECT_EQ(units_before(AnchorUnits::Characters, "é日x", 5), 2u);
    EXPECT_EQ(units_before(AnchorUnits::Lines, "a\nbc\nd", 5), 2u);
}

TEST(WeightedLines, HeightsFollowTheWeightsAndThePaddings)
{
    // Weights [1, 0, 0] with paddings 15 and 23 over 100 px: lines of 77, 0 and 23 px.
    const LineWeights weights{{1, 0, 0}, 15, 23};
    const struct {
        float offset;
        std::size_t line;
        float fraction;
    } anchors[] = {{90, 2, 13.f / 23}, {50, 0, 50.f / 77}, {77, 2, 0}, {0, 0, 0}, {-5, 0, 0}, {250, 2, 1}};
    for (const auto& c : anchors) {
        const auto found = weighted_line_anchor(weights, 100, c.offset);
        ASSERT_TRUE(found) << c.offset;
        EXPECT_EQ(found->line, c.line) << c.offset;
        EXPECT_NEAR(found->fraction, c.fraction, 1e-5) << c.offset;
    }
    // The inverse, line 1 taking no room; a line past the end is the bottom.
    const struct {
        std::size_t line;
        float fraction, position;
    } positions[] = {{0, 0.5f, 0.385f}, {1, 0.7f, 0.77f}, {2, 13.f / 23, 0.9f}, {3, 0, 1}, {40, 0.2f, 1}};
    for (const auto& c : positions) {
        const auto found = weighted_line_position(weights, c.line, 100, c.fraction);
        ASSERT_TRUE(found) << c.line;
        EXPECT_NEAR(*found, c.position, 1e-5) << c.line;
    }
    // A negative weight takes no room either.
    EXPECT_EQ(weighted_line_anchor({{1, -1, 2}, 0, 0}, 100, 60), (LineAnchor{2, 0.1f}));
}

TEST(WeightedLines, UnusableWeightsGiveNothing)
{
    const float inf = std::numeric_limits<float>::infinity();
    const LineWeights cases[] = {
        {{}, 0, 0}, {{0, 0}, 5, 5}, {{-1, 0.5f}, 0, 0}, {{inf, 1}, 0, 0}, {{std::nanf(""), 1}, 0, 0}};
    for (const auto& weights : cases) {
        EXPECT_FALSE(weighted_line_anchor(weights, 100, 10));
        EXPECT_FALSE(weighted_line_position(weights, 0, 100, 0.5f));
    }
}

TEST(WeightedLines, MeasuredRowWeightsStandInForTheSegmentsWhenAsMany)
{
    const LineWeights segment{{1, 0, 0}, 1, 9};
    AnchorGeometry measured;
    measured.row_weights = std::vector<float>{2, 3, 5};
    EXPECT_FALSE(visual_line_weights(std::nullopt, measured));
    EXPECT_EQ(visual_line_weights(segment, std::nullopt), segment);
    EXPECT_EQ(visual_line_weights(segment, measured), (LineWeights{{2, 3, 5}, 1, 9}));
    AnchorGeometry other;
    other.row_weights = std::vector<float>{2, 3};
    EXPECT_EQ(visual_line_weights(segment, other), segment);
    other.row_weights = std::vector<float>{};
    EXPECT_EQ(visual_line_weights(LineWeights{}, other), LineWeights{});
}

TEST(DiffPositions, EachOperationClaimsItsPositions)
{
    // "abcdef" → "aXYdf": a equal, bc replaced by XY, d equal, e deleted, f equal, and "Z" inserted at the end.
    const std::vector<Op> ops{{OpKind::Equal, 0, 1, 0, 1}, {OpKind::Replace, 1, 2, 1, 2},
                              {OpKind::Equal, 3, 1, 3, 1}, {OpKind::Delete, 4, 1, 4, 0},
                              {OpKind::Equal, 5, 1, 4, 1}, {OpKind::Insert, 6, 0, 5, 1}};
    const struct {
        std::size_t old_position, new_position;
    } cases[] = {
        {0, 0},  // equal
        {1, 3},  // a replace's start lands after it
        {3, 3},  // a replace's end is claimed by the replace before the equal run after it
        {4, 4},  // a deleted position lands on the deletion point
        {5, 4},  // so does the end of the deleted range
        {6, 6},  // an insertion point lands after the inserted text
        {9, 6},  // past everything: the new length
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_position(ops, c.old_position, 6), c.new_position) << c.old_position;
    EXPECT_EQ(map_position({}, 3, 7), 7u);
}

TEST(RebaseTextOffset, CarriesAnOffsetThroughTheCharacterDiff)
{
    const struct {
        std::string_view old_text, new_text;
        std::size_t byte;
        std::optional<RebasedOffset> expected;
    } cases[] = {
        {"hello world", "hello brave world", 6, RebasedOffset{12, 12}},  // after an insertion before it
        {"hello world", "hello world", 11, RebasedOffset{11, 11}},
        {"é world", "日é world", 3, RebasedOffset{3, 6}},  // characters, not bytes
        {"é world", "é world", 1, std::nullopt},           // inside a character
        {"abc", "abc", 4, std::nullopt},                   // past the end
        {"abc", "", 1, RebasedOffset{0, 0}},
        {"", "new", 0, RebasedOffset{3, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rebase_text_offset(c.old_text, c.new_text, c.byte), c.expected) << c.old_text << " " << c.byte;
}

TEST(RebaseTextOffset, AMegabyteReplacedWholeEndsAtOnce)
{
    const std::string old_text(1 << 20, 'a');
    const std::string new_text(1 << 20, 'b');
    const auto rebased = rebase_text_offset(old_text, new_text, 1000);
    ASSERT_TRUE(rebased);
    EXPECT_EQ(rebased->byte, new_text.size());
}

}  // namespace
}  // namespace orv::markdown
