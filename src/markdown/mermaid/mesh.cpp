/*
 * Turns drawing primitives into lists of triangle meshes, each mesh in one colour and addressed by
 * 16-bit indices. The entry point dispatches on the primitive's type to an overload that builds
 * point lists and passes them on for filling or stroking. Fills go through a GLU tessellator whose
 * callbacks write into a state object on the caller's stack; strokes are built directly as quads
 * and corner pieces, after any cutting into dashes. Both gather their triangles in a soup, which
 * one last step orients and cuts into meshes. Non-finite coordinates and failed tessellation give
 * an empty list, not an error, and no state outlives a call.
 */
#include "markdown/mermaid/mesh.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>

namespace orv::markdown::mermaid::mesh {

namespace {

using shapes::Point;
using Triangle = std::array<std::uint32_t, 3>;

constexpr float dash_on = 6;
constexpr float dash_off = 5;
// The longest miter allowed, as a multiple of the stroke width; a sharper corner keeps only its
// bevel.
constexpr float miter_limit = 4;

// Vertices and triangles of one piece before it is cut into meshes of 16-bit indices.
struct Soup {
    std::vector<framework::Point> vertices;
    std::vector<Triangle> triangles;

    // Vertices are only ever appended, so an index handed out here stays valid while the soup
    // grows.
    std::uint32_t add(float x, float y)
    {
        vertices.push_back({x, y});
        return static_cast<std::uint32_t>(vertices.size() - 1);
    }
};

bool finite(std::span<const Point> points)
{
    return std::all_of(points.begin(), points.end(),
                       [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Needs at least one vertex. The box grows by `widen` on all four sides, which is why the size
// gains twice that amount.
framework::Bounds bounds_of(const std::vector<framework::Point>& vertices, float widen)
{
    float left = vertices.front().x, right = left, top = vertices.front().y, bottom = top;
    for (const auto& v : vertices) {
        left = std::min(left, v.x);
        right = std::max(right, v.x);
        top = std::min(top, v.y);
        bottom = std::max(bottom, v.y);
    }
    return {{left - widen, top - widen}, {right - left + 2 * widen, bottom - top + 2 * widen}};
}

// Cuts the soup into meshes of at most `max_vertices` vertices, triangles in order, each turned
// counter-clockwise on screen (y down) so that the painter's non-zero fill never cancels two of
// them out. Triangles without area are dropped: they draw nothing.
std::vector<Mesh> split(const Soup& soup, style::Role color, float widen)
{
    std::vector<Mesh> meshes;
    std::vector<std::uint32_t> local(soup.vertices.size());
    // A vertex has a place in the current mesh only if its entry here equals `chunk`; `local` then
    // holds that place. Counting starts at 1, so the initial 0 means not placed yet.
    std::vector<std::uint32_t> chunk_of(soup.vertices.size(), 0);
    std::uint32_t chunk = 1;
    std::vector<framework::Point> vertices;
    std::vector<std::uint16_t> indices;
    const auto flush = [&] {
        if (!indices.empty()) {
            // The bounds must be taken before the vertices are moved into the mesh.
            const auto bounds = bounds_of(vertices, widen);
            meshes.push_back({framework::TriangleMesh::make(std::move(vertices), std::move(indices), bounds), color});
        }
        vertices.clear();
        indices.clear();
        // Raising the number makes all entries of `chunk_of` stale at once, so nothing has to be
        // reset between meshes.
        ++chunk;
    };
    for (auto triangle : soup.triangles) {
        const auto& a = soup.vertices[triangle[0]];
        const auto& b = soup.vertices[triangle[1]];
        const auto& c = soup.vertices[triangle[2]];
        const double cross = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                             (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y);
        // The product is formed in doubles, which finite float corners cannot overflow, so a
        // non-finite result means that a corner itself is infinite or not a number.
        if (!std::isfinite(cross) || cross == 0)
            continue;
        // With y down, a positive product means clockwise on screen: (0,0), (1,0), (0,1) gives 1,
        // and swapping the last two corners turns the triangle round.
        if (cross > 0)
            std::swap(triangle[1], triangle[2]);
        // Counts the corners this mesh does not hold yet before any is added, so that a triangle
        // never straddles two meshes. If two corners are already there, only one more slot is
        // needed.
        std::size_t fresh = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const bool repeated = (k > 0 && triangle[k] == triangle[0]) || (k > 1 && triangle[k] == triangle[1]);
            fresh += chunk_of[triangle[k]] != chunk && !repeated;
        }
        if (vertices.size() + fresh > max_vertices)
            flush();
        for (const auto index : triangle) {
            if (chunk_of[index] != chunk) {
                chunk_of[index] = chunk;
                local[index] = static_cast<std::uint32_t>(vertices.size());
                vertices.push_back(soup.vertices[index]);
            }
            // The narrowing loses nothing as long as `max_vertices` is at most 65536. A vertex
            // shared by triangles in different meshes is copied into each of them.
            indices.push_back(static_cast<std::uint16_t>(local[index]));
        }
    }
    flush();
    return meshes;
}

// ---- fills ----

struct FillState {
    Soup soup;
    std::vector<std::uint32_t> pending;  // vertices of the triangle being received
    // Set by the error callback and never reset; the triangles gathered so far are then thrown
    // away.
    bool failed = false;
};

// The tessellator hands this pointer back without reading through it, so it can carry a plain
// index. It must never be dereferenced.
void* vertex_data(std::uint32_t index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)); }

// The primitive type can be ignored because the edge flag callback restricts it to separate
// triangles.
void on_begin(GLenum, void*) {}

void on_vertex(void* vertex, void* data)
{
    auto& state = *static_cast<FillState*>(data);
    state.pending.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(vertex)));
    if (state.pending.size() == 3) {
        state.soup.triangles.push_back({state.pending[0], state.pending[1], state.pending[2]});
        state.pending.clear();
    }
}

// Drops an incomplete triangle so that its corners cannot mix with those of the next batch.
void on_end(void* data) { static_cast<FillState*>(data)->pending.clear(); }

// Asking for edge flags is what makes the tessellator give separate triangles only.
void on_edge_flag(GLboolean, void*) {}

// Where edges cross, the tessellator asks for a new vertex.
void on_combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data)
{
    // The new vertex goes behind the input points, so its index is at least 1 and the pointer
    // returned is not null, which GLU would take for a missing result.
    auto& state = *static_cast<FillState*>(data);
    *out = vertex_data(state.soup.add(static_cast<float>(coords[0]), static_cast<float>(coords[1])));
}

void on_error(GLenum, void* data) { static_cast<FillState*>(data)->failed = true; }

template <class F>
_GLUfuncptr callback(F* function)
{
    return reinterpret_cast<_GLUfuncptr>(function);
}

struct TessDeleter {
    void operator()(GLUtesselator* tess) const { gluDeleteTess(tess); }
};

// ---- strokes ----

double distance(const Point& a, const Point& b) { return std::hypot(double{b.x} - a.x, double{b.y} - a.y); }

// `t` is a distance from `a`, not a fraction. With a length of zero the result is `a`.
Point along(const Point& a, const Point& b, double t, double length)
{
    const double f = length > 0 ? t / length : 0;
    return {static_cast<float>(a.x + (double{b.x} - a.x) * f), static_cast<float>(a.y + (double{b.y} - a.y) * f)};
}

// The path's dashes, 6 on and 5 off from its start, the pattern running on across corners.
std::vector<std::vector<Point>> dashes(std::span<const Point> points)
{
    // `left` is what remains of the current dash or gap and carries over from segment to segment.
    // For (0,0), (4,0), (4,10) the first dash is (0,0), (4,0), (4,2), bending at the corner; the
    // gap runs to (4,7) and the second dash starts there.
    std::vector<std::vector<Point>> runs;
    std::vector<Point> run;
    bool on = true;
    double left = dash_on;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& a = points[i];
        const auto& b = points[i + 1];
        const double length = distance(a, b);
        double t = 0;
        while (t < length) {
            const double step = std::min(left, length - t);
            if (on) {
                if (run.empty())
                    run.push_back(along(a, b, t, length));
                // At the end of a segment the corner itself is stored, not an interpolated point,
                // so rounding cannot shift it.
                run.push_back(t + step >= length ? b : along(a, b, t + step, length));
            }
            t += step;
            left -= step;
            if (left <= 0) {
                if (on)
                    runs.push_back(std::move(run));
                run.clear();
                on = !on;
                left = on ? dash_on : dash_off;
            }
        }
    }
    // A dash cut short by the end of the path is kept: a straight path 14 long gives 0 to 6 and 11
    // to 14.
    if (on && run.size() >= 2)
        runs.push_back(std::move(run));
    return runs;
}

struct Vec {
    double x = 0, y = 0;
};

// The points must differ, as the length is a divisor; this is why paths lose their repeated points
// before stroking.
Vec direction(const Point& a, const Point& b)
{
    const double length = distance(a, b);
    return {(double{b.x} - a.x) / length, (double{b.y} - a.y) / length};
}

std::uint32_t add(Soup& soup, const Point& p, Vec offset, double by)
{
    return soup.add(static_cast<float>(p.x + offset.x * by), static_cast<float>(p.y + offset.y * by));
}

// One run: a quad per segment with butt ends, and at each corner the outer gap closed by a bevel
// and, while the miter stays within four widths, its tip.
void stroke_run(Soup& soup, const std::vector<Point>& run, double half)
{
    // Each segment becomes a rectangle reaching `half` to either side of its line. Neighbouring
    // rectangles overlap on the inner side of a corner, which relies on all triangles later being
    // given the same orientation. A run of fewer than two points adds nothing.
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
        const auto d = direction(run[i], run[i + 1]);
        const Vec n{-d.y, d.x};
        const auto a = add(soup, run[i], n, half), b = add(soup, run[i], n, -half);
        const auto c = add(soup, run[i + 1], n, -half), e = add(soup, run[i + 1], n, half);
        soup.triangles.push_back({a, b, c});
        soup.triangles.push_back({a, c, e});
    }
    for (std::size_t i = 1; i + 1 < run.size(); ++i) {
        const auto d0 = direction(run[i - 1], run[i]);
        const auto d1 = direction(run[i], run[i + 1]);
        const double cross = d0.x * d1.y - d0.y * d1.x;
        if (std::abs(cross) < 1e-9)
            continue;  // straight on, or straight back
        // The outer side of the corner is away from the turn.
        const double side = cross > 0 ? -1 : 1;
        // Unit normals of both segments on the outer side. For (0,0), (10,0), (10,10) the cross
        // product is 1, `side` is -1, and the normals are (0,-1) and (1,0). With `half` 1 the
        // bevel joins (10,0), (10,-1) and (11,0).
        const Vec n0{-d0.y * side, d0.x * side}, n1{-d1.y * side, d1.x * side};
        const auto centre = soup.add(run[i].x, run[i].y);
        const auto from = add(soup, run[i], n0, half), to = add(soup, run[i], n1, half);
        soup.triangles.push_back({centre, from, to});
        const Vec sum{n0.x + n1.x, n0.y + n1.y};
        // The sum of two unit vectors is twice the cosine of half the angle between them, here
        // half the turn.
        const double cos_half = std::hypot(sum.x, sum.y) / 2;
        // The miter is 1 / `cos_half` stroke widths long. A right angle gives about 1.41 and gets
        // its tip, in the example above at (11,-1); a turn beyond about 151 degrees exceeds the
        // limit.
        if (cos_half <= 0 || 1 / cos_half > miter_limit)
            continue;
        const Vec tip{sum.x / (2 * cos_half), sum.y / (2 * cos_half)};
        soup.triangles.push_back({from, add(soup, run[i], tip, half / cos_half), to});
    }
}

// Removes only neighbouring duplicates, so a closed ring keeps its final copy of the first point:
// A, A, B, A becomes A, B, A.
std::vector<Point> without_repeats(std::span<const Point> points)
{
    std::vector<Point> kept;
    kept.reserve(points.size());
    for (const auto& p : points)
        if (kept.empty() || !(kept.back() == p))
            kept.push_back(p);
    return kept;
}

void append(std::vector<Mesh>& to, std::vector<Mesh> meshes)
{
    to.insert(to.end(), std::make_move_iterator(meshes.begin()), std::make_move_iterator(meshes.end()));
}

bool finite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Only a dashed rectangle yields meshes, and only for its outline, one pixel wide. The path starts
// and ends at the top-left corner, so the dash pattern starts there too.
std::vector<Mesh> tessellate_one(const layout::Rect& rect)
{
    if (!rect.dashed || !finite({rect.x, rect.y, rect.w, rect.h}))
        return {};
    const std::array<Point, 5> square{Point{rect.x, rect.y}, Point{rect.x + rect.w, rect.y},
                                      Point{rect.x + rect.w, rect.y + rect.h}, Point{rect.x, rect.y + rect.h},
                                      Point{rect.x, rect.y}};
    return stroke_mesh(square, 1, Dashed::Yes, rect.stroke);
}

std::vector<Mesh> tessellate_one(const layout::Polygon& polygon)
{
    // The fill comes first in the list so that, painted in order, the outline lies on top.
    auto meshes = fill_mesh(polygon.points, polygon.fill);
    append(meshes, stroke_mesh(closed(polygon.points), 1.25f, Dashed::No, polygon.stroke));
    return meshes;
}

std::vector<Mesh> tessellate_one(const layout::Ellipse& ellipse)
{
    if (!finite({ellipse.cx, ellipse.cy, ellipse.rx, ellipse.ry}))
        return {};
    // The number of points grows with the larger radius: 55 gives 49, while 10 is raised to 16 and
    // 200 is held at 96. Clamping before the cast also keeps huge or negative radii within the
    // range of the integer type.
    const float wanted = std::trunc(std::max(ellipse.rx, ellipse.ry) * 0.9f);
    const auto n = static_cast<std::size_t>(std::clamp(wanted, 16.f, 96.f));
    std::vector<Point> ring;
    ring.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const float a = static_cast<float>(k) * 2 * std::numbers::pi_v<float> / static_cast<float>(n);
        ring.push_back({ellipse.cx + ellipse.rx * std::cos(a), ellipse.cy + ellipse.ry * std::sin(a)});
    }
    std::vector<Mesh> meshes;
    if (ellipse.fill.kind != style::Role::Kind::Transparent)
        meshes = fill_mesh(ring, ellipse.fill);
    append(meshes, stroke_mesh(closed(ring), 1.25f, Dashed::No, ellipse.stroke));
    return meshes;
}

std::vector<Mesh> tessellate_one(const layout::Polyline& line)
{
    return stroke_mesh(line.points, line.width, line.dashed ? Dashed::Yes : Dashed::No, line.color);
}

std::vector<Mesh> tessellate_one(const layout::Arrow& arrow)
{
    if (!finite({arrow.size, arrow.x, arrow.y, arrow.dx, arrow.dy}))
        return {};
    std::vector<Mesh> meshes;
    // The order of the parts is kept in the meshes.
    for (const auto& part : layout::arrow_parts(arrow)) {
        if (const auto* fill = std::get_if<layout::ArrowFill>(&part)) {
            append(meshes, fill_mesh(fill->points, fill->color));
        } else {
            const auto& stroke = std::get<layout::ArrowStroke>(part);
            const auto points = stroke.closed ? closed(stroke.points) : stroke.points;
            append(meshes, stroke_mesh(points, stroke.width, Dashed::No, stroke.color));
        }
    }
    return meshes;
}

// Text yields no mesh, but the overload must exist because the visit has to compile for every
// alternative of `Prim`.
std::vector<Mesh> tessellate_one(const layout::Text&) { return {}; }

std::vector<Mesh> tessellate_one(const layout::Wedge& wedge)
{
    if (!finite({wedge.cx, wedge.cy, wedge.radius, wedge.start, wedge.end}))
        return {};
    // The arc is cut into steps of at most 0.08 radians, and at least two: a quarter circle, 1.571
    // / 0.08 = 19.6, gets 20. The span may be negative, hence the absolute value for the count
    // alone.
    const double span = double{wedge.end} - wedge.start;
    const auto n = std::max(static_cast<std::size_t>(std::ceil(std::abs(span) / 0.08)), std::size_t{2});
    const Point centre{wedge.cx, wedge.cy};
    std::vector<Point> polygon{centre};
    polygon.reserve(n + 2);
    for (std::size_t k = 0; k <= n; ++k) {
        const double a = wedge.start + span * static_cast<double>(k) / static_cast<double>(n);
        polygon.push_back({static_cast<float>(wedge.cx + wedge.radius * std::cos(a)),
                           static_cast<float>(wedge.cy + wedge.radius * std::sin(a))});
    }
    auto meshes = fill_mesh(polygon, wedge.fill);
    // A line in the page colour along the slice's first side keeps neighbouring slices apart.
    const std::array<Point, 2> separator{centre, polygon[1]};
    append(meshes, stroke_mesh(separator, 1.5f, Dashed::No, style::Role::of(style::Role::Kind::ThemeBackground)));
    return meshes;
}

}  // namespace

// Repeats the first point at the end, as strokes need for the last side. Fills do not need it,
// since a GLU contour closes itself. An empty list stays empty.
std::vector<Point> closed(std::span<const Point> points)
{
    std::vector<Point> ring(points.begin(), points.end());
    if (!ring.empty())
        ring.push_back(ring.front());
    return ring;
}

std::vector<Mesh> fill_mesh(std::span<const Point> points, style::Role color)
{
    if (points.empty() || !finite(points))
        return {};
    // One tessellator per call, so that any thread may fill.
    const std::unique_ptr<GLUtesselator, TessDeleter> tess(gluNewTess());
    if (!tess)
        return {};
    FillState state;
    // GLU gets pointers into this list, so it is filled completely before the first vertex is
    // passed and left alone until the polygon ends. The soup may still grow and move meanwhile,
    // since GLU knows its vertices only by index.
    std::vector<std::array<GLdouble, 3>> coords;
    coords.reserve(points.size());
    for (const auto& p : points) {
        coords.push_back({p.x, p.y, 0});
        state.soup.add(p.x, p.y);
    }
    gluTessCallback(tess.get(), GLU_TESS_BEGIN_DATA, callback(&on_begin));
    gluTessCallback(tess.get(), GLU_TESS_VERTEX_DATA, callback(&on_vertex));
    gluTessCallback(tess.get(), GLU_TESS_END_DATA, callback(&on_end));
    gluTessCallback(tess.get(), GLU_TESS_EDGE_FLAG_DATA, callback(&on_edge_flag));
    gluTessCallback(tess.get(), GLU_TESS_COMBINE_DATA, callback(&on_combine));
    gluTessCallback(tess.get(), GLU_TESS_ERROR_DATA, callback(&on_error));
    // Areas enclosed an even number of times stay empty, so a contour that crosses itself can
    // leave holes.
    gluTessProperty(tess.get(), GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    // All points lie in the plane z = 0; giving the normal spares GLU from deriving it and fixes
    // the orientation it works with.
    gluTessNormal(tess.get(), 0, 0, 1);
    // The state passed here reaches the callbacks as their last argument, which is why the `_DATA`
    // variants are registered.
    gluTessBeginPolygon(tess.get(), &state);
    gluTessBeginContour(tess.get());
    // Point `i` was added to the soup as vertex `i`, so the loop counter serves as its index.
    for (std::size_t i = 0; i < coords.size(); ++i)
        gluTessVertex(tess.get(), coords[i].data(), vertex_data(static_cast<std::uint32_t>(i)));
    gluTessEndContour(tess.get());
    gluTessEndPolygon(tess.get());
    if (state.failed)
        return {};
    return split(state.soup, color, 0);
}

std::vector<Mesh> stroke_mesh(std::span<const Point> points, float width, Dashed dashed, style::Role color)
{
    if (points.size() < 2 || !finite(points) || !std::isfinite(width) || width <= 0)
        return {};
    const auto path = without_repeats(points);
    // A path whose points all coincide has no direction and draws nothing.
    if (path.size() < 2)
        return {};
    Soup soup;
    const double half = width / 2.0;
    if (dashed == Dashed::Yes) {
        // Dash points are rounded to floats and may fall together, so each run is cleared of
        // repeats again before its directions are computed.
        for (const auto& run : dashes(path))
            stroke_run(soup, without_repeats(run), half);
    } else {
        stroke_run(soup, path, half);
    }
    // The bounds reach half a stroke width beyond the outermost vertices, whereas fills get none
    // of this margin.
    return split(soup, color, width / 2);
}

// A new alternative in `Prim` needs its own `tessellate_one` overload, or this visit does not
// compile.
std::vector<Mesh> tessellate(const layout::Prim& prim)
{
    return std::visit([](const auto& p) { return tessellate_one(p); }, prim);
}

}  // namespace orv::markdown::mermaid::mesh
