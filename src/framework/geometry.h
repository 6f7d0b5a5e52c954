/*
 * Value types for layout, painting and hit testing, with the box arithmetic that clipping relies
 * on. Boxes are stored as origin and size, and their right and bottom edges are derived on each
 * call. Operations return new values and leave their operands alone.
 */
#pragma once
// Points, sizes and boxes in logical pixels, and colours.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::framework {

struct Point {
    float x = 0, y = 0;
    friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    float width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Bounds {
    Point origin;
    Size size;

    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    Point centre() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
    // The right and bottom edges are excluded, so a point on the border of two adjoining boxes
    // belongs to one of them, and an empty box contains nothing.
    bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
    // Boxes that merely share an edge do not intersect.
    bool intersects(const Bounds& other) const
    {
        return left() < other.right() && other.left() < right() && top() < other.bottom() && other.top() < bottom();
    }
    Bounds intersect(const Bounds& other) const
    {
        const float l = std::max(left(), other.left()), t = std::max(top(), other.top());
        const float r = std::min(right(), other.right()), b = std::min(bottom(), other.bottom());
        // Boxes apart from each other give a zero size instead of a negative one: spans 0..10 and
        // 15..20 yield left 15 and width max(0, 10 - 15) = 0. Such a result still has an origin,
        // so test its size for emptiness.
        return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
    }
    Bounds offset(Point by) const { return {origin + by, size}; }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct Edges {
    T top{}, right{}, bottom{}, left{};
    friend bool operator==(const Edges&, const Edges&) = default;
};

template <class T>
struct Corners {
    T top_left{}, top_right{}, bottom_right{}, bottom_left{};
    friend bool operator==(const Corners&, const Corners&) = default;
};

// Straight (not premultiplied) RGBA, each channel 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;

    // The shift drops the top byte of the argument and makes room for an opaque alpha: 0x112233
    // becomes 0x112233ff.
    static Color rgb(std::uint32_t hex) { return rgba((hex << 8) | 0xff); }
    static Color rgba(std::uint32_t hex)
    {
        return {((hex >> 24) & 0xff) / 255.f, ((hex >> 16) & 0xff) / 255.f, ((hex >> 8) & 0xff) / 255.f,
                (hex & 0xff) / 255.f};
    }
    // "#rgb", "#rrggbb" or "#rrggbbaa".
    static std::optional<Color> parse(std::string_view text);

    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool is_transparent() const { return a <= 0; }
    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace orv::framework
