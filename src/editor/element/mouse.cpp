#include "editor/element/mouse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "config.h"
#include "editor/display/line_columns.h"
#include "editor/element/element.h"
#include "editor/element/update.h"
#include "framework/window.h"
#include "settings.h"
#include "text/movement.h"

namespace orv::editor {

namespace {

using text::Selection;

// Thumb height assumed for a drag that outlived its scrollbar.
constexpr float fallback_thumb_height = 24;
// Cells the view may scroll past the end of the widest row.
constexpr double horizontal_overscroll_cells = 4;

std::size_t line_of(const text::Buffer& buffer, std::uint64_t offset)
{
    return buffer.text().offset_to_point(static_cast<std::size_t>(offset)).row;
}

ByteRange word_range(const text::Buffer& buffer, std::uint64_t offset)
{
    const auto [start, end] = text::movement::word_range(buffer, static_cast<std::size_t>(offset));
    return {start, end};
}

// Whether a drag origin is a whole line. A word never holds a line feed, so only a word that
// ends the text could pass for a line by its end alone; it must also start its line.
bool is_line_unit(const text::Buffer& buffer, ByteRange origin)
{
    const auto line = line_of(buffer, origin.start);
    if (origin.start != buffer.line_start(line) || line_of(buffer, origin.end - 1) != line)
        return false;
    return origin.end == line_range_at(buffer, origin.start).end;
}

std::uint64_t primary_index(const Editor& editor)
{
    const auto& all = editor.selections().selections();
    return std::min<std::uint64_t>(editor.selections().primary_index(), all.size() - 1);
}

// The selections with `added` as a new primary, or `added` alone.
void place_unit(Editor& editor, Selection added, bool add, Editor::Cx& cx)
{
    if (!add) {
        editor.select({added}, 0, cx);
        return;
    }
    auto all = editor.selections().selections();
    all.push_back(added);
    const auto primary = all.size() - 1;
    editor.select(std::move(all), primary, cx);
}

void press_text(Editor& editor, const framework::MouseDownEvent& event, std::uint64_t p, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    const bool shift = event.modifiers.shift;
    const bool alt = event.modifiers.alt;
    const int count = std::max(event.click_count, 1);
    auto& view = editor.view();
    switch ((count - 1) % 3) {
    case 0:
        if (shift) {
            auto all = editor.selections().selections();
            const auto primary = primary_index(editor);
            all[primary] = Selection{std::nullopt, all[primary].anchor, p};
            view.drag_origin.reset();
            editor.select(std::move(all), primary, cx);
        } else {
            view.drag_origin = ByteRange{p, p};
            place_unit(editor, Selection{std::nullopt, p, p}, alt, cx);
        }
        break;
    case 1: {
        const auto word = word_range(buffer, p);
        view.drag_origin = word;
        place_unit(editor, Selection{std::nullopt, word.start, word.end}, alt, cx);
        break;
    }
    default: {
        const auto line = line_range_at(buffer, p);
        view.drag_origin = line;
        place_unit(editor, Selection{std::nullopt, line.start, line.end}, alt, cx);
        break;
    }
    }
    // Selecting already showed the caret, restarted its blink, reported the move and redrew;
    // a click must not scroll, though.
    editor.set_autoscroll_requested(false);
}

void drag_step(Editor& editor, framework::Point position, Editor::Cx& cx)
{
    const auto p = editor.offset_for_position(position);
    if (!p)
        return;
    const auto& buffer = editor.buffer();
    auto all = editor.selections().selections();
    const auto primary = primary_index(editor);
    auto& selection = all[primary];
    const auto& origin = editor.view().drag_origin;
    if (origin && origin->start < origin->end) {
        const auto unit = is_line_unit(buffer, *origin) ? line_range_at(buffer, *p) : word_range(buffer, *p);
        if (*p < origin->start)
            selection = Selection{std::nullopt, origin->end, unit.start};
        else
            selection = Selection{std::nullopt, origin->start, std::max<std::uint64_t>(*p, unit.end)};
    } else {
        selection = Selection{std::nullopt, selection.anchor, *p};
    }
    // Selecting requests the reveal, so the next frame scrolls the head into view.
    editor.select(std::move(all), primary, cx);
}

void scroll_to_line(Editor& editor, std::uint64_t line, Editor::Cx& cx)
{
    auto& view = editor.view();
    view.top_line = line;
    view.top_row = 0;
    view.pixel_offset = 0;
    editor.clamp_scroll(cx);
    cx.notify();
}

void scroll_vertically(Editor& editor, double dy, float line_height, Editor::Cx& cx)
{
    if (dy == 0 || !(line_height > 0))
        return;
    auto& view = editor.view();
    const bool at_top_before = view.top_line == 0 && view.top_row == 0;
    double offset = static_cast<double>(view.pixel_offset) - dy;
    // Whole rows by division: a large delta must not loop row by row.
    auto rows = static_cast<std::int64_t>(std::floor(offset / line_height));
    offset -= static_cast<double>(rows) * line_height;
    if (offset >= line_height)
        offset -= line_height, ++rows;
    if (offset < 0)
        offset += line_height, --rows;
    view.pixel_offset = static_cast<float>(offset);
    if (rows != 0)
        editor.scroll_rows(rows);
    if (rows < 0 && at_top_before && view.top_line == 0 && view.top_row == 0)
        view.pixel_offset = 0;
    editor.clamp_scroll(cx);
    cx.emit(event::Scrolled{});
    cx.notify();
}

// The widest row of the last layout, in pixels. Pieces of long lines are never shaped whole,
// so their width is the column of the line's end.
double widest_row(const Editor& editor, const LayoutSnapshot& layout, std::size_t tab_size)
{
    double widest = 0;
    std::set<std::uint64_t> long_lines;
    for (const auto& row : layout.rows) {
        if (row.long_line)
            long_lines.insert(row.line);
        else if (row.shaped)
            widest = std::max(widest, static_cast<double>(row.shaped->width));
    }
    if (long_lines.empty())
        return widest;
    const auto& buffer = editor.buffer();
    // The editor's own columns keep checkpoints of these lines from drawing them.
    display::LineColumns scratch;
    auto* geometry = editor.view_geometry();
    auto& columns = geometry ? geometry->columns() : scratch;
    for (const auto line : long_lines) {
        const auto end = buffer.text().line_content_end(static_cast<std::size_t>(line));
        const auto located =
            columns.locate(buffer, static_cast<std::size_t>(line), end, display::LocateBy::Offset, tab_size);
        widest = std::max(widest, static_cast<double>(located.column) * layout.cell_width);
    }
    return widest;
}

void scroll_horizontally(Editor& editor, double dx, Editor::Cx& cx)
{
    const auto& layout = editor.layout_snapshot();
    if (!layout)
        return;
    const auto tab_size = display::effective_tab_size(cx.global<settings::Settings>().config().tab_size);
    const double widest = widest_row(editor, *layout, tab_size);
    const double limit = std::max(
        widest - layout->text_width + horizontal_overscroll_cells * static_cast<double>(layout->cell_width), 0.0);
    auto& view = editor.view();
    view.scroll_x = std::min(std::max(view.scroll_x - dx, 0.0), limit);
    cx.notify();
}

}  // namespace

void mouse_down(Editor& editor, const framework::MouseDownEvent& event, const MouseFrame& frame, bool over_element,
                bool over_text, framework::Window& window, Editor::Cx& cx)
{
    if (!over_element || event.button != framework::MouseButton::Left)
        return;
    const auto pointer = event.position;
    if (frame.scrollbar && contains_with_edges(frame.scrollbar->track, pointer)) {
        const auto& thumb = frame.scrollbar->thumb;
        if (contains_with_edges(thumb, pointer)) {
            editor.view().scrollbar_drag = pointer.y - thumb.top();
            return;
        }
        const auto& element = frame.element_hitbox;
        const float fraction =
            element.size.height > 0 ? std::clamp((pointer.y - element.top()) / element.size.height, 0.f, 1.f) : 0.f;
        const auto last = frame.line_count > 0 ? frame.line_count - 1 : 0;
        const auto line = static_cast<std::uint64_t>(
            std::floor(static_cast<double>(fraction) * static_cast<double>(frame.line_count)));
        scroll_to_line(editor, std::min(line, last), cx);
        return;
    }
    if (!over_text)
        return;
    window.focus(editor.focus_handle());
    const auto p = editor.offset_for_position(pointer);
    if (!p)
        return;
    editor.view().mouse_selecting = true;
    press_text(editor, event, *p, cx);
}

void mouse_move(Editor& editor, const framework::MouseMoveEvent& event, const MouseFrame& frame, Editor::Cx& cx)
{
    if (const auto grab = editor.view().scrollbar_drag) {
        const float thumb = frame.scrollbar ? frame.scrollbar->thumb.size.height : fallback_thumb_height;
        // Without a scrollbar the track would have spanned the element.
        const float track = frame.scrollbar ? frame.scrollbar->track.size.height : frame.element_hitbox.size.height;
        const float usable = std::max(track - thumb, 1.f);
        const float fraction = std::clamp((event.position.y - frame.element_hitbox.top() - *grab) / usable, 0.f, 1.f);
        const auto last = frame.line_count > 0 ? frame.line_count - 1 : 0;
        const auto line =
            static_cast<std::uint64_t>(std::floor(static_cast<double>(fraction) * static_cast<double>(last)));
        scroll_to_line(editor, std::min(line, last), cx);
        return;
    }
    if (editor.view().mouse_selecting && event.pressed == framework::MouseButton::Left)
        drag_step(editor, event.position, cx);
}

void mouse_up(Editor& editor, Editor::Cx& /*cx*/)
{
    auto& view = editor.view();
    view.scrollbar_drag.reset();
    view.mouse_selecting = false;
    view.drag_origin.reset();
}

void scroll_wheel(Editor& editor, const framework::ScrollWheelEvent& event, const MouseFrame& frame, bool over_element,
                  Editor::Cx& cx)
{
    // The framework's deltas are always pixels (the platform turns wheel notches into pixels
    // itself), so there is no line delta to scale by the line height here.
    if (!over_element || editor.mode().kind != EditorMode::Kind::Full)
        return;
    const double dx = event.delta.x;
    const double dy = event.delta.y;
    if (std::abs(dx) <= std::abs(dy) || editor.soft_wrap())
        scroll_vertically(editor, dy, frame.line_height, cx);
    else
        scroll_horizontally(editor, dx, cx);
}

}  // namespace orv::editor
