#pragma once
// What stands for one block when a place in it is carried across a re-parse: its plain text with
// the parts that belong to each drawn text and picture, the arithmetic of lines drawn at
// different heights, and carrying a position through an edit.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/diagrams.h"
#include "markdown/document.h"
#include "markdown/render/inlines.h"
#include "markdown/selectable/selectable.h"
#include "sequence_diff/sequence_diff.h"

namespace orv::markdown {

// The bytes [start, end) of a block's text that one drawn text element shows.
struct TextPiece {
    AnchorKey key;
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

struct BlockAnchorText {
    std::string text;
    std::vector<TextPiece> pieces;  // sorted by start
    std::vector<VisualAnchorSegment> segments;
    std::optional<LineWeights> line_weights;  // only a diagram has them
    friend bool operator==(const BlockAnchorText&, const BlockAnchorText&) = default;
};

enum class AnchorUnits { Lines, Characters };

// `first` and `last`: the block is the first or the last top-level block of its document.
[[nodiscard]] BlockAnchorText block_anchor_text(const Block& block,
                                                const std::optional<std::filesystem::path>& base_dir, bool first,
                                                bool last, const StatusMap* statuses);

// Characters are Unicode scalar values; lines are the pieces between "\n", none after a final one.
[[nodiscard]] std::size_t scroll_anchor_unit_count(AnchorUnits units, std::string_view text);
// The byte where unit `unit` starts, the text's end when it has fewer units.
[[nodiscard]] std::size_t unit_start(AnchorUnits units, std::string_view text, std::size_t unit);
// How many units start before the byte: characters, or "\n" for lines.
[[nodiscard]] std::size_t units_before(AnchorUnits units, std::string_view text, std::size_t byte);

struct LineAnchor {
    std::size_t line = 0;
    float fraction = 0;
    friend bool operator==(const LineAnchor&, const LineAnchor&) = default;
};

// The line under `offset` pixels into a block `height` tall, and how far into it; none for unusable
// weights (none, or a sum that is not a finite positive number).
[[nodiscard]] std::optional<LineAnchor> weighted_line_anchor(const LineWeights& weights, float height, float offset);
// The inverse, as a part of the block's height from 0 to 1; 1 for a line past the last.
[[nodiscard]] std::optional<float> weighted_line_position(const LineWeights& weights, std::size_t line, float height,
                                                          float fraction);
// The segment's weights, with the rows' measured weights in their place when the element measured
// as many; none without segment weights.
[[nodiscard]] std::optional<LineWeights> visual_line_weights(const std::optional<LineWeights>& segment_weights,
                                                             const std::optional<AnchorGeometry>& geometry);

// Where a position of the old sequence lands in the new one: the end of a deleted range at the
// deletion point, an insertion point after the inserted text, a replaced position after the
// replacement (both before the new text with `before_new_text`, as a selection's right end
// goes), and a position no operation claims at the new length.
[[nodiscard]] std::size_t map_position(std::span<const sequence_diff::Op> ops, std::size_t position,
                                       std::size_t new_length, bool before_new_text = false);

struct RebasedOffset {
    std::size_t character = 0;
    std::size_t byte = 0;
    friend bool operator==(const RebasedOffset&, const RebasedOffset&) = default;
};

// Carries a byte offset of `old_text` into `new_text` through their character diff; none when the
// offset is not a character boundary of the old text.
[[nodiscard]] std::optional<RebasedOffset> rebase_text_offset(std::string_view old_text, std::string_view new_text,
                                                              std::size_t byte);

// The characters of a text, an ill-formed byte sequence standing as one U+FFFD.
[[nodiscard]] std::u32string text_characters(std::string_view text);

}  // namespace orv::markdown
