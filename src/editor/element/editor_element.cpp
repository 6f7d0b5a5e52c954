#include "editor/element/editor_element.h"

#include "framework/window.h"
#include "settings.h"
#include "ui/icons.h"

namespace orv::editor {

namespace fw = orv::framework;

fw::LayoutId EditorElement::request_layout(fw::Window& window)
{
    fw::AppContext cx(window.app());
    const auto& settings = cx.global<settings::Settings>();
    const auto line_height = editor_line_height(settings.editor_text_size(), settings.config().line_height);
    const Editor& editor = m_editor.read(cx);
    const auto mode = editor.mode();
    const auto line_count = static_cast<std::uint64_t>(editor.buffer().line_count());
    m_layout_id = window.layout_engine().add_node(element_style(mode, line_height, line_count), {});
    return m_layout_id;
}

void EditorElement::prepaint(fw::Bounds bounds, fw::Window& window)
{
    (void)bounds;
    (void)window;
}

void EditorElement::paint(fw::Bounds bounds, fw::Window& window)
{
    (void)bounds;
    (void)window;
}

} // namespace orv::editor
