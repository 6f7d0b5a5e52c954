#pragma once
// The find bar above a code editor: the query and replace fields (single-line editors), the
// option buttons, the match counter and the buttons that step through and replace matches.

#include <string>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"

namespace orv::editor {

// "No matches", or "{current}/{count}" with the current match counted from 1 (0 for none).
std::string match_counter_text(const SearchState& search);

// Builds the bar for a code editor whose bar is open.
framework::AnyElement render_find_bar(const framework::Entity<Editor>& editor, framework::Window& window,
                                      framework::App& app);

}  // namespace orv::editor
