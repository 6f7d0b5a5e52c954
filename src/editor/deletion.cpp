/*
 * Turns each deletion command into a rule that maps a selection to a byte range, then runs all
 * rules through one shared routine. That routine collects the ranges against the unchanged text,
 * merges overlaps, applies a single batch and sets the carets from the result. Character deletions
 * pass the Deleting undo kind, while line and word deletions first end the running undo group and
 * pass Other. Most rules are wrapped so that a range selection goes whole, but the two line
 * deletions look at the head only.
 */
#include "editor/deletion.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/utf8_text.h"
#include "editor/display/display.h"
#include "settings.h"
#include "text/movement.h"

namespace orv::editor {

namespace movement = text::movement;
using text::Edit;
using text::Selection;

namespace {

const config::Config& config_of(const framework::AppContext& cx) { return cx.global<settings::Settings>().config(); }

// The bytes of the UTF-8 character that starts at the offset.
std::size_t char_length(const text::Rope& rope, std::size_t offset)
{
    // The offset must lie inside the rope, and the result is cut to the bytes that remain after
    // it.
    return std::min(utf8_sequence_length(static_cast<unsigned char>(rope.byte_at(offset))), rope.size() - offset);
}

// Backspace's deletion for a caret past offset 0.
ByteRange backspace_range(const text::Buffer& buffer, std::size_t c, syntax::LanguageId language,
                          const config::Config& config)
{
    const auto& rope = buffer.text();
    const auto p = movement::left(buffer, c);
    // At the end of the text no closer can follow, so the pair check is skipped.
    if (c < rope.size()) {
        const auto before = rope.text_in(p, c);
        const auto after_length = char_length(rope, c);
        const auto after = rope.text_in(c, c + after_length);
        const bool ascii = before.size() == 1 && static_cast<unsigned char>(before[0]) < 0x80;
        for (const auto& pair : syntax::spec(language).pairs) {
            if (!ascii)
                break;
            // Both halves go together: an opener at 7 and its closer at 8 around a caret at 8 give
            // {7,9}.
            if (pair.open == before && !pair.close.empty() && pair.close.starts_with(after))
                return {p, c + after_length};
        }
    }
    if (!config.indent_with_tabs()) {
        const auto line = rope.offset_to_point(c).row;
        const auto line_start = buffer.line_start(static_cast<std::size_t>(line));
        // Past the indentation, or at column 0, backspace takes a single character.
        if (c > line_start && c <= buffer.line_indent_end(static_cast<std::size_t>(line))) {
            const auto lead = rope.text_in(line_start, c);
            if (lead.find_first_not_of(' ') == std::string::npos) {
                const auto tab = display::effective_tab_size(config.tab_size);
                // Deletes back to the previous stop, not always a full tab: with a size of 4, five
                // spaces lose 1 and four lose 4.
                const auto rest = lead.size() % tab;
                return {c - (rest == 0 ? tab : rest), c};
            }
        }
    }
    return {p, c};
}

// One deletion per selection (nothing where the rule gives none), applied as one step.
using DeletionRule = std::function<std::optional<ByteRange>(const Selection&)>;
// Takes the editor's selections in text order, since a new range is checked against the last group
// only. The rule must not edit the buffer, because the ranges already gathered would then point at
// the wrong text.
void delete_ranges(Editor& editor, const DeletionRule& rule, text::UndoKind kind, Editor::Cx& cx)
{
    const auto& selections = editor.selections().selections();
    const auto primary = editor.selections().primary_index();
    // Deletions of neighbouring carets may overlap; each group of overlapping ones becomes their
    // union so the batch stays valid and no text outside the ranges is lost.
    struct Group {
        ByteRange range;
        bool has_primary = false;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto range = rule(selections[i]);
        if (!range)
            continue;
        const bool is_primary = i == primary;
        // {3,8} followed by {5,10} becomes {3,10}; {3,8} followed by {8,10} stays two edits.
        if (!groups.empty() && range->start < groups.back().range.end) {
            auto& last = groups.back();
            last.range = {std::min(last.range.start, range->start), std::max(last.range.end, range->end)};
            last.has_primary = last.has_primary || is_primary;
            continue;
        }
        groups.push_back({*range, is_primary});
    }
    // Empty ranges are how the line and word rules report that there is nothing to delete.
    std::erase_if(groups, [](const Group& g) { return g.range.start == g.range.end; });
    if (groups.empty())
        return;
    std::vector<Edit> edits;
    edits.reserve(groups.size());
    for (const auto& g : groups)
        edits.push_back({"", g.range});
    // The returned ranges are in the coordinates of the edited text, so the carets are built from
    // them and not from the groups.
    const auto ranges = editor.apply_edits(std::move(edits), kind, cx);
    if (ranges.empty())
        return;
    std::vector<Selection> carets;
    carets.reserve(ranges.size());
    for (const auto& r : ranges)
        carets.push_back({std::nullopt, r.end, r.end});
    const auto found = std::find_if(groups.begin(), groups.end(), [](const Group& g) { return g.has_primary; });
    // Falls back to the last caret when the primary selection contributed no deletion. Otherwise
    // the group's position is used, as each group made exactly one edit.
    const auto index = found == groups.end() ? carets.size() - 1 : static_cast<std::size_t>(found - groups.begin());
    editor.set_selections(std::move(carets), index);
}

// A selection goes whole; a caret deletes what the rule gives from its head, if anything.
using CaretRule = std::function<std::optional<ByteRange>(ByteOffset head)>;
DeletionRule selection_or(CaretRule from_caret)
{
    // The rule is moved into the closure, which therefore owns it and can outlive this call.
    return [from_caret = std::move(from_caret)](const Selection& s) -> std::optional<ByteRange> {
        if (!s.is_caret())
            return ByteRange{s.start(), s.end()};
        return from_caret(s.head);
    };
}

// Deletions by lines and words never join the undo step of the typing before them.
void delete_apart(Editor& editor, const DeletionRule& rule, Editor::Cx& cx)
{
    // Has to come before the edit; afterwards the deletion could already have joined the earlier
    // step.
    editor.buffer_mut().clear_last_edit();
    delete_ranges(editor, rule, text::UndoKind::Other, cx);
}

}  // namespace

void backspace(Editor& editor, Editor::Cx& cx)
{
    const auto& config = config_of(cx);
    // Captures locals by reference, which holds because delete_ranges calls the rule only before
    // it returns.
    const auto rule = [&](ByteOffset head) -> std::optional<ByteRange> {
        if (head == 0)
            return std::nullopt;
        return backspace_range(editor.buffer(), head, editor.language(), config);
    };
    delete_ranges(editor, selection_or(rule), text::UndoKind::Deleting, cx);
}

void delete_forward(Editor& editor, Editor::Cx& cx)
{
    const auto rule = [&](ByteOffset head) -> std::optional<ByteRange> {
        const auto next = movement::right(editor.buffer(), head);
        // No advance means the caret is at the end of the text.
        if (next == head)
            return std::nullopt;
        return ByteRange{head, next};
    };
    delete_ranges(editor, selection_or(rule), text::UndoKind::Deleting, cx);
}

void delete_to_beginning_of_line(Editor& editor, Editor::Cx& cx)
{
    delete_apart(
        editor,
        [&](const Selection& s) -> std::optional<ByteRange> {
            // Not wrapped in selection_or: a selected range is ignored and the deletion runs back
            // from its head.
            const auto head = s.head;
            const auto& buffer = editor.buffer();
            auto b = movement::line_beginning(buffer, head);
            if (b == head)
                b = buffer.line_start(buffer.text().offset_to_point(head).row);
            // A head before the position line_beginning gives would produce a reversed range, so
            // it yields an empty one, which is dropped.
            return b > head ? ByteRange{head, head} : ByteRange{b, head};
        },
        cx);
}

void delete_to_end_of_line(Editor& editor, Editor::Cx& cx)
{
    delete_apart(
        editor,
        [&](const Selection& s) -> std::optional<ByteRange> {
            // The head alone decides here too, whatever is selected.
            const auto head = s.head;
            auto e = movement::line_end(editor.buffer(), head);
            // At the line's end the command takes the line break, so repeating it keeps pulling up
            // following lines until the text ends.
            if (e == head)
                e = movement::right(editor.buffer(), head);
            return ByteRange{head, e};
        },
        cx);
}

void delete_to_previous_word_start(Editor& editor, Editor::Cx& cx)
{
    // Only a caret reaches the word lookup; a selection is removed as it stands, without growing
    // to a word boundary.
    delete_apart(editor, selection_or([&](ByteOffset head) -> std::optional<ByteRange> {
                     return ByteRange{movement::previous_word_start(editor.buffer(), head), head};
                 }),
                 cx);
}

void delete_to_next_word_end(Editor& editor, Editor::Cx& cx)
{
    delete_apart(editor, selection_or([&](ByteOffset head) -> std::optional<ByteRange> {
                     return ByteRange{head, movement::next_word_end(editor.buffer(), head)};
                 }),
                 cx);
}

}  // namespace orv::editor
