/*
 * Turns raw pointer events into listener calls on the hitboxes of the current frame. Each event
 * finds the chain of nested hitboxes under the pointer and walks it, in most cases from the
 * innermost outwards, until a listener clears the shared propagate flag. A press records the
 * chain's keys, its move and release listeners and a possible drag; later moves and the release
 * use that record, so they reach the pressed elements even when the pointer has left them. The
 * release then ends in a drop or a click and clears the press. Hover, cursor and tooltip are
 * worked out again after each move.
 */
#include "framework/mouse_dispatch.h"

#include <algorithm>
#include <cmath>
#include <typeindex>

#include "framework/window.h"

namespace orv::framework {

namespace {

constexpr auto tooltip_delay = std::chrono::milliseconds(500);
// Measured from the previous press, not from the first of a run, so a third quick press counts as
// 3.
constexpr auto double_click_interval = std::chrono::milliseconds(500);
constexpr float drag_threshold = 3;
constexpr float double_click_distance = 4;

// A hitbox as a press remembers it: later frames rebuild the elements, so by id where it has one.
std::string press_key(const std::string& element_id, int hitbox)
{
    // Appended, not added to a literal, which GCC 12 warns of falsely at -O3.
    return element_id.empty() ? std::string("#").append(std::to_string(hitbox)) : element_id;
}

}  // namespace

// The window, frame and flag are held by reference: they must outlive this object, and each call
// sees their current contents.
MouseDispatch::MouseDispatch(Window& window, const Frame& frame, const bool& propagate, std::weak_ptr<bool> alive)
    : m_window(window), m_frame(frame), m_propagate(propagate), m_alive(std::move(alive))
{
}

std::vector<int> MouseDispatch::hitbox_chain(Point position) const
{
    std::vector<int> chain;
    // Scans from the back, so of overlapping hitboxes the one added last wins. Its ancestors come
    // from the parent links, without testing whether they contain the point, and a negative parent
    // ends the chain. If 2 lies in 1 and 1 in 0, a hit on 2 gives {2, 1, 0}; a miss gives an empty
    // chain.
    for (int i = static_cast<int>(m_frame.hitboxes.size()) - 1; i >= 0; --i) {
        if (m_frame.hitboxes[static_cast<std::size_t>(i)].bounds.contains(position)) {
            for (int at = i; at >= 0; at = m_frame.hitboxes[static_cast<std::size_t>(at)].parent)
                chain.push_back(at);
            break;
        }
    }
    return chain;
}

void MouseDispatch::update_hover(Point position)
{
    std::unordered_set<std::string> hovered;
    std::optional<CursorStyle> cursor;
    const Interactivity* tooltip_owner = nullptr;
    for (const auto index : hitbox_chain(position)) {
        const auto& element = interactivity(index);
        if (!element.id.empty())
            hovered.insert(element.id);
        // The chain runs innermost first, so the first cursor found wins; within one element, the
        // one that depends on the position goes before the fixed one.
        if (!cursor && element.selecting && element.selecting->cursor_at)
            cursor = element.selecting->cursor_at(position);
        if (!cursor && element.cursor)
            cursor = element.cursor;
        if (!tooltip_owner && element.tooltip)
            tooltip_owner = &element;
    }
    // Redraws only when the set of ids changes, not on every move inside the same elements.
    if (hovered != m_hovered) {
        m_hovered = std::move(hovered);
        m_window.refresh();
    }
    const auto shown_cursor = cursor.value_or(CursorStyle::Arrow);
    // m_cursor starts out empty, so the first call sets the platform cursor even when it is the
    // arrow.
    if (m_cursor != shown_cursor) {
        m_cursor = shown_cursor;
        m_window.platform_window().set_cursor(shown_cursor);
    }

    const std::string key = tooltip_owner ? tooltip_owner->tooltip->first : std::string();
    // Moving about within the same owner neither restarts the delay nor hides a tooltip already
    // shown.
    if (key == m_tooltip_id)
        return;
    m_tooltip_id = key;
    if (m_tooltip_visible) {
        m_tooltip_visible = false;
        m_window.refresh();
    }
    m_tooltip_timer = {};
    if (key.empty())
        return;
    auto& app = m_window.app();
    m_tooltip_timer = app.timer(tooltip_delay).then(app, [this, alive = m_alive, key](App&) {
        // The order matters: alive is tested before any member is read through this, as the window
        // may be gone by then. The key test drops a timer that belongs to an earlier owner.
        if (alive.expired() || m_tooltip_id != key)
            return;
        m_tooltip_visible = true;
        m_window.refresh();
    });
}

const Interactivity* MouseDispatch::tooltip_owner() const
{
    if (!m_tooltip_visible)
        return nullptr;
    // Looks the owner up again by id, because the frame may have been rebuilt since the timer was
    // set. The result points into the frame, so it holds only as long as that frame's elements do.
    for (const auto index : hitbox_chain(m_position)) {
        const auto* element = m_frame.hitboxes[static_cast<std::size_t>(index)].interactivity;
        if (element && element->tooltip && element->tooltip->first == m_tooltip_id)
            return element;
    }
    return nullptr;
}

void MouseDispatch::on_move(const MouseMoveEvent& event)
{
    auto& app = m_window.app();
    m_position = event.position;
    if (m_drag && !m_drag->active && event.pressed) {
        const auto d = event.position - m_drag->start;
        // The distance has to exceed 3 pixels: a move of (3, 0) from the press is still a click,
        // while (2, 3), about 3.6, starts the drag.
        if (std::hypot(d.x, d.y) > drag_threshold) {
            m_drag->active = true;
            m_window.refresh();
        }
    }
    if (event.pressed && m_last_down) {
        // While a button is held, moves go to what was pressed (a splitter, a text selection).
        const auto captured = m_captured_move;
        // Runs over a copy, so a listener that leads to a new press or a release here can't change
        // the list under the loop.
        for (const auto& listener : captured) {
            listener(event, m_window, app);
            if (!m_propagate)
                break;
        }
        // Listeners may redraw the window, which replaces the hitboxes: take the listeners first.
        std::vector<Listener<MouseMoveEvent>> over;
        // Uses the chain under the pointer now, not the one that was pressed, so a held selection
        // can extend into other elements.
        for (const auto index : hitbox_chain(m_position)) {
            if (const auto& selecting = interactivity(index).selecting)
                over.insert(over.end(), selecting->held_move.begin(), selecting->held_move.end());
        }
        for (const auto& listener : over) {
            if (!m_propagate)
                break;
            listener(event, m_window, app);
        }
    } else {
        for (const auto index : hitbox_chain(m_position)) {
            for (const auto& listener : interactivity(index).mouse.move) {
                listener(event, m_window, app);
                if (!m_propagate)
                    break;
            }
            if (!m_propagate)
                break;
        }
    }
    // Comes after the listeners and runs even when one stopped the event, so hover reflects
    // whatever they changed in the frame.
    update_hover(m_position);
}

void MouseDispatch::on_exit()
{
    // The same place as before the first event; where no hitbox covers it, hover empties, the
    // cursor returns to the arrow and the tooltip goes.
    m_position = {-1, -1};
    update_hover(m_position);
}

void MouseDispatch::on_wheel(const ScrollWheelEvent& event)
{
    m_position = event.position;
    const auto chain = hitbox_chain(m_position);
    for (const auto index : chain) {
        for (const auto& listener : interactivity(index).mouse.wheel) {
            listener(event, m_window, m_window.app());
            // A listener that stops the event also keeps the containers below from scrolling.
            if (!m_propagate)
                return;
        }
    }
    // The innermost scroll container that can move in that direction takes the rest.
    for (const auto index : chain) {
        const auto& scroll = interactivity(index).scroll;
        if (!scroll)
            continue;
        const auto max = scroll->max_offset();
        const Point next{scroll->scroll_x ? std::clamp(scroll->offset.x - event.delta.x, 0.f, max.x) : scroll->offset.x,
                         scroll->scroll_y ? std::clamp(scroll->offset.y - event.delta.y, 0.f, max.y)
                                          : scroll->offset.y};
        // A container already at its end clamps to the offset it has and passes the wheel
        // outwards. With a maximum of 200 and a delta of -30, offset 190 becomes 200; the next
        // turn leaves 200 unchanged and goes to the container around it.
        if (next == scroll->offset)
            continue;
        scroll->offset = next;
        m_window.refresh();
        break;
    }
}

void MouseDispatch::on_down(const MouseDownEvent& down)
{
    auto& app = m_window.app();
    m_position = down.position;
    const auto now = app.dispatcher().now();
    const auto moved = down.position - m_last_click_position;
    // Each press is compared with the one before it; the count test keeps the very first press
    // from being compared with the initial time and position.
    if (m_click_count > 0 && now - m_last_click_time <= double_click_interval &&
        std::hypot(moved.x, moved.y) <= double_click_distance)
        ++m_click_count;
    else
        m_click_count = 1;
    m_last_click_time = now;
    m_last_click_position = down.position;
    MouseDownEvent event = down;
    // Takes the larger of the platform's count and our own, so a platform that reports only single
    // clicks still gets double clicks.
    event.click_count = std::max(down.click_count, m_click_count);
    m_last_down = event;

    const auto chain = hitbox_chain(m_position);
    m_down_chain.clear();
    m_captured_move.clear();
    m_captured_up.clear();
    m_pressed_id.clear();
    m_drag.reset();
    for (const auto index : chain) {
        const auto& element = interactivity(index);
        // An element without an id is keyed by its index, such as "#3", which matches on release
        // only if it has the same index in the frame then.
        m_down_chain.push_back(press_key(element.id, index));
        for (const auto& listener : element.mouse.move)
            m_captured_move.push_back(listener);
        for (const auto& [button, listener] : element.mouse.up) {
            // A listener without a button takes any button. The filter is applied at the press, so
            // on_up runs the captured ones without testing the button again.
            if (!button || *button == event.button)
                m_captured_up.push_back(listener);
        }
        if (m_pressed_id.empty() && !element.id.empty())
            m_pressed_id = element.id;
        // The innermost element with a payload provides the drag. It stays inactive until on_move
        // sees the pointer pass the threshold.
        if (!m_drag && element.drag_payload)
            m_drag = Drag{*element.drag_payload, element.drag_preview, m_position, false};
    }
    // Listeners may redraw the window, which replaces the hitboxes: take the listeners first.
    std::vector<Listener<MouseDownEvent>> outside;
    for (std::size_t i = 0; i < m_frame.hitboxes.size(); ++i) {
        const auto& hitbox = m_frame.hitboxes[i];
        if (hitbox.interactivity && !hitbox.bounds.contains(m_position))
            outside.insert(outside.end(), hitbox.interactivity->mouse.down_out.begin(),
                           hitbox.interactivity->mouse.down_out.end());
    }
    for (const auto& listener : outside) {
        if (m_propagate)
            listener(event, m_window, app);
    }
    // Capture goes from the outermost to the innermost, the ordinary listeners below go back out:
    // for the chain {2, 1, 0} that is 0, 1, 2 and then 2, 1, 0. Stopping the event during capture
    // skips the second pass entirely.
    for (auto it = chain.rbegin(); it != chain.rend() && m_propagate; ++it) {
        for (const auto& [phase, listener] : interactivity(*it).mouse.down_phased) {
            if (phase == DispatchPhase::Capture && m_propagate)
                listener(event, m_window, app);
        }
    }
    for (auto it = chain.begin(); it != chain.end() && m_propagate; ++it) {
        for (const auto& [button, listener] : interactivity(*it).mouse.down) {
            if ((!button || *button == event.button) && m_propagate)
                listener(event, m_window, app);
        }
    }
    m_window.refresh();
}

void MouseDispatch::on_up(const MouseUpEvent& up)
{
    auto& app = m_window.app();
    m_position = up.position;
    MouseUpEvent event = up;
    // The release carries the count of its press, so both halves of a double click say 2; a
    // release with no known press counts as 1.
    event.click_count = m_last_down ? m_last_down->click_count : 1;
    const auto chain = hitbox_chain(m_position);
    std::vector<Listener<MouseUpEvent>> outside;
    for (const auto& hitbox : m_frame.hitboxes) {
        if (!hitbox.interactivity || !hitbox.interactivity->selecting || hitbox.bounds.contains(m_position))
            continue;
        for (const auto& [button, listener] : hitbox.interactivity->selecting->up_out)
            if (button == event.button)
                outside.push_back(listener);
    }
    for (const auto& listener : outside)
        listener(event, m_window, app);
    if (m_last_down) {
        // The release goes to what was pressed, wherever the pointer is now.
        const auto captured = std::exchange(m_captured_up, {});
        // The member was emptied by the exchange before any listener runs, so a nested release
        // can't deliver to the same listeners twice.
        for (const auto& listener : captured) {
            if (m_propagate)
                listener(event, m_window, app);
        }
    } else {
        for (auto it = chain.begin(); it != chain.end() && m_propagate; ++it) {
            for (const auto& [button, listener] : interactivity(*it).mouse.up) {
                if ((!button || *button == event.button) && m_propagate)
                    listener(event, m_window, app);
            }
        }
    }
    // An active drag takes this branch even when nothing accepts it, so letting go of a drag never
    // produces a click.
    if (m_drag && m_drag->active) {
        for (const auto index : chain) {
            for (const auto& [type, listener] : interactivity(index).drops) {
                // The payload's type must match exactly; std::any does not convert, so a drop for
                // a base class does not accept a derived payload.
                if (type == std::type_index(m_drag->payload.type())) {
                    const auto payload = std::move(m_drag->payload);
                    // The payload is moved out and the drag ended before the listener runs, so
                    // active_drag() is already null inside it.
                    m_drag.reset();
                    listener(payload, m_window, app);
                    m_window.refresh();
                    return;
                }
            }
        }
    } else if (m_last_down && m_propagate) {
        // A click is a press and a release on the same element: the innermost one shared by both.
        for (const auto index : chain) {
            const auto key = press_key(interactivity(index).id, index);
            // Pressing on a label and releasing on an icon of the same button skips the icon,
            // which is not in the pressed chain, and clicks the button.
            if (std::find(m_down_chain.begin(), m_down_chain.end(), key) == m_down_chain.end())
                continue;
            const auto& clicks = interactivity(index).mouse.click;
            for (const auto& listener : clicks) {
                if (m_propagate)
                    listener(ClickEvent{*m_last_down, event}, m_window, app);
            }
            // A shared element without click listeners lets the click go on to its parent; the
            // first one that has some ends the search.
            if (!clicks.empty() || !m_propagate)
                break;
        }
    }
    m_drag.reset();
    // Cleared only now, because the click above still reads the press. From here on moves count as
    // unpressed.
    m_last_down.reset();
    m_captured_move.clear();
    m_pressed_id.clear();
    m_window.refresh();
}

}  // namespace orv::framework
