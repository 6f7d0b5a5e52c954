#pragma once
// A window: renders its root view into an element tree every frame that needs it, lays it
// out, paints it into a scene, and routes input to the elements of the last frame.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/input.h"
#include "framework/keymap.h"
#include "framework/layout.h"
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

// One element of the last frame, for tests and debugging.
struct ElementRecord {
    std::string kind;  // "div", "text", "svg", "img", "list"
    std::string id;
    Bounds bounds;
    std::size_t depth = 0;
    std::string text;
    FlexDirection direction = FlexDirection::Column;
};

class Window {
public:
    Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window, float rem_size);
    ~Window();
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
    void show_character_palette() { m_platform->show_character_palette(); }
    PlatformWindow& platform_window() const { return *m_platform; }
    // Asks for a redraw on the next frame.
    void refresh();
    bool needs_draw() const { return m_dirty; }

    // Builds, lays out and paints a frame, then presents it.
    void draw();
    const Scene& scene() const { return m_scene; }

    // ---- input, as the platform delivers it ----
    void dispatch_input(const PlatformInput& input);
    // Dispatches an action along the focus path; false if nothing handled it.
    bool dispatch_action(const Action& action);
    void stop_propagation() { m_propagate = false; }
    // Called by an action listener that does not take the action after all.
    void propagate_action() { m_action_declined = true; }
    Point mouse_position() const { return m_mouse; }
    Modifiers modifiers() const { return m_modifiers; }
    const std::vector<Keystroke>& pending_keystrokes() const { return m_pending; }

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

    // ---- state across frames ----
    bool was_hovered(std::string_view element_id) const { return m_hovered.contains(std::string(element_id)); }
    bool is_pressed(std::string_view element_id) const { return m_pressed_id == element_id; }
    template <class T>
    const T* active_drag() const
    {
        return m_drag && m_drag->active ? std::any_cast<T>(&m_drag->payload) : nullptr;
    }
    bool has_active_drag() const { return m_drag && m_drag->active; }

    // ---- queries on the last frame ----
    const std::vector<ElementRecord>& elements() const { return m_records; }
    std::optional<Bounds> element_bounds(std::string_view element_id) const;
    // The subtree of an element as indented lines: "div#pane 0,0 800x600 row".
    std::string dump_layout(std::string_view root_id) const;
    [[nodiscard]] Result<void> save_png(const std::filesystem::path& path) const;

    // ---- used by elements while a frame is built ----
    LayoutEngine& layout_engine() { return *m_layouts.back(); }
    const LayoutEngine& layout_engine_const() const { return *m_layouts.back(); }
    void push_layout_engine(LayoutEngine& engine) { m_layouts.push_back(&engine); }
    void pop_layout_engine() { m_layouts.pop_back(); }
    Bounds layout_bounds(LayoutId id) const;
    void push_offset(Point offset) { m_offsets.push_back(m_offsets.back() + offset); }
    void pop_offset() { m_offsets.pop_back(); }
    Point offset() const { return m_offsets.back(); }
    void push_clip(Bounds bounds) { m_clips.push_back(m_clips.back().intersect(bounds)); }
    void pop_clip() { m_clips.pop_back(); }
    Bounds clip() const { return m_clips.back(); }
    // Pushing an empty style costs nothing: most elements set no text property.
    void push_text_style(const TextStyle& style)
    {
        m_text_style_pushes.push_back(!style.empty());
        if (!style.empty())
            m_text_styles.push_back(TextStyle::merged(m_text_styles.back(), style));
    }
    void pop_text_style()
    {
        if (m_text_style_pushes.back())
            m_text_styles.pop_back();
        m_text_style_pushes.pop_back();
    }
    const TextStyle& text_style() const { return m_text_styles.back(); }
    TextSystem& text_system() const;
    Scene& paint_scene() { return m_scene; }
    void paint(Primitive primitive);
    // Paints a shaped line in its runs' colours, its baseline centred in a row of `line_height`
    // from `origin`; returns the baseline's y.
    float paint_line(const ShapedLine& line, Point origin, float line_height);
    void set_opacity(float opacity) { m_opacity = opacity; }
    float opacity() const { return m_opacity; }

    std::size_t insert_hitbox(Bounds bounds, Interactivity* interactivity);
    void push_hitbox_parent(std::size_t index) { m_hitbox_parents.push_back(static_cast<int>(index)); }
    void pop_hitbox_parent() { m_hitbox_parents.pop_back(); }
    void push_dispatch_node(const std::optional<KeyContext>& context, const std::optional<FocusHandle>& focus,
                            Interactivity* interactivity);
    void pop_dispatch_node() { m_dispatch_parents.pop_back(); }
    // Registers the focused element's handler for typed text; ignored unless the handle is focused.
    void handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler);
    void record(ElementRecord record);
    std::size_t element_depth() const { return m_record_depth; }
    void set_element_depth(std::size_t depth) { m_record_depth = depth; }
    void rendered_view(EntityId id) { m_views.insert(id); }
    bool shows_view(EntityId id) const { return m_views.contains(id); }
    float resolve(const Length& length, float basis) const;
    // The text style's font for the current frame position.
    Font current_font() const;
    float current_font_size() const;

private:
    struct Hitbox {
        Bounds bounds;
        int parent = -1;
        Interactivity* interactivity = nullptr;
    };
    struct DispatchNode {
        int parent = -1;
        std::optional<KeyContext> context;
        std::optional<FocusId> focus;
        Interactivity* interactivity = nullptr;
    };
    struct Drag {
        std::any payload;
        Point start;
        bool active = false;
        std::string source_id;
    };
    struct FocusListener {
        std::uint64_t key;
        FocusId handle;
        std::function<void(bool, Window&, App&)> callback;
    };

    void on_frame();
    void paint_tooltip();
    std::vector<int> hitbox_chain(Point position) const;
    void dispatch_mouse(const PlatformInput& input);
    void dispatch_key_down(const KeyDownEvent& event);
    void dispatch_keystrokes();
    bool run_best(const Keymap::Match& match);
    enum class OnDecline { Hold, GoOn };
    struct ActionOutcome {
        bool handled = false;
        std::optional<std::size_t> declined_at;  // the listener that declined, when held there
    };
    std::vector<const Interactivity::ActionListener*> action_listeners(const Action& action) const;
    ActionOutcome run_action_listeners(const Action& action,
                                       std::span<const Interactivity::ActionListener* const> listeners,
                                       std::size_t from, OnDecline on_decline);
    void type_strokes(std::span<const Keystroke> strokes);
    void flush_abandoned(std::vector<Keystroke> strokes);
    bool dispatch_key_listeners(const KeyDownEvent& event);
    void dispatch_ime(const PlatformInput& input);
    // Dispatch nodes from the window's root to the focused element (to the root alone if
    // nothing in the last frame has focus).
    std::vector<int> focus_path() const { return focus_path_of(m_focused); }
    std::vector<int> focus_path_of(std::optional<FocusId> focused) const;
    std::vector<KeyContext> context_path() const;
    void update_hover(Point position);
    void notify_focus_change(std::optional<FocusId> before);
    bool contains_focus_in(FocusId handle, const std::vector<int>& path) const;

    App& m_app;
    WindowId m_id;
    std::unique_ptr<PlatformWindow> m_platform;
    std::optional<AnyView> m_root;
    Size m_viewport;
    float m_scale = 1;
    float m_rem_size = 16;
    bool m_dirty = false;
    bool m_drawing = false;
    bool m_dispatching = false;

    // The frame being built, then the last frame.
    AnyElement m_root_element;
    LayoutEngine m_layout;
    std::vector<LayoutEngine*> m_layouts;
    std::vector<Point> m_offsets;
    std::vector<Bounds> m_clips;
    std::vector<TextStyle> m_text_styles;
    std::vector<bool> m_text_style_pushes;
    std::vector<int> m_hitbox_parents;
    std::vector<int> m_dispatch_parents;
    float m_opacity = 1;
    Scene m_scene;
    std::vector<Hitbox> m_hitboxes;
    std::vector<DispatchNode> m_dispatch;
    std::unordered_map<FocusId, int> m_focus_nodes;
    std::shared_ptr<InputHandler> m_input_handler;
    std::vector<ElementRecord> m_records;
    std::size_t m_record_depth = 0;
    std::unordered_set<EntityId> m_views;
    std::vector<AnyElement> m_retired;  // the previous frame's elements, which hold its listeners

    // State that lasts across frames.
    Point m_mouse{-1, -1};
    Modifiers m_modifiers;
    std::unordered_set<std::string> m_hovered;
    std::string m_pressed_id;
    std::optional<MouseDownEvent> m_last_down;
    std::vector<std::string> m_down_chain;
    std::vector<Listener<MouseMoveEvent>> m_captured_move;
    std::vector<Listener<MouseUpEvent>> m_captured_up;
    Interactivity m_root_interactivity;
    int m_click_count = 0;
    Clock::time_point m_last_click_time{};
    Point m_last_click_position;
    std::optional<Drag> m_drag;
    bool m_propagate = true;
    bool m_action_declined = false;
    std::optional<FocusId> m_focused;
    std::uint64_t m_next_focus = 1;
    std::vector<FocusListener> m_focus_listeners;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::uint64_t m_next_listener = 1;
    std::vector<Keystroke> m_pending;
    Task<void> m_pending_timeout;
    std::string m_tooltip_id;
    std::string m_tooltip_text;
    bool m_tooltip_visible = false;
    Task<void> m_tooltip_timer;
    std::optional<CursorStyle> m_cursor;
};

} // namespace orv::framework
