#pragma once
// Commands over whole lines: indenting, moving, duplicating, joining, deleting, commenting.

#include <cstdint>
#include <vector>

#include "editor/editor.h"

namespace orv::editor {

// The lines the selections touch, as ascending, merged blocks; a range ending at a line's start
// leaves that line out.
std::vector<LineRange> selected_lines(const Editor& editor);
void indent_lines(Editor& editor, Editor::Cx& cx);
void outdent_lines(Editor& editor, Editor::Cx& cx);
// Tab indents the selected lines when a selection spans lines and types to the next tab stop
// otherwise; a single-line editor leaves Tab and Shift-Tab to the views around it.
Handled tab(Editor& editor, Editor::Cx& cx);
Handled backtab(Editor& editor, Editor::Cx& cx);
// Moves the selected blocks one line up (negative direction) or down.
void move_lines(Editor& editor, std::int32_t direction, Editor::Cx& cx);
void move_line_up(Editor& editor, Editor::Cx& cx);
void move_line_down(Editor& editor, Editor::Cx& cx);
void duplicate_line(Editor& editor, Editor::Cx& cx);
void join_lines(Editor& editor, Editor::Cx& cx);
void delete_line(Editor& editor, Editor::Cx& cx);
void toggle_comment(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
