#pragma once
// The style of an element: flex layout, box decoration and the inherited text style.

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.h"

namespace orv::framework {

// A length before layout: automatic, logical pixels, rems (the window's rem size) or a fraction
// of the parent's content box.
struct Length {
    enum class Unit { Auto, Px, Rems, Fraction };
    Unit unit = Unit::Auto;
    float value = 0;

    bool is_auto() const { return unit == Unit::Auto; }
    friend bool operator==(const Length&, const Length&) = default;
};

// Pixels of a length against a rem size and, for fractions, a basis; nothing for an automatic
// length or a fraction of an unknown (NaN) basis. Inline: layout asks it for every side of
// every box, several times a frame.
inline std::optional<float> resolve_length(const Length& length, float rem_size, float basis)
{
    switch (length.unit) {
    case Length::Unit::Px:
        return length.value;
    case Length::Unit::Rems:
        return length.value * rem_size;
    case Length::Unit::Fraction:
        return std::isnan(basis) ? std::nullopt : std::optional<float>(length.value * basis);
    case Length::Unit::Auto:
        return std::nullopt;
    }
    return std::nullopt;
}

inline Length px(float value) { return {Length::Unit::Px, value}; }
inline Length rems(float value) { return {Length::Unit::Rems, value}; }
inline Length fraction(float value) { return {Length::Unit::Fraction, value}; }
inline Length relative(float value) { return fraction(value); }
inline Length auto_length() { return {}; }

enum class FlexDirection { Row, Column };
enum class FlexWrap { NoWrap, Wrap };
enum class Align { Start, End, Center, Stretch };
enum class Justify { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position { Relative, Absolute };
enum class Overflow { Visible, Hidden, Scroll };
enum class CursorStyle { Arrow, IBeam, PointingHand, ResizeLeftRight, ResizeUpDown, OpenHand, ClosedHand };

enum class FontWeight { Thin = 100, Light = 300, Normal = 400, Medium = 500, Semibold = 600, Bold = 700 };
enum class FontStyle { Normal, Italic };
enum class WhiteSpace { Normal, NoWrap };
enum class TextOverflow { Clip, Ellipsis };
enum class TextAlign { Start, Center, End };

// An ordered list of font family names, shared rather than copied: every element of text and
// every run it is shaped in carries one, and a frame makes thousands of them.
class FontFamilies {
public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    FontFamilies() = default;
    FontFamilies(std::vector<std::string> names)
        : m_names(names.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(names)))
    {
    }
    FontFamilies(std::initializer_list<std::string> names) : FontFamilies(std::vector<std::string>(names)) {}

    const std::vector<std::string>& names() const { return m_names ? *m_names : none(); }
    operator const std::vector<std::string>&() const { return names(); }
    const_iterator begin() const { return names().begin(); }
    const_iterator end() const { return names().end(); }
    std::size_t size() const { return names().size(); }
    bool empty() const { return names().empty(); }
    const std::string& front() const { return names().front(); }
    const std::string& operator[](std::size_t index) const { return names()[index]; }

    friend bool operator==(const FontFamilies& a, const FontFamilies& b)
    {
        return a.m_names == b.m_names || a.names() == b.names();
    }
    friend bool operator==(const FontFamilies& a, const std::vector<std::string>& b) { return a.names() == b; }

private:
    static const std::vector<std::string>& none()
    {
        static const std::vector<std::string> empty;
        return empty;
    }

    std::shared_ptr<const std::vector<std::string>> m_names;
};

// An ordered list of families; the first one installed wins.
struct Font {
    FontFamilies families;
    FontWeight weight = FontWeight::Normal;
    FontStyle style = FontStyle::Normal;
    friend bool operator==(const Font&, const Font&) = default;
};

// Text properties inherited from the nearest ancestor that sets them.
struct TextStyle {
    std::optional<Color> color;
    std::optional<Length> size;
    std::optional<FontFamilies> families;
    std::optional<FontWeight> weight;
    std::optional<FontStyle> style;
    std::optional<float> line_height;  // a multiple of the size
    std::optional<WhiteSpace> white_space;
    std::optional<TextOverflow> overflow;
    std::optional<Color> underline;
    std::optional<TextAlign> align;  // of each line within the text's box

    bool empty() const
    {
        return !color && !size && !families && !weight && !style && !line_height && !white_space && !overflow &&
               !underline && !align;
    }
    // `over` wins where it sets a property.
    static TextStyle merged(const TextStyle& base, const TextStyle& over);
};

struct BoxShadow {
    Color color;
    Point offset;
    float blur = 0;
    float spread = 0;
    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// The medium drop shadow of popovers and tooltips.
inline std::vector<BoxShadow> medium_shadow()
{
    return {{Color::rgba(0x0000001a), {0, 4}, 6, -1}, {Color::rgba(0x0000001a), {0, 2}, 4, -2}};
}

// The large drop shadow of modals.
inline std::vector<BoxShadow> large_shadow()
{
    return {{Color::rgba(0x0000001a), {0, 10}, 15, -3}, {Color::rgba(0x0000001a), {0, 4}, 6, -4}};
}

struct Style {
    FlexDirection direction = FlexDirection::Column;
    FlexWrap wrap = FlexWrap::NoWrap;  // items that do not fit go on to further lines
    Position position = Position::Relative;
    Edges<Length> inset;  // for absolute positioning
    Length width, height;
    Length min_width, min_height;
    Length max_width, max_height;
    Edges<Length> margin, padding;
    Edges<float> border;
    Length column_gap, row_gap;
    Align align_items = Align::Stretch;
    std::optional<Align> align_self;
    Justify justify = Justify::Start;
    float flex_grow = 0;
    float flex_shrink = 1;
    Length flex_basis;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;

    std::optional<Color> background;
    Color border_color;
    Corners<float> corner_radii;
    std::vector<BoxShadow> shadows;
    std::optional<CursorStyle> cursor;
    float opacity = 1;
    TextStyle text;
};

}  // namespace orv::framework
