/*
 * Describes a Mermaid diagram as text lines with a height weight for each. mermaid_anchor_text
 * parses the source and passes the result to flow_lines, pie_lines or sequence_lines by diagram
 * kind; these fill a Lines with tab-separated fields behind a leading word that names the element.
 * The lines are then joined with line feeds, so line i of the text belongs to weight i. That
 * pairing holds because text values are escaped before they enter a line.
 */
#include "markdown/mermaid/anchor.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "markdown/mermaid/parse.h"

namespace orv::markdown::mermaid {

namespace {

// Values never carry the separators of the text: a line feed in a label would start a line of
// its own and shift every weight after it.
std::string escaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        // Doubled so that a backslash followed by the letter n in a label reads differently from
        // an escaped line feed.
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case ',':
            out += "\\,";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An absent value and an empty one read differently. Appended rather than prefixed: GCC 12 takes
// `literal + string` for an overlapping copy in a Release build.
std::string optional_value(const std::optional<std::string>& value)
{
    std::string out;
    if (value)
        out.append("=").append(escaped(*value));
    return out;
}

std::string_view direction_name(const std::optional<parse::Direction>& direction)
{
    if (!direction)
        return "";
    switch (*direction) {
    case parse::Direction::TopDown:
        return "TD";
    case parse::Direction::LeftRight:
        return "LR";
    case parse::Direction::BottomUp:
        return "BT";
    case parse::Direction::RightLeft:
        return "RL";
    }
    return "";
}

int number(auto value) { return static_cast<int>(value); }

// Commas inside values are escaped, so the two values `a,b` and `c` give `a\,b,c` and cannot be
// taken for the three values a, b and c.
std::string joined(const std::vector<std::string>& values)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out.append(i == 0 ? "" : ",").append(escaped(values[i]));
    return out;
}

// Counts the last line too, which has no line feed: `a\nb` gives 2 and empty text gives 1.
std::size_t text_lines(std::string_view text)
{
    return std::max<std::size_t>(static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1, 1);
}

struct Lines {
    std::vector<std::string> lines;
    std::vector<float> weights;
    // The one place where both vectors grow, which keeps them equally long.
    void add(std::string line, float weight = 0)
    {
        lines.push_back(std::move(line));
        weights.push_back(weight);
    }
};

// Just the direction line weighs anything; nodes, edges and subgraphs serve matching and claim no
// height.
Lines flow_lines(const parse::FlowGraph& graph)
{
    Lines out;
    out.add(fmt::format("direction\t{}", direction_name(graph.direction)), 1);
    for (const auto& node : graph.nodes)
        out.add(fmt::format("node\t{}\t{}\t{}", escaped(node.id), escaped(node.label), number(node.shape)));
    for (const auto& edge : graph.edges)
        out.add(fmt::format("edge\t{}\t{}\t{}\t{}\t{}\t{}", escaped(edge.from), escaped(edge.to),
                            optional_value(edge.label), number(edge.style), number(edge.start), number(edge.end)));
    // Groups carry no direction of their own.
    for (const auto& group : graph.groups)
        out.add(fmt::format("subgraph\t{}\t{}\t{}", escaped(group.id), escaped(group.label), joined(group.nodes)));
    return out;
}

Lines pie_lines(const parse::PieChart& chart)
{
    Lines out;
    out.add(fmt::format("pie\t{}\t{}", optional_value(chart.title), chart.show_data ? 1 : 0), 1);
    for (const auto& slice : chart.slices)
        out.add(fmt::format("slice\t{}\t{}", escaped(slice.label), slice.value));
    return out;
}

std::string item_text(const parse::SeqItem& item)
{
    // The return type is spelled out because std::visit needs one type from every branch and the
    // `end` branch returns a literal. A new alternative would fall into the last branch, so it
    // needs one of its own.
    return std::visit(
        [](const auto& value) -> std::string {
            using I = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<I, parse::SeqItem::Message>)
                return fmt::format("message\t{}\t{}\t{}\t{}\t{}\t{}\t{}", escaped(value.from), escaped(value.to),
                                   escaped(value.text), number(value.style), value.activate ? 1 : 0,
                                   value.deactivate ? 1 : 0, number(value.head));
            else if constexpr (std::is_same_v<I, parse::SeqItem::Note>)
                return fmt::format("note\t{}\t{}\t{}", joined(value.participants), escaped(value.text),
                                   number(value.position));
            else if constexpr (std::is_same_v<I, parse::SeqItem::FrameStart>)
                return fmt::format("frame\t{}\t{}", escaped(value.kind), escaped(value.label));
            else if constexpr (std::is_same_v<I, parse::SeqItem::FrameElse>)
                return fmt::format("divider\t{}", escaped(value.label));
            else if constexpr (std::is_same_v<I, parse::SeqItem::FrameEnd>)
                return "end";
            else if constexpr (std::is_same_v<I, parse::SeqItem::Activate>)
                return fmt::format("activate\t{}", escaped(value.participant));
            else
                return fmt::format("deactivate\t{}", escaped(value.participant));
        },
        item.value);
}

// Roughly the height each band of the drawn diagram takes.
float item_weight(const parse::SeqDiagram& diagram, const parse::SeqItem& item, std::size_t& open_frames)
{
    // Messages need both ends among the participants to take height; for a note one is enough.
    const auto declared = [&](std::string_view id) {
        return std::ranges::any_of(diagram.participants, [&](const auto& p) { return p.id == id; });
    };
    return std::visit(
        [&](const auto& value) -> float {
            using I = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<I, parse::SeqItem::Message>) {
                if (!declared(value.from) || !declared(value.to))
                    return 0;
                // Two lines of text between two participants give 2 * 17 + 24 = 58; the same
                // message sent to oneself gives 2 * 17 + 34 = 68.
                return static_cast<float>(text_lines(value.text) * 17) + (value.from == value.to ? 34.f : 24.f);
            } else if constexpr (std::is_same_v<I, parse::SeqItem::Note>) {
                if (!std::ranges::any_of(value.participants, declared))
                    return 0;
                return static_cast<float>(text_lines(value.text) * 17) + 28;
            } else if constexpr (std::is_same_v<I, parse::SeqItem::FrameStart>) {
                // The count lives in the caller and carries over from item to item, so items must
                // be weighed in diagram order, each once.
                ++open_frames;
                return 26;
            } else if constexpr (std::is_same_v<I, parse::SeqItem::FrameElse>) {
                return open_frames > 0 ? 22.f : 0.f;
            } else if constexpr (std::is_same_v<I, parse::SeqItem::FrameEnd>) {
                // An end without a start takes no height, and the unsigned count must not drop
                // below zero, where it would wrap.
                if (open_frames == 0)
                    return 0;
                --open_frames;
                return 20;
            } else {
                return 0;
            }
        },
        item.value);
}

Lines sequence_lines(const parse::SeqDiagram& diagram)
{
    Lines out;
    const bool any = !diagram.participants.empty();
    out.add(fmt::format("sequence\t{}\t{}", optional_value(diagram.title), diagram.autonumber ? 1 : 0), !any ? 40.f
                                                                                                        : diagram.title
                                                                                                            ? 93.f
                                                                                                            : 68.f);
    std::size_t open_frames = 0;
    // Without participants item_weight is not called, so the items weigh nothing and no frame is
    // counted.
    for (const auto& item : diagram.items)
        out.add(fmt::format("item\t{}", item_text(item)), any ? item_weight(diagram, item, open_frames) : 0.f);
    // The foot of the diagram goes to the last line, with 8 more for each frame never ended: one
    // open frame adds 8 + 60 = 68. The heading line was added above, so back() is valid even
    // without items.
    if (any)
        out.weights.back() += static_cast<float>(8 * open_frames) + 60;
    return out;
}

}  // namespace

std::optional<AnchorText> mermaid_anchor_text(std::string_view source, bool first, bool last)
{
    const auto parsed = parse::parse(source);
    if (!parsed)
        return std::nullopt;
    auto lines = std::visit(
        [](const auto& diagram) {
            using D = std::decay_t<decltype(diagram)>;
            if constexpr (std::is_same_v<D, parse::Diagram::Flow>)
                return flow_lines(diagram);
            else if constexpr (std::is_same_v<D, parse::Diagram::Pie>)
                return pie_lines(diagram);
            else
                return sequence_lines(diagram);
        },
        parsed->value);
    AnchorText anchor;
    // The separator goes before each line but the first, so the text has no trailing feed and as
    // many lines as weights.
    for (std::size_t i = 0; i < lines.lines.size(); ++i)
        anchor.text.append(i == 0 ? "" : "\n").append(lines.lines[i]);
    anchor.weights = std::move(lines.weights);
    // A diagram that is the only block of its document is both first and last, and gets 15 above
    // and 143 below.
    anchor.top_padding = first ? 15 : 1;
    anchor.bottom_padding = last ? 143 : 23;
    return anchor;
}

}  // namespace orv::markdown::mermaid
