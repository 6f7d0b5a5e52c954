/*
 * Keeps a set of selections sorted, free of overlaps and never empty after a set, while following
 * which one is primary. Setting a list hands it to a normalizing pass that tags each selection
 * with its old position, sorts by range, merges neighbours in one sweep and then finds the primary
 * again by its tag.
 */
#include "text/selection.h"

#include <algorithm>

namespace orv::text {

namespace {

struct Tagged {
    Selection selection;
    std::uint64_t tag = 0;  // the position before sorting
};

// Expects the pair in sorted order. Ranges that only touch stay apart, and so does a caret on a
// range's edge: with the range 3 to 7, a caret at 5 overlaps but one at 7 does not.
bool overlaps(const Selection& earlier, const Selection& later)
{
    if (earlier.is_caret() && later.is_caret())
        return earlier.head == later.head;
    if (!earlier.is_caret() && !later.is_caret())
        return later.start() < earlier.end();
    const Selection& caret = earlier.is_caret() ? earlier : later;
    const Selection& range = earlier.is_caret() ? later : earlier;
    return range.start() < caret.head && caret.head < range.end();
}

// The union of two overlapping selections, with the direction and goal of `leader`.
Selection merged(const Selection& a, const Selection& b, const Selection& leader)
{
    // With 2 to 6 and a backward leader over 4 to 9, the result has its anchor at 9 and its head
    // at 2.
    const ByteOffset start = std::min(a.start(), b.start());
    const ByteOffset end = std::max(a.end(), b.end());
    Selection out;
    out.goal = leader.goal;
    if (leader.is_forward()) {
        out.anchor = start;
        out.head = end;
    } else {
        out.anchor = end;
        out.head = start;
    }
    return out;
}

}  // namespace

void SelectionSet::set(std::vector<Selection> selections, std::uint64_t primary_index)
{
    if (selections.empty()) {
        m_selections = {Selection{}};
        m_primary_index = 0;
        return;
    }
    m_selections = std::move(selections);
    m_primary_index = primary_index;
    normalize();
}

void SelectionSet::normalize()
{
    if (m_selections.size() <= 1) {
        m_primary_index = 0;
        return;
    }
    const std::uint64_t primary = m_primary_index;
    const ByteOffset primary_head = m_selections[std::min<std::uint64_t>(primary, m_selections.size() - 1)].head;

    std::vector<Tagged> sorted;
    sorted.reserve(m_selections.size());
    for (std::size_t i = 0; i < m_selections.size(); ++i)
        sorted.push_back({m_selections[i], i});
    // Sorting by start lets the sweep compare each selection with the last kept one only;
    // stability keeps duplicates in their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Tagged& a, const Tagged& b) {
        return std::pair(a.selection.start(), a.selection.end()) < std::pair(b.selection.start(), b.selection.end());
    });

    std::vector<Tagged> out;
    out.reserve(sorted.size());
    for (const auto& later : sorted) {
        if (out.empty() || !overlaps(out.back().selection, later.selection)) {
            out.push_back(later);
            continue;
        }
        auto& earlier = out.back();
        // The primary leads any merge it takes part in, and its tag must survive for the lookup
        // below; otherwise the earlier selection leads.
        if (later.tag == primary) {
            earlier.selection = merged(earlier.selection, later.selection, later.selection);
            earlier.tag = primary;
        } else {
            earlier.selection = merged(earlier.selection, later.selection, earlier.selection);
        }
    }

    auto by_tag = std::find_if(out.begin(), out.end(), [&](const Tagged& t) { return t.tag == primary; });
    // Reached only when the given index was out of range, since no tag matches then: the last
    // given selection's head is tried, then the last result.
    if (by_tag == out.end())
        by_tag =
            std::find_if(out.begin(), out.end(), [&](const Tagged& t) { return t.selection.head == primary_head; });
    m_primary_index = by_tag == out.end() ? out.size() - 1 : static_cast<std::uint64_t>(by_tag - out.begin());
    m_selections.clear();
    for (const auto& t : out)
        m_selections.push_back(t.selection);
}

bool SelectionSet::all_carets() const
{
    return std::all_of(m_selections.begin(), m_selections.end(), [](const Selection& s) { return s.is_caret(); });
}

Selection SelectionSet::primary() const
{
    return m_primary_index < m_selections.size() ? m_selections[m_primary_index] : m_selections.back();
}

}  // namespace orv::text
