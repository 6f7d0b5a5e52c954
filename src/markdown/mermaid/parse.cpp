/*
 * Turns the source text of a Mermaid diagram into a Diagram value. The entry point, parse(), cuts
 * the source into lines, skips what stands before the header and picks a reader by the header's
 * keyword. Flowcharts and state diagrams both fill a FlowParser, whose node, edge and group
 * methods build one FlowGraph; sequence diagrams run through SequenceReader, pie charts through
 * parse_pie. Flowchart lines are first cut into statements, and FlowLineReader then reads each
 * statement from left to right. Lines and statements are views into the source, which must outlive
 * the parse. Flow and state readers report errors, while sequence and pie readers drop lines they
 * do not recognise.
 */
#include "markdown/mermaid/parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <unicode/uchar.h>

#include "base/utf8_text.h"

namespace orv::markdown::mermaid::parse {

using namespace std::string_view_literals;

namespace {

// 256 KiB, the figure that the message in parse() names as well.
constexpr std::size_t max_source_bytes = 262144;
// Highest counts a flowchart may reach: the 256th node is accepted and the 257th is an error.
// State diagrams switch the node and edge limits off through FlowParser::limited.
constexpr std::size_t max_nodes = 256;
constexpr std::size_t max_edges = 1024;
constexpr std::size_t max_groups = 64;
// The numbers are written out by hand, here and in open_subgraph's own message, so they must
// change together with the constants above.
constexpr std::string_view limit_message = "diagram exceeds Quenz's current limit (256 nodes, 1024 edges, 64 groups)";
// Stands for "not found" everywhere here. Being the largest size_t, it loses every "which comes
// first" comparison, which match_shape_at relies on.
constexpr auto npos = std::string_view::npos;

// Only A to Z change and the length stays the same, so an offset found in the lowered copy also
// fits the original text. The searches for " as " depend on that.
std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Keywords are short, so the lower-cased head of a line is enough to match them, and it fits in a
// string without an allocation.
std::string keyword_head(std::string_view text) { return ascii_lower(text.substr(0, 15)); }

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A '\0' that stands for the end of the text is in none of the sets used here, because a
// string_view made from a literal leaves out the terminator.
bool is_one_of(char c, std::string_view set) { return set.find(c) != npos; }

// The bytes of the white-space character at the offset, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t at)
{
    // Offsets at or past the end give 0 too, so callers can loop on the result without a bounds
    // check of their own.
    if (at >= text.size())
        return 0;
    // Decoded as UTF-8 so that white space beyond ASCII counts as well; a malformed sequence is
    // not white space.
    const auto c = decode_utf8(text, at);
    return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t at)
{
    // Ends at the first character that is not white space, or at text.size(), so callers must
    // check the result before reading a character there.
    while (const auto length = white_space_at(text, at))
        at += length;
    return at;
}

// Goes by Unicode properties rather than ASCII ranges, so ids can be written in any script.
// Besides decimal digits it takes letter numbers such as Roman numeral characters and other
// numbers such as a superscript two.
bool is_alphanumeric(char32_t c)
{
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC))
        return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// "-", "." and ":" are let through although they can also begin an operator or a class name;
// id_end looks at what follows them to decide.
bool is_id_character(const Utf8Char& c)
{
    return c.valid && (c.code_point == '_' || c.code_point == ':' || c.code_point == '.' || c.code_point == '-' ||
                       is_alphanumeric(c.code_point));
}

// The end of the node id that starts at the offset. A "-" or "." that begins an operator ends the
// id; so does ":::", which introduces a class name rather than continuing the id.
std::size_t id_end(std::string_view text, std::size_t at)
{
    // In "a-b-->c" the first hyphen is followed by "b" and stays in the id, while the second is
    // followed by another hyphen and ends it, so the id is "a-b". In "a-x" the hyphen is followed
    // by "x", which counts as an operator, and the id is just "a".
    while (at < text.size()) {
        const auto c = decode_utf8(text, at);
        if (!is_id_character(c))
            break;
        // At the end of the text there is no next character, so a trailing hyphen stays part of
        // the id.
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (c.code_point == '-' && is_one_of(next, "-.=>ox") && next != '\0')
            break;
        if (c.code_point == '.' && (next == '-' || next == '.'))
            break;
        if (c.code_point == ':' && text.substr(at).starts_with(":::"sv))
            break;
        at += c.length;
    }
    // Equal to the starting offset when no id character stands there. read_node takes that as a
    // syntax error, but an empty class name after ":::" is accepted.
    return at;
}

// Finds texts outside double quotes, the quotes counted from where a search starts. Searches
// through one text move forward and each one's answer is kept, so a line full of openers without
// closers costs one scan per closer rather than one per opener.
class QuotedFinder {
public:
    // Keeps a view of the text, which must outlive the finder.
    explicit QuotedFinder(std::string_view text) : m_text(text)
    {
        // One entry more than there are bytes, so that a search may also start at the very end.
        // For a"b"c the entries are 0, 0, 1, 1, 0, 0: a quote itself has the parity from before
        // it.
        m_parity.reserve(text.size() + 1);
        std::uint8_t parity = 0;
        for (const char c : text) {
            m_parity.push_back(parity);
            parity ^= c == '"' ? 1 : 0;
        }
        m_parity.push_back(parity);
    }

    // The first offset at or after `from` where `needle` starts outside quotes.
    std::size_t find(std::string_view needle, std::size_t from)
    {
        // A match counts when its parity equals that of the starting offset, that is, when an even
        // number of quotes lies between them. The needle must not be empty, as the empty needle
        // marks the memos of find_label_closer.
        return remembered(needle, from, [&](std::size_t at, std::uint8_t parity) {
            while ((at = m_text.find(needle, at)) != npos && m_parity[at] != parity)
                ++at;
            return at;
        });
    }

    // The first white space at or after `from`, outside quotes, after which the text starts with
    // an operator that can close an inline edge label.
    std::size_t find_label_closer(std::size_t from)
    {
        // The empty needle keeps these answers apart from those of find() in the shared memos.
        return remembered({}, from, [&](std::size_t at, std::uint8_t parity) {
            while (at < m_text.size()) {
                const auto length = white_space_at(m_text, at);
                if (length == 0 || m_parity[at] != parity) {
                    // Quoted white space is stepped over by its own length, everything else byte
                    // by byte.
                    at += length == 0 ? 1 : length;
                    continue;
                }
                // A run of white space is judged as a whole, and its start is returned rather than
                // the operator's, so that the label ends before it. In "yes please -->" the space
                // at 3 is followed by a word, so the search goes on from 4 and returns 10.
                const auto after = skip_white_space(m_text, at);
                const auto rest = m_text.substr(after);
                // The same four openers as in closes_inline_label. If the two lists differed,
                // flow_statements would end a label at another place than FlowLineReader does.
                if (rest.starts_with("--"sv) || rest.starts_with("-."sv) || rest.starts_with(".-"sv) ||
                    rest.starts_with("=="sv))
                    return at;
                at = after;
            }
            return npos;
        });
    }

private:
    // The latest answer for one needle and one parity of the starting offset. The needle is only a
    // view, so it must point to storage that outlives the finder, as literals do.
    struct Memo {
        std::string_view needle;
        std::uint8_t parity = 0;
        std::size_t from = 0;
        std::size_t found = npos;
    };

    // An answer found from `from` holds for every later start up to it, as no match lies between.
    template <class Scan>
    std::size_t remembered(std::string_view needle, std::size_t from, Scan scan)
    {
        // An offset equal to the size passes, as the parity table has an entry for it.
        if (from > m_text.size())
            return npos;
        // Starts of different parity see quoted and unquoted text swapped, so their answers must
        // not be mixed.
        const auto parity = m_parity[from];
        Memo* memo = nullptr;
        for (auto& m : m_memos)
            if (m.needle == needle && m.parity == parity)
                memo = &m;
        // If a search from 3 found 10, a search from 5 is answered with 10 at once, while one from
        // 11 or from 2 scans anew: the first is past the match, and before the old start an
        // earlier match may lie. A search that found nothing holds for all later starts.
        if (memo && memo->from <= from && (memo->found == npos || memo->found >= from))
            return memo->found;
        const auto found = scan(from, parity);
        // A memo is added only after the scan, and then overwritten on each new scan, so there is
        // at most one per needle and parity.
        if (!memo)
            memo = &m_memos.emplace_back();
        *memo = {needle, parity, from, found};
        return found;
    }

    std::string_view m_text;
    // Has one entry more than the text has bytes.
    std::vector<std::uint8_t> m_parity;  // quotes before each offset, modulo 2
    std::vector<Memo> m_memos;
};

// A pair of brackets around a label and the shape they stand for.
struct Bracket {
    std::string_view opener;
    std::string_view closer;
    NodeShape shape;
};

// Order matters: an opener must come before each shorter one that it begins with. If "[" stood
// ahead of "[[", the text "[[a]]" would become a plain rectangle labelled "[a".
constexpr std::array<Bracket, 12> brackets = {{
    {"([", "])", NodeShape::Stadium},
    {"[[", "]]", NodeShape::Subroutine},
    {"[(", ")]", NodeShape::Cylinder},
    {"(((", ")))", NodeShape::DoubleCircle},
    {"((", "))", NodeShape::Circle},
    {"{{", "}}", NodeShape::Hexagon},
    {"[/", "/]", NodeShape::Parallelogram},
    {"[\\", "\\]", NodeShape::ParallelogramAlt},
    {"[", "]", NodeShape::Rect},
    {"(", ")", NodeShape::Round},
    {"{", "}", NodeShape::Diamond},
    {">", "]", NodeShape::Asymmetric},
}};

// Tries the brackets in table order and takes the first whose opener stands at the offset and
// whose closer follows outside quotes. The offset must not lie past the end of the text. The
// finder must have been built on the same text, since both share offsets.
std::optional<ShapeMatch> match_shape_at(std::string_view text, std::size_t at, QuotedFinder& finder)
{
    for (const auto& bracket : brackets) {
        if (!text.substr(at).starts_with(bracket.opener))
            continue;
        const auto from = at + bracket.opener.size();
        auto found = finder.find(bracket.closer, from);
        auto shape = bracket.shape;
        // A slanted box closed by the other slash is a trapezoid.
        const auto other = bracket.opener == "[/" ? std::string_view("\\]") : bracket.opener == "[\\" ? "/]" : "";
        // Whichever closer comes first wins. In "[/a\]" the closer "/]" is not found and counts as
        // the largest offset, so the other one at 3 makes the box a trapezoid labelled "a".
        if (!other.empty()) {
            const auto alternative = finder.find(other, from);
            if (alternative < found) {
                found = alternative;
                shape = bracket.opener == "[/" ? NodeShape::Trapezoid : NodeShape::TrapezoidAlt;
            }
        }
        // An opener without its closer does not settle the matter, as a shorter opener may still
        // fit: "((a)" has no "))", so "(" matches instead and gives a round box labelled "(a".
        if (found == npos)
            continue;
        // The label is still raw and needs clean_label. The end is an offset into the whole text,
        // just past the closer.
        return ShapeMatch{shape, text.substr(from, found - from), found + bracket.closer.size()};
    }
    return std::nullopt;
}

// One spelling accepted for a shape in an "@{ … }" block.
struct ShapeName {
    std::string_view name;
    NodeShape shape;
};

// Several names may lead to one shape. They are compared exactly, case included, and the first
// entry with the name wins; a name that is not listed makes the whole attribute block unreadable.
constexpr ShapeName shape_names[] = {
    {"rect", NodeShape::Rect},
    {"proc", NodeShape::Rect},
    {"process", NodeShape::Rect},
    {"rectangle", NodeShape::Rect},
    {"round", NodeShape::Round},
    {"event", NodeShape::Round},
    {"rounded", NodeShape::Round},
    {"pill", NodeShape::Stadium},
    {"stadium", NodeShape::Stadium},
    {"terminal", NodeShape::Stadium},
    {"subproc", NodeShape::Subroutine},
    {"fr-rect", NodeShape::Subroutine},
    {"subprocess", NodeShape::Subroutine},
    {"db", NodeShape::Cylinder},
    {"cyl", NodeShape::Cylinder},
    {"cylinder", NodeShape::Cylinder},
    {"database", NodeShape::Cylinder},
    {"circ", NodeShape::Circle},
    {"circle", NodeShape::Circle},
    {"dbl-circ", NodeShape::DoubleCircle},
    {"double-circle", NodeShape::DoubleCircle},
    {"diam", NodeShape::Diamond},
    {"diamond", NodeShape::Diamond},
    {"decision", NodeShape::Diamond},
    {"question", NodeShape::Diamond},
    {"hex", NodeShape::Hexagon},
    {"hexagon", NodeShape::Hexagon},
    {"prepare", NodeShape::Hexagon},
    {"lean-r", NodeShape::Parallelogram},
    {"in-out", NodeShape::Parallelogram},
    {"lean-right", NodeShape::Parallelogram},
    {"lean-l", NodeShape::ParallelogramAlt},
    {"out-in", NodeShape::ParallelogramAlt},
    {"lean-left", NodeShape::ParallelogramAlt},
    {"trap-b", NodeShape::Trapezoid},
    {"priority", NodeShape::Trapezoid},
    {"trap-t", NodeShape::TrapezoidAlt},
    {"manual", NodeShape::TrapezoidAlt},
    {"start", NodeShape::StateDot},
    {"sm-circ", NodeShape::StateDot},
    {"small-circle", NodeShape::StateDot},
    {"stop", NodeShape::EndCircle},
    {"fr-circ", NodeShape::EndCircle},
    {"framed-circle", NodeShape::EndCircle},
    {"f-circ", NodeShape::Junction},
    {"junction", NodeShape::Junction},
    {"filled-circle", NodeShape::Junction},
    {"fork", NodeShape::Fork},
    {"join", NodeShape::Fork},
    {"doc", NodeShape::Document},
    {"document", NodeShape::Document},
    {"docs", NodeShape::Documents},
    {"documents", NodeShape::Documents},
    {"lin-doc", NodeShape::LinedDocument},
    {"lined-document", NodeShape::LinedDocument},
    {"tag-doc", NodeShape::TaggedDocument},
    {"tagged-document", NodeShape::TaggedDocument},
    {"cloud", NodeShape::Cloud},
    {"delay", NodeShape::Delay},
    {"half-rounded-rectangle", NodeShape::Delay},
    {"das", NodeShape::HorizontalCylinder},
    {"h-cyl", NodeShape::HorizontalCylinder},
    {"horizontal-cylinder", NodeShape::HorizontalCylinder},
    {"disk", NodeShape::LinedCylinder},
    {"lin-cyl", NodeShape::LinedCylinder},
    {"lined-cylinder", NodeShape::LinedCylinder},
    {"card", NodeShape::Card},
    {"notch-rect", NodeShape::Card},
    {"notched-rectangle", NodeShape::Card},
    {"bolt", NodeShape::Bolt},
    {"com-link", NodeShape::Bolt},
    {"lightning-bolt", NodeShape::Bolt},
    {"flag", NodeShape::Flag},
    {"paper-tape", NodeShape::Flag},
    {"sl-rect", NodeShape::ManualInput},
    {"manual-input", NodeShape::ManualInput},
    {"tri", NodeShape::Triangle},
    {"extract", NodeShape::Triangle},
    {"triangle", NodeShape::Triangle},
    {"flip-tri", NodeShape::FlippedTriangle},
    {"manual-file", NodeShape::FlippedTriangle},
    {"flipped-triangle", NodeShape::FlippedTriangle},
    {"notch-pent", NodeShape::Loop},
    {"loop-limit", NodeShape::Loop},
    {"lin-rect", NodeShape::LinedRect},
    {"shaded-process", NodeShape::LinedRect},
    {"lined-rectangle", NodeShape::LinedRect},
    {"div-rect", NodeShape::DividedRect},
    {"div-proc", NodeShape::DividedRect},
    {"divided-rectangle", NodeShape::DividedRect},
    {"tag-rect", NodeShape::TaggedRect},
    {"tag-proc", NodeShape::TaggedRect},
    {"tagged-rectangle", NodeShape::TaggedRect},
    {"collate", NodeShape::Hourglass},
    {"hourglass", NodeShape::Hourglass},
    {"procs", NodeShape::Processes},
    {"st-rect", NodeShape::Processes},
    {"processes", NodeShape::Processes},
    {"win-pane", NodeShape::InternalStorage},
    {"internal-storage", NodeShape::InternalStorage},
    {"bow-rect", NodeShape::StoredData},
    {"stored-data", NodeShape::StoredData},
    {"summary", NodeShape::CrossCircle},
    {"cross-circ", NodeShape::CrossCircle},
    {"display", NodeShape::Display},
    {"curv-trap", NodeShape::Display},
    {"brace", NodeShape::Brace},
    {"brace-l", NodeShape::Brace},
    {"comment", NodeShape::Brace},
    {"brace-r", NodeShape::BraceRight},
    {"braces", NodeShape::Braces},
    {"text", NodeShape::Text},
};

std::optional<NodeShape> shape_named(std::string_view name)
{
    for (const auto& entry : shape_names)
        if (entry.name == name)
            return entry.shape;
    return std::nullopt;
}

// Shapes drawn as marks rather than boxes: without a label of their own they show none.
bool is_mark_shape(NodeShape shape)
{
    switch (shape) {
    case NodeShape::StateDot:
    case NodeShape::EndCircle:
    case NodeShape::Junction:
    case NodeShape::Fork:
    case NodeShape::Bolt:
    case NodeShape::Hourglass:
    case NodeShape::CrossCircle:
        return true;
    default:
        return false;
    }
}

// Takes off every quote at either end, paired or not, whereas clean_label removes just one
// matching pair.
std::string_view strip_quotes(std::string_view text)
{
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

// Walks through the original text once, so text that was put in is not searched again. The text to
// replace must not be empty, or the search would stay on one spot for ever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(from); found != npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out.append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

Error limit_error() { return Error{std::string(limit_message)}; }

// Node ids to node indexes, by open addressing over one small array of hashes and indexes: a
// state diagram of many thousands of states is looked up without chasing a pointer per entry,
// and the id itself is compared only where the hash already matches.
class NodeIndex {
public:
    // Keeps at least twice as many slots as entries, and always a power of two from 16 up. With 16
    // slots, a count of 8 still fits, while 9 asks for 18 and grows the table to 32. The free
    // slots are what ends each probe.
    void reserve(std::size_t count)
    {
        if (count * 2 > m_slots.size())
            rehash(std::bit_ceil(std::max<std::size_t>(count * 2, 16)));
    }

    // The index of the id's node plus one, or 0 for a new id, for the caller to set once the node
    // is added.
    std::uint32_t& operator()(std::string_view id, const std::vector<FlowNode>& nodes)
    {
        // Grows before the probe, because growing moves the slots. For the same reason the
        // returned reference holds only until the next call.
        reserve(m_count + 1);
        // The hash is cut to 32 bits and kept in the slot, so that growing the table needs neither
        // the ids nor the nodes.
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
        const auto mask = m_slots.size() - 1;
        for (auto at = hash & mask;; at = (at + 1) & mask) {
            auto& slot = m_slots[at];
            // Index 0 marks a free slot, which is why node indexes are stored plus one. Entries
            // are not removed one by one, so the first free slot proves that the id is new.
            if (slot.index == 0) {
                ++m_count;
                slot.hash = hash;
                return slot.index;
            }
            // The nodes passed in must be the vector that the stored indexes refer to; different
            // ids can share a hash, so the id decides.
            if (slot.hash == hash && nodes[slot.index - 1].id == id)
                return slot.index;
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0;
    };

    // The new size must be a power of two, as the masks depend on it. Slots that were handed out
    // but never given an index are dropped, without lowering m_count.
    void rehash(std::size_t size)
    {
        auto old = std::exchange(m_slots, std::vector<Slot>(size));
        for (const auto& slot : old)
            if (slot.index != 0)
                for (auto at = slot.hash & (size - 1);; at = (at + 1) & (size - 1))
                    if (m_slots[at].index == 0) {
                        m_slots[at] = slot;
                        break;
                    }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;  // slots handed out, an upper bound of those in use
};

// What an edge carries besides its ends.
struct Operator {
    // Unset when no label was written for the edge.
    std::optional<std::string> label;
    EdgeStyle style = EdgeStyle::Solid;
    ArrowKind start = ArrowKind::None;
    ArrowKind end = ArrowKind::None;
};

// The state of one flowchart or state-diagram parse.
struct FlowParser {
    FlowGraph graph;
    // Positions in graph.groups rather than pointers, since that vector grows while groups are
    // open.
    std::vector<std::size_t> open;  // groups opened and not closed, innermost last
    NodeIndex index_of;
    // Grows together with graph.nodes and uses the same indexes; unset until the node is named
    // inside an open group.
    std::vector<std::optional<std::size_t>> group_of;  // per node
    // Flowcharts stop at the layout's limits the moment a node or edge would pass them, so that a
    // line joining many nodes to many never builds its whole cross product.
    bool limited = true;

    // Finds the node of the id or adds it, and returns its index. A label or shape given now
    // replaces the earlier one, while leaving it out changes nothing: after "A[Start] --> B", a
    // later "A --> C" keeps the label "Start".
    Result<std::size_t> ensure_node(std::string_view id, std::optional<std::string> label,
                                    std::optional<NodeShape> shape)
    {
        // A reference into the hash table, so index_of must not be called again before the new
        // index has been written through it.
        auto& known = index_of(id, graph.nodes);
        std::size_t index = 0;
        if (known != 0) {
            index = known - 1;
            auto& node = graph.nodes[index];
            if (label)
                node.label = std::move(*label);
            if (shape)
                node.shape = *shape;
        } else {
            // Checked only for new ids, so a full diagram can still refer to the nodes it has.
            if (limited && graph.nodes.size() >= max_nodes)
                return tl::unexpected(limit_error());
            index = graph.nodes.size();
            auto& node = graph.nodes.emplace_back();
            node.id = id;
            if (label)
                node.label = std::move(*label);
            else
                node.label = id;
            node.shape = shape.value_or(NodeShape::Rect);
            // Plus one, as 0 means a free slot.
            known = static_cast<std::uint32_t>(index + 1);
            group_of.emplace_back();
        }
        // The first open group to name a node keeps it, and later mentions in other groups do not
        // move it. A node first named outside all groups joins the first group that names it
        // afterwards.
        if (!open.empty() && !group_of[index]) {
            graph.groups[open.back()].nodes.emplace_back(id);
            group_of[index] = open.back();
        }
        return index;
    }

    // Takes the ends as they are; callers add both nodes beforehand. The limit is tested before
    // the edge is stored, so a refused edge leaves no trace.
    Result<void> add_edge(std::string_view from, std::string_view to, const Operator& op)
    {
        if (limited && graph.edges.size() >= max_edges)
            return tl::unexpected(limit_error());
        auto& edge = graph.edges.emplace_back();
        edge.from = from;
        edge.to = to;
        edge.label = op.label;
        edge.style = op.style;
        edge.start = op.start;
        edge.end = op.end;
        return {};
    }

    // The innermost open group becomes the parent of the new one.
    void open_group(std::string id, std::string label)
    {
        std::optional<std::size_t> parent;
        if (!open.empty())
            parent = open.back();
        // The size before the push is the index that the new group is about to get.
        open.push_back(graph.groups.size());
        graph.groups.push_back({parent, std::move(id), std::move(label), {}});
    }
};

// ---- Flowchart lines ----

constexpr std::string_view operator_characters = "-.<=>ox~";

// The offset must lie inside the text, as its character is read unchecked. "<", "o" and "x" start
// an operator only right before "-", "." or "=": "o--o" is one, while "orange" is a node id.
bool operator_starts(std::string_view text, std::size_t at)
{
    const char c = text[at];
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (c == '-' || c == '=' || c == '~')
        return true;
    if (c == '.')
        return next == '-' || next == '.';
    return (c == '<' || c == 'o' || c == 'x') && next != '\0' && is_one_of(next, "-.=");
}

// Takes the longest run of operator characters, the letters "o" and "x" included. In "A--oB" the
// run is "--o" and the next node is "B"; with a space, as in "A-- oB", the node is "oB".
std::size_t operator_end(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_one_of(text[at], operator_characters))
        ++at;
    return at;
}

// Whether the operator at the offset is a bare "--", "-." or "==" that a label may follow.
bool opens_inline_label(std::string_view text, std::size_t at)
{
    // The whole run must be bare, so "-->" does not open a label. White space or the end of the
    // text has to follow it.
    const auto end = operator_end(text, at);
    const auto run = text.substr(at, end - at);
    return (run == "--" || run == "-." || run == "==") && (end == text.size() || white_space_at(text, end) > 0);
}

// Must accept the same openers as QuotedFinder::find_label_closer.
bool closes_inline_label(std::string_view text)
{
    return text.starts_with("--"sv) || text.starts_with("-."sv) || text.starts_with(".-"sv) || text.starts_with("=="sv);
}

// Text after an opening operator that is itself an operator or a pipe label cannot be a label.
bool may_start_inline_label(std::string_view text)
{
    if (text.empty() || is_one_of(text[0], "-=~|") || text.starts_with(".-"sv) || text.starts_with(".."sv))
        return false;
    // So "xor" may begin a label, while "x--" is taken as an operator.
    return !(text.size() > 1 && is_one_of(text[0], "<ox") && is_one_of(text[1], "-.="));
}

// Looks at the whole run, and the first test that fits wins: a "~" makes the edge invisible
// whatever else is there, and a "." outranks "=". "-.->" is dotted, "==>" thick and "-->" solid.
EdgeStyle style_of(std::string_view run)
{
    if (run.find('~') != npos)
        return EdgeStyle::Invisible;
    if (run.find('.') != npos)
        return EdgeStyle::Dotted;
    if (run.find('=') != npos)
        return EdgeStyle::Thick;
    return EdgeStyle::Solid;
}

// Judged by the first character alone, so "x--x" has a cross at its start and "-->" has no head
// there.
ArrowKind start_head(std::string_view run)
{
    switch (run.empty() ? '\0' : run.front()) {
    case 'x':
        return ArrowKind::Cross;
    case 'o':
        return ArrowKind::Circle;
    case '<':
        return ArrowKind::Arrow;
    default:
        return ArrowKind::None;
    }
}

// The counterpart for the last character: "-->" ends in an arrow, "--o" in a circle and "---" in
// nothing.
ArrowKind end_head(std::string_view run)
{
    switch (run.empty() ? '\0' : run.back()) {
    case 'x':
        return ArrowKind::Cross;
    case 'o':
        return ArrowKind::Circle;
    case '>':
        return ArrowKind::Arrow;
    default:
        return ArrowKind::None;
    }
}

Operator operator_of(std::string_view run, std::optional<std::string> label)
{
    return {std::move(label), style_of(run), start_head(run), end_head(run)};
}

// Members stay unset when the block does not state them, so that the reader can tell "not given"
// from "empty".
struct Attributes {
    std::optional<std::string> label;
    std::optional<NodeShape> shape;
};

// The inside of an "@{ … }" block; nothing when a part cannot be read.
std::optional<Attributes> read_attributes(std::string_view text)
{
    Attributes attributes;
    bool has_shape = false;
    bool in_quotes = false;
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the text closes the final part as a
    // comma would. Commas inside quotes do not split: shape: diam, label: "a, b" has two parts.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"')
            in_quotes = !in_quotes;
        if (i < text.size() && (in_quotes || text[i] != ','))
            continue;
        const auto part = text.substr(start, i - start);
        start = i + 1;
        // The first colon splits the key from the value, so a label may hold colons of its own. An
        // empty part has no colon, which makes an empty block or a trailing comma unreadable.
        const auto colon = part.find(':');
        if (colon == npos)
            return std::nullopt;
        const auto key = trim_white_space(part.substr(0, colon));
        const auto value = trim_white_space(part.substr(colon + 1));
        if (key == "label") {
            // If a key is repeated, the last one counts.
            attributes.label = clean_label(value);
        } else if (key == "shape") {
            const auto shape = shape_named(strip_quotes(value));
            if (!shape)
                return std::nullopt;
            attributes.shape = shape;
            has_shape = true;
        } else {
            return std::nullopt;
        }
    }
    // A block without a shape asks for a rectangle, which also replaces a shape the node had
    // before.
    if (!has_shape)
        attributes.shape = NodeShape::Rect;
    // An empty label has to be set explicitly, because for a new node an unset one makes
    // ensure_node show the id.
    if (!attributes.label && is_mark_shape(*attributes.shape))
        attributes.label = std::string();
    return attributes;
}

// One flow line, read left to right as node references and operators. The nodes read since the
// last operator form the current group; an operator joins the group before it to the group after
// it, one edge per pair.
class FlowLineReader {
public:
    // The finder is built on the same text as the reader, so offsets can be passed between them
    // freely.
    FlowLineReader(FlowParser& parser, std::string_view text) : m_parser(parser), m_text(text), m_finder(text) {}

    // In "A & B --> C & D" the nodes A and B form a group, the operator makes them the left side,
    // and C and D form the next group. At the end of the line connect() adds A to C, A to D, B to
    // C and B to D.
    Result<void> read()
    {
        // Each step moves m_at forward or fails, which ends the loop: an operator has at least one
        // character, and a node without an id is an error.
        while ((m_at = skip_white_space(m_text, m_at)) < m_text.size()) {
            Result<void> step;
            if (m_text[m_at] == '&')
                ++m_at;  // it only separates the nodes of one group
            else if (operator_starts(m_text, m_at))
                step = read_operator();
            else
                step = read_node();
            if (!step)
                return step;
        }
        // An operator with nothing after it is dropped.
        return m_pending && !m_current.empty() ? connect() : Result<void>();
    }

private:
    // Needs a pending operator. When the line began with the operator there is no left group, and
    // no edge is added.
    Result<void> connect()
    {
        // Plain references are enough here, since adding edges does not touch the nodes.
        const auto& op = *m_pending;
        const auto& nodes = m_parser.graph.nodes;
        for (const auto from : m_previous)
            for (const auto to : m_current)
                if (auto added = m_parser.add_edge(nodes[from].id, nodes[to].id, op); !added)
                    return added;
        return {};
    }

    Result<void> read_operator()
    {
        // Nodes read since the last operator complete its right side, so its edges are added now
        // and the same nodes become the left side of the new operator. In "A --> B --> C" the
        // second arrow adds A to B and leaves B on the left. When two operators stand side by
        // side, the later one replaces the earlier and the left group stays.
        if (!m_current.empty()) {
            if (m_pending)
                if (auto joined = connect(); !joined)
                    return joined;
            m_previous = std::exchange(m_current, {});
            m_pending.reset();
        }
        auto end = operator_end(m_text, m_at);
        auto run = m_text.substr(m_at, end - m_at);
        std::optional<std::string> label;
        // In "A -- yes --> B" the run is first "--". The label "yes" ends at the white space
        // before "-->", and the run then becomes "-->", so line style and heads come from the
        // closing operator.
        if (opens_inline_label(m_text, m_at)) {
            const auto after = skip_white_space(m_text, end);
            if (may_start_inline_label(m_text.substr(after))) {
                // Without a closing operator there is no label: the words are nodes.
                if (const auto closer = m_finder.find_label_closer(after); closer != npos) {
                    label = clean_label(m_text.substr(after, closer - after));
                    // The closer is the offset of the white space, so the operator itself starts
                    // after it.
                    const auto closer_start = skip_white_space(m_text, closer);
                    end = operator_end(m_text, closer_start);
                    run = m_text.substr(closer_start, end - closer_start);
                }
            }
        }
        auto op = operator_of(run, std::move(label));
        // Text between pipes, as in "A -->|no| B", replaces an inline label. A pipe that is not
        // closed is an error, reported from the pipe on.
        if (const auto pipe = skip_white_space(m_text, end); pipe < m_text.size() && m_text[pipe] == '|') {
            const auto close = m_finder.find("|", pipe + 1);
            if (close == npos)
                return tl::unexpected(syntax_error(pipe));
            op.label = clean_label(m_text.substr(pipe + 1, close - pipe - 1));
            end = close + 1;
        }
        // Edges wait until the group on the right has been read in full.
        m_pending = std::move(op);
        m_at = end;
        return {};
    }

    Result<void> read_node()
    {
        // Kept so that an error in the attribute block can quote the reference from its id on.
        const auto reference = m_at;
        const auto id_stop = id_end(m_text, m_at);
        if (id_stop == m_at)
            return tl::unexpected(syntax_error(reference));
        const auto id = m_text.substr(m_at, id_stop - m_at);
        m_at = id_stop;
        std::optional<std::string> label;
        std::optional<NodeShape> shape;
        // The block must follow the id directly. Its closing brace is searched outside quotes, so
        // a quoted label may contain braces.
        if (m_text.substr(m_at).starts_with("@{"sv)) {
            const auto close = m_finder.find("}", m_at + 2);
            auto attributes = close == npos ? std::nullopt : read_attributes(m_text.substr(m_at + 2, close - m_at - 2));
            if (!attributes)
                return tl::unexpected(syntax_error(reference));
            label = std::move(attributes->label);
            shape = attributes->shape;
            m_at = close + 1;
        } else if (const auto match = match_shape_at(m_text, m_at, m_finder)) {
            // Brackets set both label and shape, and so replace whatever an earlier mention gave
            // the node.
            label = clean_label(match->label);
            shape = match->shape;
            m_at = match->end;
            // A class name is read past and dropped; 3 is the length of ":::".
            if (m_text.substr(m_at).starts_with(":::"sv))
                m_at = id_end(m_text, m_at + 3);
        } else if (m_text.substr(m_at).starts_with(":::"sv)) {
            m_at = id_end(m_text, m_at + 3);
        }
        // The id becomes a node as soon as it is read, before an operator is known, so a line with
        // a single reference declares a node.
        auto index = m_parser.ensure_node(id, std::move(label), shape);
        if (!index)
            return tl::unexpected(index.error());
        // An id written twice in one group is kept twice and takes part in the edges twice.
        m_current.push_back(*index);
        return {};
    }

    // Quotes the rest of the statement from the offset, which shows the reader of the message
    // where the trouble starts.
    Error syntax_error(std::size_t at) const
    {
        return Error{"unsupported or incomplete flowchart syntax: " +
                     std::string(trim_white_space_start(m_text.substr(at)))};
    }

    FlowParser& m_parser;
    std::string_view m_text;
    QuotedFinder m_finder;
    std::vector<std::size_t> m_current;   // node indexes read since the last operator
    std::vector<std::size_t> m_previous;  // the group before that operator
    // The operator whose right side is still being read; unset before the first one.
    std::optional<Operator> m_pending;
    std::size_t m_at = 0;
};

Result<void> parse_flow_line(FlowParser& parser, std::string_view statement)
{
    auto text = trim_white_space(statement);
    while (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    text = trim_white_space(text);
    if (text.empty())
        return {};
    return FlowLineReader(parser, text).read();
}

// Only the second word of the header counts, in either case: "graph lr" runs from left to right.
// Without a second word, or with an unknown one, the direction stays unset.
std::optional<Direction> direction_of(std::string_view header)
{
    const auto words = split_white_space(header);
    if (words.size() < 2)
        return std::nullopt;
    auto word = words[1];
    while (!word.empty() && word.back() == ';')
        word.remove_suffix(1);
    const auto upper = ascii_upper(word);
    if (upper == "TD" || upper == "TB")
        return Direction::TopDown;
    if (upper == "LR")
        return Direction::LeftRight;
    if (upper == "BT")
        return Direction::BottomUp;
    if (upper == "RL")
        return Direction::RightLeft;
    return std::nullopt;
}

// Expects lower-cased text. The space in entries such as "class " keeps a node called "classic"
// from being taken for the keyword.
bool is_ignored_flow_statement(std::string_view lower)
{
    for (const std::string_view keyword :
         {"classdef", "class ", "style ", "linkstyle", "click ", "direction ", "acctitle", "accdescr"})
        if (lower.starts_with(keyword))
            return true;
    return false;
}

Result<void> open_subgraph(FlowParser& parser, std::string_view statement)
{
    // Tested before the group is added, so the 64th is accepted and the 65th refused.
    if (parser.graph.groups.size() >= max_groups)
        return fail("diagram exceeds Quenz's limit of 64 groups");
    // The keyword may be written in any case, but its length is fixed, so cutting by length works.
    const auto rest = trim_white_space(statement.substr(std::string_view("subgraph").size()));
    // "subgraph one [First]" gives the id "one" and the label "First"; all closing brackets at the
    // end are taken off.
    if (const auto bracket = rest.find('['); bracket != npos) {
        auto label = rest.substr(bracket + 1);
        while (!label.empty() && label.back() == ']')
            label.remove_suffix(1);
        parser.open_group(std::string(trim_white_space(rest.substr(0, bracket))), clean_label(label));
    } else {
        // Without brackets the same text serves as id and as label; only the label is cleaned, so
        // the id keeps quotes.
        parser.open_group(std::string(rest), clean_label(rest));
    }
    return {};
}

Result<void> parse_flow_statement(FlowParser& parser, std::string_view statement)
{
    const auto lower = keyword_head(statement);
    if (lower.starts_with("subgraph"sv))
        return open_subgraph(parser, statement);
    // The whole statement has to be "end", so a node id such as "endpoint" still reaches the line
    // reader.
    if (lower == "end") {
        if (parser.open.empty())
            return fail("unexpected subgraph end");
        // Closes the innermost group, which is the last one opened.
        parser.open.pop_back();
        return {};
    }
    if (is_ignored_flow_statement(lower))
        return {};
    if (auto read = parse_flow_line(parser, statement); !read)
        return read;
    const auto& graph = parser.graph;
    if (graph.nodes.size() > max_nodes || graph.edges.size() > max_edges || graph.groups.size() > max_groups)
        return fail(std::string(limit_message));
    return {};
}

// Gets the header line too, because statements may follow on it: "graph TD; A-->B" yields the
// header "graph TD" and the statement "A-->B".
Result<Diagram> parse_flowchart(std::span<const std::string_view> lines)
{
    std::vector<std::string_view> statements;
    for (const auto line : lines)
        for (const auto statement : flow_statements(line))
            statements.push_back(statement);
    FlowParser parser;
    // An empty graph is a valid result, not an error.
    if (statements.empty())
        return Diagram{std::move(parser.graph)};
    // The first statement is the header and adds no nodes, so the loop below starts at 1.
    parser.graph.direction = direction_of(statements.front());
    for (std::size_t i = 1; i < statements.size(); ++i)
        if (auto read = parse_flow_statement(parser, statements[i]); !read)
            return tl::unexpected(read.error());
    if (!parser.open.empty())
        return fail("unclosed subgraph");
    return Diagram{std::move(parser.graph)};
}

// ---- State diagrams ----

struct StateRef {
    // A view into the line, or into a literal for the start and end dots.
    std::string_view id;
    std::optional<std::string> label;
    NodeShape shape = NodeShape::Round;
};

// "[*]" is the diagram's one start on the left of a transition and its one end on the right.
StateRef state_node(std::string_view side, bool left)
{
    // Each "[*]" on the left shares one fixed id, and so does each one on the right, so all of
    // them meet in two nodes. The label is empty rather than unset, or the dot would show that id.
    if (side == "[*]")
        return {left ? "__start__" : "__end__", std::string(), NodeShape::StateDot};
    // With the label unset, a new state shows its id, and one that was labelled earlier keeps its
    // label.
    return {side, std::nullopt, NodeShape::Round};
}

bool is_ignored_state_line(std::string_view lower)
{
    static constexpr std::array<std::string_view, 6> keywords = {"direction", "classdef", "class ",
                                                                 "note",      "end note", "hide"};
    // A cheap test that spares most lines the comparisons below. The letters must include the
    // first letter of every keyword, so a new keyword may need a new letter here.
    if (lower.empty() || !is_one_of(lower.front(), "dcneh"))
        return false;
    for (const auto keyword : keywords)
        if (lower.starts_with(keyword))
            return true;
    return false;
}

// Handles a plain name, a quoted description with "as" and an id, and either of them with "{" at
// the end, which opens a composite state.
Result<void> read_state_declaration(FlowParser& parser, std::string_view line)
{
    // Skips the 6 bytes of "state ", which the caller has already matched.
    auto rest = trim_white_space(line.substr(6));
    const bool composite = rest.ends_with('{');
    if (composite)
        rest = trim_white_space(rest.substr(0, rest.size() - 1));
    std::string_view id;
    std::string label;
    // The description comes first and the id second: "Long name" as s1 gives the label "Long name"
    // and the id "s1".
    if (const auto as = ascii_lower(rest).find(" as "); as != npos) {
        label = clean_label(rest.substr(0, as));
        id = trim_white_space(rest.substr(as + 4));
    } else {
        label = clean_label(rest);
        id = strip_quotes(rest);
    }
    // A composite state becomes a group, not a node; states named before its "}" line join that
    // group.
    if (composite) {
        parser.open_group(std::string(id), std::move(label));
        return {};
    }
    const auto added = parser.ensure_node(id, std::move(label), NodeShape::Round);
    return added ? Result<void>() : tl::unexpected(added.error());
}

// The arrow is the offset of "-->", whose 3 bytes are skipped to reach the right side.
Result<void> read_transition(FlowParser& parser, std::string_view line, std::size_t arrow)
{
    auto left = state_node(trim_white_space(line.substr(0, arrow)), true);
    const auto after = line.substr(arrow + 3);
    std::optional<std::string> label;
    auto right_text = after;
    // The first colon after the arrow starts the label, so "A --> B : go" leads to "B" with the
    // label "go".
    if (const auto colon = after.find(':'); colon != npos) {
        right_text = after.substr(0, colon);
        label = clean_label(after.substr(colon + 1));
    }
    auto right = state_node(trim_white_space(right_text), false);
    // The left state is added first, so new states are numbered in reading order. Only the labels
    // are moved out; the ids are still needed for the edge.
    for (auto* side : {&left, &right})
        if (auto added = parser.ensure_node(side->id, std::move(side->label), side->shape); !added)
            return tl::unexpected(added.error());
    return parser.add_edge(left.id, right.id, {std::move(label), EdgeStyle::Solid, ArrowKind::None, ArrowKind::Arrow});
}

Result<void> parse_state_line(FlowParser& parser, std::string_view raw)
{
    const auto line = trim_white_space(raw);
    const auto lower = keyword_head(line);
    if (is_ignored_state_line(lower))
        return {};
    // A "}" without an open group is passed over, unlike a stray "end" in a flowchart, which is an
    // error.
    if (line == "}") {
        if (!parser.open.empty())
            parser.open.pop_back();
        return {};
    }
    if (line.starts_with("state "sv))
        return read_state_declaration(parser, line);
    // Tested before the colon, since a transition may carry a label after a colon of its own.
    if (const auto arrow = line.find("-->"); arrow != npos)
        return read_transition(parser, line, arrow);
    Result<std::size_t> added;
    // "s1 : Waiting" sets the label of s1; a line without a colon is an id as a whole.
    if (const auto colon = line.find(':'); colon != npos)
        added = parser.ensure_node(trim_white_space(line.substr(0, colon)), clean_label(line.substr(colon + 1)),
                                   NodeShape::Round);
    else
        added = parser.ensure_node(line, std::nullopt, NodeShape::Round);
    return added ? Result<void>() : tl::unexpected(added.error());
}

Result<Diagram> parse_state_diagram(std::span<const std::string_view> lines)
{
    FlowParser parser;
    parser.limited = false;  // the layout bounds state diagrams itself
    // Nearly every line of a large state diagram is a transition, and a chain of n transitions
    // has n + 1 states.
    const auto states = lines.size() + 2;
    // Room is made once up front, so that a long chain of states does not rehash the index or move
    // the nodes again and again.
    parser.index_of.reserve(states);
    parser.graph.nodes.reserve(states);
    parser.graph.edges.reserve(lines.size());
    parser.group_of.reserve(states);
    for (const auto line : lines)
        if (auto read = parse_state_line(parser, line); !read)
            return tl::unexpected(read.error());
    for (auto& node : parser.graph.nodes)
        if (node.shape == NodeShape::Rect)
            node.shape = NodeShape::Round;
    // Lines that set a direction were skipped, so the layout direction is fixed here.
    parser.graph.direction = Direction::TopDown;
    return Diagram{std::move(parser.graph)};
}

// ---- Sequence diagrams ----

struct SequenceReader {
    // Items keep the order of the lines, participants the order in which they are first named or
    // declared.
    SeqDiagram diagram;

    // The pointer goes stale as soon as a participant is added, so it must be used right away.
    Participant* find(std::string_view id)
    {
        for (auto& participant : diagram.participants)
            if (participant.id == id)
                return &participant;
        return nullptr;
    }

    // Someone who is named without a declaration shows the id as label and is not an actor.
    void ensure(std::string_view id)
    {
        if (!find(id))
            diagram.participants.push_back({std::string(id), std::string(id), false});
    }

    void declare(std::string_view rest, bool actor)
    {
        std::string id;
        std::string label;
        // Here the id comes first and the label second, the other way round than in state
        // declarations: "A as Alice" has the id "A".
        if (const auto as = ascii_lower(rest).find(" as "); as != npos) {
            id = std::string(trim_white_space(rest.substr(0, as)));
            label = clean_label(rest.substr(as + 4));
        } else {
            id = std::string(rest);
            label = clean_label(rest);
        }
        // A participant already known from an earlier line keeps its place in the order; only its
        // label and kind change.
        if (auto* existing = find(id)) {
            existing->label = std::move(label);
            existing->actor = actor;
        } else {
            diagram.participants.push_back({std::move(id), std::move(label), actor});
        }
    }

    void note(std::string_view rest)
    {
        SeqItem::Note note;
        // The prefixes are compared with the line as written, so they must be in lower case. If
        // none fits, the position keeps its default and the text is read as a list of ids.
        for (const auto& [prefix, position] : {std::pair<std::string_view, NotePosition>{"over ", NotePosition::Over},
                                               {"left of ", NotePosition::Left},
                                               {"right of ", NotePosition::Right}})
            if (rest.starts_with(prefix)) {
                note.position = position;
                rest.remove_prefix(prefix.size());
                break;
            }
        auto list = rest;
        // Everything after the first colon is the text; before it stands the list of participants.
        if (const auto colon = rest.find(':'); colon != npos) {
            list = rest.substr(0, colon);
            note.text = clean_label(rest.substr(colon + 1));
        }
        // Runs at least once, so a single id needs no comma. "A, B" gives A and then B, each
        // trimmed and added as a participant if it is new.
        for (std::size_t start = 0;;) {
            const auto comma = list.find(',', start);
            const auto id = trim_white_space(list.substr(start, comma == npos ? npos : comma - start));
            ensure(id);
            note.participants.emplace_back(id);
            if (comma == npos)
                break;
            start = comma + 1;
        }
        diagram.items.push_back({std::move(note)});
    }

    // Returns whether the line opened a frame. The lowered text is just the head of the line, so
    // the label is cut from the line itself.
    bool frame(std::string_view line, std::string_view lower)
    {
        static constexpr std::array<std::string_view, 7> kinds = {"loop",     "alt",   "opt", "par",
                                                                  "critical", "break", "rect"};
        for (const auto kind : kinds) {
            // The keyword has to stand alone or be followed by a space. Otherwise "option" would
            // be taken for "opt" here and not reach its own branch in line().
            if (lower != kind && !(lower.starts_with(kind) && lower.substr(kind.size()).starts_with(' ')))
                continue;
            // For "rect" the text after the keyword is dropped.
            const auto label = kind == "rect" ? std::string() : std::string(trim_white_space(line.substr(kind.size())));
            diagram.items.push_back({SeqItem::FrameStart{std::string(kind), label}});
            return true;
        }
        return false;
    }

    void message(std::string_view line)
    {
        // An arrow must stand before each shorter one that it begins with: with "-->" ahead of
        // "-->>", the last ">" would end up in the receiver's name.
        static constexpr std::array<std::string_view, 8> arrows = {"-->>", "->>", "-->", "->",
                                                                   "--x",  "-x",  "--)", "-)"};
        // Every arrow starts with "-": the first hyphen that begins one holds the earliest arrow.
        std::size_t start = npos;
        std::string_view arrow;
        // A hyphen that begins no arrow belongs to a name. In "my-app->>B" the one at 2 is passed
        // and the one at 6 matches "->>", so the sender is "my-app".
        for (auto at = line.find('-'); at != npos && arrow.empty(); at = line.find('-', at + 1))
            for (const auto candidate : arrows)
                if (line.substr(at).starts_with(candidate)) {
                    start = at;
                    arrow = candidate;
                    break;
                }
        // Not a message at all; the line is dropped without an error.
        if (arrow.empty())
            return;
        SeqItem::Message message;
        message.from = std::string(trim_white_space(line.substr(0, start)));
        auto rest = line.substr(start + arrow.size());
        // A sign directly after the arrow belongs to the arrow, not to the receiver: "A->>+B: hi"
        // goes to "B" and activates.
        if (rest.starts_with('+')) {
            message.activate = true;
            rest.remove_prefix(1);
        } else if (rest.starts_with('-')) {
            message.deactivate = true;
            rest.remove_prefix(1);
        }
        // Only the part after the arrow is searched, and its first colon starts the text, which
        // may hold further colons.
        if (const auto colon = rest.find(':'); colon != npos) {
            message.to = std::string(trim_white_space(rest.substr(0, colon)));
            message.text = clean_label(rest.substr(colon + 1));
        } else {
            message.to = std::string(trim_white_space(rest));
        }
        // Two hyphens make the line dotted: "-->>" is dotted, "->>" solid.
        message.style = arrow.starts_with("--"sv) ? MessageStyle::Dotted : MessageStyle::Solid;
        // The last character decides, and all arrows ending in ">" get the same head.
        message.head = arrow.ends_with('x')   ? ArrowKind::Cross
                       : arrow.ends_with(')') ? ArrowKind::Circle
                                              : ArrowKind::Arrow;
        // Sender first, so that new participants line up in reading order. Both calls must come
        // before the message is moved into the items.
        ensure(message.from);
        ensure(message.to);
        diagram.items.push_back({std::move(message)});
    }

    // Tries the keywords first and falls back to a message. The order matters, as "Note over A:
    // x->y" contains an arrow and would otherwise be read as a message.
    void line(std::string_view raw)
    {
        const auto line = trim_white_space(raw);
        if (line.empty())
            return;
        // The head of 15 bytes covers the longest keyword tested below, "participant " with its
        // 12.
        const auto lower = keyword_head(line);
        // Takes the text from the original line rather than the lowered head, which would change
        // its case and cut it short.
        const auto after_space = [&] {
            const auto space = line.find(' ');
            return space == npos ? std::string() : std::string(trim_white_space(line.substr(space + 1)));
        };
        if (lower.starts_with("autonumber"sv)) {
            diagram.autonumber = true;
        } else if (lower.starts_with("title "sv) || lower.starts_with("title:"sv)) {
            // Both "title " and "title:" are 6 bytes long, so one cut serves both.
            diagram.title = std::string(trim_white_space(line.substr(6)));
        } else if (lower.starts_with("participant "sv)) {
            declare(trim_white_space(line.substr(12)), false);
        } else if (lower.starts_with("actor "sv)) {
            declare(trim_white_space(line.substr(6)), true);
        } else if (lower.starts_with("note "sv)) {
            note(trim_white_space(line.substr(5)));
        } else if (frame(line, lower)) {
        } else if (lower == "end") {
            diagram.items.push_back({SeqItem::FrameEnd{}});
        } else if (lower == "box" || lower.starts_with("box "sv)) {
        } else if (lower == "else" || lower == "and" || lower.starts_with("else "sv) || lower.starts_with("and "sv) ||
                   lower.starts_with("option "sv)) {
            // All three keywords start the next section of a frame and become the same kind of
            // item.
            diagram.items.push_back({SeqItem::FrameElse{after_space()}});
        } else if (lower.starts_with("activate "sv)) {
            diagram.items.push_back({SeqItem::Activate{std::string(trim_white_space(line.substr(9)))}});
        } else if (lower.starts_with("deactivate "sv)) {
            diagram.items.push_back({SeqItem::Deactivate{std::string(trim_white_space(line.substr(11)))}});
        } else if (lower.starts_with("link "sv) || lower.starts_with("links "sv) ||
                   lower.starts_with("properties "sv) || lower.starts_with("details "sv)) {
        } else {
            message(line);
        }
    }
};

// ---- Pie charts ----

// A decimal number, the infinities and not-a-number; anything else is not a value.
std::optional<double> read_value(std::string_view text)
{
    // The sign is taken off by hand, because std::from_chars accepts a leading minus but no plus.
    bool negative = false;
    auto body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const auto lower = ascii_lower(body);
    const auto sign = negative ? -1.0 : 1.0;
    if (lower == "inf" || lower == "infinity")
        return sign * std::numeric_limits<double>::infinity();
    if (lower == "nan")
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    // The library reads its own spellings of the infinities and signs; only digits start a number here.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.'))
        return std::nullopt;
    double value = 0;
    // The whole text must be used up: "1e3" is 1000 and ".5" is a half, while "12 apples" stops
    // early and is no value. A number too large for a double is refused as well.
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::string_view strip_comment(std::string_view line)
{
    // Cuts at the first "%%", but leaves the line whole when "{" follows, since "%%{" begins a
    // directive that parse() has to see.
    const auto comment = line.find("%%");
    if (comment == npos || line.substr(comment + 2).starts_with('{'))
        return line;
    return line.substr(0, comment);
}

// Cuts a line at the semicolons that separate statements, leaving alone those in quotes, labels
// and shape brackets: "A[x;y] --> B; C" gives "A[x;y] --> B" and "C". The results are trimmed
// views into the line.
std::vector<std::string_view> flow_statements(std::string_view line)
{
    std::vector<std::string_view> statements;
    QuotedFinder finder(line);
    // Statements that are blank once trimmed are left out, so doubled or trailing semicolons do no
    // harm.
    const auto take = [&](std::size_t start, std::size_t end) {
        if (const auto statement = trim_white_space(line.substr(start, end - start)); !statement.empty())
            statements.push_back(statement);
    };
    bool in_quotes = false;
    bool in_pipe = false;
    bool in_label = false;
    // Whether the previous character could end a node id, as a shape's bracket counts only right
    // behind one. Hyphens and dots are id characters too, so a ">" after them has to be told apart
    // as an arrow head, not the opener of a shape.
    bool after_id = false;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        const auto character = decode_utf8(line, at);
        const char before = at > 0 ? line[at - 1] : '\0';
        if (c == '"' || in_quotes) {
            // Flips at a quote and stays as it is on other characters. Quotes are handled before
            // all other states, so nothing inside them can split the line or close a label.
            in_quotes = in_quotes != (c == '"');
        } else if (in_pipe) {
            in_pipe = c != '|';
        } else if (in_label) {
            // Only white space followed by an operator closes the label, so "A -- a;b --> C" stays
            // one statement. The scan then goes on behind that operator.
            if (white_space_at(line, at) > 0) {
                // The operator that closes a label is not itself an opener.
                const auto after = skip_white_space(line, at);
                in_label = !closes_inline_label(line.substr(after));
                after_id = false;
                at = in_label ? after : operator_end(line, after);
                continue;
            }
        } else if (c == ';') {
            take(start, at);
            start = at + 1;
        } else if (c == '|') {
            in_pipe = true;
        } else if ((c == '-' || c == '=') && !is_one_of(before, operator_characters) && opens_inline_label(line, at)) {
            // Reached only at the start of a run of operator characters. Without that condition
            // the last two hyphens of "---" would pass for a bare "--" and open a label.
            in_label = true;
            at = operator_end(line, at);
            after_id = false;
            continue;
        } else if (after_id && !(c == '>' && (before == '-' || before == '.'))) {
            // A shape's brackets hold whatever they like, semicolons too.
            std::size_t skip_to = npos;
            // The jump is made only when the closer exists; otherwise the opener is an ordinary
            // character and later semicolons split again.
            if (line.substr(at).starts_with("@{"sv)) {
                if (const auto close = finder.find("}", at + 2); close != npos)
                    skip_to = close + 1;
            } else if (const auto match = match_shape_at(line, at, finder)) {
                skip_to = match->end;
            }
            if (skip_to != npos) {
                at = skip_to;
                after_id = false;
                continue;
            }
        }
        // Moves by whole characters, so the id test sees letters beyond ASCII in one piece.
        after_id = !in_quotes && is_id_character(character);
        at += character.length;
    }
    // The last statement needs no semicolon after it.
    take(start, line.size());
    return statements;
}

// Matches only at the very start of the text, so the end in the result counts from there.
std::optional<ShapeMatch> match_shape(std::string_view text)
{
    QuotedFinder finder(text);
    return match_shape_at(text, 0, finder);
}

// Trims the text, takes off one pair of quotes, turns line-break tags into newlines, replaces a
// few entities and finally drops the remaining tags.
std::string clean_label(std::string_view text)
{
    auto trimmed = trim_white_space(text);
    // At least two characters are required, or a single quote would count as both the opening and
    // the closing one.
    if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    // Every replacement below starts with one of these three characters, so labels without them
    // skip all that work.
    if (trimmed.find_first_of("<&#") == npos)
        return std::string(trim_white_space(trimmed));  // nothing to replace or drop
    std::string label(trimmed);
    // Applied one after the other, so order matters. The entity for "<" is replaced before the one
    // for "&", so that "&amp;lt;" ends as "&lt;" and is not decoded a second time. The break tags
    // must come first, before tags are dropped as markup.
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"<br/>", "\n"},
                                   {"<br />", "\n"},
                                   {"<br>", "\n"},
                                   {"&nbsp;", " "},
                                   {"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&amp;", "&"},
                                   {"#quot;", "\""},
                                   {"&quot;", "\""}})
        if (label.find(from) != npos)
            label = replace_all(label, from, to);
    if (label.find('<') == npos)
        return std::string(trim_white_space(label));
    // Markup is dropped whole; an opening "<" that never closes takes the rest with it.
    std::string plain;
    plain.reserve(label.size());
    for (std::size_t at = 0; at < label.size();) {
        if (label[at] != '<') {
            plain.push_back(label[at++]);
            continue;
        }
        const auto close = label.find('>', at + 1);
        if (close == npos)
            break;
        at = close + 1;
    }
    return std::string(trim_white_space(plain));
}

// Expects the lines after the header. It has no error to report.
SeqDiagram parse_sequence(std::span<const std::string_view> lines)
{
    SequenceReader reader;
    // A line adds at most one item, so this is always enough.
    reader.diagram.items.reserve(lines.size());
    for (const auto line : lines)
        reader.line(line);
    return std::move(reader.diagram);
}

// Reads options from the header, as in "pie showData title Pets", and then one title, option or
// slice per line.
PieChart parse_pie(std::string_view header, std::span<const std::string_view> lines)
{
    PieChart chart;
    auto rest = trim_white_space(header);
    // Skips the 3 letters of "pie". The minimum guards against a shorter header, as substr throws
    // when it starts past the end.
    rest = trim_white_space(rest.substr(std::min<std::size_t>(3, rest.size())));
    if (rest.size() > 7 && rest.starts_with("showData"sv)) {
        chart.show_data = true;
        rest = trim_white_space(rest.substr(8));
    }
    if (rest.size() > 4 && rest.starts_with("title"sv))
        chart.title = std::string(trim_white_space(rest.substr(5)));
    for (const auto raw : lines) {
        const auto line = trim_white_space(raw);
        // A title on its own line replaces the one from the header.
        if (line.size() > 5 && line.starts_with("title "sv)) {
            chart.title = std::string(trim_white_space(line.substr(6)));
        } else if (line.size() > 7 && line.starts_with("showData"sv)) {
            chart.show_data = true;
        } else if (const auto colon = line.rfind(':'); colon != npos) {
            // The last colon splits name and value, so a name may contain colons: "a:b" : 3 is the
            // slice a:b with the value 3. If the value cannot be read, the line adds no slice.
            if (const auto value = read_value(trim_white_space(line.substr(colon + 1))))
                chart.slices.push_back({std::string(strip_quotes(trim_white_space(line.substr(0, colon)))), *value});
        }
    }
    return chart;
}

// Checks the size, collects the lines that are not blank, finds the header and hands over to the
// reader for its keyword.
Result<Diagram> parse(std::string_view source)
{
    if (source.size() > max_source_bytes)
        return fail("diagram source exceeds 256 KiB");
    std::vector<std::string_view> lines;
    // One more than the number of line feeds is the most lines there can be, so the vector does
    // not grow again.
    lines.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
    for (std::size_t start = 0; start <= source.size();) {
        const auto feed = source.find('\n', start);
        auto line = source.substr(start, feed == npos ? npos : feed - start);
        // A carriage return is removed only in front of a line feed, not at the end of the source.
        if (feed != npos && line.ends_with('\r'))
            line.remove_suffix(1);
        // Comments go before the test for blank lines, so that a line holding just a comment
        // disappears entirely. The lines that remain are stored untrimmed.
        line = strip_comment(line);
        if (!trim_white_space(line).empty())
            lines.push_back(line);
        if (feed == npos)
            break;
        start = feed + 1;
    }

    // Directives and front matter count only before the header.
    std::size_t header = 0;
    // Directives and front matter may follow each other in any order and number. Each directive
    // line is skipped on its own, while front matter runs from one "---" to the next.
    while (header < lines.size()) {
        if (trim_white_space(lines[header]).starts_with("%%{"sv)) {
            ++header;
        } else if (lines[header] == "---") {
            ++header;
            // Front matter that is not closed takes in all remaining lines, and the source then
            // counts as an empty diagram.
            while (header < lines.size() && lines[header] != "---")
                ++header;
            if (header < lines.size())
                ++header;
        } else {
            break;
        }
    }
    if (header == lines.size())
        return fail("empty diagram");

    const auto header_text = trim_white_space(lines[header]);
    // Only the beginning of the header is compared, in any case, so "stateDiagram-v2" is
    // recognised too.
    const auto keyword = ascii_lower(header_text);
    // A view into the local vector of lines, which lives until the chosen reader has returned.
    const auto body = std::span(lines).subspan(header + 1);
    // Only flowcharts get the header line along with the rest, because it carries the direction
    // and possibly statements of its own.
    if (keyword.starts_with("graph"sv) || keyword.starts_with("flowchart"sv))
        return parse_flowchart(std::span(lines).subspan(header));
    if (keyword.starts_with("statediagram"sv))
        return parse_state_diagram(body);
    if (keyword.starts_with("sequencediagram"sv))
        return Diagram{parse_sequence(body)};
    if (keyword.starts_with("pie"sv))
        return Diagram{parse_pie(header_text, body)};
    // The header line is not blank, so it has a first word to name.
    return fail("unsupported diagram type: " + std::string(split_white_space(header_text).front()));
}

}  // namespace orv::markdown::mermaid::parse
