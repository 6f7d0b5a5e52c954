// The editor command around the JSON formatter: which editors take it, and how its outcome
// reaches the undo history, the subscribers and the user.

#include "editor/editor.h"
#include "editor/json/json.h"
#include "settings.h"

namespace orv::editor {

void Editor::prettify_json(Cx& cx)
{
    if (m_read_only || m_mode.kind != EditorMode::Kind::Full)
        return;
    const auto indent = cx.global<settings::Settings>().config().indent_unit();
    const auto outcome = json::prettify_buffer(m_buffer, m_selections, indent);
    if (outcome.status) {
        cx.emit(event::Status{*outcome.status});
        return;
    }
    if (!outcome.changed)
        return;
    // Its own step: the next keystroke starts a new one.
    m_buffer.clear_last_edit();
    after_edit(cx);
}

} // namespace orv::editor
