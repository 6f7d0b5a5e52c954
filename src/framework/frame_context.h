#pragma once
// The frame being built: what elements read and write while the window lays them out,
// prepaints and paints them (offsets, clips, the inherited text style, layout engines, the
// parents of hitboxes and dispatch nodes), and what the frame leaves for drawing and for
// input until the next one.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/app.h"
#include "framework/focus.h"
#include "framework/layout.h"
#include "framework/scene.h"
#include "framework/style.h"
#include "framework/text_system.h"

namespace orv::framework {

class InputHandler;
class Window;
struct Interactivity;

// One element of the last frame, for tests and debugging.
struct ElementRecord {
    std::string kind;  // "div", "text", "svg", "img", "list"
    std::string id;
    Bounds bounds;
    std::size_t depth = 0;
    std::string text;
    FlexDirection direction = FlexDirection::Column;
};

// Where an element takes the mouse, clipped as it was painted; nested in its parent's.
struct Hitbox {
    Bounds bounds;
    int parent = -1;
    Interactivity* interactivity = nullptr;
};

// What a frame leaves behind: the scene to draw, and what input reads until the next frame.
struct Frame {
    Scene scene;
    std::vector<Hitbox> hitboxes;  // in paint order: the last one is on top
    DispatchTree dispatch;
    std::shared_ptr<InputHandler> input_handler;
    std::vector<ElementRecord> records;
    std::unordered_set<EntityId> views;

    void clear();
};

// What the window hands its elements while it builds a frame into `Frame`.
class FrameContext {
public:
    // Everything is laid out by `layout`, offset by `origin` and clipped to `clip` to begin with.
    FrameContext(Window& window, Frame& frame, LayoutEngine& layout, Point origin, Bounds clip);
    FrameContext(const FrameContext&) = delete;
    FrameContext& operator=(const FrameContext&) = delete;

    Window& window() const { return m_window; }
    App& app() const;
    TextSystem& text_system() const;
    float rem_size() const;

    // ---- layout ----
    LayoutEngine& layout_engine() { return *m_layouts.back(); }
    // For elements laid out apart from the frame's tree: list rows, a measured sample.
    void push_layout_engine(LayoutEngine& engine) { m_layouts.push_back(&engine); }
    void pop_layout_engine() { m_layouts.pop_back(); }
    // A node's bounds in window coordinates.
    Bounds layout_bounds(LayoutId id) const { return m_layouts.back()->bounds(id).offset(offset()); }

    // ---- position, clip and inherited text style ----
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
    // The text style's font here.
    Font current_font() const;
    float current_font_size() const;

    // ---- painting ----
    void paint(Primitive primitive);
    // Paints a shaped line in its runs' colours, its baseline centred in a row of `line_height`
    // from `origin`; returns the baseline's y.
    float paint_line(const ShapedLine& line, Point origin, float line_height);
    void set_opacity(float opacity) { m_opacity = opacity; }
    float opacity() const { return m_opacity; }

    // ---- input the frame leaves ----
    std::size_t insert_hitbox(Bounds bounds, Interactivity* interactivity);
    void push_hitbox_parent(std::size_t index) { m_hitbox_parents.push_back(static_cast<int>(index)); }
    void pop_hitbox_parent() { m_hitbox_parents.pop_back(); }
    void push_dispatch_node(const std::optional<KeyContext>& context, const std::optional<FocusHandle>& focus,
                            Interactivity* interactivity);
    void pop_dispatch_node() { m_dispatch_parents.pop_back(); }

    // ---- records of the frame ----
    void record(ElementRecord record) { m_frame.records.push_back(std::move(record)); }
    std::size_t element_depth() const { return m_depth; }
    void set_element_depth(std::size_t depth) { m_depth = depth; }
    // The window draws again when this view notifies.
    void rendered_view(EntityId id) { m_frame.views.insert(id); }

private:
    Window& m_window;
    Frame& m_frame;
    std::vector<LayoutEngine*> m_layouts;
    std::vector<Point> m_offsets;
    std::vector<Bounds> m_clips;
    std::vector<TextStyle> m_text_styles;
    std::vector<bool> m_text_style_pushes;
    std::vector<int> m_hitbox_parents;
    std::vector<int> m_dispatch_parents;
    float m_opacity = 1;
    std::size_t m_depth = 0;
};

}  // namespace orv::framework
