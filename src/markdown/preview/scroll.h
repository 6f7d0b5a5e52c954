#pragma once
// Keeps the reader's place while the preview re-parses: before a new document is shown, what lies
// at the view's top edge (a block, a character or line of it, and how far into it) is carried
// through the edit into the new blocks; once they are laid out, the exact place is measured and
// scrolled to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/geometry.h"
#include "framework/list_state.h"
#include "markdown/document.h"
#include "markdown/preview/anchor.h"
#include "markdown/render/inlines.h"
#include "sequence_diff/sequence_diff.h"

namespace orv::markdown {

// How a place inside a picture is held: at a weighted position, below a measured row, or not at all.
enum class VisualMode : std::uint8_t { Weighted = 0, MeasuredRow = 1, None = 2 };

// The place at the top edge, taken on the old document.
struct ScrollAnchor {
    std::string text;
    std::optional<LineWeights> line_weights;
    bool text_anchor = false;
    float text_distance = 0;  // from the top of the anchored text line down to the top edge
    VisualMode visual_mode = VisualMode::None;
    float visual_offset = 0;  // pixels when weighted, natural units below the row when measured
    std::size_t text_offset = 0;
    std::size_t unit_offset = 0;
    float fraction = 0;
    float pixel_offset = 0;
    float height = 0;
    AnchorUnits units = AnchorUnits::Characters;
    bool visual = false;
};

struct TextRestoration {
    AnchorKey key;
    std::string text;
    std::size_t index = 0;
    float distance = 0;
    friend bool operator==(const TextRestoration&, const TextRestoration&) = default;
};

struct VisualRestoration {
    AnchorKey key;
    std::optional<LineWeights> line_weights;
    VisualMode mode = VisualMode::Weighted;
    float offset = 0;
    std::size_t line = 0;
    float fraction = 0;
    friend bool operator==(const VisualRestoration&, const VisualRestoration&) = default;
};

// The place carried into the new document.
struct RebasedScrollAnchor {
    std::optional<TextRestoration> text;
    std::optional<VisualRestoration> visual;
    std::optional<LineWeights> line_weights;
    // The old pixel offset, when the new block is the old one unchanged; it holds only at `height`.
    std::optional<float> kept_offset;
    std::size_t unit = 0;
    std::size_t unit_count = 0;
    float fraction = 0;
    float height = 0;  // the item height the anchor was worked out for

    // The place's offset inside an item `item_height` tall, from the unit and its fraction.
    float pixel_offset(float item_height) const;
    friend bool operator==(const RebasedScrollAnchor&, const RebasedScrollAnchor&) = default;
};

struct PendingScrollRestoration {
    RebasedScrollAnchor anchor;
    std::uint64_t generation = 0;
    framework::ListOffset scroll_top;  // as the list was left with it
};

struct RebasedScrollTop {
    framework::ListOffset top;
    std::optional<RebasedScrollAnchor> anchor;
};

// What stands for a top-level block of a document; the flags say whether it is the first or last.
using BlockTextOf = std::function<BlockAnchorText(const Block& block, bool first, bool last)>;
// The bounds of a list item as the last frame laid it out.
using ItemBoundsOf = std::function<std::optional<framework::Bounds>(std::size_t item)>;

// The old document as the preview last painted it.
struct ShownDocument {
    std::string_view text;
    const Doc& doc;
    framework::ListOffset scroll_top;
    ItemBoundsOf item_bounds;
    const TextLayouts* text_layouts = nullptr;
    const VisualLayouts* visual_layouts = nullptr;
    BlockTextOf block_text;
};

// `ops` is the byte diff of the old text against `new_text`. Changes nothing.
[[nodiscard]] RebasedScrollTop rebase_scroll_top(const ShownDocument& shown, std::string_view new_text,
                                                 const Doc& new_doc, std::span<const sequence_diff::Op> ops);

// The new document after a frame laid it out.
struct LaidOutDocument {
    std::uint64_t generation = 0;
    bool following = false;
    framework::ListState& list;
    const TextLayouts* text_layouts = nullptr;
    const VisualLayouts* visual_layouts = nullptr;
};

enum class Restored { Nothing, Dropped, Waiting, Scrolled };

// Scrolls the list to the pending place once it can be measured, and empties the slot; drops it
// when it no longer applies. On `Scrolled` the caller draws again.
Restored finish_scroll_restoration(std::optional<PendingScrollRestoration>& pending, const LaidOutDocument& shown);

// Every line number in the block and the blocks inside it set to 0, so that equal blocks at
// different places compare equal.
void normalize_block_anchor(Block& block);

[[nodiscard]] std::optional<TextRestoration> text_layout_restoration(float distance, const BlockAnchorText& block,
                                                                     std::size_t byte);
[[nodiscard]] std::optional<VisualRestoration> visual_layout_restoration(float fraction, float offset,
                                                                         const BlockAnchorText& block, std::size_t byte,
                                                                         VisualMode mode);

}  // namespace orv::markdown
