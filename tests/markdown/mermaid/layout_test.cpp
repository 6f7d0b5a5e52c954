/*
 * Checks diagram layout from label wrapping up to finished drawings. The flow tests parse a chart,
 * measure its labels with a fake measurer, place nodes and edges with quenz and compare the
 * primitives with the scene they came from; the pie and sequence tests lay out a parsed diagram
 * directly. Expected numbers rest on the fake measurer's fixed widths, 10 px for an ordinary
 * cluster of label text, so a label's width can be counted by hand. Small helpers shared by the
 * tests pick primitives by type, colour, size or text, and many expectations also depend on the
 * order in which primitives are emitted. The last test compares whole scenes with dumps on disk
 * and with stored digests.
 */
#include "markdown/mermaid/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/mermaid/fake_measure.h"
#include "markdown/mermaid/golden_scenes.h"
#include "markdown/mermaid/quenz.h"

namespace orv::markdown::mermaid::layout {
namespace {

using parse::Direction;
using parse::NodeShape;
using Lines = std::vector<std::string>;

// Wrapping first fills a line with whole words and cuts between clusters only when a single word
// is wider than the limit. Line feeds in the source are hard breaks and survive as empty lines,
// while other white space shrinks to one space or vanishes at the ends of a line.
TEST(DiagramWrapping, LabelsBreakAtWordsAndThenAtClusters)
{
    struct Case {
        std::string name;
        std::string text;
        float size;
        float limit;
        // An empty label still yields one empty line, so its height is that of one line and not
        // zero.
        Lines lines;
        // The widest line, which may exceed the limit when one cluster alone is wider than it, as
        // with the 200 px "@" under a limit of 50.
        float width;
    };
    // Ordinary clusters, spaces included, count 10 px here. "aaaa bbbbb" is ten clusters, 100 px,
    // and just fits a limit of 100; one more letter moves the second word down and leaves a width
    // of 60. A cut word's remainder stays open for the next word: "abcdefghijkl mn" at 50 gives
    // "abcde", "fghij" and then "kl mn", which is 50 px again.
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
        // A fresh measurer for each case keeps one case from affecting the next.
        test::FakeMeasure measure;
        const auto wrapped = wrapped_text(measure, c.text, c.size, c.limit);
        EXPECT_EQ(wrapped.lines, c.lines);
        EXPECT_EQ(wrapped.width, c.width);
        // The expected height depends only on the number of lines and the size, so three lines at
        // 14 px make 57. It is compared loosely because sizes other than 14 do not divide evenly.
        EXPECT_FLOAT_EQ(wrapped.height, static_cast<float>(c.lines.size()) * c.size * 19 / 14);
    }
}

// A line's height is size · 19 / 14: exactly 19 at 14 px, about 16.2857 at 12 px. The blank line
// in "a\n\nb" counts like the others, giving 3 · 19 = 57.
TEST(DiagramWrapping, LinesAreNineteenFourteenthsOfTheSize)
{
    test::FakeMeasure measure;
    EXPECT_EQ(wrapped_text(measure, "", 14, 190).height, 19);
    EXPECT_EQ(wrapped_text(measure, "a\n\nb", 14, 190).height, 57);
    EXPECT_NEAR(wrapped_text(measure, "a", 12, 140).height, 16.2857f, 0.0001f);
}

// Very long words, a huge cluster, joined emoji and bytes that are not valid UTF-8 must all wrap
// without losing a byte or producing a width that is not finite.
TEST(DiagramWrapping, HostileLabelsWrapWithFiniteWidths)
{
    const std::string long_word(256 * 1024, 'a');
    // One letter followed by ten thousand combining accents forms a single cluster, which has no
    // place where it may be cut.
    std::string marks = "e";
    for (int i = 0; i < 10'000; ++i)
        marks += "\u0301";
    const std::string emoji =
        "\U0001F469\u200D\U0001F469\u200D\U0001F467 \U0001F1FA\U0001F1F3 \u0928\u092E\u0938\u094D\u0924\u0947";
    // The bytes ff, fe and 80 cannot stand on their own in UTF-8. Wrapping has to carry them
    // through unchanged, since the joined lines are compared byte for byte below.
    const std::string invalid = "ab\xff\xfe cd\x80";
    // Pointers spare a copy of the 256 KiB string; the strings are locals that outlive the loop.
    for (const std::string* text : std::array<const std::string*, 4>{&long_word, &marks, &emoji, &invalid}) {
        test::FakeMeasure measure;
        const auto wrapped = wrapped_text(measure, *text, 14, 190);
        EXPECT_TRUE(std::isfinite(wrapped.width));
        EXPECT_LE(wrapped.width, 190);
        // Spaces are dropped from both sides because a break between words swallows the space
        // there. None of the four texts holds a tab or a line feed, so the blank is the only
        // character that may go missing.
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
    // A limit of 190 holds 19 letters. The word has 262144 of them: 13797 full lines use 262143
    // and the last letter takes one more line, hence the added 1. That formula holds only while
    // the length is not a multiple of 19.
    EXPECT_EQ(wrapped_text(measure, long_word, 14, 190).lines.size(), long_word.size() / 19 + 1);
    // The whole cluster comes back as one line, however many marks it carries.
    EXPECT_EQ(wrapped_text(measure, marks, 14, 190).lines, Lines{marks});
}

// Builds a graph by hand, without the parser, so a test can choose any shape, label and direction.
// With no direction given, the graph's direction stays unset, which is a case of its own for
// forks.
parse::FlowGraph graph_of(std::vector<parse::FlowNode> nodes, std::optional<Direction> direction = std::nullopt)
{
    parse::FlowGraph graph;
    graph.nodes = std::move(nodes);
    graph.direction = direction;
    return graph;
}

// A node's box is its wrapped label plus padding that depends on the shape. Some shapes have a
// least size, and a few ignore the label altogether.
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
    // A Rect adds 36 to the width but is never narrower than 88: "ab" would need 56 and gets 88,
    // twelve letters need 120 + 36 = 156. A Circle adds 34 to the larger side of its text, so "ab"
    // gives 20 + 34 = 54 and three short lines give 57 + 34 = 91. A CrossCircle is 30 when its
    // label is blank, white space included, and is sized like a Circle otherwise.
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
        // Shapes are traced by their enum number, so a failure shows the number and the label, not
        // the shape's name.
        SCOPED_TRACE(static_cast<int>(c.shape));
        SCOPED_TRACE(c.label);
        test::FakeMeasure measure;
        const auto text = prepare_flow(graph_of({{"n", c.label, c.shape}}), measure);
        // Asserted, not expected, because the next line indexes the sequence.
        ASSERT_EQ(text.node_sizes.size(), 1U);
        EXPECT_EQ(text.node_sizes[0], c.size);
    }
}

// The same fifteen letters, 150 px, go into both nodes to show that the wrapping limit depends on
// the shape: the diamond's line holds 14 letters, the rectangle's takes all fifteen.
TEST(DiagramNodeSizes, DiamondsWrapNarrowerAndForksStandUpright)
{
    const std::string fifteen(15, 'a');
    test::FakeMeasure measure;
    const auto text =
        prepare_flow(graph_of({{"d", fifteen, NodeShape::Diamond}, {"r", fifteen, NodeShape::Rect}}), measure);
    EXPECT_EQ(text.node_labels[0].lines, (Lines{std::string(14, 'a'), "a"}));
    // The diamond's text is 140 by 38, two lines of 19. Its box is width plus height plus 44,
    // which is 222, by twice the height plus 30, which is 106.
    EXPECT_EQ(text.node_sizes[0], (Size{140 + 38 + 44, 2 * 38 + 30}));
    EXPECT_EQ(text.node_labels[1].lines, Lines{fifteen});
    // Here the text stays on one line: 150 + 36 = 186 by 19 + 24 = 43.
    EXPECT_EQ(text.node_sizes[1], (Size{186, 43}));

    struct Case {
        std::optional<Direction> direction;
        Size size;
    };
    // A fork's long side lies across the flow: upright, 10 by 90, when the chart runs left or
    // right, and lying, 90 by 10, when it runs up or down. An unset direction counts as top-down.
    for (const auto& c : std::vector<Case>{{Direction::LeftRight, {10, 90}},
                                           {Direction::RightLeft, {10, 90}},
                                           {Direction::TopDown, {90, 10}},
                                           {Direction::BottomUp, {90, 10}},
                                           {std::nullopt, {90, 10}}}) {
        const auto fork = prepare_flow(graph_of({{"f", "", NodeShape::Fork}}, c.direction), measure);
        EXPECT_EQ(fork.node_sizes[0], c.size);
    }
}

// Edge labels are set at 12 px and wrap at 14 letters here, and group titles are measured after
// they have been turned into capitals.
TEST(DiagramNodeSizes, EdgeLabelsAndGroupTitles)
{
    parse::FlowGraph graph = graph_of({{"a", "a", NodeShape::Rect}, {"b", "b", NodeShape::Rect}});
    // The five edges cover a missing label, a short one, one with a line feed, a blank one and one
    // that is a letter too long for a line. Results are read by edge index, so the order matters
    // to the checks below.
    graph.edges = {{"a", "b", std::nullopt},
                   {"a", "b", "ab"},
                   {"a", "b", "ab\ncd"},
                   {"a", "b", "  "},
                   {"a", "b", std::string(15, 'x')}};
    // The first field is the index of the enclosing group, unset at the top level, so the second
    // and third groups lie in the first.
    graph.groups = {{std::nullopt, "g", "straße", {"a"}}, {0, "h", "", {"b"}}, {0, "i", "é", {}}};
    test::FakeMeasure measure;
    const auto text = prepare_flow(graph, measure);

    const float line = 12.f * 19 / 14;
    ASSERT_EQ(text.label_sizes.size(), 5U);
    // An edge without a label takes no room, yet it keeps its entry with one empty line, so that
    // labels and edges share their indices.
    EXPECT_EQ(text.label_sizes[0], (Size{0, 0}));
    EXPECT_EQ(text.edge_labels[0].lines, Lines{""});
    // The pill adds 18 to the text's width: 20 + 18 = 38. One line plus 8 would be only 24.29
    // high, so the 25 shows a least height; two lines in the next check give 40.57 and are above
    // it.
    EXPECT_EQ(text.label_sizes[1], (Size{38, 25}));
    EXPECT_EQ(text.label_sizes[2], (Size{38, 2 * line + 8}));
    // A label of blanks counts as no label and gets no pill.
    EXPECT_EQ(text.label_sizes[3], (Size{0, 0}));
    EXPECT_EQ(text.edge_labels[4].lines, (Lines{std::string(14, 'x'), "x"}));

    // Capitals can change the number of letters: "straße" has six and "STRASSE" seven. The width
    // below is counted from the seven, so measuring the title as written would come out too
    // narrow.
    EXPECT_EQ(text.group_titles, (Lines{"STRASSE", "", "É"}));
    // Seven bold clusters of 11 px each with six gaps of 0.88 px.
    EXPECT_FLOAT_EQ(text.title_widths[0], 7 * 11 + 6 * 0.88f);
    EXPECT_EQ(text.title_widths[1], 0);
    // A single cluster has no neighbour, so no gap is added to its 11 px.
    EXPECT_EQ(text.title_widths[2], 11);
}

// With no nodes, edges or groups each of the six sequences is empty, and nothing is measured or
// added by default.
TEST(DiagramNodeSizes, AnEmptyGraphGivesEmptySequences)
{
    test::FakeMeasure measure;
    const auto text = prepare_flow(parse::FlowGraph{}, measure);
    EXPECT_TRUE(text.node_labels.empty() && text.node_sizes.empty() && text.edge_labels.empty() &&
                text.label_sizes.empty() && text.group_titles.empty() && text.title_widths.empty());
}

// A chart parsed, measured with the fake measurer, placed the way the scene places it and drawn.
struct Drawn {
    // Kept beside the drawing because tests look up shapes here and match nodes, routes and groups
    // to it by index.
    parse::FlowGraph graph;
    FlowText text;
    quenz::Scene scene;  // the scene that was drawn
    DiagramLayout layout;
};

// Repeats in the open the steps that paint_flow takes by itself, so that tests can compare the
// drawing with the scene behind it. If the source does not parse, or parses to something other
// than a flow graph, the failure is recorded and an empty result returned.
Drawn drawn(std::string_view source)
{
    Drawn result;
    auto diagram = parse::parse(source);
    if (!diagram || !std::holds_alternative<parse::FlowGraph>(diagram->value)) {
        ADD_FAILURE() << source;
        return result;
    }
    result.graph = std::get<parse::FlowGraph>(diagram->value);
    test::FakeMeasure measure;
    result.text = prepare_flow(result.graph, measure);
    // The first placement runs with one zero inset for each group, meaning that no extra room is
    // reserved.
    const std::vector<quenz::Insets> zero(result.graph.groups.size());
    auto scene =
        quenz::place(result.graph, result.text.node_sizes, result.text.label_sizes, result.text.title_widths, zero);
    EXPECT_TRUE(scene) << scene.error().message;
    result.scene = *scene;
    // The router answers with the room it would like inside each group. If any inset is not zero,
    // the chart is placed again with those insets and the second scene replaces the first;
    // otherwise the first one stands. This has to match what paint_flow does, or the comparisons
    // of scene and layout fail.
    if (std::ranges::any_of(scene->insets, [](const auto& inset) { return inset != quenz::Insets{}; }))
        result.scene = *quenz::place(result.graph, result.text.node_sizes, result.text.label_sizes,
                                     result.text.title_widths, scene->insets);
    // Starts from the graph and the measured text only. The scene computed above is not handed
    // over, which makes the comparison between the two meaningful.
    auto layout = paint_flow(result.graph, result.text);
    EXPECT_TRUE(layout) << layout.error().message;
    if (layout)
        result.layout = std::move(*layout);
    return result;
}

// Copies the primitives of one type out of the layout in drawing order, so index 0 is the one
// painted first. Being copies, the results stay valid after the layout is gone.
template <class T>
std::vector<T> all_of(const DiagramLayout& layout)
{
    std::vector<T> found;
    for (const auto& prim : layout.prims)
        if (const auto* p = std::get_if<T>(&prim))
            found.push_back(*p);
    return found;
}

// Reduces primitives to their variant indices, which lets a test compare the order of a whole
// drawing as one list of numbers.
std::vector<std::size_t> tags(std::span<const Prim> prims)
{
    std::vector<std::size_t> result;
    for (const auto& prim : prims)
        result.push_back(prim.index());
    return result;
}

float distance(shapes::Point a, shapes::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// These must follow the order of the alternatives in Prim, since they are compared with the
// variant's index. Reordering the variant would make the tag lists wrong without an error from the
// compiler.
constexpr std::size_t rect_tag = 0, polygon_tag = 1, ellipse_tag = 2, polyline_tag = 3, arrow_tag = 4, text_tag = 5;

TEST(FlowScene, ChartsArePlacedASecondTimeOnlyWhenTheRouterAsksForRoom)
{
    // B → A loops round the group's nodes, and the router asks for room on the group's right.
    const auto looped = drawn("graph TD\nsubgraph G\nA --> B\nB --> A\nend");
    // One inset for the chart's single group; this rebuilds the first placement, which the helper
    // has thrown away.
    const std::vector<quenz::Insets> zero(1);
    const auto first =
        quenz::place(looped.graph, looped.text.node_sizes, looped.text.label_sizes, looped.text.title_widths, zero);
    ASSERT_TRUE(first);
    // The test says something only if the router really asked for room, so it stops here if this
    // chart no longer makes it do so.
    ASSERT_NE(first->insets, zero);
    const auto boxes = all_of<Rect>(looped.layout);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].w, looped.scene.groups[0].w);
    EXPECT_EQ(looped.layout.width, looped.scene.size.width);
    // Together with the line before, this shows that the drawing came from the second placement
    // and not from the first.
    EXPECT_NE(looped.layout.width, first->size.width);

    // There are no groups here, so the insets are an empty list and one placement must be enough.
    const auto plain = drawn("graph TD\nA --> B");
    const auto once =
        quenz::place(plain.graph, plain.text.node_sizes, plain.text.label_sizes, plain.text.title_widths, {});
    ASSERT_TRUE(once);
    EXPECT_EQ(plain.layout.width, once->size.width);
    EXPECT_EQ(plain.layout.height, once->size.height);
    // Row heights stay unset for flow charts; the sequence layout is where they are filled in.
    EXPECT_FALSE(plain.layout.row_heights);
}

// Drawing runs in layers: group boxes, edges, nodes, edge labels, then group titles. Later
// primitives cover earlier ones, so labels and titles stay readable where an edge passes beneath
// them.
TEST(FlowScene, PrimitivesComeInLayersAndAnchorsFollowTheScene)
{
    const auto chart = drawn("graph TD\nsubgraph G\nA -- yes --> B\nend\nB ~~~ C\nC --> D");
    const auto& prims = chart.layout.prims;
    // Group box; two edges of line and head (the invisible one draws nothing); four nodes of body
    // and text; the label's pill and text; the title's chip and text.
    EXPECT_EQ(tags(prims), (std::vector<std::size_t>{rect_tag, polyline_tag, arrow_tag, polyline_tag, arrow_tag,
                                                     rect_tag, text_tag, rect_tag, text_tag, rect_tag, text_tag,
                                                     rect_tag, text_tag, rect_tag, text_tag, rect_tag, text_tag}));
    const auto& s = chart.scene;
    ASSERT_EQ(s.routes.size(), 3u);
    // An invisible edge keeps its route entry, with no points in it, so that routes and edges keep
    // the same indices.
    ASSERT_TRUE(s.routes[1].points.empty());
    // The anchors are one for the top of the chart, then one for each node, edge and group, in
    // that order: 1 + 4 + 3 + 1 = 9 here. An edge's anchor is the y of its first routed point, and
    // an edge without points holds its place with an empty value.
    const std::vector<std::optional<float>> anchors = {0.f,          s.nodes[0].y,
                                                       s.nodes[1].y, s.nodes[2].y,
                                                       s.nodes[3].y, s.routes[0].points.front().y,
                                                       std::nullopt, s.routes[2].points.front().y,
                                                       s.groups[0].y};
    EXPECT_EQ(chart.layout.anchors, anchors);

    // Without edges the group's anchor follows the nodes directly, so its index depends on the
    // number of edges.
    const auto lone = drawn("graph LR\nsubgraph G\nA\nend\nB");
    EXPECT_EQ(lone.layout.anchors, (std::vector<std::optional<float>>{0.f, lone.scene.nodes[0].y, lone.scene.nodes[1].y,
                                                                      lone.scene.groups[0].y}));
}

// The line must stop at the base of the head, not at the routed end, or a thick line would show
// beyond the tip.
TEST(FlowScene, EdgesEndTheirLineWhereTheHeadBegins)
{
    struct Case {
        std::string source;
        std::vector<std::size_t> tags;  // of the edge's primitives
        float width;
        bool dashed;
        parse::ArrowKind start;
        parse::ArrowKind end;
        float size;
        // This grows with the head: 4.5 for an arrow of size 10 and 5.7 for one of size 13, both
        // of which equal 0.4 · size + 0.5. Circles and crosses are centred on the line's end and
        // have values of their own.
        float pulled;  // how far the line's ends lie inside the routed ends
    };
    using parse::ArrowKind;
    const std::vector<Case> cases = {
        {"A --> B", {polyline_tag, arrow_tag}, 1.25f, false, ArrowKind::None, ArrowKind::Arrow, 10, 4.5f},
        {"A ==> B", {polyline_tag, arrow_tag}, 2.375f, false, ArrowKind::None, ArrowKind::Arrow, 13, 5.7f},
        {"A -.-> B", {polyline_tag, arrow_tag}, 1.25f, true, ArrowKind::None, ArrowKind::Arrow, 10, 4.5f},
        {"A <--> B", {polyline_tag, arrow_tag, arrow_tag}, 1.25f, false, ArrowKind::Arrow, ArrowKind::Arrow, 10, 4.5f},
        {"A --o B", {polyline_tag, arrow_tag}, 1.25f, false, ArrowKind::None, ArrowKind::Circle, 10, 4.1f},
        {"A x--x B", {polyline_tag, arrow_tag, arrow_tag}, 1.25f, false, ArrowKind::Cross, ArrowKind::Cross, 10, 4.f},
        {"A --- B", {polyline_tag}, 1.25f, false, ArrowKind::None, ArrowKind::None, 10, 0},
        {"A ~~~ B", {}, 0, false, ArrowKind::None, ArrowKind::None, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto chart = drawn("graph TD\n" + c.source);
        const std::span<const Prim> prims(chart.layout.prims);
        // The charts have no groups, so the edge's primitives come first and the nodes follow.
        const auto edge = prims.first(c.tags.size());
        EXPECT_EQ(tags(edge), c.tags);
        EXPECT_EQ(prims.size(), c.tags.size() + 4);  // two nodes of body and text follow
        // An invisible edge has neither a line to look at nor routed points to compare with.
        if (c.tags.empty())
            continue;
        const auto& routed = chart.scene.routes[0].points;
        const auto& line = std::get<Polyline>(edge[0]);
        EXPECT_EQ(line.width, c.width);
        EXPECT_EQ(line.dashed, c.dashed);
        EXPECT_EQ(line.color, style::Role::of(style::Role::Kind::Edge));
        // Measured along a straight stretch, so the distance equals the amount by which the end
        // was pulled in. The start, in the next check, moves only if it carries a head too.
        EXPECT_NEAR(distance(line.points.back(), routed.back()), c.pulled, 1e-4);
        EXPECT_NEAR(distance(line.points.front(), routed.front()), c.start == ArrowKind::None ? 0 : c.pulled, 1e-4);
        std::vector<Arrow> heads;
        // Skips the line itself. With heads at both ends the start's comes first, which is why
        // front and back are used below.
        for (const auto& prim : edge.subspan(1))
            heads.push_back(std::get<Arrow>(prim));
        if (c.start != ArrowKind::None) {
            EXPECT_EQ(heads.front().kind, c.start);
            EXPECT_EQ((shapes::Point{heads.front().x, heads.front().y}), line.points.front());
        }
        if (c.end != ArrowKind::None) {
            const auto& head = heads.back();
            EXPECT_EQ(head.kind, c.end);
            EXPECT_EQ(head.size, c.size);
            EXPECT_EQ((shapes::Point{head.x, head.y}), line.points.back());
            // The head points from its base to the routed end.
            EXPECT_NEAR(head.x + head.dx * c.pulled, routed.back().x, 1e-4);
            EXPECT_NEAR(head.y + head.dy * c.pulled, routed.back().y, 1e-4);
        }
    }
}

// A head takes its direction from the last stretch of the route. If that stretch has no length,
// dividing by it would give NaN, which would then spread to the head and to the end of the line.
TEST(FlowScene, AZeroLengthEndSegmentGivesAFiniteHead)
{
    // Routed ends that repeat the point before them, at the start and at the end of an edge.
    const auto chart = drawn("graph TD\nA <--> B\nA ==> B");
    auto scene = chart.scene;
    ASSERT_EQ(scene.routes.size(), 2u);
    // The first edge has heads at both ends, so both of its ends are given a repeated point; the
    // second has one only at its end. That makes the three heads expected below, with the second
    // edge's head last.
    scene.routes[0].points = {{40, 10}, {40, 10}, {40, 60}, {40, 60}};
    scene.routes[1].points = {{80, 10}, {80, 60}, {80, 60}};
    // The sharp corners belong to the routes that were just replaced and would name points no
    // longer on them.
    for (auto& route : scene.routes)
        route.sharp_corners.clear();
    // Draws the altered scene directly. Going through paint_flow would place the chart afresh and
    // lose the repeated points.
    const auto layout = draw_flow(chart.graph, chart.text, scene);
    const auto heads = all_of<Arrow>(layout);
    ASSERT_EQ(heads.size(), 3u);
    for (const auto& head : heads) {
        EXPECT_TRUE(std::isfinite(head.dx) && std::isfinite(head.dy)) << head.dx << ", " << head.dy;
        EXPECT_TRUE(std::isfinite(head.x) && std::isfinite(head.y)) << head.x << ", " << head.y;
    }
    for (const auto& line : all_of<Polyline>(layout))
        for (const auto& p : line.points)
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << p.x << ", " << p.y;
    // With no length to go by, the head stays on the routed end.
    EXPECT_EQ((shapes::Point{heads[2].x, heads[2].y}), (shapes::Point{80, 60}));
}

TEST(FlowScene, ABentEdgeIsRoundedButKeepsItsSharpPoints)
{
    // The edge back from D to A closes a cycle and runs round the side, turning corners.
    const auto chart = drawn("graph TD\nA --> B\nB --> C\nC --> A");
    const auto& route = chart.scene.routes[2];
    // With only two points there would be no corner to round.
    ASSERT_GT(route.points.size(), 2u);
    std::vector<Polyline> lines = all_of<Polyline>(chart.layout);
    ASSERT_EQ(lines.size(), 3u);
    // Rounding replaces a corner by several points on a curve, so the drawn line has more points
    // than its route.
    EXPECT_GT(lines[2].points.size(), route.points.size());
    for (const auto& sharp : route.sharp_corners) {
        // The ends are left out because the line is shortened there to make room for the head, so
        // a routed end need not appear in the drawn line.
        if (sharp != route.points.front() && sharp != route.points.back()) {
            EXPECT_NE(std::ranges::find(lines[2].points, sharp), lines[2].points.end());
        }
    }
}

// A head is stored as a kind, a size, a base point and a direction, and arrow_parts turns it into
// outlines to fill and stroke. The kinds share that input but differ in their parts: a filled and
// stroked tip, a hollow ring, or two crossing bars.
TEST(FlowScene, ArrowheadsExpandIntoFilledAndStrokedOutlines)
{
    const auto edge = style::Role::of(style::Role::Kind::Edge);
    // Gives the furthest extent of the points along an axis, by taking the largest projection. For
    // a unit axis the result is a distance in pixels, measured from the origin and not from the
    // head, so callers subtract the base's own projection.
    const auto sum = [](const std::vector<shapes::Point>& points, shapes::Point axis) {
        float furthest = -1e9f;
        for (const auto& p : points)
            furthest = std::max(furthest, p.x * axis.x + p.y * axis.y);
        return furthest;
    };
    // The two sizes fall on either side of the switch in stroke width: 10 gives 0.9 · 10 / 12 =
    // 0.75 and 13 gives 0.7 · 13 / 12, about 0.758.
    for (const float size : {10.f, 13.f}) {
        for (const shapes::Point d : {shapes::Point{1, 0}, shapes::Point{0, -1}}) {
            SCOPED_TRACE(size);
            const auto parts = arrow_parts({parse::ArrowKind::Arrow, size, 50, 40, d.x, d.y, edge});
            ASSERT_EQ(parts.size(), 2u);
            const auto& fill = std::get<ArrowFill>(parts[0]);
            const auto& stroke = std::get<ArrowStroke>(parts[1]);
            EXPECT_EQ(fill.points.size(), 36u);
            EXPECT_EQ(stroke.points, fill.points);
            EXPECT_TRUE(stroke.closed);
            EXPECT_EQ(fill.color, edge);
            // The outline scales from a design 12 units in size. At size 10 the tip is 4.4 · 10 /
            // 12, about 3.67, ahead of the base, and half the stroke adds 0.375, so it stays
            // within the 4.5 by which the line was pulled in.
            const float s = size / 12;
            EXPECT_FLOAT_EQ(stroke.width, s * (size <= 10 ? 0.9f : 0.7f));
            // The rounded tip reaches 4.4·s ahead of the base, on the axis.
            EXPECT_NEAR(sum(fill.points, d) - (50 * d.x + 40 * d.y), 4.4f * s, 1e-4);
            // Symmetric about its axis.
            const shapes::Point n{-d.y, d.x};
            // The base's projection on the normal. Taking it off one side and adding it to the
            // other, whose axis is reversed, leaves the head's half-widths on both sides, which
            // must agree.
            const float side = 50 * n.x + 40 * n.y;
            EXPECT_NEAR(sum(fill.points, n) - side, sum(fill.points, {-n.x, -n.y}) + side, 1e-4);
        }
    }

    // The edge's line ends at the circle's centre, so the inside is filled with the background
    // layer to cover it and the ring is stroked on top. The order of the two parts therefore
    // matters.
    const auto circle = arrow_parts({parse::ArrowKind::Circle, 13, 10, 20, 0, 1, edge});
    ASSERT_EQ(circle.size(), 2u);
    const auto& inside = std::get<ArrowFill>(circle[0]);
    EXPECT_EQ(inside.color, style::Role::Layer(0));
    ASSERT_EQ(inside.points.size(), 32u);
    for (const auto& p : inside.points)
        EXPECT_NEAR(distance(p, {10, 20}), 2.97f, 1e-5);
    const auto& ring = std::get<ArrowStroke>(circle[1]);
    EXPECT_EQ(ring.points, inside.points);
    EXPECT_EQ(ring.width, 1.26f);
    EXPECT_TRUE(ring.closed);
    EXPECT_EQ(ring.color, edge);

    // Each bar runs from corner to corner of a square reaching 2.8 to either side of the centre,
    // so its ends are 2.8 · √2, about 3.96, away. That is just under the 4 px by which a crossed
    // line is pulled in.
    const auto cross = arrow_parts({parse::ArrowKind::Cross, 10, 10, 20, 1, 0, edge});
    ASSERT_EQ(cross.size(), 2u);
    for (const auto& part : cross) {
        const auto& bar = std::get<ArrowStroke>(part);
        EXPECT_FALSE(bar.closed);
        EXPECT_EQ(bar.width, 1.3f);
        ASSERT_EQ(bar.points.size(), 2u);
        EXPECT_NEAR(distance(bar.points[0], {10, 20}), 2.8f * std::sqrt(2.f), 1e-5);
        EXPECT_NEAR(distance(bar.points[1], {10, 20}), 2.8f * std::sqrt(2.f), 1e-5);
        // Two ends at equal distance could still lie on the same side; their x values adding up to
        // twice the centre's 10 shows that they face each other.
        EXPECT_NEAR(bar.points[0].x + bar.points[1].x, 20, 1e-5);
    }
    EXPECT_TRUE(arrow_parts({parse::ArrowKind::None, 10, 0, 0, 1, 0, edge}).empty());
}

// Whatever a shape needs for its outline is emitted before the label, so the label is the node's
// last primitive and nothing of the node covers it.
TEST(FlowScene, NodesAreBodyThenDecorationsThenText)
{
    const auto fill = style::Role::of(style::Role::Kind::Fill);
    const auto text = style::Role::of(style::Role::Kind::Text);
    const auto none = style::Role::of(style::Role::Kind::Transparent);
    struct Case {
        std::string node;
        std::vector<std::size_t> tags;
        // Nonzero where part of the box is not free for text, such as the lid of a cylinder or the
        // wavy foot of a document.
        float text_top;     // text box top below the node's top
        float text_bottom;  // and its bottom above the node's bottom
    };
    const std::vector<Case> cases = {
        {"A[x]", {rect_tag, text_tag}, 0, 0},
        {"A(x)", {rect_tag, text_tag}, 0, 0},
        {"A([x])", {rect_tag, text_tag}, 0, 0},
        {"A[[x]]", {rect_tag, polyline_tag, polyline_tag, text_tag}, 0, 0},
        {"A[(x)]", {polygon_tag, polyline_tag, text_tag}, 14, 0},
        {"A@{ shape: lin-cyl, label: x }", {polygon_tag, polyline_tag, polyline_tag, text_tag}, 22, 0},
        {"A((x))", {polygon_tag, text_tag}, 0, 0},
        {"A(((x)))", {polygon_tag, ellipse_tag, text_tag}, 0, 0},
        {"A@{ shape: text, label: x }", {text_tag}, 0, 0},
        {"A@{ shape: procs, label: x }", {rect_tag, rect_tag, rect_tag, text_tag}, 0, 0},
        {"A@{ shape: docs, label: x }", {polygon_tag, polygon_tag, polygon_tag, text_tag}, 0, 0},
        {"A@{ shape: doc, label: x }", {polygon_tag, text_tag}, 0, 7},
        {"A@{ shape: brace, label: x }", {polyline_tag, text_tag}, 0, 0},
        {"A@{ shape: braces, label: x }", {polyline_tag, polyline_tag, text_tag}, 0, 0},
        {"A@{ shape: fork, label: x }", {rect_tag, text_tag}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        const auto chart = drawn("graph TD\n" + c.node);
        EXPECT_EQ(tags(chart.layout.prims), c.tags);
        if (chart.layout.prims.empty())
            continue;
        const auto& box = chart.scene.nodes[0];
        // Each chart holds a single node and nothing else, so the last primitive is that node's
        // label.
        const auto& label = std::get<Text>(chart.layout.prims.back());
        const auto& wrapped = chart.text.node_labels[0];
        EXPECT_EQ(label.lines, wrapped.lines);
        EXPECT_EQ(label.size, 14);
        EXPECT_FALSE(label.bold);
        EXPECT_FALSE(label.start);
        EXPECT_EQ(label.color, text);
        // In a stack the label belongs to the front sheet, which is smaller than the node's box,
        // so centring in the whole box does not apply.
        if (chart.graph.nodes[0].shape == NodeShape::Processes || chart.graph.nodes[0].shape == NodeShape::Documents)
            continue;
        const float top = box.y + c.text_top;
        const float height = box.h - c.text_top - c.text_bottom;
        // The label is centred in what remains of the box. A cylinder with one line is 57 high;
        // less the 14 at the top that leaves 43, so the 19 px text starts (43 − 19) / 2 = 12 below
        // that, 26 under the node's top.
        EXPECT_FLOAT_EQ(label.y, top + (height - wrapped.height) / 2);
    }

    struct Radius {
        NodeShape shape;
        float radius;
    };
    // Corner radii are capped at half the box's width and height. One-line boxes are 43 high, so
    // the cap is 21.5 and neither 10 nor 16.5 reaches it, which is why the radius must equal both
    // the capped and the plain value.
    for (const auto& [shape, radius] : {Radius{NodeShape::Rect, 10}, Radius{NodeShape::Round, 16.5f}}) {
        const auto rect = drawn(shape == NodeShape::Rect ? "graph TD\nA[x]" : "graph TD\nA(x)");
        const auto& body = std::get<Rect>(rect.layout.prims[0]);
        EXPECT_EQ(body.radius, std::min({body.w / 2, radius, body.h / 2}));
        EXPECT_EQ(body.radius, radius);
        EXPECT_EQ(body.fill, fill);
        EXPECT_EQ(body.stroke, style::Role::Shape(shape));
        EXPECT_EQ(body.stroke_width, 1.25f);
    }
    const auto stadium = drawn("graph TD\nA([x])");
    const auto& pill = std::get<Rect>(stadium.layout.prims[0]);
    // Half the shorter side makes the ends full half circles.
    EXPECT_EQ(pill.radius, std::min(pill.w, pill.h) / 2);

    // A fork is a solid bar in the text colour with no outline.
    const auto fork = std::get<Rect>(drawn("graph TD\nA@{ shape: fork }").layout.prims[0]);
    EXPECT_EQ(fork.fill, text);
    EXPECT_EQ(fork.stroke, none);
    EXPECT_EQ(fork.stroke_width, 0);

    // Three sheets back to front: the back one top right, the front one bottom left.
    const auto processes = drawn("graph TD\nA@{ shape: procs, label: x }");
    const auto sheets = all_of<Rect>(processes.layout);
    const auto& node = processes.scene.nodes[0];
    // The offset between sheets is a sixth of the smaller side but at most 6. This node is 55
    // high, which would give 9.17, so 6 applies and the back sheet lies 12 px to the right of the
    // front one and 12 px above it.
    const float o = std::min({node.w / 6, 6.f, node.h / 6});
    EXPECT_EQ(sheets[0].x, node.x + 2 * o);
    EXPECT_EQ(sheets[0].y, node.y);
    EXPECT_EQ(sheets[2].x, node.x);
    EXPECT_EQ(sheets[2].y, node.y + 2 * o);
    const auto& front_text = std::get<Text>(processes.layout.prims.back());
    // The label gets the front sheet's width, which is the node's less two offsets.
    EXPECT_EQ(front_text.width, node.w - 2 * o);

    const auto lined = drawn("graph TD\nA@{ shape: lin-cyl, label: x }");
    const auto rims = all_of<Polyline>(lined.layout);
    ASSERT_EQ(rims.size(), 2u);
    // An odd number of points puts one, index 12, exactly in the middle of the arc, where the rim
    // hangs lowest; the checks below rely on that.
    ASSERT_EQ(rims[0].points.size(), 25u);
    // The rim starts on the left side at the height of the ellipse's centre, 7 below the node's
    // top, and its middle hangs another 7 lower. The second rim is the same curve moved down by 7.
    EXPECT_EQ(rims[0].points.front(), (shapes::Point{lined.scene.nodes[0].x, lined.scene.nodes[0].y + 7}));
    EXPECT_FLOAT_EQ(rims[1].points[12].y - rims[0].points[12].y, 7);
    EXPECT_FLOAT_EQ(rims[0].points[12].y, lined.scene.nodes[0].y + 14);  // the front of the top ellipse

    // State diagrams are turned into the same flow graph and take the same path through placement
    // and drawing. The start dot still emits a text primitive, with one empty line, so the pattern
    // of body and text holds for it as well.
    const auto state = drawn("stateDiagram-v2\n[*] --> A");
    ASSERT_FALSE(state.graph.nodes.empty());
    ASSERT_EQ(state.graph.nodes[0].shape, NodeShape::StateDot);
    const auto polygons = all_of<Polygon>(state.layout);
    ASSERT_FALSE(polygons.empty());
    EXPECT_EQ(polygons[0].fill, text);
    EXPECT_EQ(polygons[0].stroke, none);
    const auto texts = all_of<Text>(state.layout);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].lines, (std::vector<std::string>{""}));
}

// A pill hides the line beneath it by taking the background colour at its place. Each enclosing
// group adds one layer, so a label inside two groups uses layer 2 and one outside them layer 0.
TEST(FlowScene, LabelPillsTakeTheColourOfTheGroupsAroundThem)
{
    const auto chart = drawn("graph TD\nsubgraph Outer\nsubgraph Inner\nA -- in --> B\nend\nend\nC -- out --> D");
    const auto rects = all_of<Rect>(chart.layout);
    std::vector<Rect> pills;
    // Pills are told from other rectangles by their looks: no outline, fully rounded ends and a
    // layer colour. A title chip has a fixed corner radius of 4 and does not match.
    for (const auto& rect : rects)
        if (rect.stroke == style::Role::of(style::Role::Kind::Transparent) && rect.radius == rect.h / 2 &&
            rect.fill.kind == style::Role::Kind::Layer)
            pills.push_back(rect);
    ASSERT_EQ(pills.size(), 2u);
    EXPECT_EQ(pills[0].fill, style::Role::Layer(2));
    EXPECT_EQ(pills[1].fill, style::Role::Layer(0));
    const auto texts = all_of<Text>(chart.layout);
    const auto in = std::ranges::find(texts, std::vector<std::string>{"in"}, &Text::lines);
    ASSERT_NE(in, texts.end());
    // The text sits 9 px in from either side, which is the 18 px that measuring added to the
    // label's width.
    EXPECT_EQ(in->x, pills[0].x + 9);
    EXPECT_EQ(in->width, pills[0].w - 18);
    EXPECT_EQ(in->size, 12);
    EXPECT_EQ(in->color, style::Role::of(style::Role::Kind::Label));

    // Titles come last, chip then text, counting their own group.
    const auto& prims = chart.layout.prims;
    // The checks count back from the end: the last four primitives are the outer chip, the outer
    // title, the inner chip and the inner title.
    ASSERT_GE(prims.size(), 4u);
    const auto& inner_chip = std::get<Rect>(prims[prims.size() - 2]);
    const auto& inner_title = std::get<Text>(prims.back());
    const auto& chip_box = chart.scene.titles[1];
    EXPECT_EQ(inner_chip.fill, style::Role::Layer(2));
    EXPECT_EQ(inner_chip.radius, 4);
    // The outer title counts just its own group and gets layer 1; the inner one has both groups
    // around it and gets layer 2.
    EXPECT_EQ(std::get<Rect>(prims[prims.size() - 4]).fill, style::Role::Layer(1));
    EXPECT_EQ(inner_title.lines, (std::vector<std::string>{"INNER"}));
    EXPECT_TRUE(inner_title.bold);
    EXPECT_TRUE(inner_title.start);
    EXPECT_EQ(inner_title.x, chip_box.x + 6);
    EXPECT_EQ(inner_title.width, chip_box.w - 12);
    EXPECT_EQ(inner_title.size, 11);
    // 14.928572 is the height of one line at 11 px, 11 · 19 / 14, and the title is centred on that
    // in its chip.
    EXPECT_FLOAT_EQ(inner_title.y, chip_box.y + (chip_box.h - 14.928572f) / 2);
    EXPECT_EQ(inner_title.color, style::Role::of(style::Role::Kind::GroupTitle));
}

// An error from the placement must come out of paint_flow with its message intact, not as an empty
// drawing.
TEST(FlowScene, AFailedPlacementIsTheDiagramsMessage)
{
    // The parser refuses such a chart first; a graph built by hand reaches the placement.
    parse::FlowGraph graph;
    // 257 is one node over the limit, the smallest count that fails. The numbered ids keep the
    // nodes distinct.
    for (int i = 0; i < 257; ++i)
        graph.nodes.push_back({"n" + std::to_string(i), "n", NodeShape::Rect});
    test::FakeMeasure measure;
    const auto layout = paint_flow(graph, prepare_flow(graph, measure));
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().message, "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)");
}

// Parses and lays out a pie chart. A source of another kind records a failure and returns an empty
// layout.
DiagramLayout pie_of(std::string_view source)
{
    auto diagram = parse::parse(source);
    if (!diagram || !std::holds_alternative<parse::PieChart>(diagram->value)) {
        ADD_FAILURE() << source;
        return {};
    }
    test::FakeMeasure measure;
    return layout_pie(std::get<parse::PieChart>(diagram->value), measure);
}

// Finds the slice labels by their font size, 13 px, which differs from the legend's 14 and the
// title's 15. Changing one of these sizes would make the two helpers pick up the wrong texts or
// none.
std::vector<std::string> percentages(const DiagramLayout& pie)
{
    std::vector<std::string> found;
    for (const auto& text : all_of<Text>(pie))
        if (text.size == 13)
            found.push_back(text.lines.at(0));
    return found;
}

std::vector<std::string> legend(const DiagramLayout& pie)
{
    std::vector<std::string> found;
    // Legend entries come back in slice order, including those of slices too small to carry a
    // percentage.
    for (const auto& text : all_of<Text>(pie))
        if (text.size == 14)
            found.push_back(text.lines.at(0));
    return found;
}

constexpr float quarter_turn = 1.5707964f;

TEST(PieLayout, TheSizeFollowsTheTitleAndTheLegend)
{
    struct Case {
        std::string source;
        float width;
        float height;
    };
    std::string twenty = "pie";
    for (int i = 0; i < 20; ++i)
        twenty += "\nslice" + std::to_string(i % 10) + ": 1";
    // Without a title the pie takes 28 + 220 + 28 = 276 in height. Legend text starts at x = 296
    // and is followed by a margin of 28, so an empty pie is 324 wide and "Dogs" adds its 40.
    // Legend rows are 25 high: twenty of them need 28 + 500 + 28 = 556, more than the pie itself,
    // and then set the height.
    const std::vector<Case> cases = {
        {"pie", 324, 276},
        {"pie title Pets", 324, 305},
        {"pie\nDogs: 3", 40 + 324, 276},
        {twenty, 60 + 324, 28 + 25 * 20 + 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto pie = pie_of(c.source);
        EXPECT_EQ(pie.width, c.width);
        EXPECT_EQ(pie.height, c.height);
        EXPECT_FALSE(pie.row_heights);
        EXPECT_FALSE(pie.anchors);
    }
    // A pie without slices or title keeps its size but draws nothing.
    EXPECT_TRUE(pie_of("pie").prims.empty());
    const auto titled = pie_of("pie title Pets\nDogs: 1");
    ASSERT_FALSE(titled.prims.empty());
    // The title is centred over the pie, since its box starts at the left margin and is as wide as
    // the 220 px circle. It pushes everything down by 29, which moves the centre from 138 to 167.
    EXPECT_EQ(titled.prims[0],
              (Prim{Text{true, false, 28, 28, 220, 15, style::Role::of(style::Role::Kind::Text), {"Pets"}}}));
    EXPECT_EQ(std::get<Wedge>(titled.prims[1]).cy, 167);
}

// Angles are in radians with zero to the right, and y grows downwards, so growing angles turn
// clockwise and straight up is minus a quarter turn. Of a total of 4, slice a covers a quarter and
// ends at zero.
TEST(PieLayout, SlicesTurnClockwiseFromStraightUpInTheirShareOfTheTotal)
{
    const auto pie = pie_of("pie\na: 1\nb: 1\nc: 2");
    // Each slice emits four primitives: its wedge, whose variant index is 6, the percentage, the
    // legend swatch and the legend text. Slice i therefore starts at index 4 · i as long as it has
    // a percentage.
    EXPECT_EQ(tags(pie.prims), (std::vector<std::size_t>{6, text_tag, rect_tag, text_tag, 6, text_tag, rect_tag,
                                                         text_tag, 6, text_tag, rect_tag, text_tag}));
    const auto wedges = all_of<Wedge>(pie);
    ASSERT_EQ(wedges.size(), 3u);
    EXPECT_EQ(wedges[0].start, -quarter_turn);
    EXPECT_FLOAT_EQ(wedges[0].end, 0);
    // Compared exactly: a slice starts on the very value at which the one before ended, so no gap
    // from rounding can open between them.
    EXPECT_EQ(wedges[1].start, wedges[0].end);
    EXPECT_FLOAT_EQ(wedges[1].end, quarter_turn);
    EXPECT_FLOAT_EQ(wedges[2].end, 3 * quarter_turn);
    for (std::size_t i = 0; i < wedges.size(); ++i) {
        EXPECT_EQ(wedges[i].cx, 138);
        EXPECT_EQ(wedges[i].cy, 138);
        EXPECT_EQ(wedges[i].radius, 110);
        EXPECT_EQ(wedges[i].fill, style::Role::Palette(static_cast<unsigned>(i)));
    }
    EXPECT_EQ(percentages(pie), (std::vector<std::string>{"25%", "25%", "50%"}));
    // The first label sits at 62 % of the radius along the middle of its quarter.
    const auto& first = std::get<Text>(pie.prims[1]);
    // The first slice runs from minus a quarter turn to zero, so its middle is half of that. The
    // label's centre is then 110 · 0.62 = 68.2 from the pie's centre, about 48.2 right and 48.2
    // up, and half the label's box is taken off to get its corner.
    const float middle = -quarter_turn / 2;
    EXPECT_FLOAT_EQ(first.x, 138 + std::cos(middle) * 110 * 0.62f - 15);
    EXPECT_FLOAT_EQ(first.y, 138 + std::sin(middle) * 110 * 0.62f - 9.5f);
    EXPECT_EQ(first.width, 30);
    EXPECT_TRUE(first.bold);
    // Index 6 is the second slice's swatch, 4 + 2. The legend's rows start at 28 and are 25 apart,
    // so this row's text is at y = 53 and the swatch sits 2 px lower.
    const auto& swatch = std::get<Rect>(pie.prims[6]);
    EXPECT_EQ(swatch, (Rect{false, 278, 55, 12, 12, 2, 0, style::Role::Palette(1),
                            style::Role::of(style::Role::Kind::Transparent)}));
    const auto& entry = std::get<Text>(pie.prims[7]);
    EXPECT_EQ(entry, (Text{false, true, 296, 53, 300, 14, style::Role::of(style::Role::Kind::Text), {"b"}}));

    std::string eleven = "pie";
    for (int i = 0; i < 11; ++i)
        eleven += "\ns" + std::to_string(i) + ": 1";
    // The eleventh slice asks for palette entry 10: the layout passes the slice's index on and
    // does not start over after ten.
    EXPECT_EQ(all_of<Wedge>(pie_of(eleven)).back().fill, style::Role::Palette(10));
}

TEST(PieLayout, PercentagesRoundHalvesToEvenAndSmallSlicesGoUnlabelled)
{
    struct Case {
        std::string source;
        std::vector<std::string> percentages;
        std::vector<std::string> legend;
    };
    // One part in eight is 12.5 %, which goes down to the even 12, while 87.5 goes up to the even
    // 88. Slices of 3 and 4 % stay unlabelled unless showData is set, which labels even 0 %.
    // Values that are negative or not numbers count as nothing: the total of 42, 2.5 and −3 is
    // 44.5, hence 94 and 6 %.
    const std::vector<Case> cases = {
        {"pie\na: 1\nb: 7", {"12%", "88%"}, {"a", "b"}},
        {"pie\na: 3\nb: 97", {"97%"}, {"a", "b"}},
        {"pie\na: 4\nb: 96", {"96%"}, {"a", "b"}},
        {"pie showData\na: 3\nb: 97", {"3%", "97%"}, {"a (3)", "b (97)"}},
        {"pie showData\nDogs: 42\nCats: 2.5\nRats: -3", {"94%", "6%", "0%"}, {"Dogs (42)", "Cats (2.5)", "Rats (-3)"}},
        {"pie\na: 0\nb: -1\nc: nan", {}, {"a", "b", "c"}},
        {"pie showData\na: nan", {"0%"}, {"a (NaN)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto pie = pie_of(c.source);
        EXPECT_EQ(percentages(pie), c.percentages);
        EXPECT_EQ(legend(pie), c.legend);
        // When no value is positive the total is zero, and dividing by it would give angles that
        // are not finite.
        for (const auto& wedge : all_of<Wedge>(pie))
            EXPECT_TRUE(std::isfinite(wedge.start) && std::isfinite(wedge.end));
    }
}

TEST(PieLayout, InfiniteAndHugeValuesKeepEveryAngleFinite)
{
    struct Case {
        std::string source;
        std::vector<float> turns;  // each wedge's share of the full turn
        std::vector<std::string> legend;
    };
    // An infinite value counts as zero, so the other slice takes the full turn, though the legend
    // still shows it as given. Two values of 1e308 are finite, but their plain sum is beyond the
    // range of a double; the shares must nevertheless come out as a half each.
    const std::vector<Case> cases = {
        {"pie showData\na: inf\nb: 1", {0, 1}, {"a (inf)", "b (1)"}},
        {"pie\na: -inf\nb: 1", {0, 1}, {"a", "b"}},
        {"pie\na: 1e308\nb: 1e308", {0.5f, 0.5f}, {"a", "b"}},
        {"pie\na: 1.5e308\nb: 1.5e308\nc: 0", {0.5f, 0.5f, 0}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto pie = pie_of(c.source);
        const auto wedges = all_of<Wedge>(pie);
        ASSERT_EQ(wedges.size(), c.turns.size());
        for (std::size_t i = 0; i < wedges.size(); ++i) {
            ASSERT_TRUE(std::isfinite(wedges[i].start) && std::isfinite(wedges[i].end));
            // 6.2831855 is a full turn in radians, so the wedge's span is compared with its share
            // of the circle.
            EXPECT_FLOAT_EQ(wedges[i].end - wedges[i].start, c.turns[i] * 6.2831855f);
        }
        EXPECT_EQ(legend(pie), c.legend);
    }
}

// Puts the diagram's header line before the body, so tests write only the statements. A body that
// does not parse as a sequence diagram records a failure and returns an empty layout.
DiagramLayout sequence_of(std::string_view body)
{
    auto diagram = parse::parse("sequenceDiagram\n" + std::string(body));
    if (!diagram || !std::holds_alternative<parse::SeqDiagram>(diagram->value)) {
        ADD_FAILURE() << body;
        return {};
    }
    test::FakeMeasure measure;
    return layout_sequence(std::get<parse::SeqDiagram>(diagram->value), measure);
}

// The participant boxes' rectangles along the top row, left to right.
std::vector<Rect> boxes_of(const DiagramLayout& layout, float top = 28)
{
    // The exact top and the height of 36 tell participant boxes from notes, bars and frames. A
    // chart whose boxes do not start at 28 needs its own top passed in.
    std::vector<Rect> boxes;
    for (const auto& rect : all_of<Rect>(layout))
        if (rect.y == top && rect.h == 36)
            boxes.push_back(rect);
    return boxes;
}

float centre_of(const Rect& rect) { return rect.x + rect.w / 2; }

// Returns the first text consisting of exactly this one line, or null if there is none. The
// pointer refers into the caller's vector, so that vector must be a named variable that outlives
// it; a temporary from all_of would leave it dangling.
const Text* text_reading(const std::vector<Text>& texts, const std::string& line)
{
    const auto found = std::ranges::find_if(texts, [&](const Text& t) { return t.lines == Lines{line}; });
    return found == texts.end() ? nullptr : &*found;
}

// One line of sequence text at 13 px, about 17.64. Row, note and frame heights below are built
// from it.
constexpr float text_line = 19.f * 13 / 14;

// Unlike labels in flow charts, these blocks have no width limit: a long line makes the diagram
// wider instead of wrapping. The carriage return before a line feed is dropped, and spaces within
// a line stay.
TEST(SequenceLayout, TextBlocksSplitOnlyAtLineFeeds)
{
    test::FakeMeasure measure;
    const auto block = text_block(measure, "ab\r\ncde\nf g");
    EXPECT_EQ(block.lines, (Lines{"ab", "cde", "f g"}));
    EXPECT_EQ(block.width, 30);
    EXPECT_FLOAT_EQ(block.height, 3 * text_line);
    const auto empty = text_block(measure, "");
    EXPECT_EQ(empty.lines, Lines{""});
    EXPECT_FLOAT_EQ(empty.height, text_line);
}

TEST(SequenceLayout, BoxesAndGapsMakeRoomForMessages)
{
    // 80 px boxes 50 px apart; a 224 px message between A and B widens only their gap.
    const auto wide = sequence_of("A->>B: " + std::string(20, 'm') + "\nB->>C: x");
    const auto boxes = boxes_of(wide);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].x, 28);
    EXPECT_EQ(boxes[0].w, 80);
    EXPECT_FLOAT_EQ(centre_of(boxes[1]) - centre_of(boxes[0]), 224);
    EXPECT_FLOAT_EQ(centre_of(boxes[2]) - centre_of(boxes[1]), 130);
    EXPECT_FLOAT_EQ(wide.width, boxes[2].x + 80 + 28);

    // A 300 px label gets a 220 px box and is drawn over it whole.
    const auto capped = sequence_of("participant A as " + std::string(30, 'l') + "\nA->>B: " + std::string(22, 'm'));
    const auto capped_boxes = boxes_of(capped);
    ASSERT_EQ(capped_boxes.size(), 2u);
    EXPECT_EQ(capped_boxes[0].w, 220);
    const auto capped_texts = all_of<Text>(capped);
    const auto label = text_reading(capped_texts, std::string(30, 'l'));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->width, 220);
    // The 244 px message fits the room of the uncapped box, so the gap stays.
    EXPECT_FLOAT_EQ(centre_of(capped_boxes[1]) - centre_of(capped_boxes[0]), 110 + 50 + 40);

    // Without participants there is nothing to draw, not even the title, and the layout has no
    // size and no rows.
    const auto nobody = sequence_of("title Hi");
    EXPECT_TRUE(nobody.prims.empty());
    EXPECT_EQ(nobody.width, 0);
    EXPECT_EQ(nobody.height, 0);
    EXPECT_FALSE(nobody.row_heights);
}

// Covers numbering, text position, heads and the heights of rows. The four messages are a plain
// one, a reply without text, a cross running leftwards and a message from A to itself.
TEST(SequenceLayout, MessagesAreTextOverALineWithAHead)
{
    const auto chart = sequence_of("autonumber\nA->>B: a\nA-->>B\nB-xA: go\nA->>A: go");
    const auto texts = all_of<Text>(chart);
    // Numbers are put before the text. The second message has no text and shows no number, but it
    // uses up number 2, so the next one reads "3. go".
    EXPECT_NE(text_reading(texts, "1. a"), nullptr);
    EXPECT_NE(text_reading(texts, ""), nullptr);  // counted but not numbered
    const auto third = text_reading(texts, "3. go");
    ASSERT_NE(third, nullptr);
    const auto self = text_reading(texts, "4. go");
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->start);
    EXPECT_FALSE(third->start);

    const auto boxes = boxes_of(chart);
    ASSERT_EQ(boxes.size(), 2u);
    const float xa = centre_of(boxes[0]);
    const float xb = centre_of(boxes[1]);
    // The text's box spans the two lifelines from left to right whatever way the message runs, so
    // a leftward message starts at A's centre as well.
    EXPECT_EQ(third->x, xa);
    EXPECT_EQ(third->width, xb - xa);
    const auto lines = all_of<Polyline>(chart);
    const auto heads = all_of<Arrow>(chart);
    ASSERT_EQ(heads.size(), 4u);
    // B → A runs leftwards and stops 2 px short of A's lifeline, in a cross.
    EXPECT_EQ(heads[2].kind, parse::ArrowKind::Cross);
    EXPECT_EQ(heads[2].x, xa + 2);
    EXPECT_EQ(heads[2].dx, -1);
    // The line lies 2 px below the text, and the head sits on that line.
    EXPECT_FLOAT_EQ(heads[2].y, third->y + text_line + 2);
    EXPECT_EQ(heads[2].size, 9);
    // The dash and the width of 1.2 together mark a reply's line and leave out other dashed lines,
    // such as the dividers of frames at width 1. Only the second message is a reply.
    const auto dotted = std::ranges::count_if(lines, [](const Polyline& l) { return l.dashed && l.width == 1.2f; });
    EXPECT_EQ(dotted, 1);

    // Rows: the first band is the top of the participants plus 52, a self-message's row is 10 px
    // taller than another message's, and the bands add up to the height.
    const auto& rows = *chart.row_heights;
    // One band above the messages and one for each of the four. The first is 28 + 52 = 80, and an
    // ordinary message takes its text plus 24, about 41.64.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], 80);
    EXPECT_FLOAT_EQ(rows[3], text_line + 24);
    float sum = 0;
    for (const float row : rows)
        sum += row;
    // A row left out of the list or counted twice would break this sum.
    EXPECT_FLOAT_EQ(sum, chart.height);
    const auto once = sequence_of("A->>B: go\nA->>B: x");
    const auto looped = sequence_of("A->>A: go\nA->>B: x");
    EXPECT_FLOAT_EQ(looped.row_heights->at(1) - once.row_heights->at(1), 10);
    // A title adds 27 to the first band, 80 + 27 = 107, and leaves the messages' own rows alone.
    EXPECT_EQ(sequence_of("title T\nA->>B: x").row_heights->at(0), 107);
}

// A plus sign opens a bar on the receiver of a message and a minus sign closes the one on its
// sender. Both signs here concern B, which makes a single bar.
TEST(SequenceLayout, ActivationsAreBarsFromTheirStartToTheirEnd)
{
    const auto chart = sequence_of("A->>+B: x\nB-->>-A: y");
    std::vector<Rect> bars;
    for (const auto& rect : all_of<Rect>(chart))
        if (rect.fill == style::Role::of(style::Role::Kind::Activation))
            bars.push_back(rect);
    ASSERT_EQ(bars.size(), 1u);
    const auto boxes = boxes_of(chart);
    // The bar is 10 wide and centred on B's lifeline.
    EXPECT_EQ(bars[0].x, centre_of(boxes[1]) - 5);
    EXPECT_EQ(bars[0].w, 10);
    const float row = text_line + 24;
    EXPECT_FLOAT_EQ(bars[0].y, 80 + text_line + 2);  // the first message's line
    // The bar ends 8 px above the bottom of the second message's row, while it began on the first
    // message's line.
    EXPECT_FLOAT_EQ(bars[0].y + bars[0].h, 80 + 2 * row - 8);

    // One left open runs to the bottom; a deactivation without one does nothing.
    const auto open = sequence_of("A->>+B: x\ndeactivate A");
    std::vector<Rect> open_bars;
    for (const auto& rect : all_of<Rect>(open))
        if (rect.fill == style::Role::of(style::Role::Kind::Activation))
            open_bars.push_back(rect);
    ASSERT_EQ(open_bars.size(), 1u);
    // The bottom lies one message row below the first band, so the deactivation that matched
    // nothing took no height either.
    EXPECT_FLOAT_EQ(open_bars[0].y + open_bars[0].h, 80 + row);
}

// A note over several participants reaches 30 px past the outer lifelines, while a note at the
// side starts 14 px from its lifeline and is as wide as its text plus 20.
TEST(SequenceLayout, NotesSitBesideOrOverTheirLifelines)
{
    const auto chart = sequence_of("A->>B: x\nNote over A,B: t\nNote right of A: " + std::string(8, 'n'));
    const auto boxes = boxes_of(chart);
    std::vector<Rect> notes;
    for (const auto& rect : all_of<Rect>(chart))
        if (rect.fill == style::Role::of(style::Role::Kind::Note))
            notes.push_back(rect);
    // The notes come in source order: first the one over A and B, then the one to the right of A.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_FLOAT_EQ(notes[0].x, centre_of(boxes[0]) - 30);
    EXPECT_FLOAT_EQ(notes[0].x + notes[0].w, centre_of(boxes[1]) + 30);
    // One line of text plus 12, about 29.64.
    EXPECT_FLOAT_EQ(notes[0].h, text_line + 12);
    EXPECT_FLOAT_EQ(notes[1].x, centre_of(boxes[0]) + 14);
    EXPECT_FLOAT_EQ(notes[1].w, 80 + 20);
    // A note over one lifeline with a text wider than 60 px is the text plus 20.
    const auto wide = sequence_of("A->>B: x\nNote over A: " + std::string(10, 'n'));
    for (const auto& rect : all_of<Rect>(wide)) {
        if (rect.fill == style::Role::of(style::Role::Kind::Note)) {
            EXPECT_FLOAT_EQ(rect.w, 120);
        }
    }
}

TEST(SequenceLayout, FramesEncloseWhatHappensInsideThem)
{
    // Frames are found by their colours, an outline with nothing filled in, which keeps
    // participant boxes and notes out.
    const auto dashed_frames = [](const DiagramLayout& layout) {
        std::vector<Rect> frames;
        for (const auto& rect : all_of<Rect>(layout))
            if (rect.stroke == style::Role::of(style::Role::Kind::Outline) &&
                rect.fill == style::Role::of(style::Role::Kind::Transparent))
                frames.push_back(rect);
        return frames;
    };
    const auto loop = sequence_of("participant A\nparticipant B\nparticipant C\nloop every day\nA->>B: x\nend");
    const auto boxes = boxes_of(loop);
    ASSERT_EQ(boxes.size(), 3u);
    auto frames = dashed_frames(loop);
    ASSERT_EQ(frames.size(), 1u);
    // C is not used inside the loop, so the frame covers just A and B and stands 8 px beyond their
    // boxes.
    EXPECT_EQ(frames[0].x, boxes[0].x - 8);
    EXPECT_EQ(frames[0].x + frames[0].w, boxes[1].x + boxes[1].w + 8);
    EXPECT_EQ(frames[0].y, 80);
    // A heading of 26, one message row of the text plus 24, and 8 below it: about 75.64.
    EXPECT_FLOAT_EQ(frames[0].h, 26 + text_line + 24 + 8);
    const auto texts = all_of<Text>(loop);
    ASSERT_NE(text_reading(texts, "LOOP"), nullptr);
    EXPECT_TRUE(text_reading(texts, "LOOP")->bold);
    EXPECT_NE(text_reading(texts, "[every day]"), nullptr);

    // With nothing inside to go by, the frame spans all participants. The boxes of the first chart
    // can be reused here because both charts have the same participants and the short message did
    // not widen a gap.
    const auto empty = sequence_of("participant A\nparticipant B\nparticipant C\nloop\nend");
    frames = dashed_frames(empty);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].x + frames[0].w, boxes[2].x + boxes[2].w + 8);

    // An else without a condition still shows its brackets, and each branch after the first is set
    // off by one dashed line. The equal y values pick horizontal lines and so leave out vertical
    // lifelines.
    const auto alt = sequence_of("alt x\nA->>B: a\nelse\nA->>B: b\nend");
    const auto alt_texts = all_of<Text>(alt);
    EXPECT_NE(text_reading(alt_texts, "[]"), nullptr);
    EXPECT_NE(text_reading(alt_texts, "[x]"), nullptr);
    EXPECT_EQ(std::ranges::count_if(
                  all_of<Polyline>(alt),
                  [](const Polyline& l) { return l.dashed && l.width == 1 && l.points[0].y == l.points[1].y; }),
              1);

    // An open frame closes 8 px below the last row; a stray end takes no room and draws nothing.
    const auto unclosed = sequence_of("loop\nA->>B: x");
    frames = dashed_frames(unclosed);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FLOAT_EQ(frames[0].y + frames[0].h, 80 + 26 + text_line + 24 + 8);
    const auto stray = sequence_of("end\nA->>B: x");
    const auto plain = sequence_of("A->>B: x");
    EXPECT_EQ(stray.prims, plain.prims);
    // The stray end keeps an entry of zero height, so rows still match the source's statements by
    // index while the drawing and the total height stay as they were.
    EXPECT_EQ(stray.row_heights->at(1), 0);
    EXPECT_EQ(stray.height, plain.height);
}

// A changed dump is written beside the test's temporary files, to be read by hand and copied
// over the reviewed one.
TEST(GoldenScenes, ChartsDrawAsTheirReviewedDumps)
{
    for (const auto& scene : test::golden_scenes) {
        SCOPED_TRACE(scene.name);
        const auto layout = test::lay_out_golden(scene.source);
        ASSERT_TRUE(layout) << layout.error().message;
        const auto dump = test::dump_scene(*layout);
        const std::string file = std::string(scene.name) + ".txt";
        // Binary mode keeps line endings as they are, so the comparison is byte for byte on each
        // platform. A dump that does not exist reads as an empty string, so a new scene fails once
        // and leaves its first dump to be looked at.
        std::ifstream reviewed(std::filesystem::path(ORV_MERMAID_SCENES) / file, std::ios::binary);
        const std::string expected{std::istreambuf_iterator<char>(reviewed), {}};
        if (dump != expected) {
            const auto changed = std::filesystem::path(testing::TempDir()) / file;
            std::ofstream(changed, std::ios::binary) << dump;
            ADD_FAILURE() << "the dump differs from the reviewed one; it is in " << changed;
        }
        // The benchmark checks its own build against this digest.
        EXPECT_EQ(test::scene_digest(dump), scene.digest) << std::hex << test::scene_digest(dump);
    }
}

}  // namespace
}  // namespace orv::markdown::mermaid::layout
