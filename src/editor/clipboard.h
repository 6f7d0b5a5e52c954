#pragma once
// Copy, cut and paste, with whole-line copies tagged so that pasting them inserts lines.

#include "editor/editor.h"
#include "framework/app.h"

namespace orv::editor {

// A caret copies its whole line; several selections are joined by line breaks.
void copy(const Editor& editor, framework::App& app);
void cut(Editor& editor, Editor::Cx& cx);
// One line per selection when the counts match; a whole-line copy goes in above each caret's line.
void paste(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
