#include "markdown/mermaid/quenz.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <string_view>

namespace orv::markdown::mermaid::quenz {

namespace {

constexpr std::size_t max_nodes = 256;
constexpr std::size_t max_edges = 1024;
constexpr std::size_t max_groups = 64;

constexpr float margin = 28;
constexpr float sibling_gap = 34;
constexpr float layer_gap = 54;
constexpr float title_band = 54;
constexpr float label_gap = 36;
constexpr float padding = 16;
constexpr float title_allowance = 8;
constexpr float horizontal_title_shift = 19;

// Floats ordered totally by their bits, so that ties never depend on how NaN or −0 compare.
std::int32_t total_order_key(float value)
{
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool overlaps(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Rect grown(const Rect& box, float by) { return {box.x - by, box.y - by, box.w + 2 * by, box.h + 2 * by}; }

float cross_centre(const Rect& box, bool horizontal) { return horizontal ? box.y + box.h / 2 : box.x + box.w / 2; }
float rank_centre(const Rect& box, bool horizontal) { return horizontal ? box.x + box.w / 2 : box.y + box.h / 2; }
float cross_extent(const Rect& box, bool horizontal) { return horizontal ? box.h : box.w; }

struct Span {
    int low = 0;
    int high = 0;
    bool empty = true;
};

bool spans_overlap(const Span& a, const Span& b) { return a.low <= b.high && b.low <= a.high; }

std::vector<std::vector<std::size_t>> children_of(std::span<const std::size_t> parents)
{
    std::vector<std::vector<std::size_t>> children(parents.size() + 1);
    for (std::size_t item = 0; item < parents.size(); ++item)
        children[parents[item]].push_back(item);
    return children;
}

// Step 4: the longest backward jumps are tried first, and every reversal starts the walk anew.
std::vector<bool> break_cycles(std::span<const Endpoints> endpoints, std::size_t node_count)
{
    std::vector<bool> reversed(endpoints.size(), false);
    std::vector<std::size_t> candidates;
    for (std::size_t e = 0; e < endpoints.size(); ++e)
        if (endpoints[e].target < endpoints[e].source)
            candidates.push_back(e);
    if (candidates.empty())
        return reversed;
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return endpoints[a].source - endpoints[a].target > endpoints[b].source - endpoints[b].target;
    });

    // Successor lists as one flat array with a start per node.
    std::vector<std::size_t> starts(node_count + 1);
    std::vector<std::size_t> successors;
    const auto rebuild = [&] {
        std::fill(starts.begin(), starts.end(), 0);
        for (std::size_t e = 0; e < endpoints.size(); ++e)
            if (endpoints[e].source != endpoints[e].target)
                ++starts[(reversed[e] ? endpoints[e].target : endpoints[e].source) + 1];
        for (std::size_t node = 0; node < node_count; ++node)
            starts[node + 1] += starts[node];
        successors.assign(starts.back(), 0);
        std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t e = 0; e < endpoints.size(); ++e) {
            const auto [source, target] = endpoints[e];
            if (source == target)
                continue;
            const auto from = reversed[e] ? target : source;
            successors[fill[from]++] = reversed[e] ? source : target;
        }
    };
    std::vector<unsigned> seen(node_count, 0);
    unsigned visit = 0;
    std::vector<std::size_t> stack;
    const auto reaches = [&](std::size_t from, std::size_t to) {
        ++visit;
        stack.assign(1, from);
        seen[from] = visit;
        while (!stack.empty()) {
            const auto node = stack.back();
            stack.pop_back();
            if (node == to)
                return true;
            for (auto i = starts[node]; i < starts[node + 1]; ++i)
                if (seen[successors[i]] != visit) {
                    seen[successors[i]] = visit;
                    stack.push_back(successors[i]);
                }
        }
        return false;
    };

    rebuild();
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto e : candidates) {
            if (reversed[e] || !reaches(endpoints[e].target, endpoints[e].source))
                continue;
            reversed[e] = true;
            rebuild();
            changed = true;
            break;
        }
    }
    return reversed;
}

// Step 6: longest path from the sources, then every source sits just above its nearest successor.
std::vector<int> rank_nodes(const std::vector<std::vector<std::size_t>>& successors,
                            const std::vector<std::vector<std::size_t>>& predecessors)
{
    const auto n = successors.size();
    std::vector<int> ranks(n, 0);
    std::vector<std::size_t> waiting(n);
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t node = 0; node < n; ++node) {
        waiting[node] = predecessors[node].size();
        if (waiting[node] == 0)
            ready.push(node);
    }
    while (!ready.empty()) {
        const auto node = ready.top();
        ready.pop();
        for (const auto next : successors[node]) {
            ranks[next] = std::max(ranks[next], ranks[node] + 1);
            if (--waiting[next] == 0)
                ready.push(next);
        }
    }
    for (std::size_t node = 0; node < n; ++node) {
        if (!predecessors[node].empty() || successors[node].empty())
            continue;
        int lowest = std::numeric_limits<int>::max();
        for (const auto next : successors[node])
            lowest = std::min(lowest, ranks[next]);
        ranks[node] = lowest - 1;
    }
    return ranks;
}

struct Bands {
    float before = 0;
    float after = 0;
};

Bands bands_of(std::optional<parse::Direction> direction)
{
    switch (direction.value_or(parse::Direction::TopDown)) {
    case parse::Direction::TopDown:
        return {title_band, padding};
    case parse::Direction::BottomUp:
        return {padding, title_band};
    case parse::Direction::LeftRight:
    case parse::Direction::RightLeft:
        return {padding, padding};
    }
    return {title_band, padding};
}

Bands insets_on_rank_axis(const Insets& insets, std::optional<parse::Direction> direction)
{
    switch (direction.value_or(parse::Direction::TopDown)) {
    case parse::Direction::TopDown:
        return {insets.top, insets.bottom};
    case parse::Direction::BottomUp:
        return {insets.bottom, insets.top};
    case parse::Direction::LeftRight:
        return {insets.left, insets.right};
    case parse::Direction::RightLeft:
        return {insets.right, insets.left};
    }
    return {insets.top, insets.bottom};
}

struct Packing {
    std::vector<float> breadths;  // per item
    std::vector<float> offsets;   // per item, relative to the parent until step 14
    std::vector<Span> spans;      // per item
};

struct PackInput {
    std::size_t node_count = 0;
    const std::vector<std::vector<std::size_t>>& children;
    const std::vector<std::size_t>& first_members;
    const std::vector<int>& heights;
    const std::vector<std::size_t>& degrees;
    std::span<const float> title_widths;
    std::span<const Insets> insets;
    bool horizontal = false;
};

// Step 10 for one item: its children side by side, run by run, centred on the item.
void pack(const PackInput& in, Packing& packing, std::size_t item)
{
    const auto root = in.children.size() - 1;
    const auto& members = in.children[item];
    float extent = 0;
    if (!members.empty()) {
        auto sorted = members;
        std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
            return packing.spans[a].low != packing.spans[b].low ? packing.spans[a].low < packing.spans[b].low : a < b;
        });
        Span span{packing.spans[sorted.front()].low, packing.spans[sorted.front()].high, false};
        for (const auto child : sorted) {
            span.low = std::min(span.low, packing.spans[child].low);
            span.high = std::max(span.high, packing.spans[child].high);
        }
        packing.spans[item] = span;

        std::vector<float> starts(packing.breadths.size(), 0);
        for (std::size_t begin = 0; begin < sorted.size();) {
            auto end = begin + 1;
            for (auto reached = packing.spans[sorted[begin]].high;
                 end < sorted.size() && packing.spans[sorted[end]].low <= reached; ++end)
                reached = std::max(reached, packing.spans[sorted[end]].high);
            std::vector<std::size_t> run(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                                         sorted.begin() + static_cast<std::ptrdiff_t>(end));
            begin = end;
            std::stable_sort(run.begin(), run.end(),
                             [&](std::size_t a, std::size_t b) { return in.first_members[a] < in.first_members[b]; });
            float run_breadth = 0;
            for (std::size_t i = 0; i < run.size(); ++i) {
                float start = 0;
                for (std::size_t j = 0; j < i; ++j)
                    if (spans_overlap(packing.spans[run[i]], packing.spans[run[j]]))
                        start = std::max(start, starts[run[j]] + packing.breadths[run[j]] + sibling_gap);
                starts[run[i]] = start;
                run_breadth = std::max(run_breadth, start + packing.breadths[run[i]]);
            }
            auto anchor = run_breadth / 2;
            const bool all_nodes =
                std::all_of(run.begin(), run.end(), [&](std::size_t child) { return child < in.node_count; });
            if (span.low < span.high && all_nodes) {
                std::size_t main = run.front();
                for (const auto child : run)
                    if (std::pair(in.heights[child], in.degrees[child]) >=
                        std::pair(in.heights[main], in.degrees[main]))
                        main = child;
                const bool unique = std::none_of(run.begin(), run.end(), [&](std::size_t child) {
                    return child != main && in.heights[child] == in.heights[main] &&
                           in.degrees[child] == in.degrees[main];
                });
                if (in.heights[main] > 0 && unique)
                    anchor = starts[main] + packing.breadths[main] / 2;
            }
            for (const auto child : run)
                packing.offsets[child] = starts[child] + packing.breadths[child] / 2 - anchor;
        }
        float low = 0;
        float high = 0;
        for (const auto child : members) {
            low = std::min(low, packing.offsets[child] - packing.breadths[child] / 2);
            high = std::max(high, packing.offsets[child] + packing.breadths[child] / 2);
        }
        extent = high - low;
        for (const auto child : members)
            packing.offsets[child] -= (low + high) / 2;
    }
    if (item == root) {
        packing.breadths[item] = extent;
        return;
    }
    const auto k = item - in.node_count;
    const auto& inset = in.insets[k];
    float shift = 0;
    if (in.horizontal) {
        packing.breadths[item] = extent + title_band + padding + inset.top + inset.bottom;
        shift = (inset.top - inset.bottom) / 2 + horizontal_title_shift;
    } else {
        packing.breadths[item] =
            std::max(extent, in.title_widths[k] + title_allowance) + 2 * padding + inset.left + inset.right;
        shift = (inset.left - inset.right) / 2;
    }
    for (const auto child : members)
        packing.offsets[child] += shift;
    if (packing.spans[item].empty)
        packing.spans[item] = {0, 0, false};
}

}  // namespace

Result<Placement> place_unrouted(const parse::FlowGraph& graph, std::span<const layout::Size> node_sizes,
                                 std::span<const layout::Size> label_sizes, std::span<const float> title_widths,
                                 std::span<const Insets> insets)
{
    // 1. Limits, before anything else.
    if (graph.nodes.size() > max_nodes || graph.edges.size() > max_edges || graph.groups.size() > max_groups)
        return fail("diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)");
    const auto n = graph.nodes.size();
    const auto g = graph.groups.size();
    verify(node_sizes.size() == n && label_sizes.size() == graph.edges.size() && title_widths.size() == g &&
               insets.size() == g,
           "diagram sizes match the graph");

    // 2. Endpoints.
    std::vector<std::pair<std::string_view, std::size_t>> ids;
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        ids.emplace_back(graph.nodes[i].id, i);
    std::sort(ids.begin(), ids.end());
    const auto find = [&](std::string_view id) -> std::optional<std::size_t> {
        const auto at = std::lower_bound(ids.begin(), ids.end(), id,
                                         [](const auto& entry, std::string_view key) { return entry.first < key; });
        if (at == ids.end() || at->first != id)
            return std::nullopt;
        return at->second;
    };
    Placement placement;
    auto& endpoints = placement.endpoints;
    for (const auto& edge : graph.edges) {
        const auto source = find(edge.from);
        if (!source)
            return fail("edge source is missing");
        const auto target = find(edge.to);
        if (!target)
            return fail("edge target is missing");
        endpoints.push_back({*source, *target});
    }

    // 3. Item tree.
    const auto root = n + g;
    auto& parents = placement.parents;
    parents.assign(n + g, root);
    for (std::size_t k = 0; k < g; ++k) {
        const auto& group = graph.groups[k];
        parents[n + k] = group.parent ? n + *group.parent : root;
        for (const auto& member : group.nodes)
            if (const auto node = find(member))
                parents[*node] = n + k;
    }
    const auto children = children_of(parents);

    // 4. and 5. Cycle breaking and neighbours.
    placement.reversed = break_cycles(endpoints, n);
    const auto& reversed = placement.reversed;
    std::vector<std::vector<std::size_t>> successors(n);
    std::vector<std::vector<std::size_t>> predecessors(n);
    for (std::size_t e = 0; e < endpoints.size(); ++e) {
        auto [u, v] = endpoints[e];
        if (u == v)
            continue;
        if (reversed[e])
            std::swap(u, v);
        successors[u].push_back(v);
        predecessors[v].push_back(u);
    }

    // 6. Ranks.
    placement.ranks = rank_nodes(successors, predecessors);
    const auto& ranks = placement.ranks;
    const int last_layer = n == 0 ? 0 : *std::max_element(ranks.begin(), ranks.end());
    const auto layers = static_cast<std::size_t>(last_layer) + 1;

    // 7. Heights.
    std::vector<std::size_t> by_rank(n);
    for (std::size_t i = 0; i < n; ++i)
        by_rank[i] = i;
    std::stable_sort(by_rank.begin(), by_rank.end(), [&](std::size_t a, std::size_t b) { return ranks[a] > ranks[b]; });
    std::vector<int> heights(n + g + 1, 0);
    for (const auto node : by_rank)
        for (const auto next : successors[node])
            heights[node] = std::max(heights[node], heights[next] + 1);
    std::vector<std::size_t> degrees(n + g + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        degrees[i] = successors[i].size() + predecessors[i].size();

    // 8. First members.
    std::vector<std::size_t> first_members(n + g + 1);
    for (std::size_t item = 0; item <= n + g; ++item)
        first_members[item] = item;
    for (auto k = g; k-- > 0;) {
        const auto item = n + k;
        const auto& members = children[item];
        if (members.empty())
            continue;
        first_members[item] = first_members[members.front()];
        for (const auto child : members)
            first_members[item] = std::min(first_members[item], first_members[child]);
    }

    // 9. Nodes on the axes.
    placement.horizontal =
        graph.direction == parse::Direction::LeftRight || graph.direction == parse::Direction::RightLeft;
    placement.reversed_direction =
        graph.direction == parse::Direction::BottomUp || graph.direction == parse::Direction::RightLeft;
    const bool horizontal = placement.horizontal;
    Packing packing;
    packing.breadths.assign(n + g + 1, 0);
    packing.offsets.assign(n + g + 1, 0);
    packing.spans.assign(n + g + 1, Span{});
    std::vector<float> thickness(layers, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto size = node_sizes[i];
        packing.breadths[i] = horizontal ? size.height : size.width;
        auto& layer = thickness[static_cast<std::size_t>(ranks[i])];
        layer = std::max(layer, horizontal ? size.width : size.height);
        packing.spans[i] = {ranks[i], ranks[i], false};
    }

    // 10. Nested packing, innermost groups first.
    const PackInput pack_input{n, children, first_members, heights, degrees, title_widths, insets, horizontal};
    for (auto k = g; k-- > 0;)
        pack(pack_input, packing, n + k);
    pack(pack_input, packing, root);

    // 11. Room for the groups' bands and insets before and after their layers.
    const auto bands = bands_of(graph.direction);
    std::vector<float> before(layers, 0);
    std::vector<float> after(layers, 0);
    for (std::size_t k = 0; k < g; ++k) {
        const auto span = packing.spans[n + k];
        float before_sum = 0;
        float after_sum = 0;
        for (auto item = n + k; item != root; item = parents[item]) {
            const auto side = insets_on_rank_axis(insets[item - n], graph.direction);
            if (packing.spans[item].low == span.low)
                before_sum += bands.before + side.before;
            if (packing.spans[item].high == span.high)
                after_sum += bands.after + side.after;
        }
        auto& low = before[static_cast<std::size_t>(span.low)];
        low = std::max(low, before_sum);
        auto& high = after[static_cast<std::size_t>(span.high)];
        high = std::max(high, after_sum);
    }

    // 12. Gaps that make room for edge labels.
    std::vector<float> gaps(layers, layer_gap);
    for (std::size_t e = 0; e < endpoints.size(); ++e) {
        const auto a = ranks[endpoints[e].source];
        const auto b = ranks[endpoints[e].target];
        if (a == b)
            continue;
        const auto label = label_sizes[e];
        auto& gap = gaps[static_cast<std::size_t>(std::min(a, b))];
        gap = std::max(gap, (horizontal ? label.width : label.height) + label_gap);
    }

    // 13. Layer positions.
    std::vector<float> positions(layers, 0);
    float cursor = margin + before[0];
    for (std::size_t layer = 0; layer < layers; ++layer) {
        positions[layer] = cursor + thickness[layer] / 2;
        cursor += thickness[layer];
        if (layer + 1 < layers)
            cursor += std::max(gaps[layer], after[layer] + before[layer + 1] + sibling_gap);
    }
    const auto total = cursor + after[layers - 1] + margin;

    // 14. Absolute cross offsets: groups come after their parents, nodes after every group.
    auto& offsets = packing.offsets;
    offsets[root] = packing.breadths[root] / 2 + margin;
    for (std::size_t k = 0; k < g; ++k)
        offsets[n + k] += offsets[parents[n + k]];
    for (std::size_t i = 0; i < n; ++i)
        offsets[i] += offsets[parents[i]];

    // 15. Node boxes.
    std::vector<Rect> boxes(n + g + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto position = positions[static_cast<std::size_t>(ranks[i])];
        const auto centre = placement.reversed_direction ? total - position : position;
        const auto [w, h] = node_sizes[i];
        boxes[i] = horizontal ? Rect{centre - w / 2, offsets[i] - h / 2, w, h}
                              : Rect{offsets[i] - w / 2, centre - h / 2, w, h};
    }

    // 16. Group boxes.
    const std::vector<float> group_offsets(offsets.begin() + static_cast<std::ptrdiff_t>(n),
                                           offsets.begin() + static_cast<std::ptrdiff_t>(n + g));
    const auto fit_groups = [&](std::span<Rect> all) {
        group_boxes(all, n, parents, title_widths, insets, group_offsets, horizontal);
    };
    fit_groups(boxes);

    // 17. Straightening.
    std::vector<parse::EdgeStyle> styles;
    styles.reserve(graph.edges.size());
    for (const auto& edge : graph.edges)
        styles.push_back(edge.style);
    straighten(endpoints, styles, reversed, ranks, n, parents, horizontal, title_widths, boxes, fit_groups);

    // 18. Scene.
    auto& scene = placement.scene;
    scene.nodes.assign(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(n));
    scene.groups.assign(boxes.begin() + static_cast<std::ptrdiff_t>(n),
                        boxes.begin() + static_cast<std::ptrdiff_t>(n + g));
    for (std::size_t k = 0; k < g; ++k) {
        const auto& box = scene.groups[k];
        scene.titles.push_back({box.x + 8, box.y + 7, title_widths[k] + 12, 16});
    }
    scene.routes.resize(graph.edges.size());
    scene.insets.resize(g);
    for (std::size_t item = 0; item < n + g; ++item) {
        const auto& box = boxes[item];
        scene.size.width = std::max(scene.size.width, box.x + box.w + margin);
        scene.size.height = std::max(scene.size.height, box.y + box.h + margin);
    }
    return placement;
}

void group_boxes(std::span<Rect> boxes, std::size_t node_count, std::span<const std::size_t> parents,
                 std::span<const float> title_widths, std::span<const Insets> insets, std::span<const float> offsets,
                 bool horizontal)
{
    const auto group_count = insets.size();
    const auto root = node_count + group_count;
    struct Content {
        float left = std::numeric_limits<float>::infinity();
        float top = std::numeric_limits<float>::infinity();
        float right = -std::numeric_limits<float>::infinity();
        float bottom = -std::numeric_limits<float>::infinity();
        bool empty = true;
        void add(const Rect& box)
        {
            left = std::min(left, box.x);
            top = std::min(top, box.y);
            right = std::max(right, box.x + box.w);
            bottom = std::max(bottom, box.y + box.h);
            empty = false;
        }
    };
    std::vector<Content> contents(group_count);
    for (std::size_t node = 0; node < node_count; ++node)
        if (parents[node] != root)
            contents[parents[node] - node_count].add(boxes[node]);
    // Inner groups come after the groups around them, so the last group is complete first.
    for (auto k = group_count; k-- > 0;) {
        auto content = contents[k];
        if (content.empty) {
            const auto x = horizontal ? margin : offsets[k];
            const auto y = horizontal ? offsets[k] : margin;
            content = {x, y, x, y, false};
        }
        const auto& inset = insets[k];
        const auto width = std::max(content.right - content.left, title_widths[k] + title_allowance);
        const auto centre = (content.left + content.right) / 2;
        auto& box = boxes[node_count + k];
        box = {centre - (width + 2 * padding) / 2 - inset.left, content.top - title_band - inset.top,
               width + 2 * padding + inset.left + inset.right,
               content.bottom - content.top + title_band + padding + inset.top + inset.bottom};
        if (parents[node_count + k] != root)
            contents[parents[node_count + k] - node_count].add(box);
    }
}

std::vector<float> port_offsets(float centre, float length, std::span<const PortEntry> entries)
{
    const auto k = entries.size();
    std::vector<float> offsets(k);
    if (k == 0)
        return offsets;
    const auto spaces = static_cast<float>(std::max<std::size_t>(k - 1, 1));
    const auto step = std::min(std::max(length - 24, 0.0f) / spaces, 22.0f);
    for (std::size_t i = 0; i < k; ++i)
        offsets[i] = step * (static_cast<float>(i) - static_cast<float>(k - 1) / 2);
    std::optional<std::size_t> aligned;
    for (std::size_t i = 0; i < k; ++i)
        if (std::abs(entries[i].centre - centre) < 1 &&
            (!aligned || total_order_key(entries[i].distance) < total_order_key(entries[*aligned].distance)))
            aligned = i;
    if (!aligned)
        return offsets;
    const auto c = offsets[*aligned];
    const auto reach = std::max(length / 2 - 12, 0.0f);
    if (std::all_of(offsets.begin(), offsets.end(), [&](float offset) { return std::abs(offset - c) <= reach; }))
        for (auto& offset : offsets)
            offset -= c;
    return offsets;
}

unsigned group_conflicts(std::span<const Rect> boxes, std::span<const std::size_t> parents, std::size_t node_count,
                         std::span<const float> title_widths, bool horizontal)
{
    const auto items = parents.size();
    const auto root = items;
    const auto group_count = items - node_count;
    unsigned count = 0;
    std::vector<char> inside(items);
    std::vector<char> encloses(items);
    for (std::size_t k = 0; k < group_count; ++k) {
        const auto group = node_count + k;
        // Groups come after their parents, so one pass in item order finds G's descendants.
        std::fill(inside.begin(), inside.end(), 0);
        std::fill(encloses.begin(), encloses.end(), 0);
        for (auto up = parents[group]; up != root; up = parents[up])
            encloses[up] = 1;
        for (auto other = group + 1; other < items; ++other)
            inside[other] = parents[other] == group || (parents[other] != root && inside[parents[other]]);
        for (std::size_t node = 0; node < node_count; ++node)
            inside[node] = parents[node] == group || (parents[node] != root && inside[parents[node]]);

        const auto& box = boxes[group];
        const auto margin_box = grown(box, 6);
        for (std::size_t other = 0; other < items; ++other)
            if (other != group && !inside[other] && !encloses[other] &&
                overlaps(grown(boxes[other], -0.01f), margin_box))
                ++count;
        const Rect title_zone = grown(Rect{box.x + 3, box.y + 2, title_widths[k] + 22, 26}, -0.01f);
        for (std::size_t node = 0; node < node_count; ++node) {
            const auto& b = boxes[node];
            const auto centre = cross_centre(b, horizontal);
            const Rect zone =
                horizontal ? Rect{b.x - 28, centre - 22, b.w + 56, 44} : Rect{centre - 22, b.y - 28, 44, b.h + 56};
            if (overlaps(zone, title_zone))
                ++count;
        }
    }
    return count;
}

namespace {

struct Straightening {
    std::span<const std::size_t> parents;
    std::size_t node_count = 0;
    bool horizontal = false;
    std::span<const float> title_widths;
    std::span<Rect> boxes;
    const GroupBoxPass& group_boxes;

    bool try_move(std::size_t node, float delta) const
    {
        const auto old_box = boxes[node];
        auto new_box = old_box;
        (horizontal ? new_box.y : new_box.x) += delta;
        if (std::abs(delta) > 48) {
            auto low = std::numeric_limits<float>::infinity();
            auto high = -std::numeric_limits<float>::infinity();
            for (std::size_t i = 0; i < node_count; ++i) {
                const auto& b = boxes[i];
                low = std::min(low, horizontal ? b.y : b.x);
                high = std::max(high, horizontal ? b.y + b.h : b.x + b.w);
            }
            const auto start = horizontal ? new_box.y : new_box.x;
            const auto end = start + cross_extent(new_box, horizontal);
            if (start < low - 0.01f || end > high + 0.01f)
                return false;
        }
        const auto left = std::min(old_box.x, new_box.x);
        const auto top = std::min(old_box.y, new_box.y);
        const Rect path = grown(Rect{left, top, std::max(old_box.x + old_box.w, new_box.x + new_box.w) - left,
                                     std::max(old_box.y + old_box.h, new_box.y + new_box.h) - top},
                                -0.01f);
        for (std::size_t i = 0; i < node_count; ++i)
            if (i != node && overlaps(path, grown(boxes[i], 33.99f)))
                return false;
        const auto conflicts = [&] { return group_conflicts(boxes, parents, node_count, title_widths, horizontal); };
        const auto before = conflicts();
        boxes[node] = new_box;
        group_boxes(boxes);
        if (conflicts() <= before)
            return true;
        boxes[node] = old_box;
        group_boxes(boxes);
        return false;
    }
};

}  // namespace

void straighten(std::span<const Endpoints> endpoints, std::span<const parse::EdgeStyle> styles,
                const std::vector<bool>& reversed, std::span<const int> ranks, std::size_t node_count,
                std::span<const std::size_t> parents, bool horizontal, std::span<const float> title_widths,
                std::span<Rect> boxes, const GroupBoxPass& group_boxes)
{
    std::vector<Endpoints> down;
    for (std::size_t e = 0; e < endpoints.size(); ++e)
        if (!reversed[e] && ranks[endpoints[e].source] < ranks[endpoints[e].target] &&
            styles[e] != parse::EdgeStyle::Invisible)
            down.push_back(endpoints[e]);
    if (down.empty())
        return;
    std::vector<std::size_t> order(node_count);
    for (std::size_t i = 0; i < node_count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });

    const Straightening moves{parents, node_count, horizontal, title_widths, boxes, group_boxes};
    const auto centre_of = [&](std::size_t node) { return cross_centre(boxes[node], horizontal); };
    const auto children_of_node = [&](std::size_t parent) {
        std::vector<std::size_t> children;
        for (const auto& edge : down)
            if (edge.source == parent && (children.empty() || children.back() != edge.target))
                children.push_back(edge.target);
        return children;
    };
    for (const auto v : order) {
        std::optional<std::size_t> parent;
        std::size_t from_above = 0;
        for (const auto& edge : down)
            if (edge.target == v && ranks[edge.source] == ranks[v] - 1) {
                parent = edge.source;
                ++from_above;
            }
        if (from_above != 1)
            continue;
        const auto p = *parent;
        auto children = children_of_node(p);
        if (children.size() > 2)
            continue;
        std::stable_sort(children.begin(), children.end(), [&](std::size_t a, std::size_t b) {
            return total_order_key(centre_of(a)) < total_order_key(centre_of(b));
        });
        const auto parent_centre = centre_of(p);
        const auto parent_rank_centre = rank_centre(boxes[p], horizontal);
        std::vector<PortEntry> entries;
        for (const auto child : children)
            entries.push_back({centre_of(child), std::abs(rank_centre(boxes[child], horizontal) - parent_rank_centre)});
        std::size_t chosen = 0;
        if (entries.size() == 2 && total_order_key(entries[1].distance) < total_order_key(entries[0].distance))
            chosen = 1;
        const bool any_aligned = std::any_of(entries.begin(), entries.end(), [&](const PortEntry& entry) {
            return std::abs(entry.centre - parent_centre) < 1;
        });
        const auto mine = static_cast<std::size_t>(std::find(children.begin(), children.end(), v) - children.begin());
        if (mine == chosen && !any_aligned)
            entries[mine].centre = parent_centre;
        const auto offsets = port_offsets(parent_centre, cross_extent(boxes[p], horizontal), entries);
        const auto delta = parent_centre + offsets[mine] - centre_of(v);
        if (std::abs(delta) < 0.5f)
            continue;
        if (moves.try_move(v, delta))
            continue;
        std::optional<std::size_t> grandparent;
        std::size_t into_parent = 0;
        for (const auto& edge : down)
            if (edge.target == p) {
                grandparent = edge.source;
                ++into_parent;
            }
        if (into_parent == 1 && std::abs(centre_of(*grandparent) - parent_centre) < 0.5f)
            continue;
        if (children.size() == 1)
            moves.try_move(p, -delta);
    }
}

}  // namespace orv::markdown::mermaid::quenz
