#pragma once
// Where a caret goes: pure functions over a buffer and a byte offset. Offsets passed in lie on
// character boundaries within the text, and so do the results.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace orv::text {
class Buffer;
}

namespace orv::text::movement {

enum class CharClass : std::uint8_t { Whitespace = 0, Word = 1, Punctuation = 2 };

// White_Space first, then Alphabetic, the numeric categories or the underscore, else punctuation.
CharClass char_class(char32_t c);

// The word, or run of one class, around an offset; never crosses a line feed.
std::pair<std::size_t, std::size_t> word_range(const Buffer& buffer, std::size_t offset);
std::size_t next_word_end(const Buffer& buffer, std::size_t offset);
std::size_t previous_word_start(const Buffer& buffer, std::size_t offset);
// One grapheme cluster left or right; a line break is one step.
std::size_t left(const Buffer& buffer, std::size_t offset);
std::size_t right(const Buffer& buffer, std::size_t offset);
// Smart home: toggles between the end of the indentation and the line start.
std::size_t line_beginning(const Buffer& buffer, std::size_t offset);
std::size_t line_end(const Buffer& buffer, std::size_t offset);
std::size_t next_paragraph(const Buffer& buffer, std::size_t offset);
std::size_t previous_paragraph(const Buffer& buffer, std::size_t offset);

} // namespace orv::text::movement
