#pragma once
// Small checks on UTF-8 text that configuration and theme files need before a parser sees them.

#include <string>
#include <string_view>
#include <vector>

namespace orv {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes Unicode white space (not only ASCII blanks) at the start, the end or both ends.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of Unicode white space, without empty ones.
std::vector<std::string_view> split_white_space(std::string_view text);

} // namespace orv
