#pragma once
// Layered placement of flowcharts and state diagrams: every node gets a layer by longest path,
// layers are stacked along the rank axis, and every group packs its children side by side along
// the cross axis so that it stays one box. Pure float arithmetic with fixed tie-breaks, so the
// same graph and sizes give the same scene bit for bit on every build and thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/shapes.h"

namespace orv::markdown::mermaid::quenz {

struct Rect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Extra room inside a group's border that the router asks for on the next placement.
struct Insets {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    friend bool operator==(const Insets&, const Insets&) = default;
};

// One edge's polyline; placement leaves it empty for the router.
struct Route {
    std::vector<shapes::Point> points;
    std::vector<shapes::Point> sharp_corners;
    std::optional<Rect> label;
    friend bool operator==(const Route&, const Route&) = default;
};

struct Scene {
    std::vector<Rect> nodes;
    std::vector<Rect> groups;
    std::vector<Rect> titles;
    std::vector<Route> routes;
    layout::Size size;
    std::vector<Insets> insets;
    friend bool operator==(const Scene&, const Scene&) = default;
};

// Items are the nodes (0 … n−1), the groups (n … n+g−1) and the root (n+g).
struct Endpoints {
    std::size_t source = 0;
    std::size_t target = 0;
    friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// The scene before routing, with what the router needs to route it.
struct Placement {
    Scene scene;
    std::vector<Endpoints> endpoints;  // per edge
    std::vector<bool> reversed;        // per edge: turned round to break a cycle
    std::vector<int> ranks;            // per node
    std::vector<std::size_t> parents;  // per item but the root
    bool horizontal = false;
    bool reversed_direction = false;  // layer 0 at the bottom or at the right
};

// Quenz's size limits: at most 256 nodes, 1,024 edges and 64 groups.
[[nodiscard]] Result<void> check_limits(const parse::FlowGraph& graph);

// Recomputes every group box from the boxes of its children; the boxes are those of all items.
using GroupBoxPass = std::function<void(std::span<Rect> boxes)>;

// Everything of the placement but the routing. `insets` has one entry per group, all zero on
// the first placement.
[[nodiscard]] Result<Placement> place_unrouted(const parse::FlowGraph& graph, std::span<const layout::Size> node_sizes,
                                               std::span<const layout::Size> label_sizes,
                                               std::span<const float> title_widths, std::span<const Insets> insets);

// The group-box pass: every group box from the boxes of its children, with 16 px of padding on
// the sides and below and a 54 px title band above; an empty group is placed around the point
// (its cross offset, 28). `boxes` holds all items, `offsets` the groups' absolute cross offsets.
void group_boxes(std::span<Rect> boxes, std::size_t node_count, std::span<const std::size_t> parents,
                 std::span<const float> title_widths, std::span<const Insets> insets, std::span<const float> offsets,
                 bool horizontal);

// Moves single children under the port their edge leaves from, or an only child's parent over
// it, as long as nodes keep apart and group boxes collide no more than before.
void straighten(std::span<const Endpoints> endpoints, std::span<const parse::EdgeStyle> styles,
                const std::vector<bool>& reversed, std::span<const int> ranks, std::size_t node_count,
                std::span<const std::size_t> parents, bool horizontal, std::span<const float> title_widths,
                std::span<Rect> boxes, const GroupBoxPass& group_boxes);

// Where on a side of length `length` around `centre` each of the edges leaves, as offsets from
// the centre. An entry is (cross centre of the edge's far end, distance that breaks ties).
struct PortEntry {
    float centre = 0;
    float distance = 0;
};
std::vector<float> port_offsets(float centre, float length, std::span<const PortEntry> entries);

// How badly group boxes collide with unrelated items and how many nodes' edges cross titles.
unsigned group_conflicts(std::span<const Rect> boxes, std::span<const std::size_t> parents, std::size_t node_count,
                         std::span<const float> title_widths, bool horizontal);

// The whole placement: the layers, then the routes, their labels and the group insets. A failure
// is the message the diagram shows instead of a drawing.
[[nodiscard]] Result<Scene> place(const parse::FlowGraph& graph, std::span<const layout::Size> node_sizes,
                                  std::span<const layout::Size> label_sizes, std::span<const float> title_widths,
                                  std::span<const Insets> insets);

// Which moves between neighbouring vertices of a search grid cross an obstacle. The obstacles
// are kept in square buckets, so a move looks only at the few near it; a search asks about the
// moves it makes, a small part of the grid.
class BlockedMoves {
public:
    void rebuild(std::span<const float> xs, std::span<const float> ys, std::span<const Rect> obstacles);
    // The move from (column, row) to (column, row + 1).
    bool vertical(std::size_t column, std::size_t row) const;
    // The move from (column, row) to (column + 1, row).
    bool horizontal(std::size_t row, std::size_t column) const;

private:
    bool blocked(shapes::Point a, shapes::Point b) const;
    std::size_t bucket_of(float value, float origin, std::size_t count) const;

    std::vector<float> m_xs;
    std::vector<float> m_ys;
    std::vector<Rect> m_obstacles;
    float m_left = 0;
    float m_top = 0;
    float m_size = 1;
    std::size_t m_columns = 0;
    std::size_t m_rows = 0;
    std::vector<std::uint32_t> m_starts;  // per bucket, into m_entries
    std::vector<std::uint32_t> m_entries;
};

// Whether the axis-parallel segment from `a` to `b` crosses the box: running along an edge or
// touching it is allowed.
bool crosses(const Rect& box, shapes::Point a, shapes::Point b);

// The expansions left to every grid search of one routing run, with the per-state arrays the
// searches share; a generation stamp tells the current search's entries from older ones.
class SearchBudget {
public:
    explicit SearchBudget(std::size_t expansions) : m_remaining(expansions) {}
    std::size_t remaining() const { return m_remaining; }

private:
    friend std::optional<std::vector<shapes::Point>> route(std::span<const Rect>, std::span<const Rect>, SearchBudget&,
                                                           shapes::Point, shapes::Point);
    std::size_t m_remaining;
    std::uint32_t m_generation = 0;
    std::vector<std::uint32_t> m_stamps;
    std::vector<float> m_costs;
    std::vector<std::uint32_t> m_from;
    std::vector<std::pair<float, std::uint32_t>> m_open;
    std::vector<float> m_xs;
    std::vector<float> m_ys;
    BlockedMoves m_blocked;
};

// Removes points equal to their predecessor, then middle points of straight runs; a point where
// the line turns back stays.
void simplify(std::vector<shapes::Point>& points);

// One orthogonal path from `start` to `end` on the sparse grid of the obstacles' and soft boxes'
// lines that crosses no obstacle and shuns running along a soft box's border. None when either
// end is inside an obstacle, nothing connects them or the budget runs out.
std::optional<std::vector<shapes::Point>> route(std::span<const Rect> obstacles, std::span<const Rect> soft,
                                                SearchBudget& budget, shapes::Point start, shapes::Point end);

// The boxes a route between `source` and `target` may not cross: every node with a margin (a
// smaller one for its own two), the title chips, and the groups that hold neither end. The node
// boxes come first, in node order.
std::vector<Rect> edge_obstacles(const Scene& scene, std::span<const std::size_t> parents, std::size_t source,
                                 std::size_t target);

// A label box of `width` × `height` beside the polyline that overlaps none of the obstacles.
std::optional<Rect> place_label(std::span<const shapes::Point> points, std::span<const Rect> obstacles, bool horizontal,
                                float width, float height);

// The room each group needs inside its border for the routes that run within it (one entry per
// group), enlarging a group box at once where that brings it no nearer to other items and no
// more routes from outside across it.
std::vector<Insets> enclose_routes(Scene& scene, std::span<const Endpoints> endpoints,
                                   std::span<const std::size_t> parents);

// Routes every visible edge of a placed scene, places the labels, measures the groups' insets
// and keeps a 28 px margin round everything. `budget` bounds the grid expansions of the whole
// call. Returns the insets, one per group.
[[nodiscard]] Result<std::vector<Insets>> route_edges(const parse::FlowGraph& graph,
                                                      std::span<const Endpoints> endpoints,
                                                      std::span<const std::size_t> parents,
                                                      std::span<const layout::Size> label_sizes, bool horizontal,
                                                      bool reversed, Scene& scene, std::size_t budget);

}  // namespace orv::markdown::mermaid::quenz
