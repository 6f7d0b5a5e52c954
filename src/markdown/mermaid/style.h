#pragma once
// How a diagram looks: the colour of each role a drawing primitive carries, resolved against the
// current theme at every paint, the diagram background and the diagram font.

#include <cstdint>

#include "framework/geometry.h"
#include "framework/style.h"
#include "markdown/mermaid/parse.h"
#include "theme.h"

namespace orv::markdown::mermaid::style {

// The symbolic colour of a primitive. `shape` is read only by `Shape`, `index` only by `Layer`
// (a nesting depth) and `Palette` (a position in the palette keys).
struct Role {
    enum class Kind : std::uint8_t {
        Fill,
        Outline,
        Shape,
        Edge,
        Layer,
        GroupBorder,
        GroupTitle,
        Text,
        Label,
        Activation,
        Note,
        GroupFill,
        Palette,
        Transparent,
        ThemeBackground,
    };
    Kind kind = Kind::Fill;
    parse::NodeShape shape = parse::NodeShape::Rect;
    unsigned index = 0;

    static Role of(Kind kind) { return {kind, parse::NodeShape::Rect, 0}; }
    static Role Shape(parse::NodeShape shape) { return {Kind::Shape, shape, 0}; }
    static Role Layer(unsigned depth) { return {Kind::Layer, parse::NodeShape::Rect, depth}; }
    static Role Palette(unsigned index) { return {Kind::Palette, parse::NodeShape::Rect, index}; }
    friend bool operator==(const Role&, const Role&) = default;
};

framework::Color background(const theme::Theme& theme);
// Never asked for `ThemeBackground`, which the painter takes from the editor background.
framework::Color color(const theme::Theme& theme, const Role& role);
framework::Font font(bool bold);

}  // namespace orv::markdown::mermaid::style
