#pragma once
// Line breaks that keep the indentation, open a block after a line that starts one and split a
// just-typed bracket pair.

#include <string_view>

#include "editor/editor.h"

namespace orv::editor {

// Enter: a single-line editor only tells its owner.
void newline(Editor& editor, Editor::Cx& cx);
// Opening a line does nothing in a single-line editor.
void newline_above(Editor& editor, Editor::Cx& cx);
void newline_below(Editor& editor, Editor::Cx& cx);

// Whether one Zemlang line opens a block (trailing ";" and blanks ignored; a line ending in
// "end" never does).
bool zemlang_block_header(std::string_view line);

}  // namespace orv::editor
