#pragma once
// The byte-offset vocabulary shared by the text store, the git diff and everything that takes
// positions from them. It lives in namespace orv, like Result, so that every module names a
// ByteRange without a qualifier, and in base so that git and the text store share it without
// either including the other.

#include <cstddef>

namespace orv {

// The one type for a byte offset into UTF-8 text; counts of chars, lines and UTF-16 units are
// plain integers beside it. A plain alias so that offsets pass through the editor unconverted.
using ByteOffset = std::size_t;

// A half-open range of byte offsets [start, end).
struct ByteRange {
    ByteOffset start = 0;
    ByteOffset end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace orv
