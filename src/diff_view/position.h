#pragma once
// Where the user is in a diff view, in terms that survive a rebuild or a reload of the rows: the
// file, the hunk's key and start, and the line's old number and text. After a rebuild the best
// matching rows are found again and become the active row and the top of the list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "diff_view/load.h"
#include "diff_view/rows.h"
#include "framework/list_state.h"

namespace orv::diff_view::position {

struct LineAt {
    bool has_old = false;
    std::uint64_t old_number = 0;
    std::string text;
    friend bool operator==(const LineAt&, const LineAt&) = default;
};

// What identifies one row; no value stands for no row.
struct Location {
    std::optional<LineAt> line;
    std::string path;
    std::optional<std::string> hunk_key;  // with the hunk's old start
    std::optional<std::uint64_t> hunk_start;
    friend bool operator==(const Location&, const Location&) = default;
};

struct Position {
    std::optional<Location> active;
    std::optional<Location> top;
    float offset = 0;  // into the top row
    friend bool operator==(const Position&, const Position&) = default;
};

// How well a row matches a wanted location; higher is better, then a smaller distance.
struct Score {
    int hunk = 0;
    int line = 0;
    std::uint64_t distance = 0;
    friend bool operator==(const Score&, const Score&) = default;
};
bool better(const Score& a, const Score& b);

// The location of row `index`; none past the end or without a load.
std::optional<Location> location(std::span<const Row> rows, const Loaded* loaded, std::size_t index);

// The score of a row's location against the wanted one; none for another path.
std::optional<Score> locate(const Location& wanted, const Location& row);

// The best row for `wanted`, searched from the first row of its path on; none when no row has it.
std::optional<std::size_t> find(const Location& wanted, std::span<const Row> rows, const Loaded& loaded);

// Puts the active row and the list's scroll top back on the rows that `position` names. Without
// a match the active row and the scroll top stay as they are.
void restore_position(const Position& position, std::span<const Row> rows, const Loaded* loaded, std::size_t& active,
                      framework::ListState& list);

}  // namespace orv::diff_view::position
