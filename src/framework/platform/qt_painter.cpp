/*
 * Draws the items of a scene with QPainter, into a painter the caller supplies or into an image
 * saved as PNG. paint_scene prepares the painter, walks the layers in order and sets the clip,
 * then paint_item picks the drawing code by the primitive's type. Colours carry the item's opacity
 * in their alpha, while images take it through the painter. Two caches outlive a frame, one of
 * coloured SVG masks and one of mesh outlines, and both hand out references that hold only until
 * their next call. Drawing code that switches antialiasing on switches it off again, because the
 * next item relies on finding it off.
 */
#include "framework/platform/qt_painter.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <QFile>
#include <QGlyphRun>
#include <QPainterPath>
#include <QSvgRenderer>

namespace orv::framework::platform {

namespace {

QColor to_qt(const Color& color, float opacity)
{
    // Opacity scales the alpha alone: an alpha of 0.5 at opacity 0.5 gives 0.25. Multiplying the
    // other components too would darken the colour.
    return QColor::fromRgbF(color.r, color.g, color.b, color.a * opacity);
}

QRectF to_qt(const Bounds& bounds) { return {bounds.left(), bounds.top(), bounds.size.width, bounds.size.height}; }

// Walks the outline clockwise from the end of the top left corner. Radii are cut to half the
// shorter side so that neighbouring arcs cannot overlap: in a box of 10 by 4, a radius of 8
// becomes 2. A radius of 0 leaves a square corner, as the lines on both sides meet there.
QPainterPath rounded_path(const Bounds& bounds, const Corners<float>& radii)
{
    QPainterPath path;
    const auto rect = to_qt(bounds);
    const float limit = std::min(bounds.size.width, bounds.size.height) / 2;
    const qreal tl = std::min(radii.top_left, limit), tr = std::min(radii.top_right, limit);
    const qreal br = std::min(radii.bottom_right, limit), bl = std::min(radii.bottom_left, limit);
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    // Qt counts arc angles anticlockwise from three o'clock, so starting at 90 and sweeping -90
    // runs clockwise from the top of the corner's circle to its right.
    path.arcTo(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    path.arcTo(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    path.arcTo(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    path.arcTo(rect.left(), rect.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}

bool has_radius(const Corners<float>& radii)
{
    return radii.top_left > 0 || radii.top_right > 0 || radii.bottom_right > 0 || radii.bottom_left > 0;
}

// A source starting with a slash is a file on disk, read anew at each call; anything else is a
// name for the asset source. Nothing is returned when the file cannot be opened, there is no asset
// source, or it does not have the name.
std::optional<QByteArray> load_bytes(const std::string& source, const AssetSource* assets)
{
    if (!source.empty() && source.front() == '/') {
        QFile file(QString::fromStdString(source));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    if (!assets)
        return std::nullopt;
    const auto data = assets->load(source);
    if (!data)
        return std::nullopt;
    // Makes a copy, so the result does not depend on how long the asset's own bytes live.
    return QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
}

// Icons recur frame after frame, and parsing and rasterising an SVG costs far more than drawing
// the result: masks are kept by source, pixel size and colour, and reused while the source's
// bytes stay the same. Painting happens on the main thread only.
class SvgMasks {
public:
    // The drawing as a mask of `color`; a null image if it is not a valid SVG.
    const QImage& mask(const std::string& source, const QByteArray& bytes, QSize pixels, const QColor& color)
    {
        // The colour's alpha is part of the key, so one icon at two opacities takes two entries.
        const Key key{source, pixels.width(), pixels.height(), static_cast<quint64>(color.rgba64())};
        // The bytes are compared as well as the key: a file edited on disk keeps its key, and its
        // old mask must not be shown.
        if (const auto found = m_entries.find(key); found != m_entries.end() && found->second.bytes == bytes)
            return found->second.mask;
        // Icons come in a few sizes and colours; should the set ever grow large, it starts over.
        if (m_entries.size() >= 512)
            m_entries.clear();
        // Either a new entry or the stale one of the same key, which is overwritten. The null
        // image of an invalid SVG is stored too, so it is not parsed again until its bytes change.
        auto& entry = m_entries[key];
        entry = {bytes, render(bytes, pixels, color)};
        return entry.mask;
    }

private:
    using Key = std::tuple<std::string, int, int, quint64>;
    struct Entry {
        QByteArray bytes;
        QImage mask;
    };

    static QImage render(const QByteArray& bytes, QSize pixels, const QColor& color)
    {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid())
            return {};
        // The drawing's own colours are ignored: it is a mask in one colour.
        QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds arbitrary memory, and the alpha left here becomes the mask's shape.
        mask.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is returned, as a QImage should
            // not be handed on while it is painted on.
            QPainter mask_painter(&mask);
            renderer.render(&mask_painter);
            // SourceIn replaces what is there with the new colour, weighted by the alpha already
            // present: where the drawing covers half a pixel, an opaque colour ends up at half
            // alpha, and where it covers nothing the pixel stays clear.
            mask_painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            mask_painter.fillRect(mask.rect(), color);
        }
        return mask;
    }

    std::map<Key, Entry> m_entries;
};

SvgMasks& svg_masks()
{
    // Built at the first SVG and shared by whatever is painted after it, until the program exits.
    static SvgMasks masks;
    return masks;
}

// Takes one of three ways: equal radii go to Qt's own rounded rectangle, differing radii to a
// path, and square corners to plain fills without antialiasing.
void paint_quad(QPainter& painter, const QuadPrimitive& quad, float opacity)
{
    const auto& b = quad.border_widths;
    const bool uniform_border = b.top == b.right && b.right == b.bottom && b.bottom == b.left;
    const auto& r = quad.radii;
    const bool uniform_radius =
        r.top_left == r.top_right && r.top_right == r.bottom_right && r.bottom_right == r.bottom_left;
    if (has_radius(quad.radii) && uniform_radius && (b.top == 0 || uniform_border)) {
        // The common case, drawn without building a path.
        const float radius = std::min({r.top_left, quad.bounds.size.width / 2, quad.bounds.size.height / 2});
        // Qt centres a pen on the outline, so the rectangle is drawn in by half the border to keep
        // the stroke within the bounds. With a width of 100 and a border of 2, it runs from 1 to
        // 99 and the stroke covers 0 to 2 and 98 to 100.
        const float half = b.top / 2;
        const QRectF rect(quad.bounds.left() + half, quad.bounds.top() + half, quad.bounds.size.width - b.top,
                          quad.bounds.size.height - b.top);
        // Without a border the pen must be switched off outright: Qt draws a pen of width 0 as a
        // line one pixel wide.
        painter.setPen(b.top > 0 ? QPen(to_qt(quad.border_color, opacity), b.top) : QPen(Qt::NoPen));
        painter.setBrush(quad.background ? QBrush(to_qt(*quad.background, opacity)) : QBrush(Qt::NoBrush));
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The radius belongs to the outer edge of the border, and the pen runs half a border
        // inside it: radius 8 with border 2 is drawn at 7, which puts the outer edge back at 8.
        painter.drawRoundedRect(rect, std::max(0.f, radius - half), std::max(0.f, radius - half));
        painter.setRenderHint(QPainter::Antialiasing, false);
        return;
    }
    if (has_radius(quad.radii)) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const auto path = rounded_path(quad.bounds, quad.radii);
        if (quad.background)
            painter.fillPath(path, to_qt(*quad.background, opacity));
        if (b.top > 0 && uniform_border) {
            const float half = b.top / 2;
            const Bounds inner{{quad.bounds.left() + half, quad.bounds.top() + half},
                               {quad.bounds.size.width - b.top, quad.bounds.size.height - b.top}};
            Corners<float> radii{std::max(0.f, quad.radii.top_left - half), std::max(0.f, quad.radii.top_right - half),
                                 std::max(0.f, quad.radii.bottom_right - half),
                                 std::max(0.f, quad.radii.bottom_left - half)};
            painter.strokePath(rounded_path(inner, radii), QPen(to_qt(quad.border_color, opacity), b.top));
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        return;
    }
    // With square corners the sides may differ in width, so each is a filled strip of its own
    // along the inside of the bounds. QRectF's bottom is exactly top plus height: at height 20, a
    // bottom border of 1 fills 19 to 20.
    const auto rect = to_qt(quad.bounds);
    if (quad.background)
        painter.fillRect(rect, to_qt(*quad.background, opacity));
    const auto color = to_qt(quad.border_color, opacity);
    if (b.top > 0)
        painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), b.top), color);
    if (b.bottom > 0)
        painter.fillRect(QRectF(rect.left(), rect.bottom() - b.bottom, rect.width(), b.bottom), color);
    if (b.left > 0)
        painter.fillRect(QRectF(rect.left(), rect.top(), b.left, rect.height()), color);
    if (b.right > 0)
        painter.fillRect(QRectF(rect.right() - b.right, rect.top(), b.right, rect.height()), color);
}

// Fills rounded boxes of growing size over one another, so the middle gets every layer and the rim
// just the last. A blur of 8 gives 4 boxes, grown by 0, 2, 4 and 6. A blur of 0 still gives one
// box, at the shadow's own bounds and full colour.
void paint_shadow(QPainter& painter, const ShadowPrimitive& shadow, float opacity)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A blur approximated by stacked translucent outlines: cheap and good enough for menus and popovers.
    const int steps = std::max(1, static_cast<int>(shadow.blur / 2));
    // The alpha is shared out among the layers. They blend rather than add up: 0.4 over 4 steps is
    // 0.1 a layer, which stacks to about 0.34 in the middle.
    auto color = to_qt(shadow.color, opacity / static_cast<float>(steps));
    for (int i = 0; i < steps; ++i) {
        const float grow = shadow.blur * static_cast<float>(i) / static_cast<float>(steps);
        const Bounds b{{shadow.bounds.left() - grow, shadow.bounds.top() - grow},
                       {shadow.bounds.size.width + 2 * grow, shadow.bounds.size.height + 2 * grow}};
        // Radii grow with the box, which keeps the corners of successive layers concentric.
        Corners<float> radii{shadow.radii.top_left + grow, shadow.radii.top_right + grow,
                             shadow.radii.bottom_right + grow, shadow.radii.bottom_left + grow};
        painter.fillPath(rounded_path(b, radii), color);
    }
    // Off again, as every item leaves it: what an item draws must not depend on the one before.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// A mesh's triangles filled as one path with the non-zero rule leave no seam where two meet. An
// edge that the triangles run along once each way adds nothing to any point's winding, so the
// path keeps only the others, chained into closed loops: the same pixels, and Qt's antialiased
// fill costs far less for an outline than for its triangles.
QPainterPath mesh_outline(const TriangleMesh& mesh)
{
    // Packs the bits of both coordinates into one number, so vertices at exactly the same place
    // match even under different indices. Adding 0 turns -0 into +0; the two are equal as floats
    // but differ in their bits.
    const auto key = [](const Point& p) {
        return (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(p.x + 0.f)) << 32) |
               std::bit_cast<std::uint32_t>(p.y + 0.f);
    };
    // The keys say which points the edge joins, for matching; the indices lead back to the
    // coordinates, for drawing.
    struct Edge {
        std::uint64_t from, to;
        std::uint16_t a, b;
    };
    const auto& v = mesh.vertices;
    const auto& i = mesh.indices;
    std::vector<Edge> edges;
    edges.reserve(i.size());
    // Stops before an incomplete triple at the end, and a triangle naming a vertex that does not
    // exist is left out whole, so the edges that remain still form closed triangles.
    for (std::size_t k = 0; k + 2 < i.size(); k += 3) {
        if (i[k] >= v.size() || i[k + 1] >= v.size() || i[k + 2] >= v.size())
            continue;
        for (int e = 0; e < 3; ++e) {
            const auto a = i[k + static_cast<std::size_t>(e)], b = i[k + static_cast<std::size_t>((e + 1) % 3)];
            edges.push_back({key(v[a]), key(v[b]), a, b});
        }
    }
    // Edges of one segment side by side, to cancel each way against the other.
    const auto segment = [](const Edge& e) { return std::pair(std::min(e.from, e.to), std::max(e.from, e.to)); };
    std::sort(edges.begin(), edges.end(), [&](const Edge& x, const Edge& y) {
        return std::tuple(segment(x), x.from) < std::tuple(segment(y), y.from);
    });
    std::vector<Edge> kept;
    // Handles one segment's run of edges at a time, counting those that go the way of its first
    // edge against those that go back. Two triangles sharing a side usually run along it in
    // opposite ways, which gives 1 - 1 = 0 and drops it.
    for (std::size_t start = 0; start < edges.size();) {
        std::size_t end = start;
        long forward = 0;
        while (end < edges.size() && segment(edges[end]) == segment(edges[start])) {
            forward += edges[end].from == edges[start].from ? 1 : -1;
            ++end;
        }
        // An edge whose ends coincide has no direction to count and encloses nothing.
        if (edges[start].from != edges[start].to) {
            // Keeps as many edges as the surplus, in the surplus direction. With three ahead and
            // one back the count is 2, so the first two ahead are kept; with one ahead and two
            // back it is -1, so one going back is kept.
            for (std::size_t k = start; k < end && forward != 0; ++k) {
                const bool ahead = edges[k].from == edges[start].from;
                if ((forward > 0) == ahead) {
                    kept.push_back(edges[k]);
                    forward += forward > 0 ? -1 : 1;
                }
            }
        }
        start = end;
    }
    // Every point has as many edges in as out, so a walk along unused edges closes where it began.
    std::sort(kept.begin(), kept.end(), [](const Edge& x, const Edge& y) { return x.from < y.from; });
    std::vector<std::size_t> unused(kept.size());  // per edge: the first edge of its start not yet walked
    // For starts A, A, B this gives 0, 0, 2. The value at the first edge of a start serves as that
    // point's cursor.
    for (std::size_t k = 0; k < kept.size(); ++k)
        unused[k] = k > 0 && kept[k - 1].from == kept[k].from ? unused[k - 1] : k;
    std::vector<bool> used(kept.size(), false);
    // Finds an edge leaving the point that no loop has used and marks it used. The cursor moves
    // only forward, so points where many edges meet are not searched from the beginning each time.
    const auto take = [&](std::uint64_t from) -> std::optional<std::size_t> {
        const auto first =
            std::lower_bound(kept.begin(), kept.end(), from, [](const Edge& e, std::uint64_t k) { return e.from < k; });
        if (first == kept.end() || first->from != from)
            return std::nullopt;
        auto& next = unused[static_cast<std::size_t>(first - kept.begin())];
        // Edges that began a loop were marked without moving the cursor, so it has to step over
        // them here.
        while (next < kept.size() && kept[next].from == from && used[next])
            ++next;
        if (next >= kept.size() || kept[next].from != from)
            return std::nullopt;
        used[next] = true;
        return next;
    };
    QPainterPath path;
    // Qt's default odd-even rule would punch holes where triangles of the same winding overlap.
    path.setFillRule(Qt::WindingFill);
    // Each edge not yet walked starts a loop. For a square of triangles 0 1 2 and 0 2 3, the
    // diagonal has cancelled and a single loop 0, 1, 2, 3 remains.
    for (std::size_t first = 0; first < kept.size(); ++first) {
        if (used[first])
            continue;
        used[first] = true;
        path.moveTo(v[kept[first].a].x, v[kept[first].a].y);
        path.lineTo(v[kept[first].b].x, v[kept[first].b].y);
        // Ends at the first return to the starting point, even if more edges leave it; those are
        // picked up as loops of their own.
        for (auto at = kept[first].to; at != kept[first].from;) {
            const auto next = take(at);
            if (!next)
                break;
            path.lineTo(v[kept[*next].b].x, v[kept[*next].b].y);
            at = kept[*next].to;
        }
        path.closeSubpath();
    }
    return path;
}

// Meshes are drawn frame after frame and never change: their outlines are kept by serial, which
// no other mesh ever takes. Painting happens on the main thread only.
class MeshOutlines {
public:
    // The lookup trusts the serial and does not compare vertices, so a mesh must not be altered
    // under its serial. The reference holds until a later call empties the set.
    const QPainterPath& outline(const TriangleMesh& mesh)
    {
        if (const auto found = m_paths.find(mesh.serial); found != m_paths.end())
            return found->second;
        // A screen shows a few hundred meshes; should the set ever grow large, it starts over.
        if (m_paths.size() >= 16384)
            m_paths.clear();
        return m_paths.emplace(mesh.serial, mesh_outline(mesh)).first->second;
    }

private:
    std::unordered_map<std::uint64_t, QPainterPath> m_paths;
};

void paint_mesh(QPainter& painter, const MeshPrimitive& primitive, float opacity)
{
    if (!primitive.mesh)
        return;
    static MeshOutlines outlines;
    const auto& path = outlines.outline(*primitive.mesh);
    // The outline is stored in the mesh's own coordinates and the painter is moved instead, so one
    // path serves any offset. The old transform is put back, or later items would shift too.
    const auto transform = painter.worldTransform();
    painter.translate(primitive.offset.x, primitive.offset.y);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, to_qt(primitive.color, opacity));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setWorldTransform(transform);
}

}  // namespace

// Call it before paint_item on a painter that paint_scene has not set up: items assume
// antialiasing is off and leave it off.
void prepare_painter(QPainter& painter)
{
    // Antialiasing is switched on only for curves: axis-aligned fills do not need it and it is costly.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Does not apply the item's clip; that is the caller's part, as paint_scene does.
void paint_item(QPainter& painter, const PaintItem& item, const QtTextSystem& text_system, const AssetSource* assets)
{
    std::visit(
        [&](const auto& primitive) {
            using P = std::decay_t<decltype(primitive)>;
            if constexpr (std::is_same_v<P, QuadPrimitive>) {
                paint_quad(painter, primitive, item.opacity);
            } else if constexpr (std::is_same_v<P, ShadowPrimitive>) {
                paint_shadow(painter, primitive, item.opacity);
            } else if constexpr (std::is_same_v<P, GlyphRunPrimitive>) {
                // Holds glyph indexes rather than characters, so they mean something only in the
                // font named beside them. Positions pair with glyphs by order and are relative to
                // the origin.
                QGlyphRun run;
                run.setRawFont(text_system.raw_font(primitive.font));
                QList<quint32> glyphs(primitive.glyphs.begin(), primitive.glyphs.end());
                QList<QPointF> positions;
                positions.reserve(static_cast<qsizetype>(primitive.positions.size()));
                for (const auto& p : primitive.positions)
                    positions.push_back({p.x, p.y});
                run.setGlyphIndexes(glyphs);
                run.setPositions(positions);
                painter.setPen(to_qt(primitive.color, item.opacity));
                painter.drawGlyphRun({primitive.origin.x, primitive.origin.y}, run);
            } else if constexpr (std::is_same_v<P, UnderlinePrimitive>) {
                if (!primitive.wavy) {
                    painter.fillRect(to_qt(primitive.bounds), to_qt(primitive.color, item.opacity));
                } else {
                    QPainterPath path;
                    const auto& b = primitive.bounds;
                    path.moveTo(b.left(), b.bottom());
                    // One wave takes 4 units, a crest then a trough. A quadratic curve goes
                    // halfway to its control point: with top 0 and bottom 3, the controls at -1
                    // and 4 put the crest at 1 and the trough at 3.5.
                    for (float x = b.left(); x < b.right(); x += 4) {
                        path.quadTo(x + 1, b.top() - 1, x + 2, b.bottom());
                        path.quadTo(x + 3, b.bottom() + 1, x + 4, b.bottom());
                    }
                    painter.strokePath(path, QPen(to_qt(primitive.color, item.opacity), 1));
                }
            } else if constexpr (std::is_same_v<P, PathPrimitive>) {
                // There must be a first point to start from.
                if (primitive.points.empty())
                    return;
                painter.setRenderHint(QPainter::Antialiasing, true);
                QPainterPath path;
                path.moveTo(primitive.points.front().x, primitive.points.front().y);
                for (std::size_t i = 1; i < primitive.points.size(); ++i)
                    path.lineTo(primitive.points[i].x, primitive.points[i].y);
                // A positive width strokes the points as an open line; otherwise they are closed
                // into a shape and filled.
                if (primitive.stroke_width > 0) {
                    painter.strokePath(path, QPen(to_qt(primitive.color, item.opacity), primitive.stroke_width));
                } else {
                    path.closeSubpath();
                    painter.fillPath(path, to_qt(primitive.color, item.opacity));
                }
                painter.setRenderHint(QPainter::Antialiasing, false);
            } else if constexpr (std::is_same_v<P, MeshPrimitive>) {
                paint_mesh(painter, primitive, item.opacity);
            } else if constexpr (std::is_same_v<P, ImagePrimitive>) {
                QImage image;
                // Decoded pixels take precedence over the source. The primitive holds on to them
                // while the view is in use.
                if (const auto& decoded = primitive.decoded) {
                    // A view of the shared pixels, not a copy.
                    image = QImage(reinterpret_cast<const uchar*>(decoded->pixels.data()), decoded->width,
                                   decoded->height, decoded->width * 4, QImage::Format_ARGB32_Premultiplied);
                } else if (const auto bytes = load_bytes(primitive.source, assets)) {
                    image.loadFromData(*bytes);
                }
                if (!image.isNull()) {
                    // The rounded clip and the opacity must not outlast the image: paint_scene
                    // sets the clip again only when an item's differs, so a leftover one would cut
                    // off the items that follow.
                    painter.save();
                    if (has_radius(primitive.radii))
                        painter.setClipPath(rounded_path(primitive.bounds, primitive.radii), Qt::IntersectClip);
                    painter.setOpacity(item.opacity);
                    painter.drawImage(to_qt(primitive.bounds), image);
                    painter.restore();
                }
            } else if constexpr (std::is_same_v<P, SvgPrimitive>) {
                // Loaded even when the mask is already kept, since the cache compares the bytes.
                const auto bytes = load_bytes(primitive.source, assets);
                if (!bytes)
                    return;
                // The mask is made in device pixels, rounded up, to stay sharp on scaled screens:
                // 15 units at a scale of 1.25 are 18.75, so 19 pixels.
                const auto scale = painter.device()->devicePixelRatioF();
                const QSize pixels(static_cast<int>(std::ceil(primitive.bounds.size.width * scale)),
                                   static_cast<int>(std::ceil(primitive.bounds.size.height * scale)));
                const auto& mask =
                    svg_masks().mask(primitive.source, *bytes, pixels, to_qt(primitive.color, item.opacity));
                if (!mask.isNull())
                    painter.drawImage(to_qt(primitive.bounds), mask);
            }
        },
        item.primitive);
}

void paint_scene(QPainter& painter, const Scene& scene, const QtTextSystem& text_system, const AssetSource* assets)
{
    prepare_painter(painter);
    // Empty at first, so the first visible item sets its clip whatever the painter had before.
    std::optional<Bounds> current_clip;
    for (const auto& layer : scene.layers()) {
        for (const auto& item : layer) {
            if (item.clip.size.width <= 0 || item.clip.size.height <= 0)
                continue;
            // Changing the clip is costly: only when it differs from the last item's.
            if (current_clip != item.clip) {
                painter.setClipRect(to_qt(item.clip));
                current_clip = item.clip;
            }
            paint_item(painter, item, text_system, assets);
        }
    }
}

Result<void> save_scene_png(const Scene& scene, Size size, float scale, const QtTextSystem& text_system,
                            const AssetSource* assets, const std::filesystem::path& path)
{
    // The size is in scene units: 101 by 50 at scale 1.5 gives 152 by 75 pixels. At least one
    // pixel each way is needed, as Qt cannot paint on an empty image.
    QImage image(std::max(1, static_cast<int>(std::ceil(size.width * scale))),
                 std::max(1, static_cast<int>(std::ceil(size.height * scale))), QImage::Format_ARGB32_Premultiplied);
    // Lets the painter work in scene units, and tells SVG items how finely to render. It has to be
    // set before the painter starts.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    {
        // The painter ends with this block, so drawing is finished before the image is saved.
        QPainter painter(&image);
        paint_scene(painter, scene, text_system, assets);
    }
    if (!image.save(QString::fromStdString(path.string()), "PNG"))
        return fail("writing " + path.string() + ": the image could not be saved");
    return {};
}

}  // namespace orv::framework::platform
