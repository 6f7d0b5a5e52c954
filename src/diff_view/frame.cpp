/*
 * Turns the state of a diff view into the elements drawn for one frame. The free functions in
 * `frame` work out texts, buttons, symbol entries and sizes from plain values, and the `DiffView`
 * methods collect those values from the view's members and wrap the results in elements. `render`
 * is the entry: it first lets housekeeping and the result view change state, and only then reads
 * that state to build header, tabs, main area, panels and menu. The other render methods here are
 * const and expect the checks made by their caller, such as a finished load or an existing editor.
 */
#include "diff_view/frame.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "diff_view/action_handlers.h"
#include "diff_view/controls.h"
#include "diff_view/diff_view.h"
#include "diff_view/editors.h"
#include "diff_view/render.h"
#include "diff_view/staging_view.h"
#include "diff_view/symbols.h"
#include "editor/view.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/tooltip.h"
#include "ui/truncated_text.h"

namespace orv::diff_view {

namespace fw = orv::framework;

namespace frame {

namespace {

// Totals over a whole diff. Context lines are in none of them, so added plus deleted is usually
// less than the number of lines shown.
struct Counts {
    std::size_t added = 0;
    std::size_t deleted = 0;
    std::size_t hunks = 0;
};

// Visits every line of every hunk, so its cost grows with the diff. `DiffView::summary_text` keeps
// the finished line to avoid doing this on each frame.
Counts counts_of(const Loaded& loaded)
{
    Counts counts;
    for (const auto& file : loaded.files) {
        // A file without hunks adds nothing to these totals, yet `summary_line` still counts it as
        // a file.
        counts.hunks += file.hunks.size();
        for (const auto& hunk : file.hunks) {
            for (const auto& line : hunk.lines) {
                if (line.kind == git::diff::LineKind::Added)
                    ++counts.added;
                else if (line.kind == git::diff::LineKind::Deleted)
                    ++counts.deleted;
            }
        }
    }
    return counts;
}

}  // namespace

// Builds the line from the inside out: the counts, then the reviewed part, then at most one prefix
// for where the diff comes from. Two files with 10 added and 4 deleted lines, 3 of 5 hunks
// reviewed and the branch label "main" give "main · 2 files · +10 −4 · 3/5 hunks reviewed".
std::string summary_line(const Loaded* loaded, std::size_t reviewed_hunks, std::size_t pending_drafts)
{
    // These two values stand when nothing is loaded yet, so with no reviewed hunks the line reads
    // "loading… · 0/0 hunks reviewed".
    std::string counts = "loading…";
    std::size_t hunks = 0;
    if (loaded) {
        const auto found = counts_of(*loaded);
        hunks = found.hunks;
        const auto files = loaded->files.size();
        counts = fmt::format("{} file{} · +{} −{}", files, files == 1 ? "" : "s", found.added, found.deleted);
    }
    auto reviewed = fmt::format("{} · {}/{} hunks reviewed", counts, reviewed_hunks, hunks);
    // Must come before the prefixes below, which all dereference `loaded`.
    if (!loaded)
        return reviewed;
    // The first prefix that applies wins: request detail, then snapshot, then baseline age. The
    // number of drafts appears only with request detail, so `pending_drafts` has no effect on the
    // other lines.
    if (loaded->detail) {
        const auto& detail = *loaded->detail;
        return fmt::format("{} · {} → {} · {} · {} pending notes", detail.author.login, detail.head_ref_name,
                           detail.base_ref_name, reviewed, pending_drafts);
    }
    if (loaded->snapshot)
        return fmt::format("{} · {}", loaded->snapshot->branch_label, reviewed);
    if (loaded->baseline_age)
        return fmt::format("Baseline {} · {}", *loaded->baseline_age, reviewed);
    return reviewed;
}

// The decision is compared as an exact, case-sensitive string. An empty or unlisted value falls
// through to no badge, and the header then leaves the badge element out altogether.
std::optional<Badge> status_badge(const orv::review::gh::PrDetail& detail)
{
    if (detail.is_draft)
        return Badge{"Draft", Tone::Muted};
    if (detail.review_decision == "CHANGES_REQUESTED")
        return Badge{"Changes requested", Tone::Error};
    if (detail.review_decision == "REVIEW_REQUIRED")
        return Badge{"Review required", Tone::Warning};
    if (detail.review_decision == "APPROVED")
        return Badge{"Approved", Tone::Success};
    return std::nullopt;
}

std::vector<HeaderButton> header_buttons(const HeaderState& state)
{
    namespace review = actions::review;
    // Guards the actions that must not run during a load or while the index is busy. "Open"
    // ignores it and stays enabled, and the result toggle looks at loading only, so it still works
    // while the index is busy.
    const bool enabled = !state.loading && !state.index_busy;
    std::vector<HeaderButton> buttons;
    // Comes first, so the other buttons move right when there is something to undo. Their ids are
    // fixed strings and do not depend on the position.
    if (state.has_undo)
        buttons.push_back({"undo-change", "Undo", std::string(review::UndoChange::action_name), enabled});
    if (state.request) {
        buttons.push_back({"checkout", "Checkout", std::string(review::Checkout::action_name), enabled});
        buttons.push_back({"browser", "Open", std::string(review::OpenInBrowser::action_name), true});
        buttons.push_back({"review", "Submit review", std::string(review::SubmitReview::action_name), enabled});
    }
    // The label names what a press leads to, not what is shown now: "Diff" while the result is on
    // screen. The id and action stay the same in both states.
    buttons.push_back({"read-result", state.read_result ? "Diff" : "Read result",
                       std::string(review::ToggleResult::action_name), !state.loading});
    return buttons;
}

// Returns views of string literals, so the result stays valid without an owner. A literal is
// needed for any text added here; a view of a local string would dangle.
std::string_view tabs_help(std::optional<bool> tab, bool baseline_known)
{
    // Tests whether there is a staging tab at all; the value inside then picks the text. A present
    // false means "Unstaged" and must not fall through to the baseline texts.
    if (tab)
        return *tab ? "Only these changes go into your next commit."
                    : "Stage a file or hunk to include it in your next commit.";
    return baseline_known ? "Every change since the baseline. Stage from Unstaged."
                          : "Every change to tracked files. New files appear in Unstaged.";
}

// Sorts the state into three contexts, most specific first. The before-text preview is tested
// ahead of the other editors, so it gives "DiffView editing preview" even when a comment editor is
// open as well.
std::string_view key_context(const ContextState& state)
{
    if (state.read_result && state.preview && state.preview_before)
        return "DiffView editing preview";
    // True when the result view takes no typed text: it is off, has no preview yet, or shows a
    // preview that is not the before-text, has its find bar closed and matches the loaded data.
    // With `read_result` and `preview` set, opening the find bar alone makes this false and the
    // context becomes "DiffView editing".
    const bool result_quiet = !state.read_result || !state.preview ||
                              (!state.preview_before && !state.preview_find_bar && state.preview_current);
    if (!state.comment_editor && !state.review_panel && !state.commit_area && !state.options_open && result_quiet)
        return "DiffView";
    return "DiffView editing";
}

// Merges hunks that carry the same label within one file and keeps the order of first appearance.
// Hunks labelled A, B, A in file 0 give A at hunk 0 with count 2 and B at hunk 1 with count 1; an
// A in file 1 starts an entry of its own. Entries of one file are always adjacent, which the
// headings in `render_symbol_list` depend on.
std::vector<SymbolEntry> symbol_entries(const Loaded& loaded)
{
    std::vector<SymbolEntry> entries;
    for (std::size_t file = 0; file < loaded.files.size(); ++file) {
        // Marks where this file's entries begin, so the search below cannot match a label of an
        // earlier file. It is an index and not an iterator because `push_back` may reallocate the
        // vector.
        const auto first_of_file = entries.size();
        for (std::size_t hunk = 0; hunk < loaded.files[file].hunks.size(); ++hunk) {
            // A hunk without a label is skipped. A file in which no hunk has one therefore gets no
            // entry, and so no heading in the pane.
            const auto label = loaded.symbol_labels.find({file, hunk});
            if (label == loaded.symbol_labels.end())
                continue;
            const auto same = std::find_if(entries.begin() + static_cast<std::ptrdiff_t>(first_of_file), entries.end(),
                                           [&](const SymbolEntry& entry) { return entry.label == label->second; });
            if (same != entries.end())
                ++same->count;
            else
                entries.push_back({label->second, file, hunk, 1});
        }
    }
    return entries;
}

std::string symbol_entry_id(std::size_t file, std::size_t hunk) { return fmt::format("sym-{}-{}", file, hunk); }

// Counts newlines plus one, so a trailing newline opens a row of its own: "a\nb\n" has 3 rows. An
// empty message counts 1 and is raised to 2, and a message of 9 lines is held at 6.
std::size_t commit_box_rows(std::string_view message)
{
    const auto lines = static_cast<std::size_t>(std::count(message.begin(), message.end(), '\n')) + 1;
    return std::clamp<std::size_t>(lines, 2, 6);
}

// Rounds the height of one row before multiplying, so each row takes a whole number of pixels.
// Text size 14 with line height 1.5 gives rows of 21, and three rows give 3 × 21 + 16 = 79. A line
// height below 1 is treated as 1, so rows are never lower than the text size.
float commit_box_height(std::string_view message, float editor_text_size, float line_height)
{
    const auto row = std::round(editor_text_size * std::max(line_height, 1.f));
    return static_cast<float>(commit_box_rows(message)) * row + 16;
}

std::string staged_files_text(std::size_t staged)
{
    return fmt::format("{} staged file{}", staged, staged == 1 ? "" : "s");
}

}  // namespace frame

namespace {

// Used for sizes that are passed as plain pixel numbers, such as corner radii: 0.375 of it is 6.
// Lengths made with `fw::rems` do not go through this constant.
constexpr float rem_px = 16;
constexpr float extra_small_text = 0.75f * rem_px;
constexpr float side_pane_width = 220;
// Height of a symbol row. The file list gives its own 26 to `item_height`, so a change here must
// be made there too if both panes are to keep the same row height.
constexpr float entry_height = 26;

fw::Color scaled(const theme::Hsla& color, float factor)
{
    const auto base = ui::to_color(color);
    return base.with_alpha(base.a * factor);
}

// Returns a reference into `theme`, so the result must not outlive it. Muted leaves the switch and
// takes the final return, which also covers a value outside the enumerators.
const theme::Hsla& tone_color(const theme::Theme& theme, frame::Tone tone)
{
    switch (tone) {
    case frame::Tone::Error:
        return theme.error;
    case frame::Tone::Warning:
        return theme.warning;
    case frame::Tone::Success:
        return theme.success;
    case frame::Tone::Muted:
        break;
    }
    return theme.text_muted;
}

// The radius is half of the 7 pixel side, which makes the square a circle. `flex_none` keeps a
// long neighbouring text from squeezing it.
fw::Div dot(const theme::Hsla& color)
{
    return fw::div().w(fw::px(7)).h(fw::px(7)).flex_none().rounded(3.5f).bg(ui::to_color(color));
}

fw::Div muted_note(std::string id, std::string text, const theme::Theme& theme)
{
    return fw::div()
        .id(std::move(id))
        .padding(fw::rems(1))
        .text_color(ui::to_color(theme.text_muted))
        .child(fw::text(std::move(text)));
}

// A view drawn without the settings global (some tests) takes the defaults.
const settings::Settings& settings_of(fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return *settings;
    // Static because a reference is returned: the defaults are built on the first call that needs
    // them and live until the program ends.
    static const settings::Settings defaults(config::Config{}, std::nullopt, theme::Appearance::Dark);
    return defaults;
}

// Decides whether `render` shows the row of source tabs. A new source that belongs among those
// tabs has to be added here.
bool is_local(const DiffSource& source)
{
    return std::holds_alternative<source::Uncommitted>(source) || std::holds_alternative<source::Staging>(source) ||
           std::holds_alternative<source::SinceBaseline>(source);
}

// Keeps "not a staging source" apart from "staging, but not the next commit": the first is an
// empty optional, the second a present false.
std::optional<bool> staging_tab(const DiffSource& source)
{
    if (const auto* staging = std::get_if<source::Staging>(&source))
        return staging->next_commit;
    return std::nullopt;
}

}  // namespace

// Recomputes the line only when one of its inputs differs from those stored with it. The loaded
// data is compared by pointer, so a change made in place inside the same object would not show up;
// new data has to arrive as a new object. Counts are enough for reviewed hunks and drafts, because
// the line prints nothing else about them.
const std::string& DiffView::summary_text() const
{
    const auto reviewed = m_review.progress().hunks.size();
    if (!m_summary || m_summary->loaded != m_load.loaded() || m_summary->reviewed != reviewed ||
        m_summary->drafts != m_comments.drafts().size())
        m_summary = SummaryLine{m_load.loaded(), reviewed, m_comments.drafts().size(),
                                frame::summary_line(m_load.loaded().get(), reviewed, m_comments.drafts().size())};
    return m_summary->text;
}

std::string_view DiffView::key_context(const fw::App& app) const
{
    frame::ContextState state;
    state.comment_editor = m_comments.editor().has_value();
    state.review_panel = m_submit.panel_open();
    state.commit_area = m_index.commit_area_open();
    state.options_open = m_options.open();
    state.read_result = m_result_view.on();
    // Without a preview the preview fields keep their defaults, and `frame::key_context` then
    // counts the result view as quiet.
    if (m_result_view.preview()) {
        state.preview = true;
        state.preview_before = m_result_view.preview()->mode == result::ResultPreview::Mode::Before;
        // Compares the loaded data by identity: a preview made from an earlier load counts as out
        // of date even if the contents happen to be equal.
        state.preview_current = m_result_view.preview()->loaded == m_load.loaded();
        state.preview_find_bar =
            m_result_view.preview()->result_editor && m_result_view.preview()->result_editor.read(app).find_bar_open();
    }
    return frame::key_context(state);
}

// Runs before any element is built, because it can close the menu, serve pending requests and move
// the focus, all of which the rest of the frame reads.
void DiffView::render_housekeeping(fw::Window& window, Cx& cx)
{
    // A menu that lost the focus some other way closes without taking the focus back.
    if (m_options.open() && !window.contains_focus(m_menu_focus))
        m_options.close();
    // Sampled before the requests are served, so the focus move below depends on the state that
    // `serve_commit_requests` found and not on what it leaves behind. While the index is busy the
    // close does not count and the focus stays where it is.
    const bool closes = m_index.close_commit_requested() && !m_index.busy();
    serve_commit_requests(cx);
    if (closes)
        window.focus(m_focus);
    serve_comment_requests(window, cx);
    // A panel that a completion or a reload closed gives the focus back to the rows.
    if (!m_submit.panel_open() && m_summary_editor && window.contains_focus(m_summary_editor.read(cx).focus_handle()))
        window.focus(m_focus);
}

// Builds the whole view from top to bottom. The order in which children are added is also the
// layout order of the column: header, tabs, main area, review panel, commit area.
fw::Div DiffView::render(fw::Window& window, Cx& cx)
{
    render_housekeeping(window, cx);
    // Has to precede the root element, since `key_context` looks at the result preview and would
    // otherwise describe the state before this call.
    ensure_result(window, cx);
    auto root = with_result_listeners(
        fw::div().id("diff-view").track_focus(m_focus).key_context(key_context(cx.app())).size_full().flex_col(), cx);
    attach_actions(root, cx.weak_entity());
    const auto* settings = &settings_of(cx);
    const auto& theme = *settings->theme();
    std::move(root)
        .bg(ui::to_color(theme.editor_background))
        .font_family(settings->ui_font().families())
        .text_size(fw::px(settings->ui_text_size()))
        .text_color(ui::to_color(theme.text))
        .child(render_header(theme, cx));
    if (is_local(m_source))
        std::move(root).child(render_source_tabs(theme, cx));
    auto main = fw::div().id("diff-main").flex_row().flex_1().min_h(fw::px(0)).w_full();
    if (m_layout.side_pane())
        std::move(main).child(render_side_pane(theme, cx));
    // A load error takes precedence over the result view, because `render_body` is the one that
    // shows the error text.
    if (m_result_view.on() && !m_load.error())
        std::move(main).child(render_result_area(theme, window, cx));
    else
        std::move(main).child(render_body(theme, window, cx));
    std::move(root).child(std::move(main));
    if (m_submit.panel_open() && m_summary_editor)
        std::move(root).child(
            controls::review_panel(controls::panel_host(cx.entity(), m_comments.drafts().size(), m_submit.submitting()),
                                   fw::into_any(editors::bounded_field(m_summary_editor, window)), theme, cx.app()));
    // The open flag alone is not enough: the area belongs to the staging source, and
    // `render_commit_area` reads the editor without testing it.
    if (m_index.commit_area_open() && std::holds_alternative<source::Staging>(m_source) && m_commit_editor)
        std::move(root).child(render_commit_area(theme, *settings, window, cx));
    // Last, so that it is drawn over everything else of the view.
    if (m_options.open())
        std::move(root).child(controls::options_menu(*this, theme, cx.entity(), cx.app()));
    return root;
}

fw::Div DiffView::render_header(const theme::Theme& theme, Cx& cx) const
{
    // Points into the loaded data, or is null when nothing is loaded or the data has no request
    // detail. Both the badge and the checks line hang on it.
    const auto* detail = m_load.loaded() && m_load.loaded()->detail ? &*m_load.loaded()->detail : nullptr;
    // The title takes the free width and may shrink to nothing (`flex_1` with a minimum width of
    // 0), so a long title is cut short and does not push the buttons out of the line.
    auto title_line = fw::div()
                          .id("diff-title-line")
                          .flex_row()
                          .items(fw::Align::Center)
                          .gap(fw::rems(0.5f))
                          .w_full()
                          .child(fw::div()
                                     .id("diff-title")
                                     .flex_1()
                                     .min_w(fw::px(0))
                                     .overflow_hidden()
                                     .font_weight(fw::FontWeight::Semibold)
                                     .child(ui::truncated_text(title())));
    if (detail) {
        if (const auto badge = frame::status_badge(*detail))
            std::move(title_line)
                .child(fw::div()
                           .id("diff-badge")
                           .flex_none()
                           .text_size(fw::px(extra_small_text))
                           .text_color(ui::to_color(tone_color(theme, badge->tone)))
                           .child(fw::text(badge->label)));
    }
    frame::HeaderState state;
    state.request = std::holds_alternative<source::Request>(m_source);
    state.has_undo = !m_index.undo_records().empty();
    state.loading = m_load.loading();
    state.index_busy = m_index.busy();
    state.read_result = m_result_view.on();
    // The vector is a temporary that the loop keeps alive, so its strings can be moved out of each
    // button.
    for (auto& button : frame::header_buttons(state))
        std::move(title_line)
            .child(controls::action_button(std::move(button.id), std::move(button.label), std::move(button.action),
                                           button.enabled, theme, cx.entity()));
    std::move(title_line).child(controls::options_button(m_options.open(), theme, cx.entity()));

    auto header = fw::div()
                      .id("diff-header")
                      .flex_col()
                      .flex_none()
                      .gap(fw::rems(0.25f))
                      .padding_y(fw::rems(0.5f))
                      .padding_x(fw::rems(0.75f))
                      .bg(ui::to_color(theme.surface))
                      .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                      .child(std::move(title_line))
                      .child(fw::div()
                                 .id("diff-summary")
                                 .w_full()
                                 .overflow_hidden()
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(ui::to_color(theme.text_muted))
                                 .child(ui::truncated_text(summary_text())));
    if (detail) {
        if (auto checks = render_checks(*detail, theme, cx))
            std::move(header).child(std::move(*checks));
    }
    return header;
}

// Returns nothing when there is no summary to show, and the header then adds no line at all.
// Passed and running checks are shown as totals, while each failing check gets its own pill with
// its name.
std::optional<fw::Div> DiffView::render_checks(const orv::review::gh::PrDetail& detail, const theme::Theme& theme,
                                               Cx& cx) const
{
    const auto summary = orv::review::gh::summarize_checks(detail.status_check_rollup);
    if (!summary)
        return std::nullopt;
    auto line = fw::div()
                    .id("diff-checks")
                    .flex_row()
                    .flex_wrap()
                    .items(fw::Align::Center)
                    .gap(fw::rems(0.5f))
                    .text_size(fw::px(extra_small_text));
    const auto item = [&](std::string id, const theme::Hsla& color, std::string text) {
        return fw::div()
            .id(std::move(id))
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.25f))
            .text_color(ui::to_color(theme.text_muted))
            .child(dot(color))
            .child(fw::text(std::move(text)));
    };
    // Zero totals are left out: 3 passed, 0 running and one failing check give "3 passed" and a
    // single pill.
    if (summary->passed > 0)
        std::move(line).child(item("checks-passed", theme.success, fmt::format("{} passed", summary->passed)));
    if (summary->running > 0)
        std::move(line).child(item("checks-running", theme.warning, fmt::format("{} running", summary->running)));
    for (std::size_t i = 0; i < summary->failing.size(); ++i) {
        // The names refer into the local `summary`, which is gone when a press arrives. The
        // handler below therefore captures its own copy of the link.
        const auto& [name, link] = summary->failing[i];
        // The id uses the position and not the name, so two failing checks with the same name
        // still get different ids.
        auto pill = fw::div()
                        .id(fmt::format("check-{}", i))
                        .flex_row()
                        .items(fw::Align::Center)
                        .gap(fw::rems(0.25f))
                        .padding_x(fw::rems(0.375f))
                        .rounded(0.375f * rem_px)
                        .bg(scaled(theme.error, 0.12f))
                        .text_color(ui::to_color(theme.error))
                        .child(dot(theme.error))
                        .child(fw::text(fmt::format("{} failed", name)));
        // A check without a link keeps its plain look: no pointer, hover color, tooltip or press
        // handler.
        if (!link.empty()) {
            std::move(pill)
                .cursor(fw::CursorStyle::PointingHand)
                .hover([hover = scaled(theme.error, 0.22f)](fw::Style& style) { style.background = hover; })
                .tooltip("Open the failed check")
                .on_mouse_down(fw::MouseButton::Left, [url = link, view = cx.weak_entity()](
                                                          const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                    // Keeps the press from also reaching the elements around the pill.
                    window.stop_propagation();
                    view.update(app, [&](DiffView& state, Cx& inner) { state.open_web_address(url, inner); });
                });
        }
        std::move(line).child(std::move(pill));
    }
    return line;
}

fw::Div DiffView::render_source_tabs(const theme::Theme& theme, Cx& cx) const
{
    // Known either because the baseline is the source on show or because the loaded data carries
    // its age. The first test gives the right help text even while nothing is loaded yet.
    const bool baseline_known =
        std::holds_alternative<source::SinceBaseline>(m_source) || (m_load.loaded() && m_load.loaded()->baseline_age);
    auto group = fw::div()
                     .id("diff-tab-group")
                     .flex_row()
                     .flex_none()
                     .items(fw::Align::Center)
                     .gap(fw::px(2))
                     .padding(fw::px(2))
                     .rounded(0.5f * rem_px)
                     .border(1, ui::to_color(theme.border))
                     .bg(ui::to_color(theme.editor_background))
                     .children(staging_view::tab_controls(*this, theme, cx.entity()));
    return fw::div()
        .id("diff-source-tabs")
        .flex_row()
        .flex_none()
        .items(fw::Align::Center)
        .gap(fw::rems(0.5f))
        .padding_y(fw::rems(0.375f))
        .padding_x(fw::rems(0.75f))
        .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
        .child(std::move(group))
        .child(fw::div()
                   .id("diff-tabs-help")
                   .flex_1()
                   .min_w(fw::px(0))
                   .overflow_hidden()
                   .text_size(fw::px(extra_small_text))
                   .text_color(ui::to_color(theme.text_muted))
                   .child(ui::truncated_text(std::string(frame::tabs_help(staging_tab(m_source), baseline_known)))))
        .child(staging_view::open_commit(*this, theme, cx.entity()));
}

// Draws either the symbols or the file list, depending on the layout. The symbol list builds all
// its rows at once, while the file list builds rows on demand.
fw::Div DiffView::render_side_pane(const theme::Theme& theme, Cx& cx) const
{
    // Everything below, `render_symbol_list` included, dereferences the loaded data without
    // another test. The placeholder sets no width.
    if (!m_load.loaded())
        return fw::div().id("diff-side-pane-empty");
    auto pane = fw::div()
                    .id(m_layout.symbols() ? "diff-symbols" : "diff-files")
                    .flex_col()
                    .flex_none()
                    .w(fw::px(side_pane_width))
                    .h_full()
                    .padding_y(fw::rems(0.25f))
                    .bg(ui::to_color(theme.surface))
                    .border_edges({0, 1, 0, 0}, ui::to_color(theme.border));
    if (m_layout.symbols())
        return std::move(pane).overflow_y_scroll().track_scroll(m_side_scroll).children(render_symbol_list(theme, cx));
    // The active row is checked against the number of built rows first, since an index past the
    // end would read outside the vector; that is also the case when there are no rows.
    const auto active_file =
        m_shown.active() < m_shown.built_rows().size() ? file_of(m_shown.built_rows()[m_shown.active()]) : std::nullopt;
    // Fallback for when the active row names no file. It is left empty when the index is known, so
    // that only one of the two ways decides which entry is current.
    const auto active_path = active_file ? std::nullopt : active_file_path();
    // Only the entries in view are built: a change of thousands of files lists them all.
    auto entries = [loaded = m_load.loaded(), reviewed = m_review.reviewed_files(), active_file, active_path,
                    shown_theme = std::make_shared<const theme::Theme>(theme),
                    self = cx.weak_entity()](std::size_t first, std::size_t last, fw::Window&, fw::App&) {
        // This lambda may run after `render_side_pane` has returned, so it owns what it uses: the
        // loaded data, the reviewed files and a copy of the theme. The theme sits behind a shared
        // pointer, so copying the lambda does not copy it again.
        std::vector<fw::AnyElement> built;
        // The range is half open, and the second test keeps it within the files even if the list
        // asks for more.
        for (auto i = first; i < last && i < loaded->files.size(); ++i) {
            const auto& file = loaded->files[i];
            // Matches by index when one is known and by display path otherwise. With neither, the
            // comparison is false for every file and no entry is marked.
            const bool current =
                active_file ? *active_file == i : active_path == orv::review::progress::display_path(file);
            built.push_back(
                fw::into_any(file_entry(file, i, reviewed, loaded->partially_staged, current, *shown_theme, self)));
        }
        return built;
    };
    return std::move(pane).child(fw::uniform_list("diff-file-list", m_load.loaded()->files.size(), std::move(entries))
                                     .item_height(26)
                                     .track_scroll(m_file_list_scroll)
                                     .size_full());
}

// Needs loaded data, which `render_side_pane` has checked. Returns either one status line or the
// rows, with a heading before the first row of each file that has entries.
std::vector<fw::AnyElement> DiffView::render_symbol_list(const theme::Theme& theme, Cx& cx) const
{
    std::vector<fw::AnyElement> children;
    const auto status = [&](std::string id, std::string text) {
        children.push_back(fw::into_any(fw::div()
                                            .id(std::move(id))
                                            .padding_x(fw::rems(0.5f))
                                            .text_size(fw::px(extra_small_text))
                                            .text_color(ui::to_color(theme.text_muted))
                                            .child(fw::text(std::move(text)))));
    };
    const bool any_hunk = std::any_of(m_load.loaded()->files.begin(), m_load.loaded()->files.end(),
                                      [](const auto& file) { return !file.hunks.empty(); });
    // No labels although there are hunks is taken to mean that the labels are still to come. A
    // diff without hunks has nothing to resolve and goes on to "No symbols found".
    if (m_load.loaded()->symbol_labels.empty() && any_hunk) {
        status("diff-symbols-resolving", "Resolving symbols…");
        return children;
    }
    const auto entries = frame::symbol_entries(*m_load.loaded());
    if (entries.empty()) {
        status("diff-symbols-none", "No symbols found");
        return children;
    }
    // The active label comes from the rows on show, which have their own loaded data; that pointer
    // is tested separately from the one in `m_load`.
    const auto active = m_shown.loaded()
                            ? diff_view::symbol_at(m_shown.built_rows(), *m_shown.loaded(), m_shown.active())
                            : std::nullopt;
    // Empty at the start, and an empty optional differs from every index, so the first entry gets
    // its heading. Later headings appear where the file changes, which gives one per file only
    // because the entries of a file are adjacent.
    std::optional<std::size_t> heading_of;
    for (const auto& entry : entries) {
        if (heading_of != entry.file) {
            heading_of = entry.file;
            children.push_back(
                fw::into_any(fw::div()
                                 .id(fmt::format("sym-heading-{}", entry.file))
                                 .padding_edges({fw::rems(0.375f), fw::rems(0.5f), fw::px(0), fw::rems(0.5f)})
                                 .overflow_hidden()
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(ui::to_color(theme.text_muted))
                                 .child(ui::truncated_text(
                                     orv::review::progress::display_path(m_load.loaded()->files[entry.file])))));
        }
        auto row =
            fw::div()
                .id(frame::symbol_entry_id(entry.file, entry.hunk))
                .flex_row()
                .flex_none()
                .items(fw::Align::Center)
                .gap(fw::rems(0.375f))
                .h(fw::px(entry_height))
                .padding_x(fw::rems(0.5f))
                .cursor(fw::CursorStyle::PointingHand)
                .hover(
                    [hover = ui::to_color(theme.ghost_element_hover)](fw::Style& style) { style.background = hover; })
                .on_mouse_down(fw::MouseButton::Left, symbol_press(cx.weak_entity(), entry.file, entry.hunk))
                .child(ui::icon_sized("code", 12, theme.text_muted))
                .child(fw::div().flex_1().min_w(fw::px(0)).overflow_hidden().child(ui::truncated_text(entry.label)));
        if (active && *active == entry.label)
            std::move(row).bg(ui::to_color(theme.element_selected));
        // A count of 1 is left unsaid; a label found in three hunks shows "×3".
        if (entry.count >= 2)
            std::move(row).child(fw::div()
                                     .flex_none()
                                     .text_size(fw::px(extra_small_text))
                                     .text_color(ui::to_color(theme.text_muted))
                                     .child(fw::text(fmt::format("×{}", entry.count))));
        children.push_back(fw::into_any(std::move(row)));
    }
    return children;
}

// Checks from the most to the least urgent: an error hides data that may still be loaded, then
// comes the missing load, then a diff without rows. Only after all three are the rows drawn.
fw::Div DiffView::render_body(const theme::Theme& theme, fw::Window& window, Cx& cx) const
{
    auto body = fw::div().id("diff-body").flex_col().flex_1().min_w(fw::px(0)).h_full();
    if (m_load.error())
        return std::move(body).child(fw::div()
                                         .id("diff-view-error")
                                         .padding(fw::rems(1))
                                         .text_color(ui::to_color(theme.error))
                                         .child(fw::text(*m_load.error())));
    if (!m_load.loaded())
        return std::move(body).child(muted_note("diff-view-loading", "Loading diff…", theme));
    if (m_shown.built_rows().empty())
        return std::move(body).child(muted_note("diff-view-empty", "No changes", theme));
    return std::move(body).child(render_rows(window, cx));
}

fw::Div DiffView::render_commit_area(const theme::Theme& theme, const settings::Settings& settings, fw::Window& window,
                                     Cx& cx) const
{
    // Zero until the counts are known, so the area then shows "0 staged files" and the hint to
    // stage something.
    const auto staged = m_index.staging_counts() ? m_index.staging_counts()->second : 0;
    // Read afresh on each frame, so the box grows and shrinks with the message as it is typed.
    const auto message = m_commit_editor.read(cx.app()).buffer().text().to_string();
    auto header = fw::div()
                      .id("commit-header")
                      .flex_row()
                      .items(fw::Align::Center)
                      .gap(fw::rems(0.5f))
                      .child(fw::div().font_weight(fw::FontWeight::Semibold).child(fw::text("Commit staged changes")))
                      .child(fw::div()
                                 .id("commit-staged-count")
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(ui::to_color(theme.text_muted))
                                 .child(fw::text(frame::staged_files_text(staged))))
                      .child(fw::div().flex_1())
                      .child(staging_view::close_commit(*this, theme, cx.entity()));
    // The height follows the number of lines up to the six-row limit; `overflow_hidden` cuts off
    // whatever would be drawn outside the box.
    auto box =
        fw::div()
            .id("commit-message")
            .flex_none()
            .h(fw::px(frame::commit_box_height(message, settings.editor_text_size(), settings.config().line_height)))
            .padding(fw::rems(0.5f))
            .rounded(0.375f * rem_px)
            .border(1, ui::to_color(theme.border_focused))
            .bg(ui::to_color(theme.editor_background))
            .overflow_hidden()
            .font_family(settings.editor_font().families())
            .text_size(fw::px(settings.editor_text_size()))
            .child(editor::EditorView{m_commit_editor}.render(window, cx.app()));
    // With nothing staged the hint says what to do first. Otherwise it names the keys looked up
    // for the commit action, so it follows the current bindings, and it is empty when no key is
    // bound.
    std::string hint = "Stage files or hunks to commit.";
    if (staged > 0) {
        const auto keys = controls::key_text(cx.app(), actions::review::CommitStaged::action_name);
        hint = keys.empty() ? std::string() : fmt::format("{} to commit", keys);
    }
    auto footer = fw::div()
                      .id("commit-footer")
                      .flex_row()
                      .items(fw::Align::Center)
                      .gap(fw::rems(0.5f))
                      .child(staging_view::commit_staged(*this, theme, cx.entity(), cx.app()))
                      .child(fw::div()
                                 .id("commit-hint")
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(ui::to_color(theme.text_muted))
                                 .child(fw::text(std::move(hint))));
    // Carries a key context of its own inside that of the root, so bindings can be made for the
    // commit area alone.
    auto area = fw::div()
                    .id("commit-area")
                    .key_context("CommitEditor")
                    .flex_col()
                    .flex_none()
                    .gap(fw::rems(0.5f))
                    .padding_y(fw::rems(0.5f))
                    .padding_x(fw::rems(0.75f))
                    .border_edges({1, 0, 0, 0}, ui::to_color(theme.border))
                    .bg(ui::to_color(theme.surface))
                    .child(std::move(header))
                    .child(std::move(box));
    // Sits between the message box and the footer. Its height stops at 100 pixels and the rest
    // scrolls, so a long error text does not take over the view.
    if (m_index.commit_error())
        std::move(area).child(fw::div()
                                  .id("commit-error")
                                  .max_h(fw::px(100))
                                  .overflow_y_scroll()
                                  .track_scroll(m_commit_error_scroll)
                                  .text_size(fw::px(extra_small_text))
                                  .text_color(ui::to_color(theme.error))
                                  .child(fw::text(*m_index.commit_error())));
    return std::move(area).child(std::move(footer));
}

}  // namespace orv::diff_view
