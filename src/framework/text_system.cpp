/*
 * Holds the parts of text handling that need no shaper: fallbacks for the optional TextSystem
 * calls, conversion between UTF-8 and UTF-16 offsets, and caret lookups in a ShapedLine. The
 * lookups rely on the carets being sorted by byte offset, while their x positions may run in
 * either direction.
 */
#include "framework/text_system.h"

#include <algorithm>
#include <cmath>

namespace orv::framework {

Result<void> TextSystem::add_font(std::span<const std::byte>) { return fail("this text system takes no fonts"); }

// Shapes the text as one run covering all of it and keeps only the width; a null line counts as
// width 0.
float TextSystem::line_width(std::string_view text, const Font& font, float size)
{
    const TextRun run{text.size(), font, {}, {}, {}};
    const auto line = shape_line(text, size, std::span(&run, 1));
    return line ? line->width : 0.f;
}

std::optional<std::string> TextSystem::resolved_font_family(const Font&) { return std::nullopt; }

std::vector<std::size_t> TextSystem::wrap_runs(std::string_view text, float size, std::span<const TextRun> runs,
                                               float width)
{
    return wrap_line(text, runs.empty() ? Font{} : runs.front().font, size, width);
}

// In "a😀b" the emoji takes UTF-16 units 1 and 2 and bytes 1 to 4. Index 2 falls inside the pair
// and gives byte 1; index 3 gives byte 5.
std::size_t utf16_to_byte(std::string_view text, std::size_t utf16_index)
{
    std::size_t byte = 0, units = 0;
    while (byte < text.size()) {
        const auto decoded = decode_utf8(text, byte);
        const std::size_t width = decoded.code_point > 0xffff ? 2 : 1;
        if (units + width > utf16_index)
            return byte;
        units += width;
        byte += decoded.length;
    }
    return text.size();
}

// A byte index inside a character counts that character in full: byte 2 of "a😀b" gives 3 units.
std::size_t byte_to_utf16(std::string_view text, std::size_t byte_index)
{
    std::size_t byte = 0, units = 0;
    byte_index = std::min(byte_index, text.size());
    while (byte < byte_index) {
        const auto decoded = decode_utf8(text, byte);
        units += decoded.code_point > 0xffff ? 2 : 1;
        byte += decoded.length;
    }
    return units;
}

std::size_t utf16_length(std::string_view text) { return byte_to_utf16(text, text.size()); }

// Finds the first caret past the index and steps back one. With carets at bytes 0, 1 and 5, index
// 3 takes the x of byte 1.
float ShapedLine::x_for_index(std::size_t index) const
{
    if (carets.empty())
        return 0;
    const auto after = std::upper_bound(carets.begin(), carets.end(), index,
                                        [](std::size_t i, const auto& caret) { return i < caret.first; });
    return after == carets.begin() ? carets.front().second : std::prev(after)->second;
}

std::size_t ShapedLine::closest_index_for_x(float x) const
{
    if (carets.empty())
        return 0;
    // On a tie the earlier caret wins: halfway between carets 0 and 1, the answer is 0.
    const auto best = std::min_element(carets.begin(), carets.end(), [x](const auto& a, const auto& b) {
        return std::abs(a.second - x) < std::abs(b.second - x);
    });
    return best->first;
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const
{
    if (x < 0 || x >= width || carets.size() < 2)
        return std::nullopt;
    // The character whose caret span holds x.
    for (std::size_t i = 0; i + 1 < carets.size(); ++i) {
        const float a = carets[i].second, b = carets[i + 1].second;
        // In right-to-left text the next caret lies further left, hence the min and max. The span
        // is half-open, so a shared edge belongs to one character.
        if (x >= std::min(a, b) && x < std::max(a, b))
            return carets[i].first;
    }
    return std::nullopt;
}

}  // namespace orv::framework
