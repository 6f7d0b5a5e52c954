#pragma once
// Mouse input on the hitboxes of the last frame: moves and hover, the cursor and tooltips,
// presses, releases and clicks, drags and drops, and the wheel.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/element.h"
#include "framework/frame_context.h"
#include "framework/input.h"
#include "framework/task.h"

namespace orv::framework {

class Window;

class MouseDispatch {
public:
    struct Drag {
        std::any payload;
        std::function<AnyElement(Window&, App&)> preview;
        Point start;
        bool active = false;
    };

    // Listeners stop an event going further through `Window::stop_propagation`, which clears
    // `propagate`; `alive` expires with the window.
    MouseDispatch(Window& window, const Frame& frame, const bool& propagate, std::weak_ptr<bool> alive);

    void on_move(const MouseMoveEvent& event);
    void on_exit();
    void on_wheel(const ScrollWheelEvent& event);
    void on_down(const MouseDownEvent& event);
    void on_up(const MouseUpEvent& event);
    // Hover, the cursor and the tooltip follow what the frame has under `position`.
    void update_hover(Point position);

    Point position() const { return m_position; }
    bool was_hovered(std::string_view element_id) const { return m_hovered.contains(std::string(element_id)); }
    bool is_pressed(std::string_view element_id) const { return m_pressed_id == element_id; }
    const Drag* active_drag() const { return m_drag && m_drag->active ? &*m_drag : nullptr; }
    // The element whose tooltip is due, if the pointer is over it in the frame.
    const Interactivity* tooltip_owner() const;

private:
    // The hitbox under the point and those it is nested in, innermost first.
    std::vector<int> hitbox_chain(Point position) const;
    Interactivity& interactivity(int hitbox) const
    {
        return *m_frame.hitboxes[static_cast<std::size_t>(hitbox)].interactivity;
    }

    Window& m_window;
    const Frame& m_frame;
    const bool& m_propagate;
    std::weak_ptr<bool> m_alive;

    Point m_position{-1, -1};
    std::unordered_set<std::string> m_hovered;
    std::string m_pressed_id;
    std::optional<MouseDownEvent> m_last_down;
    std::vector<std::string> m_down_chain;
    std::vector<Listener<MouseMoveEvent>> m_captured_move;
    std::vector<Listener<MouseUpEvent>> m_captured_up;
    int m_click_count = 0;
    Clock::time_point m_last_click_time{};
    Point m_last_click_position;
    std::optional<Drag> m_drag;
    std::optional<CursorStyle> m_cursor;
    std::string m_tooltip_id;
    bool m_tooltip_visible = false;
    Task<void> m_tooltip_timer;
};

}  // namespace orv::framework
