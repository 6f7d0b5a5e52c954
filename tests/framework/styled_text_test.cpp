/*
 * Draws styled text in a test window and checks the painted output instead of the element itself.
 * The views hand a string, with runs of lengths and optional colours, weights and backgrounds, to
 * `styled_text`; the tests then walk the scene's layers for glyph runs and quads and read the
 * window's element records for bounds and text. Backgrounds are told from other quads by their
 * colour, so the blue used for them must not be used for another quad in these views.
 */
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
            // The runs are laid end to end: 4 bytes cover "abc " in red, the next 2 cover "de" in
            // blue with a blue background, and "f" is left over for the grey set on the parent.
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
    // Blue is searched for instead of read at index 1, because the check above admits more than
    // three glyph runs.
    EXPECT_NE(std::find(glyphs.begin(), glyphs.end(), blue), glyphs.end());
    EXPECT_EQ(glyphs.back(), grey);
    ASSERT_EQ(backgrounds.size(), 1u);
    // The background starts under "d", after the four red characters, so its left edge cannot be
    // that of the line.
    EXPECT_GT(backgrounds[0].left(), 0);
    EXPECT_GT(backgrounds[0].size.width, 0);
    EXPECT_EQ(backgrounds[0].size.height, window.element_bounds("line")->size.height);
    // One text record for the whole line.
    const auto& records = window.elements();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.text == "abc def"; }), 1);
}

TEST(StyledText, WrapsWhereItsRuleBreaksAndSplitsTheRunsBetweenTheRows)
{
    const auto blue = Color::rgb(0x0000ff), grey = Color::rgb(0x808080);
    struct Line {
        float width;
        Color blue, grey;
        Div render(Window&, Context<Line>&)
        {
            // A background over "a bb", across the break before "bbbb".
            auto text =
                styled_text("aaaa bbbb", {{3, std::nullopt, std::nullopt, std::nullopt}, {4, blue, std::nullopt, blue}})
                    .w_full()
                    .wrap([](std::string_view, float width, TextSystem&, const Font&, float) {
                        // The text has 9 bytes. Below 100 px the rule offers 5, the start of
                        // "bbbb", along with 0 and 42, which must be ignored; from 100 px up it
                        // offers no break.
                        return width < 100 ? std::vector<std::size_t>{5, 0, 42} : std::vector<std::size_t>{};
                    });
            return div().flex_col().child(
                div().id("box").w(px(width)).text_color(grey).child(div().id("line").child(std::move(text))));
        }
    };
    TestApp app;
    auto view = app.new_entity<Line>([&](auto&) { return Line{1000, blue, grey}; });
    auto& window = app.open_test_window({1200, 200}, [&](Window&, App&) { return AnyView(view); });
    // Reads the window's scene at the time of the call, so the same lambda serves before and after
    // the view is narrowed.
    const auto backgrounds = [&] {
        std::vector<Bounds> found;
        for (const auto& layer : window.scene().layers())
            for (const auto& item : layer)
                if (const auto* quad = std::get_if<QuadPrimitive>(&item.primitive); quad && quad->background == blue)
                    found.push_back(quad->bounds);
        return found;
    };
    // Wide enough: one row.
    const float one_row = window.element_bounds("line")->size.height;
    EXPECT_EQ(backgrounds().size(), 1u);

    view.update(app, [](Line& line, Context<Line>& cx) {
        // 30 is below the rule's limit of 100, so the next layout gets the break at 5.
        line.width = 30;
        cx.notify();
    });
    app.run_until_parked();
    // Two rows (the rule's 0 and its offset past the end are no breaks), a background on each.
    EXPECT_EQ(window.element_bounds("line")->size.height, 2 * one_row);
    const auto split = backgrounds();
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].top(), window.element_bounds("line")->top());
    EXPECT_EQ(split[1].top(), split[0].top() + one_row);
    // The blue run covers bytes 3 to 7 and the break is at 5, so its second part, "bb", opens the
    // second row at the line's left edge.
    EXPECT_EQ(split[1].left(), window.element_bounds("line")->left());
    const auto& records = window.elements();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.text == "aaaa bbbb"; }), 1);
}

}  // namespace
}  // namespace orv::framework
