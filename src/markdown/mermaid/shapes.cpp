/*
 * Turns a node's shape and box into the points of its outline, and rounds the corners of polylines
 * such as edge routes. outline picks the construction per shape: ready-made curves for rectangles,
 * circles and clouds, a ring of rounded corners for straight-sided figures, or a path put together
 * piece by piece. The curve helpers append to a path the caller owns; quadratic and cubic continue
 * from its last point, while half_ellipse adds its own start. Nothing is kept between calls.
 * Coordinates grow downwards, so rising angles run clockwise on screen.
 */
#include "markdown/mermaid/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orv::markdown::mermaid::shapes {
namespace {

using parse::NodeShape;

constexpr float pi = std::numbers::pi_v<float>;

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The corners of a closed ring, every one of them rounded, the first included.
Polygon ring(std::initializer_list<Point> corners, float radius)
{
    const std::vector<Point> points(corners);
    std::vector<Point> extended;
    extended.reserve(points.size() + 2);
    // rounded_route leaves its two end points alone, so the last corner is put in front and the
    // first one behind. Four corners become six points, of which the middle four are rounded; the
    // two helpers are dropped again below. The list must not be empty, since back() and front()
    // are read.
    extended.push_back(points.back());
    extended.insert(extended.end(), points.begin(), points.end());
    extended.push_back(points.front());
    auto rounded = rounded_route(extended, {}, radius);
    rounded.erase(rounded.begin());
    if (rounded.size() > 1)
        rounded.pop_back();
    return rounded;
}

Polygon circle(const Box& box)
{
    Polygon points;
    points.reserve(64);
    // Starts at the middle of the right side and stops one step short of it, so the first point is
    // not repeated. Width and height scale separately, so a box that is not square gives an
    // ellipse.
    for (int k = 0; k < 64; ++k) {
        const float a = static_cast<float>(k) * 2 * pi / 64;
        points.push_back({box.x + box.w / 2 * (1 + std::cos(a)), box.y + box.h / 2 * (1 + std::sin(a))});
    }
    return points;
}

Polygon document(const Box& box)
{
    const auto [x, y, w, h] = box;
    const float r = std::min({w / 2, 10.f, h / 3});
    // The wavy lower edge swings around this line. With control points 13 below and 13 above it,
    // the curve strays only about 3.75 px, so it stays inside the 7 px kept free here.
    const float b = y + h - 7;
    Polygon path{{x, b}, {x, y + r}};
    quadratic(path, {x, y}, {x + r, y});
    path.push_back({x + w - r, y});
    quadratic(path, {x + w, y}, {x + w, y + r});
    path.push_back({x + w, b});
    // Runs right to left, dipping in the right half and rising in the left, and ends on the path's
    // first point, which therefore appears twice.
    cubic(path, {x + 0.75f * w, b + 13}, {x + 0.25f * w, b - 13}, {x, b});
    return path;
}

// The sixths keep small boxes usable: front_sheet takes off twice this offset, so at least two
// thirds of each side remain.
float sheet_offset(const Box& box) { return std::min({box.w / 6, 6.f, box.h / 6}); }

Box front_sheet(const Box& box)
{
    const float o = sheet_offset(box);
    // Stays at the left and bottom of the box and frees a strip above and on the right. A 120 × 60
    // box has offset 6, so the sheet is 108 × 48 and starts 12 lower.
    return {box.x, box.y + 2 * o, box.w - 2 * o, box.h - 2 * o};
}

// The right half-circle of the delay and display shapes, top to bottom.
Polygon right_cap(const Box& box)
{
    Polygon path;
    half_ellipse(path, box.x + box.w - box.h / 2, box.y + box.h / 2, box.h / 2, box.h / 2, -pi / 2);
    return path;
}

}  // namespace

// Joins four quarter arcs of 13 points each, clockwise from the top right; the straight sides are
// simply the gaps between arcs. The radius must not exceed half of either side, or the arc centres
// change places; the calls in outline cap it. A radius of 0 repeats each corner 13 times.
Polygon rounded_rect(const Box& box, float r)
{
    const auto [x, y, w, h] = box;
    const std::array<Point, 4> centres{
        {{x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}}};
    Polygon points;
    points.reserve(52);
    for (int k = 0; k < 4; ++k) {
        for (int n = 0; n <= 12; ++n) {
            // Corner k starts at (k − 1) · 90 degrees and advances by 7.5: k = 1, n = 4 gives 30
            // degrees, on the bottom right arc.
            const float a = (static_cast<float>(k - 1) * 90 + static_cast<float>(n) * 7.5f) * pi / 180;
            const auto centre = centres[static_cast<std::size_t>(k)];
            points.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
        }
    }
    return points;
}

// Starts a path of its own when given an empty one: the first point is the arc's start.
void half_ellipse(Polygon& path, float cx, float cy, float rx, float ry, float a0)
{
    // Sweeps half a turn in 25 points, both ends included. On a path that already has points, a
    // straight line therefore joins its last point to the arc's start.
    for (int k = 0; k <= 24; ++k) {
        const float a = a0 + static_cast<float>(k) * pi / 24;
        path.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
}

void quadratic(Polygon& path, Point control, Point end)
{
    // The path must not be empty. The start is a copy because push_back may move the storage, and
    // the loop begins at 1 because this point is already in the path.
    const auto start = path.back();
    for (int k = 1; k <= 12; ++k) {
        const float t = static_cast<float>(k) / 12;
        const float u = 1 - t;
        path.push_back({u * u * start.x + 2 * t * u * control.x + t * t * end.x,
                        u * u * start.y + 2 * t * u * control.y + t * t * end.y});
    }
}

void cubic(Polygon& path, Point c1, Point c2, Point end)
{
    // Needs a non-empty path and copies its last point, as quadratic does.
    const auto start = path.back();
    for (int k = 1; k <= 32; ++k) {
        const float t = static_cast<float>(k) / 32;
        const float u = 1 - t;
        const float a = u * u * u;
        const float b = 3 * u * u * t;
        const float c = 3 * u * t * t;
        const float d = t * t * t;
        path.push_back({a * start.x + b * c1.x + c * c2.x + d * end.x, a * start.y + b * c1.y + c * c2.y + d * end.y});
    }
}

// Replaces each inner corner with a quadratic curve that leaves one leg and joins the next, using
// the corner itself as control point. The end points stay exact, so a route still meets its ports.
std::vector<Point> rounded_route(std::span<const Point> points, std::span<const Point> sharp, float radius)
{
    if (points.size() <= 2)
        return {points.begin(), points.end()};
    std::vector<Point> out;
    out.reserve(points.size() * 9);
    out.push_back(points.front());
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const auto b = points[i - 1];
        const auto c = points[i];
        const auto d = points[i + 1];
        // Sharp corners are matched by value, not by index, so a listed point stays sharp wherever
        // it occurs in the route.
        if (std::find(sharp.begin(), sharp.end(), c) != sharp.end()) {
            out.push_back(c);
            continue;
        }
        const float h = distance(b, c);
        const float l = distance(d, c);
        // Half of each leg is the most a corner may use, so the curves at both ends of a shared
        // leg cannot overlap. With radius 10 and legs of 12 and 40, the curve starts 6 from the
        // corner.
        const float m = std::min({radius, h / 2, l / 2});
        // Coinciding points give a length of 0 and end here, before the divisions by h and l. The
        // negated test also catches a radius that is not a number.
        if (!(m >= 0.01f)) {
            out.push_back(c);
            continue;
        }
        const Point p{c.x + (b.x - c.x) * m / h, c.y + (b.y - c.y) * m / h};
        const Point q{c.x + (d.x - c.x) * m / l, c.y + (d.y - c.y) * m / l};
        // Larger curves get more segments: a reach of 9 gives the minimum of 8, 40 gives 20, and
        // 64 or more gives 32.
        const int n = std::clamp(static_cast<int>(std::ceil(m / 2)), 8, 32);
        for (int k = 0; k <= n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(n);
            const float u = 1 - t;
            out.push_back({u * u * p.x + 2 * t * u * c.x + t * t * q.x, u * u * p.y + 2 * t * u * c.y + t * t * q.y});
        }
    }
    out.push_back(points.back());
    return out;
}

Polygon cloud(const Box& box)
{
    // Maps the drawing's own coordinates to the box. The constants are the extents of the curve,
    // not of its control points, which lie further out: the lowest point, at 34.75, lands on the
    // bottom since (34.75 + 32.85) / 67.6 = 1.
    const auto map = [&](float px, float py) -> Point {
        return {box.x + box.w * (px + 69.81f) / 139.63f, box.y + box.h * (py + 32.85f) / 67.6f};
    };
    constexpr std::array<std::array<float, 4>, 9> arcs{{
        {28.6f, -43.7f, 39.5f, -18.8f},
        {72.3f, -23.3f, 60.6f, -4.3f},
        {82.2f, 8.1f, 53.3f, 12.2f},
        {53.7f, 35.6f, 21.0f, 23.0f},
        {0.0f, 46.5f, -21.0f, 23.0f},
        {-53.7f, 35.6f, -53.3f, 12.3f},
        {-82.2f, 8.1f, -60.6f, -4.3f},
        {-72.3f, -23.3f, -39.5f, -18.8f},
        {-28.6f, -43.7f, 0.0f, -24.5f},
    }};
    Polygon path{map(0, -24.5f)};
    path.reserve(109);
    // Each entry is a control point and an end point, and each arc starts where the previous one
    // ended. The last arc returns to the start, which makes 1 + 9 · 12 = 109 points.
    for (const auto& arc : arcs)
        quadratic(path, map(arc[0], arc[1]), map(arc[2], arc[3]));
    return path;
}

// An open line, not a ring. The tip touches the named side of the box at half height, and both
// ends point 13 px inwards; b mirrors the offsets for the other side. From a height of 24 up, the
// stem's straight parts keep their direction, since 7 px at each end and 5 px at each side of the
// tip go to curves.
std::vector<Point> brace(const Box& box, Side side)
{
    const float a = side == Side::Left ? box.x : box.x + box.w;
    const float b = side == Side::Left ? 1.f : -1.f;
    const float e = a + 13 * b;
    const float k = a + 6 * b;
    const float m = box.y + box.h / 2;
    const float y = box.y;
    const float h = box.h;
    std::vector<Point> path{{e, y}};
    quadratic(path, {k, y}, {k, y + 7});
    path.push_back({k, m - 5});
    quadratic(path, {k, m}, {a, m});
    quadratic(path, {k, m}, {k, m + 5});
    path.push_back({k, y + h - 7});
    quadratic(path, {k, y + h}, {e, y + h});
    return path;
}

Polygon outline(NodeShape shape, const Box& box)
{
    const auto [x, y, w, h] = box;
    const float cx = x + w / 2;
    const float cy = y + h / 2;
    // Slant of the parallelograms and trapezoids. At height 40 it is 16, so a trapezoid 100 wide
    // has a short side of 68.
    const float s = 0.4f * h;
    switch (shape) {
    case NodeShape::Rect:
    case NodeShape::Subroutine:
    case NodeShape::LinedRect:
    case NodeShape::DividedRect:
    case NodeShape::InternalStorage:
        return rounded_rect(box, std::min({w / 2, 10.f, h / 2}));
    case NodeShape::Round:
        return rounded_rect(box, std::min({w / 2, 16.5f, h / 2}));
    case NodeShape::Stadium:
    case NodeShape::Fork:
        return rounded_rect(box, std::min(w, h) / 2);
    case NodeShape::Processes: {
        // The radius is capped by the front sheet's sides, which are shorter than the box's.
        const auto front = front_sheet(box);
        return rounded_rect(front, std::min({front.w / 2, 10.f, front.h / 2}));
    }
    case NodeShape::Circle:
    case NodeShape::DoubleCircle:
    case NodeShape::StateDot:
    case NodeShape::EndCircle:
    case NodeShape::Junction:
    case NodeShape::CrossCircle:
        return circle(box);
    case NodeShape::Cylinder:
    case NodeShape::LinedCylinder: {
        Polygon path;
        // The upper arc runs left to right over the top and the lower one right to left below, so
        // the joins between them form the straight sides.
        half_ellipse(path, cx, y + 7, w / 2, 7, pi);
        half_ellipse(path, cx, y + h - 7, w / 2, 7, 0);
        return path;
    }
    case NodeShape::HorizontalCylinder: {
        Polygon path;
        half_ellipse(path, x + w - 9, cy, 9, h / 2, -pi / 2);
        half_ellipse(path, x + 9, cy, 9, h / 2, pi / 2);
        return path;
    }
    case NodeShape::Diamond:
        return ring({{cx, y}, {x + w, cy}, {cx, y + h}, {x, cy}}, 9);
    case NodeShape::Hexagon:
        return ring({{x + 0.3f * h, y},
                     {x + w - 0.3f * h, y},
                     {x + w, cy},
                     {x + w - 0.3f * h, y + h},
                     {x + 0.3f * h, y + h},
                     {x, cy}},
                    7);
    case NodeShape::Asymmetric:
        return ring({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x + 16, cy}}, 6);
    case NodeShape::Parallelogram:
        return ring({{x + s, y}, {x + w, y}, {x + w - s, y + h}, {x, y + h}}, 7);
    case NodeShape::ParallelogramAlt:
        return ring({{x, y}, {x + w - s, y}, {x + w, y + h}, {x + s, y + h}}, 7);
    case NodeShape::Trapezoid:
        return ring({{x + s, y}, {x + w - s, y}, {x + w, y + h}, {x, y + h}}, 7);
    case NodeShape::TrapezoidAlt:
        return ring({{x, y}, {x + w, y}, {x + w - s, y + h}, {x + s, y + h}}, 7);
    case NodeShape::Card:
        return ring({{x + 14, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y + 14}}, 6);
    case NodeShape::ManualInput:
        return ring({{x, y + 12}, {x + w, y}, {x + w, y + h}, {x, y + h}}, 7);
    case NodeShape::Triangle:
        return ring({{cx, y}, {x + w, y + h}, {x, y + h}}, 8);
    case NodeShape::FlippedTriangle:
        return ring({{x, y}, {x + w, y}, {cx, y + h}}, 8);
    case NodeShape::Loop:
        return ring({{x + 13, y}, {x + w - 13, y}, {x + w, y + 13}, {x + w, y + h}, {x, y + h}, {x, y + 13}}, 6);
    case NodeShape::TaggedRect:
        return ring({{x, y}, {x + w, y}, {x + w, y + h - 14}, {x + w - 14, y + h}, {x, y + h}}, 7);
    case NodeShape::Hourglass:
        // The centre is passed twice, once for each side. Rounding pulls the two passes apart and
        // leaves a narrow neck.
        return ring({{x, y}, {x + w, y}, {cx, cy}, {x + w, y + h}, {x, y + h}, {cx, cy}}, 3);
    case NodeShape::Bolt: {
        const auto at = [&](float fx, float fy) -> Point { return {x + fx * w, y + fy * h}; };
        return ring({at(0.477f, 0), at(0.931f, 0), at(0.596f, 0.43f), at(1.0f, 0.43f), at(0.165f, 1.0f),
                     at(0.427f, 0.58f), at(0.0f, 0.58f)},
                    2);
    }
    case NodeShape::Document:
    case NodeShape::LinedDocument:
    case NodeShape::TaggedDocument:
        return document(box);
    case NodeShape::Documents:
        return document(front_sheet(box));
    case NodeShape::Delay: {
        // The cap ends at the bottom right, so the path goes on along the bottom and up the left
        // side; closing it draws the top.
        auto path = right_cap(box);
        path.push_back({x + 10, y + h});
        quadratic(path, {x, y + h}, {x, y + h - 10});
        path.push_back({x, y + 10});
        quadratic(path, {x, y}, {x + 10, y});
        return path;
    }
    case NodeShape::Display: {
        auto path = right_cap(box);
        path.push_back({x + 18, y + h});
        quadratic(path, {x + 10, y + h}, {x + 4, cy + 7.9f});
        path.push_back({x, cy});
        path.push_back({x + 4, cy - 7.9f});
        quadratic(path, {x + 10, y}, {x + 18, y});
        return path;
    }
    case NodeShape::Flag: {
        Polygon path{{x, y + 3}};
        // Control points 10 px off the line move the curve by less than 3 px, so the 3 px inset
        // keeps the wave inside the box. The lower edge mirrors the order of its control points
        // because it runs backwards, which keeps both waves parallel.
        cubic(path, {x + w / 3, y - 7}, {x + 2 * w / 3, y + 13}, {x + w, y + 3});
        path.push_back({x + w, y + h - 3});
        cubic(path, {x + 2 * w / 3, y + h + 7}, {x + w / 3, y + h - 13}, {x, y + h - 3});
        path.pop_back();
        return path;
    }
    case NodeShape::StoredData: {
        Polygon path{{x + 8, y}, {x + w, y}};
        quadratic(path, {x + w - 14, cy}, {x + w, y + h});
        path.push_back({x + 8, y + h});
        // Halfway along, the control point 8 px outside brings the curve exactly to the box's left
        // edge. The curve ends on the path's first point, so that duplicate is removed.
        quadratic(path, {x - 8, cy}, {x + 8, y});
        path.pop_back();
        return path;
    }
    case NodeShape::Cloud:
        return cloud(box);
    case NodeShape::Brace:
    case NodeShape::BraceRight:
    case NodeShape::Braces:
    case NodeShape::Text:
        break;
    }
    // Shapes without an outline of their own get the plain box with sharp corners.
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

}  // namespace orv::markdown::mermaid::shapes
