#pragma once
// Shaping and measuring text. Offsets are UTF-8 byte indices into the shaped text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8_text.h"
#include "framework/geometry.h"
#include "framework/style.h"

namespace orv::framework {

// One face at one pixel size, as the shaper chose it.
enum class FontId : std::uint32_t {};

struct FontMetrics {
    float ascent = 0;
    float descent = 0;
    float line_height = 0;  // ascent + descent + leading
    float cell_width = 0;   // advance of "m": the cell of a monospace font
};

// A styled stretch of a line: `length` bytes in one font and colour.
struct TextRun {
    std::size_t length = 0;
    Font font;
    Color color;
    std::optional<Color> underline;
    std::optional<Color> background;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct ShapedGlyph {
    std::uint32_t id = 0;
    Point position;  // x from the line start, y from the baseline
    std::size_t byte_index = 0;
};

struct ShapedRun {
    FontId font{};
    std::size_t source_run = 0;  // index of the TextRun it renders
    Color color;                 // that run's colour
    std::vector<ShapedGlyph> glyphs;
};

// One line of text laid out in logical order, with visual x positions.
struct ShapedLine {
    std::string text;
    float font_size = 0;
    float width = 0;
    float ascent = 0;
    float descent = 0;
    std::vector<ShapedRun> runs;
    // Caret positions: every valid cursor byte offset with its x, in byte order.
    std::vector<std::pair<std::size_t, float>> carets;

    // The x of the caret at a byte offset (the nearest valid caret at or before it).
    float x_for_index(std::size_t index) const;
    // The caret offset closest to x.
    std::size_t closest_index_for_x(float x) const;
    // The byte offset of the character under x, or nothing beyond the line's end.
    std::optional<std::size_t> index_for_x(float x) const;
};

class TextSystem {
public:
    virtual ~TextSystem() = default;

    virtual FontMetrics metrics(const Font& font, float size) = 0;
    // Shapes one line (no line breaks inside) in the given runs; the runs cover the text.
    virtual std::shared_ptr<const ShapedLine> shape_line(std::string_view text, float size,
                                                         std::span<const TextRun> runs) = 0;
    // The width shape_line gives one line in one font, without the glyphs and carets it builds.
    virtual float line_width(std::string_view text, const Font& font, float size);
    // Byte offsets at which a text wraps to fit `width`, in order, without 0 and the end.
    virtual std::vector<std::size_t> wrap_line(std::string_view text, const Font& font, float size, float width) = 0;
    // The same for a text in runs of several fonts (the runs cover the text, no line breaks inside).
    // This one measures every run in the first run's font.
    virtual std::vector<std::size_t> wrap_runs(std::string_view text, float size, std::span<const TextRun> runs,
                                               float width);
    // Ends a frame; shaped lines not used for a while are forgotten, within a bound.
    virtual void end_frame() = 0;
    // Makes the families of a TrueType or OpenType file's bytes available by name.
    [[nodiscard]] virtual Result<void> add_font(std::span<const std::byte> bytes);
    // The family the shaper actually draws the font with, once its list and the installed
    // fonts have been matched; nothing when that cannot be told.
    virtual std::optional<std::string> resolved_font_family(const Font& font);
};

// UTF-16 and UTF-8 offsets of one text. A UTF-16 index inside a surrogate pair maps to the
// start of its character; indices past the end are capped.
std::size_t utf16_to_byte(std::string_view text, std::size_t utf16_index);
std::size_t byte_to_utf16(std::string_view text, std::size_t byte_index);
std::size_t utf16_length(std::string_view text);

}  // namespace orv::framework
