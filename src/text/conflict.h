#pragma once
// Conflict blocks that a merge with disk leaves in a text, found again by their markers.

#include <cstdint>
#include <vector>

namespace orv::text {

class Buffer;

// The line numbers of one block's start marker, separator and end marker.
struct Conflict {
    std::uint64_t start = 0;
    std::uint64_t separator = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Conflict&, const Conflict&) = default;
};

// Every complete block, in text order. Looks at no more than the first 8 characters of a line.
std::vector<Conflict> scan_conflicts(const Buffer& buffer);

} // namespace orv::text
