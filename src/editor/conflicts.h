#pragma once
// The commands that move between and resolve the conflict blocks a merge with disk leaves.

#include "editor/editor.h"

namespace orv::editor {

// To the first line inside the next (or previous) block, wrapping around at the text's ends.
void jump_conflict(Editor& editor, Direction direction, Editor::Cx& cx);
// Replaces the block around the caret by the side kept, as one step.
void resolve_conflict(Editor& editor, Side keep, Editor::Cx& cx);

}  // namespace orv::editor
