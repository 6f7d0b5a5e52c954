#pragma once
// The reader of diagram blocks: flowcharts, state diagrams, sequence diagrams and pie charts.
// A pure function of the text, so that the cache may call it anywhere and get the same answer;
// what it cannot read becomes one short message for the preview to show.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace orv::markdown::mermaid::parse {

enum class Direction { TopDown, LeftRight, BottomUp, RightLeft };
enum class EdgeStyle { Solid, Dotted, Thick, Invisible };
enum class ArrowKind { None, Arrow, Circle, Cross };

enum class NodeShape {
    Rect,
    Round,
    Stadium,
    Subroutine,
    Cylinder,
    Circle,
    DoubleCircle,
    Diamond,
    Hexagon,
    Asymmetric,
    Parallelogram,
    ParallelogramAlt,
    Trapezoid,
    TrapezoidAlt,
    StateDot,
    EndCircle,
    Junction,
    Fork,
    Document,
    Documents,
    LinedDocument,
    TaggedDocument,
    Cloud,
    Delay,
    HorizontalCylinder,
    LinedCylinder,
    Card,
    Bolt,
    Flag,
    ManualInput,
    Triangle,
    FlippedTriangle,
    Loop,
    LinedRect,
    DividedRect,
    TaggedRect,
    Hourglass,
    Processes,
    InternalStorage,
    StoredData,
    CrossCircle,
    Display,
    Brace,
    BraceRight,
    Braces,
    Text,
};

struct FlowNode {
    std::string id;
    std::string label;  // lines separated by line feeds
    NodeShape shape = NodeShape::Rect;
    friend bool operator==(const FlowNode&, const FlowNode&) = default;
};

struct FlowEdge {
    std::string from;
    std::string to;
    std::optional<std::string> label;
    EdgeStyle style = EdgeStyle::Solid;
    ArrowKind start = ArrowKind::None;
    ArrowKind end = ArrowKind::Arrow;
    friend bool operator==(const FlowEdge&, const FlowEdge&) = default;
};

struct Subgraph {
    std::optional<std::size_t> parent;  // index into the graph's groups
    std::string id;
    std::string label;
    std::vector<std::string> nodes;  // member ids, in order of joining
    friend bool operator==(const Subgraph&, const Subgraph&) = default;
};

// A flowchart or a state diagram. Without a direction it is laid out top-down.
struct FlowGraph {
    std::vector<FlowNode> nodes;  // in order of first mention, ids unique
    std::vector<FlowEdge> edges;
    std::vector<Subgraph> groups;  // in order of opening; a node belongs to at most one
    std::optional<Direction> direction;
};

enum class MessageStyle { Solid, Dotted };
enum class NotePosition { Over, Left, Right };

struct Participant {
    std::string id;  // as written
    std::string label;
    bool actor = false;
    friend bool operator==(const Participant&, const Participant&) = default;
};

struct SeqItem {
    struct Message {
        std::string from;
        std::string to;
        std::string text;
        MessageStyle style = MessageStyle::Solid;
        bool activate = false;
        bool deactivate = false;
        ArrowKind head = ArrowKind::Arrow;  // Arrow, Circle or Cross
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Note {
        std::vector<std::string> participants;
        std::string text;
        NotePosition position = NotePosition::Over;
        friend bool operator==(const Note&, const Note&) = default;
    };
    struct FrameStart {
        std::string kind;  // "loop", "alt", "opt", "par", "critical", "break" or "rect"
        std::string label;
        friend bool operator==(const FrameStart&, const FrameStart&) = default;
    };
    struct FrameElse {
        std::string label;
        friend bool operator==(const FrameElse&, const FrameElse&) = default;
    };
    struct FrameEnd {
        friend bool operator==(const FrameEnd&, const FrameEnd&) = default;
    };
    struct Activate {
        std::string participant;
        friend bool operator==(const Activate&, const Activate&) = default;
    };
    struct Deactivate {
        std::string participant;
        friend bool operator==(const Deactivate&, const Deactivate&) = default;
    };
    std::variant<Message, Note, FrameStart, FrameElse, FrameEnd, Activate, Deactivate> value;
    friend bool operator==(const SeqItem&, const SeqItem&) = default;
};

struct SeqDiagram {
    std::vector<Participant> participants;  // left to right
    std::vector<SeqItem> items;
    std::optional<std::string> title;
    bool autonumber = false;
};

struct PieSlice {
    std::string label;
    double value = 0;  // as written: negative and not-a-number values are kept
};

struct PieChart {
    std::vector<PieSlice> slices;
    std::optional<std::string> title;
    bool show_data = false;
};

struct Diagram {
    using Flow = FlowGraph;
    using Sequence = SeqDiagram;
    using Pie = PieChart;
    std::variant<Flow, Sequence, Pie> value;
};

// The whole block; a failure's message is one line for the user.
[[nodiscard]] Result<Diagram> parse(std::string_view source);

// The lines after the header, comments cut and blank lines dropped. Never fails.
[[nodiscard]] SeqDiagram parse_sequence(std::span<const std::string_view> lines);
[[nodiscard]] PieChart parse_pie(std::string_view header, std::span<const std::string_view> lines);

// Quotes around the whole label, line breaks and entities, and inline markup.
[[nodiscard]] std::string clean_label(std::string_view text);

// One line without its "%%" comment; a directive ("%%{") keeps the line whole.
[[nodiscard]] std::string_view strip_comment(std::string_view line);

// One flowchart line split at the semicolons that end statements, each trimmed.
[[nodiscard]] std::vector<std::string_view> flow_statements(std::string_view line);

// A bracketed shape at the start of the text: the shape, the label between the brackets and the
// bytes up to after the closer.
struct ShapeMatch {
    NodeShape shape = NodeShape::Rect;
    std::string_view label;
    std::size_t end = 0;
};
[[nodiscard]] std::optional<ShapeMatch> match_shape(std::string_view text);

}  // namespace orv::markdown::mermaid::parse
