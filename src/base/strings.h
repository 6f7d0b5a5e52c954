#pragma once
// Byte-wise helpers for ASCII protocol text: environment lists, host names, tool output.

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Every piece between separators, empty ones included: "a::b" by ':' gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char separator);
// The same pieces, as views into the text.
std::vector<std::string_view> split_views(std::string_view text, char separator);

enum class Empties { Keep, Drop };
// The records of a text each ended by `terminator` (the last may lack it); a final terminator
// makes no empty last record: "a\0\0b\0" by '\0' gives "a", "", "b", or "a", "b" without empties.
std::vector<std::string_view> terminated_records(std::string_view text, char terminator, Empties empties);

// The lines of a text without their breaks: split at "\n", one "\r" before a "\n" dropped; a
// final "\n" makes no empty last line.
std::vector<std::string> line_texts(std::string_view text);

// The text with each CR LF pair made LF, in place; a lone CR stays.
std::string crlf_to_lf(std::string text);

// Lower-cases ASCII letters only; other bytes are kept.
std::string ascii_lower(std::string_view text);

// The value of a hex digit of either case, or -1 for any other byte.
int hex_digit_value(char c);

}  // namespace orv
