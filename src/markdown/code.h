#pragma once
// Fenced code into blocks: diagrams, code with cached highlight spans, and code blocks that show
// the current lines of a project file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "markdown/document.h"

namespace orv::markdown {

using LineRange = std::pair<std::uint64_t, std::uint64_t>;

// Linked files larger than this count as unreadable, as in project search.
inline constexpr std::size_t max_linked_file_bytes = 4 * 1024 * 1024;

// The spans of `code` in the named language, shared with the cache; never fails. An unknown or
// absent language gives an empty list, which is not stored. A null cache highlights every time.
[[nodiscard]] SharedSpans highlight(HighlightCache* cache, const std::optional<std::string>& lang,
                                    std::string_view code);

// The block for a fence that names a file. The file is read only when it lies inside one of the
// roots, symbolic links followed; every problem ends in `missing`.
[[nodiscard]] LinkedCode linked_code(std::span<const std::filesystem::path> roots, HighlightCache* cache,
                                     std::optional<std::string> lang, std::string file, std::optional<LineRange> range,
                                     std::string_view body, std::uint64_t line);

// One fenced code node: `lang` is the info string's first word, `meta` the rest.
[[nodiscard]] Block code_block(std::span<const std::filesystem::path> roots, HighlightCache* cache, std::string content,
                               std::optional<std::string_view> lang, std::optional<std::string_view> meta,
                               std::uint64_t line);

}  // namespace orv::markdown
