/*
 * Lays out a flow graph: nodes go into ranked layers, nested groups are packed around them, and
 * edges are then routed round the boxes. place runs place_unrouted, which fixes node, group and
 * title boxes, then gives that scene to route_edges, which adds routes and labels, may enlarge
 * groups and shifts the drawing into its margin. Items share one numbering: nodes 0 to n − 1,
 * groups n to n + g − 1, and n + g for the root. The code needs a group to be numbered after its
 * parent, since walking groups backwards must reach inner ones first. The edge searches of one
 * route_edges call share a single budget.
 */
#include "markdown/mermaid/quenz.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <string_view>

namespace orv::markdown::mermaid::quenz {

namespace {

// Inclusive limits: check_limits compares with >, so exactly 256 nodes still pass. Its message
// repeats these numbers and has to change with them. Later steps loop over pairs of edges and over
// groups times nodes, so the work grows faster than the limits do.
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
// Equals (title_band − padding) / 2 = (54 − 16) / 2 and must follow them. With content 100 high
// the group box is 54 + 100 + 16 = 170 high; its centre is at 85 but the content's centre is at
// 104, which is 19 lower.
constexpr float horizontal_title_shift = 19;

// Floats ordered totally by their bits, so that ties never depend on how NaN or −0 compare.
std::int32_t total_order_key(float value)
{
    // Flipping the low 31 bits of a negative value makes larger magnitudes sort lower, as
    // sign-magnitude floats need. −0 becomes −1 and +0 stays 0, so −0 sorts just before +0, and a
    // NaN gets a fixed place instead of breaking the strict order that sorting requires.
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

// Strict on all four sides, so boxes that merely touch do not overlap.
bool overlaps(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// A negative amount shrinks the box, which callers use to forgive rounding. Nothing clamps the
// size, so shrinking by more than half a side makes that side negative.
Rect grown(const Rect& box, float by) { return {box.x - by, box.y - by, box.w + 2 * by, box.h + 2 * by}; }

// Ranks advance along x when horizontal is set and along y otherwise; the cross axis is the other
// one. These three helpers let the packing and straightening code be written once for both cases.
float cross_centre(const Rect& box, bool horizontal) { return horizontal ? box.y + box.h / 2 : box.x + box.w / 2; }
float rank_centre(const Rect& box, bool horizontal) { return horizontal ? box.x + box.w / 2 : box.y + box.h / 2; }
float cross_extent(const Rect& box, bool horizontal) { return horizontal ? box.h : box.w; }

// Inclusive range of layers an item occupies. While empty is set, low and high mean nothing; pack
// clears it for every group, but the root keeps it when the diagram has no items.
struct Span {
    int low = 0;
    int high = 0;
    bool empty = true;
};

// Both ends count, so 0–2 and 2–5 overlap in layer 2. The empty flag is not looked at.
bool spans_overlap(const Span& a, const Span& b) { return a.low <= b.high && b.low <= a.high; }

// The extra last list belongs to the root, whose index equals parents.size(). Items are visited in
// ascending order, so each list is ascending too, with nodes ahead of groups.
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
    // The result leaves no cycle apart from self-loops. A cycle has to contain an edge from a
    // higher to a lower index, and the loop below ends only when no such edge that is still
    // unreversed closes a cycle; reversed ones run from low to high.
    std::vector<bool> reversed(endpoints.size(), false);
    std::vector<std::size_t> candidates;
    for (std::size_t e = 0; e < endpoints.size(); ++e)
        if (endpoints[e].target < endpoints[e].source)
            candidates.push_back(e);
    if (candidates.empty())
        return reversed;
    // The subtraction cannot wrap, because a candidate's source index is larger than its target
    // index. Equal jumps keep edge order: an edge 5 → 1 is tried before 3 → 2.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return endpoints[a].source - endpoints[a].target > endpoints[b].source - endpoints[b].target;
    });

    // Successor lists as one flat array with a start per node.
    std::vector<std::size_t> starts(node_count + 1);
    std::vector<std::size_t> successors;
    const auto rebuild = [&] {
        // The array is reused by every rebuild, so old counts have to go first. Counting into the
        // slot after the node lets the prefix sum yield starts directly: out-degrees 2, 0, 1 give
        // 0, 2, 0, 1 and then 0, 2, 2, 3.
        std::fill(starts.begin(), starts.end(), 0);
        for (std::size_t e = 0; e < endpoints.size(); ++e)
            if (endpoints[e].source != endpoints[e].target)
                ++starts[(reversed[e] ? endpoints[e].target : endpoints[e].source) + 1];
        for (std::size_t node = 0; node < node_count; ++node)
            starts[node + 1] += starts[node];
        successors.assign(starts.back(), 0);
        // Write cursors, one per node, copied so that starts stays intact while successors are
        // filled in. Self-loops are skipped here exactly as in the count above; otherwise the two
        // passes would disagree and writes would run past a node's range.
        std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t e = 0; e < endpoints.size(); ++e) {
            const auto [source, target] = endpoints[e];
            if (source == target)
                continue;
            const auto from = reversed[e] ? target : source;
            successors[fill[from]++] = reversed[e] ? source : target;
        }
    };
    // A node counts as seen when its number equals the current visit, so a new search needs no
    // clearing of the array.
    std::vector<unsigned> seen(node_count, 0);
    unsigned visit = 0;
    std::vector<std::size_t> stack;
    // Depth-first search over the current orientation of the edges. It depends on rebuild having
    // run after the last reversal, and returns true at once when from equals to.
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
        // An edge is on a cycle exactly when its target can reach its source. After a reversal the
        // scan restarts at the longest jump, because the turned edge may have broken other cycles
        // or made new paths. An edge is never turned back, so there are at most as many restarts
        // as candidates.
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
    // Expects an acyclic graph, as break_cycles leaves it: a node on a cycle would never become
    // ready. Parallel edges appear in both lists equally often, so the waiting counts still reach
    // zero.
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
            // A node is released after its last predecessor, so this maximum is final by the time
            // the node itself is taken from the queue.
            ranks[next] = std::max(ranks[next], ranks[node] + 1);
            if (--waiting[next] == 0)
                ready.push(next);
        }
    }
    // For A → B → C and D → C the ranks start as A 0, B 1, C 2, D 0; D then moves to 1, next to B,
    // which shortens its edge. Isolated nodes stay at 0.
    for (std::size_t node = 0; node < n; ++node) {
        if (!predecessors[node].empty() || successors[node].empty())
            continue;
        int lowest = std::numeric_limits<int>::max();
        for (const auto next : successors[node])
            lowest = std::min(lowest, ranks[next]);
        // Never negative, since a successor has rank 1 or more. Changing ranks in place is fine
        // because no node has a source as its successor, so no later step of this loop reads a
        // changed value.
        ranks[node] = lowest - 1;
    }
    return ranks;
}

// Room kept before a group's first layer and after its last, measured in the direction of growing
// rank, not on screen.
struct Bands {
    float before = 0;
    float after = 0;
};

// Titles are at the top of the screen. Bottom-up diagrams are laid out in rank order and mirrored
// later, so their title room has to come after the last layer. In sideways diagrams the title lies
// on the cross axis, where pack accounts for it, and both rank sides get plain padding.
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

// Turns screen-side insets into rank order, with the same mirroring as bands_of: for a
// right-to-left diagram the right inset comes before the first layer.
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

// Working state indexed by item, with the root last. The entries of nodes are filled in by
// place_unrouted; pack derives those of a group from its children and also writes the children's
// offsets.
struct Packing {
    std::vector<float> breadths;  // per item
    std::vector<float> offsets;   // per item, relative to the parent until step 14
    std::vector<Span> spans;      // per item
};

// Read-only view of the data pack needs. It holds references and spans, so the vectors behind them
// must outlive it. title_widths and insets are indexed by group number, the other lists by item.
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
    // The breadths and spans of the children must be final, so inner groups have to be packed
    // before the groups around them and the root last.
    const auto root = in.children.size() - 1;
    const auto& members = in.children[item];
    float extent = 0;
    if (!members.empty()) {
        // Ordering by first layer lets one sweep below find the runs; the index settles ties.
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
        // A run is a chain of children whose layers overlap. Spans 0–1, 1–2 and 4–4 give two runs:
        // the second child starts within the reach of the first and extends it to 2, while 4 lies
        // beyond. Runs share no layer, so each can be centred without regard to the others.
        for (std::size_t begin = 0; begin < sorted.size();) {
            auto end = begin + 1;
            for (auto reached = packing.spans[sorted[begin]].high;
                 end < sorted.size() && packing.spans[sorted[end]].low <= reached; ++end)
                reached = std::max(reached, packing.spans[sorted[end]].high);
            std::vector<std::size_t> run(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                                         sorted.begin() + static_cast<std::ptrdiff_t>(end));
            begin = end;
            // Within a run the side-by-side order follows the lowest node index inside each child,
            // so declaration order decides what stands left or on top.
            std::stable_sort(run.begin(), run.end(),
                             [&](std::size_t a, std::size_t b) { return in.first_members[a] < in.first_members[b]; });
            float run_breadth = 0;
            for (std::size_t i = 0; i < run.size(); ++i) {
                // A child is pushed past just those earlier ones that share a layer with it. With
                // breadths 100 and 60 in one layer the starts are 0 and 100 + 34 = 134, and the
                // run is 194 broad; without a shared layer both would start at 0.
                float start = 0;
                for (std::size_t j = 0; j < i; ++j)
                    if (spans_overlap(packing.spans[run[i]], packing.spans[run[j]]))
                        start = std::max(start, starts[run[j]] + packing.breadths[run[j]] + sibling_gap);
                starts[run[i]] = start;
                run_breadth = std::max(run_breadth, start + packing.breadths[run[i]]);
            }
            // The point of the run that goes on the item's axis, by default its middle. A run of
            // plain nodes in an item of several layers can use its main node instead, so that main
            // nodes of successive layers line up.
            auto anchor = run_breadth / 2;
            const bool all_nodes =
                std::all_of(run.begin(), run.end(), [&](std::size_t child) { return child < in.node_count; });
            if (span.low < span.high && all_nodes) {
                // The main node has the longest path below it, then the most edges. Because of >=
                // the last of equal nodes is picked, and the uniqueness test then rejects a tie. A
                // node with nothing below it is no anchor either.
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
            // With starts 0 and 134, breadths 100 and 60 and the first node as anchor at 50, the
            // centres come to 0 and 114. With the middle, 97, as anchor they would be −47 and 67.
            for (const auto child : run)
                packing.offsets[child] = starts[child] + packing.breadths[child] / 2 - anchor;
        }
        // The outer bounds over all runs give the extent, and the offsets are shifted so that
        // these bounds are centred on the item. A single run therefore ends up the same with any
        // anchor; anchors matter where several runs are stacked.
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
    // From here on the item is a group. Its breadth adds title, padding and insets to the extent,
    // and shift moves the children off the box centre where the two sides differ. A group with a
    // top inset of 10 and no bottom inset pushes its content down by 5.
    const auto k = item - in.node_count;
    const auto& inset = in.insets[k];
    float shift = 0;
    if (in.horizontal) {
        packing.breadths[item] = extent + title_band + padding + inset.top + inset.bottom;
        shift = (inset.top - inset.bottom) / 2 + horizontal_title_shift;
    } else {
        // The title can outgrow the content: an extent of 80 with a title of 100 gives max(80,
        // 108) + 32 = 140 before insets.
        packing.breadths[item] =
            std::max(extent, in.title_widths[k] + title_allowance) + 2 * padding + inset.left + inset.right;
        shift = (inset.left - inset.right) / 2;
    }
    for (const auto child : members)
        packing.offsets[child] += shift;
    // A group without children is assigned to layer 0, so that later steps can index layers by its
    // span.
    if (packing.spans[item].empty)
        packing.spans[item] = {0, 0, false};
}

}  // namespace

Result<void> check_limits(const parse::FlowGraph& graph)
{
    if (graph.nodes.size() > max_nodes || graph.edges.size() > max_edges || graph.groups.size() > max_groups)
        return fail("diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)");
    return {};
}

// Computes everything except routes and labels. The order of steps matters: ranks need acyclic
// edges, packing needs ranks, and layer positions need the group spans that packing produces.
// Input over the limits or an edge with an unknown end gives an error.
Result<Placement> place_unrouted(const parse::FlowGraph& graph, std::span<const layout::Size> node_sizes,
                                 std::span<const layout::Size> label_sizes, std::span<const float> title_widths,
                                 std::span<const Insets> insets)
{
    // 1. Limits, before anything else.
    if (auto limits = check_limits(graph); !limits)
        return tl::unexpected(std::move(limits.error()));
    const auto n = graph.nodes.size();
    const auto g = graph.groups.size();
    // Sizes, widths and insets are matched to the graph by index alone, so their counts have to
    // agree before anything is read.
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
    // Everything starts at the root. Member ids that match no node are ignored, and a node listed
    // by several groups ends up in the last of them.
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
        // Self-loops are left out of the neighbour lists, and reversed edges enter them turned
        // round. placement.endpoints keeps the original direction, which routing needs.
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
    // An empty graph still gets one layer, because max_element has nothing to return and the code
    // below reads before[0] and after[layers − 1].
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
    // Parallel edges count separately. The entries of groups stay 0, and pack compares degrees
    // among nodes only.
    for (std::size_t i = 0; i < n; ++i)
        degrees[i] = successors[i].size() + predecessors[i].size();

    // 8. First members.
    std::vector<std::size_t> first_members(n + g + 1);
    // A node is its own first member. A group takes the lowest one found among its children; an
    // empty group keeps its own index, which is at least n and so sorts it after anything that
    // holds a node.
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
    // Layers are computed in rank order in all four directions; this flag mirrors the positions in
    // step 15.
    placement.reversed_direction =
        graph.direction == parse::Direction::BottomUp || graph.direction == parse::Direction::RightLeft;
    const bool horizontal = placement.horizontal;
    Packing packing;
    packing.breadths.assign(n + g + 1, 0);
    packing.offsets.assign(n + g + 1, 0);
    packing.spans.assign(n + g + 1, Span{});
    // The size of the thickest node per layer along the rank axis. breadths receives the other
    // dimension of each node.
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
        // Walking outwards, a group adds its band only if it begins, or ends, at the same layer as
        // the innermost one. Two nested top-down groups that both start at layer 1, without
        // insets, need 54 + 54 = 108 there.
        for (auto item = n + k; item != root; item = parents[item]) {
            const auto side = insets_on_rank_axis(insets[item - n], graph.direction);
            if (packing.spans[item].low == span.low)
                before_sum += bands.before + side.before;
            if (packing.spans[item].high == span.high)
                after_sum += bands.after + side.after;
        }
        // Chains side by side share the room before a layer, so the largest sum counts and not
        // their total.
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
        // Equal ranks occur for self-loops alone, which cross no gap.
        if (a == b)
            continue;
        const auto label = label_sizes[e];
        // The label's room goes into the gap right after the edge's lower-ranked end, even if the
        // edge spans more layers. A label 20 high in a top-down diagram asks for 20 + 36 = 56 and
        // widens the default 54; one 10 high asks for 46 and changes nothing.
        auto& gap = gaps[static_cast<std::size_t>(std::min(a, b))];
        gap = std::max(gap, (horizontal ? label.width : label.height) + label_gap);
    }

    // 13. Layer positions.
    std::vector<float> positions(layers, 0);
    // Two layers 40 thick, the second alone in a top-down group without insets: the first centre
    // is 28 + 20 = 48. The step between them is max(54, 0 + 54 + 34) = 88, so the second centre is
    // 28 + 40 + 88 + 20 = 176, and total is 196 + 16 + 28 = 240.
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
    // Turns the relative offsets into absolute ones, starting from the root. Each sum reads a
    // parent that has already been converted, so groups have to run in ascending order and nodes
    // after them.
    offsets[root] = packing.breadths[root] / 2 + margin;
    for (std::size_t k = 0; k < g; ++k)
        offsets[n + k] += offsets[parents[n + k]];
    for (std::size_t i = 0; i < n; ++i)
        offsets[i] += offsets[parents[i]];

    // 15. Node boxes.
    std::vector<Rect> boxes(n + g + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto position = positions[static_cast<std::size_t>(ranks[i])];
        // Mirroring about total keeps the margins: with a total of 240 a centre at 48 moves to
        // 192. Group boxes need no mirroring of their own, as they are fitted round the nodes
        // afterwards.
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
    // Taken after straightening, which moves nodes and refits groups in boxes. Titles are placed
    // relative to the final group corners for the same reason.
    scene.nodes.assign(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(n));
    scene.groups.assign(boxes.begin() + static_cast<std::ptrdiff_t>(n),
                        boxes.begin() + static_cast<std::ptrdiff_t>(n + g));
    for (std::size_t k = 0; k < g; ++k) {
        const auto& box = scene.groups[k];
        scene.titles.push_back({box.x + 8, box.y + 7, title_widths[k] + 12, 16});
    }
    // One route per edge, empty for now; route_edges assigns by edge index and leaves invisible
    // edges empty.
    scene.routes.resize(graph.edges.size());
    scene.insets.resize(g);
    for (std::size_t item = 0; item < n + g; ++item) {
        const auto& box = boxes[item];
        scene.size.width = std::max(scene.size.width, box.x + box.w + margin);
        scene.size.height = std::max(scene.size.height, box.y + box.h + margin);
    }
    return placement;
}

// Derives each group's box from the boxes of its direct children, so the node boxes must be up to
// date. It overwrites the group entries and leaves the nodes alone, which makes it fit to be
// called again after each trial move.
void group_boxes(std::span<Rect> boxes, std::size_t node_count, std::span<const std::size_t> parents,
                 std::span<const float> title_widths, std::span<const Insets> insets, std::span<const float> offsets,
                 bool horizontal)
{
    const auto group_count = insets.size();
    const auto root = node_count + group_count;
    // The infinite start values make the first added box set all four bounds. The empty flag tells
    // a group without content from a real box, so that infinities never reach the arithmetic
    // below.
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
        // An empty group shrinks to a point: its packed offset on the cross axis and the margin on
        // the rank axis. Title, padding and insets then give it a size.
        if (content.empty) {
            const auto x = horizontal ? margin : offsets[k];
            const auto y = horizontal ? offsets[k] : margin;
            content = {x, y, x, y, false};
        }
        const auto& inset = insets[k];
        // Content from x 100 to 180 under a title 100 wide gives width max(80, 108) = 108 about
        // centre 140. Without insets the box then starts at 140 − 70 = 70 and is 140 wide.
        const auto width = std::max(content.right - content.left, title_widths[k] + title_allowance);
        const auto centre = (content.left + content.right) / 2;
        auto& box = boxes[node_count + k];
        box = {centre - (width + 2 * padding) / 2 - inset.left, content.top - title_band - inset.top,
               width + 2 * padding + inset.left + inset.right,
               content.bottom - content.top + title_band + padding + inset.top + inset.bottom};
        // Passing the finished box outwards is what makes the parent enclose it, so the parent
        // must have the lower index and be handled later in this loop.
        if (parents[node_count + k] != root)
            contents[parents[node_count + k] - node_count].add(box);
    }
}

// Spreads the ports of one side about the middle of that side and returns offsets from it, in the
// order of the entries. No entries give an empty result.
std::vector<float> port_offsets(float centre, float length, std::span<const PortEntry> entries)
{
    const auto k = entries.size();
    std::vector<float> offsets(k);
    if (k == 0)
        return offsets;
    // Ports lie at most 22 apart and keep 12 from each corner. A side 100 long with three ports
    // allows 76 / 2 = 38, is capped at 22 and gives −22, 0 and 22. A single port is at 0, and the
    // max avoids dividing by zero for it.
    const auto spaces = static_cast<float>(std::max<std::size_t>(k - 1, 1));
    const auto step = std::min(std::max(length - 24, 0.0f) / spaces, 22.0f);
    for (std::size_t i = 0; i < k; ++i)
        offsets[i] = step * (static_cast<float>(i) - static_cast<float>(k - 1) / 2);
    // An entry within 1 px of the node's centre could be drawn as a straight line. Among several
    // the nearest wins, and on a tie the first.
    std::optional<std::size_t> aligned;
    for (std::size_t i = 0; i < k; ++i)
        if (std::abs(entries[i].centre - centre) < 1 &&
            (!aligned || total_order_key(entries[i].distance) < total_order_key(entries[*aligned].distance)))
            aligned = i;
    if (!aligned)
        return offsets;
    const auto c = offsets[*aligned];
    // All ports shift together so that the aligned one is at 0, provided none gets closer than 12
    // to a corner. Shifting −22, 0, 22 by 22 gives 0, 22, 44: allowed on a side 120 long, where
    // the reach is 48, but not on one 100 long, where it is 38.
    const auto reach = std::max(length / 2 - 12, 0.0f);
    if (std::all_of(offsets.begin(), offsets.end(), [&](float offset) { return std::abs(offset - c) <= reach; }))
        for (auto& offset : offsets)
            offset -= c;
    return offsets;
}

// The number has meaning only in comparison. try_move takes it before and after a move, so
// conflicts that existed already do not block anything.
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
        // Groups numbered before this one cannot lie in it. Nodes are handled in the next loop,
        // because their parents are groups whose flags must be set first.
        for (auto other = group + 1; other < items; ++other)
            inside[other] = parents[other] == group || (parents[other] != root && inside[parents[other]]);
        for (std::size_t node = 0; node < node_count; ++node)
            inside[node] = parents[node] == group || (parents[node] != root && inside[parents[node]]);

        const auto& box = boxes[group];
        const auto margin_box = grown(box, 6);
        // Counts items that are neither inside nor around the group but come within 6 px of it.
        // The tiny shrink keeps an item at exactly 6 px from counting through rounding. Two groups
        // that are too close are counted once from each side.
        for (std::size_t other = 0; other < items; ++other)
            if (other != group && !inside[other] && !encloses[other] &&
                overlaps(grown(boxes[other], -0.01f), margin_box))
                ++count;
        const Rect title_zone = grown(Rect{box.x + 3, box.y + 2, title_widths[k] + 22, 26}, -0.01f);
        for (std::size_t node = 0; node < node_count; ++node) {
            const auto& b = boxes[node];
            // The zone is a strip 44 wide along the node's centre line, reaching 28 px past both
            // rank sides, where edges leave and arrive. It is tested against the title area of
            // every group, including the node's own.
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

// Context for trial moves. boxes is shared with the caller and changed in place; group_boxes has
// to refit the group entries of that same array.
struct Straightening {
    std::span<const std::size_t> parents;
    std::size_t node_count = 0;
    bool horizontal = false;
    std::span<const float> title_widths;
    std::span<Rect> boxes;
    const GroupBoxPass& group_boxes;

    // Shifts a node along the cross axis if that harms nothing, and reports whether it did. On
    // failure the boxes are as before.
    bool try_move(std::size_t node, float delta) const
    {
        const auto old_box = boxes[node];
        auto new_box = old_box;
        (horizontal ? new_box.y : new_box.x) += delta;
        // Moves beyond 48 px must also stay within the range the nodes span at present, so that
        // straightening one edge does not widen the drawing.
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
        // The test covers the whole strip swept by the move, not just its end, so a node cannot
        // jump over a neighbour and change their order.
        const auto left = std::min(old_box.x, new_box.x);
        const auto top = std::min(old_box.y, new_box.y);
        const Rect path = grown(Rect{left, top, std::max(old_box.x + old_box.w, new_box.x + new_box.w) - left,
                                     std::max(old_box.y + old_box.h, new_box.y + new_box.h) - top},
                                -0.01f);
        // Neighbours exactly 34 px away, the packing gap, still pass: 33.99 of growth and 0.01 of
        // shrink leave 0.02 between the boxes.
        for (std::size_t i = 0; i < node_count; ++i)
            if (i != node && overlaps(path, grown(boxes[i], 33.99f)))
                return false;
        const auto conflicts = [&] { return group_conflicts(boxes, parents, node_count, title_widths, horizontal); };
        const auto before = conflicts();
        // The group boxes depend on the node boxes, so they must be refitted before conflicts are
        // counted again, and once more after the node is put back.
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

// Moves nodes across the layers to make single edges straight; ranks and rank positions stay as
// they are. Each change goes through try_move, so an edge that cannot be straightened without harm
// stays bent.
void straighten(std::span<const Endpoints> endpoints, std::span<const parse::EdgeStyle> styles,
                const std::vector<bool>& reversed, std::span<const int> ranks, std::size_t node_count,
                std::span<const std::size_t> parents, bool horizontal, std::span<const float> title_widths,
                std::span<Rect> boxes, const GroupBoxPass& group_boxes)
{
    // Reversed edges, self-loops and invisible edges give no reason to move a node.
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
    // Going from low rank to high, a node is aligned with a parent that has had its own turn, and
    // straight chains grow downwards.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });

    const Straightening moves{parents, node_count, horizontal, title_widths, boxes, group_boxes};
    const auto centre_of = [&](std::size_t node) { return cross_centre(boxes[node], horizontal); };
    // Parallel edges that follow one another count as one child; a repeat with another edge in
    // between is listed again.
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
        // Exactly one edge from the layer just above is required. With two, straightening one
        // would bend the other; parallel edges count separately here.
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
        // Of two children the one nearer along the rank axis is to go straight, and on equal
        // distance the first on the cross axis.
        std::size_t chosen = 0;
        if (entries.size() == 2 && total_order_key(entries[1].distance) < total_order_key(entries[0].distance))
            chosen = 1;
        const bool any_aligned = std::any_of(entries.begin(), entries.end(), [&](const PortEntry& entry) {
            return std::abs(entry.centre - parent_centre) < 1;
        });
        const auto mine = static_cast<std::size_t>(std::find(children.begin(), children.end(), v) - children.begin());
        // Pretending that the chosen child is already aligned makes port_offsets return the ports
        // as they would be after the move.
        if (mine == chosen && !any_aligned)
            entries[mine].centre = parent_centre;
        const auto offsets = port_offsets(parent_centre, cross_extent(boxes[p], horizontal), entries);
        // For two children on a side 100 long the offsets −11 and 11 become 0 and 22 when the
        // first is aligned. Its centre should then equal the parent's, and the second one's should
        // lie 22 further on.
        const auto delta = parent_centre + offsets[mine] - centre_of(v);
        if (std::abs(delta) < 0.5f)
            continue;
        if (moves.try_move(v, delta))
            continue;
        // The child could not move, so moving the parent the opposite way is considered. That is
        // ruled out if the parent is already straight below its only predecessor, since it would
        // trade one straight edge for another.
        std::optional<std::size_t> grandparent;
        std::size_t into_parent = 0;
        for (const auto& edge : down)
            if (edge.target == p) {
                grandparent = edge.source;
                ++into_parent;
            }
        if (into_parent == 1 && std::abs(centre_of(*grandparent) - parent_centre) < 0.5f)
            continue;
        // With a second child the move would disturb that edge too. The result is ignored, as a
        // failed move leaves everything in place.
        if (children.size() == 1)
            moves.try_move(p, -delta);
    }
}

}  // namespace orv::markdown::mermaid::quenz

namespace orv::markdown::mermaid::quenz {

using shapes::Point;

namespace {

constexpr float tolerance = 0.01f;
constexpr float stub_length = 22;
constexpr std::size_t min_bundle = 3;
constexpr float other_node_margin = 18;
constexpr float own_node_margin = 10;
constexpr float title_margin = 5;
constexpr float group_margin = 6;
constexpr float branch_shrink = 8;
constexpr float border_lane = 12;
constexpr float bend_cost = 12;
constexpr float grid_margin = 20;
constexpr float border_factor = 4;
constexpr float border_band = 8;
constexpr float line_merge = 0.001f;
constexpr std::uint32_t no_state = std::numeric_limits<std::uint32_t>::max();

// Sides of a node box: 0 top, 1 right, 2 bottom, 3 left.
constexpr int top_side = 0;
constexpr int right_side = 1;
constexpr int bottom_side = 2;
constexpr int left_side = 3;
// Unit vectors indexed by side, with y growing downwards; the order must match the side constants.
constexpr Point outward[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

// Points on the border, or within 0.01 of it, are outside. Routes run exactly along the borders of
// grown obstacles, so this has to be allowed.
bool inside(const Rect& box, Point p)
{
    return p.x > box.x + tolerance && p.x < box.x + box.w - tolerance && p.y > box.y + tolerance &&
           p.y < box.y + box.h - tolerance;
}

// Unlike overlaps, this wants more than 0.01 of common depth, so rounding of touching boxes does
// not count.
bool overlaps_strictly(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w - tolerance && b.x < a.x + a.w - tolerance && a.y < b.y + b.h - tolerance &&
           b.y < a.y + a.h - tolerance;
}

// The smallest box around both. The size is worked out from the new left and top, which therefore
// come first.
Rect extended(const Rect& box, const Rect& by)
{
    const auto left = std::min(box.x, by.x);
    const auto top = std::min(box.y, by.y);
    return {left, top, std::max(box.x + box.w, by.x + by.w) - left, std::max(box.y + box.h, by.y + by.h) - top};
}

// Whether `item` lies in `group` at any depth.
bool lies_in(std::span<const std::size_t> parents, std::size_t item, std::size_t group)
{
    // The walk starts at the parent, so an item does not lie in itself. It ends at the root, whose
    // index is the number of items.
    const auto root = parents.size();
    for (auto up = parents[item]; up != root; up = parents[up])
        if (up == group)
            return true;
    return false;
}

void thin_lines(std::vector<float>& lines)
{
    std::sort(lines.begin(), lines.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (kept == 0 || lines[i] - lines[kept - 1] > line_merge)
            lines[kept++] = lines[i];
    lines.resize(kept);
    if (lines.empty())
        return;
    const auto first = lines.front() - grid_margin;
    lines.push_back(lines.back() + grid_margin);
    lines.insert(lines.begin(), first);
}

// Finds the last line not above the value. A merged coordinate is represented by the slightly
// lower line that was kept, so 10.0005 finds the line at 10.
std::size_t line_of(std::span<const float> lines, float value)
{
    const auto at = std::upper_bound(lines.begin(), lines.end(), value);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(at - lines.begin() - 1, 0));
}

}  // namespace

// Meant for axis-parallel segments: the longer direction decides the case, and the other
// coordinate is taken from a alone. A segment along the border does not cross, and one of zero
// length crosses if its point is inside.
bool crosses(const Rect& box, Point a, Point b)
{
    if (std::abs(a.x - b.x) <= std::abs(a.y - b.y))
        return a.x > box.x + tolerance && a.x < box.x + box.w - tolerance &&
               std::min(a.y, b.y) < box.y + box.h - tolerance && std::max(a.y, b.y) > box.y + tolerance;
    return a.y > box.y + tolerance && a.y < box.y + box.h - tolerance &&
           std::min(a.x, b.x) < box.x + box.w - tolerance && std::max(a.x, b.x) > box.x + tolerance;
}

std::size_t BlockedMoves::bucket_of(float value, float origin, std::size_t count) const
{
    const auto at = std::floor((value - origin) / m_size);
    // Written this way so that NaN lands in the first bucket along with negative values. The cap
    // at 1e9 keeps the conversion to an integer defined for huge or infinite values, and the last
    // bucket takes whatever lies beyond.
    if (!(at > 0))
        return 0;
    return std::min(static_cast<std::size_t>(std::min(at, 1e9f)), count - 1);
}

// Indexes the obstacles by coarse grid buckets so that a move is tested against nearby ones only.
// The grid lines are copied because vertical and horizontal look moves up by line number.
void BlockedMoves::rebuild(std::span<const float> xs, std::span<const float> ys, std::span<const Rect> obstacles)
{
    m_xs.assign(xs.begin(), xs.end());
    m_ys.assign(ys.begin(), ys.end());
    m_obstacles.assign(obstacles.begin(), obstacles.end());
    m_columns = 0;
    m_rows = 0;
    // Zero columns is the sign for no obstacles, and blocked checks it before it touches the
    // bucket arrays, which may still hold an earlier search.
    if (obstacles.empty())
        return;
    auto left = std::numeric_limits<float>::infinity();
    auto top = left;
    auto right = -left;
    auto bottom = -left;
    for (const auto& box : obstacles) {
        left = std::min(left, box.x);
        top = std::min(top, box.y);
        right = std::max(right, box.x + box.w);
        bottom = std::max(bottom, box.y + box.h);
    }
    // About 64 px buckets, at most 256 a side; a bucket of a clamped or non-finite extent still
    // holds everything that lies in it.
    constexpr std::size_t most = 256;
    m_left = left;
    m_top = top;
    const auto extent = std::max(right - left, bottom - top);
    // An extent of 640 gives buckets of 64 and 11 of them; 32000 gives buckets of 125, where the
    // count of 257 is cut to 256 and the last bucket takes the remainder.
    m_size = std::isfinite(extent) ? std::max(64.0f, extent / static_cast<float>(most)) : 1;
    const auto count = [&](float span) {
        const auto buckets = std::floor(span / m_size) + 1;
        return std::isfinite(buckets) ? std::min(static_cast<std::size_t>(std::max(buckets, 1.0f)), most) : 1;
    };
    m_columns = count(right - left);
    m_rows = count(bottom - top);
    m_starts.assign(m_columns * m_rows + 1, 0);
    // Visits every bucket a box touches, so a large obstacle is listed several times. Both passes,
    // counting and filling, use this one walk, which keeps counts and entries in agreement.
    const auto each_bucket = [&](const Rect& box, auto&& visit) {
        const auto c0 = bucket_of(box.x, m_left, m_columns);
        const auto c1 = bucket_of(box.x + box.w, m_left, m_columns);
        const auto r0 = bucket_of(box.y, m_top, m_rows);
        const auto r1 = bucket_of(box.y + box.h, m_top, m_rows);
        for (auto r = r0; r <= r1; ++r)
            for (auto c = c0; c <= c1; ++c)
                visit(r * m_columns + c);
    };
    for (const auto& box : obstacles)
        each_bucket(box, [&](std::size_t bucket) { ++m_starts[bucket + 1]; });
    for (std::size_t bucket = 0; bucket + 1 < m_starts.size(); ++bucket)
        m_starts[bucket + 1] += m_starts[bucket];
    m_entries.resize(m_starts.back());
    // Write cursors for the second pass, so that m_starts keeps the beginning of each bucket.
    std::vector<std::uint32_t> fill(m_starts.begin(), m_starts.end() - 1);
    for (std::size_t i = 0; i < obstacles.size(); ++i)
        each_bucket(obstacles[i],
                    [&](std::size_t bucket) { m_entries[fill[bucket]++] = static_cast<std::uint32_t>(i); });
}

// Whatever the move crosses has a point strictly inside the move's line and its span, and so
// lies in a bucket the move passes through.
bool BlockedMoves::blocked(Point a, Point b) const
{
    if (m_columns == 0)
        return false;
    const auto c0 = bucket_of(std::min(a.x, b.x), m_left, m_columns);
    const auto c1 = bucket_of(std::max(a.x, b.x), m_left, m_columns);
    const auto r0 = bucket_of(std::min(a.y, b.y), m_top, m_rows);
    const auto r1 = bucket_of(std::max(a.y, b.y), m_top, m_rows);
    for (auto r = r0; r <= r1; ++r)
        for (auto c = c0; c <= c1; ++c) {
            const auto bucket = r * m_columns + c;
            for (auto i = m_starts[bucket]; i < m_starts[bucket + 1]; ++i)
                if (crosses(m_obstacles[m_entries[i]], a, b))
                    return true;
        }
    return false;
}

// Tests the move from this row to the next one along a column, so row + 1 must be a valid line.
// horizontal has the same rule for columns.
bool BlockedMoves::vertical(std::size_t column, std::size_t row) const
{
    return blocked({m_xs[column], m_ys[row]}, {m_xs[column], m_ys[row + 1]});
}

bool BlockedMoves::horizontal(std::size_t row, std::size_t column) const
{
    return blocked({m_xs[column], m_ys[row]}, {m_xs[column + 1], m_ys[row]});
}

// Drops repeated points and the middle point of straight stretches. After a removal the index
// stays, so the same predecessor is checked against the next point: (0,0), (0,10), (0,20), (0,30)
// shrinks to its two ends.
void simplify(std::vector<Point>& points)
{
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const auto between = [](float v, float a, float b) { return std::min(a, b) <= v && v <= std::max(a, b); };
    for (std::size_t i = 1; points.size() >= 3 && i + 1 < points.size();) {
        const auto a = points[i - 1];
        const auto b = points[i];
        const auto c = points[i + 1];
        const bool same_x = std::abs(a.x - b.x) < tolerance && std::abs(c.x - b.x) < tolerance;
        const bool same_y = std::abs(a.y - b.y) < tolerance && std::abs(c.y - b.y) < tolerance;
        // The middle point must lie between its neighbours. In (0,0), (0,20), (0,10) the line
        // turns back at 20, and removing that point would shorten the drawn line.
        if ((same_x && between(b.y, a.y, c.y)) || (same_y && between(b.x, a.x, c.x)))
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// A* search over a grid made of obstacle borders, lanes beside the soft boxes and the two end
// points. Obstacles may not be crossed, soft boxes only make some moves dearer. The result is
// empty if an end is inside an obstacle, no way exists or the budget runs out.
std::optional<std::vector<Point>> route(std::span<const Rect> obstacles, std::span<const Rect> soft,
                                        SearchBudget& budget, Point start, Point end)
{
    for (const auto& box : obstacles)
        if (inside(box, start) || inside(box, end))
            return std::nullopt;

    auto& xs = budget.m_xs;
    auto& ys = budget.m_ys;
    xs.assign({start.x, end.x});
    ys.assign({start.y, end.y});
    for (const auto& box : obstacles) {
        xs.insert(xs.end(), {box.x, box.x + box.w});
        ys.insert(ys.end(), {box.y, box.y + box.h});
    }
    // Lanes lie 12 px on either side of each group border, outside the 8 px band that costs extra,
    // so a route has somewhere cheap to run alongside a group.
    for (const auto& box : soft) {
        for (const auto x : {box.x, box.x + box.w})
            xs.insert(xs.end(), {x - border_lane, x + border_lane});
        for (const auto y : {box.y, box.y + box.h})
            ys.insert(ys.end(), {y - border_lane, y + border_lane});
    }
    thin_lines(xs);
    thin_lines(ys);
    const auto columns = xs.size();
    const auto rows = ys.size();
    budget.m_blocked.rebuild(xs, ys, obstacles);

    // Soft boxes whose border runs within the band of each line, as bit sets.
    const auto words = (soft.size() + 63) / 64;
    // Each line has one bit per soft box, so weighing a move looks only at boxes whose border is
    // close to that line. Without soft boxes words is 0 and each move has weight 1.
    std::vector<std::uint64_t> near_columns(columns * words, 0);
    std::vector<std::uint64_t> near_rows(rows * words, 0);
    for (std::size_t b = 0; b < soft.size(); ++b) {
        const auto& box = soft[b];
        const auto bit = std::uint64_t{1} << (b % 64);
        for (std::size_t c = 0; c < columns; ++c)
            if (std::abs(xs[c] - box.x) < border_band || std::abs(xs[c] - (box.x + box.w)) < border_band)
                near_columns[c * words + b / 64] |= bit;
        for (std::size_t r = 0; r < rows; ++r)
            if (std::abs(ys[r] - box.y) < border_band || std::abs(ys[r] - (box.y + box.h)) < border_band)
                near_rows[r * words + b / 64] |= bit;
    }
    // Running beside a border costs four times the length, and only where the move overlaps the
    // box's own side. A 50 px stretch counts as 200; crossing a border at a right angle costs
    // nothing extra.
    const auto weight = [&](const std::vector<std::uint64_t>& near, std::size_t line, float low, float high,
                            bool vertical) {
        for (std::size_t w = 0; w < words; ++w)
            for (auto bits = near[line * words + w]; bits != 0; bits &= bits - 1) {
                const auto& box = soft[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
                const auto box_low = vertical ? box.y : box.x;
                const auto box_high = vertical ? box.y + box.h : box.x + box.w;
                if (low < box_high - tolerance && high > box_low + tolerance)
                    return border_factor;
            }
        return 1.0f;
    };

    const auto states = columns * rows * 2;
    // The arrays grow and are never shrunk, so later searches with the same budget object reuse
    // them. Costs and origins are valid only where the stamp equals the current generation, which
    // is why the old contents do not matter.
    if (budget.m_stamps.size() < states) {
        budget.m_stamps.resize(states, 0);
        budget.m_costs.resize(states);
        budget.m_from.resize(states);
    }
    // When the counter wraps to 0, old stamps could match again, so they are cleared and counting
    // restarts at 1.
    if (++budget.m_generation == 0) {
        std::fill(budget.m_stamps.begin(), budget.m_stamps.end(), 0);
        budget.m_generation = 1;
    }
    const auto generation = budget.m_generation;
    auto& stamps = budget.m_stamps;
    auto& costs = budget.m_costs;
    auto& from = budget.m_from;
    struct Entry {
        float priority;
        std::uint32_t state;
        float cost;
    };
    // The open set pops the smallest priority, then the smallest state index.
    const auto later = [](const Entry& a, const Entry& b) {
        return a.priority != b.priority ? a.priority > b.priority : a.state > b.state;
    };
    std::vector<Entry> open;
    const auto start_column = line_of(xs, start.x);
    const auto start_row = line_of(ys, start.y);
    const auto end_column = line_of(xs, end.x);
    const auto end_row = line_of(ys, end.y);
    // The axis is part of the state because the cost of a bend depends on the direction of
    // arrival. With 5 columns, row 2, column 3 and vertical give (2 · 5 + 3) · 2 + 1 = 27, and 27
    // / 2 = 13 yields column 13 % 5 = 3 and row 13 / 5 = 2.
    const auto index = [&](std::size_t row, std::size_t column, std::size_t axis) {
        return static_cast<std::uint32_t>(((row * columns) + column) * 2 + axis);
    };
    const auto reach = [&](std::uint32_t state, float cost, std::uint32_t previous) {
        // Only a strictly lower cost replaces an earlier one. The older queue entry stays behind
        // and is discarded when it is popped.
        if (stamps[state] == generation && !(cost < costs[state]))
            return;
        stamps[state] = generation;
        costs[state] = cost;
        from[state] = previous;
        const auto vertex = state / 2;
        const auto x = xs[vertex % columns];
        const auto y = ys[vertex / columns];
        // The straight-line grid distance never exceeds the true remaining cost, as factors are at
        // least 1 and bends only add. Rounding aside, the first arrival at the end is therefore
        // the cheapest.
        open.push_back({cost + std::abs(x - end.x) + std::abs(y - end.y), state, cost});
        std::push_heap(open.begin(), open.end(), later);
    };
    // Both axes start at cost 0, so the first step may go either way without paying for a bend.
    reach(index(start_row, start_column, 0), 0, no_state);
    reach(index(start_row, start_column, 1), 0, no_state);
    while (!open.empty()) {
        std::pop_heap(open.begin(), open.end(), later);
        const auto entry = open.back();
        open.pop_back();
        // An outdated entry is skipped before the budget is charged, so each unit pays for one
        // real expansion.
        if (entry.cost > costs[entry.state])
            continue;
        // The remaining budget belongs to the caller's object and is not refilled here: once it is
        // used up, later searches that have to expand a state fail as well.
        if (budget.m_remaining == 0)
            return std::nullopt;
        --budget.m_remaining;
        const auto vertex = entry.state / 2;
        const auto axis = entry.state % 2;
        const auto column = vertex % columns;
        const auto row = vertex / columns;
        if (column == end_column && row == end_row) {
            std::vector<Point> path;
            for (auto state = entry.state; state != no_state; state = from[state])
                path.push_back({xs[(state / 2) % columns], ys[(state / 2) / columns]});
            std::reverse(path.begin(), path.end());
            // Merged lines can differ from the requested ends by up to 0.001, so the exact ends
            // are put back. If both ends fall on the same grid point, the path is that one point,
            // and callers have to expect fewer than two.
            path.front() = start;
            path.back() = end;
            simplify(path);
            return path;
        }
        const auto move = [&](std::size_t to_row, std::size_t to_column, std::size_t to_axis, float length,
                              float factor) {
            // A turn costs as much as 12 px of extra length, so a route accepts a slightly longer
            // way to save a bend.
            const auto cost = entry.cost + length * factor + (to_axis != axis ? bend_cost : 0);
            reach(index(to_row, to_column, to_axis), cost, entry.state);
        };
        const auto x = xs[column];
        const auto y = ys[row];
        if (column > 0 && !budget.m_blocked.horizontal(row, column - 1))
            move(row, column - 1, 0, x - xs[column - 1], weight(near_rows, row, xs[column - 1], x, false));
        if (column + 1 < columns && !budget.m_blocked.horizontal(row, column))
            move(row, column + 1, 0, xs[column + 1] - x, weight(near_rows, row, x, xs[column + 1], false));
        if (row > 0 && !budget.m_blocked.vertical(column, row - 1))
            move(row - 1, column, 1, y - ys[row - 1], weight(near_columns, column, ys[row - 1], y, true));
        if (row + 1 < rows && !budget.m_blocked.vertical(column, row))
            move(row + 1, column, 1, ys[row + 1] - y, weight(near_columns, column, y, ys[row + 1], true));
    }
    return std::nullopt;
}

// The first n entries are the nodes in index order; route_edges relies on this when it grows or
// shrinks them by node number. The edge's own nodes get 10 px, less than the 22 px stub, so the
// stub's end stays clear of them.
std::vector<Rect> edge_obstacles(const Scene& scene, std::span<const std::size_t> parents, std::size_t source,
                                 std::size_t target)
{
    const auto n = scene.nodes.size();
    std::vector<Rect> obstacles;
    obstacles.reserve(n + 2 * scene.groups.size());
    for (std::size_t i = 0; i < n; ++i)
        obstacles.push_back(grown(scene.nodes[i], i == source || i == target ? own_node_margin : other_node_margin));
    for (const auto& title : scene.titles)
        obstacles.push_back(grown(title, title_margin));
    // A group that holds either end has to be entered or left by the edge, so only groups holding
    // neither are obstacles.
    for (std::size_t k = 0; k < scene.groups.size(); ++k)
        if (!lies_in(parents, source, n + k) && !lies_in(parents, target, n + k))
            obstacles.push_back(grown(scene.groups[k], group_margin));
    return obstacles;
}

// Tries a fixed sequence of spots along the route and returns the first that is clear, so the
// order of the loops is the order of preference. Fewer than two points, or no clear spot, gives no
// result.
std::optional<Rect> place_label(std::span<const Point> points, std::span<const Rect> obstacles, bool horizontal,
                                float width, float height)
{
    if (points.size() < 2)
        return std::nullopt;
    struct Segment {
        Point a;
        Point b;
        bool horizontal;
        float length;
    };
    std::vector<Segment> segments;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto a = points[i];
        const auto b = points[i + 1];
        segments.push_back({a, b, std::abs(a.y - b.y) < tolerance, std::abs(b.x - a.x) + std::abs(b.y - a.y)});
    }
    // Segments running with the flow come first, the longer ones ahead within each kind. The
    // stable sort keeps route order for equal lengths.
    std::stable_sort(segments.begin(), segments.end(), [&](const Segment& s, const Segment& t) {
        const bool s_along = s.horizontal == horizontal;
        const bool t_along = t.horizontal == horizontal;
        if (s_along != t_along)
            return s_along;
        return s.length > t.length;
    });
    std::vector<Rect> blocked;
    blocked.reserve(obstacles.size());
    for (const auto& box : obstacles)
        blocked.push_back(grown(box, 3));
    const auto candidate = [&](const Segment& s, float at, int shift) -> std::optional<Rect> {
        const auto cx = s.a.x + at * (s.b.x - s.a.x);
        const auto cy = s.a.y + at * (s.b.y - s.a.y);
        const auto j = static_cast<float>(shift);
        // Shift 0 centres the label on the line. For a label 20 high on a horizontal segment,
        // shift 1 moves it by 10 + 6 = 16, so it begins 6 px below the line; shift −1 puts it
        // above in the same way.
        const auto box = s.horizontal ? Rect{cx - width / 2, cy - height / 2 + j * (height / 2 + 6), width, height}
                                      : Rect{cx - width / 2 + j * (width / 2 + 6), cy - height / 2, width, height};
        for (const auto& obstacle : blocked)
            if (overlaps_strictly(box, obstacle))
                return std::nullopt;
        return box;
    };
    // First pass: only segments at least as long as the label's size in their direction. A spot on
    // the line is tried on all of them before any label is moved beside it.
    for (const int shift : {0, 1, -1, 2, -2})
        for (const auto& s : segments) {
            if (s.length < (s.horizontal ? width : height))
                continue;
            for (const float at : {0.5f, 0.25f, 0.75f})
                if (const auto box = candidate(s, at, shift))
                    return box;
        }
    // Second pass, for short segments: the label may overhang its segment, so it is placed beside
    // the line and never on it, and the shifts go out to 3.
    for (const int shift : {1, -1, 2, -2, 3, -3})
        for (const auto& s : segments)
            if (const auto box = candidate(s, 0.5f, shift))
                return box;
    return std::nullopt;
}

// Grows groups so that the routes and labels of their inner edges lie within them, and returns per
// group the room this needs. It runs from inner to outer, so a parent sees the boxes its children
// have just received.
std::vector<Insets> enclose_routes(Scene& scene, std::span<const Endpoints> endpoints,
                                   std::span<const std::size_t> parents)
{
    const auto n = scene.nodes.size();
    const auto g = scene.groups.size();
    std::vector<Insets> insets(g);
    for (auto k = g; k-- > 0;) {
        const auto group = n + k;
        const auto in_group = [&](std::size_t item) { return lies_in(parents, item, group); };
        const auto box = scene.groups[k];
        auto enlarged = box;
        for (std::size_t e = 0; e < endpoints.size(); ++e) {
            if (!in_group(endpoints[e].source) || !in_group(endpoints[e].target))
                continue;
            const auto& route = scene.routes[e];
            for (const auto p : route.points)
                enlarged = extended(enlarged, Rect{p.x - 8, p.y - 8, 16, 16});
            if (route.label)
                enlarged = extended(enlarged, grown(*route.label, 8));
        }
        const auto whole = [](float value) { return std::ceil(std::max(value, 0.0f)); };
        // The room is rounded up to whole pixels: a route that reaches 7.5 px past the left side
        // asks for 8. It is recorded before the test below, so it is returned even if the box
        // itself may not grow.
        insets[k] = {whole(box.x - enlarged.x), whole(box.y - enlarged.y),
                     whole(enlarged.x + enlarged.w - (box.x + box.w)),
                     whole(enlarged.y + enlarged.h - (box.y + box.h))};
        // Enlarged children need 16 px within their parent. This comes after the insets are taken,
        // so the parent's own figure covers its routes and labels and not the growth of its
        // children.
        for (std::size_t child = 0; child < g; ++child)
            if (parents[n + child] == group)
                enlarged = extended(enlarged, grown(scene.groups[child], 16));
        if (enlarged == box)
            continue;

        // Counts two kinds of trouble for a candidate box: outside items closer than 16 px, and
        // edges with neither end in the group that cut through it. Surrounding groups are left
        // out, and an edge counts once however many of its segments cross.
        const auto count = [&](const Rect& candidate) {
            const auto reach = grown(candidate, 16);
            std::size_t near = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (!in_group(i) && overlaps_strictly(scene.nodes[i], reach))
                    ++near;
            for (std::size_t other = 0; other < g; ++other)
                if (other != k && !in_group(n + other) && !lies_in(parents, group, n + other) &&
                    overlaps_strictly(scene.groups[other], reach))
                    ++near;
            std::size_t crossing = 0;
            for (std::size_t e = 0; e < endpoints.size(); ++e) {
                if (in_group(endpoints[e].source) || in_group(endpoints[e].target))
                    continue;
                const auto& points = scene.routes[e].points;
                for (std::size_t i = 0; i + 1 < points.size(); ++i)
                    if (crosses(candidate, points[i], points[i + 1])) {
                        ++crossing;
                        break;
                    }
            }
            return std::pair(near, crossing);
        };
        const auto now = count(box);
        const auto then = count(enlarged);
        // Growing must not make either number worse; fewer crossings do not make up for a new
        // neighbour. Otherwise the group keeps its box, and its routes may stick out.
        if (then.first > now.first || then.second > now.second)
            continue;
        scene.groups[k] = enlarged;
        scene.titles[k].x += enlarged.x - box.x;
        scene.titles[k].y += enlarged.y - box.y;
    }
    return insets;
}

namespace {

// Where a line leaving `port` along the side's outward direction meets the node's outline: the
// furthest-out cut of every outline segment, or the port itself when nothing is cut.
Point attach_point(parse::NodeShape shape, const Rect& box, Point port, int side)
{
    std::vector<shapes::Polygon> outlines;
    const auto sheets = [&](parse::NodeShape sheet) {
        // These shapes are drawn as three sheets, each offset by k. A box of 120 × 48 gives k =
        // min(20, 6, 8) = 6 and sheets of 108 × 36 at (12, 0), (6, 6) and (0, 12), which together
        // fill the box.
        const auto k = std::min({box.w / 6, 6.0f, box.h / 6});
        const auto w = box.w - 2 * k;
        const auto h = box.h - 2 * k;
        for (const auto& [dx, dy] : {std::pair(2 * k, 0.0f), std::pair(k, k), std::pair(0.0f, 2 * k)})
            outlines.push_back(shapes::outline(sheet, {box.x + dx, box.y + dy, w, h}));
    };
    if (shape == parse::NodeShape::Documents)
        sheets(parse::NodeShape::Document);
    else if (shape == parse::NodeShape::Processes)
        sheets(parse::NodeShape::Rect);
    else
        outlines.push_back(shapes::outline(shape, {box.x, box.y, box.w, box.h}));
    const auto dir = outward[side];
    const bool across_x = side == top_side || side == bottom_side;
    std::optional<Point> best;
    for (const auto& outline : outlines)
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const auto a = outline[i];
            const auto b = outline[(i + 1) % outline.size()];
            const auto a_cut = across_x ? a.x : a.y;
            const auto b_cut = across_x ? b.x : b.y;
            // A segment parallel to the line has no single cut and would divide by nearly zero.
            // The negated form also skips NaN.
            if (!(std::abs(a_cut - b_cut) > line_merge))
                continue;
            const auto t = ((across_x ? port.x : port.y) - a_cut) / (b_cut - a_cut);
            if (t < 0 || t > 1)
                continue;
            const Point cut = across_x ? Point{port.x, a.y + t * (b.y - a.y)} : Point{a.x + t * (b.x - a.x), port.y};
            // The line cuts a closed outline on the near and the far side; projecting on the
            // outward direction picks the outer cut. For stacked sheets that is the sheet furthest
            // out at this spot.
            if (!best || cut.x * dir.x + cut.y * dir.y >= best->x * dir.x + best->y * dir.y)
                best = cut;
        }
    return best.value_or(port);
}

// One end of a visible edge, as it takes part in sharing out the ports of a node's side. far is
// the other node's centre along that side and orders the ports; distance is measured along the
// flow. Ends with equal bundle ids share a port.
struct End {
    std::optional<std::size_t> bundle;
    std::size_t node = 0;
    std::size_t edge = 0;
    float far = 0;
    float distance = 0;
    bool source = false;
    int side = 0;
};

// attach lies on the drawn outline, stub 22 px outside the node's box. Searches run between stubs,
// and the short piece in between is added afterwards.
struct EndPoints {
    Point attach;
    Point stub;
};

std::string edge_name(const parse::FlowGraph& graph, const Endpoints& ends)
{
    return graph.nodes[ends.source].id + " \u2192 " + graph.nodes[ends.target].id;
}

// Bundled edges share a trunk and a single label, so line style, text and both end marks have to
// be the same.
bool alike(const parse::FlowEdge& a, const parse::FlowEdge& b)
{
    return a.style == b.style && a.label == b.label && a.start == b.start && a.end == b.end;
}

}  // namespace

// Needs the scene from place_unrouted, with its boxes final and one route slot per edge. Bundles
// are routed first, then single edges, then labels are placed, since labels avoid finished routes.
// An edge that finds no route or label fails the whole diagram.
Result<std::vector<Insets>> route_edges(const parse::FlowGraph& graph, std::span<const Endpoints> endpoints,
                                        std::span<const std::size_t> parents, std::span<const layout::Size> label_sizes,
                                        bool horizontal, bool reversed, Scene& scene, std::size_t budget_start)
{
    const auto n = scene.nodes.size();
    const auto m = endpoints.size();
    SearchBudget budget(budget_start);
    const auto visible = [&](std::size_t e) { return graph.edges[e].style != parse::EdgeStyle::Invisible; };
    const auto centre = [&](std::size_t node) {
        const auto& box = scene.nodes[node];
        return Point{box.x + box.w / 2, box.y + box.h / 2};
    };

    std::vector<std::vector<Rect>> obstacles(m);
    for (std::size_t e = 0; e < m; ++e)
        if (visible(e))
            obstacles[e] = edge_obstacles(scene, parents, endpoints[e].source, endpoints[e].target);

    // 1. Sides, with the ends of edges against the flow moved off a blocked stub spot.
    std::vector<std::array<int, 2>> sides(m);
    std::vector<bool> forward(m, false);
    for (std::size_t e = 0; e < m; ++e) {
        if (!visible(e))
            continue;
        const auto [s, t] = endpoints[e];
        const auto cs = centre(s);
        const auto ct = centre(t);
        auto d = horizontal ? ct.x - cs.x : ct.y - cs.y;
        // From here on d is positive when the target lies further along the flow, whichever way
        // the diagram runs.
        if (reversed)
            d = -d;
        forward[e] = s != t && d > 1;
        if (forward[e]) {
            if (horizontal)
                sides[e] = reversed ? std::array{left_side, right_side} : std::array{right_side, left_side};
            else
                sides[e] = reversed ? std::array{top_side, bottom_side} : std::array{bottom_side, top_side};
            continue;
        }
        // Edges against the flow and self-loops leave and arrive on the same side, so they run
        // round the outside. In a vertical diagram a target further right means both ends use the
        // left side; a self-loop uses the right. Nodes at almost the same level are joined between
        // their facing sides.
        if (s == t || d <= -1 || d == 1) {
            const int both =
                horizontal ? (ct.y > cs.y ? top_side : bottom_side) : (ct.x > cs.x ? left_side : right_side);
            sides[e] = {both, both};
        } else if (horizontal) {
            sides[e] = ct.y > cs.y ? std::array{bottom_side, top_side} : std::array{top_side, bottom_side};
        } else {
            sides[e] = ct.x > cs.x ? std::array{right_side, left_side} : std::array{left_side, right_side};
        }
        for (std::size_t end = 0; end < 2; ++end) {
            const auto node = end == 0 ? s : t;
            const auto& box = scene.nodes[node];
            const auto c = centre(node);
            // Where a stub from the middle of that side would end. Ports may be shifted later, so
            // this is an estimate of the free space.
            const auto spot = [&](int side) {
                const auto reach = (side == top_side || side == bottom_side ? box.h : box.w) / 2 + stub_length;
                return Point{c.x + outward[side].x * reach, c.y + outward[side].y * reach};
            };
            const auto free = [&](int side) {
                const auto p = spot(side);
                return std::none_of(obstacles[e].begin(), obstacles[e].end(),
                                    [&](const Rect& box) { return inside(box, p); });
            };
            if (free(sides[e][end]))
                continue;
            // The fixed order decides between several free sides. If none is free the first choice
            // stays, and the search may then fail.
            for (const int side : {left_side, right_side, top_side, bottom_side})
                if (free(side)) {
                    sides[e][end] = side;
                    break;
                }
        }
    }

    // 2. Fans of three or more alike forward edges share a port.
    std::vector<std::optional<std::size_t>> fan_out(m);
    std::vector<std::optional<std::size_t>> fan_in(m);
    for (std::size_t e = 0; e < m; ++e) {
        if (!visible(e) || !forward[e])
            continue;
        std::size_t out_count = 0;
        std::size_t out_first = e;
        std::size_t in_count = 0;
        std::size_t in_first = e;
        for (std::size_t f = 0; f < m; ++f) {
            if (!visible(f) || !forward[f] || !alike(graph.edges[e], graph.edges[f]))
                continue;
            if (endpoints[f].source == endpoints[e].source) {
                ++out_count;
                out_first = std::min(out_first, f);
            }
            if (endpoints[f].target == endpoints[e].target) {
                ++in_count;
                in_first = std::min(in_first, f);
            }
        }
        // The lowest edge index names the bundle, so all its members arrive at the same id. Adding
        // m for incoming fans keeps the two kinds apart: with 10 edges, the fan of edges 2, 4 and
        // 7 is 2 when they leave one node and 12 when they enter one.
        if (out_count >= min_bundle)
            fan_out[e] = out_first;
        if (in_count >= min_bundle)
            fan_in[e] = in_first + m;
    }
    std::vector<End> ends;
    for (std::size_t e = 0; e < m; ++e) {
        if (!visible(e))
            continue;
        const auto [s, t] = endpoints[e];
        const auto cs = centre(s);
        const auto ct = centre(t);
        const auto distance = std::abs(horizontal ? ct.x - cs.x : ct.y - cs.y);
        const auto far = [&](int side, Point other) {
            return side == top_side || side == bottom_side ? other.x : other.y;
        };
        ends.push_back({fan_out[e], s, e, far(sides[e][0], ct), distance, true, sides[e][0]});
        ends.push_back({fan_in[e], t, e, far(sides[e][1], cs), distance, false, sides[e][1]});
    }

    // 3. Ports and end points, side by side.
    std::vector<std::array<EndPoints, 2>> points(m);
    std::vector<std::vector<std::size_t>> on_side(n * 4);
    for (std::size_t i = 0; i < ends.size(); ++i)
        on_side[ends[i].node * 4 + static_cast<std::size_t>(ends[i].side)].push_back(i);
    for (std::size_t node = 0; node < n; ++node) {
        const auto& box = scene.nodes[node];
        const auto c = centre(node);
        for (int side = 0; side < 4; ++side) {
            const auto& records = on_side[node * 4 + static_cast<std::size_t>(side)];
            if (records.empty())
                continue;
            // Each bundle forms one group and any other end a group of its own. The largest index
            // marks the latter; it is never looked up, because the search runs only for ends with
            // a bundle id.
            std::vector<std::vector<std::size_t>> groups;
            std::vector<std::size_t> group_ids;
            for (const auto i : records) {
                const auto& id = ends[i].bundle;
                if (id) {
                    const auto at = std::find(group_ids.begin(), group_ids.end(), *id);
                    if (at != group_ids.end()) {
                        groups[static_cast<std::size_t>(at - group_ids.begin())].push_back(i);
                        continue;
                    }
                }
                groups.push_back({i});
                group_ids.push_back(id.value_or(std::numeric_limits<std::size_t>::max()));
            }
            // Ordering ports by where their edges lead keeps neighbouring lines from crossing
            // close to the node. A bundle is ordered by its first member.
            std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
                return total_order_key(ends[a.front()].far) < total_order_key(ends[b.front()].far);
            });
            std::vector<PortEntry> entries;
            for (const auto& group : groups)
                entries.push_back({ends[group.front()].far, ends[group.front()].distance});
            const bool across_x = side == top_side || side == bottom_side;
            const auto offsets = port_offsets(across_x ? c.x : c.y, across_x ? box.w : box.h, entries);
            const auto shape = graph.nodes[node].shape;
            for (std::size_t k = 0; k < groups.size(); ++k) {
                const auto offset = offsets[k];
                Point port;
                switch (side) {
                case top_side:
                    port = {c.x + offset, box.y};
                    break;
                case right_side:
                    port = {box.x + box.w, c.y + offset};
                    break;
                case bottom_side:
                    port = {c.x + offset, box.y + box.h};
                    break;
                default:
                    port = {box.x, c.y + offset};
                    break;
                }
                const auto attach = attach_point(shape, box, port, side);
                // The stub is measured from the box and not from the outline, so on a slanted
                // shape the piece from attach to stub is longer than 22 px.
                const Point stub{port.x + outward[side].x * stub_length, port.y + outward[side].y * stub_length};
                for (const auto i : groups[k])
                    points[ends[i].edge][ends[i].source ? 0 : 1] = {attach, stub};
            }
        }
    }

    // 7. Bundles: a trunk from the shared port to a split line, then one branch per member.
    const std::vector<Rect> soft = scene.groups;
    std::vector<bool> routed(m, false);
    // The edge that carries the label. Bundle members all point to the first of them, so their
    // common label is placed once.
    std::vector<std::size_t> owners(m);
    for (std::size_t e = 0; e < m; ++e)
        owners[e] = e;
    std::vector<std::size_t> bundle_ids;
    for (std::size_t e = 0; e < m; ++e) {
        for (const auto& id : {fan_out[e], fan_in[e]})
            if (id)
                bundle_ids.push_back(*id);
    }
    // Sorting puts outgoing fans, with ids below m, ahead of incoming ones, and an edge can belong
    // to both.
    std::sort(bundle_ids.begin(), bundle_ids.end());
    bundle_ids.erase(std::unique(bundle_ids.begin(), bundle_ids.end()), bundle_ids.end());
    for (const auto id : bundle_ids) {
        const bool out = id < m;
        std::vector<std::size_t> members;
        for (std::size_t e = 0; e < m; ++e)
            if ((out ? fan_out[e] : fan_in[e]) == id)
                members.push_back(e);
        // A bundle is taken whole or not at all. If an earlier one has claimed any of its edges,
        // the rest are routed singly below.
        if (std::any_of(members.begin(), members.end(), [&](std::size_t e) { return routed[e]; }))
            continue;
        const std::size_t shared = out ? 0 : 1;
        const std::size_t other = 1 - shared;
        const auto a = points[members.front()][shared].attach;
        const auto trunk_end = points[members.front()][shared].stub;
        const auto length = std::hypot(trunk_end.x - a.x, trunk_end.y - a.y);
        if (!(length > 0))
            continue;
        const Point dir{(trunk_end.x - a.x) / length, (trunk_end.y - a.y) / length};
        const bool cross_x = std::abs(dir.y) > 0.5f;
        const auto cross_of = [&](Point p) { return cross_x ? p.x : p.y; };
        // Distances from the attach point to the split line, in order of preference. The split may
        // not come before the stub's end: with a length of 22, 20 is passed over and 28 is the
        // first one tried.
        for (const float d : {20.0f, 28.0f, 36.0f, 40.0f, 14.0f}) {
            if (d < length)
                continue;
            const Point split{a.x + d * dir.x, a.y + d * dir.y};
            // lo and hi become the range of the split line that the branches cover, including the
            // trunk itself.
            auto lo = cross_of(split);
            auto hi = lo;
            for (const auto e : members) {
                lo = std::min(lo, cross_of(points[e][other].stub));
                hi = std::max(hi, cross_of(points[e][other].stub));
            }
            std::vector<std::vector<Point>> branches;
            std::vector<Point> branch_points;
            for (const auto e : members) {
                // Branches may run 8 px closer to nodes than single edges: 10 px instead of 18 for
                // other nodes and 2 instead of 10 for their own. Only the first n entries are
                // nodes, so titles and groups keep their margins.
                auto own = obstacles[e];
                for (std::size_t i = 0; i < n; ++i)
                    own[i] = grown(own[i], -branch_shrink);
                const auto far_stub = points[e][other].stub;
                // The point on the split line level with the member's far stub. The branch leaves
                // there at a right angle, and only the rest of the way is searched.
                const Point branch = cross_x ? Point{far_stub.x, split.y} : Point{split.x, far_stub.y};
                const bool clear = std::none_of(own.begin(), own.end(), [&](const Rect& box) {
                    return inside(box, split) || crosses(box, trunk_end, split) || crosses(box, split, branch);
                });
                if (!clear)
                    break;
                auto path = route(own, soft, budget, branch, far_stub);
                // The branch must begin by moving away from the trunk; otherwise it would run back
                // over the split line or towards the shared node.
                if (!path || path->size() < 2 ||
                    !(((*path)[1].x - branch.x) * dir.x + ((*path)[1].y - branch.y) * dir.y > 0))
                    break;
                branches.push_back(std::move(*path));
                branch_points.push_back(branch);
            }
            // One failed member spoils this distance for all of them, and the next is tried. If
            // none works the members stay unrouted and are handled singly; budget spent on the
            // attempts is not returned.
            if (branches.size() != members.size())
                continue;
            const auto strictly_inside = [&](Point p) {
                return cross_of(p) > lo + tolerance && cross_of(p) < hi - tolerance;
            };
            for (std::size_t i = 0; i < members.size(); ++i) {
                const auto e = members[i];
                Route result;
                result.points = {a, split};
                result.points.insert(result.points.end(), branches[i].begin(), branches[i].end());
                result.points.push_back(points[e][other].attach);
                simplify(result.points);
                // Incoming fans were built from the shared target outwards, while a route has to
                // run from source to target.
                if (!out)
                    std::reverse(result.points.begin(), result.points.end());
                // Lists the corners where the split line continues past them. With lo 100, hi 300
                // and the trunk at 200, the split and a branch at 250 are listed, but not the
                // outermost branch at 300, where the line simply turns.
                if (strictly_inside(split))
                    result.sharp_corners.push_back(split);
                if (strictly_inside(branch_points[i]) && branch_points[i] != split)
                    result.sharp_corners.push_back(branch_points[i]);
                scene.routes[e] = std::move(result);
                routed[e] = true;
                owners[e] = members.front();
            }
            break;
        }
    }

    // 8. Every other visible edge on its own, with room for its label where it can be had.
    for (std::size_t e = 0; e < m; ++e) {
        if (!visible(e) || routed[e])
            continue;
        const auto [s, t] = endpoints[e];
        const auto from = points[e][0];
        const auto to = points[e][1];
        std::optional<std::vector<Point>> path;
        const auto label = label_sizes[e];
        if (label.width > 0) {
            // Extra distance so that a label centred on the line clears other nodes by 4 px. In a
            // vertical diagram a label 60 wide gives 30 + 4 − 18 = 16, and with the usual 18 the
            // line stays 34 away. At a width of 28 or less nothing is added.
            const auto k = (horizontal ? label.height : label.width) / 2 + 4 - other_node_margin;
            if (k > 0) {
                auto roomy = obstacles[e];
                for (std::size_t i = 0; i < n; ++i)
                    if (i != s && i != t)
                        roomy[i] = grown(roomy[i], k);
                path = route(roomy, soft, budget, from.stub, to.stub);
            }
        }
        // The wider berth is a wish: without a label or without such a route, the normal obstacles
        // apply. Failing here as well ends the layout, whether the way is blocked or the budget is
        // spent.
        if (!path)
            path = route(obstacles[e], soft, budget, from.stub, to.stub);
        if (!path)
            return fail("could not route edge " + edge_name(graph, endpoints[e]));
        Route result;
        result.points.push_back(from.attach);
        result.points.insert(result.points.end(), path->begin(), path->end());
        result.points.push_back(to.attach);
        simplify(result.points);
        scene.routes[e] = std::move(result);
        routed[e] = true;
    }

    // 9. Labels in edge order, each clear of the ones before it, then the groups' room.
    std::vector<Rect> placed;
    for (std::size_t e = 0; e < m; ++e) {
        const auto size = label_sizes[e];
        if (!visible(e) || !(size.width > 0) || owners[e] != e)
            continue;
        std::vector<Rect> near = scene.nodes;
        for (const auto& title : scene.titles)
            near.push_back(grown(title, 4));
        near.insert(near.end(), placed.begin(), placed.end());
        auto full = near;
        // Lines of the same bundle are left out, since the label stands for all of them and may
        // lie across their shared trunk.
        for (std::size_t f = 0; f < m; ++f) {
            if (owners[f] == owners[e])
                continue;
            const auto& route_points = scene.routes[f].points;
            for (std::size_t i = 0; i + 1 < route_points.size(); ++i) {
                const auto p = route_points[i];
                const auto q = route_points[i + 1];
                // A line has no thickness of its own, so it gets at least 0.02, more than the
                // tolerance the overlap test subtracts.
                full.push_back({std::min(p.x, q.x), std::min(p.y, q.y), std::max(std::abs(q.x - p.x), 0.02f),
                                std::max(std::abs(q.y - p.y), 0.02f)});
            }
        }
        const auto& route_points = scene.routes[e].points;
        auto box = place_label(route_points, full, horizontal, size.width, size.height);
        // If no spot avoids the other lines, the label may cover one, but still not a node, a
        // title or an earlier label.
        if (!box)
            box = place_label(route_points, near, horizontal, size.width, size.height);
        if (!box)
            return fail("could not place label on edge " + edge_name(graph, endpoints[e]));
        scene.routes[e].label = box;
        placed.push_back(grown(*box, 3));
    }
    auto insets = enclose_routes(scene, endpoints, parents);

    // 10. Final margin: nothing drawn comes within 28 px of the top or left edge.
    Point least{0, 0};
    // least starts at 0 and only falls when something comes closer than 28 px: a point at x = 10
    // gives −18, so everything moves right by 18. Drawings that already keep the margin are not
    // moved.
    const auto take = [&](float x, float y) {
        least.x = std::min(least.x, x - margin);
        least.y = std::min(least.y, y - margin);
    };
    for (const auto* boxes : {&scene.nodes, &scene.groups, &scene.titles})
        for (const auto& box : *boxes)
            take(box.x, box.y);
    for (const auto& r : scene.routes) {
        for (const auto p : r.points) {
            take(p.x, p.y);
            scene.size.width = std::max(scene.size.width, p.x + margin);
            scene.size.height = std::max(scene.size.height, p.y + margin);
        }
        if (r.label) {
            take(r.label->x, r.label->y);
            scene.size.width = std::max(scene.size.width, r.label->x + r.label->w + margin);
            scene.size.height = std::max(scene.size.height, r.label->y + r.label->h + margin);
        }
    }
    // Boxes, titles, route points, sharp corners and labels move together, as sharp corners are
    // matched to route points by position. The size grows by the same amount; insets are
    // differences and need no change.
    if (least.x != 0 || least.y != 0) {
        const auto dx = -least.x;
        const auto dy = -least.y;
        for (auto* boxes : {&scene.nodes, &scene.groups, &scene.titles})
            for (auto& box : *boxes) {
                box.x += dx;
                box.y += dy;
            }
        for (auto& r : scene.routes) {
            for (auto* list : {&r.points, &r.sharp_corners})
                for (auto& p : *list) {
                    p.x += dx;
                    p.y += dy;
                }
            if (r.label) {
                r.label->x += dx;
                r.label->y += dy;
            }
        }
        scene.size.width += dx;
        scene.size.height += dy;
    }
    return insets;
}

// Runs both stages and returns the finished scene, or the first error. The insets passed in
// reserve extra room in the groups; those in the returned scene are what the routes and labels
// turned out to need.
Result<Scene> place(const parse::FlowGraph& graph, std::span<const layout::Size> node_sizes,
                    std::span<const layout::Size> label_sizes, std::span<const float> title_widths,
                    std::span<const Insets> insets)
{
    auto placement = place_unrouted(graph, node_sizes, label_sizes, title_widths, insets);
    if (!placement)
        return tl::unexpected(placement.error());
    // The number of search expansions for the whole diagram, not per edge. It bounds the running
    // time, at the price that a very tangled diagram fails.
    constexpr std::size_t routing_budget = 500000;
    auto& scene = placement->scene;
    auto asked = route_edges(graph, placement->endpoints, placement->parents, label_sizes, placement->horizontal,
                             placement->reversed_direction, scene, routing_budget);
    if (!asked)
        return tl::unexpected(asked.error());
    scene.insets = std::move(*asked);
    // scene is a reference into placement, so a plain return would copy it; the move hands over
    // its vectors.
    return std::move(scene);
}

}  // namespace orv::markdown::mermaid::quenz
