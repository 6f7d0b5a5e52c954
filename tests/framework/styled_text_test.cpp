#include "framework/styled_text.h"

#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace orv::framework {
namespace {

TEST(StyledText, DrawsEachRunInItsColourOverItsBackground)
{
    const auto red = Color::rgb(0xff0000), blue = Color::rgb(0x0000ff), grey = Color::rgb(0x808080);
    struct Line {
        Color red, blue, grey;
        Div render(Window&, Context<Line>&)
        {
            return div().id("line").flex_row().text_color(grey).child(
                styled_text("abc def", {{4, red, FontWeight::Bold, std::nullopt}, {2, blue, std::nullopt, blue}}));
        }
    };
    TestApp app;
    auto view = app.new_entity<Line>([&](auto&) { return Line{red, blue, grey}; });
    auto& window = app.open_test_window({300, 50}, [&](Window&, App&) { return AnyView(view); });

    std::vector<Color> glyphs;
    std::vector<Bounds> backgrounds;
    for (const auto& layer : window.scene().layers())
        for (const auto& item : layer) {
            if (const auto* run = std::get_if<GlyphRunPrimitive>(&item.primitive))
                glyphs.push_back(run->color);
            if (const auto* quad = std::get_if<QuadPrimitive>(&item.primitive); quad && quad->background == blue)
                backgrounds.push_back(quad->bounds);
        }
    // The runs in order; the text the runs leave uncovered takes the inherited colour.
    ASSERT_GE(glyphs.size(), 3u);
    EXPECT_EQ(glyphs.front(), red);
    EXPECT_NE(std::find(glyphs.begin(), glyphs.end(), blue), glyphs.end());
    EXPECT_EQ(glyphs.back(), grey);
    ASSERT_EQ(backgrounds.size(), 1u);
    EXPECT_GT(backgrounds[0].left(), 0);
    EXPECT_GT(backgrounds[0].size.width, 0);
    EXPECT_EQ(backgrounds[0].size.height, window.element_bounds("line")->size.height);
    // One text record for the whole line.
    const auto& records = window.elements();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.text == "abc def"; }), 1);
}

} // namespace
} // namespace orv::framework
