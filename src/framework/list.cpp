/*
 * Shows a scrolling list by building just enough rows to fill its viewport. Its own layout takes
 * only a leaf; the rows are made in prepaint, once the viewport's size is known, and paint draws
 * those same rows at the positions prepaint left in m_items. Scroll position and row heights live
 * in the shared state, which the wheel handler also moves. Rows on show are laid out in
 * m_items_layout, while m_measure_layout serves rows built only to learn their height.
 */
#include "framework/list.h"

#include <algorithm>
#include <limits>

#include "framework/frame_context.h"
#include "framework/window.h"

namespace orv::framework {

List::List(std::string id, ListHandle state, RenderItem render)
    : m_id(std::move(id)), m_state(std::move(state)), m_render(std::move(render))
{
    m_interactivity.id = m_id;
    m_style.overflow_x = m_style.overflow_y = Overflow::Hidden;
    // Captures the state handle rather than the list, so the handler does not depend on this
    // object's life. When scroll_by returns false the event goes on to whatever else handles it.
    m_interactivity.mouse.wheel.push_back([state = m_state](const ScrollWheelEvent& event, Window& window, App&) {
        // Content moves with the wheel: a positive delta shows what lies above.
        if (!state->scroll_by(-event.delta.y))
            return;
        window.refresh();
        window.stop_propagation();
    });
}

LayoutId List::request_layout(FrameContext& cx)
{
    // With no measure function the leaf's size comes from the style alone; rows never add to it.
    // The engine points at m_style, so the list must outlive the layout pass.
    m_layout_id = cx.layout_engine().add_leaf(m_style, {});
    return m_layout_id;
}

// Needs m_items_layout to be the context's current engine, since the child's id must belong to the
// engine that wraps it. The wrapper style sits in the item because the engine keeps a pointer to
// it.
List::Item& List::build(Item& item, std::size_t index, float width, FrameContext& cx)
{
    item.index = index;
    item.element = m_render(index, cx.window(), cx.app());
    if (!item.element)
        item.element = into_any(div());
    const auto child = item.element->request_layout(cx);
    item.wrapper.width = px(width);
    item.root = m_items_layout->add_node(item.wrapper, {&child, 1});
    // The NaN height leaves the row free to take its natural height at the fixed width.
    m_items_layout->compute(item.root, {width, std::numeric_limits<float>::quiet_NaN()});
    item.height = m_items_layout->bounds(item.root).size.height;
    m_state->heights().set(item.index, item.height);
    return item;
}

List::Item& List::build_back(std::size_t index, float width, FrameContext& cx)
{
    return build(m_items.emplace_back(), index, width, cx);
}

List::Item& List::build_front(std::size_t index, float width, FrameContext& cx)
{
    return build(m_items.emplace_front(), index, width, cx);
}

// Finds a height without keeping the row: the element dies on return, and the engine is cleared
// for each call. Pushing the engine keeps these nodes out of the one holding the visible rows.
void List::measure(std::size_t index, float width, FrameContext& cx)
{
    auto element = m_render(index, cx.window(), cx.app());
    if (!element)
        element = into_any(div());
    m_measure_layout->clear();
    m_measure_layout->set_rem_size(cx.rem_size());
    cx.push_layout_engine(*m_measure_layout);
    const auto child = element->request_layout(cx);
    Style wrapper;
    wrapper.width = px(width);
    const auto root = m_measure_layout->add_node(wrapper, {&child, 1});
    m_measure_layout->compute(root, {width, std::numeric_limits<float>::quiet_NaN()});
    cx.pop_layout_engine();
    m_state->heights().set(index, m_measure_layout->bounds(root).size.height);
}

// Returns the top that brings the pending item into view, moving as little as it can. The request
// is cleared first, so it acts once. The list must not be empty, or the count minus one would
// wrap.
ListOffset List::resolve_reveal(ListOffset top, float width, float viewport, FrameContext& cx)
{
    auto& state = *m_state;
    const auto wanted = state.pending_reveal();
    state.clear_reveal();
    if (!wanted)
        return top;
    const auto item = std::min(*wanted, state.item_count() - 1);
    if (item <= top.item)
        return {item, 0};
    // The items from the revealed one up to a viewport above it decide where it can end.
    auto& heights = state.heights();
    if (!heights.measured(item))
        measure(item, width, cx);
    double above_bottom = heights.height(item);
    auto first = item;
    while (first > top.item && above_bottom < viewport) {
        --first;
        if (!heights.measured(first))
            measure(first, width, cx);
        above_bottom += heights.height(first);
    }
    // Already wholly visible. With 40 px rows, top item 2 at offset 10 and item 5 wanted, 160 - 10
    // = 150 fits a viewport of 200.
    if (first == top.item && above_bottom - top.offset_in_item <= viewport)
        return top;
    // A row as tall as the viewport or taller shows its start.
    if (heights.height(item) >= viewport)
        return {item, 0};
    // Puts the item's bottom on the viewport's bottom. With 40 px rows, item 9 and a viewport of
    // 100, this is 360 + 40 - 100 = 300: row 7 at offset 20.
    const double at = heights.top(item) + heights.height(item) - viewport;
    const auto new_top = heights.item_at(at);
    return {new_top, static_cast<float>(at - heights.top(new_top))};
}

// Replaces estimated heights with measured ones within the overdraw distance on both sides,
// without keeping the rows. `filled` is the lower edge of the built rows, counted from the
// viewport's top.
void List::measure_overdraw(ListOffset top, float filled, float width, float viewport, FrameContext& cx)
{
    auto& state = *m_state;
    auto& heights = state.heights();
    const float overdraw = state.overdraw();
    auto next = m_items.empty() ? top.item : m_items.back().index + 1;
    for (float y = filled; next < state.item_count() && y < viewport + overdraw; ++next) {
        if (!heights.measured(next))
            measure(next, width, cx);
        y += heights.height(next);
    }
    auto previous = top.item;
    for (float y = -top.offset_in_item; previous > 0 && y > -overdraw;) {
        --previous;
        if (!heights.measured(previous))
            measure(previous, width, cx);
        y -= heights.height(previous);
    }
}

void List::prepaint(Bounds bounds, FrameContext& cx)
{
    m_items.clear();
    m_items_layout->clear();
    m_items_layout->set_rem_size(cx.rem_size());
    auto& state = *m_state;
    auto& heights = state.heights();
    const float width = bounds.size.width;
    const float viewport = bounds.size.height;
    if (heights.size() != state.item_count())
        heights.reset(state.item_count(), heights.estimate());
    state.set_measured_width(width);
    state.set_viewport_height(viewport);
    if (state.item_count() == 0) {
        // Dropped here too, or an old request would act once items arrive.
        state.clear_reveal();
        return;
    }

    cx.push_layout_engine(*m_items_layout);
    auto top = resolve_reveal(state.logical_scroll_top(), width, viewport, cx);
    // An offset past its item (the item got shorter) continues into the next one; an estimate
    // is no measure of that.
    const auto measured_height = [&](std::size_t item) {
        if (!heights.measured(item))
            measure(item, width, cx);
        return heights.height(item);
    };
    // An offset of 70 in a row now 50 tall becomes 20 in the next row. The last row keeps any
    // excess, which the gap handling below takes back.
    while (top.item + 1 < state.item_count() && top.offset_in_item >= measured_height(top.item)) {
        top.offset_in_item -= heights.height(top.item);
        ++top.item;
    }
    top.offset_in_item = std::max(0.f, top.offset_in_item);

    // Build downwards from the top until the viewport is full.
    float y = -top.offset_in_item;
    for (auto index = top.item; index < state.item_count() && y < viewport; ++index)
        y += build_back(index, width, cx).height;
    // Short of the end: the list may not stop above the viewport's bottom, so pull earlier items in.
    float gap = viewport - y;
    // First uncover the hidden part of the top row, which is already built.
    if (gap > 0 && top.offset_in_item > 0) {
        const float take = std::min(top.offset_in_item, gap);
        top.offset_in_item -= take;
        gap -= take;
    }
    // With a gap of 30 and an earlier row of 50, the row becomes the top at offset 20 and shows
    // its lower 30.
    while (gap > 0 && top.item > 0) {
        const float height = build_front(top.item - 1, width, cx).height;
        const float take = std::min(height, gap);
        top = {top.item - 1, height - take};
        gap -= take;
    }
    // A gap still left means that all rows together are shorter than the viewport; bottom
    // alignment then moves them down by it.
    float start = -top.offset_in_item;
    if (gap > 0 && state.alignment() == ListAlignment::Bottom)
        start += gap;
    y = start;
    for (auto& item : m_items) {
        item.y = y;
        y += item.height;
    }
    // Stores the corrected position, so the next frame starts from what is shown.
    if (top != state.logical_scroll_top())
        state.scroll_to(top);
    measure_overdraw(top, y, width, viewport, cx);
    std::vector<std::pair<std::size_t, Bounds>> placed;
    placed.reserve(m_items.size());
    for (const auto& item : m_items)
        placed.push_back({item.index, {{bounds.left(), bounds.top() + item.y}, {width, item.height}}});
    state.set_item_bounds(std::move(placed));

    cx.push_clip(bounds);
    for (auto& item : m_items) {
        // Subtracting the current offset makes the row land at its own place, whatever offsets are
        // already pushed.
        cx.push_offset(Point{bounds.left(), bounds.top() + item.y} - cx.offset());
        item.element->prepaint(cx.layout_bounds(item.element->layout_id()), cx);
        cx.pop_offset();
    }
    cx.pop_clip();
    cx.pop_layout_engine();
}

// Relies on prepaint having filled m_items and their layout. That engine is pushed again because
// the rows' layout ids mean nothing in another, and the list's hitbox becomes the parent of those
// the rows insert.
void List::paint(Bounds bounds, FrameContext& cx)
{
    cx.push_hitbox_parent(cx.insert_hitbox(bounds, &m_interactivity));
    cx.push_clip(bounds);
    cx.record({"list", m_id, bounds, cx.element_depth(), {}, FlexDirection::Column});
    cx.set_element_depth(cx.element_depth() + 1);
    cx.push_layout_engine(*m_items_layout);
    for (auto& item : m_items) {
        cx.push_offset(Point{bounds.left(), bounds.top() + item.y} - cx.offset());
        item.element->paint(cx.layout_bounds(item.element->layout_id()), cx);
        cx.pop_offset();
    }
    cx.pop_layout_engine();
    cx.set_element_depth(cx.element_depth() - 1);
    cx.pop_clip();
    cx.pop_hitbox_parent();
}

}  // namespace orv::framework
