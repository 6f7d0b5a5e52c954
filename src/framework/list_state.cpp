/*
 * Keeps a list's scroll place, an item plus a pixel offset into it, in step with changes to its
 * items. Replacing items shifts that place and the pending reveal by index, while scrolling turns
 * the place into pixels, clamps it and turns it back. Both conversions go through a Fenwick tree
 * of heights, where unmeasured items count at the estimate, so results sharpen as items are
 * measured.
 */
#include "framework/list_state.h"

#include <algorithm>

namespace orv::framework {

void ListState::splice(std::size_t start, std::size_t end, std::size_t count)
{
    // Clamping end first and start to it keeps end - start from wrapping below zero.
    end = std::min(end, m_count);
    start = std::min(start, end);
    const auto old_count = m_count;
    m_count = m_count - (end - start) + count;
    m_heights.splice(start, end, count);
    m_item_bounds.clear();
    if (m_reveal && *m_reveal >= end)
        m_reveal = *m_reveal - (end - start) + count;
    else if (m_reveal && *m_reveal >= start)
        m_reveal = start;
    if (!m_top)
        return;
    auto top = *m_top;
    // The top of an empty list lies past its items, yet it is inside the range that fills it.
    if (top.item >= end && top.item < old_count) {
        // With 10 items, splice(2, 5, 1) moves a top at item 7 to 7 - 3 + 1 = 5.
        top.item = top.item - (end - start) + count;
    } else if (top.item >= start) {
        top = {start, 0};
    }
    m_top = top;
    // Clamps again, since removing the tail can leave top at the new count: top 3 of 5 after
    // splice(3, 5, 0) becomes item 2.
    scroll_to(top);
}

void ListState::scroll_to(ListOffset top)
{
    const auto last = m_count == 0 ? 0 : m_count - 1;
    if (top.item > last)
        top = {last, 0};
    m_top = top;
}

bool ListState::scroll_by(float pixels)
{
    if (m_count == 0 || pixels == 0)
        return false;
    const auto top = logical_scroll_top();
    const double bottom_most = std::max(0.0, m_heights.total() - m_viewport_height);
    const double from = m_heights.top(top.item) + top.offset_in_item;
    // A top already below bottom_most stays a legal place, so scrolling down never pulls it back
    // up. Ten items of 24 in a viewport of 100 give 140; from 130, 50 more pixels stop at 140,
    // which is item 5 at offset 20.
    const double to = std::clamp(from + pixels, 0.0, std::max(bottom_most, from));
    if (to == from)
        return false;
    const auto item = m_heights.item_at(to);
    m_top = ListOffset{item, static_cast<float>(to - m_heights.top(item))};
    return true;
}

std::optional<Bounds> ListState::item_bounds(std::size_t item) const
{
    for (const auto& [index, bounds] : m_item_bounds)
        if (index == item)
            return bounds;
    return std::nullopt;
}

void ListState::set_measured_width(float width)
{
    if (width == m_width)
        return;
    m_width = width;
    m_heights.reset(m_count, m_heights.estimate());
}

// ---- ItemHeights ----

void ItemHeights::reset(std::size_t count, float estimate)
{
    m_estimate = estimate;
    m_heights.assign(count, estimate);
    m_measured.assign(count, false);
    build_tree();
}

void ItemHeights::splice(std::size_t start, std::size_t end, std::size_t count)
{
    end = std::min(end, size());
    start = std::min(start, end);
    m_heights.erase(m_heights.begin() + static_cast<std::ptrdiff_t>(start),
                    m_heights.begin() + static_cast<std::ptrdiff_t>(end));
    m_heights.insert(m_heights.begin() + static_cast<std::ptrdiff_t>(start), count, m_estimate);
    m_measured.erase(m_measured.begin() + static_cast<std::ptrdiff_t>(start),
                     m_measured.begin() + static_cast<std::ptrdiff_t>(end));
    m_measured.insert(m_measured.begin() + static_cast<std::ptrdiff_t>(start), count, false);
    build_tree();
}

void ItemHeights::build_tree()
{
    // Linear construction: each node passes its sum on to its parent once.
    m_tree.assign(m_heights.size() + 1, 0.0);
    for (std::size_t i = 1; i < m_tree.size(); ++i) {
        m_tree[i] += m_heights[i - 1];
        // i & (~i + 1) is the lowest set bit, so node 6 passes its sum to node 8.
        const auto parent = i + (i & (~i + 1));
        if (parent < m_tree.size())
            m_tree[parent] += m_tree[i];
    }
}

void ItemHeights::set(std::size_t item, float height)
{
    m_measured[item] = true;
    const double change = static_cast<double>(height) - m_heights[item];
    m_heights[item] = height;
    // The item already counts as measured here, even when its height equals the estimate.
    if (change == 0)
        return;
    for (auto i = item + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += change;
}

double ItemHeights::top(std::size_t item) const
{
    double sum = 0;
    for (auto i = std::min(item, size()); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

std::size_t ItemHeights::item_at(double y) const
{
    if (m_heights.empty())
        return 0;
    // Descends the tree for the most items whose heights sum to at most y.
    std::size_t position = 0;
    std::size_t step = 1;
    // Starts at the largest power of two that is a valid node.
    while (step * 2 < m_tree.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        const auto next = position + step;
        if (next < m_tree.size() && m_tree[next] <= y) {
            position = next;
            y -= m_tree[next];
        }
    }
    // A y past the total counts every item, one more than the last index.
    return std::min(position, size() - 1);
}

}  // namespace orv::framework
