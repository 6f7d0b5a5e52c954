/*
 * Turns diagram primitives, strokes and outlines into triangle meshes and checks the result by
 * geometry instead of by exact vertex lists. Most tests build meshes, pass them to a shared
 * soundness check, then probe chosen points to see whether a triangle covers them. The soundness
 * check accepts an empty list, so tests that expect output also check for it by count or by probe.
 * The later tests feed in non-finite numbers, and whole diagrams that are parsed and laid out
 * first.
 */
#include "markdown/mermaid/mesh.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/mermaid/fake_measure.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/shapes.h"
#include "markdown/mermaid/style.h"

namespace {

using namespace orv::markdown::mermaid;
using layout::Prim;
using shapes::Point;
using Kind = style::Role::Kind;

style::Role role(Kind kind) { return style::Role::of(kind); }

// Whether the point lies strictly inside one of the meshes' triangles.
bool covered(const std::vector<mesh::Mesh>& meshes, Point p)
{
    // A point is inside when it lies on the same side of all three edges, whichever way the
    // triangle winds. A point exactly on an edge gives a zero and counts as uncovered, even
    // between two triangles that share it. The middle of a dash, such as {3, 0} on a dash from 0
    // to 6, falls on the diagonal of its rectangle, which is why probes are set slightly off the
    // centre line.
    for (const auto& m : meshes) {
        const auto& v = m.vertices();
        const auto& i = m.indices();
        for (std::size_t k = 0; k + 2 < i.size(); k += 3) {
            const auto& a = v[i[k]];
            const auto& b = v[i[k + 1]];
            const auto& c = v[i[k + 2]];
            const auto side = [&](const auto& from, const auto& to) {
                return (to.x - from.x) * (p.y - from.y) - (to.y - from.y) * (p.x - from.x);
            };
            const float s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
            if ((s0 < 0 && s1 < 0 && s2 < 0) || (s0 > 0 && s1 > 0 && s2 > 0))
                return true;
        }
    }
    return false;
}

std::size_t triangles(const std::vector<mesh::Mesh>& meshes)
{
    std::size_t total = 0;
    for (const auto& m : meshes)
        total += m.indices().size() / 3;
    return total;
}

// What every mesh keeps to: indices within its vertices, finite vertices inside its bounds, at
// most the vertex limit, and every triangle counter-clockwise on screen (y down).
void expect_sound(const std::vector<mesh::Mesh>& meshes, const std::string& what)
{
    // The index check comes before the triangles are read, because those reads are unchecked. A
    // failed ASSERT leaves only this function, so the calling test carries on. The last check also
    // refuses triangles of zero area: with y down, {0, 0}, {0, 1}, {1, 0} runs counter-clockwise
    // and gives -1, and collinear points give 0.
    for (const auto& m : meshes) {
        ASSERT_FALSE(m.indices().empty()) << what;
        ASSERT_EQ(m.indices().size() % 3, 0u) << what;
        ASSERT_LE(m.vertices().size(), mesh::max_vertices) << what;
        for (const auto index : m.indices())
            ASSERT_LT(index, m.vertices().size()) << what;
        const auto& b = m.bounds();
        for (const auto& v : m.vertices()) {
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << what;
            ASSERT_TRUE(v.x >= b.left() && v.x <= b.right() && v.y >= b.top() && v.y <= b.bottom()) << what;
        }
        for (std::size_t k = 0; k < m.indices().size(); k += 3) {
            const auto& a = m.vertices()[m.indices()[k]];
            const auto& p = m.vertices()[m.indices()[k + 1]];
            const auto& c = m.vertices()[m.indices()[k + 2]];
            ASSERT_LT((p.x - a.x) * (c.y - a.y) - (c.x - a.x) * (p.y - a.y), 0) << what;
        }
    }
}

layout::Polyline line(std::vector<Point> points, float width, bool dashed)
{
    return layout::Polyline{dashed, width, role(Kind::Edge), std::move(points)};
}

TEST(Tessellate, PiecesOfEachPrimitive)
{
    const auto pi = std::numbers::pi_v<float>;
    // A filled primitive with an outline gives two meshes, the fill first. A zero in
    // first_vertices means the number isn't checked. For the wedges, 4 vertices are the centre and
    // 3 arc points, so n is 2, while 42 means n is 40: the arc gets more steps as the angle grows.
    const struct {
        const char* name;
        Prim prim;
        std::size_t meshes;
        std::size_t first_vertices;  // of the first mesh, when there is one
    } cases[] = {
        {"plain rect", layout::Rect{false, 0, 0, 40, 30, 4, 1, role(Kind::Fill), role(Kind::Outline)}, 0, 0},
        {"one-point polyline", line({{3, 3}}, 1, false), 0, 0},
        {"text", layout::Text{false, false, 0, 0, 10, 13, role(Kind::Text), {"a"}}, 0, 0},
        {"small ellipse", layout::Ellipse{0, 0, 5, 5, role(Kind::Fill), role(Kind::Outline)}, 2, 16},
        // Its outline's joins pass a piece's vertices, so the outline comes in two parts.
        {"wide ellipse", layout::Ellipse{0, 0, 200, 10, role(Kind::Fill), role(Kind::Outline)}, 3, 96},
        {"clear ellipse", layout::Ellipse{0, 0, 5, 5, role(Kind::Transparent), role(Kind::Outline)}, 1, 0},
        // The centre and n + 1 arc points.
        {"thin wedge", layout::Wedge{50, 50, 40, 0, 0.1f, style::Role::Palette(0)}, 2, 4},
        {"half-turn wedge", layout::Wedge{50, 50, 40, 0, pi, style::Role::Palette(1)}, 2, 42},
    };
    for (const auto& c : cases) {
        const auto meshes = mesh::tessellate(c.prim);
        expect_sound(meshes, c.name);
        ASSERT_EQ(meshes.size(), c.meshes) << c.name;
        if (c.first_vertices > 0) {
            EXPECT_EQ(meshes.front().vertices().size(), c.first_vertices) << c.name;
        }
    }
}

TEST(Tessellate, WedgeSeparatorIsInThePageColour)
{
    // The slice runs from 0 to 1 radian. {50, 70} is straight down from the centre, at about 1.57,
    // so a separator lying along the first side can't reach it.
    const auto meshes = mesh::tessellate(layout::Wedge{50, 50, 40, 0, 1, style::Role::Palette(2)});
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].color, style::Role::Palette(2));
    EXPECT_EQ(meshes[1].color, role(Kind::ThemeBackground));
    // From the centre along the slice's first side, angle 0: to the right.
    EXPECT_TRUE(covered({meshes[1]}, {70, 50.3f}));
    EXPECT_FALSE(covered({meshes[1]}, {50, 70}));
}

TEST(Tessellate, StateDotOutlineIsBuiltTransparent)
{
    const shapes::Box box{0, 0, 14, 14};
    const auto meshes = mesh::tessellate(
        layout::Polygon{role(Kind::Text), role(Kind::Transparent), shapes::outline(parse::NodeShape::StateDot, box)});
    expect_sound(meshes, "state dot");
    // Unlike the ellipse with a transparent fill, which loses that mesh, a polygon's transparent
    // outline is still built and counted.
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].color, role(Kind::Text));
    EXPECT_EQ(meshes[1].color, role(Kind::Transparent));
}

TEST(Tessellate, DashedRectOutlineStartsAtItsTopLeftCorner)
{
    // Distances run from x 10, so {18.5, 10} is 8.5 along, in the gap, and {23, 10.3} is 13 along,
    // in the second dash. A 1 px line centred on y 10 ends at 10.5, which puts 10.3 inside and
    // 10.8 outside. {30, 25} is the middle of the rect and stays uncovered, since only the outline
    // is meshed.
    const auto meshes =
        mesh::tessellate(layout::Rect{true, 10, 10, 40, 30, 6, 2, role(Kind::GroupFill), role(Kind::GroupBorder)});
    expect_sound(meshes, "dashed rect");
    ASSERT_FALSE(meshes.empty());
    EXPECT_EQ(meshes.front().color, role(Kind::GroupBorder));
    // 1 px wide, square corners: a dash 0-6 from the corner, a gap to 11, a dash to 17.
    EXPECT_TRUE(covered(meshes, {10.2f, 10.2f}));
    EXPECT_TRUE(covered(meshes, {13, 10.3f}));
    EXPECT_FALSE(covered(meshes, {13, 10.8f}));
    EXPECT_FALSE(covered(meshes, {18.5f, 10}));
    EXPECT_TRUE(covered(meshes, {23, 10.3f}));
    EXPECT_FALSE(covered(meshes, {30, 25}));
}

TEST(Stroke, DashesRunByLengthAcrossCorners)
{
    // Dashes are 6 long with gaps of 5, so they start at 0, 11 and 22, with two triangles for a
    // straight one. A 20 px line ends in the gap after 17 and has 2 dashes, 4 triangles. A 25 px
    // line has a third dash cut short at 25, and {25.2, 0.2} shows that no cap extends it. In the
    // corner case {4.4, -0.4} lies in the square outer corner of the bent dash. Zero triangles
    // means the count isn't checked.
    const struct {
        const char* name;
        std::vector<Point> points;
        std::vector<Point> inside, outside;
        std::size_t triangles;
    } cases[] = {
        {"20 px", {{0, 0}, {20, 0}}, {{3, 0.2f}, {14, 0.2f}}, {{8, 0.2f}, {18, 0.2f}, {19.5f, 0.2f}}, 4},
        {"25 px",
         {{0, 0}, {25, 0}},
         {{3, 0.2f}, {14, 0.2f}, {23.5f, 0.2f}},
         {{8, 0.2f}, {19.5f, 0.2f}, {25.2f, 0.2f}},
         6},
        // The first dash turns the corner at 4 px and ends 2 px down; the next starts at 7 down.
        {"corner",
         {{0, 0}, {4, 0}, {4, 10}},
         {{2, 0.2f}, {4.2f, 1.5f}, {4.4f, -0.4f}, {4.2f, 8}},
         {{4.2f, 4}, {4.2f, 10.5f}},
         0},
    };
    for (const auto& c : cases) {
        const auto meshes = mesh::stroke_mesh(c.points, 1, mesh::Dashed::Yes, role(Kind::Edge));
        expect_sound(meshes, c.name);
        for (const auto& p : c.inside)
            EXPECT_TRUE(covered(meshes, p)) << c.name << " at " << p.x << "," << p.y;
        for (const auto& p : c.outside)
            EXPECT_FALSE(covered(meshes, p)) << c.name << " at " << p.x << "," << p.y;
        if (c.triangles > 0) {
            EXPECT_EQ(triangles(meshes), c.triangles) << c.name;
        }
    }
}

TEST(Stroke, JoinsAreMitredUntilFourWidths)
{
    // Width 2: a right angle keeps its square outer corner.
    const auto square =
        mesh::stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}}, 2, mesh::Dashed::No, role(Kind::Edge));
    expect_sound(square, "right angle");
    EXPECT_TRUE(covered(square, {10.9f, -0.9f}));
    // A 10 degree corner would reach 11.5 widths out: it is bevelled instead.
    const float back = std::tan(10 * std::numbers::pi_v<float> / 180) * 10;
    // The path doubles back to {0, 1.76}, which makes the 10 degree corner. With a full mitre the
    // tip would lie near x 21.4 and {12, 0.1} would be covered.
    const auto sharp =
        mesh::stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}, {0, back}}, 2, mesh::Dashed::No, role(Kind::Edge));
    expect_sound(sharp, "sharp corner");
    EXPECT_TRUE(covered(sharp, {9.9f, -0.5f}));
    EXPECT_FALSE(covered(sharp, {12, 0.1f}));
    EXPECT_FALSE(covered(sharp, {15, 0.4f}));
}

TEST(Stroke, BoundsAreWidenedByHalfTheWidth)
{
    const auto meshes = mesh::stroke_mesh(std::vector<Point>{{0, 0}, {10, 0}}, 4, mesh::Dashed::No, role(Kind::Edge));
    ASSERT_EQ(meshes.size(), 1u);
    const auto& b = meshes.front().bounds();
    // The vertices themselves span x 0 to 10 and y -2 to 2. The bounds add half the width, 2, on
    // all sides of that span, which gives -2 to 12 and -4 to 4.
    EXPECT_FLOAT_EQ(b.left(), -2);
    EXPECT_FLOAT_EQ(b.right(), 12);
    EXPECT_FLOAT_EQ(b.top(), -4);
    EXPECT_FLOAT_EQ(b.bottom(), 4);
}

TEST(Stroke, LongDashedLineComesInPartsWithNothingLost)
{
    // 100,000 dashes of 6 px, 11 px apart: far more vertices than 16-bit indices reach.
    const std::vector<Point> lifeline{{0, 0}, {0, 100'000 * 11.f}};
    const auto meshes = mesh::stroke_mesh(lifeline, 1, mesh::Dashed::Yes, role(Kind::Edge));
    expect_sound(meshes, "lifeline");
    ASSERT_GT(meshes.size(), 1u);
    // Two triangles a dash, so a dash dropped or doubled where one part ends and the next begins
    // would change this total.
    EXPECT_EQ(triangles(meshes), 200'000u);
    float reached = meshes.front().bounds().top();
    for (const auto& m : meshes) {
        EXPECT_GE(m.bounds().top(), reached - 11) << "in order";
        reached = m.bounds().bottom();
    }
    // The last dash ends 5 px short of the line's end, as its gap closes the final 11 px. The
    // extra 1 allows for rounding, since floats above a million are 0.125 apart here. The probe 7
    // px from the end falls inside that dash.
    EXPECT_GE(reached, 100'000 * 11.f - 5 - 1);
    EXPECT_TRUE(covered(meshes, {0.2f, 100'000 * 11.f - 7}));
}

TEST(Fill, EvenOddFillsLobesAndLeavesCrossedCentresEmpty)
{
    const auto hourglass =
        mesh::fill_mesh(shapes::outline(parse::NodeShape::Hourglass, {0, 0, 40, 40}), role(Kind::Fill));
    expect_sound(hourglass, "hourglass");
    EXPECT_TRUE(covered(hourglass, {20, 8}));
    EXPECT_TRUE(covered(hourglass, {20, 32}));
    EXPECT_FALSE(covered(hourglass, {4, 20}));

    // A five-pointed star drawn in one stroke crosses itself; its centre is wound twice.
    std::vector<Point> star;
    // Each step turns 144 degrees, so the points skip a neighbour: from the top at {50, 10} to the
    // lower right at about {73.5, 82.4}. The first point isn't repeated at the end, so fill_mesh
    // has to close the outline itself.
    for (int k = 0; k < 5; ++k) {
        const float a = -std::numbers::pi_v<float> / 2 + static_cast<float>(k * 2) * 2 * std::numbers::pi_v<float> / 5;
        star.push_back({50 + 40 * std::cos(a), 50 + 40 * std::sin(a)});
    }
    const auto filled = mesh::fill_mesh(star, role(Kind::Fill));
    expect_sound(filled, "star");
    EXPECT_FALSE(covered(filled, {50, 50}));
    EXPECT_TRUE(covered(filled, {50, 15}));
    EXPECT_TRUE(covered(filled, {28.5f, 79}));
}

TEST(Tessellate, NonFiniteGeometryGivesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One bad number must drop the whole primitive, including the parts that are finite. The rect
    // is dashed because a plain one gives no meshes even with good numbers and would prove
    // nothing.
    const struct {
        const char* name;
        Prim prim;
    } cases[] = {
        {"ellipse radius", layout::Ellipse{0, 0, nan, 5, role(Kind::Fill), role(Kind::Outline)}},
        {"ellipse centre", layout::Ellipse{inf, 0, 5, 5, role(Kind::Fill), role(Kind::Outline)}},
        {"wedge end", layout::Wedge{0, 0, 40, 0, inf, style::Role::Palette(0)}},
        {"wedge start", layout::Wedge{0, 0, 40, nan, 1, style::Role::Palette(0)}},
        {"polyline point", line({{0, 0}, {nan, 4}}, 1, true)},
        {"polyline width", line({{0, 0}, {10, 4}}, inf, false)},
        {"polygon point", layout::Polygon{role(Kind::Fill), role(Kind::Outline), {{0, 0}, {10, 0}, {5, inf}}}},
        {"dashed rect", layout::Rect{true, 0, 0, nan, 10, 0, 1, role(Kind::Fill), role(Kind::Outline)}},
        {"arrow", layout::Arrow{parse::ArrowKind::Arrow, 8, 0, 0, nan, 0, role(Kind::Edge)}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(mesh::tessellate(c.prim).empty()) << c.name;
}

// Every shape, edge kind and head, group, frame, note, activation and slice the layouts draw
// tessellates into sound meshes.
TEST(Tessellate, EveryPrimitiveOfRealDiagrams)
{
    std::string gallery = "flowchart LR\n  X>asymmetric]\n";
    const char* shapes[] = {"rect",      "round",   "stadium",  "subproc",    "cyl",        "circ",       "dbl-circ",
                            "diam",      "hex",     "lean-r",   "lean-l",     "trap-b",     "trap-t",     "sm-circ",
                            "fr-circ",   "f-circ",  "fork",     "doc",        "docs",       "lin-doc",    "tag-doc",
                            "cloud",     "delay",   "h-cyl",    "lin-cyl",    "notch-rect", "bolt",       "flag",
                            "sl-rect",   "tri",     "flip-tri", "notch-pent", "lin-rect",   "div-rect",   "tag-rect",
                            "hourglass", "procs",   "st-rect",  "win-pane",   "bow-rect",   "cross-circ", "curv-trap",
                            "brace",     "brace-r", "braces",   "text"};
    // Edges link the shapes in chains of six, S0 to S5, then S6 to S11, and so on. The second
    // condition keeps the last shape from pointing to a node that isn't declared.
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        gallery += "  S" + std::to_string(i) + "@{ shape: " + shapes[i] + ", label: \"" + shapes[i] + "\" }\n";
        if (i % 6 != 5 && i + 1 < std::size(shapes))
            gallery += "  S" + std::to_string(i) + " --> S" + std::to_string(i + 1) + "\n";
    }
    const std::string sources[] = {
        gallery,
        "graph TD\nsubgraph One\nA[start] -.-> B((b))\nend\nsubgraph Two\nC --o D\nC ==x E\nend\nB -- label --> C\n"
        "A <--> E\n",
        "stateDiagram-v2\n[*] --> Idle\nIdle --> Busy: go\nstate Busy {\n[*] --> Work\nWork --> [*]\n}\nBusy --> [*]\n",
        "sequenceDiagram\nparticipant A\nparticipant B\nloop every minute\nA->>+B: ask\nNote over A,B: a note\n"
        "B-->>-A: answer\nend\nalt yes\nA-xB: cross\nelse no\nA-)B: open\nend\nNote right of B: aside\n",
        "pie title Pets\n\"Dogs\" : 386\n\"Cats\" : 85\n\"Rats\" : 15\n",
    };
    // The state diagram has no branch of its own below. std::get throws if the value isn't a pie,
    // so a source of another kind would need a branch before it.
    for (const auto& source : sources) {
        const auto parsed = parse::parse(source);
        ASSERT_TRUE(parsed.has_value()) << source << ": " << parsed.error().message;
        test::FakeMeasure measure;
        layout::DiagramLayout drawn;
        if (const auto* flow = std::get_if<parse::Diagram::Flow>(&parsed->value)) {
            auto placed = layout::paint_flow(*flow, layout::prepare_flow(*flow, measure));
            ASSERT_TRUE(placed.has_value()) << source << ": " << placed.error().message;
            drawn = std::move(*placed);
        } else if (const auto* sequence = std::get_if<parse::Diagram::Sequence>(&parsed->value)) {
            drawn = layout::layout_sequence(*sequence, measure);
        } else {
            drawn = layout::layout_pie(std::get<parse::Diagram::Pie>(parsed->value), measure);
        }
        // Counted over the whole diagram, because single primitives such as text rightly give no
        // meshes.
        std::size_t meshes = 0;
        for (const auto& prim : drawn.prims) {
            const auto tessellated = mesh::tessellate(prim);
            expect_sound(tessellated, source);
            meshes += tessellated.size();
        }
        EXPECT_GT(meshes, 0u) << source;
    }
}

TEST(Closed, AppendsTheFirstPoint)
{
    // An empty outline has no first point to repeat, so it stays empty.
    EXPECT_TRUE(mesh::closed({}).empty());
    const std::vector<Point> three{{0, 0}, {1, 0}, {1, 1}};
    EXPECT_EQ(mesh::closed(three), (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
}

}  // namespace
