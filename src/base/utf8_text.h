#pragma once
// UTF-8 for text that arrives from files, processes and the clipboard: decoding, validity and
// repair, and Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// One character of a UTF-8 text. An ill-formed sequence decodes as U+FFFD covering its
// maximal ill-formed subpart (at least one byte), so every byte belongs to one character.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = true;
};
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// Well-formed: no overlong forms, surrogates or values past U+10FFFF, nothing truncated.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal ill-formed subpart with one U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);
// The same for a text taken by value: valid text is handed back without a copy.
[[nodiscard]] std::string to_valid_utf8(std::string bytes);

// Whether the byte at the offset starts a character (or is the end of the text).
[[nodiscard]] inline bool is_char_boundary(std::string_view text, std::size_t offset)
{
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// The bytes of the UTF-8 sequence a lead byte begins, from the lead byte alone; 1 for a byte that
// begins none.
[[nodiscard]] std::size_t utf8_sequence_length(unsigned char lead);

// Whether the text is exactly one Unicode scalar value, well formed.
[[nodiscard]] bool is_single_character(std::string_view text);

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes Unicode white space (not only ASCII blanks) at the start, the end or both ends.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of Unicode white space, without empty ones.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace orv
