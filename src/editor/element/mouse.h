#pragma once
// The editor element's mouse listeners: clicks into carets and word or line selections, drag
// selection, the scrollbar, and the wheel. Paint registers them anew every frame with the
// values of that frame.

#include <cstdint>
#include <optional>

#include "editor/editor.h"
#include "editor/element/decorations.h"
#include "framework/geometry.h"
#include "framework/input.h"

namespace orv::editor {

// What each listener keeps of the frame that registered it.
struct MouseFrame {
    framework::Bounds element_hitbox;
    framework::Bounds text_hitbox;
    std::uint64_t line_count = 1;
    float line_height = 0;
    std::optional<Scrollbar> scrollbar;
};

// Each runs inside one update of the editor, in the bubble phase. `over_element` and `over_text`
// say whether the pointer is over the frame's hitboxes (the topmost ones at the pointer).
void mouse_down(Editor& editor, const framework::MouseDownEvent& event, const MouseFrame& frame, bool over_element,
                bool over_text, framework::Window& window, Editor::Cx& cx);
void mouse_move(Editor& editor, const framework::MouseMoveEvent& event, const MouseFrame& frame, Editor::Cx& cx);
void mouse_up(Editor& editor, Editor::Cx& cx);
void scroll_wheel(Editor& editor, const framework::ScrollWheelEvent& event, const MouseFrame& frame, bool over_element,
                  Editor::Cx& cx);

}  // namespace orv::editor
