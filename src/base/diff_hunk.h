#pragma once
// One gutter range of an editor: lines that differ from the version in version control.

#include <cstdint>

namespace orv {

struct DiffHunk {
    enum class Kind : std::uint8_t { Added = 0, Modified = 1, Deleted = 2 };

    // 0-based rows of the current text, end exclusive. A deleted range is empty and sits on the
    // row that follows the removed lines.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    Kind kind = Kind::Added;

    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

}  // namespace orv
