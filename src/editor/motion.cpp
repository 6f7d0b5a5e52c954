/*
 * Computes new selections from the current ones and gives them to the editor without changing the
 * text. The positions come from text::movement or the rope, and three helpers turn them into
 * selections: move_heads follows the head, collapse_each leaves carets, and single_selection
 * replaces the whole set. Commands that treat selections one by one return them in the same number
 * and order, so the old primary index still fits. select_all alone bypasses editor.select, to keep
 * the view still.
 */
#include "editor/motion.h"

#include <functional>

#include "text/movement.h"

namespace orv::editor {

namespace movement = text::movement;
using text::Selection;

namespace {

// Rebuilds every selection from its head; the horizontal commands' shared shape.
void move_heads(Editor& editor, const std::function<ByteOffset(ByteOffset)>& target, Extend extend, Editor::Cx& cx)
{
    // The new list is filled completely before select runs, because this reference looks into the
    // editor's current set.
    const auto& selections = editor.selections();
    std::vector<Selection> moved;
    moved.reserve(selections.selections().size());
    for (const auto& s : selections.selections()) {
        const auto head = target(s.head);
        // Keeping the anchor lets the head cross it, so extending can shrink a selection and then
        // turn it around. Without extending, both ends meet at the target.
        moved.push_back({std::nullopt, extend == Extend::Yes ? s.anchor : head, head});
    }
    editor.select(std::move(moved), selections.primary_index(), cx);
}

// Drops all other selections, which is why the primary index is 0.
void single_selection(Editor& editor, ByteOffset anchor, ByteOffset head, Editor::Cx& cx)
{
    editor.select({Selection{std::nullopt, anchor, head}}, 0, cx);
}

// Every selection becomes a caret where `to` puts it.
template <class To>
void collapse_each(Editor& editor, To to, Editor::Cx& cx)
{
    std::vector<Selection> moved;
    for (const auto& s : editor.selections().selections()) {
        const auto at = to(s);
        moved.push_back({std::nullopt, at, at});
    }
    editor.select(std::move(moved), editor.selections().primary_index(), cx);
}

}  // namespace

// A caret steps left, but a selection collapses to its start without a step: with 3 to 8 selected,
// the caret goes to 3 whichever end is the head.
void move_left(Editor& editor, Editor::Cx& cx)
{
    collapse_each(
        editor, [&](const Selection& s) { return s.is_caret() ? movement::left(editor.buffer(), s.head) : s.start(); },
        cx);
}

// The mirror of move_left: with 3 to 8 selected the caret goes to 8, not 9.
void move_right(Editor& editor, Editor::Cx& cx)
{
    collapse_each(
        editor, [&](const Selection& s) { return s.is_caret() ? movement::right(editor.buffer(), s.head) : s.end(); },
        cx);
}

// Unlike move_left, this steps from the head even when text is selected, so a forward selection
// gets shorter.
void select_left(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::left(buffer, h); }, Extend::Yes, cx);
}
void select_right(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::right(buffer, h); }, Extend::Yes, cx);
}
// Starts from the head and drops any selection, without first collapsing to an edge as move_left
// does.
void move_to_previous_word_start(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::previous_word_start(buffer, h); }, Extend::No, cx);
}
// Differs from the plain move in Extend::Yes alone; the other pairs below are built the same way,
// so a change to a target belongs in both halves.
void select_to_previous_word_start(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::previous_word_start(buffer, h); }, Extend::Yes, cx);
}
void move_to_next_word_end(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::next_word_end(buffer, h); }, Extend::No, cx);
}
void select_to_next_word_end(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::next_word_end(buffer, h); }, Extend::Yes, cx);
}
// The target is computed for each head separately, so carets on different lines each go to their
// own line's beginning.
void move_to_beginning_of_line(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::line_beginning(buffer, h); }, Extend::No, cx);
}
void select_to_beginning_of_line(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::line_beginning(buffer, h); }, Extend::Yes, cx);
}
void move_to_end_of_line(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::line_end(buffer, h); }, Extend::No, cx);
}
void select_to_end_of_line(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::line_end(buffer, h); }, Extend::Yes, cx);
}
// Selections whose heads share a paragraph can reach the same target; the list is passed on as it
// is, without merging here.
void move_to_previous_paragraph(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::previous_paragraph(buffer, h); }, Extend::No, cx);
}
void select_to_previous_paragraph(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::previous_paragraph(buffer, h); }, Extend::Yes, cx);
}
void move_to_next_paragraph(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::next_paragraph(buffer, h); }, Extend::No, cx);
}
void select_to_next_paragraph(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    move_heads(
        editor, [&](ByteOffset h) { return movement::next_paragraph(buffer, h); }, Extend::Yes, cx);
}

// All carets collapse into one at offset 0.
void move_to_beginning(Editor& editor, Editor::Cx& cx) { single_selection(editor, 0, 0, cx); }
void move_to_end(Editor& editor, Editor::Cx& cx)
{
    // The text's size is a valid caret position, one past the last byte.
    const auto length = editor.buffer().text().size();
    single_selection(editor, length, length, cx);
}
// Extends the primary selection alone, from its anchor back to offset 0; the others are dropped.
void select_to_beginning(Editor& editor, Editor::Cx& cx)
{
    single_selection(editor, editor.selections().primary().anchor, 0, cx);
}
// The anchor stays in place, so after select_to_beginning this flips the selection to the other
// side of the same anchor.
void select_to_end(Editor& editor, Editor::Cx& cx)
{
    single_selection(editor, editor.selections().primary().anchor, editor.buffer().text().size(), cx);
}

void select_all(Editor& editor, Editor::Cx& cx)
{
    // The view stays where it is: no caret-moved step, and a pending autoscroll is withdrawn.
    editor.set_selections({Selection{std::nullopt, 0, editor.buffer().text().size()}}, 0);
    // Has to come after set_selections, so that a request made up to that point is withdrawn as
    // well.
    editor.set_autoscroll_requested(false);
    // As editor.select is not involved, the event and the notification are sent from here.
    cx.emit(event::SelectionsMoved{});
    cx.notify();
}

// Widens each selection to whole lines, with the anchor at the start and the head at the end,
// whatever its direction was.
void select_line(Editor& editor, Editor::Cx& cx)
{
    const auto& rope = editor.buffer().text();
    std::vector<Selection> lines;
    for (const auto& s : editor.selections().selections()) {
        const auto first = rope.offset_to_point(s.start()).row;
        // Unlike selected_lines, this keeps the last row even when the selection ends at its very
        // start, so that line is selected too.
        const auto last = rope.offset_to_point(s.end()).row;
        lines.push_back({std::nullopt, rope.line_start(static_cast<std::size_t>(first)),
                         rope.line_end(static_cast<std::size_t>(last))});
    }
    editor.select(std::move(lines), editor.selections().primary_index(), cx);
}

// Only the head decides which word is taken; the old anchor is discarded, so a longer selection
// shrinks to the word at its head.
void select_word(Editor& editor, Editor::Cx& cx)
{
    std::vector<Selection> words;
    for (const auto& s : editor.selections().selections()) {
        const auto [start, end] = movement::word_range(editor.buffer(), s.head);
        words.push_back({std::nullopt, start, end});
    }
    editor.select(std::move(words), editor.selections().primary_index(), cx);
}

}  // namespace orv::editor
