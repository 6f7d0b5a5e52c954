#pragma once
// Deletions: every selection at once, one step per command; a range selection is deleted whole,
// a caret takes the command's unit with it.

#include "editor/editor.h"

namespace orv::editor {

// The character before each caret, a just-typed bracket pair around it, or the blanks back to the
// previous indent stop.
void backspace(Editor& editor, Editor::Cx& cx);
void delete_forward(Editor& editor, Editor::Cx& cx);
void delete_to_beginning_of_line(Editor& editor, Editor::Cx& cx);
void delete_to_end_of_line(Editor& editor, Editor::Cx& cx);
void delete_to_previous_word_start(Editor& editor, Editor::Cx& cx);
void delete_to_next_word_end(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
