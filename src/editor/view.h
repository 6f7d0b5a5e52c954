#pragma once
// The component through which every editor is shown: key context "Editor", focus, typography,
// the routing of the editor actions, the find bar above a code editor and the element.

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"

namespace orv::editor {

struct ViewTypography {
    float text_size = 0;
    float line_height = 0;
};
// round(max(font size, 6) × 1.1^zoom) and round(text size × max(line height, 1)).
ViewTypography view_typography(float font_size, std::int32_t zoom, float line_height_factor);

// Builds the view's element tree for one frame.
framework::AnyElement render_editor(const framework::Entity<Editor>& editor, framework::Window& window,
                                    framework::App& app);

// An owner puts one among its children in every frame.
struct EditorView {
    framework::Entity<Editor> editor;
    framework::AnyElement render(framework::Window& window, framework::App& app) const
    {
        return render_editor(editor, window, app);
    }
};

}  // namespace orv::editor
