/*
 * Turns the symbolic role of a drawing primitive into a concrete colour for the given theme.
 * `color` switches on the role's kind: most kinds pick from a fixed dark and light pair, shapes
 * and layers go to helpers that look at the node shape or the nesting depth, and a few kinds read
 * fields of the theme itself. Nothing is cached, so a changed theme shows with the next call.
 */
#include "markdown/mermaid/style.h"

#include <array>
#include <cmath>
#include <string_view>

#include "ui/icons.h"

namespace orv::markdown::mermaid::style {
namespace {

using framework::Color;
using parse::NodeShape;

bool is_dark(const theme::Theme& theme) { return theme.appearance == theme::Appearance::Dark; }

Color pick(const theme::Theme& theme, std::uint32_t dark, std::uint32_t light)
{
    return Color::rgb(is_dark(theme) ? dark : light);
}

Color shape_color(const theme::Theme& theme, NodeShape shape)
{
    switch (shape) {
    case NodeShape::Stadium:
    case NodeShape::Circle:
    case NodeShape::DoubleCircle:
        return pick(theme, 0x4FA57A, 0x45A071);
    case NodeShape::Diamond:
    case NodeShape::Bolt:
        return pick(theme, 0xC86FA3, 0xC4609A);
    case NodeShape::Subroutine:
    case NodeShape::Hexagon:
    case NodeShape::Asymmetric:
    case NodeShape::Trapezoid:
    case NodeShape::TrapezoidAlt:
    case NodeShape::Delay:
    case NodeShape::Triangle:
    case NodeShape::FlippedTriangle:
    case NodeShape::Loop:
    case NodeShape::Hourglass:
        return pick(theme, 0x9A76D0, 0x9570CC);
    case NodeShape::Cylinder:
    case NodeShape::Parallelogram:
    case NodeShape::ParallelogramAlt:
    case NodeShape::Document:
    case NodeShape::Documents:
    case NodeShape::LinedDocument:
    case NodeShape::TaggedDocument:
    case NodeShape::Cloud:
    case NodeShape::HorizontalCylinder:
    case NodeShape::LinedCylinder:
    case NodeShape::Flag:
    case NodeShape::ManualInput:
    case NodeShape::InternalStorage:
    case NodeShape::StoredData:
    case NodeShape::Display:
        return pick(theme, 0x5B8FD0, 0x4F86CC);
    // Shapes not listed above, Rect among them, get the same pair as the Outline role.
    default:
        return pick(theme, 0x5E6878, 0x8A94A5);
    }
}

float round_half_away(float value) { return std::round(value); }

// Starts from the background and moves each channel a step per level: in dark themes 3.5% of the
// way to white (8.925 is 0.035 * 255), in light ones 8% of the way to `light_target`. At depth 1
// the dark red channel 18 becomes 26.295 and ends as 26; the light one goes from 247 to 236. Depth
// 0 gives the background.
Color layer_color(const theme::Theme& theme, unsigned depth)
{
    const auto start = background(theme);
    std::array<float, 3> channels{start.r * 255.f, start.g * 255.f, start.b * 255.f};
    constexpr std::array<float, 3> light_target{110.f, 120.f, 140.f};
    for (unsigned level = 0; level < depth; ++level) {
        for (std::size_t i = 0; i < channels.size(); ++i)
            channels[i] =
                is_dark(theme) ? 8.925f + 0.965f * channels[i] : 0.92f * channels[i] + 0.08f * light_target[i];
    }
    // Rounded after the last level, so that rounding errors do not add up over the depth.
    return {round_half_away(channels[0]) / 255.f, round_half_away(channels[1]) / 255.f,
            round_half_away(channels[2]) / 255.f, 1.f};
}

constexpr std::array<std::string_view, 10> palette_keys{
    "function", "string", "keyword", "number", "type", "property", "constant", "tag", "attribute", "variable.special",
};

// Wraps around past the last key: index 12 reads key 2, "keyword". A theme without a style for the
// key falls back to its text colour.
Color palette_color(const theme::Theme& theme, unsigned index)
{
    const auto style = theme.syntax_style(palette_keys[index % palette_keys.size()]);
    return ui::to_color(style ? style->color : theme.text);
}

// Scales the alpha the colour already has instead of replacing it: 0.8 with a factor of 0.5 gives
// 0.4.
Color scaled_alpha(const theme::Hsla& hsla, float factor)
{
    const auto color = ui::to_color(hsla);
    return color.with_alpha(color.a * factor);
}

}  // namespace

Color background(const theme::Theme& theme) { return pick(theme, 0x12141A, 0xF7F8FA); }

Color color(const theme::Theme& theme, const Role& role)
{
    using Kind = Role::Kind;
    switch (role.kind) {
    case Kind::Fill:
        return pick(theme, 0x171A21, 0xFFFFFF);
    case Kind::Outline:
        return pick(theme, 0x5E6878, 0x8A94A5);
    case Kind::Shape:
        return shape_color(theme, role.shape);
    case Kind::Edge:
        return pick(theme, 0x7C8596, 0x848D9E);
    case Kind::Layer:
        return layer_color(theme, role.index);
    case Kind::GroupBorder:
        return pick(theme, 0x2C323C, 0xD3D8E0);
    case Kind::GroupTitle:
    case Kind::Label:
        return pick(theme, 0x98A0AE, 0x5C6474);
    case Kind::Text:
        return pick(theme, 0xE6E9EF, 0x1E2330);
    case Kind::Activation:
        return scaled_alpha(theme.accent, 0.5f);
    case Kind::Note:
        return scaled_alpha(theme.modified, 0.18f);
    case Kind::GroupFill:
        // The same tints as one level of `layer_color`, as translucent overlays: white at 3.5%, or
        // 110, 120, 140 at 8%. Change both together if groups and layers are to match.
        return is_dark(theme) ? Color{1.f, 1.f, 1.f, 0.035f} : Color::rgb(0x6E788C).with_alpha(0.08f);
    case Kind::Palette:
        return palette_color(theme, role.index);
    case Kind::Transparent:
        return {0.f, 0.f, 0.f, 0.f};
    case Kind::ThemeBackground:
        return ui::to_color(theme.editor_background);
    }
    // The switch names each kind and has no default, so this is reached only with a value outside
    // the enum.
    return {};
}

framework::Font font(bool bold)
{
    return {{"Figtree"},
            bold ? framework::FontWeight::Semibold : framework::FontWeight::Medium,
            framework::FontStyle::Normal};
}

}  // namespace orv::markdown::mermaid::style
