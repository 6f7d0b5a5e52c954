#pragma once
// A row's label with the characters that the query hit emphasised.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/picker/filter.h"
#include "workspace/picker/item.h"

namespace orv::workspace::picker {

// One emphasised character: its bytes in the label, drawn bold in the theme's accent colour;
// size, family and the row's own text colour stay as they are.
struct HighlightRun {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view color_key = "text_accent";
    std::uint16_t font_weight = 700;
    friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

struct StyledLabel {
    std::string text;
    std::vector<HighlightRun> runs;  // one per hit character, in text order, never merged
};

// Positions are ascending character indices; those at or past the label's end are ignored.
[[nodiscard]] StyledLabel highlighted_label(std::string_view label, std::span<const std::uint32_t> positions);

// The labels of the matches first … first + count - 1 (cut at the end of the list), each as
// highlighted_label styles it: a list styles only the rows it shows, not every match.
[[nodiscard]] std::vector<StyledLabel> highlighted_labels(std::span<const PickerItem> items,
                                                          std::span<const Match> matches, std::size_t first,
                                                          std::size_t count);

}  // namespace orv::workspace::picker
