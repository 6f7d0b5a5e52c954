/*
 * Moves carets and the view by visual rows, jumps to lines and diff hunks, and builds or reshapes
 * sets of selections. Positions are worked out as a line, a wrapped row within it and an x, then
 * turned back into byte offsets. Most commands compute a complete new selection list from the
 * current one and hand it to the editor in one call, keeping list order so that the primary index
 * still fits. Commands that only scroll write to the view directly and then notify. Stepping
 * through rows is shared by the arrow, page and extending commands.
 */
#include "editor/vertical.h"

#include <algorithm>
#include <vector>

namespace orv::editor {

using text::Selection;

namespace {

// Up and Down: selections first collapse to the side they move towards, then every caret moves
// one row. A single-line editor leaves the keys to the views around it.
Handled collapse_and_move(Editor& editor, Direction direction, Editor::Cx& cx)
{
    if (editor.mode().kind == EditorMode::Kind::SingleLine)
        return Handled::Propagate;
    const bool forward = direction == Direction::Forward;
    const auto& selections = editor.selections();
    // Plain carets skip this step because the rebuilt ones have no goal x; rebuilding them would
    // make repeated presses forget the column they started from.
    if (!selections.all_carets()) {
        std::vector<Selection> carets;
        for (const auto& s : selections.selections()) {
            // For a selection over 10..20, Down continues from 20 and Up from 10.
            const auto at = forward ? s.end() : s.start();
            carets.push_back({std::nullopt, at, at});
        }
        editor.select(std::move(carets), selections.primary_index(), cx);
    }
    move_vertically(editor, forward ? 1 : -1, Extend::No, cx);
    return Handled::Yes;
}

// Makes the offset's row the top one, then scrolls back by half a view: with 41 visible rows, 20
// rows up. The pixel offset is cleared so that the view starts on a whole row. It does not notify
// by itself.
void scroll_to_center(Editor& editor, std::uint64_t offset)
{
    auto& view = editor.view();
    const auto position = editor.display_position(offset);
    view.top_line = position.line;
    view.top_row = position.row;
    view.pixel_offset = 0;
    editor.scroll_rows(-static_cast<std::int64_t>(view.visible_rows / 2));
}

}  // namespace

// A page keeps two rows of the previous view: 40 visible rows give 38. With three or fewer the
// result is 1, so the unsigned subtraction cannot wrap and a page key still moves.
std::uint64_t page_rows(const Editor& editor)
{
    const auto visible = editor.view().visible_rows;
    return visible > 3 ? visible - 2 : 1;
}

// ---- vertical moves ----

void move_vertically(Editor& editor, std::int64_t delta, Extend extend, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    const auto last_line = static_cast<std::uint64_t>(buffer.line_count() - 1);
    const auto length = buffer.text().size();
    std::vector<Selection> moved;
    for (const auto& s : editor.selections().selections()) {
        auto [line, row, x] = editor.display_position(s.head);
        // The goal is the x the caret aims for. It outlives short lines, so a caret that started
        // at x 300 returns there on the next row that is long enough.
        const auto goal = s.goal.value_or(x);
        // Set only when the walk runs off the text, which also ends the loop early.
        std::optional<ByteOffset> head;
        const auto steps = delta < 0 ? static_cast<std::uint64_t>(-delta) : static_cast<std::uint64_t>(delta);
        for (std::uint64_t i = 0; i < steps && !head; ++i) {
            if (delta > 0) {
                // Steps count wrapped rows, not lines: from row 1 of a line with three rows, two
                // steps down reach row 2 and then row 0 of the next line.
                if (row + 1 < editor.row_count(line))
                    ++row;
                else if (line == last_line)
                    head = length;
                else
                    ++line, row = 0;
            } else if (row > 0) {
                --row;
            } else if (line == 0) {
                // Up from the first row goes to the start of the text, as Down from the last row
                // goes to its end.
                head = 0;
            } else {
                --line;
                // A line entered from below is entered at its last wrapped row.
                row = editor.row_count(line) - 1;
            }
        }
        // The fallback is computed even when `head` is set; that works because line and row stay
        // on the last row reached and never leave the text.
        const auto new_head = head.value_or(editor.offset_for_x(line, row, goal));
        // The goal is stored even after hitting an edge of the text, so moving back returns to the
        // old x. Extending keeps the anchor; otherwise both ends meet at the new head.
        moved.push_back({goal, extend == Extend::Yes ? s.anchor : new_head, new_head});
    }
    editor.select(std::move(moved), editor.selections().primary_index(), cx);
}

Handled move_up(Editor& editor, Editor::Cx& cx) { return collapse_and_move(editor, Direction::Backward, cx); }

Handled move_down(Editor& editor, Editor::Cx& cx) { return collapse_and_move(editor, Direction::Forward, cx); }

void select_up(Editor& editor, Editor::Cx& cx) { move_vertically(editor, -1, Extend::Yes, cx); }

void select_down(Editor& editor, Editor::Cx& cx) { move_vertically(editor, 1, Extend::Yes, cx); }

// The view scrolls by as many rows as the caret is asked to move, which keeps the caret at about
// the same height on screen.
void page_up(Editor& editor, Editor::Cx& cx)
{
    const auto page = static_cast<std::int64_t>(page_rows(editor));
    move_vertically(editor, -page, Extend::No, cx);
    editor.scroll_rows(-page);
}

void page_down(Editor& editor, Editor::Cx& cx)
{
    const auto page = static_cast<std::int64_t>(page_rows(editor));
    move_vertically(editor, page, Extend::No, cx);
    editor.scroll_rows(page);
    // Scrolling down can run past the end of the text, so the downward commands clamp after they
    // scroll.
    editor.clamp_scroll(cx);
}

// Extends by a page without the explicit scroll that page_up makes.
void select_page_up(Editor& editor, Editor::Cx& cx)
{
    move_vertically(editor, -static_cast<std::int64_t>(page_rows(editor)), Extend::Yes, cx);
}

void select_page_down(Editor& editor, Editor::Cx& cx)
{
    move_vertically(editor, static_cast<std::int64_t>(page_rows(editor)), Extend::Yes, cx);
}

// ---- scrolling ----

void scroll_up(Editor& editor, Editor::Cx& cx)
{
    editor.scroll_rows(-1);
    // Drops a partial row left by finer scrolling, so the view rests on a row boundary. The
    // selections stay where they are.
    editor.view().pixel_offset = 0;
    cx.notify();
}

void scroll_down(Editor& editor, Editor::Cx& cx)
{
    editor.scroll_rows(1);
    editor.view().pixel_offset = 0;
    editor.clamp_scroll(cx);
    cx.notify();
}

void scroll_page_up(Editor& editor, Editor::Cx& cx)
{
    editor.scroll_rows(-static_cast<std::int64_t>(page_rows(editor)));
    editor.view().pixel_offset = 0;
    cx.notify();
}

void scroll_page_down(Editor& editor, Editor::Cx& cx)
{
    editor.scroll_rows(static_cast<std::int64_t>(page_rows(editor)));
    editor.view().pixel_offset = 0;
    editor.clamp_scroll(cx);
    cx.notify();
}

void center_cursor(Editor& editor, Editor::Cx& cx)
{
    scroll_to_center(editor, editor.selections().primary().head);
    cx.notify();
}

void toggle_soft_wrap(Editor& editor, Editor::Cx& cx)
{
    editor.set_soft_wrap(!editor.soft_wrap());
    // Wrapping decides how many rows a line has, so rows cached under the old setting cannot be
    // kept.
    editor.clear_row_cache();
    editor.view().scroll_x = 0;
    cx.notify();
}

// Line and column count from 1, the column in bytes; a 0 is taken as 1. Without a column the caret
// goes behind the line's indentation.
void go_to_line(Editor& editor, std::uint64_t line, std::optional<std::uint64_t> column, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    const auto& rope = buffer.text();
    // Raising to 1 before subtracting keeps a 0 from wrapping. In a text of 120 lines, 0 gives
    // index 0 and 500 gives index 119.
    const auto target = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(line, 1) - 1, buffer.line_count() - 1));
    // A byte column may fall inside a character; the caret goes to that character's start.
    const auto offset = column ? rope.char_start(buffer.point_to_offset(
                                     target, static_cast<std::size_t>(std::max<std::uint64_t>(*column, 1) - 1)))
                               : buffer.line_indent_end(target);
    editor.select({Selection{std::nullopt, offset, offset}}, 0, cx);
    // Centring comes after the selection is set, so it has the last word here on the scroll
    // position.
    scroll_to_center(editor, offset);
}

// Offsets past the text are cut to its size, and both ends move back to a character start: in a
// text of 100 ASCII bytes, 90..150 selects 90..100. An end inside a character leaves that
// character out.
void select_and_reveal(Editor& editor, ByteOffset start, ByteOffset end, Editor::Cx& cx)
{
    const auto& rope = editor.buffer().text();
    start = rope.char_start(std::min(start, rope.size()));
    end = rope.char_start(std::min(end, rope.size()));
    editor.set_selections({Selection{std::nullopt, start, end}}, 0);
    scroll_to_center(editor, start);
    editor.caret_moved(cx);
    // Cleared last, after caret_moved, so that no pending autoscroll shifts the centred view.
    editor.set_autoscroll_requested(false);
}

// Goes to the first listed hunk that starts below the caret's line, which is the nearest one as
// long as hunks are ordered by start. Past the last hunk nothing happens; there is no wrapping
// around.
void next_diff_hunk(Editor& editor, Editor::Cx& cx)
{
    const auto& rope = editor.buffer().text();
    const auto& hunks = editor.diff_hunks();
    const auto head = editor.selections().primary().head;
    const auto line = rope.offset_to_point(std::min(head, rope.size())).row;
    const auto hunk = std::find_if(hunks.begin(), hunks.end(), [&](const DiffHunk& h) { return h.start > line; });
    // Hunk starts count from 0 and go_to_line from 1. With hunks at 4 and 10 and the caret on row
    // 4, the strict comparison skips the first and 11 is passed.
    if (hunk != hunks.end())
        go_to_line(editor, hunk->start + 1, std::nullopt, cx);
}

void previous_diff_hunk(Editor& editor, Editor::Cx& cx)
{
    const auto& rope = editor.buffer().text();
    const auto& hunks = editor.diff_hunks();
    const auto head = editor.selections().primary().head;
    const auto line = rope.offset_to_point(std::min(head, rope.size())).row;
    // Searched from the back for the nearest start above. From row 6 inside a hunk that starts at
    // 4, this goes to that hunk's own start.
    const auto hunk = std::find_if(hunks.rbegin(), hunks.rend(), [&](const DiffHunk& h) { return h.start < line; });
    if (hunk != hunks.rend())
        go_to_line(editor, hunk->start + 1, std::nullopt, cx);
}

// ---- several selections ----

void add_selection_vertically(Editor& editor, std::int64_t direction, Editor::Cx& cx)
{
    const auto& selections = editor.selections().selections();
    // Growing from the outermost selection lets repeated calls add row after row; this relies on
    // the list being in text order. It is a copy, independent of the editor's list.
    const auto source = direction < 0 ? selections.front() : selections.back();
    const auto [line, row, x] = editor.display_position(source.head);
    const auto goal = source.goal.value_or(x);
    std::uint64_t target_line = line;
    std::uint64_t target_row = 0;
    if (direction < 0) {
        if (row > 0)
            target_row = row - 1;
        else if (line == 0)
            return;
        else
            target_line = line - 1, target_row = editor.row_count(target_line) - 1;
    } else if (row + 1 < editor.row_count(line)) {
        // The next row may belong to the same wrapped line; only after its last row does the
        // target become row 0 of the next line.
        target_row = row + 1;
    } else if (line + 1 >= editor.buffer().line_count()) {
        return;
    } else {
        target_line = line + 1;
    }
    const auto head = editor.offset_for_x(target_line, target_row, goal);
    // A caret yields a caret. Otherwise the anchor's own x is carried over as well, so a selection
    // from x 40 to x 90 covers about the same columns in the target row, even if its ends were on
    // different rows.
    const auto anchor = source.is_caret()
                            ? head
                            : editor.offset_for_x(target_line, target_row, editor.display_position(source.anchor).x);
    auto list = selections;
    list.push_back({goal, anchor, head});
    // The new selection becomes the primary one. It is last in this list even when it lies above
    // the others.
    const auto added = list.size() - 1;
    editor.select(std::move(list), added, cx);
}

void add_selection_above(Editor& editor, Editor::Cx& cx) { add_selection_vertically(editor, -1, cx); }

void add_selection_below(Editor& editor, Editor::Cx& cx) { add_selection_vertically(editor, 1, cx); }

void split_selection_into_lines(Editor& editor, Editor::Cx& cx)
{
    const auto& rope = editor.buffer().text();
    std::vector<Selection> carets;
    for (const auto& s : editor.selections().selections()) {
        if (s.is_caret()) {
            carets.push_back(s);
            continue;
        }
        const auto first = rope.offset_to_point(s.start()).row;
        const auto last = rope.offset_to_point(s.end()).row;
        // Each row but the last gets a caret at its content end, and the last gets one where the
        // selection ends: rows 2 to 5 give four carets. Within a single row the loop does not run
        // and only the end caret remains.
        for (auto line = first; line < last; ++line) {
            const auto end = rope.line_content_end(static_cast<std::size_t>(line));
            carets.push_back({std::nullopt, end, end});
        }
        carets.push_back({std::nullopt, s.end(), s.end()});
    }
    // The last caret becomes primary; this needs at least one selection, or the subtraction would
    // wrap.
    const auto primary = carets.size() - 1;
    editor.select(std::move(carets), primary, cx);
}

void select_larger_syntax_node(Editor& editor, Editor::Cx& cx)
{
    std::vector<Selection> grown;
    for (const auto& s : editor.selections().selections()) {
        const auto start = s.start();
        const auto end = s.end();
        std::optional<ByteRange> larger;
        if (const auto* highlighter = editor.highlighter()) {
            for (const auto& node : highlighter->node_ancestry(start, end)) {
                // Takes the first node that reaches outside the selection, so the ancestry must
                // run from the inside out. For 5..10 with ancestors 5..10 and 5..14, the equal one
                // is passed over and 5..14 is chosen.
                if (!(node.start >= start && node.end <= end)) {
                    larger = node;
                    break;
                }
            }
        }
        // With no highlighter or no larger node, the selection stays as it was.
        grown.push_back(larger ? Selection{std::nullopt, larger->start, larger->end} : s);
    }
    editor.select(std::move(grown), editor.selections().primary_index(), cx);
}

void select_smaller_syntax_node(Editor& editor, Editor::Cx& cx)
{
    const auto* highlighter = editor.highlighter();
    // Without a tree no children would be found and every selection would collapse to a caret
    // below, so the command leaves them alone.
    if (!highlighter || !highlighter->has_tree())
        return;
    std::vector<Selection> shrunk;
    for (const auto& s : editor.selections().selections()) {
        if (s.is_caret()) {
            shrunk.push_back(s);
            continue;
        }
        const auto start = s.start();
        const auto end = s.end();
        std::optional<ByteRange> child;
        if (const auto children = highlighter->children_of_smallest(start, end)) {
            const auto found = std::find_if(children->begin(), children->end(), [&](const ByteRange& c) {
                // A child equal to the selection is refused because choosing it would shrink
                // nothing. For 5..14 with children 5..8, 9..10 and 11..14, the result is 5..8; it
                // is the first fitting child, not the one a previous growth started from.
                return c.start >= start && c.end <= end && !(c.start == start && c.end == end);
            });
            if (found != children->end())
                child = *found;
        }
        // With nothing smaller to select, the selection ends as a caret at its start.
        shrunk.push_back(child ? Selection{std::nullopt, child->start, child->end}
                               : Selection{std::nullopt, start, start});
    }
    editor.select(std::move(shrunk), editor.selections().primary_index(), cx);
}

}  // namespace orv::editor
