#pragma once
// Layered placement of flowcharts and state diagrams: every node gets a layer by longest path,
// layers are stacked along the rank axis, and every group packs its children side by side along
// the cross axis so that it stays one box. Pure float arithmetic with fixed tie-breaks, so the
// same graph and sizes give the same scene bit for bit on every build and thread.

#include <cstddef>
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

}  // namespace orv::markdown::mermaid::quenz
