#include <gtest/gtest.h>

#include "editor/element/element.h"

namespace orv::editor {
namespace {

FrameInputs full_inputs(std::uint64_t line_count)
{
    FrameInputs in;
    in.mode = EditorMode::full();
    in.show_gutter = true;
    in.line_count = line_count;
    in.cell_width = 8;
    in.line_height = 21;
    in.bounds_width = 800;
    in.bounds_height = 600;
    return in;
}

TEST(FrameGeometry, GutterWidthFollowsTheDigitsOfTheLineCount)
{
    struct Case {
        std::uint64_t lines;
        float gutter_cells;
    };
    for (const auto& c : {Case{0, 5}, Case{1, 5}, Case{99, 5}, Case{100, 6}, Case{999, 6}, Case{1000, 7},
                          Case{1'000'000, 10}}) {
        const auto g = frame_geometry(full_inputs(c.lines));
        EXPECT_FLOAT_EQ(g.gutter_width, c.gutter_cells * 8) << c.lines << " lines";
        EXPECT_FLOAT_EQ(g.text_left, g.gutter_width + 4) << c.lines << " lines";
    }
}

TEST(FrameGeometry, ModeDecidesGutterPaddingAndScrollbarStrip)
{
    struct Case {
        EditorMode mode;
        bool show_gutter;
        float gutter, text_left, right_reserve, top_padding;
    };
    for (const auto& c : {Case{EditorMode::full(), true, 40, 44, 10, 0}, Case{EditorMode::full(), false, 0, 4, 10, 0},
                          Case{EditorMode::single_line(), true, 0, 6, 0, 0},
                          Case{EditorMode::auto_height(5), true, 0, 6, 0, 2}}) {
        auto in = full_inputs(10);
        in.mode = c.mode;
        in.show_gutter = c.show_gutter;
        const auto g = frame_geometry(in);
        EXPECT_EQ(g.gutter_visible, c.gutter > 0);
        EXPECT_FLOAT_EQ(g.gutter_width, c.gutter);
        EXPECT_FLOAT_EQ(g.text_left, c.text_left);
        EXPECT_FLOAT_EQ(g.right_reserve, c.right_reserve);
        EXPECT_FLOAT_EQ(g.top_padding, c.top_padding);
        EXPECT_FLOAT_EQ(g.text_width, 800 - c.text_left - c.right_reserve - 8);
    }
}

TEST(FrameGeometry, TextWidthAndTabSizeHaveFloors)
{
    auto in = full_inputs(10);
    in.bounds_width = 30;
    in.tab_size = 0;
    const auto g = frame_geometry(in);
    EXPECT_FLOAT_EQ(g.text_width, 20);
    EXPECT_EQ(g.tab_size, 1u);
}

TEST(FrameGeometry, VisibleAndPageRows)
{
    struct Case {
        EditorMode mode;
        float height;
        std::uint32_t visible, page;
    };
    for (const auto& c : {Case{EditorMode::full(), 95, 5, 4}, Case{EditorMode::full(), 84, 4, 4},
                          Case{EditorMode::full(), 10, 1, 1}, Case{EditorMode::full(), 0, 1, 1},
                          Case{EditorMode::auto_height(3), 65, 3, 3}, Case{EditorMode::auto_height(3), 66, 4, 3}}) {
        auto in = full_inputs(10);
        in.mode = c.mode;
        in.bounds_height = c.height;
        const auto g = frame_geometry(in);
        EXPECT_EQ(g.visible_rows, c.visible) << c.height;
        EXPECT_EQ(g.page_rows, c.page) << c.height;
    }
}

TEST(FrameGeometry, LineHeightAndElementHeight)
{
    EXPECT_FLOAT_EQ(editor_line_height(14, 1.5f), 21);
    EXPECT_FLOAT_EQ(editor_line_height(15, 1.5f), 23);  // 22.5 rounds away from zero
    EXPECT_FLOAT_EQ(editor_line_height(14, 0.5f), 14);  // the factor is at least 1

    EXPECT_EQ(element_height(EditorMode::full(), 21, 500), std::nullopt);
    EXPECT_EQ(element_height(EditorMode::single_line(), 21, 3), 21.0f);
    EXPECT_EQ(element_height(EditorMode::auto_height(5), 21, 3), 21.0f * 3 + 4);
    EXPECT_EQ(element_height(EditorMode::auto_height(5), 21, 40), 21.0f * 5 + 4);
    EXPECT_EQ(element_height(EditorMode::auto_height(0), 21, 40), 21.0f + 4);
}

TEST(FrameGeometry, LongLineLimit)
{
    EXPECT_FALSE(is_long_line(16384));
    EXPECT_TRUE(is_long_line(16385));
}

} // namespace
} // namespace orv::editor
