/*
 * Checks the split tree by comparing its printed shape and by driving divider drags. The tree
 * cases build a Member from panes, change it through split, remove or grid, and compare the text
 * that describe makes of the result. The resize cases write flexes and bounding boxes into an axis
 * by hand, so the arithmetic is tested without a layout. The last test goes through a real window,
 * where layout fills in the boxes and simulated mouse events move the divider.
 */
#include "workspace/split/split.h"

#include <sstream>

#include <gtest/gtest.h>

#include "workspace/pane_host.h"

namespace orv::workspace::split {
namespace {

namespace fw = orv::framework;
using test::PaneWindow;

// Panes named by their index in `panes`; an axis reads "H(1 a, 2 b)" with its flexes.
std::string describe(const Member& member, const std::vector<fw::Entity<Pane>>& panes)
{
    // A member is either a pane or an axis. as_pane gives null for an axis, which is what lets the
    // code below dereference as_axis without a check.
    if (const auto* pane = member.as_pane()) {
        for (std::size_t i = 0; i < panes.size(); ++i) {
            if (panes[i].id() == pane->id())
                return std::string(1, static_cast<char>('a' + i));
        }
        // A pane missing from the list prints as "?", so a wrong pane in the tree shows up in the
        // failure text.
        return "?";
    }
    const auto& axis = *member.as_axis();
    std::ostringstream out;
    out << (axis.axis == Axis::Horizontal ? "H(" : "V(");
    // Each member prints behind its own flex and nested axes recurse, so a row whose second slot
    // is a column reads "H(1.5 a, 0.5 V(1 b, 1 c))".
    for (std::size_t i = 0; i < axis.members.size(); ++i)
        out << (i ? ", " : "") << (*axis.flexes)[i] << " " << describe(axis.members[i], panes);
    out << ")";
    return out.str();
}

// The app is declared first and so destroyed last, after the pane handles that were created
// through it.
struct Panes {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::vector<fw::Entity<Pane>> panes;

    explicit Panes(std::size_t count)
    {
        test::install_app(app);
        struct Blank {
            fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
        };
        auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
        window = &app.open_test_window({800, 600}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
        // Each Pane is constructed with the window, so the window has to be open before this loop.
        for (std::size_t i = 0; i < count; ++i)
            panes.push_back(app.new_entity<Pane>([&](auto&) { return Pane(*window); }));
    }
    std::string show(const Member& member) const { return describe(member, panes); }
};

TEST(Split, TreeOperations)
{
    // Each row builds its own tree and returns its text. Letters follow the index in panes, so
    // panes[3] prints as "d" wherever it is inserted.
    const struct {
        std::string name;
        std::function<std::string(Panes&)> run;
        std::string expected;
    } cases[] = {
        {"split the only pane right",
         [](Panes& p) {
             auto root = Member::pane(p.panes[0]);
             EXPECT_TRUE(root.split(p.panes[0], p.panes[1], SplitDirection::Right));
             return p.show(root);
         },
         "H(1 a, 1 b)"},
        {"split the only pane up",
         [](Panes& p) {
             auto root = Member::pane(p.panes[0]);
             // Up puts the new pane before the old one, so b is printed first. Right and Down put
             // it after.
             root.split(p.panes[0], p.panes[1], SplitDirection::Up);
             return p.show(root);
         },
         "V(1 b, 1 a)"},
        {"split the middle of [1, 2, 1] left",
         [](Panes& p) {
             auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1], p.panes[2]});
             *root.as_axis()->flexes = {1, 2, 1};
             // Splitting along the direction of the row adds d as a sibling instead of nesting an
             // axis. The slot of flex 2 comes out as 1 for d and 1 for b, and the total stays 4.
             root.split(p.panes[1], p.panes[3], SplitDirection::Left);
             return p.show(root);
         },
         "H(1 a, 1 d, 1 b, 1 c)"},
        {"split a pane of a row downward",
         [](Panes& p) {
             auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1]});
             *root.as_axis()->flexes = {1.5f, 0.5f};
             // Splitting across the row puts a new column in b's slot. The column takes over the
             // flex of 0.5, and its two members start at 1 each.
             root.split(p.panes[1], p.panes[2], SplitDirection::Down);
             return p.show(root);
         },
         "H(1.5 a, 0.5 V(1 b, 1 c))"},
        {"split a pane that is not in the tree",
         [](Panes& p) {
             auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1]});
             // panes[3] was never put in the tree, so split reports false and leaves the row as it
             // was.
             EXPECT_FALSE(root.split(p.panes[3], p.panes[2], SplitDirection::Right));
             return p.show(root);
         },
         "H(1 a, 1 b)"},
        {"remove one of two",
         [](Panes& p) {
             auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1]});
             // An axis left with one member is replaced by that member, so the root becomes the
             // plain pane "b" and not "H(1 b)".
             EXPECT_TRUE(root.remove(p.panes[0]));
             return p.show(root);
         },
         "b"},
        {"remove the first of [2, 1, 1]",
         [](Panes& p) {
             auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1], p.panes[2]});
             *root.as_axis()->flexes = {2, 1, 1};
             root.remove(p.panes[0]);
             return p.show(root);
         },
         "H(1 b, 1 c)"},
        {"remove from a nested axis collapses it in place",
         [](Panes& p) {
             auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1]});
             *root.as_axis()->flexes = {1.5f, 0.5f};
             root.split(p.panes[1], p.panes[2], SplitDirection::Down);
             // The column is left with b alone and collapses into it, while the slot in the outer
             // row keeps its 0.5.
             root.remove(p.panes[2]);
             return p.show(root);
         },
         "H(1.5 a, 0.5 b)"},
        {"the root pane stays",
         [](Panes& p) {
             auto root = Member::pane(p.panes[0]);
             EXPECT_FALSE(root.remove(p.panes[0]));
             return p.show(root);
         },
         "a"},
        {"a grid of three",
         [](Panes& p) {
             // Panes fill rows of two. The third is alone in its row and stands there as a bare
             // pane, not as an axis of one.
             return p.show(Member::grid({p.panes[0], p.panes[1], p.panes[2]}));
         },
         "V(1 H(1 a, 1 b), 1 c)"},
        {"a grid of four",
         [](Panes& p) {
             return p.show(Member::grid({p.panes[0], p.panes[1], p.panes[2], p.panes[3]}));
         },
         "V(1 H(1 a, 1 b), 1 H(1 c, 1 d))"},
        {"pane order of a grid",
         [](Panes& p) {
             std::string order;
             for (const auto& pane : Member::grid({p.panes[0], p.panes[1], p.panes[2], p.panes[3]}).panes())
                 order += p.show(Member::pane(pane));
             return order;
         },
         "abcd"},
    };
    for (const auto& c : cases) {
        // A fresh set for each case keeps flexes and panes from carrying over. Four is enough
        // because the highest index used is 3.
        Panes p(4);
        EXPECT_EQ(c.run(p), c.expected) << c.name;
    }
}

TEST(Split, ResizeKeepsEachSideAtLeast120Pixels)
{
    // Three members laid out over 600 px from x = 100, 200 px each.
    const std::vector<fw::Bounds> laid_out{{{100, 0}, {200, 50}}, {{300, 0}, {200, 50}}, {{500, 0}, {200, 50}}};
    // With 200 px per flex unit, a pointer at 350 leaves the first member 250 px, or 1.25, and the
    // second 150 px, or 0.75. At 700 the second stops at 120 px, or 0.6, and the first gets 280
    // px, or 1.4. In the last case both get the minimum, so the pair's flexes sum to 1.2 instead
    // of the former 1.
    const struct {
        std::string name;
        std::vector<float> flexes;
        std::size_t divider;
        float pointer_x;
        std::vector<float> expected;
    } cases[] = {
        {"a plain move", {1, 1, 1}, 0, 350, {2.5f / 2, 0.75f, 1}},
        {"beyond the neighbour", {1, 1, 1}, 0, 700, {1.4f, 0.6f, 1}},
        {"before the axis start", {1, 1, 1}, 0, 0, {0.6f, 1.4f, 1}},
        {"the second divider", {1, 1, 1}, 1, 450, {1, 0.75f, 1.25f}},
        {"a pair under 240 px", {0.2f, 0.8f, 2}, 0, 260, {0.6f, 0.6f, 2}},
    };
    for (const auto& c : cases) {
        Panes p(3);
        auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1], p.panes[2]});
        *root.as_axis()->flexes = c.flexes;
        *root.as_axis()->bounding_boxes = laid_out;
        EXPECT_TRUE(root.resize(root.as_axis()->id, c.divider, {c.pointer_x, 10}));
        const auto& flexes = *root.as_axis()->flexes;
        // Stops here on a size mismatch, since the loop indexes both vectors together.
        ASSERT_EQ(flexes.size(), c.expected.size());
        for (std::size_t i = 0; i < flexes.size(); ++i)
            EXPECT_NEAR(flexes[i], c.expected[i], 1e-5) << c.name << " flex " << i;
    }
}

TEST(Split, DragsOnUnknownOrStaleAxesChangeNothing)
{
    Panes p(3);
    auto root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1]});
    const auto old_id = root.as_axis()->id;
    EXPECT_TRUE(root.resize(old_id, 0, {10, 10})) << "an axis never laid out takes the drag and does nothing";
    EXPECT_EQ(*root.as_axis()->flexes, (std::vector<float>{1, 1}));
    // The new axis gets an id of its own, so a drag still holding old_id finds no match, even
    // though the root is again a row.
    root = Member::axis_of(Axis::Horizontal, {p.panes[0], p.panes[1], p.panes[2]});
    EXPECT_FALSE(root.resize(old_id, 0, {10, 10})) << "the axis of the drag was replaced";
    EXPECT_EQ(*root.as_axis()->flexes, (std::vector<float>{1, 1, 1}));
    EXPECT_FALSE(Member::pane(p.panes[0]).resize(old_id, 0, {10, 10}));
}

TEST(Split, DraggingTheDividerOfAWindow)
{
    PaneWindow w(2, {1000, 400});
    const auto& axis = *w.host.read(w.app).root->as_axis();
    const auto divider = "divider-" + std::to_string(axis.id * 64);
    const auto bounds = *w.window->element_bounds(divider);
    EXPECT_EQ(bounds.size.width, 7);
    EXPECT_EQ(bounds.centre().x, 500);

    // Replays a whole drag: hover, press, move with the button held, release. It starts from the
    // bounds read before any drag, so a second call would press at the old place.
    const auto drag_to = [&](float x) {
        w.app.simulate_mouse_move(*w.window, bounds.centre());
        w.app.simulate_input(*w.window, fw::MouseDownEvent{bounds.centre(), fw::MouseButton::Left, {}, 1});
        w.app.simulate_mouse_move(*w.window, {x, 200}, fw::MouseButton::Left);
        w.app.simulate_input(*w.window, fw::MouseUpEvent{{x, 200}, fw::MouseButton::Left, {}, 1});
        w.app.run_until_parked();
    };
    const auto pane_width = [&](std::size_t i) {
        return w.window->element_bounds("pane-" + std::to_string(static_cast<std::uint64_t>(w.pane(i).id())))
            ->size.width;
    };
    // A pointer at 20 would leave the first pane 20 px, so the 120 px minimum applies. The other
    // gets 1000 - 120 = 880 px, and a 1 px border on both sides makes that 878.
    drag_to(20);
    EXPECT_NEAR(pane_width(0), 118, 0.5) << "120 px with its 1 px border";
    EXPECT_NEAR(pane_width(1), 878, 0.5);
    EXPECT_TRUE(w.take_log().empty()) << "a press on the divider reaches no pane";
}

}  // namespace
}  // namespace orv::workspace::split
