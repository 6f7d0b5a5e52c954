#pragma once
// Visual order of mixed-direction lines, after the Unicode Bidirectional Algorithm.

#include <cstddef>
#include <string_view>
#include <vector>

namespace orv::editor::display::bidi {

// Whether a text holds a right-to-left letter, an Arabic number or an explicit direction
// control, so that its visual order may differ from its logical order. ASCII is skipped.
bool needs_bidi(std::string_view text);

enum class RunDirection { LeftToRight, RightToLeft };

// One directional run in byte terms, relative to the text's start.
struct VisualRun {
    std::size_t byte_start = 0;
    std::size_t byte_end = 0;
    RunDirection direction = RunDirection::LeftToRight;
    friend bool operator==(const VisualRun&, const VisualRun&) = default;
};

// The runs of a text (one line without its break): paragraphs in text order, each taking its
// direction from its first strong character, and the runs of each paragraph in visual order.
std::vector<VisualRun> visual_runs(std::string_view text);

// One run of a line's layout, with its columns in logical and in visual order.
struct BidiRun {
    std::size_t byte_start = 0;
    std::size_t byte_end = 0;
    std::size_t logical_start = 0;
    std::size_t logical_end = 0;
    std::size_t visual_start = 0;
    std::size_t visual_end = 0;
    bool right_to_left = false;
    friend bool operator==(const BidiRun&, const BidiRun&) = default;
};

struct BidiLayout {
    std::vector<BidiRun> runs;       // visual order, tiling the visual columns from 0
    std::vector<std::size_t> order;  // indices of `runs` by byte_start

    // The run holding a byte offset relative to the line start: the last whose start is at or
    // before it; nothing for a layout without runs.
    const BidiRun* run_at(std::size_t byte) const;
};

}  // namespace orv::editor::display::bidi
