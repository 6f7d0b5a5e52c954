/*
 * Declares free functions that take the editor to act on and its context and return nothing, so
 * their result shows only in the editor's state. Ten motions come as a pair, one form named move
 * and one named select; the whole text, the line and the word have a select form alone. The
 * occurrence commands call select_word and read the selections straight afterwards, so it must
 * have updated them by the time it returns.
 */
#pragma once
// The horizontal motions and selections: by character, word, line, paragraph and the whole text.

#include "editor/editor.h"

namespace orv::editor {

void move_left(Editor& editor, Editor::Cx& cx);
void move_right(Editor& editor, Editor::Cx& cx);
void select_left(Editor& editor, Editor::Cx& cx);
void select_right(Editor& editor, Editor::Cx& cx);
void move_to_previous_word_start(Editor& editor, Editor::Cx& cx);
void select_to_previous_word_start(Editor& editor, Editor::Cx& cx);
void move_to_next_word_end(Editor& editor, Editor::Cx& cx);
void select_to_next_word_end(Editor& editor, Editor::Cx& cx);
void move_to_beginning_of_line(Editor& editor, Editor::Cx& cx);
void select_to_beginning_of_line(Editor& editor, Editor::Cx& cx);
void move_to_end_of_line(Editor& editor, Editor::Cx& cx);
void select_to_end_of_line(Editor& editor, Editor::Cx& cx);
void move_to_previous_paragraph(Editor& editor, Editor::Cx& cx);
void select_to_previous_paragraph(Editor& editor, Editor::Cx& cx);
void move_to_next_paragraph(Editor& editor, Editor::Cx& cx);
void select_to_next_paragraph(Editor& editor, Editor::Cx& cx);
void move_to_beginning(Editor& editor, Editor::Cx& cx);
void move_to_end(Editor& editor, Editor::Cx& cx);
void select_to_beginning(Editor& editor, Editor::Cx& cx);
void select_to_end(Editor& editor, Editor::Cx& cx);
void select_all(Editor& editor, Editor::Cx& cx);
void select_line(Editor& editor, Editor::Cx& cx);
void select_word(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
