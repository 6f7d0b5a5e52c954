#pragma once
// Byte-wise helpers for ASCII protocol text: environment lists, host names, tool output.

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Every piece between separators, empty ones included: "a::b" by ':' gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char separator);

// Lower-cases ASCII letters only; other bytes are kept.
std::string ascii_lower(std::string_view text);

} // namespace orv
