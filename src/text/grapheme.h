#pragma once
// Extended grapheme clusters (the user-perceived characters) over a rope, found by ICU on a small
// window of text around the position, so a step never copies a whole line.

#include <cstddef>
#include <optional>

#include "text/rope.h"

namespace orv::text {

// The end of the cluster that starts at `offset`, segmenting the text [offset, limit).
ByteOffset next_grapheme_boundary(const Rope& rope, ByteOffset offset, ByteOffset limit);
// The start of the last cluster of the text [floor, offset).
ByteOffset previous_grapheme_boundary(const Rope& rope, ByteOffset offset, ByteOffset floor);

// Clusters forward from an offset, or backward before it.
class Graphemes {
public:
    enum class Direction { Forward, Backward };
    Graphemes(const Rope& rope, ByteOffset offset, Direction direction)
        : m_rope(rope), m_offset(offset), m_direction(direction)
    {
    }
    Graphemes(Rope&&, ByteOffset, Direction) = delete;

    std::optional<ByteRange> next();

private:
    const Rope& m_rope;
    ByteOffset m_offset;
    Direction m_direction;
};

}  // namespace orv::text
