#pragma once
// The geometry of node shapes: the outline polygon of each shape in its box, and the small
// curve builders that outlines, decorations and edges share. Pure functions on floats.

#include <span>
#include <vector>

#include "markdown/mermaid/parse.h"

namespace orv::markdown::mermaid::shapes {

// y grows downwards.
struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Box {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

// Implicitly closed: the last point joins the first.
using Polygon = std::vector<Point>;

Polygon outline(parse::NodeShape shape, const Box& box);
// 13 points a corner, clockwise on screen from (x + w - r, y).
Polygon rounded_rect(const Box& box, float r);

// The builders below continue a non-empty path from its last point.
void half_ellipse(Polygon& path, float cx, float cy, float rx, float ry, float a0);
void quadratic(Polygon& path, Point control, Point end);
void cubic(Polygon& path, Point c1, Point c2, Point end);

// Rounds the interior corners of an open polyline with quadratic curves of at most `radius`
// (infinity for no limit); corners equal to one of `sharp` stay as they are.
std::vector<Point> rounded_route(std::span<const Point> points, std::span<const Point> sharp, float radius);

Polygon cloud(const Box& box);

enum class Side { Left, Right };
// An open curly brace on one side of the box, its point touching the side at mid-height.
std::vector<Point> brace(const Box& box, Side side);

}  // namespace orv::markdown::mermaid::shapes
