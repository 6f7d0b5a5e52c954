/*
 * Parses typed text into a line and optional column, and opens two modal pickers over the active
 * editor: one moves the caret as the query is typed, the other changes the language. Both commands
 * toggle, so with a modal already open they dismiss it and stop. Otherwise they build a picker
 * whose callbacks hold a downgraded editor handle, and hand it to show_modal. Going to a line
 * first snapshots the selection and scroll position, because a query that stops parsing has to
 * restore them.
 */
#include "workspace/goto_line.h"

#include <charconv>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "editor/vertical.h"
#include "settings.h"
#include "syntax/language.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

namespace {

// from_chars accepts neither white space nor "+", so both are stripped first. The end check then
// refuses leftovers such as "12a", and "-3", "++5" or a value too big for 64 bits fail in
// from_chars itself.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    text = trim_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// What Go to line puts back when the query stops naming a place.
struct Origin {
    text::Selection selection;
    std::uint64_t top_line = 0;
    std::uint64_t top_row = 0;
    float pixel_offset = 0;
    double scroll_x = 0;
};

}  // namespace

std::optional<LineColumn> parse_line_col(std::string_view text)
{
    text = trim_white_space(text);
    if (text.empty())
        return std::nullopt;
    const auto colon = text.find(':');
    // Without a colon, find gives npos and substr(0, npos) takes the whole text. For ":5" the line
    // piece is empty, so nothing is returned even though the column is valid.
    const auto line = parse_number(text.substr(0, colon));
    if (!line)
        return std::nullopt;
    if (colon == std::string_view::npos)
        return LineColumn{*line, std::nullopt};
    auto rest = text.substr(colon + 1);
    rest = rest.substr(0, rest.find(':'));
    return LineColumn{*line, parse_number(rest)};
}

void Workspace::go_to_line(fw::Window& window, Cx& cx)
{
    if (m_modal) {
        dismiss_modal(window, cx);
        return;
    }
    const auto editor = active_editor(cx.app());
    if (!editor)
        return;
    const auto& state = editor->read(cx);
    const auto& rope = state.buffer().text();
    // Held by value, because the query callback uses it after this function has returned and the
    // editor has moved on.
    Origin origin{state.selections().primary(), state.view().top_line, state.view().top_row, state.view().pixel_offset,
                  state.view().scroll_x};
    // The head is capped at the text length before it is turned into a point. With a line starting
    // at offset 40 and the head at 46, the column is 6, shown in the notice as 7.
    const auto head = std::min<std::uint64_t>(origin.selection.head, rope.size());
    const auto caret_line = rope.offset_to_point(head).row;
    const auto line_start = rope.line_start(caret_line);
    const auto caret_column = head > line_start ? head - line_start : 0;
    const auto lines = state.buffer().line_count();

    // Shared by the query and confirm callbacks, which each keep a copy.
    const auto move_to = [target = editor->downgrade()](const LineColumn& place, fw::App& app) {
        target.update(app, [&](editor::Editor& e, editor::Editor::Cx& ecx) {
            editor::go_to_line(e, place.line, place.column, ecx);
        });
    };
    auto picker = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        // The item list is empty, so the select callback has nothing to do; the work happens in
        // the query change and confirm text callbacks.
        auto made = picker::Picker::create(
                        fmt::format("Go to line (1\u2013{}) or line:column", lines), {},
                        [](std::size_t, picker::Split, const std::string&, fw::Window&, fw::App&) {}, window, pcx)
                        .with_query_change([move_to, origin, target = editor->downgrade()](const std::string& query,
                                                                                           fw::Window&, fw::App& app) {
                            if (const auto place = parse_line_col(query)) {
                                move_to(*place, app);
                                return;
                            }
                            // Reached when the query does not parse, as when it is cleared, so the
                            // editor goes back to where it was before the picker opened.
                            target.update(app, [&](editor::Editor& e, editor::Editor::Cx& ecx) {
                                e.set_selections({origin.selection}, 0);
                                auto& view = e.view();
                                view.top_line = origin.top_line;
                                view.top_row = origin.top_row;
                                view.pixel_offset = origin.pixel_offset;
                                view.scroll_x = origin.scroll_x;
                                // Dropped after the selection is set, so that scrolling to the
                                // caret does not override the scroll values just restored.
                                e.set_autoscroll_requested(false);
                                ecx.notify();
                            });
                        })
                        .with_confirm_text([move_to](const std::string& query, fw::Window&, fw::App& app) {
                            // The final text is parsed again here; text that names no place moves
                            // nothing.
                            if (const auto place = parse_line_col(query))
                                move_to(*place, app);
                        });
        made.set_notice(fmt::format("Line {}, column {}", caret_line + 1, caret_column + 1));
        return made;
    });
    show_modal(modal_of(std::move(picker)), window, cx);
}

void Workspace::language_picker(fw::Window& window, Cx& cx)
{
    if (m_modal) {
        dismiss_modal(window, cx);
        return;
    }
    const auto editor = active_editor(cx.app());
    if (!editor)
        return;
    const auto current = editor->read(cx).language();
    std::vector<picker::PickerItem> items;
    // Filled in step with items, so the index the picker reports finds the matching language id.
    std::vector<syntax::LanguageId> languages;
    for (const auto* row : syntax::picker_languages()) {
        picker::PickerItem item;
        item.label = std::string(row->name);
        item.icon = std::string(pane::language_icon(row->id));
        if (row->id == current)
            item.detail = "current";
        items.push_back(std::move(item));
        languages.push_back(row->id);
    }
    auto picker = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        return picker::Picker::create(
            "Select language", std::move(items),
            [languages, target = editor->downgrade()](std::size_t index, picker::Split, const std::string&, fw::Window&,
                                                      fw::App& app) {
                if (index >= languages.size())
                    return;
                target.update(
                    app, [&](editor::Editor& e, editor::Editor::Cx& ecx) { e.change_language(languages[index], ecx); });
            },
            window, pcx);
    });
    show_modal(modal_of(std::move(picker)), window, cx);
}

}  // namespace orv::workspace
