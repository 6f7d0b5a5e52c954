#pragma once
// Reading a place typed as "line" or "line:column". The window's go-to-line and language pickers
// are Workspace operations, declared with the Workspace and defined in goto_line.cpp.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::workspace {

// 1-based as typed; 0 is kept (it later counts as 1).
struct LineColumn {
    std::uint64_t line = 0;
    std::optional<std::uint64_t> column;
    friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// Surrounding white space is ignored; only the first two ":"-separated pieces count. A line that
// is not a plain decimal number (one optional "+") gives nothing; a bad column gives the line alone.
std::optional<LineColumn> parse_line_col(std::string_view text);

}  // namespace orv::workspace
