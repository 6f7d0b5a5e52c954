/*
 * Checks how a laid-out diagram turns into painted primitives, letter-spaced text, shared meshes
 * and shrunken copies. The paint tests wrap a layout, built by hand or from a generated chart, in
 * a Diagram, show it through Shown and read the window's scene back. The slot test and most
 * scaling tests need no window and ask the Diagram directly which meshes it holds and which copy
 * it hands out. Expected positions are sums of the window inset, the 4 px above the drawing and
 * the layout's own coordinates, so a change to any of these moves many numbers at once.
 */
#include "markdown/mermaid/diagram.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "framework/test_app.h"
#include "markdown/mermaid/fake_measure.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"
#include "settings.h"
#include "ui/icons.h"

namespace {

namespace fw = orv::framework;
using namespace orv;
using namespace orv::markdown::mermaid;
using Kind = style::Role::Kind;

style::Role role(Kind kind) { return style::Role::of(kind); }

// A window showing one diagram's canvas, `inset` from its top left, at `opacity`.
struct CanvasHost {
    // Shared with the test, which can then compare the meshes held by this very diagram with those
    // that reach the scene.
    std::shared_ptr<const Diagram> diagram;
    fw::Point inset;
    float opacity = 1;
    fw::Div render(fw::Window&, fw::Context<CanvasHost>&)
    {
        const auto& size = diagram->layout();
        // The edges run top, right, bottom, left, so the inset's y comes first and its x last. The
        // canvas is asked to be 8 px taller than the layout, which leaves room for the 4 px above
        // the drawing.
        return fw::div()
            .flex_col()
            .padding_edges({fw::px(inset.y), fw::px(0), fw::px(0), fw::px(inset.x)})
            .child(fw::div().flex_col().opacity(opacity).child(diagram_canvas(diagram, {size.width, size.height + 8})));
    }
};

// Opens a test window on one diagram and reads its scene back. `app` is declared before `view`
// because the view is created from it; in reverse, the view is released before the app goes.
struct Shown {
    fw::TestApp app;
    fw::Entity<CanvasHost> view;
    fw::Window* window = nullptr;

    Shown(std::shared_ptr<const Diagram> diagram, fw::Size size, fw::Point inset = {}, float opacity = 1)
        : view(app.new_entity<CanvasHost>([&](auto&) {
              return CanvasHost{std::move(diagram), inset, opacity};
          }))
    {
        // The settings must be in place before the window opens, since painting takes its colours
        // from their theme. An empty config with the dark appearance gives the One Dark theme that
        // the colour tests compare with.
        app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        window = &app.open_test_window(size, [this](fw::Window&, fw::App&) { return fw::AnyView(view); });
        // Runs the pending work out, so that a test can read the scene straight after
        // construction.
        app.run_until_parked();
    }
    // Joins the layers in their order, so an index into the result is a place in the painting
    // order. The items are copies and stay valid when a later frame replaces the scene.
    std::vector<fw::PaintItem> items() const
    {
        std::vector<fw::PaintItem> all;
        for (const auto& layer : window->scene().layers())
            all.insert(all.end(), layer.begin(), layer.end());
        return all;
    }
    // Keeps the painting order. For small_chart the first mesh is therefore the polygon's fill,
    // because the plain rect before it is painted as a quad.
    std::vector<fw::MeshPrimitive> meshes() const
    {
        std::vector<fw::MeshPrimitive> found;
        for (const auto& item : items())
            if (const auto* m = std::get_if<fw::MeshPrimitive>(&item.primitive))
                found.push_back(*m);
        return found;
    }
};

// The order matters to the tests: the label is primitive 1, in the midst of the shapes, yet is
// painted last, and the polygon is primitive 2, the index used to fetch its mesh.
std::shared_ptr<const Diagram> small_chart()
{
    layout::DiagramLayout drawn;
    drawn.prims = {
        layout::Rect{false, 10, 10, 80, 40, 5, 1.25f, role(Kind::Fill), role(Kind::Outline)},
        layout::Text{false, false, 10, 20, 80, 13, role(Kind::Text), {"node"}},
        layout::Polygon{role(Kind::Fill), role(Kind::Outline), {{120, 10}, {160, 30}, {120, 50}}},
        layout::Polyline{true, 1.25f, role(Kind::Edge), {{90, 30}, {120, 30}}},
        layout::Rect{true, 0, 0, 180, 60, 0, 1, role(Kind::GroupFill), role(Kind::GroupBorder)},
    };
    drawn.width = 180;
    drawn.height = 60;
    return std::make_shared<const Diagram>(std::move(drawn));
}

// Goes through the real parser and sequence layout, but with the fixed-width measurer, so the
// height does not depend on fonts.
std::shared_ptr<const Diagram> long_sequence(int messages)
{
    std::string source = "sequenceDiagram\n";
    // Even numbers are calls and odd ones dashed replies: 0 gives "Alice->>Bob: hello 0" and 1
    // gives "Bob-->>Alice: fine 1".
    for (int i = 0; i < messages; ++i)
        source +=
            i % 2 ? "Bob-->>Alice: fine " + std::to_string(i) + "\n" : "Alice->>Bob: hello " + std::to_string(i) + "\n";
    auto parsed = parse::parse(source);
    EXPECT_TRUE(parsed.has_value());
    test::FakeMeasure measure;
    return std::make_shared<const Diagram>(
        layout::layout_sequence(std::get<parse::Diagram::Sequence>(parsed->value), measure));
}

// Quads and meshes in the primitives' order, text after all of them, all drawn 1:1 from 4 px
// below the canvas's top left.
TEST(DiagramPaint, QuadsAndMeshesInOrderThenText)
{
    const auto diagram = small_chart();
    Shown shown(diagram, {400, 200}, {15, 20});
    const auto items = shown.items();
    std::string kinds;
    // One letter for an item, so that the painting order can be checked as a string; "?" marks a
    // kind that the canvas is not expected to produce.
    for (const auto& item : items)
        kinds += std::holds_alternative<fw::QuadPrimitive>(item.primitive)       ? 'q'
                 : std::holds_alternative<fw::MeshPrimitive>(item.primitive)     ? 'm'
                 : std::holds_alternative<fw::GlyphRunPrimitive>(item.primitive) ? 't'
                                                                                 : '?';
    // The rect; the polygon's fill and outline; the dashed edge; the dashed rect's fill, then its
    // outline; the label.
    ASSERT_GE(kinds.size(), 7u);
    EXPECT_EQ(kinds.substr(0, 6), "qmmmqm");
    // A dashed outline may take several meshes, so their number is left open: past the sixth item,
    // the first one that is not a mesh has to be the first text.
    EXPECT_EQ(kinds.find_first_not_of('m', 6), kinds.find('t'));
    EXPECT_EQ(kinds.find_first_not_of('t', kinds.find('t')), std::string::npos);

    // x is 15 + 10 = 25 and y is 20 + 4 + 10 = 34; the size stays 80 × 40 because nothing is
    // scaled.
    const auto& quad = std::get<fw::QuadPrimitive>(items[0].primitive);
    EXPECT_EQ(quad.bounds, (fw::Bounds{{25, 34}, {80, 40}}));
    EXPECT_EQ(quad.border_widths.top, 1.25f);
    EXPECT_EQ(quad.radii.top_left, 5);
    // The dashed rect's quad carries the fill alone, hence no border; its outline is the mesh work
    // that follows.
    const auto& dashed = std::get<fw::QuadPrimitive>(items[4].primitive);
    EXPECT_EQ(dashed.border_widths.top, 0);
    // Mesh points stay in diagram coordinates and the offset places them: 15 across, 20 + 4 = 24
    // down.
    for (const auto& m : shown.meshes())
        EXPECT_EQ(m.offset, (fw::Point{15, 24}));
    // The polygon's own mesh, handed over as it is.
    EXPECT_EQ(std::get<fw::MeshPrimitive>(items[1].primitive).mesh, diagram->meshes(2).front().triangles);
}

// At the top of a long diagram laid out on the main thread, only what can be seen is
// tessellated, and no mesh out of sight reaches the scene: a lifeline comes in parts.
TEST(DiagramPaint, TallDiagramBuildsOnlyWhatIsVisible)
{
    const auto diagram = long_sequence(400);
    // Ten times the window's height, so that most of the diagram is certain to be out of sight.
    ASSERT_GT(diagram->layout().height, 3000);
    const fw::Bounds window{{0, 0}, {800, 300}};
    Shown shown(diagram, window.size);
    const auto& prims = diagram->layout().prims;
    // Counts the primitives that have meshes against those still without, leaving text out of the
    // second count. The check goes through has_meshes because calling meshes(i) would itself fill
    // the slot.
    std::size_t built = 0, left = 0;
    for (std::size_t i = 0; i < prims.size(); ++i) {
        const bool has = diagram->has_meshes(i);
        built += has;
        left += !has && !std::holds_alternative<layout::Text>(prims[i]);
    }
    EXPECT_GT(built, 0u);
    EXPECT_GT(left, built);
    const auto meshes = shown.meshes();
    ASSERT_FALSE(meshes.empty());
    for (const auto& m : meshes) {
        // Moves the mesh's bounds from diagram to window coordinates. A mesh that just touches the
        // window's edge still passes.
        const auto bounds = m.mesh->bounds.offset(m.offset);
        EXPECT_LE(bounds.top(), window.bottom());
        EXPECT_GE(bounds.bottom(), window.top());
    }
    for (const auto& item : shown.items())
        if (const auto* run = std::get_if<fw::GlyphRunPrimitive>(&item.primitive)) {
            // Only the lower edge needs checking, since the view stands at the top; 40 px of slack
            // allow for a line just past it.
            EXPECT_LT(run->origin.y, window.bottom() + 40) << "text out of sight is not shaped";
        }
}

// A new theme shows at the next frame in new colours, through the very same meshes; the
// element's opacity reaches every item.
TEST(DiagramPaint, ColoursFollowTheThemeAndOpacity)
{
    const auto diagram = small_chart();
    Shown shown(diagram, {400, 200}, {}, 0.5f);
    // A copy of the first frame's meshes, kept for comparison once the scene has been redrawn.
    const auto before = shown.meshes();
    for (const auto& item : shown.items())
        EXPECT_EQ(item.opacity, 0.5f);
    const auto dark = theme::one_dark();
    EXPECT_EQ(before.front().color, style::color(dark, role(Kind::Fill)));

    const auto light = theme::one_light();
    // Changing the theme does not touch the scene already drawn; the new colours are there after
    // the refresh and the work it queues have run.
    shown.app.global<settings::Settings>().set_theme(std::make_shared<const theme::Theme>(light));
    shown.window->refresh();
    shown.app.run_until_parked();
    const auto after = shown.meshes();
    ASSERT_EQ(after.size(), before.size());
    // The serial identifies a mesh, so equal serials show that colour is applied when painting and
    // a theme change costs no new tessellation.
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].mesh->serial, before[i].mesh->serial);
    EXPECT_EQ(after.front().color, style::color(light, role(Kind::Fill)));
    EXPECT_NE(after.front().color, before.front().color);
}

// The separator of a pie slice is the page's own colour, not a role's.
TEST(DiagramPaint, SliceSeparatorTakesTheEditorBackground)
{
    layout::DiagramLayout drawn;
    drawn.prims = {layout::Wedge{60, 60, 50, 0, 2, style::Role::Palette(0)}};
    drawn.width = drawn.height = 120;
    Shown shown(std::make_shared<const Diagram>(std::move(drawn)), {300, 200});
    const auto meshes = shown.meshes();
    // The slice's fill comes first and the separator over it second.
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[1].color, ui::to_color(theme::one_dark().editor_background));
}

// A group title's eleven clusters are shaped one by one with 0.08 of the size between them.
TEST(DiagramPrepaint, TitleClustersAreLetterSpaced)
{
    layout::DiagramLayout drawn;
    drawn.prims = {layout::Text{true, true, 6, 3, 200, 11, role(Kind::GroupTitle), {"GROUP TITLE"}},
                   layout::Text{false, false, 0, 40, 100, 13, role(Kind::Text), {"centred"}}};
    drawn.width = 200;
    drawn.height = 60;
    const auto diagram = std::make_shared<const Diagram>(std::move(drawn));
    Shown shown(diagram, {400, 200});
    // Prepaints by hand with a frame and bounds of its own, so the expected positions follow from
    // (30, 50) and not from where the window put its canvas.
    fw::Frame frame;
    fw::LayoutEngine engine;
    const fw::Bounds bounds{{30, 50}, {200, 60}};
    fw::FrameContext cx(*shown.window, frame, engine, {}, {{0, 0}, {400, 200}});
    const auto prepared = prepaint_texts(diagram, style::font(false), bounds, cx, theme::one_dark());
    ASSERT_EQ(prepared.texts.size(), 2u);
    const auto& title = prepared.texts[0].second;
    // The space between the words counts as a cluster too: 5 + 1 + 5.
    ASSERT_EQ(title.size(), 11u);
    // x is 30 + 6; y is 50 + 4 + 3; the line height is 19/14 of the text size, about 14.9 for 11
    // px.
    EXPECT_FLOAT_EQ(title[0].origin.x, 36);
    EXPECT_FLOAT_EQ(title[0].origin.y, 57);
    EXPECT_FLOAT_EQ(title[0].line_height, 11.f * 19 / 14);
    // The gap is 0.08 × 11 = 0.88 px, added after the cluster's own width. The condition adds to k
    // instead of subtracting from the unsigned size, so it also holds for an empty title.
    for (std::size_t k = 0; k + 1 < title.size(); ++k)
        EXPECT_NEAR(title[k + 1].origin.x - (title[k].origin.x + title[k].line->width), 0.88f, 1e-4) << k;
    const auto& centred = prepared.texts[1].second;
    ASSERT_EQ(centred.size(), 1u);
    // A centred line is one run, with the free space split in half: a width of 40 would start at
    // 30 + (100 - 40) / 2 = 60.
    EXPECT_FLOAT_EQ(centred[0].origin.x, 30 + (100 - centred[0].line->width) / 2);
    // The first of the pair is the text's index among the layout's primitives.
    EXPECT_EQ(prepared.texts[1].first, 1u);
}

// Eight threads asking for one slot at once: it is tessellated once, and all read that.
TEST(DiagramSlots, ManyThreadsTessellateOnce)
{
    layout::DiagramLayout drawn;
    drawn.prims = {layout::Ellipse{100, 100, 90, 60, role(Kind::Fill), role(Kind::Outline)}};
    const auto diagram = std::make_shared<const Diagram>(std::move(drawn));
    EXPECT_FALSE(diagram->has_meshes(0));
    // One set for each thread, so they need no lock among themselves. It is declared outside the
    // block because it is read after the threads have ended.
    std::vector<std::set<std::uint64_t>> seen(8);
    {
        // Leaving the block destroys the jthreads, which joins them; the checks below rely on
        // that.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (const auto& m : diagram->meshes(0))
                    seen[t].insert(m.triangles->serial);
            });
    }
    EXPECT_TRUE(diagram->has_meshes(0));
    // The fill and the outline, in two parts.
    ASSERT_EQ(seen[0].size(), 3u);
    for (const auto& serials : seen)
        EXPECT_EQ(serials, seen[0]);
}

// A 400 × 100 diagram with one primitive of each kind, its rows and its anchors.
std::shared_ptr<const Diagram> every_kind()
{
    layout::DiagramLayout drawn;
    drawn.prims = {
        layout::Rect{false, 10, 20, 80, 40, 5, 1.25f, role(Kind::Fill), role(Kind::Outline)},
        layout::Polygon{role(Kind::Fill), role(Kind::Outline), {{120, 10}, {160, 30}, {120, 50}}},
        layout::Ellipse{200, 40, 20, 12, role(Kind::Fill), role(Kind::Outline)},
        layout::Polyline{false, 2, role(Kind::Edge), {{40, 60}, {40, 80}}},
        layout::Arrow{parse::ArrowKind::Arrow, 8, 40, 80, 0, 1, role(Kind::Edge)},
        layout::Text{true, false, 10, 28, 80, 14, role(Kind::Text), {"node"}},
        layout::Wedge{320, 50, 40, 0, 1.5f, style::Role::Palette(0)},
    };
    // The rows add up to the height, 60 + 40. The missing anchor must remain missing in a scaled
    // copy and not turn into 0.
    drawn.row_heights = std::vector<float>{60, 40};
    drawn.anchors = std::vector<std::optional<float>>{0, std::nullopt, 80};
    drawn.width = 400;
    drawn.height = 100;
    return std::make_shared<const Diagram>(std::move(drawn));
}

// The factor is the available width over the diagram's, raised to 0.75 if less: 360 / 400 = 0.9,
// while 200 / 400 = 0.5 becomes 0.75. The narrowest cases, 120 and 100, keep the natural size, so
// the factor does not simply fall with the width.
TEST(DiagramScaled, ShrinksToTheColumnButNoFurtherThanThreeQuarters)
{
    fw::TestApp app;
    const auto diagram = every_kind();
    const struct {
        float available;
        float factor;
    } cases[] = {{300, 0.75f}, {200, 0.75f}, {360, 0.9f}, {120, 1}, {100, 1}, {400, 1}, {500, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(scale_factor(c.available, 400), c.factor) << c.available;
        // At factor 1 no copy is made: the same pointer comes back.
        const auto shown = Diagram::scaled(diagram, c.available, app);
        if (c.factor == 1)
            EXPECT_EQ(shown, diagram) << c.available;
        else
            EXPECT_EQ(shown->layout().width, 400 * c.factor) << c.available;
    }
    // A preview column: 600 px leave 536 for an 800 px diagram, raised to three quarters; 1000 px
    // leave 796, enough for 700; an unknown width keeps the natural size.
    EXPECT_EQ(display_factor(600, 800), 0.75f);
    EXPECT_EQ(display_factor(1000, 700), 1);
    EXPECT_EQ(display_factor(0, 800), 1);
    // The width is capped: 2000 px leave no more than 1000 px do. A column width of 0 means
    // unknown and gives an empty result.
    EXPECT_EQ(available_width(2000), 796);
    EXPECT_FALSE(available_width(0));
}

TEST(DiagramScaled, TheCopyForAFactorIsRememberedUntilAnotherReplacesIt)
{
    fw::TestApp app;
    const auto diagram = every_kind();
    // Held to the end of the test, so that a later copy cannot take its address and make the
    // pointer comparisons meaningless.
    const auto first = Diagram::scaled(diagram, 300, app);
    EXPECT_EQ(Diagram::scaled(diagram, 300, app), first);
    // 200 gives the same floor factor, so the same copy.
    EXPECT_EQ(Diagram::scaled(diagram, 200, app), first);
    const auto other = Diagram::scaled(diagram, 360, app);
    EXPECT_NE(other, first);
    // Only the latest copy is remembered: the 0.9 copy replaced this one, so asking for 0.75 again
    // makes a new one.
    EXPECT_NE(Diagram::scaled(diagram, 300, app), first);
}

TEST(DiagramScaled, GeometryAndTextShrinkWhileStrokesArrowheadsAndAnglesStay)
{
    fw::TestApp app;
    const auto copy = Diagram::scaled(every_kind(), 200, app);
    const auto& prims = copy->layout().prims;
    ASSERT_EQ(prims.size(), 7u);
    EXPECT_EQ(std::get<layout::Rect>(prims[0]),
              (layout::Rect{false, 7.5f, 15, 60, 30, 3.75f, 1.25f, role(Kind::Fill), role(Kind::Outline)}));
    EXPECT_EQ(std::get<layout::Polygon>(prims[1]).points,
              (std::vector<shapes::Point>{{90, 7.5f}, {120, 22.5f}, {90, 37.5f}}));
    EXPECT_EQ(std::get<layout::Ellipse>(prims[2]),
              (layout::Ellipse{150, 30, 15, 9, role(Kind::Fill), role(Kind::Outline)}));
    EXPECT_EQ(std::get<layout::Polyline>(prims[3]),
              (layout::Polyline{false, 2, role(Kind::Edge), {{30, 45}, {30, 60}}}));
    // The tip moves from (40, 80) to (30, 60) and so stays on the scaled line's end, while the
    // size 8 and the direction (0, 1) are kept.
    EXPECT_EQ(std::get<layout::Arrow>(prims[4]),
              (layout::Arrow{parse::ArrowKind::Arrow, 8, 30, 60, 0, 1, role(Kind::Edge)}));
    // The font size shrinks along with the box, 14 to 10.5 and 80 to 60, and the line is carried
    // over as it was.
    EXPECT_EQ(std::get<layout::Text>(prims[5]),
              (layout::Text{true, false, 7.5f, 21, 60, 10.5f, role(Kind::Text), {"node"}}));
    EXPECT_EQ(std::get<layout::Wedge>(prims[6]), (layout::Wedge{240, 37.5f, 30, 0, 1.5f, style::Role::Palette(0)}));
    EXPECT_EQ(copy->layout().row_heights, (std::vector<float>{45, 30}));
    EXPECT_EQ(copy->layout().anchors, (std::vector<std::optional<float>>{0, std::nullopt, 60}));
    EXPECT_EQ(copy->layout().height, 75);
}

TEST(DiagramScaled, TheCopysMeshesFillInTheBackgroundThenEveryWindowRedraws)
{
    // The window shows another diagram than the one scaled below, so its redraw cannot come from
    // showing the copy.
    Shown shown(small_chart(), {200, 100});
    auto& dispatcher = shown.app.test_dispatcher();
    // Holding the background back makes the state before the job visible; otherwise the meshes
    // might already be there.
    dispatcher.hold_background(true);
    // A window that already wanted drawing would make the last check pass for nothing.
    ASSERT_FALSE(shown.window->needs_draw());
    const auto copy = Diagram::scaled(every_kind(), 300, shown.app);
    EXPECT_FALSE(copy->has_meshes(0));
    // One job fills the slots of the whole copy, text included.
    ASSERT_EQ(dispatcher.queued_background(), 1u);
    dispatcher.run_background_job(0);
    for (std::size_t i = 0; i < copy->layout().prims.size(); ++i)
        EXPECT_TRUE(copy->has_meshes(i)) << i;
    // The job leaves the windows alone; the redraw is asked for by work that runs in the
    // dispatcher afterwards.
    EXPECT_FALSE(shown.window->needs_draw());
    dispatcher.run_until_parked();
    EXPECT_TRUE(shown.window->needs_draw());
}

}  // namespace
