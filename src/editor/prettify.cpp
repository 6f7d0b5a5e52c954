/*
 * Reformats the buffer as JSON in a writable full editor, reporting a status instead when the
 * formatter returns one.
 */
#include "editor/prettify.h"

#include "editor/json/json.h"
#include "settings.h"

namespace orv::editor {

void prettify_json(Editor& editor, Editor::Cx& cx)
{
    if (editor.read_only() || editor.mode().kind != EditorMode::Kind::Full)
        return;
    const auto indent = cx.global<settings::Settings>().config().indent_unit();
    // A copy goes through the formatter and is written back only after a change, so the other
    // exits leave the editor's selections alone.
    auto selections = editor.selections();
    const auto outcome = json::prettify_buffer(editor.buffer_mut(), selections, indent);
    if (outcome.status) {
        cx.emit(event::Status{*outcome.status});
        return;
    }
    if (!outcome.changed)
        return;
    editor.set_selections(selections.selections(), selections.primary_index());
    // Its own step: the next keystroke starts a new one.
    editor.buffer_mut().clear_last_edit();
    editor.after_edit(cx);
}

}  // namespace orv::editor
