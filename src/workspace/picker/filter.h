#pragma once
// Selects and ranks the rows of a list for a typed query: a greedy, case-insensitive subsequence
// match with a few fixed bonuses and penalties. Pure and stateless: safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/picker/item.h"

namespace orv::workspace::picker {

// How the query meets the label's name: its part after the last slash, with as many folders
// before it as the query has slashes (the whole label of a command). A row that is the name
// typed, then one whose name starts with it, ranks above every other row, whatever the scores.
enum class NameMatch : std::uint8_t { None, Prefix, Whole };

struct Match {
    std::size_t item_index = 0;
    std::int32_t score = 0;
    // Ascending character (not byte) indices into the row's label of the characters hit.
    std::vector<std::uint32_t> positions;
    NameMatch name = NameMatch::None;
    friend bool operator==(const Match&, const Match&) = default;
};

// The matches of the query (exactly as typed) in display order: by name match, then best score
// first, ties in item order; a blank query lists every row in item order. A long list is shared
// out to up to workers threads (0: one per processor, none for short lists), each on a run of
// consecutive items; the result does not depend on their number. Once stop is requested a filter
// still matching gives up within a few thousand rows and returns no match: a superseded filter
// does not hold up the next. Given among (ascending indices into the items), only those are looked
// at, as when the others cannot match.
[[nodiscard]] std::vector<Match> filter_items(std::span<const PickerItem> items, std::string_view query,
                                              std::size_t workers = 0, std::stop_token stop = {},
                                              std::optional<std::span<const std::uint32_t>> among = std::nullopt);

// The same over bare labels, as rows of a label alone.
[[nodiscard]] std::vector<Match> filter_labels(std::span<const std::string> labels, std::string_view query,
                                               std::size_t workers = 0, std::stop_token stop = {},
                                               std::optional<std::span<const std::uint32_t>> among = std::nullopt);

// Whether every row the narrower query matches is matched by the wider one too, so that a filter
// for it need only look at the wider one's matches: the same query typed further, in ASCII, whose
// lower case goes character by character.
[[nodiscard]] bool narrows(std::string_view wider, std::string_view narrower);

}  // namespace orv::workspace::picker
