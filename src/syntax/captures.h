#pragma once
// Highlighting in two steps: the captures of a grammar's query over a parse tree become keyed
// spans (from the main text and its embedded languages), then the nested, overlapping spans
// flatten into one sorted list of non-overlapping spans that a view paints directly.

#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/offset.h"
#include "syntax/grammar.h"
#include "syntax/predicates.h"

namespace orv::syntax {

struct CaptureSpan {
    std::string_view key;  // shared with the grammar, never copied
    ByteOffset start = 0;
    ByteOffset end = 0;
    std::uint32_t order = 0;  // among identical ranges, smaller wins
    std::uint8_t depth = 0;   // 0 for the main text, 1 for an injection, 2 for one inside it; larger wins
};

// Sorted by start, non-overlapping, never empty; two adjacent spans never share a key.
struct HighlightSpan {
    std::string_view key;
    ByteOffset start = 0;
    ByteOffset end = 0;
    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

struct CaptureRange {
    ByteOffset start = 0;  // in the layer's own text
    ByteOffset end = 0;
    ByteOffset offset = 0;  // added to every span to give buffer offsets
    std::uint8_t depth = 0;
};

// Appends the spans of one layer whose node texts come from `text_of`.
void collect_captures(const Grammar& grammar, TSNode root, CaptureRange range, const NodeTextReader& text_of,
                      std::vector<CaptureSpan>& output);

// Appends the spans of one layer whose text is `text`.
void collect_captures_text(const Grammar& grammar, TSNode root, ByteOffset range_start, ByteOffset range_end,
                           ByteOffset offset, std::string_view text, std::uint8_t depth,
                           std::vector<CaptureSpan>& output);

// The flat list of the spans, clipped to [range_start, range_end).
std::vector<HighlightSpan> flatten(std::vector<CaptureSpan> spans, ByteOffset range_start, ByteOffset range_end);

}  // namespace orv::syntax
