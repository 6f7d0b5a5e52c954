/*
 * Checks the path from a flowchart to a finished scene: ranking and packing boxes, straightening,
 * spreading ports, searching routes, placing labels and growing groups around routes. Chart gives
 * sizes and lets placement choose the boxes; Layout and Board give the boxes by hand, to test
 * straightening and routing on their own. Items share one numbering throughout: nodes first, then
 * groups, then the root as the last index. Sizes are picked so that expected positions can be
 * worked out exactly, and two digests compare whole scenes bit for bit across repeated runs,
 * threads and stored values.
 */
#include "markdown/mermaid/quenz.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/mermaid/fake_measure.h"

namespace orv::markdown::mermaid::quenz {
namespace {

using parse::Direction;
using parse::EdgeStyle;

// A graph with its sizes, built by hand so that every box has an exact size.
struct Chart {
    // The lists run in parallel: node_sizes with graph.nodes, label_sizes with graph.edges,
    // title_widths and insets with graph.groups. The builder methods push to both sides at once,
    // so an entry added straight to graph would leave its sizes behind.
    parse::FlowGraph graph;
    std::vector<layout::Size> node_sizes;
    std::vector<layout::Size> label_sizes;
    std::vector<float> title_widths;
    std::vector<Insets> insets;

    // Much of the arithmetic below rests on this default box: half its width is 44, half its
    // height 21.5, and two such boxes 34 px apart have their centres 122 px apart.
    Chart& node(std::string id, float w = 88, float h = 43)
    {
        graph.nodes.push_back({std::move(id), "", parse::NodeShape::Rect});
        node_sizes.push_back({w, h});
        return *this;
    }
    Chart& nodes(std::initializer_list<const char*> ids)
    {
        for (const auto* id : ids)
            node(id);
        return *this;
    }
    // The ends are names and are not looked up here, so a test can name a node that does not
    // exist. A zero label size stands for an edge without a label.
    Chart& edge(std::string from, std::string to, layout::Size label = {}, EdgeStyle style = EdgeStyle::Solid)
    {
        parse::FlowEdge edge;
        edge.from = std::move(from);
        edge.to = std::move(to);
        edge.style = style;
        graph.edges.push_back(std::move(edge));
        label_sizes.push_back(label);
        return *this;
    }
    // Members are names and parent is an index into the groups added so far, counted from 0.
    // Unknown member names are accepted here, which the test with "nobody" uses.
    Chart& group(std::vector<std::string> members, std::optional<std::size_t> parent = std::nullopt,
                 float title_width = 0, Insets inset = {})
    {
        // The id is built before the push, so the first group is g0 and the number in an id equals
        // the group's index.
        graph.groups.push_back({parent, "g" + std::to_string(graph.groups.size()), "", std::move(members)});
        title_widths.push_back(title_width);
        insets.push_back(inset);
        return *this;
    }
    Chart& direction(Direction direction)
    {
        graph.direction = direction;
        return *this;
    }
    // Stops before routing, so a test can look at ranks, reversed edges and parents, and at
    // positions that routing has not shifted yet.
    Result<Placement> place() const { return place_unrouted(graph, node_sizes, label_sizes, title_widths, insets); }
    // The namespace has to be spelled out: inside Chart the plain name place finds the member
    // function above and hides the free one.
    Result<Scene> routed() const { return quenz::place(graph, node_sizes, label_sizes, title_widths, insets); }
    // For tests that expect success. A failure is recorded with its message and an empty Placement
    // is returned, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    Placement placed() const
    {
        auto placement = place();
        EXPECT_TRUE(placement) << placement.error().message;
        return placement ? *placement : Placement{};
    }
};

float centre_x(const Rect& box) { return box.x + box.w / 2; }
float centre_y(const Rect& box) { return box.y + box.h / 2; }

// Compared as a whole text. The corpus test also uses it to tell charts over the limit from real
// routing results.
const std::string limit_message = "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)";

// Builds a chart with exact counts for probing the limits. Edge ends wrap round with a modulo, so
// nodes must not be 0 when there are edges, and group k holds node k, so there must be at least as
// many nodes as groups.
Chart sized(std::size_t nodes, std::size_t edges, std::size_t groups)
{
    Chart chart;
    for (std::size_t i = 0; i < nodes; ++i)
        chart.node("n" + std::to_string(i), 40, 20);
    for (std::size_t e = 0; e < edges; ++e)
        chart.edge("n" + std::to_string(e % nodes), "n" + std::to_string((e * 7 + 1) % nodes));
    // Each group lies in the one before it, making a single chain: g0 has no parent, g1 lies in
    // g0, g2 in g1.
    for (std::size_t k = 0; k < groups; ++k)
        chart.group({"n" + std::to_string(k)}, k == 0 ? std::nullopt : std::optional<std::size_t>(k - 1), 30);
    return chart;
}

TEST(QuenzPlacement, LimitsAndMissingEndpointsAreReportedFirst)
{
    // The limits are inclusive: exactly 256 nodes, 1024 edges and 64 groups still get placed. The
    // cases below go one over on each count.
    EXPECT_TRUE(sized(256, 1024, 64).place());
    struct Case {
        std::string name;
        Chart chart;
        std::string message;
    };
    // Two errors at once: 257 nodes and an edge from a node that is not there. The limit message
    // has to win.
    auto over_with_missing_end = sized(257, 1, 0);
    over_with_missing_end.edge("nowhere", "n0");
    auto both_missing = Chart{}.nodes({"a"});
    both_missing.edge("a", "a").edge("x", "y");
    // The first edge lacks its target and the second its source. Checking all sources before all
    // targets would report the second edge; going edge by edge reports the first.
    auto target_first = Chart{}.nodes({"a"});
    target_first.edge("a", "y").edge("x", "a");
    const std::vector<Case> cases = {
        {"257 nodes", sized(257, 1, 0), limit_message},
        {"1025 edges", sized(256, 1025, 0), limit_message},
        {"65 groups", sized(256, 1, 65), limit_message},
        {"the limit before the endpoints", over_with_missing_end, limit_message},
        {"the source before the target", both_missing, "edge source is missing"},
        {"the first edge in edge order", target_first, "edge target is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placement = c.chart.place();
        ASSERT_FALSE(placement);
        EXPECT_EQ(placement.error().message, c.message);
    }
}

TEST(QuenzPlacement, RanksFollowTheLongestPathWithCyclesBroken)
{
    {
        SCOPED_TRACE("a chain is centred on one line below the margin");
        auto chart = Chart{}.node("a", 88).node("b", 120).node("c", 60);
        chart.edge("a", "b").edge("b", "c");
        const auto placed = chart.placed();
        for (const auto& box : placed.scene.nodes)
            EXPECT_EQ(centre_x(box), 120.0f / 2 + 28);
        EXPECT_EQ(placed.scene.nodes[0].y, 28);
        EXPECT_EQ(placed.ranks, (std::vector<int>{0, 1, 2}));
    }
    {
        SCOPED_TRACE("a two-node cycle reverses its second edge and keeps both");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.edge("a", "b").edge("b", "a");
        const auto placed = chart.placed();
        EXPECT_EQ(placed.reversed, (std::vector<bool>{false, true}));
        EXPECT_EQ(placed.ranks, (std::vector<int>{0, 1}));
        // Reversal is kept only in the flags. The endpoints stay as declared, so the second edge
        // is still {1, 0} and its arrow can be drawn the right way round.
        EXPECT_EQ(placed.endpoints, (std::vector<Endpoints>{{0, 1}, {1, 0}}));
        EXPECT_EQ(placed.scene.routes.size(), 2u);
    }
    {
        SCOPED_TRACE("a self-loop changes nothing");
        auto plain = Chart{}.nodes({"a", "b"});
        plain.edge("a", "b");
        auto looped = Chart{}.nodes({"a", "b"});
        // The loop has a 60 px high label, which on an edge between layers would open the gap to
        // 96 px. The boxes still have to equal those of the plain chart.
        looped.edge("a", "a", {60, 60}).edge("a", "b");
        const auto with_loop = looped.placed();
        EXPECT_EQ(with_loop.scene.nodes, plain.placed().scene.nodes);
        EXPECT_EQ(with_loop.reversed, (std::vector<bool>{false, false}));
    }
    {
        SCOPED_TRACE("isolated nodes sit in layer 0 in declaration order");
        const auto placed = Chart{}.nodes({"a", "b", "c"}).placed();
        EXPECT_EQ(placed.ranks, (std::vector<int>{0, 0, 0}));
        for (std::size_t i = 0; i < 3; ++i) {
            // Neighbours are 34 px apart, so the boxes start at x = 28, 150 and 272.
            EXPECT_EQ(placed.scene.nodes[i].x, 28 + static_cast<float>(i) * (88 + 34));
            EXPECT_EQ(placed.scene.nodes[i].y, 28);
        }
    }
    {
        SCOPED_TRACE("a source feeding only a deep node is pulled down above it");
        auto chart = Chart{}.nodes({"a", "b", "c", "d", "e"});
        chart.edge("a", "b").edge("b", "c").edge("c", "d").edge("e", "d");
        // The longest path to e has length 0, which alone would put it in layer 0, three layers
        // above d. It gets rank 2 instead, directly above d at rank 3, which keeps e → d short.
        EXPECT_EQ(chart.placed().ranks, (std::vector<int>{0, 1, 2, 3, 2}));
    }
    {
        SCOPED_TRACE("invisible edges rank and widen the gap of their label");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.edge("a", "b", {50, 60}, EdgeStyle::Invisible);
        const auto placed = chart.placed();
        EXPECT_EQ(placed.ranks, (std::vector<int>{0, 1}));
        // The 43 is a's height, so this is the free gap between the boxes: 60 px for the label and
        // 36 px more, against 54 px for a gap that needs no extra room.
        EXPECT_EQ(placed.scene.nodes[1].y - (placed.scene.nodes[0].y + 43), 96);
    }
}

// Backward means against declaration order, and the length of a jump is the distance in that
// order. With a, b, c, d at 0 to 3, c → a jumps 2 and c → b jumps 1, so c → a is tried first.
TEST(QuenzPlacement, CycleBreakingReversesTheLongestBackwardJumpsUntilAcyclic)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> edges;
        std::vector<bool> reversed;
        std::vector<int> ranks;
    };
    // In the first case turning c → a leaves the cycle b → c → b, so c → b is turned as well. In
    // the second, turning d → a alone leaves the path a → c → b → d, hence ranks 0, 2, 1, 3. In
    // the third b → a and c → b point backwards but form no cycle, so both stay and c ranks first.
    const std::vector<Case> cases = {
        {"the jump c → a goes first, and c → b still closes b → c → b",
         {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"c", "b"}},
         {false, false, true, true},
         {0, 1, 2, 0}},
        {"one cycle with the jumps d → a and c → b: reversing the longer breaks it",
         {{"a", "c"}, {"c", "b"}, {"b", "d"}, {"d", "a"}},
         {false, false, false, true},
         {0, 2, 1, 3}},
        {"a backward edge without a cycle stays", {{"b", "a"}, {"c", "b"}}, {false, false}, {2, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four nodes exist in each case, so one that a case does not connect shows up with
        // rank 0 at its place in the list.
        auto chart = Chart{}.nodes({"a", "b", "c", "d"});
        for (const auto& [from, to] : c.edges)
            chart.edge(from, to);
        const auto placed = chart.placed();
        EXPECT_EQ(placed.reversed, c.reversed);
        EXPECT_EQ(placed.ranks, c.ranks);
    }
}

TEST(QuenzPlacement, SiblingsPackSideBySideAroundTheirAnchor)
{
    {
        SCOPED_TRACE("two children 34 px apart, 61 px either side of their parent");
        auto chart = Chart{}.nodes({"a", "b", "c"});
        chart.edge("a", "b").edge("a", "c");
        // Binding a reference to a member of the returned temporary keeps the whole Placement
        // alive until the end of this block, so nodes stays valid.
        const auto& nodes = chart.placed().scene.nodes;
        // The children span 88 + 34 + 88 = 210 px, half of it 105. A child's centre lies 44 px
        // inside that span, which leaves 105 - 44 = 61 px to the parent's centre.
        EXPECT_EQ(centre_x(nodes[1]), centre_x(nodes[0]) - 61);
        EXPECT_EQ(centre_x(nodes[2]), centre_x(nodes[0]) + 61);
        EXPECT_EQ(nodes[2].x - (nodes[1].x + 88), 34);
        EXPECT_EQ(nodes[1].x, 28);
    }
    {
        // Invisible edges, so that straightening does not line the nodes up afterwards.
        SCOPED_TRACE("the run's main node is the anchor above its child");
        auto chart = Chart{}.nodes({"a", "b", "c"});
        chart.edge("b", "c", {}, EdgeStyle::Invisible);
        const auto placed = chart.placed();
        const auto& nodes = placed.scene.nodes;
        EXPECT_EQ(nodes[0].x, 28);
        EXPECT_EQ(nodes[1].x, 28 + 88 + 34);
        // c lines up with b and not with the middle of the run a, b. The unconnected a must not
        // pull the anchor away from b, the one node with a child.
        EXPECT_EQ(nodes[2].x, nodes[1].x);
    }
    {
        SCOPED_TRACE("two main nodes of equal height and degree leave the anchor in the middle");
        auto chart = Chart{}.nodes({"a", "b", "c", "d"});
        chart.edge("a", "c", {}, EdgeStyle::Invisible).edge("b", "d", {}, EdgeStyle::Invisible);
        const auto placed = chart.placed();
        const auto& nodes = placed.scene.nodes;
        // a and c stand in the left column at x = 28, b and d in the right one at x = 150. Indices
        // alternate between the columns because the nodes are declared a, b, c, d.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(nodes[i].x, i % 2 == 0 ? 28 : 28 + 88 + 34) << "node " << i;
    }
}

// Runs one fan in four directions. Layer order along the rank axis must flip for the two reversed
// directions, while b stays before c on the cross axis in each of them.
TEST(QuenzPlacement, ReversedDirectionsMirrorOnlyTheRankAxis)
{
    struct Case {
        Direction direction;
        bool horizontal;
        bool reversed;
    };
    for (const auto c : {Case{Direction::TopDown, false, false}, Case{Direction::BottomUp, false, true},
                         Case{Direction::LeftRight, true, false}, Case{Direction::RightLeft, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        auto chart = Chart{}.nodes({"a", "b", "c"}).direction(c.direction);
        chart.edge("a", "b").edge("a", "c");
        const auto placed = chart.placed();
        EXPECT_EQ(placed.horizontal, c.horizontal);
        EXPECT_EQ(placed.reversed_direction, c.reversed);
        const auto& nodes = placed.scene.nodes;
        // These two lambdas give the centre along and across the flow, so the same checks serve
        // vertical and horizontal charts.
        const auto rank = [&](const Rect& box) { return c.horizontal ? centre_x(box) : centre_y(box); };
        const auto cross = [&](const Rect& box) { return c.horizontal ? centre_y(box) : centre_x(box); };
        EXPECT_EQ(rank(nodes[0]) < rank(nodes[1]), !c.reversed);
        EXPECT_EQ(rank(nodes[1]), rank(nodes[2]));
        EXPECT_LT(cross(nodes[1]), cross(nodes[2]));
        // Layer 0 keeps the 28 px margin at its own end of the drawing.
        const auto near = c.horizontal
                              ? (c.reversed ? placed.scene.size.width - (nodes[0].x + nodes[0].w) : nodes[0].x)
                              : (c.reversed ? placed.scene.size.height - (nodes[0].y + nodes[0].h) : nodes[0].y);
        EXPECT_EQ(near, 28);
    }
}

TEST(QuenzPlacement, GroupsAreBoxesAroundTheirContent)
{
    {
        SCOPED_TRACE("LR: the content sits 19 px below the group's cross centre");
        auto chart = Chart{}.nodes({"a"}).direction(Direction::LeftRight);
        chart.group({"a"});
        const auto& scene = chart.placed().scene;
        // A group keeps 54 px above its content, where the title goes, and 16 px below. The
        // content centre is therefore (54 - 16) / 2 = 19 px lower than the group's centre.
        EXPECT_EQ(centre_y(scene.nodes[0]), centre_y(scene.groups[0]) + 19);
        EXPECT_EQ(scene.groups[0].y, 28);
        // The 70 px are the 54 px above and the 16 px below the 43 px high node.
        EXPECT_EQ(scene.groups[0].h, 43 + 70);
        EXPECT_EQ(scene.nodes[0].y, scene.groups[0].y + 54);
    }
    {
        SCOPED_TRACE("a wide title widens a vertical group and keeps its children centred");
        auto chart = Chart{}.nodes({"a"});
        chart.group({"a"}, std::nullopt, 200);
        const auto& scene = chart.placed().scene;
        // Around the node alone the group would be 88 + 32 = 120 px wide. The 200 px title needs
        // 240, so the title decides the width here.
        EXPECT_EQ(scene.groups[0].w, 200 + 8 + 32);
        EXPECT_EQ(centre_x(scene.nodes[0]), centre_x(scene.groups[0]));
        EXPECT_EQ(scene.groups[0].x, 28);
        // The title box starts 8 px right of and 7 px below the group's corner at (28, 28), giving
        // x = 36 and y = 35.
        EXPECT_EQ(scene.titles[0], (Rect{36, 35, 212, 16}));
        EXPECT_EQ(scene.size, (layout::Size{28 + 240 + 28, 28 + 43 + 70 + 28}));
    }
    {
        SCOPED_TRACE("the later of two groups that do not nest takes the node");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.group({"a"}).group({"a", "nobody", "b"});
        // With two nodes, the groups are items 2 and 3 and the root is 4. Both nodes end up in the
        // second group, although a was listed in the first as well, and both groups hang from the
        // root. The unknown member is ignored.
        EXPECT_EQ(chart.placed().parents, (std::vector<std::size_t>{3, 3, 4, 4}));
    }
    {
        SCOPED_TRACE("an empty group joins layer 0 and stands above the drawing");
        auto chart = Chart{}.nodes({"a", "b"});
        // Insets are given as left, top, right, bottom, so this asks for 5 px of extra room at the
        // top of the group.
        chart.edge("a", "b").group({}, std::nullopt, 0, {0, 5, 0, 0});
        const auto placed = chart.placed();
        const auto& scene = placed.scene;
        // This comes to y = -31: before routing, a group may reach above the top edge of the
        // drawing.
        EXPECT_EQ(scene.groups[0].y, 28 - 54 - 5);
        EXPECT_EQ(scene.groups[0].h, 70 + 5);
        // It sits beside a in the root's packing and reserves its band in layer 0.
        EXPECT_EQ(scene.nodes[0].y, 28 + 54 + 5);
        // From a's centre: 44 px to its right edge, the 34 px gap, then 20 px to the middle of the
        // empty group, which is 40 px wide without a title.
        EXPECT_EQ(centre_x(scene.groups[0]) - centre_x(scene.nodes[0]), 44 + 34 + 20);
    }
    {
        SCOPED_TRACE("an edge label 60 px high opens the gap below its layer to 96 px");
        auto chart = Chart{}.nodes({"a", "b", "c"});
        chart.edge("a", "b", {40, 60}).edge("b", "c", {40, 10});
        const auto& nodes = chart.placed().scene.nodes;
        // Only the gap that holds the 60 px label opens. The second label is 10 px high and fits
        // into the ordinary 54 px, so the next gap stays as it was.
        EXPECT_EQ(nodes[1].y - (nodes[0].y + 43), 96);
        EXPECT_EQ(nodes[2].y - (nodes[1].y + 43), 54);
    }
    {
        SCOPED_TRACE("nested groups that start in one layer stack their bands");
        auto chart = Chart{}.nodes({"a", "b"});
        // The outer group has no direct node and gets its extent from the inner one, which names
        // it by index 0.
        chart.edge("a", "b").group({}).group({"a"}, 0);
        const auto& scene = chart.placed().scene;
        // The two groups open above the same layer, so their 54 px title bands add up: a starts at
        // 28 + 108 = 136, the inner group at 82 and the outer one at 28.
        EXPECT_EQ(scene.nodes[0].y, 28 + 54 + 54);
        EXPECT_EQ(scene.groups[1].y, scene.nodes[0].y - 54);
        EXPECT_EQ(scene.groups[0].y, 28);
        EXPECT_EQ(scene.groups[0].w, 88 + 32 + 32);
        // Below a, the two 16 px bands and 34 px between rooms.
        EXPECT_EQ(scene.nodes[1].y - (scene.nodes[0].y + 43), 16 + 16 + 34);
    }
}

TEST(QuenzPlacement, InsetsOfASecondPlacementWidenGroupsAndTheirLayerRooms)
{
    // A group around a, then b outside it in the next layer.
    const auto chart_with = [](Direction direction, Insets insets) {
        auto chart = Chart{}.nodes({"a", "b"}).direction(direction);
        chart.edge("a", "b").group({"a"}, std::nullopt, 0, insets);
        return chart;
    };
    {
        SCOPED_TRACE("a left inset widens the group and shifts its content by half of it");
        const auto plain = chart_with(Direction::TopDown, {}).placed().scene;
        const auto inset = chart_with(Direction::TopDown, {18, 0, 0, 0}).placed().scene;
        EXPECT_EQ(inset.groups[0].w, plain.groups[0].w + 18);
        EXPECT_EQ(centre_x(inset.nodes[0]) - centre_x(inset.groups[0]), 9);
        EXPECT_EQ(inset.groups[0].x, 28);
        // The left edge of the group stays at the margin and the extra 18 px open inside it, so
        // the node moves by the full 18 px while the offset between the two centres is half of
        // that.
        EXPECT_EQ(inset.nodes[0].x, plain.nodes[0].x + 18);
    }
    struct Case {
        Direction direction;
        Insets insets;
        float before;  // where a's near side lies
        float gap;     // between a and b along the rank axis
    };
    // The near side is where the flow starts. Top down it carries the 54 px title band, bottom up
    // the 16 px bottom margin, and in horizontal charts a 16 px side margin. Each inset is added
    // on its own side: bottom up, the bottom inset 10 counts in before, 28 + 16 + 10 = 54, and the
    // top inset 7 in the gap, 54 + 7 + 34 = 95.
    const std::vector<Case> cases = {
        {Direction::TopDown, {}, 28 + 54, 16 + 34},
        {Direction::TopDown, {0, 10, 0, 7}, 28 + 54 + 10, 16 + 7 + 34},
        {Direction::BottomUp, {0, 7, 0, 10}, 28 + 16 + 10, 54 + 7 + 34},
        {Direction::LeftRight, {10, 0, 7, 0}, 28 + 16 + 10, 16 + 7 + 34},
        {Direction::RightLeft, {7, 0, 10, 0}, 28 + 16 + 10, 16 + 7 + 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        const auto placed = chart_with(c.direction, c.insets).placed();
        const auto& a = placed.scene.nodes[0];
        const auto& b = placed.scene.nodes[1];
        const auto& size = placed.scene.size;
        switch (c.direction) {
        case Direction::TopDown:
            EXPECT_EQ(a.y, c.before);
            // Needed for the case without insets, where the rooms add up to 16 + 34 = 50 px and
            // the ordinary 54 px gap is larger. With the bottom inset of 7 the sum is 57 and
            // decides.
            EXPECT_EQ(b.y - (a.y + a.h), std::max(54.0f, c.gap));
            break;
        case Direction::BottomUp:
            EXPECT_EQ(size.height - (a.y + a.h), c.before);
            EXPECT_EQ(a.y - (b.y + b.h), c.gap);
            break;
        case Direction::LeftRight:
            EXPECT_EQ(a.x, c.before);
            EXPECT_EQ(b.x - (a.x + a.w), c.gap);
            break;
        case Direction::RightLeft:
            EXPECT_EQ(size.width - (a.x + a.w), c.before);
            EXPECT_EQ(a.x - (b.x + b.w), c.gap);
            break;
        }
    }
}

// Straightening on boxes laid out by hand: no groups unless a case adds them.
struct Layout {
    // endpoints, styles and reversed run parallel per edge; ranks and parents per node. boxes
    // starts with the nodes alone and gets the group boxes and the root when straightened() runs.
    std::vector<Endpoints> endpoints;
    std::vector<EdgeStyle> styles;
    std::vector<bool> reversed;
    std::vector<int> ranks;
    std::vector<std::size_t> parents;
    std::vector<Rect> boxes;
    std::vector<float> title_widths;
    // Also the item index of the first group, because groups are numbered right after the nodes.
    std::size_t node_count = 0;

    Layout& node(float x, int rank, float w = 88)
    {
        // group() computes item indices from node_count, so a node added later would shift the
        // numbering under the parents already stored.
        verify(title_widths.empty(), "nodes come before groups");
        // Layers are 97 px apart: a 43 px high box and the usual 54 px gap.
        boxes.push_back({x, static_cast<float>(rank) * 97, w, 43});
        ranks.push_back(rank);
        // Zero stands for no group. It is below node_count as soon as one node exists, and
        // item_parents() then puts the node under the root.
        parents.push_back(0);
        ++node_count;
        return *this;
    }
    Layout& edge(std::size_t from, std::size_t to, EdgeStyle style = EdgeStyle::Solid)
    {
        endpoints.push_back({from, to});
        styles.push_back(style);
        reversed.push_back(false);
        return *this;
    }
    // A group around some of the nodes, with the group-box pass filling its box.
    Layout& group(std::vector<std::size_t> members, float title_width)
    {
        title_widths.push_back(title_width);
        // The title width was pushed just before, so size() - 1 is this group's index. A node
        // named by two groups belongs to the later one.
        for (const auto member : members)
            parents[member] = node_count + title_widths.size() - 1;
        return *this;
    }
    // Turns the stored parents into the form the passes take: one entry per node and group, each
    // holding an item index. Everything starts under the root, and a node is moved only if its
    // parent is a real group, so groups made here never nest.
    std::vector<std::size_t> item_parents() const
    {
        const auto root = node_count + title_widths.size();
        std::vector<std::size_t> items(root, root);
        for (std::size_t i = 0; i < node_count; ++i)
            if (parents[i] >= node_count)
                items[i] = parents[i];
        return items;
    }
    // Fills in the group boxes, straightens and returns a copy of the result. The moved boxes
    // remain in the layout, so a second call would start from them and not from the positions set
    // by hand.
    std::vector<Rect> straightened()
    {
        const auto items = item_parents();
        // Adds one zeroed box per group and one for the root, since the passes expect a box at
        // each item index.
        boxes.resize(items.size() + 1);
        const std::vector<Insets> insets(title_widths.size());
        const std::vector<float> offsets(title_widths.size(), 0);
        const GroupBoxPass pass = [&](std::span<Rect> all) {
            group_boxes(all, node_count, items, title_widths, insets, offsets, false);
        };
        // The group boxes must be right before straightening starts. The same pass is handed on as
        // well, so that they can be computed again after nodes have moved.
        pass(boxes);
        straighten(endpoints, styles, reversed, ranks, node_count, items, false, title_widths, boxes, pass);
        return boxes;
    }
};

TEST(QuenzStraightening, SingleChildrenMoveUnderTheirPort)
{
    struct Case {
        std::string name;
        Layout layout;
        std::vector<float> xs;  // of the nodes afterwards
    };
    std::vector<Case> cases;
    cases.push_back(
        {"a child 30 px to the right moves under its parent", Layout{}.node(0, 0).node(30, 1).edge(0, 1), {0, 0}});
    // With two ports 11 px either side of the parent's centre, the children's straight positions
    // would be x = -11 and 11. Each overlaps the other child where it now stands.
    cases.push_back({"two children 61 px either side stay, and so does the parent",
                     Layout{}.node(0, 0).node(-61, 1).node(61, 1).edge(0, 1).edge(0, 2),
                     {0, -61, 61}});
    cases.push_back({"three children stay",
                     Layout{}.node(0, 0).node(-200, 1).node(10, 1).node(200, 1).edge(0, 1).edge(0, 2).edge(0, 3),
                     {0, -200, 10, 200}});
    // Counting targets once gives two ports at -11 and 11 around the parent's centre of 44. The
    // right child's centre goes to 55, so x = 55 - 44 = 11. With three ports it would have been
    // 22. The left child has two edges from above and is left alone.
    cases.push_back({"a repeated edge counts as one child, and its target has two parents above it",
                     Layout{}.node(0, 0).node(-194, 1).node(256, 1).edge(0, 1).edge(0, 1).edge(0, 2),
                     {0, -194, 11}});
    cases.push_back({"an invisible edge is not straightened",
                     Layout{}.node(0, 0).node(30, 1).edge(0, 1, EdgeStyle::Invisible),
                     {0, 30}});
    // The centres are at 100 and 210. Moving the child 110 px left would put it at x = -50,
    // outside the extent from 0 to 360, so the parent moves to 210 - 100 = 110 and still lies
    // inside.
    cases.push_back({"a move over 48 px that leaves the nodes' cross extent is refused; the parent moves instead",
                     Layout{}.node(0, 0, 200).node(60, 1, 300).edge(0, 1),
                     {110, 60}});
    // The centres are at 100 and 148, so the child moves exactly 48 px to x = -50. That leaves the
    // extent, which began at -2, but the limit is inclusive.
    cases.push_back({"a move of 48 px may leave it", Layout{}.node(0, 0, 200).node(-2, 1, 300).edge(0, 1), {0, -50}});
    cases.push_back({"of two children the nearer claims the straight port",
                     Layout{}.node(0, 0).node(30, 1).node(-150, 2).edge(0, 1).edge(0, 2),
                     {0, 0, -150}});
    // The straight child keeps the centre port, which puts the other port 22 px to its right. The
    // child at 150 moves under that one and lands at x = 22.
    cases.push_back({"a child already straight under its parent keeps the straight port",
                     Layout{}.node(0, 0).node(150, 1).node(0, 2).edge(0, 1).edge(0, 2),
                     {0, 22, 0}});
    // The neighbour ends at -122 + 88 = -34. A child moved to 0 keeps exactly the 34 px required
    // between boxes.
    cases.push_back({"a neighbour 34 px from the way lets a child pass",
                     Layout{}.node(0, 0).node(40, 1).node(-122, 1).edge(0, 1),
                     {0, 0, -122}});
    // One pixel less room than in the case above: the neighbour ends at -33. The child cannot come
    // to the parent, so the parent goes to x = 40.
    cases.push_back({"a child blocked by a neighbour 33 px from the way has its parent moved over it",
                     Layout{}.node(0, 0).node(40, 1).node(-121, 1).edge(0, 1),
                     {40, 40, -121}});
    // The neighbour ends at x = 8 and blocks the child's way to 0. Moving the parent to 40 would
    // bend the edge from its own parent, which is straight, so the lower edge keeps its bend.
    cases.push_back({"a parent straight under its own parent stays",
                     Layout{}.node(0, 0).node(0, 1).node(40, 2).node(-80, 2).edge(0, 1).edge(1, 2),
                     {0, 0, 40, -80}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boxes = c.layout.straightened();
        // xs covers the nodes alone, while boxes also holds the entry for the root behind them.
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_EQ(boxes[i].x, c.xs[i]) << "node " << i;
    }
}

// Straightening tries a move, counts the group conflicts and takes the move back if there are
// more. Undoing has to restore the saved values, since moving back by arithmetic could leave
// rounding errors.
TEST(QuenzStraightening, AMoveThatRaisesGroupConflictsIsUndoneBitForBit)
{
    // Moving v 40 px left under p would bring it within 6 px of the group around u, whose
    // wide title stretches its box to x = 2; p itself stays, straight under its own parent g.
    auto layout = Layout{}.node(0, 0).node(0, 1).node(40, 2).node(-122, 2).edge(0, 1).edge(1, 2).group({3}, 120);
    const auto items = layout.item_parents();
    auto before = layout.boxes;
    // Builds the expected result by hand: the same item layout and the same group pass that
    // straightened() runs first, without the straightening itself.
    before.resize(items.size() + 1);
    const std::vector<Insets> insets(1);
    const std::vector<float> offsets(1, 0);
    group_boxes(before, 4, items, layout.title_widths, insets, offsets, false);
    // Guards the setup. The title makes the group 120 + 8 + 32 = 160 px wide around u's centre at
    // -78, so it ends at 2. If that width rule changed, the move would no longer cause a conflict
    // and the test would prove nothing.
    ASSERT_EQ(before[4].x + before[4].w, 2);

    const auto after = layout.straightened();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Compares bit patterns because == treats 0 and -0 as equal, and a move that is undone by
        // arithmetic could leave such a difference.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(after[i].x), std::bit_cast<std::uint32_t>(before[i].x));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(after[i].y), std::bit_cast<std::uint32_t>(before[i].y));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(after[i].w), std::bit_cast<std::uint32_t>(before[i].w));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(after[i].h), std::bit_cast<std::uint32_t>(before[i].h));
    }

    // Without the group the same move is made.
    EXPECT_EQ(Layout{}.node(0, 0).node(0, 1).node(40, 2).node(-122, 2).edge(0, 1).edge(1, 2).straightened()[2].x, 0);
}

TEST(QuenzPorts, OffsetsKeepTheirMarginAndStraightenAnAlignedEdge)
{
    struct Case {
        std::string name;
        float length;
        std::vector<PortEntry> entries;
        std::vector<float> offsets;
    };
    // Each entry holds a position and a distance. Ports are at most 22 px apart and stay 12 px
    // from the ends of the side: 40 px leaves 16, so three ports step by 8, and below 24 px
    // nothing is left. An aligned entry shifts the whole row until its own port is at the centre.
    // On 68 px, -22 is exactly 12 px from the end at -34 and passes; on 40 px the shift would put
    // a port at -16, past the limit of -8.
    const std::vector<Case> cases = {
        {"three on 88 px are 22 px apart", 88, {{-100, 1}, {5, 1}, {100, 1}}, {-22, 0, 22}},
        {"three on 40 px step by 8", 40, {{-100, 1}, {5, 1}, {100, 1}}, {-8, 0, 8}},
        {"a side under 24 px puts all at the centre", 20, {{-100, 1}, {100, 1}}, {0, 0}},
        {"one port is at the centre", 88, {{30, 1}}, {0}},
        {"the second aligned moves to the centre", 88, {{-100, 1}, {0.5f, 1}}, {-22, 0}},
        {"of two aligned the nearer wins", 88, {{0, 9}, {0, 4}}, {-22, 0}},
        {"of two aligned at equal distance the first wins", 88, {{0, 4}, {0, 4}}, {0, 22}},
        {"a shift that just keeps every port within the margin is made", 68, {{-100, 1}, {0, 1}}, {-22, 0}},
        {"a shift that would push a port past the margin is not made", 40, {{-100, 1}, {-50, 1}, {0, 1}}, {-8, 0, 8}},
        {"no entries", 88, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port_offsets(0, c.length, c.entries), c.offsets);
    }
}

TEST(QuenzGroupConflicts, UnrelatedItemsNearAGroupAndEdgesThroughTitlesCount)
{
    // Items: nodes first, then the groups, all parents given; the root is the last index.
    struct Case {
        std::string name;
        std::vector<Rect> boxes;
        std::vector<std::size_t> parents;
        std::size_t nodes;
        std::vector<float> title_widths;
        unsigned conflicts;
    };
    // Covers x and y from 0 to 200, so the distances can be read straight from the other boxes: x
    // = 205 is 5 px off its right edge.
    const Rect group{0, 0, 200, 200};
    // A parent equal to the number of items is the root, so {2, 2} makes two items unrelated and
    // {1, 2} puts item 0 into group 1. Borders that only touch do not count: the node 6 px off is
    // free, and moving the inner node down from y = 50 to 56 is enough to end its conflict with
    // the title. Two overlapping groups count once from each side.
    const std::vector<Case> cases = {
        {"an unrelated node 5 px off the right edge", {{205, 100, 40, 20}, group}, {2, 2}, 1, {0}, 1},
        {"one exactly 6 px off only touches", {{206, 100, 40, 20}, group}, {2, 2}, 1, {0}, 0},
        {"a node inside does not count", {{150, 100, 40, 20}, group}, {1, 2}, 1, {0}, 0},
        {"two unrelated overlapping groups count twice", {group, {100, 100, 200, 200}}, {2, 2}, 0, {0, 0}, 2},
        {"a group inside another does not count", {group, {50, 60, 100, 100}}, {2, 0}, 0, {0, 0}, 0},
        {"a node inside whose edge zone reaches the title", {{30, 50, 40, 20}, group}, {1, 2}, 1, {20}, 1},
        {"an edge zone that only touches the title zone", {{30, 56, 40, 20}, group}, {1, 2}, 1, {20}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(group_conflicts(c.boxes, c.parents, c.nodes, c.title_widths, false), c.conflicts);
    }
}

// Every coordinate of the scene, for comparing placements bit for bit.
std::uint64_t digest(const Scene& scene)
{
    // A 64-bit FNV-1a hash. Each value goes in byte by byte, lowest first, so the digest does not
    // depend on the machine's byte order. Working on the bits makes a change in the last place
    // visible, and even a zero that changes sign.
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&](float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (bits >> shift) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    // The order of the lists and of the four fields is part of the digest. Changing it changes the
    // stored values in the test on equal bits.
    for (const auto* boxes : {&scene.nodes, &scene.groups, &scene.titles})
        for (const auto& box : *boxes)
            for (const auto value : {box.x, box.y, box.w, box.h})
                add(value);
    add(scene.size.width);
    add(scene.size.height);
    return hash;
}

// Catches NaN as well as infinities. Comparing two placements would not be enough for that, since
// both could hold the same bad value.
bool finite(const Scene& scene)
{
    for (const auto* boxes : {&scene.nodes, &scene.groups, &scene.titles})
        for (const auto& box : *boxes)
            for (const auto value : {box.x, box.y, box.w, box.h})
                if (!std::isfinite(value))
                    return false;
    return std::isfinite(scene.size.width) && std::isfinite(scene.size.height);
}

TEST(QuenzPlacement, HostileGraphsArePlacedWithFiniteCoordinates)
{
    struct Case {
        std::string name;
        Chart chart;
    };
    std::vector<Case> cases;
    {
        Chart chart;
        chart.nodes({"a", "b"});
        // Groups 0 to 62 are empty and only the innermost holds a, so each outer group gets its
        // extent through the whole chain.
        for (std::size_t k = 0; k < 64; ++k)
            chart.group(k == 63 ? std::vector<std::string>{"a"} : std::vector<std::string>{},
                        k == 0 ? std::nullopt : std::optional<std::size_t>(k - 1), 40);
        chart.edge("a", "b");
        cases.push_back({"64 groups nested in one chain", chart});
    }
    {
        auto chart = Chart{}.nodes({"a", "b"});
        for (int e = 0; e < 1024; ++e)
            chart.edge("a", "b", {30, 20});
        cases.push_back({"1024 parallel edges", chart});
    }
    {
        Chart chart;
        for (int i = 0; i < 256; ++i)
            chart.node("n" + std::to_string(i), 40 + static_cast<float>(i % 7), 20);
        for (int e = 0; e < 1024; ++e) {
            // from runs from 255 down to 1 and is never 0, so the modulo on the next line is
            // defined. It also keeps to below from, which makes each edge point backwards in
            // declaration order.
            const auto from = 255 - e % 255;
            const auto to = (from * 13 + e) % from;
            chart.edge("n" + std::to_string(from), "n" + std::to_string(to));
        }
        cases.push_back({"every edge points backwards", chart});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = c.chart.placed();
        EXPECT_TRUE(finite(placed.scene));
        // An empty Placement would pass the check for finite values, so the number of boxes is
        // compared as well.
        EXPECT_EQ(placed.scene.nodes.size(), c.chart.graph.nodes.size());
    }
}

// 60 nodes in nested groups, with cycles, labels and nodes of several sizes.
Chart sixty_nodes(Direction direction)
{
    Chart chart;
    chart.direction(direction);
    // Widths go up in steps of 1.25 px and heights in thirds of a pixel. Thirds have no exact
    // float value, so the sums downstream have to round, and a different order of additions can
    // show in the digest.
    for (int i = 0; i < 60; ++i)
        chart.node("n" + std::to_string(i), 40 + static_cast<float>(i * 37 % 90) * 1.25f,
                   25 + static_cast<float>(i * 11 % 30) / 3);
    // One ring through all 60 nodes forms the long cycle. Each third node adds an edge to (7i + 5)
    // mod 60, and each eighth an invisible one to (i + 50) mod 60: from n0 to n50, from n16 to n6.
    for (int i = 0; i < 60; ++i) {
        chart.edge("n" + std::to_string(i), "n" + std::to_string((i + 1) % 60),
                   {static_cast<float>(i % 5) * 13, 18.5f});
        if (i % 3 == 0)
            chart.edge("n" + std::to_string(i), "n" + std::to_string((i * 7 + 5) % 60));
        if (i % 8 == 0)
            chart.edge("n" + std::to_string(i), "n" + std::to_string((i + 50) % 60), {}, EdgeStyle::Invisible);
    }
    chart.group({"n1", "n2", "n3"}, std::nullopt, 70.5f);
    // Parents are indices in the order of these calls: this group lies in the first, the fourth in
    // the third and the fifth in the fourth. n12 and n13 are listed both in the third group and in
    // the one nested in it.
    chart.group({"n4", "n5"}, 0, 33.3f);
    chart.group({"n10", "n11", "n12", "n13"}, std::nullopt, 120);
    chart.group({"n12", "n13", "n14"}, 2, 10);
    chart.group({"n20"}, 3, 55.25f);
    chart.group({}, std::nullopt, 80);
    chart.group({"n40", "n41", "n47"}, std::nullopt, 12);
    return chart;
}

TEST(QuenzPlacement, TheSameChartGivesTheSameBitsEveryTimeAndOnEveryThread)
{
    // Digests of accepted placements. The comparisons between runs only show that the result is
    // repeatable; these also catch a change of the layout itself, down to the last bit.
    const std::vector<std::pair<Direction, std::uint64_t>> kept = {
        {Direction::TopDown, 4206677784054010817ull},
        {Direction::BottomUp, 12943474014077201793ull},
        {Direction::LeftRight, 12736832128878758435ull},
        {Direction::RightLeft, 16683637484970178095ull},
    };
    for (const auto& [direction, expected] : kept) {
        SCOPED_TRACE(static_cast<int>(direction));
        const auto chart = sixty_nodes(direction);
        const auto first = chart.placed();
        // The threads share the const chart, but each writes to its own result. Both are joined
        // before the results are read, so nothing is read while it is being written.
        Placement on_one;
        Placement on_other;
        std::thread one([&] { on_one = *chart.place(); });
        std::thread other([&] { on_other = *chart.place(); });
        one.join();
        other.join();
        EXPECT_EQ(digest(chart.placed().scene), digest(first.scene));
        EXPECT_EQ(digest(on_one.scene), digest(first.scene));
        EXPECT_EQ(digest(on_other.scene), digest(first.scene));
        EXPECT_TRUE(finite(first.scene));
        EXPECT_EQ(digest(first.scene), expected);
    }
}

using shapes::Point;

// Sides are numbered clockwise from the top. The numbers also serve as indices into the list of
// stub spots in the blocked side test.
constexpr int top_side = 0;
constexpr int right_side = 1;
constexpr int bottom_side = 2;
constexpr int left_side = 3;

// A scene laid out by hand, so that routing is checked against exact boxes.
struct Board {
    // Per node: graph.nodes and scene.nodes. Per edge: graph.edges, endpoints, label_sizes and
    // scene.routes. Per group: the group lists of the scene, group_parents and members. The
    // builder methods keep the lists of each kind equally long.
    parse::FlowGraph graph;
    Scene scene;
    std::vector<Endpoints> endpoints;
    std::vector<layout::Size> label_sizes;
    std::vector<std::optional<std::size_t>> group_parents;
    std::vector<std::vector<std::size_t>> members;
    bool horizontal = false;
    bool reversed = false;

    Board& node(std::string id, Rect box, parse::NodeShape shape = parse::NodeShape::Rect)
    {
        graph.nodes.push_back({std::move(id), "", shape});
        scene.nodes.push_back(box);
        return *this;
    }
    // The edge just added, for changing its label text, arrows or style.
    parse::FlowEdge& edge(std::size_t from, std::size_t to, layout::Size label = {})
    {
        parse::FlowEdge edge;
        // The ends are indices and are looked up at once, so both nodes must have been added
        // before the edge.
        edge.from = graph.nodes[from].id;
        edge.to = graph.nodes[to].id;
        graph.edges.push_back(std::move(edge));
        endpoints.push_back({from, to});
        label_sizes.push_back(label);
        // Routing writes its result into this slot, so the scene needs one empty route per edge
        // beforehand.
        scene.routes.emplace_back();
        // The reference points into graph.edges and is valid until the next call of edge(), which
        // may move the vector. It returns the edge and not the board, so it can only end a chain
        // of calls.
        return graph.edges.back();
    }
    Board& group(Rect box, Rect title, std::vector<std::size_t> nodes, std::optional<std::size_t> parent = {})
    {
        scene.groups.push_back(box);
        scene.titles.push_back(title);
        scene.insets.emplace_back();
        group_parents.push_back(parent);
        members.push_back(std::move(nodes));
        return *this;
    }
    // Items start under the root, n + g. Group parents are shifted by n to become item indices,
    // and a node listed in two groups stays with the later one. With two nodes and one group
    // around both the result is {2, 2, 3}.
    std::vector<std::size_t> parents() const
    {
        const auto n = scene.nodes.size();
        const auto g = scene.groups.size();
        std::vector<std::size_t> parents(n + g, n + g);
        for (std::size_t k = 0; k < g; ++k) {
            parents[n + k] = group_parents[k] ? n + *group_parents[k] : n + g;
            for (const auto node : members[k])
                parents[node] = n + k;
        }
        return parents;
    }
    // Routes in place: the scene holds the routes afterwards, and its boxes may have been shifted.
    // The result carries the insets the groups ask for, or the error. The budget limits the search
    // work of the whole run.
    Result<std::vector<Insets>> route(std::size_t budget = 500000)
    {
        return route_edges(graph, endpoints, parents(), label_sizes, horizontal, reversed, scene, budget);
    }
    const std::vector<Point>& points(std::size_t edge) const { return scene.routes[edge].points; }
};

// Compares a single coordinate per side, in the order top, right, bottom, left. A corner therefore
// counts as top or bottom, and a point level with the top edge counts as top even far beside the
// box. It is meant for points known to lie on the outline; -1 means no side matched.
int side_of(const Rect& box, Point p)
{
    const auto at = [](float a, float b) { return std::abs(a - b) < 0.01f; };
    if (at(p.y, box.y))
        return top_side;
    if (at(p.x, box.x + box.w))
        return right_side;
    if (at(p.y, box.y + box.h))
        return bottom_side;
    if (at(p.x, box.x))
        return left_side;
    return -1;
}

bool any_crosses(std::span<const Point> points, const Rect& box)
{
    // Writing i + 1 < size() instead of i < size() - 1 matters for an empty list, where the
    // subtraction would wrap round to a huge number.
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        if (crosses(box, points[i], points[i + 1]))
            return true;
    return false;
}

TEST(QuenzRouting, EndsLeaveBySidesThatFollowTheFlow)
{
    struct Case {
        const char* name;
        bool horizontal;
        bool reversed;
        Rect source;
        Rect target;
        int source_side;
        int target_side;
    };
    // Forward edges leave along the flow and enter from the opposite side. Back edges use one side
    // for both ends, the one facing away from the target, so that they loop round outside: a
    // target to the right gives left and left. Ends in one layer use the sides facing each other.
    // Half a pixel of rank difference still counts as the same layer, while 1 px is already
    // treated as back.
    const std::vector<Case> cases = {
        {"forward TB", false, false, {100, 100, 88, 43}, {100, 300, 88, 43}, bottom_side, top_side},
        {"forward BT", false, true, {100, 300, 88, 43}, {100, 100, 88, 43}, top_side, bottom_side},
        {"forward LR", true, false, {100, 100, 88, 43}, {400, 100, 88, 43}, right_side, left_side},
        {"forward RL", true, true, {400, 100, 88, 43}, {100, 100, 88, 43}, left_side, right_side},
        {"back TB, target to the right", false, false, {100, 300, 88, 43}, {400, 100, 88, 43}, left_side, left_side},
        {"back TB, target to the left", false, false, {400, 300, 88, 43}, {100, 100, 88, 43}, right_side, right_side},
        {"back TB, target straight above",
         false,
         false,
         {100, 300, 88, 43},
         {100, 100, 88, 43},
         right_side,
         right_side},
        {"a rank difference of exactly 1 is back",
         false,
         false,
         {100, 100, 88, 43},
         {300, 101, 88, 43},
         left_side,
         left_side},
        {"back BT, target to the right", false, true, {100, 100, 88, 43}, {400, 300, 88, 43}, left_side, left_side},
        {"back LR, target lower", true, false, {400, 100, 88, 43}, {100, 300, 88, 43}, top_side, top_side},
        {"back LR, target higher", true, false, {400, 300, 88, 43}, {100, 100, 88, 43}, bottom_side, bottom_side},
        {"same layer TB, target to the right",
         false,
         false,
         {100, 100, 88, 43},
         {300, 100.5f, 88, 43},
         right_side,
         left_side},
        {"same layer TB, target to the left",
         false,
         false,
         {300, 100, 88, 43},
         {100, 100, 88, 43},
         left_side,
         right_side},
        // Own nodes keep only 10 px: the stubs of nodes 36 px apart are free.
        {"same layer TB, 36 px apart", false, false, {100, 100, 88, 43}, {224, 100, 88, 43}, right_side, left_side},
        {"same layer LR, target lower", true, false, {100, 100, 88, 43}, {100.5f, 300, 88, 43}, bottom_side, top_side},
        {"same layer LR, target higher", true, false, {100, 300, 88, 43}, {100, 100, 88, 43}, top_side, bottom_side},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.horizontal = c.horizontal;
        board.reversed = c.reversed;
        board.node("A", c.source).node("B", c.target).edge(0, 1);
        // On failure the message comes from a second run, which reports its own error. The
        // streamed part is evaluated only then.
        ASSERT_TRUE(board.route()) << board.route().error().message;
        EXPECT_EQ(side_of(board.scene.nodes[0], board.points(0).front()), c.source_side);
        EXPECT_EQ(side_of(board.scene.nodes[1], board.points(0).back()), c.target_side);
    }
}

TEST(QuenzRouting, ASelfLoopIsASmallLoopBesideItsNode)
{
    Board board;
    board.node("A", {100, 100, 88, 43}).edge(0, 0);
    ASSERT_TRUE(board.route());
    // Two ports 9.5 px above and below the right side's centre, the stubs 22 px out.
    EXPECT_EQ(board.points(0), (std::vector<Point>{{188, 112}, {210, 112}, {210, 131}, {188, 131}}));
    EXPECT_TRUE(board.scene.routes[0].sharp_corners.empty());
}

TEST(QuenzRouting, ABlockedStubSpotMovesTheEndToTheFirstFreeSide)
{
    // The stub spots of a 88 × 43 box at (100, 100); a 4 px group there blocks only the spot, not
    // the stubs 9.5 or 11 px beside it.
    const std::vector<Point> spots = {{144, 78}, {210, 121.5f}, {144, 165}, {78, 121.5f}};
    struct Case {
        const char* name;
        bool horizontal;
        std::vector<int> blocked;
        int side;
    };
    // These cases show the order of preference. Top down it is right, left, top, bottom; left to
    // right it starts with bottom, left, right. If no side is free, the first choice is kept and
    // the loop is still routed.
    const std::vector<Case> cases = {
        {"nothing blocked", false, {}, right_side},
        {"another side blocked", false, {left_side}, right_side},
        {"right blocked", false, {right_side}, left_side},
        {"right and left blocked", false, {right_side, left_side}, top_side},
        {"all but the bottom blocked", false, {right_side, left_side, top_side}, bottom_side},
        {"all four blocked keep the preferred side", false, {right_side, left_side, top_side, bottom_side}, right_side},
        {"LR, nothing blocked", true, {}, bottom_side},
        {"LR, bottom blocked", true, {bottom_side}, left_side},
        {"LR, bottom and left blocked", true, {bottom_side, left_side}, right_side},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.horizontal = c.horizontal;
        board.node("A", {100, 100, 88, 43}).edge(0, 0);
        for (const auto side : c.blocked) {
            const auto spot = spots[static_cast<std::size_t>(side)];
            // A 4 px box centred on the spot reaches only 2 px to each side, less than the
            // distance of the two loop stubs from it, so the route itself remains possible.
            const Rect box{spot.x - 2, spot.y - 2, 4, 4};
            board.group(box, box, {});
        }
        ASSERT_TRUE(board.route()) << board.route().error().message;
        EXPECT_EQ(side_of(board.scene.nodes[0], board.points(0).front()), c.side);
        EXPECT_EQ(side_of(board.scene.nodes[0], board.points(0).back()), c.side);
    }
}

// A at the top, B, D and C below it from left to right; 88 × 43 boxes.
Board fan()
{
    Board board;
    board.node("A", {200, 28, 88, 43})
        .node("B", {100, 200, 88, 43})
        .node("C", {300, 200, 88, 43})
        .node("D", {200, 200, 88, 43});
    return board;
}

TEST(QuenzRouting, EdgesSharingASideSpreadOverPortsAndThreeAlikeOnesBundle)
{
    {
        auto board = fan();
        board.edge(0, 1);
        board.edge(0, 2);
        ASSERT_TRUE(board.route());
        // A's bottom side is centred on x = 244. Two ports 22 px apart lie at 233 and 255, and the
        // left one goes to B, the target further left.
        EXPECT_EQ(board.points(0).front(), (Point{233, 71}));
        EXPECT_EQ(board.points(1).front(), (Point{255, 71}));
    }
    auto board = fan();
    board.edge(0, 1);
    board.edge(0, 2);
    board.edge(0, 3);
    ASSERT_TRUE(board.route());
    // One port at the bottom centre and a trunk to a split line 28 px down: 20 is shorter than
    // the stub.
    EXPECT_EQ(board.points(0), (std::vector<Point>{{244, 71}, {244, 99}, {144, 99}, {144, 200}}));
    EXPECT_EQ(board.points(1), (std::vector<Point>{{244, 71}, {244, 99}, {344, 99}, {344, 200}}));
    // D lies straight below A, so its route has no corner and runs through the split line.
    EXPECT_EQ(board.points(2), (std::vector<Point>{{244, 71}, {244, 200}}));
    // Only junctions strictly inside the split line stay sharp, not its ends.
    for (std::size_t e = 0; e < 3; ++e)
        EXPECT_EQ(board.scene.routes[e].sharp_corners, (std::vector<Point>{{244, 99}})) << e;
}

TEST(QuenzRouting, EdgesThatDifferInLabelArrowsOrStyleDoNotBundle)
{
    struct Case {
        const char* name;
        std::optional<std::string> label;
        void (*change)(parse::FlowEdge&);
    };
    // The change is made to the third edge alone. Since three alike edges are what bundles here,
    // one that differs leaves two alike and three separate ports.
    const std::vector<Case> cases = {
        {"a label on one", std::nullopt, [](parse::FlowEdge& e) { e.label = "x"; }},
        {"another label text", "x", [](parse::FlowEdge& e) { e.label = "y"; }},
        {"another start arrow", std::nullopt, [](parse::FlowEdge& e) { e.start = parse::ArrowKind::Circle; }},
        {"another end arrow", std::nullopt, [](parse::FlowEdge& e) { e.end = parse::ArrowKind::Cross; }},
        {"another style", std::nullopt, [](parse::FlowEdge& e) { e.style = EdgeStyle::Dotted; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = fan();
        board.edge(0, 1).label = c.label;
        board.edge(0, 2).label = c.label;
        board.edge(0, 3).label = c.label;
        c.change(board.graph.edges[2]);
        ASSERT_TRUE(board.route());
        // Ports follow the targets from left to right and not the edge order: B gets 244 - 22, D
        // the centre and C 244 + 22.
        EXPECT_EQ(board.points(0).front(), (Point{222, 71}));
        EXPECT_EQ(board.points(1).front(), (Point{266, 71}));
        EXPECT_EQ(board.points(2).front(), (Point{244, 71}));
        for (std::size_t e = 0; e < 3; ++e)
            EXPECT_TRUE(board.scene.routes[e].sharp_corners.empty());
    }
}

TEST(QuenzRouting, ABundleNoSplitDistanceFitsIsRoutedEdgeByEdgeFromItsPort)
{
    struct Case {
        const char* name;
        void (*change)(Board&);
        std::optional<Rect> kept_clear;
    };
    // kept_clear is the title chip grown by 5 px on each side, from {239, 101, 10, 16} to {234,
    // 96, 20, 26}. The second case has no title, so there is nothing to keep clear of.
    const std::vector<Case> cases = {
        // A title chip under A's stub covers every split point; its group lies far away.
        {"a title chip on the split line",
         [](Board& board) {
             board.group({600, 600, 40, 40}, {239, 101, 10, 16}, {});
         },
         Rect{234, 96, 20, 26}},
        // D sits beside A, a little lower: its branch would have to turn back up past the trunk.
        {"a branch that would turn back",
         [](Board& board) {
             board.scene.nodes[3] = {400, 34, 88, 43};
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = fan();
        c.change(board);
        board.edge(0, 1);
        board.edge(0, 2);
        board.edge(0, 3);
        ASSERT_TRUE(board.route()) << board.route().error().message;
        // The final margin may have moved the scene: the port is A's bottom centre.
        const auto& a = board.scene.nodes[0];
        for (std::size_t e = 0; e < 3; ++e) {
            SCOPED_TRACE(e);
            EXPECT_EQ(board.points(e).front(), (Point{centre_x(a), a.y + a.h}));
            // Through the shared stub, 22 px straight down.
            EXPECT_EQ(board.points(e)[1].x, centre_x(a));
            // At least 22 and not exactly 22: if the route goes on straight down after the stub,
            // the two pieces merge into one longer segment.
            EXPECT_GE(board.points(e)[1].y, a.y + a.h + 22);
            EXPECT_TRUE(board.scene.routes[e].sharp_corners.empty());
            if (c.kept_clear) {
                EXPECT_FALSE(any_crosses(board.points(e), *c.kept_clear));
            }
        }
    }
}

TEST(QuenzRouting, EndsAttachWhereTheLineMeetsTheShapesOutline)
{
    {
        // Ports 11 px either side of a diamond's bottom tip meet its lower edges.
        auto board = fan();
        board.graph.nodes[0].shape = parse::NodeShape::Diamond;
        board.edge(0, 1);
        board.edge(0, 2);
        ASSERT_TRUE(board.route());
        EXPECT_FLOAT_EQ(board.points(0).front().x, 233);
        // The tip is 21.5 px below the centre at y = 49.5 and the half width is 44. At 11 px to
        // the side the edge has risen by a quarter, so y = 49.5 + 21.5 × 0.75 = 65.625.
        EXPECT_NEAR(board.points(0).front().y, 65.625f, 0.01f);
        EXPECT_NEAR(board.points(1).front().y, 65.625f, 0.01f);
    }
    {
        Board board;
        board.node("A", {200, 28, 43, 43}, parse::NodeShape::Circle)
            .node("B", {100, 200, 88, 43})
            .node("C", {300, 200, 88, 43});
        board.edge(0, 1);
        board.edge(0, 2);
        ASSERT_TRUE(board.route());
        // 9.5 px beside the centre of a circle of radius 21.5.
        EXPECT_FLOAT_EQ(board.points(0).front().x, 212);
        EXPECT_NEAR(board.points(0).front().y, 49.5f + std::sqrt(21.5f * 21.5f - 9.5f * 9.5f), 0.05f);
    }
    {
        // Three stacked sheets: the back sheet's top edge is the box's top edge.
        Board board;
        board.node("A", {100, 28, 88, 43}).node("B", {100, 200, 88, 43}, parse::NodeShape::Documents);
        board.edge(0, 1);
        ASSERT_TRUE(board.route());
        EXPECT_EQ(board.points(0).back(), (Point{144, 200}));
    }
}

TEST(QuenzSearch, RoutesGoAroundObstaclesTheSameWayEveryRun)
{
    const std::vector<Rect> obstacles = {{90, -20, 20, 40}};
    SearchBudget budget(100000);
    const auto first = route(obstacles, {}, budget, {0, 0}, {200, 0});
    ASSERT_TRUE(first);
    EXPECT_FALSE(any_crosses(*first, obstacles[0]));
    EXPECT_EQ(first->front(), (Point{0, 0}));
    EXPECT_EQ(first->back(), (Point{200, 0}));
    // Over and under cost the same; the smaller state index, the upper row, wins.
    EXPECT_EQ(*first, (std::vector<Point>{{0, 0}, {0, -20}, {200, -20}, {200, 0}}));
    // Each run gets a fresh budget, since the first search has used up part of its own. Equal
    // costs must be settled by a fixed rule, or the route could change from run to run.
    for (int run = 0; run < 3; ++run) {
        SearchBudget again(100000);
        EXPECT_EQ(route(obstacles, {}, again, {0, 0}, {200, 0}), first);
    }
}

TEST(QuenzSearch, RoutesBesideAGroupBorderKeepTwelvePixelsAway)
{
    // The start and end are at x = 105, so a straight line would run 5 px inside the left border
    // at x = 100. Soft boxes may be entered, unlike obstacles, but running close along their
    // border costs more.
    const std::vector<Rect> soft = {{100, 0, 200, 100}};
    SearchBudget budget(100000);
    const auto path = route({}, soft, budget, {105, -50}, {105, 150});
    ASSERT_TRUE(path);
    bool in_lane = false;
    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
        const auto a = (*path)[i];
        const auto b = (*path)[i + 1];
        // Horizontal pieces are skipped: they cross the border or run outside, and the check is
        // about running alongside it.
        if (a.x != b.x)
            continue;
        const auto low = std::min(a.y, b.y);
        const auto high = std::max(a.y, b.y);
        // The lane lies 12 px inside the border, at x = 112, and one segment has to follow it over
        // the full height of the box from 0 to 100. Anything closer than 8 px beside the box fails
        // the check below.
        if (a.x == 112 && low <= 0 && high >= 100)
            in_lane = true;
        EXPECT_FALSE(std::abs(a.x - 100) < 8 && low < 100 && high > 0) << a.x;
    }
    EXPECT_TRUE(in_lane);
}

TEST(QuenzSearch, GridLinesCloserThanAThousandthMerge)
{
    // Measures the size of the grid from outside. Each box edge adds grid lines and more lines
    // mean more states to expand, so the budget spent tells whether two lines became one.
    const auto expansions = [](std::vector<Rect> obstacles) {
        SearchBudget budget(100000);
        EXPECT_TRUE(route(obstacles, {}, budget, {0, 0}, {100, 0}));
        return 100000 - budget.remaining();
    };
    const Rect box{50, 30, 10, 10};
    const auto alone = expansions({box});
    // A shift of 0.0005 px adds no line and costs exactly the same. A shift of 0.05 px adds lines
    // of its own and costs more.
    EXPECT_EQ(expansions({box, {50.0005f, 30, 10, 10}}), alone);
    EXPECT_GT(expansions({box, {50.05f, 30, 10, 10}}), alone);
}

TEST(QuenzSearch, EndsInsideAnObstacleHaveNoRoute)
{
    struct Case {
        const char* name;
        Point start;
        Point end;
        bool found;
    };
    const Rect box{50, -20, 40, 40};
    // The border does not count as inside, nor does a point 0.005 px past it. Ports lie on box
    // edges, and rounding could otherwise leave them without a route.
    const std::vector<Case> cases = {
        {"start inside", {60, 0}, {200, 0}, false},
        {"end inside", {0, 0}, {60, 0}, false},
        {"start on the border", {50, 0}, {0, 0}, true},
        {"start within the tolerance of the border", {50.005f, 0}, {0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchBudget budget(100000);
        const std::vector<Rect> obstacles = {box};
        EXPECT_EQ(route(obstacles, {}, budget, c.start, c.end).has_value(), c.found);
    }
}

TEST(QuenzSearch, ABudgetThatRunsOutEndsTheSearch)
{
    SearchBudget budget(3);
    EXPECT_FALSE(route({}, {}, budget, {0, 0}, {100, 100}));
    EXPECT_EQ(budget.remaining(), 0u);
    // Start and end are the same here, yet the spent budget still stops the search. One budget
    // object can therefore be passed on through several searches without a check in between.
    EXPECT_FALSE(route({}, {}, budget, {0, 0}, {0, 0}));
}

TEST(QuenzSearch, SimplifyDropsRepeatsAndStraightRunsButKeepsTurns)
{
    struct Case {
        const char* name;
        std::vector<Point> points;
        std::vector<Point> expected;
    };
    // A point is dropped only if the line goes on in the same direction, within a small tolerance.
    // In the turn-back case all three points lie on one line, but the direction changes at (0,
    // 10), and dropping that point would shorten the path.
    const std::vector<Case> cases = {
        {"repeated points", {{0, 0}, {0, 0}, {0, 10}, {0, 10}}, {{0, 0}, {0, 10}}},
        {"straight through", {{0, 0}, {0, 5}, {0, 10}, {5, 10}, {10, 10}}, {{0, 0}, {0, 10}, {10, 10}}},
        {"within the tolerance", {{0, 0}, {0.005f, 5}, {0, 10}}, {{0, 0}, {0, 10}}},
        {"a turn-back stays", {{0, 0}, {0, 10}, {0, 5}}, {{0, 0}, {0, 10}, {0, 5}}},
        {"corners stay", {{0, 0}, {0, 10}, {10, 10}, {10, 20}}, {{0, 0}, {0, 10}, {10, 10}, {10, 20}}},
        {"a single point", {{3, 4}, {3, 4}}, {{3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto points = c.points;
        simplify(points);
        EXPECT_EQ(points, c.expected);
    }
}

// Compares the index with a plain loop over all obstacles for each single step of the grid. The
// seed is fixed, so a failing round can be run again with the same boxes.
TEST(QuenzSearch, TheBlockedMoveIndexAnswersAsTheScanOfEveryObstacle)
{
    std::mt19937 random(20261228);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::uniform_real_distribution<float> coordinate(0, 400);
        std::vector<float> xs;
        std::vector<float> ys;
        for (int i = 0; i < 30; ++i) {
            xs.push_back(std::round(coordinate(random)));
            ys.push_back(std::round(coordinate(random)));
        }
        std::vector<Rect> obstacles;
        for (int i = 0; i < 12; ++i) {
            // Edges on grid lines, beside them within the tolerance, or anywhere.
            const auto pick = [&](const std::vector<float>& lines) {
                const auto base = lines[random() % lines.size()];
                // The nudges aim at the tolerance: 0 lies on the line, 0.005 px on either side
                // within it and 0.02 px outside. The last choice moves the edge by up to 10 px, to
                // anywhere between the lines.
                const float nudges[] = {0, 0.005f, -0.005f, 0.02f, coordinate(random) / 40};
                return base + nudges[random() % 5];
            };
            const auto x0 = pick(xs);
            const auto x1 = pick(xs);
            const auto y0 = pick(ys);
            const auto y1 = pick(ys);
            // Both corners are drawn independently, so min and abs turn them into a proper box.
            // Two equal picks give a box of no width or height, which the index has to treat as
            // the scan does.
            obstacles.push_back({std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)});
        }
        // The index is given ascending grid lines without repeats. Sorting comes after the
        // obstacles are drawn, because pick chooses from these same lists.
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        BlockedMoves index;
        index.rebuild(xs, ys, obstacles);
        const auto scan = [&](Point a, Point b) {
            return std::any_of(obstacles.begin(), obstacles.end(), [&](const Rect& box) { return crosses(box, a, b); });
        };
        for (std::size_t c = 0; c < xs.size(); ++c)
            for (std::size_t r = 0; r < ys.size(); ++r) {
                if (r + 1 < ys.size()) {
                    // The argument orders differ: vertical takes the column first and horizontal
                    // the row first. Each names the step from that point to the next, which is why
                    // the last row and the last column are left out.
                    ASSERT_EQ(index.vertical(c, r), scan({xs[c], ys[r]}, {xs[c], ys[r + 1]})) << c << " " << r;
                }
                if (c + 1 < xs.size()) {
                    ASSERT_EQ(index.horizontal(r, c), scan({xs[c], ys[r]}, {xs[c + 1], ys[r]})) << c << " " << r;
                }
            }
    }
}

TEST(QuenzRouting, OneBudgetServesEverySearchOfARoutingRun)
{
    const auto board = [] {
        Board board;
        board.node("A", {100, 28, 88, 43})
            .node("B", {100, 300, 88, 43})
            .node("C", {300, 28, 88, 43})
            .node("D", {300, 300, 88, 43});
        board.edge(0, 1);
        board.edge(2, 3);
        return board;
    };
    // Raising the budget one expansion at a time: first A → B cannot be routed, then C → D, the
    // next edge still needing a search, then both fit.
    std::vector<std::string> outcomes;
    std::size_t enough = 0;
    // The loop ends at the first budget that suffices. Zero can mark that none was found, because
    // with a budget of 0 the first edge already fails.
    for (std::size_t budget = 0; budget < 5000 && enough == 0; ++budget) {
        auto b = board();
        const auto result = b.route(budget);
        const auto outcome = result ? std::string("routed") : result.error().message;
        // Only changes of the outcome are recorded, so the list shows the sequence of stages and
        // not how many budgets each one lasted.
        if (outcomes.empty() || outcomes.back() != outcome)
            outcomes.push_back(outcome);
        if (result)
            enough = budget;
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"could not route edge A \u2192 B", "could not route edge C \u2192 D",
                                                  "routed"}));
    // Each run starts afresh: the same budget suffices again.
    auto again = board();
    EXPECT_TRUE(again.route(enough));
}

TEST(QuenzRouting, AnInvisibleEdgeHasNoRouteNoPortAndNoLabel)
{
    auto board = fan();
    board.edge(0, 1);
    board.edge(0, 2, {30, 20}).style = EdgeStyle::Invisible;
    ASSERT_TRUE(board.route());
    EXPECT_EQ(board.scene.routes[1], Route{});
    // The visible edge has A's bottom side to itself.
    EXPECT_EQ(board.points(0).front(), (Point{244, 71}));
}

TEST(QuenzLabels, ALabelSitsOnTheLongestSegmentAlongTheFlowWhereItIsFree)
{
    const std::vector<Point> line = {{100, 0}, {100, 200}};
    // A 2 × 2 box centred on a point, just enough to make one label position unusable without
    // touching the others.
    const auto dot = [](float x, float y) { return Rect{x - 1, y - 1, 2, 2}; };
    struct Case {
        const char* name;
        std::vector<Point> points;
        bool horizontal;
        std::vector<Rect> obstacles;
        float width;
        float height;
        std::optional<Rect> expected;
    };
    // The order tried on a segment is the middle, the first quarter, the third quarter, then 6 px
    // beside it on the right and on the left: 100 + 6 = 106 and 100 - 6 - 40 = 54. A segment along
    // the flow goes before a longer one across it. A segment shorter than the label is tried only
    // after that, so the 25 px high label goes beside the 20 px line at y = 10 - 12.5 = -2.5.
    const std::vector<Case> cases = {
        {"the midpoint", line, false, {}, 40, 20, Rect{80, 90, 40, 20}},
        {"the first quarter", line, false, {dot(100, 100)}, 40, 20, Rect{80, 40, 40, 20}},
        {"the third quarter", line, false, {dot(100, 100), dot(100, 50)}, 40, 20, Rect{80, 140, 40, 20}},
        {"beside, to the right",
         line,
         false,
         {dot(100, 100), dot(100, 50), dot(100, 150)},
         40,
         20,
         Rect{106, 90, 40, 20}},
        {"beside, to the left",
         line,
         false,
         {dot(100, 100), dot(100, 50), dot(100, 150), {130, 0, 2, 200}},
         40,
         20,
         Rect{54, 90, 40, 20}},
        {"along the flow first, vertical", {{0, 0}, {300, 0}, {300, 50}}, false, {}, 40, 20, Rect{280, 15, 40, 20}},
        {"along the flow first, horizontal", {{0, 0}, {300, 0}, {300, 50}}, true, {}, 40, 20, Rect{130, -10, 40, 20}},
        {"too short a segment only in the second pass",
         {{100, 0}, {100, 20}},
         false,
         {},
         60,
         25,
         Rect{106, -2.5f, 60, 25}},
        {"one point", {{100, 0}}, false, {}, 40, 20, std::nullopt},
        {"nowhere free", line, false, {{-500, -500, 1200, 1200}}, 40, 20, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_label(c.points, c.obstacles, c.horizontal, c.width, c.height), c.expected);
    }
}

TEST(QuenzLabels, LabelsKeepApartAndABundleSharesOne)
{
    {
        // Side by side, 50 px apart, on 98 px segments: the second label's quarter points would
        // come 4.5 px from the first label, so it moves aside instead.
        Board board;
        board.node("A", {100, 28, 40, 43})
            .node("B", {100, 169, 40, 43})
            .node("C", {150, 28, 40, 43})
            .node("D", {150, 169, 40, 43});
        board.edge(0, 1, {80, 20});
        board.edge(2, 3, {80, 20});
        ASSERT_TRUE(board.route()) << board.route().error().message;
        EXPECT_EQ(board.scene.routes[0].label, (Rect{80, 110, 80, 20}));
        // The second edge runs at x = 170, so a label on it would start at 130 and overlap the
        // first, which ends at 160. Beside the line it starts at 170 + 6 = 176.
        EXPECT_EQ(board.scene.routes[1].label, (Rect{176, 110, 80, 20}));
    }
    {
        auto board = fan();
        for (const std::size_t target : {1, 2, 3})
            board.edge(0, target, {30, 20}).label = "go";
        ASSERT_TRUE(board.route());
        // Three alike edges form a bundle, and the first of them carries the label for all three.
        EXPECT_TRUE(board.scene.routes[0].label);
        EXPECT_FALSE(board.scene.routes[1].label);
        EXPECT_FALSE(board.scene.routes[2].label);
    }
    {
        Board board;
        board.node("A", {100, 28, 88, 43}).node("B", {100, 300, 88, 43});
        // The label is 2000 px high and the line runs through the space between the two nodes, so
        // each position would hit a box. The error names the edge by its node ids.
        board.edge(0, 1, {10, 2000});
        const auto result = board.route();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "could not place label on edge A \u2192 B");
    }
}

TEST(QuenzInsets, AGroupReportsTheRoomItsRoutesNeedAndGrowsWhereThatIsSafe)
{
    struct Case {
        const char* name;
        bool near_node;
        bool route_from_outside;
        bool enlarged;
    };
    const std::vector<Case> cases = {
        {"alone", false, false, true},
        {"an unrelated node would come within 16 px", true, false, false},
        {"a route between outside nodes would cross it", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.nodes = {{150, 150, 40, 20}, {150, 250, 40, 20}, {20, 20, 10, 10}, {20, 400, 10, 10}};
        // This node ends at x = 70. The enlarged group would start at 82.5, only 12.5 px away, so
        // it must not grow.
        if (c.near_node)
            scene.nodes[2] = {50, 150, 20, 20};
        scene.groups = {{100, 100, 200, 200}};
        scene.titles = {{108, 107, 52, 16}};
        Route inside;
        // 9.5 px past the group's left edge: 17.5 px, rounded up to whole pixels.
        inside.points = {{170, 170}, {170, 180}, {90.5f, 180}, {90.5f, 240}, {170, 240}, {170, 250}};
        Route outside;
        // The long vertical piece at x = 95 belongs to a route between outside nodes. It clears
        // the group as it stands at 100, but would run inside the box enlarged to 82.5.
        if (c.route_from_outside)
            outside.points = {{25, 30}, {25, 40}, {95, 40}, {95, 390}, {25, 390}, {25, 400}};
        scene.routes = {inside, outside};
        const std::vector<Endpoints> endpoints = {{0, 1}, {2, 3}};
        // Nodes 0 and 1 are in the group, item 4. The other two nodes and the group itself are
        // under the root, item 5.
        const std::vector<std::size_t> parents = {4, 4, 5, 5, 5};
        const auto insets = enclose_routes(scene, endpoints, parents);
        // The request is the same in all three cases, whether or not the group could grow, so a
        // second placement can make the room that is missing now.
        EXPECT_EQ(insets, (std::vector<Insets>{{18, 0, 0, 0}}));
        if (c.enlarged) {
            // The box grows by the exact 17.5 px and only the reported inset is rounded up to 18.
            // The right edge stays at 300 and the title moves along with the left edge.
            EXPECT_EQ(scene.groups[0], (Rect{82.5f, 100, 217.5f, 200}));
            EXPECT_EQ(scene.titles[0], (Rect{90.5f, 107, 52, 16}));
        } else {
            EXPECT_EQ(scene.groups[0], (Rect{100, 100, 200, 200}));
            EXPECT_EQ(scene.titles[0], (Rect{108, 107, 52, 16}));
        }
    }
}

TEST(QuenzInsets, AGroupGrowsToKeepItsChildGroups16PixelsInside)
{
    Scene scene;
    scene.groups = {{100, 100, 200, 200}, {105, 150, 50, 50}};
    scene.titles = {{108, 107, 52, 16}, {113, 157, 20, 16}};
    const std::vector<std::size_t> parents = {2, 0};
    // The child's margin does not count as room the routes asked for.
    EXPECT_EQ(enclose_routes(scene, {}, parents), (std::vector<Insets>(2)));
    // The child starts at 105, so the parent has to start at 105 - 16 = 89. It gets 11 px wider,
    // and its title moves 11 px to the left.
    EXPECT_EQ(scene.groups[0], (Rect{89, 100, 211, 200}));
    EXPECT_EQ(scene.titles[0], (Rect{97, 107, 52, 16}));
    EXPECT_EQ(scene.groups[1], (Rect{105, 150, 50, 50}));
}

TEST(QuenzInsets, TheSecondPlacementMakesTheRoomTheFirstAskedFor)
{
    // B → A loops round the right of the group's nodes, on the lane 12 px outside its border.
    auto chart = Chart{}.nodes({"A", "B"});
    chart.edge("A", "B").edge("B", "A").group({"A", "B"});
    const auto unrouted = chart.placed().scene;
    const auto first = chart.routed();
    ASSERT_TRUE(first) << first.error().message;
    // The lane 12 px outside the border and 8 px of margin beyond the route make 20 px on the
    // right. The other sides need nothing.
    EXPECT_EQ(first->insets, (std::vector<Insets>{{0, 0, 20, 0}}));
    // Feeds the request of the first run back in. The second placement opens the room, the route
    // then fits inside the group, and the request drops to zero.
    chart.insets = first->insets;
    const auto second = chart.routed();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->groups[0].w, unrouted.groups[0].w + 20);
    EXPECT_EQ(second->insets, (std::vector<Insets>{{0, 0, 0, 0}}));
}

TEST(QuenzRouting, TheSceneShiftsToKeepItsMarginRoundEveryRoute)
{
    // B → A closes a cycle and loops round the left of B, the leftmost node.
    auto chart = Chart{}.nodes({"A", "B", "C"});
    chart.edge("A", "B").edge("A", "C").edge("B", "A");
    const auto unrouted = chart.placed().scene;
    const auto scene = chart.routed();
    ASSERT_TRUE(scene) << scene.error().message;
    // Measured on one node and then required of all three. Since y must not change, this shows the
    // scene moving as a whole and only along the axis that ran out of room.
    const auto shift = scene->nodes[1].x - unrouted.nodes[1].x;
    EXPECT_GT(shift, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scene->nodes[i].x, unrouted.nodes[i].x + shift);
        EXPECT_EQ(scene->nodes[i].y, unrouted.nodes[i].y);
    }
    float least = std::numeric_limits<float>::infinity();
    for (const auto& route : scene->routes)
        for (const auto p : route.points)
            least = std::min(least, p.x);
    // The leftmost route point lands exactly on the margin, so the shift is as small as it can be.
    // It is then the route, and no longer a box, that sets the left edge.
    EXPECT_EQ(least, 28);
    EXPECT_EQ(scene->size.width, unrouted.size.width + shift);
    EXPECT_EQ(scene->size.height, unrouted.size.height);
}

bool finite_routes(const Scene& scene)
{
    for (const auto& route : scene.routes) {
        for (const auto* list : {&route.points, &route.sharp_corners})
            for (const auto p : *list)
                if (!std::isfinite(p.x) || !std::isfinite(p.y))
                    return false;
        if (route.label && !(std::isfinite(route.label->x) && std::isfinite(route.label->y)))
            return false;
    }
    return finite(scene);
}

// For inputs where success is not promised. A refusal is accepted only with one of the two known
// messages, and a scene only if its numbers are finite.
void expect_routed_or_refused(const Result<Scene>& scene)
{
    if (!scene) {
        const auto& message = scene.error().message;
        EXPECT_TRUE(message.starts_with("could not route edge ") ||
                    message.starts_with("could not place label on edge "))
            << message;
        return;
    }
    EXPECT_TRUE(finite_routes(*scene));
}

TEST(QuenzRouting, HostileGraphsAreRoutedOrRefusedWithAMessage)
{
    struct Case {
        std::string name;
        Chart chart;
    };
    std::vector<Case> cases;
    // The full 256 nodes, so that each case below runs at the limit of nodes as well as of edges.
    const auto many_nodes = [] {
        Chart chart;
        for (int i = 0; i < 256; ++i)
            chart.node("n" + std::to_string(i), 40 + static_cast<float>(i % 5) * 3, 20);
        return chart;
    };
    {
        auto chart = many_nodes();
        for (int e = 0; e < 1024; ++e)
            chart.edge("n0", "n1", e % 4 == 0 ? layout::Size{30, 20} : layout::Size{});
        cases.push_back({"1024 parallel edges", chart});
    }
    {
        auto chart = many_nodes();
        for (int e = 0; e < 1024; ++e)
            chart.edge("n" + std::to_string(e * 37 % 256), "n" + std::to_string((e * 101 + 7) % 256));
        cases.push_back({"1024 crossing edges", chart});
    }
    {
        auto chart = many_nodes();
        // Four labelled loops on each node, which have to share the ports of one side and find
        // room for their labels.
        for (int e = 0; e < 1024; ++e)
            chart.edge("n" + std::to_string(e % 256), "n" + std::to_string(e % 256), {20, 15});
        cases.push_back({"1024 self-loops", chart});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_routed_or_refused(c.chart.routed());
    }

    // Every flowchart of the reader's fuzz corpus.
    std::size_t flowcharts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ORV_MERMAID_CORPUS)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        const auto diagram = parse::parse(text.str());
        if (!diagram)
            continue;
        // The pointer refers into diagram, which lives until the end of this round. Diagrams of
        // other kinds give a null pointer and are skipped.
        const auto* flow = std::get_if<parse::Diagram::Flow>(&diagram->value);
        if (flow == nullptr)
            continue;
        SCOPED_TRACE(entry.path().string());
        // Counted before placing, so charts over the limit count too.
        ++flowcharts;
        test::FakeMeasure measure;
        const auto sizes = layout::prepare_flow(*flow, measure);
        const auto insets = std::vector<Insets>(flow->groups.size());
        const auto scene = place(*flow, sizes.node_sizes, sizes.label_sizes, sizes.title_widths, insets);
        if (!scene && scene.error().message == limit_message)
            continue;
        expect_routed_or_refused(scene);
    }
    // Without this the test would pass on a wrong or empty corpus path, having looked at nothing.
    EXPECT_GT(flowcharts, 0u);
}

// Every coordinate of the routed scene, labels and insets included.
std::uint64_t routed_digest(const Scene& scene)
{
    // Starts from the digest of the boxes, so a change in placement changes this one as well.
    std::uint64_t hash = digest(scene);
    const auto add = [&](float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (bits >> shift) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    for (const auto& route : scene.routes) {
        for (const auto* list : {&route.points, &route.sharp_corners}) {
            // The length goes in before the points, so that a point moved from one list to the
            // next, or from one route to the next, gives a different digest.
            add(static_cast<float>(list->size()));
            for (const auto p : *list) {
                add(p.x);
                add(p.y);
            }
        }
        if (route.label)
            for (const auto value : {route.label->x, route.label->y, route.label->w, route.label->h})
                add(value);
    }
    for (const auto& inset : scene.insets)
        for (const auto value : {inset.left, inset.top, inset.right, inset.bottom})
            add(value);
    return hash;
}

TEST(QuenzRouting, TheSameChartIsRoutedToTheSameBitsEveryTimeAndOnEveryThread)
{
    const std::vector<std::pair<Direction, std::uint64_t>> kept = {
        {Direction::TopDown, 1505400786600302162ull},
        {Direction::BottomUp, 2447968403226445886ull},
        {Direction::LeftRight, 4748667077412587725ull},
        {Direction::RightLeft, 11497321396367394137ull},
    };
    for (const auto& [direction, expected] : kept) {
        SCOPED_TRACE(static_cast<int>(direction));
        const auto chart = sixty_nodes(direction);
        const auto first = chart.routed();
        // Checked before the threads start: a failed ASSERT returns at once, and destroying a
        // thread that has not been joined ends the program.
        ASSERT_TRUE(first) << first.error().message;
        // Both results start as failures, so a thread that left its result untouched would be
        // caught by the assertion after the joins.
        Result<Scene> on_one = fail("not run");
        Result<Scene> on_other = fail("not run");
        std::thread one([&] { on_one = chart.routed(); });
        std::thread other([&] { on_other = chart.routed(); });
        one.join();
        other.join();
        ASSERT_TRUE(on_one && on_other);
        EXPECT_EQ(routed_digest(*chart.routed()), routed_digest(*first));
        EXPECT_EQ(routed_digest(*on_one), routed_digest(*first));
        EXPECT_EQ(routed_digest(*on_other), routed_digest(*first));
        EXPECT_TRUE(finite_routes(*first));
        EXPECT_EQ(routed_digest(*first), expected);
    }
}

}  // namespace
}  // namespace orv::markdown::mermaid::quenz
