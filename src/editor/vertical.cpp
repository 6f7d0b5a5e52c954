// Motion by display rows, scrolling, and the commands that add or reshape selections by rows
// and by syntax nodes.

#include <algorithm>

#include "editor/editor.h"
#include "settings.h"

namespace orv::editor {

using text::ByteRange;
using text::Selection;

namespace {

std::size_t at(std::uint64_t offset) { return static_cast<std::size_t>(offset); }

// Up and Down: selections first collapse to the side they move towards, then every caret moves
// one row. A single-line editor leaves the keys to the views around it.
Handled collapse_and_move(Editor& editor, Direction direction, Editor::Cx& cx)
{
    if (editor.mode().kind == EditorMode::Kind::SingleLine)
        return Handled::Propagate;
    const bool forward = direction == Direction::Forward;
    const auto& selections = editor.selections();
    if (!selections.all_carets()) {
        std::vector<Selection> carets;
        for (const auto& s : selections.selections()) {
            const auto at = forward ? s.end() : s.start();
            carets.push_back({std::nullopt, at, at});
        }
        editor.select(std::move(carets), selections.primary_index(), cx);
    }
    editor.move_vertically(forward ? 1 : -1, Extend::No, cx);
    return Handled::Yes;
}

} // namespace

// ---- geometry ----

DisplayPoint Editor::display_position(std::uint64_t offset) const
{
    if (auto* geometry = active_geometry())
        return geometry->display_position(*this, offset);
    const auto point = m_buffer.text().offset_to_point(at(offset));
    return {point.row, 0, static_cast<double>(point.column)};
}

std::uint64_t Editor::offset_for_x(std::uint64_t line, std::uint64_t row, double x) const
{
    if (auto* geometry = active_geometry())
        return geometry->offset_for_x(*this, line, row, x);
    const auto& rope = m_buffer.text();
    const auto start = rope.line_start(at(line));
    const auto column = static_cast<std::uint64_t>(std::max(0.0, x) + 0.5);
    return rope.char_start(std::min<std::uint64_t>(start + column, rope.line_content_end(at(line))));
}

std::vector<ByteRange> Editor::rows_for_line(std::uint64_t line) const
{
    if (auto* geometry = active_geometry())
        return geometry->rows_for_line(*this, line);
    return {{m_buffer.line_start(at(line)), m_buffer.text().line_content_end(at(line))}};
}

std::uint64_t Editor::row_count(std::uint64_t line) const
{
    if (!m_soft_wrap)
        return 1;
    return std::max<std::uint64_t>(1, rows_for_line(line).size());
}

std::uint64_t Editor::page_rows() const { return m_view.visible_rows > 3 ? m_view.visible_rows - 2 : 1; }

// ---- vertical moves ----

void Editor::move_vertically(std::int64_t delta, Extend extend, Cx& cx)
{
    const auto last_line = static_cast<std::uint64_t>(m_buffer.line_count() - 1);
    const auto length = static_cast<std::uint64_t>(m_buffer.text().size());
    std::vector<Selection> moved;
    for (const auto& s : m_selections.selections()) {
        auto [line, row, x] = display_position(s.head);
        const auto goal = s.goal.value_or(x);
        std::optional<std::uint64_t> head;
        const auto steps = delta < 0 ? static_cast<std::uint64_t>(-delta) : static_cast<std::uint64_t>(delta);
        for (std::uint64_t i = 0; i < steps && !head; ++i) {
            if (delta > 0) {
                if (row + 1 < row_count(line))
                    ++row;
                else if (line == last_line)
                    head = length;
                else
                    ++line, row = 0;
            } else if (row > 0) {
                --row;
            } else if (line == 0) {
                head = 0;
            } else {
                --line;
                row = row_count(line) - 1;
            }
        }
        const auto new_head = head.value_or(offset_for_x(line, row, goal));
        moved.push_back({goal, extend == Extend::Yes ? s.anchor : new_head, new_head});
    }
    select(std::move(moved), m_selections.primary_index(), cx);
}

Handled Editor::move_up(Cx& cx) { return collapse_and_move(*this, Direction::Backward, cx); }

Handled Editor::move_down(Cx& cx) { return collapse_and_move(*this, Direction::Forward, cx); }

void Editor::page_up(Cx& cx)
{
    const auto page = static_cast<std::int64_t>(page_rows());
    move_vertically(-page, Extend::No, cx);
    scroll_rows(-page);
}

void Editor::page_down(Cx& cx)
{
    const auto page = static_cast<std::int64_t>(page_rows());
    move_vertically(page, Extend::No, cx);
    scroll_rows(page);
    clamp_scroll(cx);
}

void Editor::select_page_up(Cx& cx) { move_vertically(-static_cast<std::int64_t>(page_rows()), Extend::Yes, cx); }
void Editor::select_page_down(Cx& cx) { move_vertically(static_cast<std::int64_t>(page_rows()), Extend::Yes, cx); }

// ---- scrolling ----

void Editor::scroll_rows(std::int64_t delta)
{
    auto& v = m_view;
    const auto last_line = static_cast<std::uint64_t>(m_buffer.line_count() - 1);
    const auto steps = delta < 0 ? static_cast<std::uint64_t>(-delta) : static_cast<std::uint64_t>(delta);
    for (std::uint64_t i = 0; i < steps; ++i) {
        if (delta > 0) {
            if (v.top_row + 1 < row_count(v.top_line))
                ++v.top_row;
            else if (v.top_line >= last_line)
                return;
            else
                ++v.top_line, v.top_row = 0;
        } else if (v.top_row > 0) {
            --v.top_row;
        } else if (v.top_line == 0) {
            v.top_row = 0;
            v.pixel_offset = 0;
            return;
        } else {
            --v.top_line;
            v.top_row = row_count(v.top_line) - 1;
        }
    }
}

void Editor::clamp_scroll(const framework::AppContext& cx)
{
    auto& v = m_view;
    const auto line_count = static_cast<std::uint64_t>(m_buffer.line_count());
    if (v.top_line >= line_count) {
        v.top_line = line_count - 1;
        v.top_row = 0;
        v.pixel_offset = 0;
    } else if (v.top_line == 0 && v.top_row == 0 && v.pixel_offset < 0) {
        v.pixel_offset = 0;
    }
    const auto full = std::max<std::uint64_t>(v.full_rows, 1);
    if (cx.global<settings::Settings>().config().scroll_beyond_last_line && m_mode.kind == EditorMode::Kind::Full) {
        if (v.top_line == line_count - 1)
            v.pixel_offset = 0;
        return;
    }
    const auto top_rows = row_count(v.top_line);
    std::uint64_t count = top_rows > v.top_row ? top_rows - v.top_row : 0;
    for (auto line = v.top_line + 1; line < line_count && count <= full; ++line)
        count += row_count(line);
    if (count > full)
        return;
    scroll_rows(-static_cast<std::int64_t>(full - count));
    v.pixel_offset = 0;
}

void Editor::scroll_up(Cx& cx)
{
    scroll_rows(-1);
    m_view.pixel_offset = 0;
    cx.notify();
}

void Editor::scroll_down(Cx& cx)
{
    scroll_rows(1);
    m_view.pixel_offset = 0;
    clamp_scroll(cx);
    cx.notify();
}

void Editor::scroll_page_up(Cx& cx)
{
    scroll_rows(-static_cast<std::int64_t>(page_rows()));
    m_view.pixel_offset = 0;
    cx.notify();
}

void Editor::scroll_page_down(Cx& cx)
{
    scroll_rows(static_cast<std::int64_t>(page_rows()));
    m_view.pixel_offset = 0;
    clamp_scroll(cx);
    cx.notify();
}

void Editor::scroll_to_center(std::uint64_t offset)
{
    const auto position = display_position(offset);
    m_view.top_line = position.line;
    m_view.top_row = position.row;
    m_view.pixel_offset = 0;
    scroll_rows(-static_cast<std::int64_t>(m_view.visible_rows / 2));
}

void Editor::center_cursor(Cx& cx)
{
    scroll_to_center(m_selections.primary().head);
    cx.notify();
}

void Editor::toggle_soft_wrap(Cx& cx)
{
    m_soft_wrap = !m_soft_wrap;
    clear_row_cache();
    m_view.scroll_x = 0;
    cx.notify();
}

void Editor::go_to_line(std::uint64_t line, std::optional<std::uint64_t> column, Cx& cx)
{
    const auto& rope = m_buffer.text();
    const auto target = std::min<std::uint64_t>(std::max<std::uint64_t>(line, 1) - 1, m_buffer.line_count() - 1);
    // A byte column may fall inside a character; the caret goes to that character's start.
    const auto offset = column ? rope.char_start(m_buffer.point_to_offset(at(target), at(std::max<std::uint64_t>(*column, 1) - 1)))
                               : static_cast<std::uint64_t>(m_buffer.line_indent_end(at(target)));
    select({Selection{std::nullopt, offset, offset}}, 0, cx);
    scroll_to_center(offset);
}

void Editor::select_and_reveal(std::uint64_t start, std::uint64_t end, Cx& cx)
{
    const auto& rope = m_buffer.text();
    start = rope.char_start(std::min<std::uint64_t>(start, rope.size()));
    end = rope.char_start(std::min<std::uint64_t>(end, rope.size()));
    m_selections.set({Selection{std::nullopt, start, end}}, 0);
    scroll_to_center(start);
    caret_moved(cx);
    m_autoscroll_requested = false;
}

void Editor::next_diff_hunk(Cx& cx)
{
    const auto& rope = m_buffer.text();
    const auto line = rope.offset_to_point(at(std::min<std::uint64_t>(m_selections.primary().head, rope.size()))).row;
    const auto hunk = std::find_if(m_diff_hunks.begin(), m_diff_hunks.end(),
                                   [&](const text::DiffHunk& h) { return h.start > line; });
    if (hunk != m_diff_hunks.end())
        go_to_line(hunk->start + 1, std::nullopt, cx);
}

void Editor::previous_diff_hunk(Cx& cx)
{
    const auto& rope = m_buffer.text();
    const auto line = rope.offset_to_point(at(std::min<std::uint64_t>(m_selections.primary().head, rope.size()))).row;
    const auto hunk = std::find_if(m_diff_hunks.rbegin(), m_diff_hunks.rend(),
                                   [&](const text::DiffHunk& h) { return h.start < line; });
    if (hunk != m_diff_hunks.rend())
        go_to_line(hunk->start + 1, std::nullopt, cx);
}

// ---- several selections ----

void Editor::add_selection_vertically(std::int64_t direction, Cx& cx)
{
    const auto& selections = m_selections.selections();
    const auto source = direction < 0 ? selections.front() : selections.back();
    const auto [line, row, x] = display_position(source.head);
    const auto goal = source.goal.value_or(x);
    std::uint64_t target_line = line;
    std::uint64_t target_row = 0;
    if (direction < 0) {
        if (row > 0)
            target_row = row - 1;
        else if (line == 0)
            return;
        else
            target_line = line - 1, target_row = row_count(target_line) - 1;
    } else if (row + 1 < row_count(line)) {
        target_row = row + 1;
    } else if (line + 1 >= m_buffer.line_count()) {
        return;
    } else {
        target_line = line + 1;
    }
    const auto head = offset_for_x(target_line, target_row, goal);
    const auto anchor = source.is_caret() ? head : offset_for_x(target_line, target_row, display_position(source.anchor).x);
    auto list = selections;
    list.push_back({goal, anchor, head});
    const auto added = list.size() - 1;
    select(std::move(list), added, cx);
}

void Editor::split_selection_into_lines(Cx& cx)
{
    const auto& rope = m_buffer.text();
    std::vector<Selection> carets;
    for (const auto& s : m_selections.selections()) {
        if (s.is_caret()) {
            carets.push_back(s);
            continue;
        }
        const auto first = rope.offset_to_point(at(s.start())).row;
        const auto last = rope.offset_to_point(at(s.end())).row;
        for (auto line = first; line < last; ++line) {
            const auto end = rope.line_content_end(at(line));
            carets.push_back({std::nullopt, end, end});
        }
        carets.push_back({std::nullopt, s.end(), s.end()});
    }
    const auto primary = carets.size() - 1;
    select(std::move(carets), primary, cx);
}

void Editor::select_larger_syntax_node(Cx& cx)
{
    std::vector<Selection> grown;
    for (const auto& s : m_selections.selections()) {
        const auto start = at(s.start());
        const auto end = at(s.end());
        std::optional<ByteRange> larger;
        if (m_highlighter) {
            for (const auto& node : m_highlighter->node_ancestry(start, end)) {
                if (!(node.start >= start && node.end <= end)) {
                    larger = node;
                    break;
                }
            }
        }
        grown.push_back(larger ? Selection{std::nullopt, larger->start, larger->end} : s);
    }
    select(std::move(grown), m_selections.primary_index(), cx);
}

void Editor::select_smaller_syntax_node(Cx& cx)
{
    if (!m_highlighter || !m_highlighter->has_tree())
        return;
    std::vector<Selection> shrunk;
    for (const auto& s : m_selections.selections()) {
        if (s.is_caret()) {
            shrunk.push_back(s);
            continue;
        }
        const auto start = at(s.start());
        const auto end = at(s.end());
        std::optional<ByteRange> child;
        if (const auto children = m_highlighter->children_of_smallest(start, end)) {
            const auto found = std::find_if(children->begin(), children->end(), [&](const ByteRange& c) {
                return c.start >= start && c.end <= end && !(c.start == start && c.end == end);
            });
            if (found != children->end())
                child = *found;
        }
        shrunk.push_back(child ? Selection{std::nullopt, child->start, child->end} : Selection{std::nullopt, start, start});
    }
    select(std::move(shrunk), m_selections.primary_index(), cx);
}

} // namespace orv::editor
