#pragma once
// The editor command around the JSON formatter: which editors take it, and how its outcome
// reaches the undo history, the subscribers and the user.

#include "editor/editor.h"

namespace orv::editor {

// Lays out the JSON of the non-empty selections (or of the whole text) as one undo step; a
// failure becomes a status message. Full editors only.
void prettify_json(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
