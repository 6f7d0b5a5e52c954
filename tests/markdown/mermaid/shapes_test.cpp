/*
 * Pins down the geometry of diagram node outlines and of the curves used for routes. One pair of
 * tests calls the outline functions on a fixed box, first for point counts and then for the
 * coordinates at chosen indices. The other pair checks how a route's corners are rounded and how
 * curve builders append to a path that already holds points. Most coordinates go through one
 * tolerant comparison, while points that should pass through unchanged are compared exactly.
 */
#include "markdown/mermaid/shapes.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv::markdown::mermaid::shapes {
namespace {

using parse::NodeShape;

// An infinite radius leaves the leg lengths as the only limit on a corner.
constexpr float unlimited = std::numeric_limits<float>::infinity();

// The tolerance of a thousandth per coordinate absorbs float rounding from roots and curve steps.
void expect_near(Point actual, Point expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-3f);
    EXPECT_NEAR(actual.y, expected.y, 1e-3f);
}

TEST(DiagramOutlines, EveryShapeHasItsNumberOfPoints)
{
    const Box box{10, 20, 120, 60};
    struct Case {
        NodeShape shape;
        std::size_t points;
    };
    // The counts follow from points per corner: a rounded box has 4 corners of 13 points, 52 in
    // all, and a straight-sided polygon has 9 per corner, so a hexagon gives 54. Changing the
    // steps of an arc shifts the indices used in the next test too.
    const std::vector<Case> cases = {
        {NodeShape::Rect, 52},
        {NodeShape::Round, 52},
        {NodeShape::Stadium, 52},
        {NodeShape::Fork, 52},
        {NodeShape::Processes, 52},
        {NodeShape::InternalStorage, 52},
        {NodeShape::Circle, 64},
        {NodeShape::DoubleCircle, 64},
        {NodeShape::CrossCircle, 64},
        {NodeShape::Junction, 64},
        {NodeShape::Cylinder, 50},
        {NodeShape::LinedCylinder, 50},
        {NodeShape::HorizontalCylinder, 50},
        {NodeShape::Diamond, 4 * 9},
        {NodeShape::Triangle, 3 * 9},
        {NodeShape::Hexagon, 6 * 9},
        {NodeShape::Card, 5 * 9},
        {NodeShape::Bolt, 7 * 9},
        {NodeShape::Document, 60},
        {NodeShape::Documents, 60},
        {NodeShape::Delay, 25 + 1 + 12 + 1 + 12},
        {NodeShape::Display, 25 + 1 + 12 + 2 + 12},
        {NodeShape::Flag, 65},
        {NodeShape::StoredData, 26},
        {NodeShape::Cloud, 109},
        {NodeShape::Text, 4},
        {NodeShape::Brace, 4},
        {NodeShape::BraceRight, 4},
        {NodeShape::Braces, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shape));
        const auto points = outline(c.shape, box);
        EXPECT_EQ(points.size(), c.points);
        // A count alone would still pass if a division by zero had put NaN or infinity into a
        // point.
        for (const auto point : points)
            EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
    }
    // The outline of a brace shape is just the box's 4 corners; the curved stroke comes from this
    // separate call.
    EXPECT_EQ(brace(box, Side::Left).size(), 51U);
}

TEST(DiagramOutlines, WhereOutlinesStartAndTurn)
{
    // The box spans x 10 to 110 and y 20 to 70, with its centre at (60, 45), and y grows downward.
    const Box box{10, 20, 100, 50};
    const auto rect = rounded_rect(box, 10);
    // With radius 10 the path starts at 110 - 10 = 100 on the top edge. Indices 0 to 12 turn the
    // top right corner, 13 starts the bottom right one, and 51 ends the top left one.
    expect_near(rect[0], {100, 20});
    expect_near(rect[12], {110, 30});
    expect_near(rect[13], {110, 60});
    expect_near(rect[51], {20, 20});

    const auto circle = outline(NodeShape::Circle, box);
    // The ellipse starts at its rightmost point, and 16 of 64 points are a quarter turn, which
    // lands on the bottom.
    expect_near(circle[0], {110, 45});
    expect_near(circle[16], {60, 70});

    const auto bare = outline(NodeShape::Text, box);
    EXPECT_EQ(bare, (Polygon{{10, 20}, {110, 20}, {110, 70}, {10, 70}}));
    EXPECT_EQ(outline(NodeShape::Braces, box), bare);

    // A diamond's first corner starts 9 px along the side from the top toward the left corner.
    const auto diamond = outline(NodeShape::Diamond, {0, 0, 100, 60});
    // The half diagonals 50 and 30 give a side of about 58.31, so 9 px along it moves 7.72 across
    // and 4.63 down, and the first point is near (42.28, 4.63).
    const float side = std::hypot(50.f, 30.f);
    expect_near(diamond[0], {50 - 9 * 50 / side, 9 * 30 / side});
    expect_near(diamond[8], {50 + 9 * 50 / side, 9 * 30 / side});
    expect_near(diamond[9], {100 - 9 * 50 / side, 30 - 9 * 30 / side});

    const auto flag = outline(NodeShape::Flag, box);
    // The ends of the wavy edges lie 3 px inside the box's top and bottom, and index 33 begins the
    // lower edge at the right.
    expect_near(flag[0], {10, 23});
    expect_near(flag[32], {110, 23});
    expect_near(flag[33], {110, 67});

    const auto stored = outline(NodeShape::StoredData, box);
    expect_near(stored[0], {18, 20});
    // This outline does not repeat its first point at the end, unlike the cloud below, which
    // returns to its start.
    EXPECT_NE(stored.back(), stored.front());

    const auto cloud_points = cloud(box);
    // The cloud scales with the box: its start is a fixed fraction of the width and height, here
    // about (60, 26.18).
    expect_near(cloud_points[0], {10 + 100 * 69.81f / 139.63f, 20 + 50 * 8.35f / 67.6f});
    expect_near(cloud_points.back(), cloud_points[0]);

    const auto left = brace(box, Side::Left);
    // The brace's ends stand 13 px in from the side its tip touches, and the tip is the middle
    // point, index 25 of 0 to 50. The right brace mirrors this, with ends at 110 - 13 = 97.
    expect_near(left[0], {23, 20});
    expect_near(left[25], {10, 45});
    expect_near(left[50], {23, 70});
    const auto right = brace(box, Side::Right);
    expect_near(right[0], {97, 20});
    expect_near(right[25], {110, 45});
}

TEST(DiagramCurves, CornersAreRoundedWithinTheirLegs)
{
    struct Case {
        std::string name;
        std::vector<Point> points;
        std::vector<Point> sharp;
        float radius;
        std::size_t size;
        Point first_of_corner;
        Point last_of_corner;
    };
    // Sizes read as first point, corner points, last point. Without a radius limit a corner starts
    // half the shorter leg away: legs 40 and 100 give 20, so it runs from (20, 0) to (40, 20). A
    // radius of 6 cuts that to (34, 0) and (40, 6). A tiny leg or a point listed as sharp keeps
    // its single point, so both corner ends are the same.
    const std::vector<Case> cases = {
        {"collinear", {{0, 0}, {10, 0}, {20, 0}}, {}, unlimited, 1 + 9 + 1, {5, 0}, {15, 0}},
        {"legs 40 and 100", {{0, 0}, {40, 0}, {40, 100}}, {}, unlimited, 1 + 11 + 1, {20, 0}, {40, 20}},
        {"legs 200 and 300", {{0, 0}, {200, 0}, {200, 300}}, {}, unlimited, 1 + 33 + 1, {100, 0}, {200, 100}},
        {"limited radius", {{0, 0}, {40, 0}, {40, 100}}, {}, 6, 1 + 9 + 1, {34, 0}, {40, 6}},
        {"tiny leg", {{0, 0}, {0.015f, 0}, {0.015f, 10}}, {}, unlimited, 3, {0.015f, 0}, {0.015f, 0}},
        {"sharp point", {{0, 0}, {100, 0}, {100, 100}}, {{100, 0}}, unlimited, 3, {100, 0}, {100, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rounded = rounded_route(c.points, c.sharp, c.radius);
        // A wrong size must stop the test here, because the checks below index from both ends.
        ASSERT_EQ(rounded.size(), c.size);
        EXPECT_EQ(rounded.front(), c.points.front());
        EXPECT_EQ(rounded.back(), c.points.back());
        expect_near(rounded[1], c.first_of_corner);
        expect_near(rounded[rounded.size() - 2], c.last_of_corner);
    }
    const std::vector<Point> two{{0, 0}, {5, 5}};
    EXPECT_EQ(rounded_route(two, {}, unlimited), two);
}

TEST(DiagramCurves, BuildersContinueFromTheLastPoint)
{
    Polygon path{{0, 0}};
    // The curve starts at the path's last point, which is not added again, so 12 new points make
    // 13. Index 6 is the halfway point: 0.5 * 10 + 0.25 * 10 = 7.5 across and 0.25 * 10 = 2.5
    // down.
    quadratic(path, {10, 0}, {10, 10});
    ASSERT_EQ(path.size(), 13U);
    expect_near(path[6], {7.5f, 2.5f});
    expect_near(path.back(), {10, 10});
    // The cubic adds 32 points after index 12, so its halfway point is index 12 + 16.
    cubic(path, {10, 20}, {0, 20}, {0, 10});
    ASSERT_EQ(path.size(), 45U);
    expect_near(path[12 + 16], {5, 17.5f});
    expect_near(path.back(), {0, 10});
    // The half ellipse has its own centre and adds its own start point, 25 points in all, whatever
    // the path ended on.
    half_ellipse(path, 0, 0, 10, 5, 0);
    ASSERT_EQ(path.size(), 70U);
    expect_near(path[45], {10, 0});
    expect_near(path[57], {0, 5});
    expect_near(path.back(), {-10, 0});
}

}  // namespace
}  // namespace orv::markdown::mermaid::shapes
