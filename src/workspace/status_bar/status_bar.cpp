#include "workspace/status_bar/status_bar.h"

#include "settings.h"
#include "ui/icons.h"

namespace orv::workspace::status_bar {

namespace fw = orv::framework;

void StatusBar::set_editor(std::optional<fw::Entity<editor::Editor>> editor, Cx& cx)
{
    if (editor == m_editor)
        return;
    if (!editor) {
        m_editor_subscription = {};
        m_editor.reset();
    } else {
        // Only what the bar shows: the text and its modified state, the carets, a save.
        m_editor_subscription = cx.subscribe(*editor, [](StatusBar&, const editor::EditorEvent& event, Cx& bar_cx) {
            if (std::holds_alternative<editor::event::Changed>(event) ||
                std::holds_alternative<editor::event::SelectionsMoved>(event) ||
                std::holds_alternative<editor::event::Saved>(event))
                bar_cx.notify();
        });
        m_editor = std::move(editor);
    }
    cx.notify();
}

fw::Div StatusBar::render(fw::Window&, Cx& cx)
{
    const auto& theme = *cx.global<settings::Settings>().theme();
    return fw::div()
        .id("status-bar")
        .flex_row()
        .items(fw::Align::Center)
        .w_full()
        .h(fw::px(28))
        .flex_none()
        .bg(ui::to_color(theme.status_bar))
        .border_edges({1, 0, 0, 0}, ui::to_color(theme.border));
}

} // namespace orv::workspace::status_bar
