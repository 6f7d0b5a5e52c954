#pragma once
// One block of a Markdown document as one element: the box around its text (margins, borders,
// backgrounds, icons, sizes and colours), its nested blocks, and the layouts it records for
// keeping the scroll position. Nothing is kept between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/element.h"
#include "framework/window.h"
#include "markdown/document.h"
#include "markdown/render/inlines.h"

namespace orv::markdown {

// `block` must outlive the element, which names its texts by their addresses. `path` is the
// block's index path ("3", "3.1"); `depth` 0 for a top-level block; `first` only for the first
// block the caller shows.
[[nodiscard]] framework::AnyElement render_block_at(const Block& block, const Style& style, std::string_view path,
                                                    std::size_t depth, bool first, framework::Window& window);

// Wraps the element so that, once laid out, its bounds (and the geometry) are stored under the key
// in the style's layout record; the element alone when there is no record.
[[nodiscard]] framework::AnyElement record_layout(framework::AnyElement element, AnchorKey key,
                                                  std::optional<AnchorGeometry> geometry, const Style& style);

// The runs of highlighted code: every byte once, a span clipped to what earlier spans left, and
// a key the theme lacks drawn plain.
[[nodiscard]] std::vector<framework::RichRun> code_runs(std::string_view text, const SpanList* spans,
                                                        const Style& style);

// One weight per column, each the longest cell text of the column in characters, from 3 to 40.
[[nodiscard]] std::vector<std::size_t> column_weights(const Table& table);

// A callout's title as shown: its own, else its kind with the first letter in upper case.
[[nodiscard]] std::string callout_title(const Callout& callout);

// The block's text as one plain string, for the kinds drawn as plain text.
[[nodiscard]] std::string block_plain_text(const Block& block);

}  // namespace orv::markdown
