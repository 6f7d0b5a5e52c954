/*
 * Binds the review actions to DiffView methods and holds the bodies of many of them. The handle
 * overloads bring each method shape down to one callback, run inside an update of the view.
 * Navigation looks through the shown rows from the active one and selects the first match; changes
 * to what the rows show rebuild them before notifying, while the pane toggles emit LayoutChanged
 * instead. Closing the review panel or the commit area also gives the focus back to the view.
 */
#include "diff_view/action_handlers.h"

#include <algorithm>

#include <fmt/format.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "diff_view/editors.h"
#include "diff_view/symbols.h"
#include "git/repository.h"

namespace orv::diff_view {

namespace fw = orv::framework;
namespace act = orv::actions::review;

namespace {

using View = fw::WeakEntity<DiffView>;

// A handler that runs `f(view, window, cx)` inside an update of the view.
template <class A, class F>
void handle(fw::Div& root, const View& view, F f)
{
    (void)std::move(root).on_action<A>([view, f = std::move(f)](const A&, fw::Window& window, fw::App& app) {
        view.update(app, [&](DiffView& state, DiffView::Cx& cx) { f(state, window, cx); });
    });
}

// A member pointer fits this overload more closely than the general one above, so a method name
// lands here and a lambda there.
template <class A>
void handle(fw::Div& root, const View& view, void (DiffView::*method)(DiffView::Cx&))
{
    handle<A>(root, view, [method](DiffView& state, fw::Window&, DiffView::Cx& cx) { (state.*method)(cx); });
}

template <class A>
void handle(fw::Div& root, const View& view, void (DiffView::*method)(fw::Window&, DiffView::Cx&))
{
    handle<A>(root, view,
              [method](DiffView& state, fw::Window& window, DiffView::Cx& cx) { (state.*method)(window, cx); });
}

template <class Kind>
std::optional<std::size_t> next_of(const std::vector<Row>& rows, std::size_t active)
{
    // Starts below the active row and does not wrap: with 5 rows and row 2 active it tries 3 and
    // 4.
    for (auto i = active + 1; i < rows.size(); ++i) {
        if (std::holds_alternative<Kind>(rows[i]))
            return i;
    }
    return std::nullopt;
}

template <class Kind>
std::optional<std::size_t> previous_of(const std::vector<Row>& rows, std::size_t active)
{
    // The test reads i before the decrement, so active 3 tries 2, 1 and 0, and active 0 tries
    // nothing. An active index past the end is cut to the row count: 9 of 5 rows starts at 4.
    for (auto i = std::min(active, rows.size()); i-- > 0;) {
        if (std::holds_alternative<Kind>(rows[i]))
            return i;
    }
    return std::nullopt;
}

}  // namespace

void attach_actions(fw::Div& root, const View& view)
{
    using D = DiffView;
    handle<act::ToggleResult>(root, view, &D::toggle_result);
    handle<act::PreviewBefore>(root, view, &D::preview_before);
    // end_before takes a refocus choice, which no method shape above can pass, hence the lambda.
    handle<act::EndPreview>(
        root, view, [](DiffView& state, fw::Window&, DiffView::Cx& cx) { state.end_before(D::Refocus::Yes, cx); });
    handle<act::NextHunk>(root, view, &D::next_hunk);
    handle<act::AcceptHunk>(root, view, &D::accept_hunk);
    handle<act::StageHunk>(root, view, &D::stage_hunk);
    handle<act::StageFile>(root, view, &D::stage_file);
    handle<act::UnstageFile>(root, view, &D::unstage_file);
    handle<act::UndoChange>(root, view, &D::undo_change);
    handle<act::UnstageHunk>(root, view, &D::unstage_hunk);
    handle<act::ToggleCommit>(root, view, &D::toggle_commit);
    handle<act::CommitStaged>(root, view, &D::commit_staged);
    handle<act::CloseCommit>(root, view, &D::close_commit);
    handle<act::RevertHunk>(root, view, &D::revert_hunk);
    handle<act::ExportNotes>(root, view, &D::export_notes);
    handle<act::PreviousHunk>(root, view, &D::previous_hunk);
    handle<act::NextFile>(root, view, &D::next_file);
    handle<act::PreviousFile>(root, view, &D::previous_file);
    handle<act::NextComment>(root, view, &D::next_comment);
    handle<act::PreviousComment>(root, view, &D::previous_comment);
    handle<act::ToggleLayout>(root, view, &D::toggle_layout);
    handle<act::ToggleOptions>(root, view, &D::toggle_options);
    handle<act::ShowStaging>(root, view, &D::show_staging);
    handle<act::ShowReview>(root, view, &D::show_review);
    handle<act::ToggleFileList>(root, view, &D::toggle_file_list);
    handle<act::NextSymbol>(root, view, &D::next_symbol);
    handle<act::PreviousSymbol>(root, view, &D::previous_symbol);
    handle<act::ToggleSymbols>(root, view, &D::toggle_symbols);
    handle<act::ToggleRendered>(root, view, &D::toggle_rendered);
    handle<act::Refresh>(root, view, &D::refresh_action);
    handle<act::OpenInBrowser>(root, view, &D::open_in_browser);
    handle<act::ToggleViewed>(root, view, &D::toggle_viewed);
    handle<act::ExpandAll>(root, view, &D::expand_all);
    handle<act::CollapseAll>(root, view, &D::collapse_all);
    handle<act::Checkout>(root, view, &D::checkout);
    handle<act::AddComment>(root, view, &D::add_comment);
    handle<act::SubmitComment>(root, view, &D::submit_comment);
    handle<act::CancelComment>(root, view, &D::cancel_comment);
    // This action opens or closes the review panel; the two below it send a verdict.
    handle<act::SubmitReview>(root, view, &D::toggle_review);
    handle<act::Approve>(root, view, &D::approve);
    handle<act::RequestChanges>(root, view, &D::request_changes);
}

void DiffView::next_file(Cx& cx)
{
    // Without a later header the selection stays where it is.
    if (const auto found = next_of<row::FileHeader>(m_shown.rows(), m_shown.active()))
        select(*found, cx);
}

void DiffView::next_hunk(Cx& cx)
{
    // Only open hunks: a hunk marked reviewed has a row of its own kind and is passed over.
    if (const auto found = next_of<row::HunkHeader>(m_shown.rows(), m_shown.active()))
        select(*found, cx);
}

// Returns whether it rebuilt the rows, so that a caller whose search then finds nothing knows it
// still has to redraw.
bool DiffView::show_every_thread()
{
    // Rendered Markdown shows a body in place of line rows, and the result view no rows at all:
    // threads anchored to lines would have no row to land on.
    if (!m_result_view.on() && !m_layout.rendered_markdown())
        return false;
    m_result_view.turn_off();
    m_layout.set_rendered_markdown(false);
    rebuild_rows();
    return true;
}

void DiffView::next_comment(Cx& cx)
{
    // Must run before the search: the rebuild replaces the rows, and threads hidden until now get
    // theirs.
    const bool changed = show_every_thread();
    if (const auto found = next_of<row::Shared<row::Thread>>(m_shown.rows(), m_shown.active()))
        return select(*found, cx);
    // No thread to select, yet the rows may have changed above.
    if (changed)
        cx.notify();
}

// Mirror of next_comment: threads are brought back first, then the search goes upwards.
void DiffView::previous_comment(Cx& cx)
{
    const bool changed = show_every_thread();
    if (const auto found = previous_of<row::Shared<row::Thread>>(m_shown.rows(), m_shown.active()))
        return select(*found, cx);
    if (changed)
        cx.notify();
}

void DiffView::next_symbol(Cx& cx) { jump_symbol(Direction::Forward, cx); }

void DiffView::previous_symbol(Cx& cx) { jump_symbol(Direction::Backward, cx); }

void DiffView::toggle_layout(Cx& cx)
{
    // The result view has no rows, so it is left first for the new layout to show.
    m_result_view.turn_off();
    m_layout.toggle_unified();
    rebuild_rows();
    cx.notify();
}

void DiffView::toggle_file_list(Cx& cx)
{
    m_layout.toggle_side_pane();
    cx.emit(event::LayoutChanged{});
    cx.notify();
}

void DiffView::toggle_symbols(Cx& cx)
{
    m_layout.toggle_symbols();
    cx.emit(event::LayoutChanged{});
    cx.notify();
}

void DiffView::toggle_rendered(Cx& cx)
{
    m_layout.toggle_rendered_markdown();
    rebuild_rows();
    cx.notify();
}

void DiffView::expand_all(Cx& cx)
{
    m_review.expand_all();
    rebuild_rows();
    cx.notify();
}

void DiffView::refresh_action(Cx& cx) { refresh(cx); }

void DiffView::toggle_viewed(Cx& cx)
{
    // Does nothing while no file is active.
    if (const auto path = active_file_path())
        toggle_file_reviewed(*path, cx);
}

void DiffView::show_staging(Cx& cx)
{
    // Any source other than these two stays as it is, a request for example.
    if (std::holds_alternative<source::Uncommitted>(m_source) ||
        std::holds_alternative<source::SinceBaseline>(m_source))
        set_source(source::Staging{false}, cx);
}

void DiffView::show_review(Cx& cx)
{
    if (!std::holds_alternative<source::Staging>(m_source))
        return;
    // The baseline read has the read runner's deadline: a stalled git ends in the uncommitted changes.
    if (m_root && git::baseline(*m_root))
        set_source(source::SinceBaseline{}, cx);
    else
        set_source(source::Uncommitted{}, cx);
}

void DiffView::close_commit(fw::Window& window, Cx& cx)
{
    // While the index is busy the area stays open and the focus stays put.
    if (m_index.busy())
        return;
    m_index.set_commit_area_open(false);
    window.focus(m_focus);
    cx.notify();
}

void DiffView::toggle_review(fw::Window& window, Cx& cx)
{
    if (!std::holds_alternative<source::Request>(m_source))
        return;
    // True means the panel is now open, so the focus goes to the summary field; otherwise it
    // returns to the view.
    if (m_submit.toggle_panel()) {
        // Made at the first opening and reused by later ones, with one subscription.
        if (!m_summary_editor) {
            m_summary_editor = editors::summary_editor(window, cx);
            // The bounded editor takes Escape as its own cancel before the panel's binding sees it.
            m_summary_events =
                cx.subscribe(m_summary_editor, [](DiffView& view, const editor::EditorEvent& sent, Cx& inner) {
                    if (std::holds_alternative<editor::event::Cancel>(sent)) {
                        // This callback has no window, which cancel_comment needs to move the
                        // focus, so it leaves a request for serve_comment_requests.
                        view.m_comments.request_cancel();
                        inner.notify();
                    }
                });
        }
        window.focus(m_summary_editor.read(cx.app()).focus_handle());
    } else {
        window.focus(m_focus);
    }
    cx.notify();
}

void DiffView::open_in_browser(Cx& cx)
{
    // Only a loaded request detail has a web address; local sources have nothing to open.
    if (!m_load.loaded() || !m_load.loaded()->detail || m_load.loaded()->detail->url.empty())
        return;
    open_web_address(m_load.loaded()->detail->url, cx);
}

void DiffView::open_web_address(const std::string& url, Cx& cx)
{
    // The platform's opener takes file and mail links too; a host's answer must never open a local file.
    if (!review::gh::is_web_address(url)) {
        // The address may come from a host and hold bytes that are not UTF-8, so it is made
        // printable for the notice.
        notice(fmt::format("Not a web address: {}", to_utf8_lossy(url)), true, cx);
        return;
    }
    // A failure of the opener is shown to the user; success gives no notice.
    if (auto opened = cx.app().open_url(url); !opened)
        notice(opened.error().message, true, cx);
}

}  // namespace orv::diff_view
