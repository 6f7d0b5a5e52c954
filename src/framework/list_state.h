#pragma once
// The state of a virtual list whose rows differ in height: how many items it has and where it is
// scrolled, as an item and a pixel offset into it, so that the place survives items above it
// being replaced. The view owns the state and tells it how its items changed; the element that
// draws the list measures the rows it shows.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "framework/geometry.h"

namespace orv::framework {

// A scroll position: the item at the top of the viewport and how far it is scrolled past.
struct ListOffset {
    std::size_t item = 0;
    float offset_in_item = 0;
    friend bool operator==(const ListOffset&, const ListOffset&) = default;
};

enum class ListAlignment { Top, Bottom };

// The heights of a list's items as last measured, an estimate standing in for the others, kept
// in a sum tree so that where an item starts, and which item covers a place, take O(log n).
class ItemHeights {
public:
    explicit ItemHeights(std::size_t count = 0, float estimate = 24) { reset(count, estimate); }

    // Every item unmeasured again, at the estimate.
    void reset(std::size_t count, float estimate);
    // Items [start, end) replaced by `count` unmeasured ones; the others keep their heights.
    void splice(std::size_t start, std::size_t end, std::size_t count);

    std::size_t size() const { return m_heights.size(); }
    float estimate() const { return m_estimate; }
    float height(std::size_t item) const { return m_heights[item]; }
    bool measured(std::size_t item) const { return m_measured[item]; }
    void set(std::size_t item, float height);

    // The sum of the heights of the items before `item` (of all of them at size()).
    double top(std::size_t item) const;
    double total() const { return top(size()); }
    // The item that covers y: the last one whose top is at or above it, clamped to the items.
    std::size_t item_at(double y) const;

private:
    void build_tree();

    std::vector<float> m_heights;
    std::vector<bool> m_measured;
    std::vector<double> m_tree;  // Fenwick tree over m_heights, 1-based
    float m_estimate = 24;
};

class ListState {
public:
    explicit ListState(std::size_t item_count = 0, ListAlignment alignment = ListAlignment::Top, float overdraw = 0)
        : m_count(item_count), m_alignment(alignment), m_overdraw(overdraw), m_heights(item_count)
    {
    }

    std::size_t item_count() const { return m_count; }
    ListAlignment alignment() const { return m_alignment; }
    // How far beyond the viewport rows are laid out, in pixels.
    float overdraw() const { return m_overdraw; }

    // Items [start, end) were replaced by `count` new ones. A scroll top inside the replaced range
    // moves to its start with no offset; one below it moves by the change in count.
    void splice(std::size_t start, std::size_t end, std::size_t count);
    // Every item replaced: the same as splicing the whole range.
    void reset(std::size_t count) { splice(0, m_count, count); }

    // None until the list was scrolled or asked to show an item.
    const std::optional<ListOffset>& scroll_top() const { return m_top; }
    // The top item and offset, item 0 at offset 0 when the list never scrolled.
    ListOffset logical_scroll_top() const { return m_top.value_or(ListOffset{}); }
    // The item is clamped to the last one (to 0 in an empty list).
    void scroll_to(ListOffset top);
    // Puts the item at the top of the viewport with no offset.
    void scroll_to_item(std::size_t item) { scroll_to({item, 0}); }

    // Moves the top by `pixels` (positive: towards the end), no further than the ends allow as
    // far as the heights are known; false when it did not move.
    bool scroll_by(float pixels);
    // At the next frame, scrolls just enough to show the whole item (its top when it is taller
    // than the viewport); a visible item leaves the list where it is.
    void reveal_item(std::size_t item) { m_reveal = item; }
    const std::optional<std::size_t>& pending_reveal() const { return m_reveal; }
    void clear_reveal() { m_reveal.reset(); }

    // ---- what the element that draws the list keeps here between frames ----
    ItemHeights& heights() { return m_heights; }
    const ItemHeights& heights() const { return m_heights; }
    // Heights hold for one width; a new width measures the items again.
    float measured_width() const { return m_width; }
    void set_measured_width(float width);
    float viewport_height() const { return m_viewport_height; }
    void set_viewport_height(float height) { m_viewport_height = height; }
    // The window bounds of the items the last frame laid out; replacing items forgets them.
    std::optional<Bounds> item_bounds(std::size_t item) const;
    void set_item_bounds(std::vector<std::pair<std::size_t, Bounds>> bounds) { m_item_bounds = std::move(bounds); }

private:
    std::size_t m_count = 0;
    ListAlignment m_alignment = ListAlignment::Top;
    float m_overdraw = 0;
    std::optional<ListOffset> m_top;
    std::optional<std::size_t> m_reveal;
    ItemHeights m_heights;
    float m_width = -1;
    float m_viewport_height = 0;
    std::vector<std::pair<std::size_t, Bounds>> m_item_bounds;
};

using ListHandle = std::shared_ptr<ListState>;

// The index a selection moves to among `count` items, of those `selectable` accepts: the first
// after `selected` (the first of all with nothing selected), or the last before it (none with
// nothing selected). None at either end.
template <class Selectable>
std::optional<std::size_t> next_selectable(std::size_t count, std::optional<std::size_t> selected, bool forward,
                                           Selectable selectable)
{
    if (forward) {
        for (auto i = selected ? *selected + 1 : 0; i < count; ++i) {
            if (selectable(i))
                return i;
        }
        return std::nullopt;
    }
    if (!selected)
        return std::nullopt;
    for (auto i = std::min(*selected, count); i-- > 0;) {
        if (selectable(i))
            return i;
    }
    return std::nullopt;
}

// The same among rows that are variants, of which those holding a `T` are selectable.
template <class T, class Row>
std::optional<std::size_t> next_holding(const std::vector<Row>& rows, std::optional<std::size_t> selected, bool forward)
{
    return next_selectable(rows.size(), selected, forward,
                           [&](std::size_t i) { return std::holds_alternative<T>(rows[i]); });
}

}  // namespace orv::framework
