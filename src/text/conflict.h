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

// Brings blocks found before the buffer's pending changes up to date with its text, and reads
// those changes, so it runs before anything takes them. The scan looks only at the line structure
// and the first 8 characters of each line, and every marker begins with '<', '=' or '>', so most
// typing cannot change the blocks and a line break typed into a plain line only moves the ones
// below; anything else scans again the marker lines between the start markers around the change.
void update_conflicts(std::vector<Conflict>& conflicts, const Buffer& buffer);

}  // namespace orv::text
