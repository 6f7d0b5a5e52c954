/*
 * Turns the selections into blocks of lines and edits the text one block at a time. Apart from
 * duplicate_line and the single-row case of tab, the editing commands get their blocks from
 * selected_lines, whose merging keeps two blocks from editing the same line. Each command computes
 * its edits against the unchanged text and hands them over in one call. Selections then follow
 * through apply_edits_remap, or the command sets them itself where it needs a special position.
 */
#include "editor/lines.h"

#include <algorithm>

#include "base/utf8_text.h"
#include "editor/display/display.h"
#include "settings.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

namespace {

const config::Config& config_of(const framework::AppContext& cx) { return cx.global<settings::Settings>().config(); }

bool is_blank_line(std::string_view line) { return trim_white_space_start(line).empty(); }

// Lets a token such as `// ` match a line written as `//x`, with no space after the marker.
std::string_view trim_token(std::string_view token)
{
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
    return token;
}

}  // namespace

// Blocks are half-open: the second number is the line after the last one. Each selection is
// compared with the latest block alone, so the result relies on the selections coming in ascending
// order.
std::vector<LineRange> selected_lines(const Editor& editor)
{
    const auto& rope = editor.buffer().text();
    std::vector<LineRange> blocks;
    for (const auto& s : editor.selections().selections()) {
        const auto first = rope.offset_to_point(s.start()).row;
        auto last = rope.offset_to_point(s.end()).row;
        // A caret at a line's start keeps its line; only a real selection that ends there gives
        // the line up.
        if (!s.is_caret() && last > first && s.end() == rope.line_start(static_cast<std::size_t>(last)))
            --last;
        // Touching blocks merge as well: rows 2 to 3 give (2, 4), and a selection on row 4 extends
        // it to (2, 5). The maximum keeps the longer end when one selection lies within the block.
        if (!blocks.empty() && blocks.back().second >= first)
            blocks.back().second = std::max(blocks.back().second, last + 1);
        else
            blocks.emplace_back(first, last + 1);
    }
    return blocks;
}

// Inserts one indent unit at the start of each selected line.
void indent_lines(Editor& editor, Editor::Cx& cx)
{
    editor.buffer_mut().clear_last_edit();
    const auto& buffer = editor.buffer();
    const auto unit = config_of(cx).indent_unit();
    std::vector<Edit> edits;
    for (const auto& [first, end] : selected_lines(editor)) {
        for (auto line = first; line < end; ++line) {
            const auto start = buffer.line_start(static_cast<std::size_t>(line));
            // Lines without content get no indentation, which would only be trailing whitespace; a
            // line that already holds blanks is still indented.
            if (buffer.text().line_content_end(static_cast<std::size_t>(line)) > start)
                edits.push_back({unit, {start, start}});
        }
    }
    if (!edits.empty())
        editor.apply_edits_remap(std::move(edits), cx);
}

// Removes one leading tab, or enough leading spaces to fall back to the previous tab stop.
void outdent_lines(Editor& editor, Editor::Cx& cx)
{
    editor.buffer_mut().clear_last_edit();
    const auto& buffer = editor.buffer();
    const auto tab = display::effective_tab_size(config_of(cx).tab_size);
    std::vector<Edit> edits;
    for (const auto& [first, end] : selected_lines(editor)) {
        for (auto line = first; line < end; ++line) {
            const auto start = buffer.line_start(static_cast<std::size_t>(line));
            const auto indent = buffer.text_in(start, buffer.line_indent_end(static_cast<std::size_t>(line)));
            if (indent.empty())
                continue;
            if (indent.front() == '\t') {
                edits.push_back({"", {start, start + 1}});
                continue;
            }
            // Only the spaces at the very front count, up to the first other character; if there
            // is none, the whole indentation does.
            const auto n = std::min(indent.find_first_not_of(' '), indent.size());
            const auto r = n % tab;
            // With a tab size of 4, six spaces lose two and become four, while eight lose a full
            // four.
            edits.push_back({"", {start, start + (r == 0 ? std::min(tab, n) : r)}});
        }
    }
    if (!edits.empty())
        editor.apply_edits_remap(std::move(edits), cx);
}

// One selection that spans rows is enough to indent the lines of all selections. Otherwise each
// selection is replaced by whitespace, and a caret is placed after it.
Handled tab(Editor& editor, Editor::Cx& cx)
{
    if (editor.mode().kind == EditorMode::Kind::SingleLine)
        return Handled::Propagate;
    const auto& rope = editor.buffer().text();
    const auto& selections = editor.selections().selections();
    // Compares raw rows, so a selection that ends at the start of the next line counts as
    // spanning; indent_lines then leaves that last line out.
    if (std::any_of(selections.begin(), selections.end(), [&](const Selection& s) {
            return rope.offset_to_point(s.start()).row != rope.offset_to_point(s.end()).row;
        })) {
        indent_lines(editor, cx);
        return Handled::Yes;
    }
    const auto& config = config_of(cx);
    const auto tab = display::effective_tab_size(config.tab_size);
    std::vector<Edit> edits;
    for (const auto& s : selections) {
        const auto start = s.start();
        std::string text = "\t";
        if (!config.indent_with_tabs()) {
            const auto line_start = rope.line_start(rope.offset_to_point(start).row);
            // Measured in display columns rather than bytes, because tabs and wide characters
            // before the caret shift the next stop.
            const auto w = display::width(rope.text_in(line_start, start), tab);
            // At column 6 with a tab size of 4 this gives two spaces; at column 8 it gives four,
            // so there is always at least one.
            text = std::string(tab - w % tab, ' ');
        }
        edits.push_back({std::move(text), {start, s.end()}});
    }
    const auto ranges = editor.apply_edits(std::move(edits), text::UndoKind::Typing, cx);
    if (!ranges.empty())
        editor.set_carets_at(ranges);
    return Handled::Yes;
}

Handled backtab(Editor& editor, Editor::Cx& cx)
{
    if (editor.mode().kind == EditorMode::Kind::SingleLine)
        return Handled::Propagate;
    // The key counts as handled even when no line had indentation to remove.
    outdent_lines(editor, cx);
    return Handled::Yes;
}

// Swaps each block with its neighbouring line in one edit that covers both. Unselected text lies
// between any two blocks, as selected_lines merges touching ones, so these edits can't overlap.
// Any direction that isn't negative means down.
void move_lines(Editor& editor, std::int32_t direction, Editor::Cx& cx)
{
    editor.buffer_mut().clear_last_edit();
    const auto& rope = editor.buffer().text();
    const auto line_count = rope.line_count();
    // Where a block lay before the edit and how far its text travels, used to move the selections
    // along.
    struct Moved {
        ByteOffset from;
        ByteOffset to;  // the content end of the block's last line
        std::int64_t shift;
    };
    std::vector<Edit> edits;
    std::vector<Moved> moved;
    for (const auto& [first, end] : selected_lines(editor)) {
        const auto block_start = rope.line_start(static_cast<std::size_t>(first));
        const auto block_end = rope.line_content_end(static_cast<std::size_t>(end - 1));
        const auto block = rope.text_in(block_start, block_end);
        if (direction < 0) {
            // A block already at the edge stays put, while the other blocks still move.
            if (first == 0)
                continue;
            const auto above_start = rope.line_start(static_cast<std::size_t>(first - 1));
            const auto above = rope.text_in(above_start, rope.line_content_end(static_cast<std::size_t>(first - 1)));
            edits.push_back({block + "\n" + above, {above_start, block_end}});
            // The block travels by the neighbour's length plus the newline between them. In
            // `ab\ncde`, moving `cde` up shifts it by -3, from offset 3 to 0.
            moved.push_back({block_start, block_end, -static_cast<std::int64_t>(above.size() + 1)});
        } else {
            if (end >= line_count)
                continue;
            const auto below = rope.text_in(rope.line_start(static_cast<std::size_t>(end)),
                                            rope.line_content_end(static_cast<std::size_t>(end)));
            edits.push_back(
                {below + "\n" + block, {block_start, rope.line_content_end(static_cast<std::size_t>(end))}});
            moved.push_back({block_start, block_end, static_cast<std::int64_t>(below.size() + 1)});
        }
    }
    if (edits.empty())
        return;
    // Both ends of the block count as inside, so a caret at the end of its last line moves too.
    // Offsets elsewhere stay, since a swap leaves the length of the text unchanged.
    const auto shift = [&](ByteOffset offset) {
        for (const auto& m : moved) {
            if (offset >= m.from && offset <= m.to)
                return static_cast<ByteOffset>(static_cast<std::int64_t>(offset) + m.shift);
        }
        return offset;
    };
    // Computed before the edit, while the selections and `moved` both refer to the old text.
    std::vector<Selection> selections;
    for (const auto& s : editor.selections().selections())
        selections.push_back({std::nullopt, shift(s.anchor), shift(s.head)});
    const auto primary = editor.selections().primary_index();
    // If no edit was applied, the shifted offsets would not fit the text, so the selections stay
    // as they are.
    if (editor.apply_edits(std::move(edits), text::UndoKind::Other, cx).empty())
        return;
    editor.set_selections(std::move(selections), primary);
}

void move_line_up(Editor& editor, Editor::Cx& cx) { move_lines(editor, -1, cx); }

void move_line_down(Editor& editor, Editor::Cx& cx) { move_lines(editor, 1, cx); }

// A caret copies its whole line, a selection just its own text.
void duplicate_line(Editor& editor, Editor::Cx& cx)
{
    editor.buffer_mut().clear_last_edit();
    const auto& rope = editor.buffer().text();
    std::vector<Edit> edits;
    for (const auto& s : editor.selections().selections()) {
        if (s.is_caret()) {
            const auto line = rope.offset_to_point(s.head).row;
            const auto start = rope.line_start(static_cast<std::size_t>(line));
            // The copy goes above the line with its own newline, so this also works on a last line
            // that has no line break.
            edits.push_back(
                {rope.text_in(start, rope.line_content_end(static_cast<std::size_t>(line))) + "\n", {start, start}});
        } else {
            // The copy is inserted in front of the selected text, without a newline.
            const auto start = s.start();
            edits.push_back({rope.text_in(start, s.end()), {start, start}});
        }
    }
    editor.apply_edits_remap(std::move(edits), cx);
}

// Joins the lines within a block of several lines; a block of one line is joined with the line
// below.
void join_lines(Editor& editor, Editor::Cx& cx)
{
    editor.buffer_mut().clear_last_edit();
    const auto& buffer = editor.buffer();
    const auto& rope = buffer.text();
    const auto last_line = rope.line_count() - 1;
    std::vector<Edit> edits;
    for (const auto& [first, end] : selected_lines(editor)) {
        // Capped at the last line, so a single block there gives an empty loop and no edit.
        const auto last = std::min<std::uint64_t>(end - first >= 2 ? end - 1 : first + 1, last_line);
        for (auto j = first + 1; j <= last; ++j) {
            const auto line = static_cast<std::size_t>(j);
            const bool empty = rope.line_content_end(line) == rope.line_start(line);
            // Replaces the line break and the next line's indentation with one space: `a\n  b`
            // becomes `a b`. An empty line adds no space, which avoids trailing blanks.
            edits.push_back({empty ? "" : " ", {rope.line_content_end(line - 1), buffer.line_indent_end(line)}});
        }
    }
    if (!edits.empty())
        editor.apply_edits_remap(std::move(edits), cx);
}

// Deletes each block with its line breaks, then puts one caret per deletion at the indentation end
// of the line now there.
void delete_line(Editor& editor, Editor::Cx& cx)
{
    editor.buffer_mut().clear_last_edit();
    const auto& buffer = editor.buffer();
    const auto& rope = buffer.text();
    const auto line_count = rope.line_count();
    std::vector<Edit> edits;
    for (const auto& [first, end] : selected_lines(editor)) {
        auto start = rope.line_start(static_cast<std::size_t>(first));
        const auto stop = rope.line_end(static_cast<std::size_t>(end - 1));
        // A last line has no break of its own, so the one before it goes instead: deleting `b`
        // from `a\nb` leaves `a`. In `a\nb\n` there is still an empty line after `b`, so the
        // normal range applies and `a\n` remains. The test for start 0 keeps `first - 1` valid.
        if (start != 0 && stop == rope.size() && end == line_count)
            start = rope.line_content_end(static_cast<std::size_t>(first - 1));
        edits.push_back({"", {start, stop}});
    }
    const auto ranges = editor.apply_edits(std::move(edits), text::UndoKind::Other, cx);
    if (ranges.empty())
        return;
    std::vector<Selection> carets;
    for (const auto& r : ranges) {
        // The ranges refer to the text after the edit, so rows and indentation are looked up again
        // there.
        const auto line = buffer.text().offset_to_point(r.start).row;
        const auto at = buffer.line_indent_end(static_cast<std::size_t>(line));
        carets.push_back({std::nullopt, at, at});
    }
    const auto primary = carets.size() - 1;
    editor.set_selections(std::move(carets), primary);
}

// Decides for each block separately whether to add or remove comments, ignoring blank lines.
// Without a line comment token for the language nothing happens.
void toggle_comment(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    const auto token = syntax::spec(editor.language()).line_comment;
    if (!token)
        return;
    editor.buffer_mut().clear_last_edit();
    const auto bare = trim_token(*token);
    const auto& rope = buffer.text();
    std::vector<Edit> edits;
    for (const auto& [first, end] : selected_lines(editor)) {
        std::vector<std::size_t> lines;
        for (auto line = first; line < end; ++line) {
            const auto l = static_cast<std::size_t>(line);
            if (!is_blank_line(rope.text_in(rope.line_start(l), rope.line_content_end(l))))
                lines.push_back(l);
        }
        if (lines.empty())
            continue;
        // One uncommented line is enough to comment the whole block. Lines already commented then
        // get a second token, so toggling again restores them.
        const bool commented = std::all_of(lines.begin(), lines.end(), [&](std::size_t l) {
            const auto text = rope.text_in(rope.line_start(l), rope.line_content_end(l));
            return trim_white_space_start(text).starts_with(bare);
        });
        if (commented) {
            for (const auto l : lines) {
                const auto at = buffer.line_indent_end(l);
                // Other leading white space can hide the token from the indentation end; such a
                // line is left alone rather than losing bytes that are not the token.
                if (buffer.text_in(at, std::min(at + bare.size(), rope.line_content_end(l))) != bare)
                    continue;
                auto length = bare.size();
                // Takes the token's own space only where the line has it: `// x` loses three bytes
                // and `//x` two.
                if (token->ends_with(' ') && at + length < rope.line_content_end(l) && rope.byte_at(at + length) == ' ')
                    ++length;
                edits.push_back({"", {at, at + length}});
            }
            continue;
        }
        // The smallest indentation in the block puts all tokens in one column: lines indented by 2
        // and 4 both get theirs at 2, and the deeper line keeps its extra spaces after the token.
        std::size_t least = SIZE_MAX;
        for (const auto l : lines)
            least = std::min(least, buffer.line_indent_end(l) - rope.line_start(l));
        for (const auto l : lines) {
            const auto at = rope.line_start(l) + least;
            edits.push_back({std::string(*token), {at, at}});
        }
    }
    if (!edits.empty())
        editor.apply_edits_remap(std::move(edits), cx);
}

}  // namespace orv::editor
