#pragma once
// Finds the file references (a path, a line and an optional column) in pasted text such as a
// stack trace, compiler output or a list of path:line items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::workspace::trace_view {

struct RawRef {
    std::string path;                  // as written, trimmed; never empty, never ending in "."
    std::uint64_t line = 0;            // 1-based, never 0
    std::optional<std::uint64_t> col;  // 1-based; absent when none or 0 was given
    friend bool operator==(const RawRef&, const RawRef&) = default;
};

constexpr std::size_t max_references = 500;

// The references in order of first appearance, each once, at most `max_references`. Never fails;
// safe on any thread.
[[nodiscard]] std::vector<RawRef> parse_references(std::string_view text);

}  // namespace orv::workspace::trace_view
