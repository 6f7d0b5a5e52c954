/*
 * Opens, drives and draws the search bar of a full code editor. The query and the replacement are
 * two single-line editors held in the code editor's search state, and subscriptions carry their
 * events back to the code editor, which searches, steps, replaces or closes. A changed query or
 * option first marks the kept matches stale and then asks for a new search. Drawing reads the same
 * state and keeps none of its own, and the buttons change that state through an update of the
 * editor.
 */
#include "editor/find_bar.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "editor/element/element.h"
#include "editor/motion.h"
#include "editor/view.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/tooltip.h"

namespace orv::editor {

namespace fw = orv::framework;

namespace {

std::string text_of(const fw::Entity<Editor>& field, const fw::AppContext& cx)
{
    return field.read(cx).buffer().text().to_string();
}

// The query changed: small texts answer at once, large ones once the background search lands.
void take_query(Editor& editor, std::string query, Editor::Cx& cx)
{
    auto& search = editor.search();
    search.query = std::move(query);
    // The text's version is the same as before, since just the query changed; the stale mark is
    // what shows that the kept matches no longer count.
    search.searched_version = stale_search_version;
    // The comparison is strict, so a text of exactly background_search_bytes already goes the
    // background way.
    if (editor.buffer().text().size() < background_search_bytes) {
        editor.update_search_matches();
        editor.jump_to_first_match(cx);
        return;
    }
    // There are no matches to jump to yet. The wish is noted before the refresh starts, to be met
    // once the results are in.
    search.jump_pending = true;
    editor.refresh_search(cx);
}

// Receives the events of the query field, but the editor passed in is the code editor that
// subscribed, so the query has to be read through its search state.
void on_query_event(Editor& editor, const EditorEvent& event, Editor::Cx& cx)
{
    if (std::holds_alternative<event::Changed>(event)) {
        if (editor.search().query_editor)
            take_query(editor, text_of(*editor.search().query_editor, cx), cx);
    } else if (std::holds_alternative<event::Enter>(event)) {
        editor.find_next_match(cx);
    } else if (std::holds_alternative<event::Cancel>(event)) {
        editor.close_search(cx);
        // No window is at hand in an event handler, so focus is asked for by a flag. The close
        // button has the window and moves the focus itself.
        editor.set_focus_requested(true);
    }
}

// Changes to the replacement are left unhandled on purpose of the search: they alter no match, so
// just Enter and Cancel matter here.
void on_replace_event(Editor& editor, const EditorEvent& event, Editor::Cx& cx)
{
    if (std::holds_alternative<event::Enter>(event))
        editor.replace_next_from_bar(cx);
    else if (std::holds_alternative<event::Cancel>(event)) {
        editor.close_search(cx);
        editor.set_focus_requested(true);
    }
}

fw::Entity<Editor> make_field(std::string placeholder, fw::Window& window, fw::AppContext& cx)
{
    // The lambda borrows the placeholder and the window by reference, so it has to run before this
    // call returns. The single-line mode also keeps a field from opening a find bar of its own, as
    // open_search turns away every mode but Full.
    return cx.new_entity<Editor>([&](Editor::Cx& field_cx) {
        auto field = Editor::with_buffer(text::Buffer(""), syntax::LanguageId::PlainText, EditorMode::single_line(),
                                         window, field_cx);
        field.set_placeholder(std::move(placeholder));
        return field;
    });
}

// The seed of a search: the primary selection when it is not empty and stays on one line.
std::optional<std::string> seed_of(const Editor& editor)
{
    const auto primary = editor.selections().primary();
    // Without a seed, open_search leaves the earlier query in its field.
    if (primary.is_caret())
        return std::nullopt;
    const auto& buffer = editor.buffer();
    // The ordered ends are taken, not anchor and head, so a selection made backward gives the same
    // seed.
    const auto start = primary.start();
    const auto end = primary.end();
    // The buffer keeps one line feed per break (CR LF pairs are folded on loading), so a break
    // of either kind shows as a different row.
    if (buffer.offset_to_point(start).row != buffer.offset_to_point(end).row)
        return std::nullopt;
    return buffer.text_in(start, end);
}

std::vector<ByteRange> selection_ranges_of(const Editor& editor)
{
    std::vector<ByteRange> ranges;
    // Anchor and head go in as they stand, so a backward selection from 9 to 4 gives the range {9,
    // 4}. set_selections_from_history reads a range the same way round, which keeps the direction.
    for (const auto& s : editor.selections().selections())
        ranges.push_back({s.anchor, s.head});
    return ranges;
}

// ---- the bar's parts ----

struct BarStyle {
    // Borrowed from the settings, so a BarStyle is meant for one render and must not be captured
    // by a listener that outlives it.
    const theme::Theme& theme;
    // Corner radii are multiplied out from this by hand, while paddings go through fw::rems: 0.375
    // of a rem of 16 is a radius of 6.
    float rem = 16;
    float field_height = 0;
    float text_size = 0;
};

using Press = std::function<void(Editor&, fw::Window&, Editor::Cx&)>;

// Buttons act on the press, not the release.
fw::Listener<fw::MouseDownEvent> on_press(const fw::Entity<Editor>& editor, Press press)
{
    // The listener holds a strong handle, so the editor lives at least as long as the button that
    // acts on it. The press runs inside an update, which gives it the editor's own context.
    return [editor, press = std::move(press)](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
        editor.update(app, [&](Editor& state, Editor::Cx& cx) { press(state, window, cx); });
    };
}

fw::Div hover_bg(fw::Div div, const theme::Hsla& color)
{
    // Converted up front, so that the closure holds a colour of its own and no reference into the
    // theme.
    const auto background = ui::to_color(color);
    return std::move(div).hover([background](fw::Style& style) { style.background = background; });
}

fw::Div input_box(const fw::Entity<Editor>& field, const BarStyle& bar, fw::Window& window, fw::App& app)
{
    // The box grows to fill its row but asks for at least 160 pixels. As input_row wraps, a narrow
    // bar moves the buttons to the next line instead of squeezing the field further.
    return fw::div()
        .flex_1()
        .min_w(fw::px(160))
        .max_w(fw::fraction(1))
        .h(fw::px(bar.field_height))
        .padding_x(fw::rems(0.5f))
        .rounded(0.375f * bar.rem)
        .flex_row()
        .items(fw::Align::Center)
        .bg(ui::to_color(bar.theme.editor_background))
        .border(1, ui::to_color(bar.theme.border))
        .child(EditorView{field}.render(window, app));
}

// The action name goes into the tooltip alone; the work is done by the press. The two are not tied
// together, so a change to one has to be made in the other as well.
fw::Div icon_button(std::string name, std::string label, std::string tip, std::string_view action, const BarStyle& bar,
                    fw::Listener<fw::MouseDownEvent> press)
{
    auto button = fw::div()
                      .id(std::move(name))
                      .flex_shrink(0)
                      .padding_x(fw::rems(0.375f))
                      .rounded(0.25f * bar.rem)
                      .cursor(fw::CursorStyle::PointingHand)
                      .tooltip_with(tip, ui::tooltip(tip, std::string(action)))
                      .on_mouse_down(fw::MouseButton::Left, std::move(press))
                      .child(fw::text(std::move(label)));
    return hover_bg(std::move(button), bar.theme.element_hover);
}

fw::Div text_button(std::string name, std::string label, std::string tip, std::string_view action, const BarStyle& bar,
                    fw::Listener<fw::MouseDownEvent> press)
{
    // The button rests on the colour that icon buttons show on hover, so its own hover needs the
    // stronger element_active to be seen.
    auto button = fw::div()
                      .id(std::move(name))
                      .flex_shrink(0)
                      .padding_y(fw::rems(0.125f))
                      .padding_x(fw::rems(0.5f))
                      .rounded(0.25f * bar.rem)
                      .cursor(fw::CursorStyle::PointingHand)
                      .bg(ui::to_color(bar.theme.element_hover))
                      .tooltip_with(tip, ui::tooltip(tip, std::string(action)))
                      .on_mouse_down(fw::MouseButton::Left, std::move(press))
                      .child(fw::text(std::move(label)));
    return hover_bg(std::move(button), bar.theme.element_active);
}

// Flips one option and searches again at once; the current match stays only while it fits,
// and no match is selected.
fw::Div option_button(std::string label, std::string tip, bool on, bool SearchState::*option,
                      const fw::Entity<Editor>& editor, const BarStyle& bar)
{
    // The label doubles as the element's id. It is copied for that here, before the last call of
    // the chain moves it away.
    auto button = fw::div()
                      .id(label)
                      .flex_shrink(0)
                      .padding_y(fw::rems(0.125f))
                      .padding_x(fw::rems(0.375f))
                      .rounded(0.25f * bar.rem)
                      .cursor(fw::CursorStyle::PointingHand)
                      .text_color(ui::to_color(on ? bar.theme.text_accent : bar.theme.text_muted))
                      .tooltip_with(tip, ui::tooltip(tip))
                      .on_mouse_down(fw::MouseButton::Left, on_press(editor,
                                                                     [option](Editor& e, fw::Window&, Editor::Cx& cx) {
                                                                         auto& search = e.search();
                                                                         // The member pointer picks the flag, so one listener
                                                                         // body serves match_case, whole_word and regex.
                                                                         search.*option = !(search.*option);
                                                                         search.searched_version = stale_search_version;
                                                                         e.update_search_matches();
                                                                         // update_search_matches is given no context and
                                                                         // cannot ask for a redraw itself; without this the
                                                                         // button and the counter would keep their old look.
                                                                         cx.notify();
                                                                     }))
                      .child(fw::text(std::move(label)));
    // The builder calls change the div in place, so the result can be dropped here and the button
    // used again below.
    if (on)
        std::move(button).bg(ui::to_color(bar.theme.element_selected));
    return hover_bg(std::move(button), bar.theme.element_hover);
}

fw::Div input_row() { return fw::div().flex_row().flex_wrap().items(fw::Align::Center).gap(fw::rems(0.5f)); }

}  // namespace

std::string match_counter_text(const SearchState& search)
{
    if (search.matches.empty())
        return "No matches";
    // The current match is an index from 0: index 2 among 12 matches reads "3/12", and with no
    // current match the text is "0/12".
    const std::size_t number = search.current ? *search.current + 1 : 0;
    return fmt::format("{}/{}", number, search.matches.size());
}

// The query, the matches and both fields stay, so the bar can be opened again with its earlier
// texts. Focus is not moved: a caller that had it in one of the fields must send it back to the
// editor.
void Editor::close_search(Cx& cx)
{
    m_find_bar_open = false;
    m_search.current.reset();
    // The copy of a large text serves only searches; it is freed off this thread.
    if (m_search_snapshot)
        cx.background_spawn([snapshot = std::exchange(m_search_snapshot, nullptr)]() mutable {
              // The member was already emptied when the capture was made, so what the editor held
              // is let go on the background thread. The lambda is mutable because a const capture
              // could not be reset.
              snapshot.reset();
          }).detach();
    cx.notify();
}

void Editor::open_search(bool replace, framework::Window& window, Cx& cx)
{
    if (m_mode.kind != EditorMode::Kind::Full)
        return;  // input fields have no find bar
    m_find_bar_open = true;
    m_replace_visible = replace;
    const auto seed = seed_of(*this);

    if (!m_search.query_editor) {
        // The fields are made at the first opening and kept by close_search, so their texts and
        // subscriptions serve the later openings too.
        auto query = make_field("Search", window, cx);
        auto replacement = make_field("Replace", window, cx);
        m_find_subscriptions.clear();
        // Subscribing comes before the handles are moved into the search state, as they cannot be
        // used here afterwards.
        m_find_subscriptions.push_back(cx.subscribe(query, on_query_event));
        m_find_subscriptions.push_back(cx.subscribe(replacement, on_replace_event));
        m_search.query_editor = std::move(query);
        m_search.replace_editor = std::move(replacement);
    }
    const auto& query_field = *m_search.query_editor;

    query_field.update(cx, [&](Editor& field, Cx& field_cx) {
        if (seed) {
            // The field's text-changed event reaches the bar once this update is over, and makes
            // the seeded text the current match.
            field.buffer_mut().set_text(*seed, selection_ranges_of(field));
            // The old selection may reach past the end of the shorter new text, so it is put at 0
            // before after_edit works with it.
            field.m_selections.set({text::Selection{std::nullopt, 0, 0}}, 0);
            field.after_edit(field_cx);
        }
        // With everything selected, the first typed character replaces the seed or the earlier
        // query.
        select_all(field, field_cx);
    });

    // Read back from the field rather than from the seed, so that it also holds when there was
    // none. Searching here, ahead of the field's own event, lets the first drawing of the bar show
    // matches for the right query.
    m_search.query = text_of(query_field, cx);
    m_search.searched_version = stale_search_version;
    update_search_matches();

    // When replacing, the caret goes straight to the replacement field, since the query has been
    // filled in above where a seed was found.
    window.focus(replace ? m_search.replace_editor->read(cx).focus_handle() : query_field.read(cx).focus_handle());
    cx.notify();
}

framework::AnyElement render_find_bar(const framework::Entity<Editor>& editor, framework::Window& window,
                                      framework::App& app)
{
    const auto& settings = app.global<settings::Settings>();
    const auto& config = settings.config();
    const Editor& state = editor.read(app);
    const auto& search = state.search();
    const auto typography = view_typography(config.font_size, settings.zoom(), config.line_height);
    // A field is 6 pixels taller than a line of the zoomed code, so a line height of 20 gives 26.
    // Labels follow the interface text size instead.
    const BarStyle bar{*settings.theme(), window.rem_size(), typography.line_height + 6, settings.ui_text_size()};
    const auto& theme = bar.theme;

    auto query_row = input_row();
    // The field is missing until open_search has made it; the row still gets its buttons then.
    if (search.query_editor)
        std::move(query_row).child(input_box(*search.query_editor, bar, window, app));
    // The counter keeps a width of at least 70 pixels, so the arrows beside it stay put while the
    // numbers fit into that.
    std::move(query_row)
        .child(fw::div()
                   .flex_row()
                   .flex_shrink(0)
                   .gap(fw::rems(0.25f))
                   .child(option_button("Aa", "Match case", search.match_case, &SearchState::match_case, editor, bar))
                   .child(option_button("ab", "Whole word", search.whole_word, &SearchState::whole_word, editor, bar))
                   .child(option_button(".*", "Regex", search.regex, &SearchState::regex, editor, bar)))
        .child(fw::div()
                   .min_w(fw::px(70))
                   .flex_shrink(0)
                   .flex_row()
                   .justify(fw::Justify::End)  // the count sits at the right edge
                   .text_color(ui::to_color(theme.text_muted))
                   .child(fw::text(match_counter_text(search))))
        .child(icon_button("prev", "↑", "Previous match", "editor::FindPrevious", bar,
                           on_press(editor, [](Editor& e, fw::Window&, Editor::Cx& cx) { e.find_previous(cx); })))
        .child(icon_button("next", "↓", "Next match", "editor::FindNext", bar,
                           on_press(editor, [](Editor& e, fw::Window&, Editor::Cx& cx) { e.find_next_match(cx); })))
        .child(icon_button("close", "×", "Close find", "editor::Cancel", bar,
                           on_press(editor, [](Editor& e, fw::Window& window, Editor::Cx& cx) {
                               e.close_search(cx);
                               window.focus(e.focus_handle());
                           })));

    auto root = fw::div()
                    .key_context("SearchBar")
                    .w_full()
                    .flex_shrink(0)
                    .flex_col()
                    .padding(fw::rems(0.5f))
                    .gap(fw::rems(0.25f))
                    .bg(ui::to_color(theme.surface))
                    .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                    .font_family(settings.ui_font().families())
                    .text_size(fw::px(bar.text_size))
                    .text_color(ui::to_color(theme.text))
                    .child(std::move(query_row));

    if (search.error) {
        // At most four times the text size is shown, 56 pixels for a size of 14, and the rest is
        // scrolled to. The scroll position is kept in the search state because the elements are
        // built anew on each render.
        std::move(root).child(fw::div()
                                  .id("search-error")
                                  .w_full()
                                  .max_h(fw::px(4 * bar.text_size))
                                  .overflow_hidden()
                                  .overflow_y_scroll()
                                  .track_scroll(search.error_scroll)
                                  .text_color(ui::to_color(theme.deleted))
                                  .child(fw::text(*search.error)));
    }

    if (state.replace_visible()) {
        auto replace_row = input_row();
        if (search.replace_editor)
            std::move(replace_row).child(input_box(*search.replace_editor, bar, window, app));
        // The first button makes the same call as Enter in the replacement field, so both take the
        // same path.
        std::move(replace_row)
            .child(text_button(
                "replace", "Replace", "Replace next match", "editor::ReplaceNext", bar,
                on_press(editor, [](Editor& e, fw::Window&, Editor::Cx& cx) { e.replace_next_from_bar(cx); })))
            .child(text_button(
                "replace-all", "All", "Replace all matches", "editor::ReplaceAll", bar,
                on_press(editor, [](Editor& e, fw::Window&, Editor::Cx& cx) { e.replace_all_from_bar(cx); })));
        std::move(root).child(std::move(replace_row));
    }
    return fw::into_any(std::move(root));
}

}  // namespace orv::editor
