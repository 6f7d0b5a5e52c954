#pragma once
// The one diff of two sequences (bytes, characters, lines or other strings): the fewest edits by
// Myers' greedy search, change runs slid to join their neighbours, and a deletion met by an
// insertion reported as one replacement. Stateless and pure.
//
// The common start and end are taken off first. A middle that needs more than
// `max_edit_distance` edits is reported as one replacement: the ranges stay exact, only
// minimality is lost on wholesale changes, and the work stays bounded on any input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orv::sequence_diff {

enum class OpKind : std::uint8_t { Equal, Delete, Insert, Replace };

// Elements [old_start, old_start + old_length) of the old sequence against
// [new_start, new_start + new_length) of the new one; an insertion has no old elements, a
// deletion no new ones, and both sit where the other side's elements would be.
struct Op {
    OpKind kind = OpKind::Equal;
    std::size_t old_start = 0;
    std::size_t old_length = 0;
    std::size_t new_start = 0;
    std::size_t new_length = 0;
    friend bool operator==(const Op&, const Op&) = default;
};

constexpr std::size_t max_edit_distance = 4096;

// The operations cover both sequences in order; neighbouring operations differ in kind.
std::vector<Op> diff_bytes(std::string_view old_text, std::string_view new_text);
std::vector<Op> diff_characters(std::u32string_view old_text, std::u32string_view new_text);
// Strings compare by their bytes: lines with their breaks, tokens, keys.
std::vector<Op> diff_strings(std::span<const std::string_view> old_items, std::span<const std::string_view> new_items);

// A search that gives up, with no result, past `max_edits` edits or past `max_steps` steps, a
// step being a pair of elements compared or a diagonal of the search visited: for callers that
// would rather show nothing than a poor or costly diff.
struct Budget {
    std::size_t max_edits = 0;
    std::size_t max_steps = 0;
};

// A sequence read only as far as the search asks, for elements costly to cut out of a long
// text, such as the tokens of a line. Each element read has a key; elements with different keys
// differ, and elements with equal keys are equal unless the key is a hash, when the elements
// themselves decide.
class Reader {
public:
    virtual ~Reader() = default;
    // Reads on until `count` elements are read or the sequence has no more; returns how many are.
    virtual std::size_t read(std::size_t count) = 0;
    // The keys of the elements read so far.
    virtual const std::uint64_t* keys() const = 0;
    // Keys from this one up are hashes.
    virtual std::uint64_t first_hashed_key() const = 0;
    virtual std::string_view element(std::size_t i) const = 0;
};

// The diff of two sequences read as the search goes, within a budget, so that a search that gives
// up early reads little. The common end is not taken off first, as that would read both through.
std::optional<std::vector<Op>> diff_read(Reader& old_items, Reader& new_items, const Budget& budget);

}  // namespace orv::sequence_diff
