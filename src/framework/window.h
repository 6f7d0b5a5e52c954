#pragma once
// A window: renders its root view into an element tree every frame that needs it, lays it
// out, paints it into a scene, and routes input to the elements of the last frame.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/frame_context.h"
#include "framework/input.h"
#include "framework/key_dispatch.h"
#include "framework/keymap.h"
#include "framework/layout.h"
#include "framework/mouse_dispatch.h"
#include "framework/platform/platform.h"
#include "framework/scene.h"

namespace orv::framework {

enum class WindowId : std::uint64_t {};

struct Utf16Range {
    std::size_t start = 0, end = 0;
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// What the focused text element answers to typing and input methods. Offsets are UTF-16 units.
class InputHandler {
public:
    virtual ~InputHandler() = default;
    virtual std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range range, Window& window) = 0;
    // The primary selection, and whether its head lies before its anchor.
    virtual std::optional<std::pair<Utf16Range, bool>> selected_range(Window& window) = 0;
    virtual std::optional<Utf16Range> marked_range(Window& window) = 0;
    virtual void unmark_text(Window& window) = 0;
    // Commits text: typing, or the end of a composition.
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window& window) = 0;
    // Replaces with uncommitted composition text.
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> selected_in_text, Window& window) = 0;
    virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Window& window) = 0;
    virtual std::optional<std::size_t> character_index_for_point(Point point, Window& window) = 0;
};

class Window : private KeyTarget {
public:
    Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window, float rem_size);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const { return m_id; }
    App& app() const { return m_app; }
    void set_root(AnyView root);
    Size viewport_size() const { return m_viewport; }
    float scale_factor() const { return m_scale; }
    float rem_size() const { return m_rem_size; }
    void set_rem_size(float rem_size);
    void set_title(std::string_view title) { m_platform->set_title(title); }
    void activate() { m_platform->activate(); }
    bool is_active() const { return m_platform->is_active(); }
    void minimize() { m_platform->minimize(); }
    void resize(Size size) { m_platform->resize(size); }
    void title_bar_double_click() { m_platform->title_bar_double_click(); }
    // Asked when the user closes the window (its close button); false keeps it open.
    void set_should_close(std::function<bool()> should_close) { m_should_close = std::move(should_close); }
    void show_character_palette() { m_platform->show_character_palette(); }
    PlatformWindow& platform_window() const { return *m_platform; }
    // Asks for a redraw on the next frame.
    void refresh();
    bool needs_draw() const { return m_dirty; }

    // Builds, lays out and paints a frame, then presents it.
    void draw();
    const Scene& scene() const { return m_frame.scene; }

    // ---- input, as the platform delivers it ----
    void dispatch_input(const PlatformInput& input);
    // Dispatches an action along the focus path; false if nothing handled it.
    bool dispatch_action(const Action& action);
    // The bindings of the action that apply where the focus lies now, best first.
    std::vector<const KeyBinding*> bindings_for_action(const Action& action) const
    {
        return m_app.keymap().bindings_for_action(action, context_path());
    }
    void stop_propagation() { m_propagate = false; }
    // Called by an action listener that does not take the action after all.
    void propagate_action() { m_action_declined = true; }
    Point mouse_position() const { return m_mouse.position(); }
    Modifiers modifiers() const { return m_modifiers; }
    const std::vector<Keystroke>& pending_keystrokes() const { return m_keys.pending(); }
    // Whether the stroke, after the pending ones, runs or continues a binding where the focus lies.
    bool has_binding(const Keystroke& stroke) const;

    // ---- focus ----
    FocusHandle focus_handle();
    void focus(const FocusHandle& handle);
    void blur();
    std::optional<FocusId> focused() const { return m_focused; }
    bool is_focused(const FocusHandle& handle) const { return m_focused == handle.id(); }
    // The handle is focused, or an element inside it is.
    bool contains_focus(const FocusHandle& handle) const;
    // Called with true when focus enters the handle's element (or one inside it), false when it leaves.
    Subscription on_focus_change(const FocusHandle& handle, std::function<void(bool, Window&, App&)> callback);
    // Called with true when the window becomes the active window, false when it stops being it;
    // on a later turn, as focus changes are.
    Subscription on_activation_change(std::function<void(bool, Window&, App&)> callback);
    // Asked after a frame that no longer shows the focused element (its view closed or hidden), to
    // put the focus where keys belong; the root view knows where that is.
    void set_focus_fallback(std::function<void(Window&, App&)> fallback) { m_focus_fallback = std::move(fallback); }
    // Counts the moves of the focus, so that a late report of one can tell whether it is still the last.
    std::uint64_t focus_moves() const { return m_focus_moves; }

    // ---- state across frames ----
    bool was_hovered(std::string_view element_id) const { return m_mouse.was_hovered(element_id); }
    bool is_pressed(std::string_view element_id) const { return m_mouse.is_pressed(element_id); }
    template <class T>
    const T* active_drag() const
    {
        const auto* drag = m_mouse.active_drag();
        return drag ? std::any_cast<T>(&drag->payload) : nullptr;
    }
    bool has_active_drag() const { return m_mouse.active_drag() != nullptr; }
    // The scroll state of an element built again each frame under one id, with no view to hold it
    // (a code block of rendered text): kept while the element is drawn, and while it is scrolled.
    ScrollHandle kept_scroll(const std::string& element_id);

    // ---- queries on the last frame ----
    const std::vector<ElementRecord>& elements() const { return m_frame.records; }
    std::optional<Bounds> element_bounds(std::string_view element_id) const;
    // The subtree of an element as indented lines: "div#pane 0,0 800x600 row".
    std::string dump_layout(std::string_view root_id) const;
    [[nodiscard]] Result<void> save_png(const std::filesystem::path& path) const;

    // ---- used while a frame is built ----
    TextSystem& text_system() const;
    // Registers the focused element's handler for typed text; ignored unless the handle is focused.
    void handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler);
    bool shows_view(EntityId id) const { return m_frame.views.contains(id); }

private:
    void draw_frame();
    void paint_tooltip();
    void paint_drag_preview();
    // Lays an element out on its own and paints it over everything at `at`, clipped only to the window.
    void paint_overlay(AnyElement element, Point at);
    void dispatch_key_down(const KeyDownEvent& event);
    bool dispatch_key_listeners(const KeyDownEvent& event);
    void dispatch_key_up(const KeyUpEvent& event);
    void notify_activation(bool active);
    // Calls an action listener; false if it declined the action.
    bool offer_to(const Interactivity::ActionListener& listener, const Action& action);
    void dispatch_ime(const PlatformInput& input);
    // Dispatch nodes from the window's root to the focused element (to the root alone if
    // nothing in the last frame has focus).
    std::vector<int> focus_path() const { return m_frame.dispatch.focus_path(m_focused); }

    // ---- what key dispatch asks of the window ----
    const Keymap& keymap() const override { return m_app.keymap(); }
    std::vector<KeyContext> context_path() const override { return m_frame.dispatch.context_path(m_focused); }
    std::vector<ActionResponder> responders(const Action& action) override;
    bool dispatch_global_action(const Action& action) override { return m_app.dispatch_global_action(action); }
    void type_text(std::string_view text) override;
    void start_sequence_timer() override;
    void stop_sequence_timer() override { m_pending_timeout = {}; }
    void action_ran(const Action& action) override;

    void notify_focus_change(std::optional<FocusId> before);

    App& m_app;
    WindowId m_id;
    std::unique_ptr<PlatformWindow> m_platform;
    std::optional<AnyView> m_root;
    std::function<bool()> m_should_close;
    Size m_viewport;
    float m_scale = 1;
    float m_rem_size = 16;
    bool m_dirty = false;
    bool m_drawing = false;
    bool m_dispatching = false;

    // The frame being built, then the last frame.
    AnyElement m_root_element;
    LayoutEngine m_layout;
    Frame m_frame;
    std::vector<AnyElement> m_retired;  // the previous frame's elements, which hold its listeners

    // State that lasts across frames.
    Modifiers m_modifiers;
    Interactivity m_root_interactivity;
    bool m_propagate = true;
    bool m_action_declined = false;
    std::optional<FocusId> m_focused;
    std::optional<FocusId> m_drawn_focus;  // what the last frame's focus path and input handler follow
    std::uint64_t m_next_focus = 1;
    std::uint64_t m_focus_moves = 0;
    struct KeptScroll {
        ScrollHandle handle;
        std::uint64_t frame = 0;  // the last frame that asked for it
    };
    std::unordered_map<std::string, KeptScroll> m_kept_scrolls;
    std::uint64_t m_frames = 0;
    std::function<void(Window&, App&)> m_focus_fallback;
    FocusListeners m_focus_listeners;
    // Shared with the subscriptions, which may outlive the window.
    std::shared_ptr<std::map<std::uint64_t, std::function<void(bool, Window&, App&)>>> m_activation_listeners =
        std::make_shared<std::map<std::uint64_t, std::function<void(bool, Window&, App&)>>>();
    std::uint64_t m_next_activation_listener = 1;
    std::unique_ptr<Action> m_stroke_action;  // what the keystroke being handled ran
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    KeyDispatch m_keys;
    Task<void> m_pending_timeout;
    MouseDispatch m_mouse;
};

}  // namespace orv::framework
