#pragma once
// Growing the selection set by further occurrences of the primary selection's text: a plain,
// case-sensitive search that never looks at the find bar's query or options.

#include <optional>
#include <string_view>

#include "editor/editor.h"

namespace orv::editor {

// The first occurrence at or after `from`, else the first from the text's start; none for an
// empty needle.
std::optional<ByteRange> find_occurrence(const Editor& editor, std::string_view needle, ByteOffset from,
                                         WholeWord whole_word);
void select_next(Editor& editor, Editor::Cx& cx);
void skip_select_next(Editor& editor, Editor::Cx& cx);
void select_previous(Editor& editor, Editor::Cx& cx);
void select_all_matches(Editor& editor, Editor::Cx& cx);

}  // namespace orv::editor
