#include "markdown/mermaid/quenz.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orv::markdown::mermaid::quenz {
namespace {

using parse::Direction;
using parse::EdgeStyle;

// A graph with its sizes, built by hand so that every box has an exact size.
struct Chart {
    parse::FlowGraph graph;
    std::vector<layout::Size> node_sizes;
    std::vector<layout::Size> label_sizes;
    std::vector<float> title_widths;
    std::vector<Insets> insets;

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
    Chart& group(std::vector<std::string> members, std::optional<std::size_t> parent = std::nullopt,
                 float title_width = 0, Insets inset = {})
    {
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
    Result<Placement> place() const { return place_unrouted(graph, node_sizes, label_sizes, title_widths, insets); }
    Placement placed() const
    {
        auto placement = place();
        EXPECT_TRUE(placement) << placement.error().message;
        return placement ? *placement : Placement{};
    }
};

float centre_x(const Rect& box) { return box.x + box.w / 2; }
float centre_y(const Rect& box) { return box.y + box.h / 2; }

const std::string limit_message = "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)";

Chart sized(std::size_t nodes, std::size_t edges, std::size_t groups)
{
    Chart chart;
    for (std::size_t i = 0; i < nodes; ++i)
        chart.node("n" + std::to_string(i), 40, 20);
    for (std::size_t e = 0; e < edges; ++e)
        chart.edge("n" + std::to_string(e % nodes), "n" + std::to_string((e * 7 + 1) % nodes));
    for (std::size_t k = 0; k < groups; ++k)
        chart.group({"n" + std::to_string(k)}, k == 0 ? std::nullopt : std::optional<std::size_t>(k - 1), 30);
    return chart;
}

TEST(QuenzPlacement, LimitsAndMissingEndpointsAreReportedFirst)
{
    EXPECT_TRUE(sized(256, 1024, 64).place());
    struct Case {
        std::string name;
        Chart chart;
        std::string message;
    };
    auto over_with_missing_end = sized(257, 1, 0);
    over_with_missing_end.edge("nowhere", "n0");
    auto both_missing = Chart{}.nodes({"a"});
    both_missing.edge("a", "a").edge("x", "y");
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
        EXPECT_EQ(placed.endpoints, (std::vector<Endpoints>{{0, 1}, {1, 0}}));
        EXPECT_EQ(placed.scene.routes.size(), 2u);
    }
    {
        SCOPED_TRACE("a self-loop changes nothing");
        auto plain = Chart{}.nodes({"a", "b"});
        plain.edge("a", "b");
        auto looped = Chart{}.nodes({"a", "b"});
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
            EXPECT_EQ(placed.scene.nodes[i].x, 28 + static_cast<float>(i) * (88 + 34));
            EXPECT_EQ(placed.scene.nodes[i].y, 28);
        }
    }
    {
        SCOPED_TRACE("a source feeding only a deep node is pulled down above it");
        auto chart = Chart{}.nodes({"a", "b", "c", "d", "e"});
        chart.edge("a", "b").edge("b", "c").edge("c", "d").edge("e", "d");
        EXPECT_EQ(chart.placed().ranks, (std::vector<int>{0, 1, 2, 3, 2}));
    }
    {
        SCOPED_TRACE("invisible edges rank and widen the gap of their label");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.edge("a", "b", {50, 60}, EdgeStyle::Invisible);
        const auto placed = chart.placed();
        EXPECT_EQ(placed.ranks, (std::vector<int>{0, 1}));
        EXPECT_EQ(placed.scene.nodes[1].y - (placed.scene.nodes[0].y + 43), 96);
    }
}

TEST(QuenzPlacement, CycleBreakingReversesTheLongestBackwardJumpsUntilAcyclic)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> edges;
        std::vector<bool> reversed;
        std::vector<int> ranks;
    };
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
        const auto& nodes = chart.placed().scene.nodes;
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
        EXPECT_EQ(nodes[2].x, nodes[1].x);
    }
    {
        SCOPED_TRACE("two main nodes of equal height and degree leave the anchor in the middle");
        auto chart = Chart{}.nodes({"a", "b", "c", "d"});
        chart.edge("a", "c", {}, EdgeStyle::Invisible).edge("b", "d", {}, EdgeStyle::Invisible);
        const auto placed = chart.placed();
        const auto& nodes = placed.scene.nodes;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(nodes[i].x, i % 2 == 0 ? 28 : 28 + 88 + 34) << "node " << i;
    }
}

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
        EXPECT_EQ(centre_y(scene.nodes[0]), centre_y(scene.groups[0]) + 19);
        EXPECT_EQ(scene.groups[0].y, 28);
        EXPECT_EQ(scene.groups[0].h, 43 + 70);
        EXPECT_EQ(scene.nodes[0].y, scene.groups[0].y + 54);
    }
    {
        SCOPED_TRACE("a wide title widens a vertical group and keeps its children centred");
        auto chart = Chart{}.nodes({"a"});
        chart.group({"a"}, std::nullopt, 200);
        const auto& scene = chart.placed().scene;
        EXPECT_EQ(scene.groups[0].w, 200 + 8 + 32);
        EXPECT_EQ(centre_x(scene.nodes[0]), centre_x(scene.groups[0]));
        EXPECT_EQ(scene.groups[0].x, 28);
        EXPECT_EQ(scene.titles[0], (Rect{36, 35, 212, 16}));
        EXPECT_EQ(scene.size, (layout::Size{28 + 240 + 28, 28 + 43 + 70 + 28}));
    }
    {
        SCOPED_TRACE("the later of two groups that do not nest takes the node");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.group({"a"}).group({"a", "nobody", "b"});
        EXPECT_EQ(chart.placed().parents, (std::vector<std::size_t>{3, 3, 4, 4}));
    }
    {
        SCOPED_TRACE("an empty group joins layer 0 and stands above the drawing");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.edge("a", "b").group({}, std::nullopt, 0, {0, 5, 0, 0});
        const auto placed = chart.placed();
        const auto& scene = placed.scene;
        EXPECT_EQ(scene.groups[0].y, 28 - 54 - 5);
        EXPECT_EQ(scene.groups[0].h, 70 + 5);
        // It sits beside a in the root's packing and reserves its band in layer 0.
        EXPECT_EQ(scene.nodes[0].y, 28 + 54 + 5);
        EXPECT_EQ(centre_x(scene.groups[0]) - centre_x(scene.nodes[0]), 44 + 34 + 20);
    }
    {
        SCOPED_TRACE("an edge label 60 px high opens the gap below its layer to 96 px");
        auto chart = Chart{}.nodes({"a", "b", "c"});
        chart.edge("a", "b", {40, 60}).edge("b", "c", {40, 10});
        const auto& nodes = chart.placed().scene.nodes;
        EXPECT_EQ(nodes[1].y - (nodes[0].y + 43), 96);
        EXPECT_EQ(nodes[2].y - (nodes[1].y + 43), 54);
    }
    {
        SCOPED_TRACE("nested groups that start in one layer stack their bands");
        auto chart = Chart{}.nodes({"a", "b"});
        chart.edge("a", "b").group({}).group({"a"}, 0);
        const auto& scene = chart.placed().scene;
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
        EXPECT_EQ(inset.nodes[0].x, plain.nodes[0].x + 18);
    }
    struct Case {
        Direction direction;
        Insets insets;
        float before;  // where a's near side lies
        float gap;     // between a and b along the rank axis
    };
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
    std::vector<Endpoints> endpoints;
    std::vector<EdgeStyle> styles;
    std::vector<bool> reversed;
    std::vector<int> ranks;
    std::vector<std::size_t> parents;
    std::vector<Rect> boxes;
    std::vector<float> title_widths;
    std::size_t node_count = 0;

    Layout& node(float x, int rank, float w = 88)
    {
        verify(title_widths.empty(), "nodes come before groups");
        boxes.push_back({x, static_cast<float>(rank) * 97, w, 43});
        ranks.push_back(rank);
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
        for (const auto member : members)
            parents[member] = node_count + title_widths.size() - 1;
        return *this;
    }
    std::vector<std::size_t> item_parents() const
    {
        const auto root = node_count + title_widths.size();
        std::vector<std::size_t> items(root, root);
        for (std::size_t i = 0; i < node_count; ++i)
            if (parents[i] >= node_count)
                items[i] = parents[i];
        return items;
    }
    std::vector<Rect> straightened()
    {
        const auto items = item_parents();
        boxes.resize(items.size() + 1);
        const std::vector<Insets> insets(title_widths.size());
        const std::vector<float> offsets(title_widths.size(), 0);
        const GroupBoxPass pass = [&](std::span<Rect> all) {
            group_boxes(all, node_count, items, title_widths, insets, offsets, false);
        };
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
    cases.push_back({"two children 61 px either side stay, and so does the parent",
                     Layout{}.node(0, 0).node(-61, 1).node(61, 1).edge(0, 1).edge(0, 2),
                     {0, -61, 61}});
    cases.push_back({"three children stay",
                     Layout{}.node(0, 0).node(-200, 1).node(10, 1).node(200, 1).edge(0, 1).edge(0, 2).edge(0, 3),
                     {0, -200, 10, 200}});
    cases.push_back({"a repeated edge counts as one child, and its target has two parents above it",
                     Layout{}.node(0, 0).node(-194, 1).node(256, 1).edge(0, 1).edge(0, 1).edge(0, 2),
                     {0, -194, 11}});
    cases.push_back({"an invisible edge is not straightened",
                     Layout{}.node(0, 0).node(30, 1).edge(0, 1, EdgeStyle::Invisible),
                     {0, 30}});
    cases.push_back({"a move over 48 px that leaves the nodes' cross extent is refused; the parent moves instead",
                     Layout{}.node(0, 0, 200).node(60, 1, 300).edge(0, 1),
                     {110, 60}});
    cases.push_back({"a move of 48 px may leave it", Layout{}.node(0, 0, 200).node(-2, 1, 300).edge(0, 1), {0, -50}});
    cases.push_back({"of two children the nearer claims the straight port",
                     Layout{}.node(0, 0).node(30, 1).node(-150, 2).edge(0, 1).edge(0, 2),
                     {0, 0, -150}});
    cases.push_back({"a child already straight under its parent keeps the straight port",
                     Layout{}.node(0, 0).node(150, 1).node(0, 2).edge(0, 1).edge(0, 2),
                     {0, 22, 0}});
    cases.push_back({"a neighbour 34 px from the way lets a child pass",
                     Layout{}.node(0, 0).node(40, 1).node(-122, 1).edge(0, 1),
                     {0, 0, -122}});
    cases.push_back({"a child blocked by a neighbour 33 px from the way has its parent moved over it",
                     Layout{}.node(0, 0).node(40, 1).node(-121, 1).edge(0, 1),
                     {40, 40, -121}});
    cases.push_back({"a parent straight under its own parent stays",
                     Layout{}.node(0, 0).node(0, 1).node(40, 2).node(-80, 2).edge(0, 1).edge(1, 2),
                     {0, 0, 40, -80}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boxes = c.layout.straightened();
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_EQ(boxes[i].x, c.xs[i]) << "node " << i;
    }
}

TEST(QuenzStraightening, AMoveThatRaisesGroupConflictsIsUndoneBitForBit)
{
    // Moving v 40 px left under p would bring it within 6 px of the group around u, whose
    // wide title stretches its box to x = 2; p itself stays, straight under its own parent g.
    auto layout = Layout{}.node(0, 0).node(0, 1).node(40, 2).node(-122, 2).edge(0, 1).edge(1, 2).group({3}, 120);
    const auto items = layout.item_parents();
    auto before = layout.boxes;
    before.resize(items.size() + 1);
    const std::vector<Insets> insets(1);
    const std::vector<float> offsets(1, 0);
    group_boxes(before, 4, items, layout.title_widths, insets, offsets, false);
    ASSERT_EQ(before[4].x + before[4].w, 2);

    const auto after = layout.straightened();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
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
    const Rect group{0, 0, 200, 200};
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
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&](float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (bits >> shift) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    for (const auto* boxes : {&scene.nodes, &scene.groups, &scene.titles})
        for (const auto& box : *boxes)
            for (const auto value : {box.x, box.y, box.w, box.h})
                add(value);
    add(scene.size.width);
    add(scene.size.height);
    return hash;
}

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
        EXPECT_EQ(placed.scene.nodes.size(), c.chart.graph.nodes.size());
    }
}

// 60 nodes in nested groups, with cycles, labels and nodes of several sizes.
Chart sixty_nodes(Direction direction)
{
    Chart chart;
    chart.direction(direction);
    for (int i = 0; i < 60; ++i)
        chart.node("n" + std::to_string(i), 40 + static_cast<float>(i * 37 % 90) * 1.25f,
                   25 + static_cast<float>(i * 11 % 30) / 3);
    for (int i = 0; i < 60; ++i) {
        chart.edge("n" + std::to_string(i), "n" + std::to_string((i + 1) % 60),
                   {static_cast<float>(i % 5) * 13, 18.5f});
        if (i % 3 == 0)
            chart.edge("n" + std::to_string(i), "n" + std::to_string((i * 7 + 5) % 60));
        if (i % 8 == 0)
            chart.edge("n" + std::to_string(i), "n" + std::to_string((i + 50) % 60), {}, EdgeStyle::Invisible);
    }
    chart.group({"n1", "n2", "n3"}, std::nullopt, 70.5f);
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

}  // namespace
}  // namespace orv::markdown::mermaid::quenz
