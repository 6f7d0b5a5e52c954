#pragma once
// Cuts a long line down to a readable excerpt around a hit.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::workspace::project_search {

struct Excerpt {
    std::string text;
    std::size_t highlight_start = 0;  // byte range of the hit inside `text`
    std::size_t highlight_end = 0;
    friend bool operator==(const Excerpt&, const Excerpt&) = default;
};

// `line` has no line feed; `start` and `end` are the hit's bytes relative to the line's start,
// `end` possibly beyond the line when the hit runs on past the line feed.
[[nodiscard]] Excerpt clip_line(std::string_view line, std::size_t start, std::size_t end);

}  // namespace orv::workspace::project_search
