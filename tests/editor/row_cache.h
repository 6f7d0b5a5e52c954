#pragma once
// Puts an entry into an editor's soft-wrap row cache, to see which events empty it.

#include "editor/element/update.h"

namespace orv::editor::test {

inline void fill_row_cache(Editor& editor, std::size_t line = 0)
{
    auto& wrap = editor.view_geometry()->soft_wrap();
    wrap.set_enabled(SoftWrap::Switch::On);
    wrap.update_wrap_width(100);
    display::LineColumns columns;
    const auto measurer = display::Measurer::with_cell_width(8);
    wrap.rows_for_line({editor.buffer(), 4, measurer, columns}, line);
}

inline bool row_cache_empty(const Editor& editor) { return editor.view_geometry()->soft_wrap().cache().empty(); }

}  // namespace orv::editor::test
