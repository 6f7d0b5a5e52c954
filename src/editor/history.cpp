// Undo, redo and the Cancel ladder.

#include <algorithm>

#include "editor/editor.h"
#include "framework/window.h"

namespace orv::editor {

using text::Selection;

void Editor::set_selections_from_history(std::span<const ByteRange> ranges)
{
    std::vector<Selection> selections;
    selections.reserve(ranges.size());
    for (const auto& range : ranges)
        selections.push_back({std::nullopt, range.start, range.end});
    // The last range becomes the primary selection. The empty case is split off because size() - 1
    // would wrap round to a huge index.
    const auto primary = selections.empty() ? 0 : selections.size() - 1;
    m_selections.set(std::move(selections), primary);
    clamp_selections_to_text();
}

// Each end is clamped by itself: in a text of 10 bytes a selection from 4 to 14 becomes 4 to 10.
void Editor::clamp_selections_to_text()
{
    const auto& rope = m_buffer.text();
    const auto length = rope.size();
    // An offset kept from another text may fall inside a character of this one.
    const auto clamp = [&](ByteOffset offset) { return rope.char_start(std::min(offset, length)); };
    auto clamped = m_selections.selections();
    for (auto& s : clamped) {
        s.anchor = clamp(s.anchor);
        s.head = clamp(s.head);
    }
    m_selections.set(std::move(clamped), m_selections.primary_index());
}

void Editor::undo(Cx& cx)
{
    const auto step = m_buffer.undo();
    if (!step)
        return;
    // The buffer has already gone back to the earlier text, and the clamping inside has to measure
    // against that one.
    set_selections_from_history(step->selections_before);
    after_edit(cx);
}

void Editor::redo(Cx& cx)
{
    const auto step = m_buffer.redo();
    if (!step)
        return;
    set_selections_from_history(step->selections_after);
    after_edit(cx);
}

// Each call gives up one thing: the bar, then the extra selections, then the selected range, and
// with nothing left the event goes out. A single-line field emits at once, which is how its Cancel
// reaches on_query_event.
void Editor::cancel(Cx& cx)
{
    if (m_mode.kind == EditorMode::Kind::SingleLine) {
        cx.emit(event::Cancel{});
        return;
    }
    if (m_find_bar_open) {
        close_search(cx);
        return;
    }
    if (m_selections.selections().size() > 1) {
        m_selections.set({m_selections.primary()}, 0);
        caret_moved(cx);
        return;
    }
    const auto only = m_selections.primary();
    if (!only.is_caret()) {
        m_selections.set({Selection{std::nullopt, only.head, only.head}}, 0);
        caret_moved(cx);
        return;
    }
    cx.emit(event::Cancel{});
}

void Editor::show_character_palette(framework::Window& window) { window.show_character_palette(); }

}  // namespace orv::editor
