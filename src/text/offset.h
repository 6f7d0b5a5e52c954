#pragma once
// The byte-offset vocabulary shared by the text store and everything that takes positions from
// it. Header-only, so modules below the text library (the git diff) can use it without linking it.

#include <cstddef>

namespace orv::text {

// The one type for a byte offset into UTF-8 text; counts of chars, lines and UTF-16 units are
// plain integers beside it. A plain alias so that offsets pass through the editor unconverted.
using ByteOffset = std::size_t;

// A half-open range of byte offsets [start, end).
struct ByteRange {
    ByteOffset start = 0;
    ByteOffset end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

} // namespace orv::text
