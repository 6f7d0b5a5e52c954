#include "editor/view.h"

#include <cmath>
#include <functional>

#include "actions.h"
#include "editor/clipboard.h"
#include "editor/conflicts.h"
#include "editor/deletion.h"
#include "editor/display/measurer.h"
#include "editor/element/editor_element.h"
#include "editor/element/element.h"
#include "editor/find_bar.h"
#include "editor/lines.h"
#include "editor/motion.h"
#include "editor/newline.h"
#include "editor/occurrences.h"
#include "editor/prettify.h"
#include "editor/vertical.h"
#include "settings.h"
#include "ui/icons.h"

namespace orv::editor {

namespace fw = orv::framework;
namespace act = orv::actions::editor;

namespace {

using Operation = std::function<void(Editor&, fw::Window&, Editor::Cx&)>;

// Every handler holds only a clone of the entity handle, so a handler of an old frame can never
// reach an editor that was dropped since.
template <class A>
void route(fw::Div& root, const fw::Entity<Editor>& editor, Operation operation)
{
    std::move(root).on_action<A>(
        [editor, operation = std::move(operation)](const A&, fw::Window& window, fw::App& app) {
            editor.update(app, [&](Editor& state, Editor::Cx& cx) { operation(state, window, cx); });
        });
}

using Command = void (*)(Editor&, Editor::Cx&);
using PassingCommand = Handled (*)(Editor&, Editor::Cx&);
using Member = void (Editor::*)(Editor::Cx&);

// A plain command of the editor: the action carries no data.
template <class A>
void route(fw::Div& root, const fw::Entity<Editor>& editor, Command command)
{
    route<A>(root, editor, [command](Editor& state, fw::Window&, Editor::Cx& cx) { command(state, cx); });
}

template <class A>
void route(fw::Div& root, const fw::Entity<Editor>& editor, Member command)
{
    route<A>(root, editor, [command](Editor& state, fw::Window&, Editor::Cx& cx) { (state.*command)(cx); });
}

// A command that may pass the keystroke on (single-line fields leave up, down and tab to the
// view around them): it then changes nothing and the dispatch goes on. What a field inside this
// editor's view passes on (its find bar) is not this editor's to take: the caret or the text
// under the bar must not move while the user types a query.
template <class A>
void route_or_pass(fw::Div& root, const fw::Entity<Editor>& editor, PassingCommand command)
{
    route<A>(root, editor, [command](Editor& state, fw::Window& window, Editor::Cx& cx) {
        const auto& focus = state.focus_handle();
        if (window.contains_focus(focus) && !window.is_focused(focus)) {
            window.propagate_action();
            return;
        }
        if (command(state, cx) == Handled::Propagate)
            window.propagate_action();
    });
}

// An editor that cannot show a find bar has no search of its own to step through unless
// somebody gave it a query; then the stepping belongs to the view around it (a field of a code
// editor's find bar leaves the code editor to move to its next match).
template <class A>
void route_search_step(fw::Div& root, const fw::Entity<Editor>& editor, Member command)
{
    route<A>(root, editor, [command](Editor& state, fw::Window& window, Editor::Cx& cx) {
        if (state.mode().kind != EditorMode::Kind::Full && state.search().query.empty()) {
            window.propagate_action();
            return;
        }
        (state.*command)(cx);
    });
}

// A single-line field has no line to open: the keystroke goes on to the view around it (a
// picker confirms into a split with it).
template <class A>
void route_multiline(fw::Div& root, const fw::Entity<Editor>& editor, Command command)
{
    route<A>(root, editor, [command](Editor& state, fw::Window& window, Editor::Cx& cx) {
        if (state.mode().kind == EditorMode::Kind::SingleLine) {
            window.propagate_action();
            return;
        }
        command(state, cx);
    });
}

void register_common(fw::Div& root, const fw::Entity<Editor>& editor)
{
    route<act::MoveLeft>(root, editor, &move_left);
    route<act::MoveRight>(root, editor, &move_right);
    route_or_pass<act::MoveUp>(root, editor, &move_up);
    route_or_pass<act::MoveDown>(root, editor, &move_down);
    route<act::SelectLeft>(root, editor, &select_left);
    route<act::SelectRight>(root, editor, &select_right);
    route<act::SelectUp>(root, editor, &select_up);
    route<act::SelectDown>(root, editor, &select_down);
    route<act::MoveToPreviousWordStart>(root, editor, &move_to_previous_word_start);
    route<act::MoveToNextWordEnd>(root, editor, &move_to_next_word_end);
    route<act::SelectToPreviousWordStart>(root, editor, &select_to_previous_word_start);
    route<act::SelectToNextWordEnd>(root, editor, &select_to_next_word_end);
    route<act::MoveToBeginningOfLine>(root, editor, &move_to_beginning_of_line);
    route<act::MoveToEndOfLine>(root, editor, &move_to_end_of_line);
    route<act::SelectToBeginningOfLine>(root, editor, &select_to_beginning_of_line);
    route<act::SelectToEndOfLine>(root, editor, &select_to_end_of_line);
    route<act::MoveToBeginning>(root, editor, &move_to_beginning);
    route<act::MoveToEnd>(root, editor, &move_to_end);
    route<act::SelectToBeginning>(root, editor, &select_to_beginning);
    route<act::SelectToEnd>(root, editor, &select_to_end);
    route<act::MoveToPreviousParagraph>(root, editor, &move_to_previous_paragraph);
    route<act::MoveToNextParagraph>(root, editor, &move_to_next_paragraph);
    route<act::SelectToPreviousParagraph>(root, editor, &select_to_previous_paragraph);
    route<act::SelectToNextParagraph>(root, editor, &select_to_next_paragraph);
    route<act::PageUp>(root, editor, &page_up);
    route<act::PageDown>(root, editor, &page_down);
    route<act::SelectPageUp>(root, editor, &select_page_up);
    route<act::SelectPageDown>(root, editor, &select_page_down);
    route<act::SelectAll>(root, editor, &select_all);
    route<act::SelectLine>(root, editor, &select_line);
    route<act::SelectWord>(root, editor, &select_word);
    route<act::SelectNext>(root, editor, &select_next);
    route<act::SelectPrevious>(root, editor, &select_previous);
    route<act::SelectAllMatches>(root, editor, &select_all_matches);
    route<act::SkipSelectNext>(root, editor, &skip_select_next);
    route<act::AddSelectionAbove>(root, editor, &add_selection_above);
    route<act::AddSelectionBelow>(root, editor, &add_selection_below);
    route<act::SplitSelectionIntoLines>(root, editor, &split_selection_into_lines);
    route<act::SelectLargerSyntaxNode>(root, editor, &select_larger_syntax_node);
    route<act::SelectSmallerSyntaxNode>(root, editor, &select_smaller_syntax_node);
    route<act::Backspace>(root, editor, &backspace);
    route<act::Delete>(root, editor, &delete_forward);
    route<act::DeleteLine>(root, editor, &delete_line);
    route<act::NextConflict>(root, editor,
                             [](Editor& e, fw::Window&, Editor::Cx& cx) { jump_conflict(e, Direction::Forward, cx); });
    route<act::PreviousConflict>(
        root, editor, [](Editor& e, fw::Window&, Editor::Cx& cx) { jump_conflict(e, Direction::Backward, cx); });
    route<act::AcceptOurs>(root, editor,
                           [](Editor& e, fw::Window&, Editor::Cx& cx) { resolve_conflict(e, Side::Ours, cx); });
    route<act::AcceptTheirs>(root, editor,
                             [](Editor& e, fw::Window&, Editor::Cx& cx) { resolve_conflict(e, Side::Theirs, cx); });
    route<act::DeleteToPreviousWordStart>(root, editor, &delete_to_previous_word_start);
    route<act::DeleteToNextWordEnd>(root, editor, &delete_to_next_word_end);
    route<act::DeleteToBeginningOfLine>(root, editor, &delete_to_beginning_of_line);
    route<act::DeleteToEndOfLine>(root, editor, &delete_to_end_of_line);
    route<act::Newline>(root, editor, &newline);
    route_multiline<act::NewlineAbove>(root, editor, &newline_above);
    route_multiline<act::NewlineBelow>(root, editor, &newline_below);
    route_or_pass<act::Tab>(root, editor, &tab);
    route_or_pass<act::Backtab>(root, editor, &backtab);
    route<act::Indent>(root, editor, &indent_lines);
    route<act::Outdent>(root, editor, &outdent_lines);
    route<act::Undo>(root, editor, &Editor::undo);
    route<act::Redo>(root, editor, &Editor::redo);
    route<act::Cut>(root, editor, &cut);
    route<act::Copy>(root, editor, [](Editor& e, fw::Window&, Editor::Cx& cx) { copy(e, cx.app()); });
    route<act::Paste>(root, editor, &paste);
    route<act::DuplicateLine>(root, editor, &duplicate_line);
    route<act::MoveLineUp>(root, editor, &move_line_up);
    route<act::MoveLineDown>(root, editor, &move_line_down);
    route<act::ToggleComment>(root, editor, &toggle_comment);
    route<act::PrettifyJson>(root, editor, &prettify_json);
    route<act::JoinLines>(root, editor, &join_lines);
    route<act::Cancel>(root, editor, &Editor::cancel);
    route_search_step<act::FindNext>(root, editor, &Editor::find_next_match);
    route_search_step<act::FindPrevious>(root, editor, &Editor::find_previous);
    route<act::ToggleSoftWrap>(root, editor, &toggle_soft_wrap);
    route<act::ScrollUp>(root, editor, &scroll_up);
    route<act::ScrollDown>(root, editor, &scroll_down);
    route<act::ScrollPageUp>(root, editor, &scroll_page_up);
    route<act::ScrollPageDown>(root, editor, &scroll_page_down);
    route<act::CenterCursor>(root, editor, &center_cursor);
    // The platform decides: where no character palette exists (Linux) the request does nothing.
    route<act::ShowCharacterPalette>(
        root, editor, [](Editor& e, fw::Window& window, Editor::Cx&) { e.show_character_palette(window); });
    route<act::NextDiffHunk>(root, editor, &next_diff_hunk);
    route<act::PreviousDiffHunk>(root, editor, &previous_diff_hunk);
}

// Input fields leave these to the code editor around them.
void register_full_only(fw::Div& root, const fw::Entity<Editor>& editor)
{
    route<act::Find>(root, editor,
                     [](Editor& e, fw::Window& window, Editor::Cx& cx) { e.open_search(false, window, cx); });
    route<act::Replace>(root, editor,
                        [](Editor& e, fw::Window& window, Editor::Cx& cx) { e.open_search(true, window, cx); });
    route<act::ReplaceNext>(root, editor, &Editor::replace_next_from_bar);
    route<act::ReplaceAll>(root, editor, &Editor::replace_all_from_bar);
}

}  // namespace

ViewTypography view_typography(float font_size, std::int32_t zoom, float line_height_factor)
{
    const float text_size = settings::zoomed_text_size(font_size, 1.1f, zoom);
    return {text_size, editor_line_height(text_size, line_height_factor)};
}

fw::AnyElement render_editor(const fw::Entity<Editor>& editor, fw::Window& window, fw::App& app)
{
    const auto& settings = app.global<settings::Settings>();
    const auto& config = settings.config();
    const auto typography = view_typography(config.font_size, settings.zoom(), config.line_height);
    const auto font = display::editor_font(settings);
    const Editor& state = editor.read(app);
    const bool full = state.mode().kind == EditorMode::Kind::Full;

    auto root = fw::div()
                    .key_context("Editor")
                    .track_focus(state.focus_handle())
                    .size_full()
                    .min_h(fw::px(0))
                    .overflow_hidden()
                    .flex_col()
                    .font_family(font.families)
                    .font_weight(font.weight)
                    .text_size(fw::px(typography.text_size))
                    // The framework takes a multiple of the size; this one gives back the rounded pixels.
                    .line_height(typography.line_height / typography.text_size)
                    .text_color(ui::to_color(settings.theme()->text));
    if (font.style == fw::FontStyle::Italic)
        std::move(root).italic();

    register_common(root, editor);
    if (full)
        register_full_only(root, editor);

    if (full && state.find_bar_open())
        std::move(root).child(render_find_bar(editor, window, app));
    auto area = fw::div()
                    .flex_col()
                    .flex_1()
                    .w_full()
                    .min_h(fw::px(0))
                    .justify(fw::Justify::Center)
                    .child(EditorElement(editor));
    return fw::into_any(std::move(root).child(std::move(area)));
}

}  // namespace orv::editor
