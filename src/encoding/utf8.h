#pragma once
// UTF-8 text that arrives from disk or the clipboard: made valid before any matcher sees it,
// so that the regular-expression engine can skip its own checks.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::encoding {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD, one replacement per maximal ill-formed
// subpart; valid text is returned unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string bytes);

// Whether the byte at the offset starts a character (or is the end of the text).
[[nodiscard]] inline bool is_char_boundary(std::string_view text, std::size_t offset)
{
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

} // namespace orv::encoding
