/*
 * The element's passes depend on each other in order: prepaint stores a Prepaint record, and paint
 * with its helpers reads that record instead of computing geometry again. The style and both
 * Interactivity objects are members because the framework keeps pointers to them after the calls
 * that take them, so the element has to stay in place until the frame is done with them.
 */
#pragma once
// The element that lays out and draws one editor: prepaint brings the editor's view state up to
// date and computes everything paint draws; paint draws it and registers input.

#include <cstdint>
#include <memory>
#include <optional>

#include "editor/editor.h"
#include "editor/element/decorations.h"
#include "editor/element/element.h"
#include "editor/element/mouse.h"
#include "framework/element.h"
#include "theme.h"

namespace orv::editor {

// What prepaint hands paint.
struct Prepaint {
    // Null when there is no placeholder to show.
    std::shared_ptr<const framework::ShapedLine> placeholder;
    LayoutSnapshot layout;
    Decorations decorations;
    framework::Bounds element_hitbox;
    framework::Bounds text_hitbox;
    // A share of the theme used in prepaint, so a theme switch before paint cannot mix colours.
    std::shared_ptr<const theme::Theme> theme;
    std::uint64_t revision = 0;
    // 0 when the editor has no highlighter.
    std::uint64_t highlight_version = 0;
    // Can be true only if tracing was active during prepaint.
    bool highlight_settled = false;
    std::optional<Scrollbar> scrollbar;
    bool focused = false;
    bool cursor_visible = false;
    bool needs_frame = false;
    bool gutter_visible = false;
    // The scroll the rows were laid out at; paint subtracts it from each row's offset.
    double horizontal_scroll = 0;
};

class EditorElement : public framework::Element {
public:
    explicit EditorElement(framework::Entity<Editor> editor) : m_editor(std::move(editor)) {}

    framework::LayoutId request_layout(framework::FrameContext& frame) override;
    void prepaint(framework::Bounds bounds, framework::FrameContext& frame) override;
    void paint(framework::Bounds bounds, framework::FrameContext& frame) override;

private:
    void take_focus_and_text_input(framework::Bounds bounds, framework::FrameContext& frame, framework::AppContext& cx);
    void track_thumb_hover(framework::FrameContext& frame);
    void register_hitboxes(framework::FrameContext& frame, framework::AppContext& cx);
    void paint_backgrounds(framework::Bounds bounds, framework::FrameContext& frame, const EditorMode& mode) const;
    void paint_clipped_content(framework::Bounds bounds, framework::FrameContext& frame, const EditorMode& mode) const;
    std::shared_ptr<const LayoutSnapshot> hand_layout_to_hit_tests(framework::AppContext& cx) const;
    void continue_highlighting(framework::FrameContext& frame) const;
    void run_paint_hooks(framework::Bounds bounds, const std::shared_ptr<const LayoutSnapshot>& snapshot,
                         framework::AppContext& cx) const;
    void paint_content(framework::Bounds bounds, framework::FrameContext& frame, const EditorMode& mode) const;
    void register_mouse_listeners(framework::Interactivity& interactivity, std::uint64_t line_count) const;

    framework::Entity<Editor> m_editor;
    framework::Style m_style;
    // Empty until the first prepaint. Paint returns early in that case, and the helpers that read
    // it rely on that check, so call them from paint alone.
    std::optional<Prepaint> m_prepaint;
    // Set on each paint from the mouse position, before the listeners capture it.
    bool m_thumb_hovered = false;
    // The window keeps pointers to these until the next frame.
    framework::Interactivity m_element_interactivity;
    framework::Interactivity m_text_interactivity;
};

}  // namespace orv::editor
