/*
 * Fixes the colours and fonts that diagrams take from a theme. A role is turned into a colour for
 * a dark and a light theme and compared with literal values or with colours computed from the
 * theme itself. Further tests cover how nested group layers build on each other, and what a
 * palette colour becomes when the theme lacks syntax styles. The comparisons are exact, so
 * rounding is part of what is checked.
 */
#include "markdown/mermaid/style.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/icons.h"

namespace orv::markdown::mermaid::style {
namespace {

using framework::Color;
using parse::NodeShape;
using Kind = Role::Kind;

// The appearance is set on the theme explicitly, so the expected colours do not depend on what the
// built-in theme holds there.
theme::Theme theme_of(theme::Appearance appearance)
{
    auto theme = appearance == theme::Appearance::Dark ? theme::one_dark() : theme::one_light();
    theme.appearance = appearance;
    return theme;
}

Color opaque(std::uint32_t hex) { return Color::rgb(hex); }

TEST(DiagramStyle, EveryRoleHasItsColourInDarkAndLight)
{
    const auto dark = theme_of(theme::Appearance::Dark);
    const auto light = theme_of(theme::Appearance::Light);
    struct Case {
        Role role;
        Color dark;
        Color light;
    };
    // The factor multiplies the alpha the theme colour already has instead of replacing it: alpha
    // 0.5 with factor 0.18 gives 0.09.
    const auto half = [](const theme::Hsla& hsla, float factor) {
        const auto color = ui::to_color(hsla);
        return color.with_alpha(color.a * factor);
    };
    // Layer 1 is the group fill laid over layer 0. In dark, red 18 becomes 0.965 * 18 + 0.035 *
    // 255 = 26.3, rounded to 26; in light, 0.92 * 247 + 0.08 * 110 = 236. A change to the group
    // fill therefore has to be matched in the layers. Palette indices ten apart, such as 2 and 12,
    // share a colour.
    const std::vector<Case> cases = {
        {Role::of(Kind::Fill), opaque(0x171A21), opaque(0xFFFFFF)},
        {Role::of(Kind::Outline), opaque(0x5E6878), opaque(0x8A94A5)},
        {Role::Shape(NodeShape::Stadium), opaque(0x4FA57A), opaque(0x45A071)},
        {Role::Shape(NodeShape::DoubleCircle), opaque(0x4FA57A), opaque(0x45A071)},
        {Role::Shape(NodeShape::Bolt), opaque(0xC86FA3), opaque(0xC4609A)},
        {Role::Shape(NodeShape::Diamond), opaque(0xC86FA3), opaque(0xC4609A)},
        {Role::Shape(NodeShape::Hourglass), opaque(0x9A76D0), opaque(0x9570CC)},
        {Role::Shape(NodeShape::Subroutine), opaque(0x9A76D0), opaque(0x9570CC)},
        {Role::Shape(NodeShape::Display), opaque(0x5B8FD0), opaque(0x4F86CC)},
        {Role::Shape(NodeShape::Cylinder), opaque(0x5B8FD0), opaque(0x4F86CC)},
        {Role::Shape(NodeShape::Rect), opaque(0x5E6878), opaque(0x8A94A5)},
        {Role::Shape(NodeShape::Text), opaque(0x5E6878), opaque(0x8A94A5)},
        {Role::Shape(NodeShape::CrossCircle), opaque(0x5E6878), opaque(0x8A94A5)},
        {Role::of(Kind::Edge), opaque(0x7C8596), opaque(0x848D9E)},
        {Role::Layer(0), opaque(0x12141A), opaque(0xF7F8FA)},
        {Role::Layer(1), Color{26 / 255.f, 28 / 255.f, 34 / 255.f, 1}, Color{236 / 255.f, 238 / 255.f, 241 / 255.f, 1}},
        {Role::of(Kind::GroupBorder), opaque(0x2C323C), opaque(0xD3D8E0)},
        {Role::of(Kind::GroupTitle), opaque(0x98A0AE), opaque(0x5C6474)},
        {Role::of(Kind::Text), opaque(0xE6E9EF), opaque(0x1E2330)},
        {Role::of(Kind::Label), opaque(0x98A0AE), opaque(0x5C6474)},
        {Role::of(Kind::Activation), half(dark.accent, 0.5f), half(light.accent, 0.5f)},
        {Role::of(Kind::Note), half(dark.modified, 0.18f), half(light.modified, 0.18f)},
        {Role::of(Kind::GroupFill), Color{1, 1, 1, 0.035f}, opaque(0x6E788C).with_alpha(0.08f)},
        {Role::Palette(2), ui::to_color(dark.syntax_style("keyword")->color),
         ui::to_color(light.syntax_style("keyword")->color)},
        {Role::Palette(12), ui::to_color(dark.syntax_style("keyword")->color),
         ui::to_color(light.syntax_style("keyword")->color)},
        {Role::of(Kind::Transparent), Color{0, 0, 0, 0}, Color{0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The trace shows only the kind, so a failing shape role has to be told from its colours.
        SCOPED_TRACE(static_cast<int>(c.role.kind));
        EXPECT_EQ(color(dark, c.role), c.dark);
        EXPECT_EQ(color(light, c.role), c.light);
    }
    // The diagram's background must equal layer 0, since the deeper layers are blended from it.
    EXPECT_EQ(background(dark), opaque(0x12141A));
    EXPECT_EQ(background(light), opaque(0xF7F8FA));
}

TEST(DiagramStyle, DeeperLayersKeepDeepening)
{
    const auto dark = theme_of(theme::Appearance::Dark);
    // Every step works on the unrounded channels; only the result is rounded.
    float r = 18;
    // The red channel runs 18, 26.3, 34.3, 42.0, 49.5, 56.7 and rounds to 57. Rounding after each
    // step would end at 56, so this depth tells the two ways apart.
    for (int i = 0; i < 5; ++i)
        r = 8.925f + 0.965f * r;
    EXPECT_EQ(color(dark, Role::Layer(5)).r, std::round(r) / 255.f);
    EXPECT_GT(color(dark, Role::Layer(5)).r, color(dark, Role::Layer(4)).r);
}

TEST(DiagramStyle, PaletteKeysFallBackThroughTheirParentsAndThenToText)
{
    auto theme = theme_of(theme::Appearance::Dark);
    // With no syntax styles at all, a palette colour can only come from the theme's text colour.
    theme.syntax.clear();
    EXPECT_EQ(color(theme, Role::Palette(9)), ui::to_color(theme.text));
    const theme::SyntaxStyle variable{{0.5f, 0.5f, 0.5f, 1}, 400, false};
    // With this single style present, palette 9 and its repeat 19 resolve to it, while palette 0
    // does not reach it and still ends at the text colour.
    theme.syntax["variable"] = variable;
    EXPECT_EQ(color(theme, Role::Palette(9)), ui::to_color(variable.color));
    EXPECT_EQ(color(theme, Role::Palette(19)), ui::to_color(variable.color));
    EXPECT_EQ(color(theme, Role::Palette(0)), ui::to_color(theme.text));
}

TEST(DiagramStyle, TheDiagramFontIsFigtreeAloneInTwoWeights)
{
    // The whole font is compared, so adding a fallback family would fail here as well as changing
    // a weight. The flag selects the heavier weight.
    EXPECT_EQ(font(false), (framework::Font{{"Figtree"}, framework::FontWeight::Medium, framework::FontStyle::Normal}));
    EXPECT_EQ(font(true),
              (framework::Font{{"Figtree"}, framework::FontWeight::Semibold, framework::FontStyle::Normal}));
}

}  // namespace
}  // namespace orv::markdown::mermaid::style
