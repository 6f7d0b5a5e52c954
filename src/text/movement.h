#pragma once
// Where a caret goes: pure functions over a buffer and a byte offset. Offsets passed in lie on
// character boundaries within the text, and so do the results.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/offset.h"

namespace orv::text {
class Buffer;
}  // namespace orv::text

namespace orv::text::movement {

enum class CharClass : std::uint8_t { Whitespace = 0, Word = 1, Punctuation = 2 };

// White_Space first, then Alphabetic, the numeric categories or the underscore, else punctuation.
CharClass char_class(char32_t c);

// The word, or run of one class, around an offset; never crosses a line feed.
std::pair<ByteOffset, ByteOffset> word_range(const Buffer& buffer, ByteOffset offset);
ByteOffset next_word_end(const Buffer& buffer, ByteOffset offset);
ByteOffset previous_word_start(const Buffer& buffer, ByteOffset offset);
// One grapheme cluster left or right; a line break is one step.
ByteOffset left(const Buffer& buffer, ByteOffset offset);
ByteOffset right(const Buffer& buffer, ByteOffset offset);
// Smart home: toggles between the end of the indentation and the line start.
ByteOffset line_beginning(const Buffer& buffer, ByteOffset offset);
ByteOffset line_end(const Buffer& buffer, ByteOffset offset);
ByteOffset next_paragraph(const Buffer& buffer, ByteOffset offset);
ByteOffset previous_paragraph(const Buffer& buffer, ByteOffset offset);

}  // namespace orv::text::movement
