#pragma once
// The Markdown bodies of the diff view over the Markdown renderer: comment bodies and descriptions
// rendered in the review style, and the block diffs of rendered Markdown files.

#include <memory>

#include "diff_view/load.h"

namespace orv::diff_view {

// One set of bodies shares one cache of code-block highlights across its block diffs.
[[nodiscard]] std::shared_ptr<const MarkdownBodies> markdown_bodies();

}  // namespace orv::diff_view
