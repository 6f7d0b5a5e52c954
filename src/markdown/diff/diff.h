#pragma once
// Two versions of a Markdown file compared block by block, for reviewing a changed file as
// rendered text: a block is unchanged when its source lines hold the same words in the same
// order, however they are wrapped or indented.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/element.h"
#include "framework/window.h"
#include "markdown/document.h"
#include "markdown/render/inlines.h"

namespace orv::markdown {

// Half-open ranges of top-level block indices. The old ranges of equal, delete and replace
// operations tile the old blocks; the new ranges of equal, insert and replace ones the new blocks.
struct BlockOp {
    enum class Kind : std::uint8_t { Equal, Delete, Insert, Replace };
    Kind kind = Kind::Equal;
    std::pair<std::size_t, std::size_t> old_range;
    std::pair<std::size_t, std::size_t> new_range;
    friend bool operator==(const BlockOp&, const BlockOp&) = default;
};

struct BlockDiff {
    Doc old_doc;
    Doc new_doc;
    std::vector<BlockOp> ops;
};

// The words of each top-level block's source lines joined by single spaces; empty for a block
// whose first line lies beyond the text.
[[nodiscard]] std::vector<std::string> block_keys(std::string_view text, const Doc& doc);

// Parses both texts without root folders, sharing the caller's highlights, and compares their
// blocks' keys. A wholesale change is one replacement, so the work stays bounded on any input.
[[nodiscard]] BlockDiff block_diff(std::string_view old_text, std::string_view new_text,
                                   const std::shared_ptr<HighlightCache>& highlight_cache);

// The style of Markdown in the review view, from the window's settings: no statuses, no preview,
// no layout record, no base folder and no known width. `scope` names the view's row.
[[nodiscard]] Style review_style(framework::Window& window, std::string scope);

// A comment or a description as rendered Markdown, in a column that inherits its text size and
// colour. The documents of recent texts are kept, so a text drawn every frame is parsed once.
[[nodiscard]] framework::AnyElement render_markdown_text(std::string_view text, std::string scope,
                                                         framework::Window& window);

// One element per top-level block of [start, end) of the document, clamped to its blocks. The
// document must outlive the elements (see `keeping`).
[[nodiscard]] std::vector<framework::AnyElement> render_doc_range(const Doc& doc, std::size_t start, std::size_t end,
                                                                  std::string scope, framework::Window& window);

// The child, drawn as it is, keeping `owner` alive as long as it lives: for the elements of a
// document's blocks, which point into the document.
[[nodiscard]] framework::AnyElement keeping(std::shared_ptr<const void> owner, framework::AnyElement child);

}  // namespace orv::markdown
