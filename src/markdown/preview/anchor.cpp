/*
 * Reduces a block to plain text, pieces and line weights, and converts between pixels, lines,
 * characters and bytes so that a place in the block can be found again after its text changes.
 * weighted_line_anchor and weighted_line_position both go through line_heights, which is what
 * makes one the inverse of the other. rebase_text_offset turns a byte into a character index,
 * sends it through the diff with map_position and turns the result back into a byte. The functions
 * keep no state between calls.
 */
#include "markdown/preview/anchor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/utf8_text.h"
#include "markdown/preview/preview.h"

namespace orv::markdown {

namespace {

// A diagram's own segment lies inside the preview's paddings of its first and last blocks, and
// above the frame below the diagram's last row.
constexpr float diagram_frame_padding = 14;

// Gives nothing when the diagram has no anchor text, and block_anchor_text then falls back to the
// selection text. A diagram with text but no weights keeps the text alone, without a segment.
std::optional<BlockAnchorText> diagram_text(const Mermaid& block, bool first, bool last)
{
    auto diagram = diagram_anchor_text(block, first, last);
    if (!diagram)
        return std::nullopt;
    BlockAnchorText out;
    out.text = std::move(diagram->text);
    if (diagram->weights.empty())
        return out;
    out.line_weights = LineWeights{std::move(diagram->weights), diagram->top_padding, diagram->bottom_padding};
    // The block's weights keep the full paddings, while the segment's copy loses what lies outside
    // the diagram itself. For a block that is not last, a bottom padding of 20 becomes 20 - 0 - 14
    // = 6, and one of 10 stops at 0.
    auto segment_weights = *out.line_weights;
    segment_weights.top_padding -= first ? preview_top_padding : 0;
    segment_weights.bottom_padding =
        std::max(segment_weights.bottom_padding - (last ? preview_bottom_padding : 0) - diagram_frame_padding, 0.f);
    out.segments.push_back({AnchorKey{2, &block}, std::move(segment_weights), 0, out.text.size()});
    return out;
}

// What the selection text gives for the block alone, with its pictures.
BlockAnchorText builder_anchor_text(const Block& block, const std::optional<std::filesystem::path>& base_dir,
                                    const StatusMap* statuses)
{
    SelectionContentBuilder builder;
    builder.blocks(std::span<const Block>(&block, 1), statuses, base_dir, true);
    BlockAnchorText out;
    out.text = builder.text();
    for (const auto& [key, range] : builder.ranges())
        out.pieces.push_back({key, range.first, range.second});
    // The pieces are promised in order of start, so the order in which ranges() yields its keys
    // must not show through.
    std::sort(out.pieces.begin(), out.pieces.end(),
              [](const TextPiece& a, const TextPiece& b) { return a.start < b.start; });
    out.segments = builder.segments();
    return out;
}

// The height of each line, or none for unusable weights.
std::optional<std::vector<float>> line_heights(const LineWeights& weights, float height)
{
    if (weights.weights.empty())
        return std::nullopt;
    const float sum = std::accumulate(weights.weights.begin(), weights.weights.end(), 0.f);
    if (!std::isfinite(sum) || sum <= 0)
        return std::nullopt;
    // Paddings are fixed pixels, so only the remaining height is shared out by weight. Height 100,
    // paddings of 10 and 10 and weights 1, 2, 1 give a scale of 80 / 4 = 20 and, with the paddings
    // added to the outer lines, heights of 30, 40 and 30. When the paddings exceed the height, the
    // scale is 0 and only the outer lines keep any height.
    const float scale = std::max((height - weights.top_padding - weights.bottom_padding) / sum, 0.f);
    std::vector<float> heights;
    heights.reserve(weights.weights.size());
    for (const float weight : weights.weights)
        heights.push_back(std::max(weight, 0.f) * scale);
    heights.front() += weights.top_padding;
    heights.back() += weights.bottom_padding;
    return heights;
}

}  // namespace

BlockAnchorText block_anchor_text(const Block& block, const std::optional<std::filesystem::path>& base_dir, bool first,
                                  bool last, const StatusMap* statuses)
{
    if (const auto* diagram = std::get_if<Mermaid>(&block.value))
        if (auto text = diagram_text(*diagram, first, last))
            return std::move(*text);
    return builder_anchor_text(block, base_dir, statuses);
}

std::u32string text_characters(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // The loop counts on decode_utf8 reporting a length of at least 1, for ill-formed bytes
        // too.
        const auto c = decode_utf8(text, at);
        out.push_back(c.code_point);
        at += c.length;
    }
    return out;
}

std::size_t scroll_anchor_unit_count(AnchorUnits units, std::string_view text)
{
    if (units == AnchorUnits::Characters) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length)
            ++count;
        return count;
    }
    if (text.empty())
        return 0;
    // "a\nb" has one break and two lines; "a\nb\n" has two breaks and also two lines, because
    // nothing follows the last one.
    const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? breaks : breaks + 1;
}

std::size_t unit_start(AnchorUnits units, std::string_view text, std::size_t unit)
{
    std::size_t at = 0;
    if (units == AnchorUnits::Characters) {
        for (std::size_t passed = 0; passed < unit && at < text.size(); ++passed)
            at += decode_utf8(text, at).length;
        return std::min(at, text.size());
    }
    // In "a\nb" unit 1 starts at byte 2, and unit 2 finds no further break and gives the text's
    // size, 3.
    for (std::size_t passed = 0; passed < unit; ++passed) {
        const auto found = text.find('\n', at);
        if (found == std::string_view::npos)
            return text.size();
        at = found + 1;
    }
    return at;
}

std::size_t units_before(AnchorUnits units, std::string_view text, std::size_t byte)
{
    const auto head = text.substr(0, std::min(byte, text.size()));
    if (units == AnchorUnits::Lines)
        return static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    std::size_t count = 0;
    // Decoding reads the whole text, not the cut head, so a character that the byte falls inside
    // is measured in full and counts once: it starts before the byte.
    for (std::size_t at = 0; at < head.size(); at += decode_utf8(text, at).length)
        ++count;
    return count;
}

std::optional<LineAnchor> weighted_line_anchor(const LineWeights& weights, float height, float offset)
{
    const auto heights = line_heights(weights, height);
    if (!heights)
        return std::nullopt;
    const float y = std::clamp(offset, 0.f, std::max(height, 0.f));
    // Lines without height at the end can't hold an offset, so the search stops at the last line
    // that has some. That line also takes an offset at the very bottom.
    std::optional<std::size_t> last_useful;
    for (std::size_t k = heights->size(); k-- > 0;) {
        if ((*heights)[k] > 0) {
            last_useful = k;
            break;
        }
    }
    if (!last_useful)
        return std::nullopt;
    float passed = 0;
    for (std::size_t k = 0; k <= *last_useful; ++k) {
        const float line = (*heights)[k];
        if (line <= 0)
            continue;
        if (y < passed + line || k == *last_useful)
            return LineAnchor{k, std::clamp((y - passed) / line, 0.f, 1.f)};
        passed += line;
    }
    return std::nullopt;
}

std::optional<float> weighted_line_position(const LineWeights& weights, std::size_t line, float height, float fraction)
{
    const auto heights = line_heights(weights, height);
    if (!heights)
        return std::nullopt;
    // The sum can differ from `height`: paddings of 60 and 60 in a block 100 tall add up to 120.
    // Dividing by the sum keeps the result a share of the same lines that were added up.
    const float total = std::accumulate(heights->begin(), heights->end(), 0.f);
    if (!std::isfinite(total) || total <= 0)
        return std::nullopt;
    if (line >= heights->size())
        return 1.f;
    const float above = std::accumulate(heights->begin(), heights->begin() + static_cast<std::ptrdiff_t>(line), 0.f);
    const float inside = std::clamp(fraction, 0.f, 1.f) * std::max((*heights)[line], 0.f);
    return std::clamp((above + inside) / total, 0.f, 1.f);
}

std::optional<LineWeights> visual_line_weights(const std::optional<LineWeights>& segment_weights,
                                               const std::optional<AnchorGeometry>& geometry)
{
    if (!segment_weights)
        return std::nullopt;
    auto out = *segment_weights;
    // Measured rows replace the weights index by index, so a different count would shift them onto
    // the wrong lines. The paddings stay the segment's own.
    if (geometry && geometry->row_weights && !geometry->row_weights->empty() &&
        geometry->row_weights->size() == segment_weights->weights.size())
        out.weights = *geometry->row_weights;
    return out;
}

// The first operation that claims the position decides, so `ops` must be in text order. An equal
// run leaves its end to the operation after it: from "abcd" to "abXcd", position 2 passes the
// first run and reaches the insertion, giving 3, or 2 with `before_new_text`. Position 4 is
// claimed by none and gives the new length, 5.
std::size_t map_position(std::span<const sequence_diff::Op> ops, std::size_t position, std::size_t new_length,
                         bool before_new_text)
{
    using sequence_diff::OpKind;
    for (const auto& op : ops) {
        const auto start = op.old_start;
        const auto end = op.old_start + op.old_length;
        const auto around = before_new_text ? op.new_start : op.new_start + op.new_length;
        switch (op.kind) {
        case OpKind::Equal:
            if (start <= position && position < end)
                return op.new_start + (position - start);
            break;
        case OpKind::Delete:
            if (start <= position && position <= end)
                return op.new_start;
            break;
        case OpKind::Insert:
            if (position == start)
                return around;
            break;
        case OpKind::Replace:
            if (start <= position && position <= end)
                return around;
            break;
        }
    }
    return new_length;
}

std::optional<RebasedOffset> rebase_text_offset(std::string_view old_text, std::string_view new_text, std::size_t byte)
{
    if (byte > old_text.size())
        return std::nullopt;
    // Walking the characters tells a boundary inside an ill-formed sequence too.
    std::size_t character = 0;
    std::size_t at = 0;
    while (at < byte) {
        at += decode_utf8(old_text, at).length;
        ++character;
    }
    // Stepping past the byte means that it lies inside a character.
    if (at != byte)
        return std::nullopt;
    const auto old_chars = text_characters(old_text);
    const auto new_chars = text_characters(new_text);
    const auto ops = sequence_diff::diff_characters(old_chars, new_chars);
    // From "ab" to "éab", byte 1 is character 1, which maps to character 2 and so to byte 3, as
    // "é" takes two bytes.
    const auto mapped = map_position(ops, std::min(character, old_chars.size()), new_chars.size());
    return RebasedOffset{mapped, unit_start(AnchorUnits::Characters, new_text, mapped)};
}

}  // namespace orv::markdown
