#pragma once
// Markdown source into the document model: CommonMark with the GitHub extensions and front
// matter, the note syntax, embedded HTML converted to Markdown, and request references.

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "markdown/document.h"

namespace orv::markdown {

// Never fails and runs on any thread. `roots` are the folders in which embedded images and linked
// files are looked up, in order; the cache is shared with the caller's later parses.
[[nodiscard]] Doc parse_with_roots(std::string_view text, const std::shared_ptr<HighlightCache>& cache,
                                   std::span<const std::filesystem::path> roots);

}  // namespace orv::markdown
