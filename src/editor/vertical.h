#pragma once
// Motion by display rows and scrolling, and the commands that add or reshape selections by rows
// and by syntax nodes.

#include <cstdint>
#include <optional>

#include "editor/editor.h"

namespace orv::editor {

// Every caret moves `delta` rows (down when positive), keeping the column it aimed for.
void move_vertically(Editor& editor, std::int64_t delta, Extend extend, Editor::Cx& cx);
// Up and Down: selections first collapse to the side they move towards. A single-line editor
// leaves the keys to the views around it.
Handled move_up(Editor& editor, Editor::Cx& cx);
Handled move_down(Editor& editor, Editor::Cx& cx);
void select_up(Editor& editor, Editor::Cx& cx);
void select_down(Editor& editor, Editor::Cx& cx);
void page_up(Editor& editor, Editor::Cx& cx);
void page_down(Editor& editor, Editor::Cx& cx);
void select_page_up(Editor& editor, Editor::Cx& cx);
void select_page_down(Editor& editor, Editor::Cx& cx);
// Rows that paging moves: the visible rows less two, at least one.
std::uint64_t page_rows(const Editor& editor);

void scroll_up(Editor& editor, Editor::Cx& cx);
void scroll_down(Editor& editor, Editor::Cx& cx);
void scroll_page_up(Editor& editor, Editor::Cx& cx);
void scroll_page_down(Editor& editor, Editor::Cx& cx);
void center_cursor(Editor& editor, Editor::Cx& cx);
void toggle_soft_wrap(Editor& editor, Editor::Cx& cx);

// A 1-based line and byte column; without a column the caret goes to the line's indentation end.
void go_to_line(Editor& editor, std::uint64_t line, std::optional<std::uint64_t> column, Editor::Cx& cx);
// Selects the range and scrolls its start to the middle of the view.
void select_and_reveal(Editor& editor, ByteOffset start, ByteOffset end, Editor::Cx& cx);
void next_diff_hunk(Editor& editor, Editor::Cx& cx);
void previous_diff_hunk(Editor& editor, Editor::Cx& cx);

// ---- several selections ----
// Adds a selection one row above (negative direction) or below the outermost one.
void add_selection_vertically(Editor& editor, std::int64_t direction, Editor::Cx& cx);
void add_selection_above(Editor& editor, Editor::Cx& cx);
void add_selection_below(Editor& editor, Editor::Cx& cx);
void split_selection_into_lines(Editor& editor, Editor::Cx& cx);
void select_larger_syntax_node(Editor& editor, Editor::Cx& cx);
void select_smaller_syntax_node(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
