/*
 * Moves text between the editor's selections and the platform clipboard. Copy gathers one fragment
 * per selection, and cut runs that same copy before deleting the ranges. A tag stored beside the
 * text records that carets alone produced it, and paste reads the tag to choose between inserting
 * at line starts and replacing in place. Cut and paste build their edit list against the unchanged
 * text and apply it as one batch.
 */
#include "editor/clipboard.h"

#include <algorithm>

#include "base/strings.h"
#include "framework/platform/platform.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

void copy(const Editor& editor, framework::App& app)
{
    const auto& buffer = editor.buffer();
    std::vector<std::string> fragments;
    // Stays true only while every selection is a caret; one range selection makes the whole copy
    // untagged.
    bool whole_lines = true;
    for (const auto& s : editor.selections().selections()) {
        if (!s.is_caret()) {
            whole_lines = false;
            fragments.push_back(buffer.text_in(s.start(), s.end()));
            continue;
        }
        const auto range = line_range_at(buffer, s.head);
        auto fragment = buffer.text_in(range.start, range.end);
        // The text's last line may have no line break; adding one lets the fragment paste as a
        // full line.
        if (!fragment.ends_with('\n'))
            fragment.push_back('\n');
        fragments.push_back(std::move(fragment));
    }
    std::string joined;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        // Whole-line fragments already end in a line break, so only other copies need a separator:
        // "x" and "y" become "x\ny".
        if (i > 0 && !whole_lines)
            joined.push_back('\n');
        joined += fragments[i];
    }
    if (joined.empty() || app.platform() == nullptr)
        return;
    app.platform()->write_to_clipboard(
        {std::move(joined), whole_lines ? std::optional<std::string>(whole_line_tag) : std::nullopt});
}

void cut(Editor& editor, Editor::Cx& cx)
{
    // Must run before the edits, while the selected text still exists.
    copy(editor, cx.app());
    editor.buffer_mut().clear_last_edit();
    std::vector<ByteRange> ranges;
    for (const auto& s : editor.selections().selections())
        ranges.push_back(s.is_caret() ? line_range_at(editor.buffer(), s.head) : ByteRange{s.start(), s.end()});
    // Several carets on one line name the same line: delete the union once, never more.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    std::vector<Edit> edits;
    for (const auto& range : ranges) {
        // Strictly less, so ranges that only touch stay separate: {0,5} twice becomes one edit,
        // while {5,9} after it is its own.
        if (!edits.empty() && range.start < edits.back().range.end) {
            edits.back().range.end = std::max(edits.back().range.end, range.end);
            continue;
        }
        edits.push_back({std::string(), range});
    }
    const auto applied = editor.apply_edits(std::move(edits), text::UndoKind::Other, cx);
    if (applied.empty())
        return;
    std::vector<Selection> carets;
    for (const auto& range : applied)
        carets.push_back({std::nullopt, range.start, range.start});
    editor.set_selections(std::move(carets), editor.selections().primary_index());
}

void paste(Editor& editor, Editor::Cx& cx)
{
    auto* platform = cx.app().platform();
    if (platform == nullptr)
        return;
    const auto item = platform->read_from_clipboard();
    if (!item)
        return;
    std::string text = item->text;
    const bool single_line = editor.mode().kind == EditorMode::Kind::SingleLine;
    // Done before the text is split, so no line break reaches a single-line editor.
    if (single_line)
        std::replace(text.begin(), text.end(), '\n', ' ');
    const bool whole_lines = item->metadata == whole_line_tag;
    editor.buffer_mut().clear_last_edit();

    const auto lines = line_texts(text);
    const auto& selections = editor.selections().selections();
    const bool distribute = selections.size() >= 2 && lines.size() == selections.size();
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto& s = selections[i];
        std::string received = distribute ? lines[i] : text;
        if (whole_lines && s.is_caret()) {
            if (!single_line && !received.ends_with('\n'))
                received.push_back('\n');
            // A range selection before this caret may reach into its line: insert after it.
            const auto start = std::max(line_range_at(editor.buffer(), s.head).start,
                                        edits.empty() ? std::size_t{0} : edits.back().range.end);
            // An empty range, so nothing is replaced. With an earlier edit ending at 12 and a line
            // starting at 10, the insertion goes to 12.
            edits.push_back({std::move(received), {start, start}});
            continue;
        }
        edits.push_back({std::move(received), {s.start(), s.end()}});
    }
    const auto applied = editor.apply_edits(std::move(edits), text::UndoKind::Other, cx);
    if (!applied.empty())
        editor.set_carets_at(applied);
    // Keeps typing after the paste out of its undo step.
    editor.buffer_mut().clear_last_edit();
}

}  // namespace orv::editor
