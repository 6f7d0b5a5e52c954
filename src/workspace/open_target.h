#pragma once
// Where an opened file puts its caret: a 1-based line with an optional 1-based column, or a
// range of byte offsets.

#include <cstdint>
#include <optional>
#include <variant>

namespace orv::workspace {

namespace target {
struct Line {
    std::uint64_t line = 1;
    std::optional<std::uint64_t> column;
    friend bool operator==(const Line&, const Line&) = default;
};
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
};
}  // namespace target

using OpenTarget = std::variant<target::Line, target::Range>;

}  // namespace orv::workspace
