// Deletions and the horizontal motions: every selection at once, one step per command.

#include <algorithm>

#include "base/utf8_text.h"
#include "editor/display/display.h"
#include "editor/editor.h"
#include "settings.h"
#include "text/movement.h"

namespace orv::editor {

namespace movement = text::movement;
using text::ByteRange;
using text::Edit;
using text::Selection;

namespace {

// Returns a reference into the global settings, not a copy.
const config::Config& config_of(const framework::AppContext& cx) { return cx.global<settings::Settings>().config(); }

std::size_t at(std::uint64_t offset) { return static_cast<std::size_t>(offset); }

// The bytes of the UTF-8 character that starts at the offset.
std::size_t char_length(const text::Rope& rope, std::size_t offset)
{
    // Reads the lead byte, so the offset must be below the rope's size. The minimum keeps a
    // sequence cut off by the end of the text from reaching past it.
    return std::min(utf8_sequence_length(static_cast<unsigned char>(rope.byte_at(offset))), rope.size() - offset);
}

// Backspace's deletion for a caret past offset 0.
ByteRange backspace_range(const text::Buffer& buffer, std::size_t c, syntax::LanguageId language,
                          const config::Config& config)
{
    const auto& rope = buffer.text();
    // Start of the character before the caret, and so the start of both the pair deletion and the
    // plain one.
    const auto p = movement::left(buffer, c);
    // A pair needs a character after the caret, and char_length may not be called at the end of
    // the text.
    if (c < rope.size()) {
        const auto before = rope.text_in(p, c);
        const auto after_length = char_length(rope, c);
        const auto after = rope.text_in(c, c + after_length);
        // Only a one-byte character can count as an opener here; with anything else before the
        // caret the pair loop stops at once.
        const bool ascii = before.size() == 1 && static_cast<unsigned char>(before[0]) < 0x80;
        for (const auto& pair : syntax::spec(language).pairs) {
            if (!ascii)
                break;
            // The character after the caret has to begin the pair's closer. With "(" at 4, the
            // caret at 5 and ")" at 5, the result is {4,6}. Of a longer closer only the first
            // character goes.
            if (pair.open == before && !pair.close.empty() && pair.close.starts_with(after))
                return {p, c + after_length};
        }
    }
    if (!config.indent_with_tabs()) {
        const auto line = rope.offset_to_point(c).row;
        const auto line_start = buffer.line_start(at(line));
        // Indent stops matter only inside the line's leading blanks. The first test also leaves a
        // caret at column 0 to the plain deletion, which can take the line break before it.
        if (c > line_start && c <= buffer.line_indent_end(at(line))) {
            const auto lead = rope.text_in(line_start, c);
            // A tab among the blanks makes byte counts differ from columns, so such a lead falls
            // through to deleting one character.
            if (lead.find_first_not_of(' ') == std::string::npos) {
                const auto tab = display::effective_tab_size(config.tab_size);
                // With a tab size of 4, six spaces leave a rest of 2 and lose 2, while eight leave
                // 0 and lose a full 4. The lead is not empty here, so a rest of 0 means at least
                // one whole stop is there to delete.
                const auto rest = lead.size() % tab;
                return {c - (rest == 0 ? tab : rest), c};
            }
        }
    }
    return {p, c};
}

} // namespace

// Asks the rule for a range per selection, merges overlaps, and applies the result as one batch.
// The rule sees the text before any of the deletions, so all its offsets refer to the same
// contents. The selections are expected in text order, because each range is compared with the
// last group only.
void Editor::delete_ranges(const DeletionRule& rule, text::UndoKind kind, Cx& cx)
{
    const auto& selections = m_selections.selections();
    const auto primary = m_selections.primary_index();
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
        // Touching ranges stay separate, since only a start before the group's end overlaps.
        // Carets at 5 and 9 of one line, both deleting back to 0, give {0,5} and {0,9}, which
        // become {0,9}.
        if (!groups.empty() && range->start < groups.back().range.end) {
            auto& last = groups.back();
            // The minimum is needed because a later selection's range can start before the group
            // does.
            last.range = {std::min(last.range.start, range->start), std::max(last.range.end, range->end)};
            // The merged group stands for all its selections, so it keeps the primary if any of
            // them was it.
            last.has_primary = last.has_primary || is_primary;
            continue;
        }
        groups.push_back({*range, is_primary});
    }
    // Rules may return an empty range where there is nothing to delete. Dropping these after the
    // merge means a command without effect returns before making an edit.
    std::erase_if(groups, [](const Group& g) { return g.range.start == g.range.end; });
    if (groups.empty())
        return;
    std::vector<Edit> edits;
    edits.reserve(groups.size());
    for (const auto& g : groups)
        edits.push_back({"", g.range});
    // An empty result leaves the selections as they were.
    const auto ranges = apply_edits(std::move(edits), kind, cx);
    if (ranges.empty())
        return;
    std::vector<Selection> carets;
    carets.reserve(ranges.size());
    // One caret per applied range, placed at its end in the edited text.
    for (const auto& r : ranges)
        carets.push_back({std::nullopt, r.end, r.end});
    const auto found = std::find_if(groups.begin(), groups.end(), [](const Group& g) { return g.has_primary; });
    // Group positions double as caret positions, which relies on the ranges coming back in the
    // order of the edits. If the primary selection deleted nothing, its group is absent and the
    // last caret becomes primary.
    const auto index = found == groups.end() ? carets.size() - 1 : static_cast<std::size_t>(found - groups.begin());
    m_selections.set(std::move(carets), index);
}

void Editor::backspace(Cx& cx)
{
    const auto& config = config_of(cx);
    delete_ranges(
        [&](const Selection& s) -> std::optional<ByteRange> {
            if (!s.is_caret())
                return ByteRange{at(s.start()), at(s.end())};
            // Nothing precedes offset 0, and backspace_range needs a character before the caret.
            if (s.head == 0)
                return std::nullopt;
            return backspace_range(m_buffer, at(s.head), m_language, config);
        },
        text::UndoKind::Deleting, cx);
}

void Editor::delete_forward(Cx& cx)
{
    delete_ranges(
        [&](const Selection& s) -> std::optional<ByteRange> {
            if (!s.is_caret())
                return ByteRange{at(s.start()), at(s.end())};
            const auto next = movement::right(m_buffer, at(s.head));
            // The motion does not advance at the end of the text, so there is nothing to delete.
            if (next == s.head)
                return std::nullopt;
            return ByteRange{at(s.head), next};
        },
        text::UndoKind::Deleting, cx);
}

void Editor::delete_to_beginning_of_line(Cx& cx)
{
    // Ends the running undo group first, so this deletion does not join the typing before it.
    m_buffer.clear_last_edit();
    delete_ranges(
        [&](const Selection& s) -> std::optional<ByteRange> {
            // Works from the head even when text is selected; the anchor plays no part.
            const auto head = at(s.head);
            auto b = movement::line_beginning(m_buffer, head);
            if (b == head)
                b = m_buffer.line_start(m_buffer.text().offset_to_point(head).row);
            // Suppose the line starts at 20 and line_beginning gives 24. A head at 30 deletes
            // {24,30}, and one at 24 falls back to the line start and deletes {20,24}. A head at
            // 22 lies before that point, so it gets an empty range instead of a reversed one.
            return b > head ? ByteRange{head, head} : ByteRange{b, head};
        },
        text::UndoKind::Other, cx);
}

void Editor::delete_to_end_of_line(Cx& cx)
{
    m_buffer.clear_last_edit();
    delete_ranges(
        [&](const Selection& s) -> std::optional<ByteRange> {
            // As in the deletion towards the line's beginning, only the head counts, not the
            // selected range.
            const auto head = at(s.head);
            // When the head is already at the line's end, the next character is taken instead,
            // which joins the following line. At the end of the text that step does not advance
            // either, and the empty range is dropped later.
            auto e = movement::line_end(m_buffer, head);
            if (e == head)
                e = movement::right(m_buffer, head);
            return ByteRange{head, e};
        },
        text::UndoKind::Other, cx);
}

void Editor::delete_to_previous_word_start(Cx& cx)
{
    m_buffer.clear_last_edit();
    delete_ranges(
        [&](const Selection& s) -> std::optional<ByteRange> {
            if (!s.is_caret())
                return ByteRange{at(s.start()), at(s.end())};
            // At the start of the text this can be empty; delete_ranges discards it.
            return ByteRange{movement::previous_word_start(m_buffer, at(s.head)), at(s.head)};
        },
        text::UndoKind::Other, cx);
}

void Editor::delete_to_next_word_end(Cx& cx)
{
    m_buffer.clear_last_edit();
    delete_ranges(
        [&](const Selection& s) -> std::optional<ByteRange> {
            if (!s.is_caret())
                return ByteRange{at(s.start()), at(s.end())};
            return ByteRange{at(s.head), movement::next_word_end(m_buffer, at(s.head))};
        },
        text::UndoKind::Other, cx);
}

// ---- horizontal motions ----

void Editor::move_heads(const std::function<std::uint64_t(std::uint64_t)>& target, Extend extend, Cx& cx)
{
    // Maps each head through the target and keeps the number and order of selections, so the
    // primary index passed on still names the same one. Extending keeps the anchor; otherwise the
    // anchor follows the head and the selection collapses to a caret.
    std::vector<Selection> moved;
    moved.reserve(m_selections.selections().size());
    for (const auto& s : m_selections.selections()) {
        const auto head = target(s.head);
        moved.push_back({std::nullopt, extend == Extend::Yes ? s.anchor : head, head});
    }
    select(std::move(moved), m_selections.primary_index(), cx);
}

void Editor::single_selection(std::uint64_t anchor, std::uint64_t head, Cx& cx)
{
    // Replaces every selection by this one, which is why the primary index is 0.
    select({Selection{std::nullopt, anchor, head}}, 0, cx);
}

void Editor::move_left(Cx& cx)
{
    std::vector<Selection> moved;
    for (const auto& s : m_selections.selections()) {
        // A range collapses to its start without a further step: 4 to 9 becomes a caret at 4. This
        // needs the whole selection, so move_heads, which passes only the head, does not fit.
        const auto to = s.is_caret() ? movement::left(m_buffer, at(s.head)) : s.start();
        moved.push_back({std::nullopt, to, to});
    }
    select(std::move(moved), m_selections.primary_index(), cx);
}

void Editor::move_right(Cx& cx)
{
    std::vector<Selection> moved;
    for (const auto& s : m_selections.selections()) {
        // The mirror case: a range from 4 to 9 becomes a caret at 9.
        const auto to = s.is_caret() ? movement::right(m_buffer, at(s.head)) : s.end();
        moved.push_back({std::nullopt, to, to});
    }
    select(std::move(moved), m_selections.primary_index(), cx);
}

void Editor::select_left(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::left(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::select_right(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::right(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::move_to_previous_word_start(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::previous_word_start(m_buffer, at(h)); }, Extend::No, cx);
}
void Editor::select_to_previous_word_start(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::previous_word_start(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::move_to_next_word_end(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::next_word_end(m_buffer, at(h)); }, Extend::No, cx);
}
void Editor::select_to_next_word_end(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::next_word_end(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::move_to_beginning_of_line(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::line_beginning(m_buffer, at(h)); }, Extend::No, cx);
}
void Editor::select_to_beginning_of_line(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::line_beginning(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::move_to_end_of_line(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::line_end(m_buffer, at(h)); }, Extend::No, cx);
}
void Editor::select_to_end_of_line(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::line_end(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::move_to_previous_paragraph(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::previous_paragraph(m_buffer, at(h)); }, Extend::No, cx);
}
void Editor::select_to_previous_paragraph(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::previous_paragraph(m_buffer, at(h)); }, Extend::Yes, cx);
}
void Editor::move_to_next_paragraph(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::next_paragraph(m_buffer, at(h)); }, Extend::No, cx);
}
void Editor::select_to_next_paragraph(Cx& cx)
{
    move_heads([&](std::uint64_t h) { return movement::next_paragraph(m_buffer, at(h)); }, Extend::Yes, cx);
}

void Editor::move_to_beginning(Cx& cx) { single_selection(0, 0, cx); }
void Editor::move_to_end(Cx& cx)
{
    const auto length = m_buffer.text().size();
    single_selection(length, length, cx);
}
// Only the primary selection's anchor survives; the other selections are dropped.
void Editor::select_to_beginning(Cx& cx) { single_selection(m_selections.primary().anchor, 0, cx); }
void Editor::select_to_end(Cx& cx) { single_selection(m_selections.primary().anchor, m_buffer.text().size(), cx); }

void Editor::select_all(Cx& cx)
{
    // The view stays where it is: no caret-moved step, and a pending autoscroll is withdrawn.
    m_selections.set({Selection{std::nullopt, 0, m_buffer.text().size()}}, 0);
    m_autoscroll_requested = false;
    // Bypassing select means the event and the redraw request have to be issued here.
    cx.emit(event::SelectionsMoved{});
    cx.notify();
}

void Editor::select_line(Cx& cx)
{
    const auto& rope = m_buffer.text();
    std::vector<Selection> lines;
    for (const auto& s : m_selections.selections()) {
        // Using start and end rather than anchor and head makes a backward selection cover the
        // same lines. A range from row 2 to row 4 grows from the start of row 2 to the end of row
        // 4, with the head last.
        const auto first = rope.offset_to_point(at(s.start())).row;
        const auto last = rope.offset_to_point(at(s.end())).row;
        lines.push_back({std::nullopt, rope.line_start(at(first)), rope.line_end(at(last))});
    }
    select(std::move(lines), m_selections.primary_index(), cx);
}

void Editor::select_word(Cx& cx)
{
    std::vector<Selection> words;
    for (const auto& s : m_selections.selections()) {
        // The word is looked up at the head alone, so an existing range is replaced, not extended.
        const auto [start, end] = movement::word_range(m_buffer, at(s.head));
        words.push_back({std::nullopt, start, end});
    }
    select(std::move(words), m_selections.primary_index(), cx);
}

} // namespace orv::editor
