#pragma once
// An editor's carets and selected ranges, kept sorted with overlaps merged and one primary.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/offset.h"

namespace orv::text {

struct Selection {
    std::optional<double> goal;  // the x that vertical moves aim for
    ByteOffset anchor = 0;
    ByteOffset head = 0;

    ByteOffset start() const { return anchor < head ? anchor : head; }
    ByteOffset end() const { return anchor < head ? head : anchor; }
    bool is_caret() const { return anchor == head; }
    bool is_forward() const { return anchor <= head; }
    friend bool operator==(const Selection&, const Selection&) = default;
};

class SelectionSet {
public:
    // One caret at offset 0.
    SelectionSet() = default;

    // Replaces the list (an empty one becomes a caret at 0) and normalises it.
    void set(std::vector<Selection> selections, std::uint64_t primary_index);
    // Sorts, merges overlapping selections and finds the primary again.
    void normalize();
    // The primary selection, or the last one when the index is past the end.
    Selection primary() const;
    // Whether every selection is empty.
    bool all_carets() const;

    const std::vector<Selection>& selections() const { return m_selections; }
    std::uint64_t primary_index() const { return m_primary_index; }

private:
    std::vector<Selection> m_selections{Selection{}};
    std::uint64_t m_primary_index = 0;
};

}  // namespace orv::text
