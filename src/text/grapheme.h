#pragma once
// Extended grapheme clusters (the user-perceived characters) over a rope, found by ICU on a small
// window of text around the position, so a step never copies a whole line.

#include <cstddef>
#include <optional>

#include "text/rope.h"

namespace orv::text {

// The end of the cluster that starts at `offset`, segmenting the text [offset, limit).
std::size_t next_grapheme_boundary(const Rope& rope, std::size_t offset, std::size_t limit);
// The start of the last cluster of the text [floor, offset).
std::size_t previous_grapheme_boundary(const Rope& rope, std::size_t offset, std::size_t floor);

// Clusters forward from an offset, or backward before it.
class Graphemes {
public:
    enum class Direction { Forward, Backward };
    Graphemes(const Rope& rope, std::size_t offset, Direction direction)
        : m_rope(rope), m_offset(offset), m_direction(direction)
    {
    }
    Graphemes(Rope&&, std::size_t, Direction) = delete;

    std::optional<ByteRange> next();

private:
    const Rope& m_rope;
    std::size_t m_offset;
    Direction m_direction;
};

} // namespace orv::text
