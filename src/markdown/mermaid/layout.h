#pragma once
// Measuring and wrapping diagram labels, and the box every flowchart node gets from its label.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "framework/text_system.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/shapes.h"
#include "markdown/mermaid/style.h"

namespace orv::markdown::mermaid {
namespace quenz {
struct Scene;
}  // namespace quenz
namespace layout {

// Text widths for the layouts; tests give it fixed widths per character.
class Measure {
public:
    virtual ~Measure() = default;
    // The widest line of the text (lines split at line feeds) in the diagram font.
    virtual float shaped_width(std::string_view text, float size, bool bold) = 0;
    // A group title: bold 11 px clusters with 0.88 px between neighbours.
    float title_width(std::string_view text);
};

struct WrappedText {
    std::vector<std::string> lines;
    float width = 0;
    float height = 0;
    friend bool operator==(const WrappedText&, const WrappedText&) = default;
};

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Indexed like the graph's nodes, edges and groups.
struct FlowText {
    std::vector<WrappedText> node_labels;
    std::vector<Size> node_sizes;
    std::vector<WrappedText> edge_labels;
    std::vector<Size> label_sizes;
    std::vector<std::string> group_titles;
    std::vector<float> title_widths;
};

WrappedText wrapped_text(Measure& measure, std::string_view text, float size, float limit);
// The box of a node whose label wrapped to `label`.
Size node_size(parse::NodeShape shape, const WrappedText& label, std::optional<parse::Direction> direction);
FlowText prepare_flow(const parse::FlowGraph& graph, Measure& measure);

// Drawing primitives in unscaled diagram pixels, y downwards; colours stay roles until painted.
struct Rect {
    bool dashed = false;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float radius = 0;
    float stroke_width = 0;
    style::Role fill;
    style::Role stroke;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Polygon {
    style::Role fill;
    style::Role stroke;
    std::vector<shapes::Point> points;  // implicitly closed
    friend bool operator==(const Polygon&, const Polygon&) = default;
};

struct Ellipse {
    float cx = 0;
    float cy = 0;
    float rx = 0;
    float ry = 0;
    style::Role fill;
    style::Role stroke;
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};

struct Polyline {
    bool dashed = false;
    float width = 0;
    style::Role color;
    std::vector<shapes::Point> points;
    friend bool operator==(const Polyline&, const Polyline&) = default;
};

// A head at its base point (x, y), pointing along the unit vector (dx, dy).
struct Arrow {
    parse::ArrowKind kind = parse::ArrowKind::Arrow;
    float size = 0;
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;
    style::Role color;
    friend bool operator==(const Arrow&, const Arrow&) = default;
};

// Lines 19/14 of `size` apart from the top-left (x, y), each centred in `width` unless `start`.
struct Text {
    bool bold = false;
    bool start = false;
    float x = 0;
    float y = 0;
    float width = 0;
    float size = 0;
    style::Role color;
    std::vector<std::string> lines;
    friend bool operator==(const Text&, const Text&) = default;
};

// A pie slice; angles in radians, clockwise on screen.
struct Wedge {
    float cx = 0;
    float cy = 0;
    float radius = 0;
    float start = 0;
    float end = 0;
    style::Role fill;
    friend bool operator==(const Wedge&, const Wedge&) = default;
};

using Prim = std::variant<Rect, Polygon, Ellipse, Polyline, Arrow, Text, Wedge>;

struct DiagramLayout {
    std::vector<Prim> prims;  // in painting order, later ones on top
    std::optional<std::vector<float>> row_heights;
    // Where content lies, for keeping the preview's scroll position.
    std::optional<std::vector<std::optional<float>>> anchors;
    float width = 0;
    float height = 0;
};

struct ArrowFill {
    std::vector<shapes::Point> points;  // closed
    style::Role color;
    friend bool operator==(const ArrowFill&, const ArrowFill&) = default;
};

struct ArrowStroke {
    std::vector<shapes::Point> points;
    style::Role color;
    float width = 0;
    bool closed = false;  // the first point joins the last
    friend bool operator==(const ArrowStroke&, const ArrowStroke&) = default;
};

using ArrowPart = std::variant<ArrowFill, ArrowStroke>;

// What the tessellator fills and strokes for a head.
std::vector<ArrowPart> arrow_parts(const Arrow& arrow);

// Places and routes the chart, then draws it; measures nothing, so it may run off the main
// thread. A failure is the placement's message.
[[nodiscard]] Result<DiagramLayout> paint_flow(const parse::FlowGraph& graph, const FlowText& text);
// The drawing half of `paint_flow`, for a scene placed already.
DiagramLayout draw_flow(const parse::FlowGraph& graph, const FlowText& text, const quenz::Scene& scene);

// One wedge per slice from straight up, clockwise, with a legend to the right. Never fails.
DiagramLayout layout_pie(const parse::PieChart& chart, Measure& measure);

// A sequence diagram's text, split at line feeds only, measured at 13 px.
struct TextBlock {
    std::vector<std::string> lines;
    float width = 0;
    float height = 0;
};
TextBlock text_block(Measure& measure, std::string_view text);

// Participants side by side with their lifelines, and one band of the diagram per item. Never
// fails.
DiagramLayout layout_sequence(const parse::SeqDiagram& diagram, Measure& measure);

// Extended grapheme clusters of UTF-8 text, in order.
std::vector<std::string_view> clusters(std::string_view text);
// Full upper-case mapping in the root locale.
std::string upper_case(std::string_view text);

}  // namespace layout

// Measures with the window's text system; made fresh for each layout and used on the thread
// that made it, the main thread.
class AppMeasure final : public layout::Measure {
public:
    explicit AppMeasure(framework::TextSystem& text_system) : m_text_system(text_system) {}
    float shaped_width(std::string_view text, float size, bool bold) override;

private:
    struct Key {
        std::string text;
        std::uint32_t size_bits = 0;
        bool bold = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    framework::TextSystem& m_text_system;
    std::thread::id m_thread = std::this_thread::get_id();
    std::unordered_map<Key, float, KeyHash> m_widths;
};

}  // namespace orv::markdown::mermaid
