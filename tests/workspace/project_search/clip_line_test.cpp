/*
 * Checks how clip_line cuts a long line to an excerpt around a hit and shifts the highlight range
 * to match. Offsets are in bytes, going in and coming out. The first test runs a table of ASCII
 * lines, the second a line of multi-byte characters.
 */
#include "workspace/project_search/clip_line.h"

#include <gtest/gtest.h>

namespace orv::workspace::project_search {
namespace {

// Cycling letters make a shifted cut visible: a slice from byte 60 starts with 'i', one from byte
// 61 with 'j'.
std::string ascii_line(std::size_t length)
{
    std::string line;
    for (std::size_t i = 0; i < length; ++i)
        line += static_cast<char>('a' + i % 26);
    return line;
}

TEST(ClipLine, ExcerptsAndHighlightRanges)
{
    const std::string long_line = ascii_line(300);
    const std::string indented = std::string(8, ' ') + ascii_line(112);
    const std::string ellipsis = "\u2026";
    // The window runs from 40 bytes before the hit to 80 after it, held within the line. Hit
    // 100-105 gives 60 to 185, hence 125 bytes, and its highlight starts at 100 - 60 + 3 = 43, the
    // 3 being the bytes of the leading ellipsis. Hit 40-45 starts at 0, so no ellipsis shifts it.
    const struct {
        const char* name;
        std::string line;
        std::size_t start, end;
        Excerpt expected;
    } cases[] = {
        {"short line kept whole", "let x = 1;", 4, 5, {"let x = 1;", 4, 5}},
        {"long line cut on both sides", long_line, 100, 105, {ellipsis + long_line.substr(60, 125) + ellipsis, 43, 48}},
        {"hit near the start keeps the start", long_line, 40, 45, {long_line.substr(0, 125) + ellipsis, 40, 45}},
        {"hit near the end keeps the end", long_line, 280, 290, {ellipsis + long_line.substr(240), 43, 53}},
        {"indentation dropped", indented, 20, 23, {ascii_line(112), 12, 15}},
        {"hit inside the indentation keeps its blanks", indented, 3, 5, {std::string(5, ' ') + ascii_line(112), 0, 2}},
        {"hit past the line feed ends at the excerpt's end", "abc", 1, 9, {"abc", 1, 3}},
        {"empty hit on an empty line", "", 0, 0, {"", 0, 0}},
        {"exactly 160 bytes is short", ascii_line(160), 150, 155, {ascii_line(160), 150, 155}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clip_line(c.line, c.start, c.end), c.expected) << c.name;
}

TEST(ClipLine, WindowEdgesMoveToCharacterBoundaries)
{
    // Three-byte characters everywhere: the window widens to whole characters.
    std::string line;
    for (int i = 0; i < 100; ++i)
        line += "\u4e00";
    const auto excerpt = clip_line(line, 150, 153);
    const std::string ellipsis = "\u2026";
    // 150 - 40 = 110 moves back to 108; 153 + 80 = 233 moves on to 234.
    EXPECT_EQ(excerpt.text, ellipsis + line.substr(108, 126) + ellipsis);
    // Measured from the moved edge, 108, not from 110: the highlight is 45 to 48.
    EXPECT_EQ(excerpt.highlight_start, 150 - 108 + 3);
    EXPECT_EQ(excerpt.highlight_end, 153 - 108 + 3);
}

}  // namespace
}  // namespace orv::workspace::project_search
