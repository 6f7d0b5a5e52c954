/*
 * Feeds mouse and wheel events to the editor's handlers and checks the selections, focus, scroll
 * position and events that follow. No real painting takes place: the fixtures build the layout
 * snapshot and the MouseFrame by hand, and the handlers work from those. A press starts a
 * selection or a scrollbar drag, moves continue it through state kept in the editor's view, and a
 * release clears that state, so the order of press, move and release matters. Text selection, the
 * scrollbar and the wheel each have their own fixture, and a last test covers sideways scrolling.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/element/element.h"
#include "editor/element/mouse.h"
#include "plain_rows.h"
#include "support.h"

namespace orv::editor {
namespace {

using framework::Modifiers;
using framework::MouseButton;
using framework::Point;
using test::caret;
using test::range;

constexpr float origin_x = 10;
constexpr float origin_y = 20;
// Measured from the element's left edge, not the window's, so text starts at x = 10 + 30 = 40.
constexpr float text_left = 30;
constexpr float row_height = 20;

config::Config with_scroll_beyond(bool beyond)
{
    config::Config config;
    config.scroll_beyond_last_line = beyond;
    return config;
}

// An editor painted once: one row per line, 20 pixels apart, the element at (10, 20) and its
// text 30 pixels further right.
class Mouse : public ::testing::Test {
protected:
    // offsets: "alpha" 0..5, "beta" 6..10, "gamma" 11..16, "delta" 17..22, "the" 23..26, "end" 27..30
    test::Harness h{"alpha beta\ngamma delta\nthe end"};
    // Comes from the text system in SetUp and not from a constant, so the points built by at()
    // match the width the editor itself measures.
    float cell = 0;
    MouseFrame frame;

    void SetUp() override
    {
        cell = h.update([&](Editor& e, auto&) {
            return e.measurer_slot()
                .get(h.app.global<settings::Settings>(), h.window->text_system())
                .measurer.cell_width();
        });
        auto snapshot = std::make_shared<LayoutSnapshot>();
        snapshot->origin = {origin_x, origin_y};
        snapshot->line_height = row_height;
        snapshot->text_left = text_left;
        const auto& buffer = h.read().buffer();
        snapshot->rows = test::plain_rows(buffer, row_height);
        // Presses on the text are resolved against this snapshot; without one a press still
        // focuses the editor but selects nothing.
        h.update([&](Editor& e, auto&) { e.set_layout_snapshot(snapshot); });
        frame.element_hitbox = {{origin_x, origin_y}, {400, 300}};
        // The text takes what the 30 pixels on the left leave of the element's width: 400 - 30 =
        // 370.
        frame.text_hitbox = {{origin_x + text_left, origin_y}, {370, 300}};
        frame.line_count = buffer.line_count();
        frame.line_height = row_height;
        // Drops whatever the setup reported, so that tests see only events of their own.
        h.events.clear();
    }

    Point at(std::uint64_t line, std::uint64_t column) const
    {
        return {origin_x + text_left + static_cast<float>(column) * cell,
                origin_y + static_cast<float>(line) * row_height + 5};
    }

    // Sends only the press. The button stays down as far as the editor is concerned until
    // release() is called, which is what lets a test drag in between.
    void press(Point where, int clicks = 1, Modifiers modifiers = {}, bool over_text = true,
               MouseButton button = MouseButton::Left)
    {
        const framework::MouseDownEvent event{where, button, modifiers, clicks};
        h.update([&](Editor& e, auto& cx) { mouse_down(e, event, frame, true, over_text, *h.window, cx); });
    }
    // An empty button means that nothing is held during the move.
    void move(Point where, std::optional<MouseButton> pressed = MouseButton::Left)
    {
        const framework::MouseMoveEvent event{where, pressed, {}};
        h.update([&](Editor& e, auto& cx) { mouse_move(e, event, frame, cx); });
    }
    void release()
    {
        h.update([&](Editor& e, auto& cx) { mouse_up(e, cx); });
    }
    std::vector<text::Selection> selections() const { return h.read().selections().selections(); }
    text::Selection primary() const { return h.read().selections().primary(); }
};

TEST_F(Mouse, ClickCountsCycleThroughCaretWordAndLine)
{
    struct Case {
        int clicks;
        text::Selection selection;
    };
    // The type is spelled out in each entry because a loop over a bare braced list can't deduce
    // it.
    for (const auto& c : {
             Case{0, caret(7)},  // a count of 0 is a single click
             Case{1, caret(7)},
             Case{2, range(6, 10)},
             Case{3, range(0, 11)},  // the line break belongs to the line
             Case{4, caret(7)},
             Case{5, range(6, 10)},
         }) {
        // Two carets away from the target show that a plain click replaces the whole set and
        // doesn't just move one of them.
        h.select({caret(20), caret(25)});
        press(at(0, 7), c.clicks);
        release();
        EXPECT_EQ(selections(), std::vector{c.selection}) << c.clicks << " clicks";
        EXPECT_EQ(h.event_names(), std::vector<std::string>{"moved"}) << c.clicks << " clicks";
        EXPECT_FALSE(h.read().autoscroll_requested()) << "a click never scrolls";
        EXPECT_TRUE(h.read().cursor_visible());
    }
}

TEST_F(Mouse, PressFocusesStartsSelectingAndReleaseEndsIt)
{
    h.update([&](Editor& e, auto&) { e.set_autoscroll_requested(true); });
    const auto epoch = h.read().blink_epoch();
    press(at(1, 2), 2);
    EXPECT_TRUE(h.window->is_focused(h.read().focus_handle()));
    EXPECT_TRUE(h.read().view().mouse_selecting);
    // The double click at offset 13 falls in "gamma", and the word's range is kept as the origin
    // from which a drag extends.
    EXPECT_EQ(h.read().view().drag_origin, (ByteRange{11, 16}));
    EXPECT_GT(h.read().blink_epoch(), epoch) << "the blink starts over";

    release();
    EXPECT_FALSE(h.read().view().mouse_selecting);
    EXPECT_EQ(h.read().view().drag_origin, std::nullopt);
    // Offset 26 lies beyond the selected word, so a drag that was still active would change the
    // selection.
    move(at(2, 3));
    EXPECT_EQ(primary(), range(11, 16)) << "no drag after the release";
}

TEST_F(Mouse, ShiftExtendsFromTheAnchorAndAltAddsAPrimary)
{
    // A backward selection with its anchor at 4 and its head at 2. The shift-click moves the head
    // across to 8, and the anchor must not change sides.
    h.select({range(4, 2)});
    press(at(0, 8), 1, Modifiers{.shift = true});
    EXPECT_EQ(selections(), std::vector{range(4, 8)});
    // A shift press stores no origin, so a drag that follows extends from the selection's own
    // anchor.
    EXPECT_EQ(h.read().view().drag_origin, std::nullopt);

    h.select({caret(2)});
    press(at(1, 3), 1, Modifiers{.alt = true});
    EXPECT_EQ(selections(), (std::vector{caret(2), caret(14)}));
    EXPECT_EQ(primary(), caret(14));

    // Offset 24 is inside "the". With alt a double click adds the word as a further selection and
    // keeps the two carets.
    press(at(2, 1), 2, Modifiers{.alt = true});
    EXPECT_EQ(selections(), (std::vector{caret(2), caret(14), range(23, 26)}));
    EXPECT_EQ(primary(), range(23, 26));

    h.select({caret(2)});
    press(at(0, 7), 2, Modifiers{.shift = true});
    EXPECT_EQ(selections(), std::vector{range(6, 10)}) << "shift plays no part in a double click";
}

TEST_F(Mouse, DragExtendsByTheUnitOfThePress)
{
    struct Case {
        const char* name;
        Point from;
        int clicks;
        Point to;
        text::Selection selection;
        // Last and defaulted, so only the shift row has to name it.
        Modifiers modifiers = {};
    };
    // The unit of the press stays selected whichever way the drag goes, so the anchor switches to
    // its far end. A double click in "delta" (17..22) dragged left into "alpha" gives anchor 22
    // and head 0. The double click on "end" shows that the unit is remembered as a word although
    // it ends where the last line ends: the head stops at 6, the start of "beta", and not at 0.
    // Below the last row the head goes to the end of the text, even with x left of the element.
    for (const auto& c : {
             Case{"caret to caret", at(0, 2), 1, at(1, 3), range(2, 14)},
             Case{"word, left of it", at(1, 8), 2, at(0, 1), range(22, 0)},
             Case{"word, right of it", at(0, 1), 2, at(1, 8), range(0, 22)},
             Case{"word, inside it", at(0, 1), 2, at(0, 3), range(0, 5)},
             Case{"lines down", at(0, 2), 3, at(1, 3), range(0, 23)},
             Case{"lines down to the last line", at(0, 2), 3, at(2, 1), range(0, 30)},
             Case{"lines up", at(2, 2), 3, at(0, 3), range(30, 0)},
             Case{"the last word is no line", at(2, 5), 2, at(0, 8), range(30, 6)},
             Case{"outside the element, below", at(0, 2), 1, {-50, 900}, range(2, 30)},
             Case{"shift-click keeps the anchor", at(0, 8), 1, at(1, 3), range(0, 14), Modifiers{.shift = true}},
         }) {
        // The shift row needs this caret, since it extends from anchor 0.
        h.select({caret(0)});
        press(c.from, c.clicks, c.modifiers);
        // The press has reported a move of its own, which must not be counted as the drag's.
        h.events.clear();
        move(c.to);
        EXPECT_EQ(selections(), std::vector{c.selection}) << c.name;
        EXPECT_EQ(h.event_names(), std::vector<std::string>{"moved"}) << c.name;
        EXPECT_TRUE(h.read().autoscroll_requested()) << c.name << ": a drag reveals the head";
        // The editor is shared by all rows, so the drag has to end before the next press.
        release();
    }
}

TEST_F(Mouse, DragNeedsThePrimaryButtonHeld)
{
    press(at(0, 2));
    h.events.clear();
    move(at(1, 3), std::nullopt);
    move(at(1, 3), MouseButton::Right);
    EXPECT_EQ(selections(), std::vector{caret(2)});
    EXPECT_TRUE(h.events.empty());
}

TEST_F(Mouse, GutterOtherButtonsAndNoLayoutLeaveTheSelections)
{
    h.select({caret(3)});
    press(at(0, 7), 1, {}, false);
    press(at(0, 7), 1, {}, true, MouseButton::Right);
    // Neither press may take the focus. This also makes the focus check further down meaningful,
    // because only the last press can have set it.
    EXPECT_FALSE(h.window->is_focused(h.read().focus_handle()));
    EXPECT_FALSE(h.read().view().mouse_selecting);
    EXPECT_EQ(selections(), std::vector{caret(3)});
    EXPECT_TRUE(h.events.empty());

    h.update([&](Editor& e, auto&) { e.set_layout_snapshot(nullptr); });
    press(at(0, 7));
    EXPECT_TRUE(h.window->is_focused(h.read().focus_handle())) << "focus comes before the hit test";
    EXPECT_FALSE(h.read().view().mouse_selecting);
    EXPECT_EQ(selections(), std::vector{caret(3)});
}

// A 1,000-line editor with its scrollbar along the right edge of a 300-pixel element.
class ScrollbarMouse : public ::testing::Test {
protected:
    std::string thousand_lines()
    {
        std::string text;
        // The last line is added without a line break; a thousandth break would make 1,001 lines.
        for (int i = 0; i < 999; ++i)
            text += "x\n";
        return text + "x";
    }

    MouseFrame frame_for(const Editor& editor)
    {
        MouseFrame frame;
        frame.element_hitbox = {{0, 0}, {400, 300}};
        frame.text_hitbox = {{40, 0}, {350, 300}};
        frame.line_count = editor.buffer().line_count();
        frame.line_height = 20;
        // The track comes first, then a 30-pixel thumb at its top. The thumb stays there whatever
        // the view's top line is, so the presses below can rely on its position.
        frame.scrollbar = editor::Scrollbar{{{390, 0}, {10, 300}}, {{390, 0}, {10, 30}}};
        return frame;
    }

    // Runs a whole press, optional drag and release with one frame, and returns the top line that
    // remains afterwards.
    std::uint64_t top_after(test::Harness& h, Point down, std::optional<Point> drag_to)
    {
        const auto frame = frame_for(h.read());
        h.update([&](Editor& e, auto& cx) {
            mouse_down(e, framework::MouseDownEvent{down, MouseButton::Left, {}, 1}, frame, true, false, *h.window, cx);
        });
        if (drag_to)
            h.update([&](Editor& e, auto& cx) {
                mouse_move(e, framework::MouseMoveEvent{*drag_to, MouseButton::Left, {}}, frame, cx);
            });
        h.update([&](Editor& e, auto& cx) { mouse_up(e, cx); });
        return h.read().view().top_line;
    }
};

TEST_F(ScrollbarMouse, TrackClickAndThumbDragAskForTheirLine)
{
    test::Harness h(thousand_lines(), EditorMode::full(), syntax::LanguageId::PlainText, with_scroll_beyond(true));
    EXPECT_EQ(top_after(h, {395, 150}, std::nullopt), 500u) << "halfway down the track";
    EXPECT_EQ(top_after(h, {395, 300}, std::nullopt), 999u) << "the track's bottom edge";
    EXPECT_EQ(h.read().selections().primary(), test::caret(0)) << "the scrollbar leaves the caret";
    EXPECT_FALSE(h.window->is_focused(h.read().focus_handle()));

    h.update([](Editor& e, auto&) { e.view().top_line = 0; });
    EXPECT_EQ(top_after(h, {395, 10}, Point{395, 400}), 999u) << "thumb dragged past the bottom";
    EXPECT_EQ(top_after(h, {400, 30}, Point{395, 30 + 135}), 499u) << "edges grab the thumb; half the usable run";
    EXPECT_EQ(h.read().view().scrollbar_drag, std::nullopt);
}

TEST_F(ScrollbarMouse, ClampScrollHasTheLastWord)
{
    test::Harness h(thousand_lines());
    h.update([](Editor& e, auto&) { e.view().full_rows = 14; });
    // The drag asks for the last line, but with 14 full rows the top line may be no higher than
    // 1000 - 14 = 986.
    EXPECT_EQ(top_after(h, {395, 10}, Point{395, 400}), 986u) << "the last line stays at the bottom";
}

TEST_F(ScrollbarMouse, ThumbDragWithoutAScrollbarUsesTheDefaultThumb)
{
    test::Harness h(thousand_lines(), EditorMode::full(), syntax::LanguageId::PlainText, with_scroll_beyond(true));
    auto frame = frame_for(h.read());
    frame.scrollbar.reset();
    // Puts the editor in the middle of a drag without a press, with the thumb held at its very
    // top, because a frame with no scrollbar offers nothing to press.
    h.update([](Editor& e, auto&) { e.view().scrollbar_drag = 0.f; });
    // usable = 300 - 24 pixels; a quarter of the run reaches a quarter of the last line.
    h.update([&](Editor& e, auto& cx) {
        mouse_move(e, framework::MouseMoveEvent{{395, 69}, MouseButton::Left, {}}, frame, cx);
    });
    EXPECT_EQ(h.read().view().top_line, 249u);
}

// 100 one-row lines of a 20-pixel line height.
class Wheel : public ::testing::Test {
protected:
    static std::string hundred_lines()
    {
        std::string text;
        for (int i = 0; i < 99; ++i)
            text += "x\n";
        return text + "x";
    }

    test::Harness h{hundred_lines()};
    MouseFrame frame;

    void SetUp() override
    {
        frame.element_hitbox = {{0, 0}, {400, 300}};
        frame.line_height = 20;
        frame.line_count = 100;
    }

    void scroll(Point delta, bool over_element = true)
    {
        h.update([&](Editor& e, auto& cx) {
            scroll_wheel(e, framework::ScrollWheelEvent{{50, 50}, delta, {}}, frame, over_element, cx);
        });
    }
    // Writes the scroll position straight into the view and then clears the events, so that only
    // the wheel's own report is left to check.
    void place(std::uint64_t top_line, float pixel_offset)
    {
        h.update([&](Editor& e, auto&) {
            e.view().top_line = top_line;
            e.view().top_row = 0;
            e.view().pixel_offset = pixel_offset;
        });
        h.events.clear();
    }
};

TEST_F(Wheel, VerticalDeltasMoveWholeRowsAndKeepTheRest)
{
    struct Case {
        const char* name;
        std::uint64_t top;
        float offset;
        Point delta;
        std::uint64_t expected_top;
        float expected_offset;
    };
    for (const auto& c : {
             Case{"towards the end", 10, 0, {0, -50}, 12, 10},
             Case{"towards the start", 10, 0, {0, 50}, 7, 10},
             Case{"within a row", 10, 5, {3, -10}, 10, 15},
             Case{"up at the top", 0, 0, {0, 50}, 0, 0},
             Case{"up into the top", 1, 0, {0, 50}, 0, 0},
             Case{"a huge delta stops at the last line", 10, 0, {0, -1e9f}, 99, 0},
         }) {
        place(c.top, c.offset);
        scroll(c.delta);
        EXPECT_EQ(h.read().view().top_line, c.expected_top) << c.name;
        EXPECT_FLOAT_EQ(h.read().view().pixel_offset, c.expected_offset) << c.name;
        EXPECT_EQ(h.event_names(), std::vector<std::string>{"scrolled"}) << c.name;
    }
}

TEST_F(Wheel, OnlyFullEditorsUnderThePointerScroll)
{
    place(10, 0);
    scroll({0, -50}, false);
    EXPECT_EQ(h.read().view().top_line, 10u);

    // The pointer is over the element this time, so the mode alone has to stop the scrolling.
    h.open(text::Buffer(hundred_lines()), EditorMode::auto_height(5));
    place(10, 0);
    scroll({0, -50});
    EXPECT_EQ(h.read().view().top_line, 10u);
    EXPECT_TRUE(h.events.empty());
}

TEST_F(Wheel, SoftWrapTurnsSidewaysMovementVertical)
{
    h.update([](Editor& e, auto&) { e.set_soft_wrap(true); });
    place(10, 0);
    scroll({-30, 0});
    EXPECT_EQ(h.read().view().top_line, 10u);
    EXPECT_EQ(h.read().view().scroll_x, 0);
    EXPECT_TRUE(h.events.empty());

    // The sideways part is larger but is dropped under soft wrap, and the 25 pixels down still
    // count: one row of 20 and 5 left over.
    scroll({-30, -25});
    EXPECT_EQ(h.read().view().top_line, 11u);
    EXPECT_FLOAT_EQ(h.read().view().pixel_offset, 5);
    EXPECT_EQ(h.read().view().scroll_x, 0);
}

// Rows of the last layout: shaped rows by their width, long-line rows by their line's columns.
TEST(WheelHorizontal, StopsFourCellsPastTheWidestRow)
{
    const std::string long_line = "\t" + std::string(20'000, 'a');
    struct Case {
        const char* name;
        std::uint64_t tab_size;
        bool with_long_line;
        double limit;
    };
    // The limit is the widest row minus the visible 300 pixels plus four cells of 10. The long
    // line's tab counts as 8 columns with tab size 8, giving 20,008, and as one column with tab
    // size 0, giving 20,001.
    for (const auto& c : {
             Case{"shaped rows", 4, false, 500 - 300 + 40},
             Case{"long line with tab size 8", 8, true, 20'008 * 10 - 300 + 40},
             Case{"long line with tab size 0", 0, true, 20'001 * 10 - 300 + 40},
         }) {
        config::Config config;
        config.tab_size = c.tab_size;
        test::Harness h("short\n" + long_line + "\nend", EditorMode::full(), syntax::LanguageId::PlainText, config);
        auto snapshot = std::make_shared<LayoutSnapshot>();
        snapshot->text_width = 300;
        snapshot->cell_width = 10;
        for (const float width : {120.f, 500.f}) {
            RowLayout row;
            auto shaped = std::make_shared<framework::ShapedLine>();
            shaped->width = width;
            row.shaped = shaped;
            snapshot->rows.push_back(row);
        }
        if (c.with_long_line) {
            // Two pieces of the same line, neither of them shaped. The width must come from the
            // line's columns once, not be added up per piece.
            for (int piece = 0; piece < 2; ++piece) {
                RowLayout row;
                row.line = 1;
                row.long_line = true;
                snapshot->rows.push_back(row);
            }
        }
        h.update([&](Editor& e, auto&) { e.set_layout_snapshot(snapshot); });
        MouseFrame frame;
        frame.line_height = 20;
        const auto scroll = [&](float dx) {
            h.update([&](Editor& e, auto& cx) {
                // The single pixel of vertical movement must be ignored beside the larger sideways
                // one; otherwise a "scrolled" event would appear, as it does even at the top of
                // the text.
                scroll_wheel(e, framework::ScrollWheelEvent{{5, 5}, {dx, 1}, {}}, frame, true, cx);
            });
            return h.read().view().scroll_x;
        };
        // The three calls build on each other: a negative delta moves right to 30, a huge one
        // stops at the limit, and a huge one back stops at 0.
        EXPECT_DOUBLE_EQ(scroll(-30), 30) << c.name;
        EXPECT_DOUBLE_EQ(scroll(-1e7f), c.limit) << c.name;
        EXPECT_DOUBLE_EQ(scroll(1e7f), 0) << c.name;
        EXPECT_EQ(h.read().view().top_line, 0u) << c.name;
        EXPECT_TRUE(h.events.empty()) << c.name << ": sideways scrolling reports nothing";
    }
}

}  // namespace
}  // namespace orv::editor
