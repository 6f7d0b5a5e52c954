// The diagram reader over any text: it answers with a diagram or a message, and a diagram holds
// together (unique ids, edges between known nodes, groups after their parents, each node in at
// most one group, a flowchart within the layout's limits, messages between known participants),
// and a small diagram lays out with finite geometry or fails with the placement's message, and
// tessellates into meshes whose indices stay within their finite vertices.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/result.h"
#include "base/utf8_text.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/mesh.h"
#include "markdown/mermaid/parse.h"

namespace {

using namespace orv;
using namespace orv::markdown::mermaid;

// Whether the text's header names a state diagram, which has no node or edge limit.
bool is_state_diagram(std::string_view text)
{
    // Front matter may hold text that looks like a header, so its lines are skipped until the
    // closing dashes.
    bool in_front_matter = false;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        auto line = text.substr(0, feed);
        // The last line may have no line feed; taking the whole rest then avoids npos + 1, which
        // is 0 and would never shorten the text.
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        // A carriage return is dropped only before a line feed. One at the very end of the text
        // stays, and since the dashes are compared with the untrimmed line, "---\r" there is no
        // fence.
        if (feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        line = parse::strip_comment(line);
        const auto trimmed = trim_white_space(line);
        if (trimmed.empty())
            continue;
        // The fence is tested on `line`, not `trimmed`, so indented dashes neither open nor close
        // the front matter.
        if (in_front_matter || line == "---") {
            in_front_matter = in_front_matter ? line != "---" : true;
            continue;
        }
        if (trimmed.starts_with("%%{"))
            continue;
        // Twelve is the length of "statediagram", so "stateDiagram-v2" is cut to that prefix and
        // matches. Only ASCII letters are lowered.
        std::string lower(trimmed.substr(0, 12));
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        // The first line that gets this far decides; a state header further down does not count.
        return lower == "statediagram";
    }
    return false;
}

// Flowcharts and state diagrams both arrive as a flow graph. The joints between nodes, edges and
// groups are checked for both; `limited` only turns on the size limits, which state diagrams do
// not have.
void check_flow(const parse::FlowGraph& graph, bool limited)
{
    // All ids are gathered before edges and groups are looked at, so those can name nodes in any
    // order.
    std::set<std::string> ids;
    for (const auto& node : graph.nodes)
        verify(ids.insert(node.id).second, "node ids are unique");
    for (const auto& edge : graph.edges)
        verify(ids.contains(edge.from) && ids.contains(edge.to), "every edge joins two nodes");
    // One set serves all groups, so a node listed in two groups fails, as does one listed twice in
    // the same group.
    std::set<std::string> grouped;
    for (std::size_t i = 0; i < graph.groups.size(); ++i) {
        const auto& group = graph.groups[i];
        // The parent is an index into the same list. Requiring a smaller one rules out cycles and
        // a group that is its own parent, and lets a single forward pass meet each parent first.
        verify(!group.parent || *group.parent < i, "a group comes after its parent");
        for (const auto& member : group.nodes) {
            verify(ids.contains(member), "a group holds known nodes");
            verify(grouped.insert(member).second, "a node is in at most one group");
        }
    }
    if (limited)
        verify(graph.nodes.size() <= 256 && graph.edges.size() <= 1024 && graph.groups.size() <= 64,
               "a flowchart keeps within the layout's limits");
}

void check_sequence(const parse::SeqDiagram& diagram)
{
    std::set<std::string> ids;
    for (const auto& participant : diagram.participants)
        verify(ids.insert(participant.id).second, "participant ids are unique");
    for (const auto& item : diagram.items) {
        // get_if gives null for another kind of item, so an item that is neither a message nor a
        // note passes without a check.
        if (const auto* message = std::get_if<parse::SeqItem::Message>(&item.value))
            verify(ids.contains(message->from) && ids.contains(message->to), "a message joins participants");
        if (const auto* note = std::get_if<parse::SeqItem::Note>(&item.value))
            for (const auto& id : note->participants)
                verify(ids.contains(id), "a note names participants");
    }
}

// Every character 7 px wide, bold ones 8: the layouts only need widths that behave.
class FixedMeasure final : public layout::Measure {
public:
    // Gives the width of the widest line, not of the whole text, and ignores the font size. Bold
    // "ab\nabc" reaches 16, restarts at 0 and ends at 24, so the answer is 24. It counts bytes, so
    // a two-byte character adds 14 in regular type. Empty text has width 0.
    float shaped_width(std::string_view text, float, bool bold) override
    {
        float widest = 0;
        float line = 0;
        for (const char c : text) {
            line = c == '\n' ? 0.f : line + (bold ? 8.f : 7.f);
            widest = std::max(widest, line);
        }
        return widest;
    }
};

void check_finite(const layout::DiagramLayout& drawn)
{
    const auto finite = [](std::initializer_list<float> values) {
        for (const float value : values)
            verify(std::isfinite(value), "diagram geometry is finite");
    };
    const auto points = [&](const std::vector<shapes::Point>& list) {
        for (const auto& point : list)
            finite({point.x, point.y});
    };
    finite({drawn.width, drawn.height});
    if (drawn.row_heights)
        for (const float row : *drawn.row_heights)
            finite({row});
    // Both the list and each anchor in it are optional; an absent one has no number to check.
    if (drawn.anchors)
        for (const auto& anchor : *drawn.anchors)
            if (anchor)
                finite({*anchor});
    for (const auto& prim : drawn.prims) {
        std::visit(
            [&](const auto& p) {
                using T = std::decay_t<decltype(p)>;
                // The branches are chosen at compile time, and the last one takes whatever type is
                // left. A new primitive therefore needs its own branch: it would otherwise land
                // there and fail to compile unless it has those same fields.
                if constexpr (std::is_same_v<T, layout::Rect>)
                    finite({p.x, p.y, p.w, p.h, p.radius, p.stroke_width});
                else if constexpr (std::is_same_v<T, layout::Polygon>)
                    points(p.points);
                else if constexpr (std::is_same_v<T, layout::Ellipse>)
                    finite({p.cx, p.cy, p.rx, p.ry});
                else if constexpr (std::is_same_v<T, layout::Polyline>) {
                    finite({p.width});
                    points(p.points);
                } else if constexpr (std::is_same_v<T, layout::Arrow>) {
                    finite({p.size, p.x, p.y, p.dx, p.dy});
                    // The parts are computed from the arrow's size, place and direction, so finite
                    // fields alone do not prove finite points. The parts can be of different
                    // types, each with a list of points.
                    for (const auto& part : layout::arrow_parts(p))
                        std::visit([&](const auto& piece) { points(piece.points); }, part);
                } else if constexpr (std::is_same_v<T, layout::Text>)
                    finite({p.x, p.y, p.width, p.size});
                else
                    finite({p.cx, p.cy, p.radius, p.start, p.end});
            },
            prim);
    }
}

void check_meshes(const layout::DiagramLayout& drawn)
{
    for (const auto& prim : drawn.prims) {
        for (const auto& piece : mesh::tessellate(prim)) {
            const auto count = piece.vertices().size();
            // Three indices make one triangle. A mesh with no indices passes, as 0 divides by 3.
            verify(count <= mesh::max_vertices && piece.indices().size() % 3 == 0, "a mesh is whole triangles");
            // Indices count from 0, so a mesh of 4 vertices allows 0 to 3.
            for (const auto index : piece.indices())
                verify(index < count, "a mesh's indices are in range");
            for (const auto& vertex : piece.vertices())
                verify(std::isfinite(vertex.x) && std::isfinite(vertex.y), "a mesh's vertices are finite");
        }
    }
}

void check_drawing(const layout::DiagramLayout& drawn)
{
    // The layout's own numbers come first, so a bad one is met here before tessellation carries it
    // into vertices.
    check_finite(drawn);
    check_meshes(drawn);
}

// What a placement may answer instead of a drawing.
bool is_placement_message(const std::string& message)
{
    // These texts must match the layout's messages letter for letter, so a change of wording there
    // needs the same change here. The last two are compared by their beginning because the rest
    // varies with the edge.
    return message == "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)" ||
           message == "edge source is missing" || message == "edge target is missing" ||
           message.starts_with("could not route edge ") || message.starts_with("could not place label on edge ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto diagram = parse::parse(text);
    if (!diagram) {
        verify(!diagram.error().message.empty() && diagram.error().message.find('\n') == std::string::npos,
               "a failure is one line of message");
        // Refusing the text is a valid answer, so the run ends as a success.
        return 0;
    }
    FixedMeasure measure;
    if (const auto* flow = std::get_if<parse::Diagram::Flow>(&diagram->value)) {
        check_flow(*flow, !is_state_diagram(text));
        // Larger graphs have had their structure checked above and are only spared the layout. The
        // bound is on nodes alone: a graph with few nodes may still bring many edges.
        if (flow->nodes.size() <= 40) {
            // The same graph must go to both steps, since the painting uses what was prepared from
            // it. Unlike the sequence and pie layouts below, this one can answer with a message
            // instead of a drawing.
            const auto drawn = layout::paint_flow(*flow, layout::prepare_flow(*flow, measure));
            if (drawn)
                check_drawing(*drawn);
            else
                verify(is_placement_message(drawn.error().message), "a flowchart fails only with a placement message");
        }
    } else if (const auto* sequence = std::get_if<parse::Diagram::Sequence>(&diagram->value)) {
        check_sequence(*sequence);
        if (sequence->participants.size() <= 40)
            check_drawing(layout::layout_sequence(*sequence, measure));
    } else if (const auto* pie = std::get_if<parse::Diagram::Pie>(&diagram->value)) {
        if (pie->slices.size() <= 40)
            check_drawing(layout::layout_pie(*pie, measure));
    }
    return 0;
}
