/*
 * Takes a laid-out diagram from primitives to drawn frames. The element made by `diagram_canvas`
 * reserves a fixed size, shapes the text in view during prepaint and leaves the result as a
 * `Prepared` for its paint, which draws quads and meshes in list order and the text last. Meshes
 * are made on demand, one slot per primitive, and are shared between the painting thread and the
 * background fill. A column too narrow for the diagram gets a shrunken copy of the layout,
 * remembered under its factor. Colours are resolved while drawing, so meshes do not depend on the
 * theme.
 */
#include "markdown/mermaid/diagram.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <type_traits>

#include "framework/layout.h"
#include "framework/window.h"
#include "markdown/mermaid/style.h"
#include "settings.h"
#include "ui/icons.h"

namespace orv::markdown::mermaid {

namespace fw = framework;

namespace {

using Kind = style::Role::Kind;

// Text lines are 19/14 of their size apart, as the layouts measured them.
float line_height_of(float size) { return size * 19 / 14; }

// Diagram coordinates sit 4 px below the canvas top.
fw::Point origin_of(fw::Bounds bounds) { return {bounds.left(), bounds.top() + 4}; }

fw::Bounds box(float left, float top, float right, float bottom) { return {{left, top}, {right - left, bottom - top}}; }

fw::Bounds grown(fw::Bounds b, float by)
{
    return {{b.left() - by, b.top() - by}, {b.size.width + 2 * by, b.size.height + 2 * by}};
}

// The smallest box round the points, or none for an empty list, where `front()` would have nothing
// to read.
std::optional<fw::Bounds> points_box(const std::vector<shapes::Point>& points)
{
    if (points.empty())
        return std::nullopt;
    float left = points.front().x, right = left, top = points.front().y, bottom = top;
    for (const auto& p : points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    return box(left, top, right, bottom);
}

// Where a primitive may draw, in diagram pixels, with room for its strokes and joins; none for
// what has no meshes to skip.
std::optional<fw::Bounds> visual_box(const layout::Prim& prim)
{
    return std::visit(
        [](const auto& p) -> std::optional<fw::Bounds> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, layout::Rect>) {
                // A solid rectangle is drawn whole by `quad_of`; only a dashed one has a border
                // made of meshes.
                if (!p.dashed)
                    return std::nullopt;
                return grown(box(p.x, p.y, p.x + p.w, p.y + p.h), 3.5f);
            } else if constexpr (std::is_same_v<P, layout::Polygon>) {
                const auto b = points_box(p.points);
                return b ? std::optional(grown(*b, 4.125f)) : std::nullopt;
            } else if constexpr (std::is_same_v<P, layout::Ellipse>) {
                return grown(box(p.cx - p.rx, p.cy - p.ry, p.cx + p.rx, p.cy + p.ry), 4.125f);
            } else if constexpr (std::is_same_v<P, layout::Polyline>) {
                const auto b = points_box(p.points);
                // The margin follows the line width: a 1.25 px line gets 2.5 * 1.25 + 1 = 4.125 px
                // on each side.
                return b ? std::optional(grown(*b, 2.5f * p.width + 1)) : std::nullopt;
            } else if constexpr (std::is_same_v<P, layout::Arrow>) {
                // The same reach is taken on all four sides, so the box holds whichever way the
                // head points; a head of size 10 gets 14.5 px each way.
                const float reach = p.size + 4.5f;
                return box(p.x - reach, p.y - reach, p.x + reach, p.y + reach);
            } else if constexpr (std::is_same_v<P, layout::Wedge>) {
                return grown(box(p.cx - p.radius, p.cy - p.radius, p.cx + p.radius, p.cy + p.radius), 4.75f);
            } else {
                static_assert(std::is_same_v<P, layout::Text>);
                return std::nullopt;
            }
        },
        prim);
}

// Edges that meet count: a mesh whose bounds only touch the clip may still reach a pixel.
bool touches(const fw::Bounds& a, const fw::Bounds& b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

// `ThemeBackground` is answered here from the editor background; the other roles go to
// `style::color`.
fw::Color mesh_color(const theme::Theme& theme, const style::Role& role)
{
    if (role.kind == Kind::ThemeBackground)
        return ui::to_color(theme.editor_background);
    return style::color(theme, role);
}

fw::QuadPrimitive quad_of(const layout::Rect& rect, fw::Point origin, const theme::Theme& theme)
{
    const fw::Bounds bounds{{origin.x + rect.x, origin.y + rect.y}, {rect.w, rect.h}};
    // A dashed rectangle's quad carries just its fill: the border is zero wide because the dashes
    // are painted as meshes over it.
    const float border = rect.dashed ? 0.f : rect.stroke_width;
    const auto border_color = rect.dashed ? fw::Color{} : style::color(theme, rect.stroke);
    return fw::QuadPrimitive{bounds,
                             style::color(theme, rect.fill),
                             {border, border, border, border},
                             border_color,
                             {rect.radius, rect.radius, rect.radius, rect.radius}};
}

// Shapes the lines of one text primitive and gives each piece its window position. Ordinary lines
// are one piece each; a group title yields one piece per cluster, set side by side by the running
// `x`, which counts only when `text.start` is set.
std::vector<PlacedLine> place_text(const layout::Text& text, const fw::Font& diagram_font, fw::Bounds bounds,
                                   fw::TextSystem& text_system, const theme::Theme& theme)
{
    fw::Font font = diagram_font;
    font.weight = text.bold ? fw::FontWeight::Semibold : fw::FontWeight::Medium;
    const auto color = style::color(theme, text.color);
    const float line_height = line_height_of(text.size);
    // Group titles are spaced out letter by letter, so each cluster is shaped on its own.
    const bool spaced = text.color.kind == Kind::GroupTitle;
    std::vector<PlacedLine> placed;
    for (std::size_t j = 0; j < text.lines.size(); ++j) {
        const auto& line = text.lines[j];
        const auto pieces = spaced ? layout::clusters(line) : std::vector<std::string_view>{line};
        // The 4 px are those of `origin_of`; text and shapes must use the same offset or labels
        // drift out of their boxes.
        const float y = bounds.top() + 4 + text.y + static_cast<float>(j) * line_height;
        float x = text.x;
        for (const auto piece : pieces) {
            const fw::TextRun run{piece.size(), font, color, {}, {}};
            auto shaped = text_system.shape_line(piece, text.size, {&run, 1});
            // Read before `shaped` is moved into the list below.
            const float width = shaped->width;
            const float left = text.start ? x : text.x + (text.width - width) / 2;
            placed.push_back({std::move(shaped), {bounds.left() + left, y}, line_height});
            // For an 11 px title the gap is 0.88 px, the tracking that `title_width` reserved when
            // the title was measured. Being a share of the size, it shrinks along with a scaled
            // diagram.
            x += width + 0.08f * text.size;
        }
    }
    return placed;
}

// Skips mesh by mesh what cannot reach the clip, a finer test than the one `paint` makes for the
// whole primitive.
void paint_meshes(const std::vector<mesh::Mesh>& meshes, fw::Point origin, const theme::Theme& theme,
                  fw::FrameContext& cx)
{
    const auto clip = cx.clip();
    for (const auto& m : meshes) {
        if (!touches(m.bounds().offset(origin), clip))
            continue;
        cx.paint(fw::MeshPrimitive{m.triangles, origin, mesh_color(theme, m.color)});
    }
}

const theme::Theme& current_theme(fw::App& app)
{
    if (const auto* settings = app.try_global<settings::Settings>())
        return *settings->theme();
    // Static because the function returns a reference, which must outlive the call.
    static const theme::Theme fallback = theme::one_dark();
    return fallback;
}

std::vector<shapes::Point> scaled_points(std::vector<shapes::Point> points, float factor)
{
    for (auto& point : points)
        point = {point.x * factor, point.y * factor};
    return points;
}

// Geometry and text sizes shrink; line widths, arrowheads, angles, roles and texts stay.
layout::Prim scaled_prim(const layout::Prim& prim, float factor)
{
    // The visitor takes its argument by value, so the edits below change a copy and leave the
    // natural layout untouched.
    return std::visit(
        [factor](auto p) -> layout::Prim {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, layout::Rect>) {
                p.x *= factor;
                p.y *= factor;
                p.w *= factor;
                p.h *= factor;
                p.radius *= factor;
            } else if constexpr (std::is_same_v<P, layout::Polygon> || std::is_same_v<P, layout::Polyline>) {
                p.points = scaled_points(std::move(p.points), factor);
            } else if constexpr (std::is_same_v<P, layout::Ellipse>) {
                p.cx *= factor;
                p.cy *= factor;
                p.rx *= factor;
                p.ry *= factor;
            } else if constexpr (std::is_same_v<P, layout::Arrow>) {
                p.x *= factor;
                p.y *= factor;
            } else if constexpr (std::is_same_v<P, layout::Text>) {
                p.x *= factor;
                p.y *= factor;
                p.width *= factor;
                // Width and size shrink together, and the lines are kept as they were broken:
                // scaled text is not wrapped again.
                p.size *= factor;
            } else {
                static_assert(std::is_same_v<P, layout::Wedge>);
                p.cx *= factor;
                p.cy *= factor;
                p.radius *= factor;
            }
            return p;
        },
        prim);
}

layout::DiagramLayout scaled_layout(const layout::DiagramLayout& natural, float factor)
{
    layout::DiagramLayout copy;
    copy.prims.reserve(natural.prims.size());
    for (const auto& prim : natural.prims)
        copy.prims.push_back(scaled_prim(prim, factor));
    auto rows = scaled_rows(natural, factor);
    copy.row_heights = std::move(rows.row_heights);
    copy.anchors = std::move(rows.anchors);
    copy.width = natural.width * factor;
    copy.height = natural.height * factor;
    return copy;
}

// The element keeps the diagram alive through its shared pointer. `m_prepared` carries the shaped
// text from prepaint to paint; a paint with no prepaint before it finds no diagram there and draws
// nothing.
class DiagramCanvas final : public fw::Element {
public:
    DiagramCanvas(std::shared_ptr<const Diagram> diagram, fw::Size size)
        : m_diagram(std::move(diagram)), m_size(size), m_font(style::font(false))
    {
    }

    fw::LayoutId request_layout(fw::FrameContext& cx) override
    {
        // The engine reads the style until the frame is laid out: it lives with the element.
        m_style.width = fw::px(m_size.width);
        m_style.height = fw::px(m_size.height);
        // The drawing is 1:1 and takes only its top left corner from the bounds, so a box squeezed
        // by its neighbours would not squeeze the picture.
        m_style.flex_shrink = 0;
        const auto size = m_size;
        m_layout_id = cx.layout_engine().add_leaf(
            m_style, [size](std::optional<float>, std::optional<float>, fw::Size) { return size; });
        return m_layout_id;
    }

    void prepaint(fw::Bounds bounds, fw::FrameContext& cx) override
    {
        m_prepared = prepaint_texts(m_diagram, m_font, bounds, cx, current_theme(cx.app()));
    }

    void paint(fw::Bounds bounds, fw::FrameContext& cx) override
    {
        mermaid::paint(m_prepared, current_theme(cx.app()), bounds, cx);
    }

private:
    std::shared_ptr<const Diagram> m_diagram;
    fw::Size m_size;
    fw::Style m_style;
    fw::Font m_font;
    Prepared m_prepared;
};

}  // namespace

// The slot count is read from `m_layout`, not from the parameter, which has been moved from by
// then. This relies on `m_layout` being declared before `m_slots`.
Diagram::Diagram(layout::DiagramLayout layout)
    : m_layout(std::move(layout)), m_slots(std::make_unique<Slot[]>(m_layout.prims.size()))
{
}

const std::vector<mesh::Mesh>& Diagram::meshes(std::size_t prim) const
{
    auto& slot = m_slots[prim];
    // `call_once` makes later callers wait for the first one. Should the tessellation throw, the
    // flag stays unset and the next caller tries again.
    std::call_once(slot.once, [&] {
        slot.meshes = mesh::tessellate(m_layout.prims[prim]);
        // Stored after the meshes, with release order, so a thread that reads true in `has_meshes`
        // also sees them complete.
        slot.filled.store(true, std::memory_order_release);
    });
    return slot.meshes;
}

// Neither waits nor tessellates; false may also mean that another thread is at work on the slot.
bool Diagram::has_meshes(std::size_t prim) const { return m_slots[prim].filled.load(std::memory_order_acquire); }

std::shared_ptr<const Diagram> Diagram::scaled(const std::shared_ptr<const Diagram>& diagram, float available,
                                               fw::App& app)
{
    const float factor = scale_factor(available, diagram->m_layout.width);
    if (factor == 1)
        return diagram;
    // Factors are compared by their bits, so the remembered copy serves only exactly the same
    // factor.
    const auto bits = std::bit_cast<std::uint32_t>(factor);
    std::shared_ptr<const Diagram> copy;
    {
        const std::lock_guard lock(diagram->m_scaled_mutex);
        if (diagram->m_scaled && diagram->m_scaled->first == bits)
            return diagram->m_scaled->second;
        // Built from this diagram's own layout and not from the last copy, so factors do not
        // multiply up while a column is being resized.
        copy = std::make_shared<const Diagram>(scaled_layout(diagram->m_layout, factor));
        diagram->m_scaled = Scaled{bits, copy};
    }
    // The task holds `copy` by value, which keeps it alive even if the memo is replaced meanwhile.
    // It starts after the lock is released. A frame painted before it finishes gets the meshes it
    // needs through `meshes` itself.
    app.background_spawn([copy] { fill_meshes(*copy); }).then(app, [](fw::App& app) { refresh_windows(app); }).detach();
    return copy;
}

ScaledRows scaled_rows(const layout::DiagramLayout& natural, float factor)
{
    ScaledRows rows;
    if (natural.row_heights) {
        rows.row_heights.emplace();
        for (const auto height : *natural.row_heights)
            rows.row_heights->push_back(height * factor);
    }
    if (natural.anchors) {
        rows.anchors.emplace();
        // An absent anchor still takes its place in the list, so indexes stay the same as in the
        // natural layout.
        for (const auto& anchor : *natural.anchors)
            rows.anchors->push_back(anchor ? std::optional(*anchor * factor) : std::nullopt);
    }
    return rows;
}

// Meshes already made by a paint are not made again, since each slot is filled once.
void fill_meshes(const Diagram& diagram)
{
    for (std::size_t i = 0; i < diagram.layout().prims.size(); ++i)
        (void)diagram.meshes(i);
}

void refresh_windows(fw::App& app)
{
    for (auto* window : app.windows())
        window->refresh();
}

float scale_factor(float available, float width)
{
    // The negated comparisons also send not-a-number to 1. For a diagram 1000 px wide, 796 px
    // available gives 0.796, while 600 px gives 0.75, so the drawing stays 750 px wide and exceeds
    // the column.
    if (!(available > 120) || !(available < width))
        return 1;
    return std::max(available / width, 0.75f);
}

std::optional<float> available_width(float content_width)
{
    if (!(content_width > 0))
        return std::nullopt;
    // A 500 px column leaves 436 px, and one of 860 px or more leaves 796. A column under 64 px
    // gives a negative width, which `scale_factor` turns into 1.
    return std::min(content_width, 860.f) - 64;
}

float display_factor(float content_width, float width)
{
    const auto available = available_width(content_width);
    // For example, a 545 px diagram in a 500 px column is drawn at 436 / 545 = 0.8.
    return available ? scale_factor(*available, width) : 1.f;
}

Prepared prepaint_texts(std::shared_ptr<const Diagram> diagram, const fw::Font& font, fw::Bounds bounds,
                        fw::FrameContext& cx, const theme::Theme& theme)
{
    Prepared prepared;
    const auto clip = cx.clip();
    const auto& prims = diagram->layout().prims;
    for (std::size_t i = 0; i < prims.size(); ++i) {
        const auto* text = std::get_if<layout::Text>(&prims[i]);
        if (!text)
            continue;
        // A long diagram would otherwise shape every label of every page each frame.
        const float top = bounds.top() + 4 + text->y;
        const float bottom = top + static_cast<float>(text->lines.size()) * line_height_of(text->size);
        // Here touching the clip's edge counts as out of sight, unlike in `touches`.
        if (bottom <= clip.top() || top >= clip.bottom())
            continue;
        prepared.texts.emplace_back(i, place_text(*text, font, bounds, cx.text_system(), theme));
    }
    // Moved last, since the loop above reads the primitives through this pointer.
    prepared.diagram = std::move(diagram);
    return prepared;
}

void paint(const Prepared& prepared, const theme::Theme& theme, fw::Bounds bounds, fw::FrameContext& cx)
{
    // A default `Prepared` has no diagram; painting it is a no-op.
    if (!prepared.diagram)
        return;
    const auto& diagram = *prepared.diagram;
    const auto origin = origin_of(bounds);
    const auto clip = cx.clip();
    const auto& prims = diagram.layout().prims;
    for (std::size_t i = 0; i < prims.size(); ++i) {
        if (const auto* rect = std::get_if<layout::Rect>(&prims[i]))
            cx.paint(quad_of(*rect, origin, theme));
        // What has no visual box has no meshes either: its slot is left alone.
        const auto visual = visual_box(prims[i]);
        if (!visual || !visual->offset(origin).intersects(clip))
            continue;
        // Tessellates on the painting thread if no one has yet, so only primitives near the clip
        // cost anything here.
        paint_meshes(diagram.meshes(i), origin, theme, cx);
    }
    for (const auto& [prim, lines] : prepared.texts) {
        for (const auto& placed : lines)
            cx.paint_line(*placed.line, placed.origin, placed.line_height);
    }
}

fw::AnyElement diagram_canvas(std::shared_ptr<const Diagram> diagram, fw::Size size)
{
    return std::make_unique<DiagramCanvas>(std::move(diagram), size);
}

}  // namespace orv::markdown::mermaid
