/*
 * Builds the text fields for commit messages, comments and review summaries, and the read-only
 * editors that show one side of a file. The three writing fields share one constructor and differ
 * in line limit and placeholder; comments and summaries then get Markdown highlighting. Nothing is
 * kept here between calls: each builder returns a new entity, which the caller must hold. To draw
 * a writing field, the caller passes it back on each render, where its height is worked out again
 * from its current text.
 */
#include "diff_view/editors.h"

#include <algorithm>
#include <variant>

#include "editor/element/element.h"
#include "editor/view.h"
#include "settings.h"
#include "text/buffer.h"

namespace orv::diff_view::editors {

namespace {

EditorEntity bounded(std::uint64_t lines, std::string_view placeholder, framework::Window& window,
                     framework::AppContext& cx)
{
    return cx.new_entity<editor::Editor>([&](editor::Editor::Cx& field_cx) {
        auto field = editor::Editor::with_buffer(text::Buffer(""), syntax::LanguageId::PlainText,
                                                 editor::EditorMode::auto_height(lines), window, field_cx);
        field.set_placeholder(std::string(placeholder));
        return field;
    });
}

// The highlighter alone speaks Markdown: the buffer stays plain text, so that nothing else of a
// Markdown file (comment toggling, pairs, indentation) applies to a message.
void highlight_as_markdown(const EditorEntity& field, framework::AppContext& cx)
{
    // The language is set before the highlighter's update, so that the update runs over the buffer
    // as Markdown. An editor without a highlighter stays plain, but is still notified.
    field.update(cx.app(), [](editor::Editor& state, editor::Editor::Cx& field_cx) {
        if (auto* highlighter = state.highlighter()) {
            highlighter->set_language(syntax::LanguageId::Markdown);
            highlighter->update(state.buffer_mut());
        }
        field_cx.notify();
    });
}

}  // namespace

EditorEntity commit_editor(framework::Window& window, framework::AppContext& cx)
{
    return bounded(commit_lines, commit_placeholder, window, cx);
}

EditorEntity comment_editor(bool reply, framework::Window& window, framework::AppContext& cx)
{
    auto field = bounded(comment_lines, reply ? reply_placeholder : comment_placeholder, window, cx);
    highlight_as_markdown(field, cx);
    return field;
}

EditorEntity summary_editor(framework::Window& window, framework::AppContext& cx)
{
    auto field = bounded(summary_lines, summary_placeholder, window, cx);
    highlight_as_markdown(field, cx);
    return field;
}

framework::Div bounded_field(const EditorEntity& field, framework::Window& window)
{
    auto& app = window.app();
    const auto& shown = field.read(app);
    // The height stays 0, so the field takes no room, when no settings are registered or the
    // editor's mode yields no height.
    float height = 0;
    if (const auto* settings = app.try_global<settings::Settings>()) {
        const auto line_height =
            editor::editor_line_height(settings->editor_text_size(), settings->config().line_height);
        // The line count is read from the live buffer, so a comment of 3 lines asks for 3 lines of
        // height, while one of 20 is held to the mode's limit of 12.
        height =
            editor::element_height(shown.mode(), line_height, static_cast<std::uint64_t>(shown.buffer().line_count()))
                .value_or(0);
    }
    return framework::div()
        .flex_none()
        .flex_col()
        .w_full()
        .h(framework::px(height))
        .child(editor::EditorView{field}.render(window, app));
}

EditorEntity result_editor(const std::optional<std::string>& text, syntax::LanguageId language,
                           const std::optional<StartPosition>& start, framework::Window& window,
                           framework::AppContext& cx)
{
    return cx.new_entity<editor::Editor>([&](editor::Editor::Cx& field_cx) {
        auto field = editor::Editor::with_buffer(text::Buffer(text.value_or(std::string())), language,
                                                 editor::EditorMode::full(), window, field_cx);
        field.set_read_only(true);
        field.set_soft_wrap(false);
        // Without a start position the editor keeps its own initial scroll and caret.
        if (start) {
            auto& view = field.view();
            view.top_line = start->top_line;
            view.top_row = start->top_row;
            view.pixel_offset = start->pixel_offset;
            view.scroll_x = start->scroll_x;
            const auto& buffer = field.buffer();
            const auto line = std::min<std::size_t>(start->caret_line, buffer.line_count() - 1);
            const auto caret = buffer.point_to_offset(line, start->caret_column);
            field.set_selections({text::Selection{std::nullopt, caret, caret}}, 0);
        }
        return field;
    });
}

// Only classifies the event; the caller carries out the effect. Events other than these three give
// None.
CommitEffect commit_effect(const editor::EditorEvent& event)
{
    if (std::holds_alternative<editor::event::Changed>(event))
        return CommitEffect::ClearError;
    if (std::holds_alternative<editor::event::Enter>(event))
        return CommitEffect::Commit;
    if (std::holds_alternative<editor::event::Cancel>(event))
        return CommitEffect::CloseCommit;
    return CommitEffect::None;
}

}  // namespace orv::diff_view::editors
