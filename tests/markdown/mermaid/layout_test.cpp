#include "markdown/mermaid/layout.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/mermaid/fake_measure.h"

namespace orv::markdown::mermaid::layout {
namespace {

using parse::Direction;
using parse::NodeShape;
using Lines = std::vector<std::string>;

TEST(DiagramWrapping, LabelsBreakAtWordsAndThenAtClusters)
{
    struct Case {
        std::string name;
        std::string text;
        float size;
        float limit;
        Lines lines;
        float width;
    };
    const std::vector<Case> cases = {
        {"empty", "", 14, 190, {""}, 0},
        {"two words two line feeds apart", "ab\n\ncd", 14, 190, {"ab", "", "cd"}, 20},
        {"trailing line feed", "ab\n", 14, 190, {"ab", ""}, 20},
        {"white space collapses", "  ab \t\u3000\u00a0 cd \r ", 14, 190, {"ab cd"}, 50},
        {"only white space", " \t\u3000", 12, 140, {""}, 0},
        {"exactly at the limit", "aaaa bbbbb", 14, 100, {"aaaa bbbbb"}, 100},
        {"one past the limit", "aaaa bbbbbb", 14, 100, {"aaaa", "bbbbbb"}, 60},
        {"a word that fits starts a line", "aaa bbbb", 14, 50, {"aaa", "bbbb"}, 40},
        {"long word cut", "abcdefghijkl", 14, 50, {"abcde", "fghij", "kl"}, 50},
        {"the rest joins the next word", "abcdefghijkl mn", 14, 50, {"abcde", "fghij", "kl mn"}, 50},
        {"a line before a long word ends", "xy abcdefg", 14, 50, {"xy", "abcde", "fg"}, 50},
        {"a wide cluster stands alone", "ab@cd", 14, 50, {"ab", "@", "cd"}, 200},
        {"a wide cluster first", "@ab", 14, 50, {"@", "ab"}, 200},
        {"lines of a cut word take different counts",
         "abcdefghij@klmnopqrstu@@vwxyz",
         14,
         50,
         {"abcde", "fghij", "@", "klmno", "pqrst", "u", "@", "@", "vwxyz"},
         200},
        {"combining marks stay with their letter",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
         14,
         50,
         {"e\u0301e\u0301e\u0301e\u0301e\u0301", "e\u0301e\u0301"},
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeMeasure measure;
        const auto wrapped = wrapped_text(measure, c.text, c.size, c.limit);
        EXPECT_EQ(wrapped.lines, c.lines);
        EXPECT_EQ(wrapped.width, c.width);
        EXPECT_FLOAT_EQ(wrapped.height, static_cast<float>(c.lines.size()) * c.size * 19 / 14);
    }
}

TEST(DiagramWrapping, LinesAreNineteenFourteenthsOfTheSize)
{
    test::FakeMeasure measure;
    EXPECT_EQ(wrapped_text(measure, "", 14, 190).height, 19);
    EXPECT_EQ(wrapped_text(measure, "a\n\nb", 14, 190).height, 57);
    EXPECT_NEAR(wrapped_text(measure, "a", 12, 140).height, 16.2857f, 0.0001f);
}

TEST(DiagramWrapping, HostileLabelsWrapWithFiniteWidths)
{
    const std::string long_word(256 * 1024, 'a');
    std::string marks = "e";
    for (int i = 0; i < 10'000; ++i)
        marks += "\u0301";
    const std::string emoji =
        "\U0001F469\u200D\U0001F469\u200D\U0001F467 \U0001F1FA\U0001F1F3 \u0928\u092E\u0938\u094D\u0924\u0947";
    const std::string invalid = "ab\xff\xfe cd\x80";
    for (const std::string* text : std::array<const std::string*, 4>{&long_word, &marks, &emoji, &invalid}) {
        test::FakeMeasure measure;
        const auto wrapped = wrapped_text(measure, *text, 14, 190);
        EXPECT_TRUE(std::isfinite(wrapped.width));
        EXPECT_LE(wrapped.width, 190);
        std::string joined;
        for (const auto& line : wrapped.lines)
            for (const auto character : line)
                if (character != ' ')
                    joined += character;
        std::string expected;
        for (const auto character : *text)
            if (character != ' ')
                expected += character;
        EXPECT_EQ(joined, expected);  // nothing lost but the spaces between words
    }
    test::FakeMeasure measure;
    EXPECT_EQ(wrapped_text(measure, long_word, 14, 190).lines.size(), long_word.size() / 19 + 1);
    EXPECT_EQ(wrapped_text(measure, marks, 14, 190).lines, Lines{marks});
}

parse::FlowGraph graph_of(std::vector<parse::FlowNode> nodes, std::optional<Direction> direction = std::nullopt)
{
    parse::FlowGraph graph;
    graph.nodes = std::move(nodes);
    graph.direction = direction;
    return graph;
}

TEST(DiagramNodeSizes, EachShapeTakesItsBoxFromItsLabel)
{
    // "ab" wraps to one line 20 wide and 19 high.
    const float w = 20;
    const float h = 19;
    struct Case {
        NodeShape shape;
        std::string label;
        Size size;
    };
    const std::vector<Case> cases = {
        {NodeShape::Rect, "", {88, 43}},
        {NodeShape::Rect, "ab", {88, h + 24}},
        {NodeShape::Rect, std::string(12, 'a'), {156, 43}},
        {NodeShape::Round, std::string(12, 'a'), {156, 43}},
        {NodeShape::Text, "", {88, 43}},
        {NodeShape::Stadium, std::string(5, 'a'), {100, 43}},
        {NodeShape::Subroutine, "ab", {88, 43}},
        {NodeShape::Subroutine, std::string(5, 'a'), {102, 43}},
        {NodeShape::Cylinder, "ab", {w + 36, h + 38}},
        {NodeShape::DividedRect, "ab", {w + 36, h + 38}},
        {NodeShape::Circle, "ab", {54, 54}},
        {NodeShape::Circle, "a\nb\nc", {91, 91}},
        {NodeShape::DoubleCircle, "ab", {66, 66}},
        {NodeShape::Hexagon, "ab", {w + 32 + 0.6f * (h + 26), h + 26}},
        {NodeShape::Asymmetric, "ab", {w + 50, h + 24}},
        {NodeShape::Delay, "ab", {w + 50, h + 24}},
        {NodeShape::Parallelogram, "ab", {w + 36 + 0.8f * (h + 24), h + 24}},
        {NodeShape::TrapezoidAlt, "ab", {w + 36 + 0.8f * (h + 24), h + 24}},
        {NodeShape::StateDot, "ab", {16, 16}},
        {NodeShape::EndCircle, "ab", {20.6f, 20.6f}},
        {NodeShape::Junction, "ab", {14, 14}},
        {NodeShape::Document, "ab", {w + 36, h + 34}},
        {NodeShape::Flag, "ab", {w + 36, h + 34}},
        {NodeShape::Documents, "ab", {w + 48, h + 46}},
        {NodeShape::LinedDocument, "ab", {w + 46, h + 34}},
        {NodeShape::Cloud, "ab", {w + 64, h + 48.6f}},
        {NodeShape::HorizontalCylinder, "ab", {w + 56, h + 26}},
        {NodeShape::LinedCylinder, "ab", {w + 36, h + 46}},
        {NodeShape::Card, "ab", {w + 40, h + 24}},
        {NodeShape::Bolt, "ab", {21.8f, 44}},
        {NodeShape::ManualInput, "ab", {w + 36, h + 36}},
        {NodeShape::Triangle, "ab", {2 * w + 34, 2 * h + 46}},
        {NodeShape::FlippedTriangle, "ab", {2 * w + 34, 2 * h + 46}},
        {NodeShape::Loop, "ab", {w + 47, h + 28}},
        {NodeShape::LinedRect, "ab", {w + 48, h + 24}},
        {NodeShape::TaggedRect, "ab", {w + 44, h + 24}},
        {NodeShape::Hourglass, "ab", {40, 46}},
        {NodeShape::Processes, "ab", {w + 48, h + 36}},
        {NodeShape::InternalStorage, "ab", {w + 48, h + 38}},
        {NodeShape::StoredData, "ab", {w + 53, h + 24}},
        {NodeShape::CrossCircle, "", {30, 30}},
        {NodeShape::CrossCircle, " \t", {30, 30}},
        {NodeShape::CrossCircle, "ab", {54, 54}},
        {NodeShape::Display, "ab", {w + 60, h + 26}},
        {NodeShape::Brace, "ab", {w + 36, h + 20}},
        {NodeShape::BraceRight, "ab", {w + 36, h + 20}},
        {NodeShape::Braces, "ab", {w + 50, h + 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shape));
        SCOPED_TRACE(c.label);
        test::FakeMeasure measure;
        const auto text = prepare_flow(graph_of({{"n", c.label, c.shape}}), measure);
        ASSERT_EQ(text.node_sizes.size(), 1U);
        EXPECT_EQ(text.node_sizes[0], c.size);
    }
}

TEST(DiagramNodeSizes, DiamondsWrapNarrowerAndForksStandUpright)
{
    const std::string fifteen(15, 'a');
    test::FakeMeasure measure;
    const auto text =
        prepare_flow(graph_of({{"d", fifteen, NodeShape::Diamond}, {"r", fifteen, NodeShape::Rect}}), measure);
    EXPECT_EQ(text.node_labels[0].lines, (Lines{std::string(14, 'a'), "a"}));
    EXPECT_EQ(text.node_sizes[0], (Size{140 + 38 + 44, 2 * 38 + 30}));
    EXPECT_EQ(text.node_labels[1].lines, Lines{fifteen});
    EXPECT_EQ(text.node_sizes[1], (Size{186, 43}));

    struct Case {
        std::optional<Direction> direction;
        Size size;
    };
    for (const auto& c : std::vector<Case>{{Direction::LeftRight, {10, 90}},
                                           {Direction::RightLeft, {10, 90}},
                                           {Direction::TopDown, {90, 10}},
                                           {Direction::BottomUp, {90, 10}},
                                           {std::nullopt, {90, 10}}}) {
        const auto fork = prepare_flow(graph_of({{"f", "", NodeShape::Fork}}, c.direction), measure);
        EXPECT_EQ(fork.node_sizes[0], c.size);
    }
}

TEST(DiagramNodeSizes, EdgeLabelsAndGroupTitles)
{
    parse::FlowGraph graph = graph_of({{"a", "a", NodeShape::Rect}, {"b", "b", NodeShape::Rect}});
    graph.edges = {{"a", "b", std::nullopt},
                   {"a", "b", "ab"},
                   {"a", "b", "ab\ncd"},
                   {"a", "b", "  "},
                   {"a", "b", std::string(15, 'x')}};
    graph.groups = {{std::nullopt, "g", "straße", {"a"}}, {0, "h", "", {"b"}}, {0, "i", "é", {}}};
    test::FakeMeasure measure;
    const auto text = prepare_flow(graph, measure);

    const float line = 12.f * 19 / 14;
    ASSERT_EQ(text.label_sizes.size(), 5U);
    EXPECT_EQ(text.label_sizes[0], (Size{0, 0}));
    EXPECT_EQ(text.edge_labels[0].lines, Lines{""});
    EXPECT_EQ(text.label_sizes[1], (Size{38, 25}));
    EXPECT_EQ(text.label_sizes[2], (Size{38, 2 * line + 8}));
    EXPECT_EQ(text.label_sizes[3], (Size{0, 0}));
    EXPECT_EQ(text.edge_labels[4].lines, (Lines{std::string(14, 'x'), "x"}));

    EXPECT_EQ(text.group_titles, (Lines{"STRASSE", "", "É"}));
    // Seven bold clusters of 11 px each with six gaps of 0.88 px.
    EXPECT_FLOAT_EQ(text.title_widths[0], 7 * 11 + 6 * 0.88f);
    EXPECT_EQ(text.title_widths[1], 0);
    EXPECT_EQ(text.title_widths[2], 11);
}

TEST(DiagramNodeSizes, AnEmptyGraphGivesEmptySequences)
{
    test::FakeMeasure measure;
    const auto text = prepare_flow(parse::FlowGraph{}, measure);
    EXPECT_TRUE(text.node_labels.empty() && text.node_sizes.empty() && text.edge_labels.empty() &&
                text.label_sizes.empty() && text.group_titles.empty() && text.title_widths.empty());
}

}  // namespace
}  // namespace orv::markdown::mermaid::layout
