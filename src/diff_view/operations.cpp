/*
 * Runs the changes a diff view makes to its repository and its code host: staging, committing,
 * reverting, undoing and sending a review. An index operation checks its preconditions, takes a
 * task number from hold_index() and runs a tasks function in the background on copies of what it
 * needs. Its result comes back to a finish method, which releases that number before it touches
 * the undo records or reloads. While the index is held, busy() turns further operations away. A
 * review submission does not hold the index; m_submit tracks it instead.
 */
#include "diff_view/operations.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "diff_view/editors.h"
#include "settings.h"

namespace orv::diff_view {

namespace fw = orv::framework;

namespace {

const source::Staging* staging_of(const DiffSource& source) { return std::get_if<source::Staging>(&source); }

// Without a settings global the result is a default-built forge::Clis, so callers need no check of
// their own.
forge::Clis clis_of(fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return forge::clis_from(settings->config());
    return {};
}

}  // namespace

// Shared by the four stage and unstage actions. The tab decides the direction through next_commit,
// and an absent hunk stands for the whole file.
void DiffView::apply_index(std::size_t file, std::optional<std::size_t> hunk, Cx& cx)
{
    const auto* staging = staging_of(m_source);
    if (!staging || m_index.busy() || m_load.loading() || m_load.error())
        return;
    if (!m_trusted) {
        notice(std::string(untrusted_action), true, cx);
        return;
    }
    // The load must carry a staging snapshot, and the root is dereferenced below, so both are
    // checked before the index is held.
    if (!m_load.loaded() || !m_load.loaded()->snapshot || !m_root)
        return;
    const auto task = hold_index();
    cx.notify();
    // The work owns a copy of the root and a share of the load, so the view may take a newer load
    // while this one is still being read.
    auto work = [root = *m_root, loaded = m_load.loaded(), next_commit = staging->next_commit, file, hunk] {
        return tasks::stage(root, *loaded, next_commit, file, hunk);
    };
    cx.spawn_background(std::move(work), [task](DiffView& view, Result<git::undo::Undo> done, Cx& inner) {
          view.finish_index(task, std::move(done), inner);
      }).detach();
}

// Results of loads begun before the operation go stale, as they could show the state from before
// the change. The caller must pass the returned number to its finish method.
std::uint64_t DiffView::hold_index()
{
    m_load.supersede();
    return m_index.hold();
}

void DiffView::finish_index(std::uint64_t task, Result<git::undo::Undo> done, Cx& cx)
{
    // A result whose number is no longer held stops here: no undo record, no notice and no reload.
    if (!m_index.release(task))
        return;
    if (done)
        record_undo(std::move(*done), cx);
    else
        notice(done.error().message, true, cx);
    // One hunk or file changed: the others keep their colours.
    start_load(KeptColours::Unchanged, cx);
    cx.emit(event::IndexChanged{});
    cx.notify();
}

void DiffView::stage_hunk(Cx& cx)
{
    const auto* staging = staging_of(m_source);
    // Staging applies to the "Unstaged" tab only; unstage_hunk() has the opposite test, so one
    // action cannot do the other's work.
    if (!staging || staging->next_commit)
        return;
    if (const auto id = hunk_at(m_shown.rows(), m_shown.active()))
        apply_index(id->first, id->second, cx);
}

void DiffView::unstage_hunk(Cx& cx)
{
    const auto* staging = staging_of(m_source);
    if (!staging || !staging->next_commit)
        return;
    if (const auto id = hunk_at(m_shown.rows(), m_shown.active()))
        apply_index(id->first, id->second, cx);
}

void DiffView::stage_file(Cx& cx)
{
    const auto* staging = staging_of(m_source);
    // The active index is checked because the row is read directly below. With no rows, index 0
    // already fails the test against size 0.
    if (!staging || staging->next_commit || m_shown.active() >= m_shown.rows().size())
        return;
    if (const auto file = file_of(m_shown.rows()[m_shown.active()]))
        apply_index(*file, std::nullopt, cx);
}

void DiffView::unstage_file(Cx& cx)
{
    const auto* staging = staging_of(m_source);
    if (!staging || !staging->next_commit || m_shown.active() >= m_shown.rows().size())
        return;
    if (const auto file = file_of(m_shown.rows()[m_shown.active()]))
        apply_index(*file, std::nullopt, cx);
}

// Opens the commit area and focuses its editor, also when it is open already. Closing goes through
// the editor's Cancel event and serve_commit_requests().
void DiffView::toggle_commit(fw::Window& window, Cx& cx)
{
    const bool local = std::holds_alternative<source::Uncommitted>(m_source) || staging_of(m_source) ||
                       std::holds_alternative<source::SinceBaseline>(m_source);
    if (!local || m_index.busy())
        return;
    // Committing works on what is staged, so any other local source first switches to the "Next
    // commit" tab.
    if (const auto* staging = staging_of(m_source); !staging || !staging->next_commit)
        set_source(source::Staging{true}, cx);
    // Created only when absent, so that reopening the area does not subscribe to the editor a
    // second time.
    if (!m_commit_editor) {
        m_commit_editor = editors::commit_editor(window, cx);
        m_commit_events = cx.subscribe(m_commit_editor, [](DiffView& view, const editor::EditorEvent& sent, Cx& inner) {
            if (std::holds_alternative<editor::event::Changed>(sent)) {
                // An edit to the message clears the error of the last attempt; the test avoids a
                // redraw for every other keystroke.
                if (view.m_index.commit_error()) {
                    view.m_index.set_commit_error(std::nullopt);
                    inner.notify();
                }
            } else if (std::holds_alternative<editor::event::Enter>(sent)) {
                // Enter and Cancel only leave a request here; serve_commit_requests() acts on it
                // later.
                view.m_index.request_commit();
                inner.notify();
            } else if (std::holds_alternative<editor::event::Cancel>(sent)) {
                view.m_index.request_close_commit();
                inner.notify();
            }
        });
    }
    m_index.set_commit_area_open(true);
    window.focus(m_commit_editor.read(cx).focus_handle());
    cx.notify();
}

void DiffView::serve_commit_requests(Cx& cx)
{
    // The commit goes first because commit_staged() refuses to run once the commit area is closed.
    if (m_index.take_commit_request())
        commit_staged(cx);
    // The request is taken before busy() is tested, so a close asked for while an operation runs
    // is dropped, not kept for later.
    if (m_index.take_close_commit_request() && !m_index.busy()) {
        m_index.set_commit_area_open(false);
        cx.notify();
    }
}

void DiffView::commit_staged(Cx& cx)
{
    if (m_index.busy() || m_load.loading() || m_load.error() || !m_index.commit_area_open())
        return;
    if (!m_trusted) {
        notice(std::string(untrusted_action), true, cx);
        return;
    }
    // Without an editor the message is empty and the next check returns, so the editor can be
    // updated below without a null test.
    auto message = m_commit_editor ? m_commit_editor.read(cx).buffer().text().to_string() : std::string();
    // White space alone does not count as a message, yet a message that passes is handed on
    // untrimmed.
    if (!m_load.loaded() || !m_load.loaded()->snapshot || trim_white_space(message).empty() ||
        m_load.loaded()->snapshot->staged.empty() || !m_root)
        return;
    const auto task = hold_index();
    m_index.set_commit_error(std::nullopt);
    // The text stays fixed while the commit runs; finish_commit() makes the field writable again
    // whatever the outcome.
    m_commit_editor.update(cx, [](editor::Editor& field, editor::Editor::Cx&) { field.set_read_only(true); });
    cx.notify();
    auto work = [root = *m_root, loaded = m_load.loaded(), message = std::move(message)] {
        return tasks::commit(root, *loaded, message);
    };
    cx.spawn_background(std::move(work), [task](DiffView& view, Result<std::string> done, Cx& inner) {
          view.finish_commit(task, std::move(done), inner);
      }).detach();
}

void DiffView::empty_editor(const fw::Entity<editor::Editor>& field, Cx& cx)
{
    if (!field)
        return;
    // The selections are reset along with the text, since old ones could point past the end of the
    // empty buffer.
    field.update(cx, [](editor::Editor& state, editor::Editor::Cx& inner) {
        state.buffer_mut().set_text("", {});
        state.set_selections({text::Selection{}}, 0);
        state.after_edit(inner);
    });
}

void DiffView::finish_commit(std::uint64_t task, Result<std::string> done, Cx& cx)
{
    // A commit always ends its own editor's wait; its index, records and refresh belong to the
    // repository it ran in, which a view pointed elsewhere meanwhile no longer shows.
    const bool current = m_index.release(task);
    if (m_commit_editor)
        m_commit_editor.update(cx, [](editor::Editor& field, editor::Editor::Cx&) { field.set_read_only(false); });
    cx.notify();
    if (done) {
        // Dropping the records means undo_change() cannot reach back across a commit.
        if (current)
            m_index.clear_undo();
        empty_editor(m_commit_editor, cx);
        m_index.set_commit_error(std::nullopt);
        notice(tasks::commit_notice(*done), false, cx);
    } else {
        // The message stays in the editor after a failure, so it can be corrected and sent again.
        m_index.set_commit_error(done.error().message);
    }
    if (current)
        refresh(cx);
    cx.emit(event::IndexChanged{});
}

void DiffView::revert_hunk(Cx& cx)
{
    if (m_load.loading() || m_index.busy() || !m_root)
        return;
    if (!std::holds_alternative<source::Uncommitted>(m_source) &&
        !std::holds_alternative<source::SinceBaseline>(m_source))
        return;
    if (!m_trusted) {
        notice(std::string(untrusted_action), true, cx);
        return;
    }
    // The row, the files and the hunk keys are all taken from m_shown, so the indices in the id
    // fit the load they are used on.
    const auto id = m_shown.loaded() ? hunk_at(m_shown.rows(), m_shown.active()) : std::nullopt;
    if (!id) {
        notice(move_onto_hunk_first(cx.app()), true, cx);
        return;
    }
    const auto& file = m_shown.loaded()->files[id->first];
    const auto& hunk = file.hunks[id->second];
    auto path = review::progress::display_path(file);
    const auto recorded = m_shown.loaded()->hunk_keys.find(*id);
    // The key recorded by the load is preferred; otherwise one is computed from the path, lines
    // and old start. This must come before the path is moved into the work below.
    auto key = recorded != m_shown.loaded()->hunk_keys.end()
                   ? recorded->second
                   : review::progress::hunk_key_at(path, hunk.lines, hunk.old_start);
    const auto task = hold_index();
    cx.notify();
    // The patch is built here, while the references into the load are valid, so the background
    // work holds no reference to the file or hunk.
    auto work = [root = *m_root, patch = git::diff::hunk_patch(file, hunk), path = std::move(path),
                 checkout = m_shown.loaded()->checkout] { return tasks::revert(root, patch, path, checkout); };
    cx.spawn_background(std::move(work), [task, key = std::move(key)](DiffView& view, Result<git::undo::Undo> done,
                                                                      Cx& inner) {
          view.finish_revert(task, key, std::move(done), inner);
      }).detach();
}

void DiffView::finish_revert(std::uint64_t task, std::string key, Result<git::undo::Undo> done, Cx& cx)
{
    if (!m_index.release(task))
        return;
    if (done) {
        // Saved by the reload that follows.
        m_review.forget_hunk(key);
        record_undo(std::move(*done), cx);
        refresh(cx);
    } else {
        notice(fmt::format("Revert failed: {}", done.error().message), true, cx);
    }
    // The window's file watcher sees the changed file; no git event.
    cx.notify();
}

void DiffView::record_undo(git::undo::Undo undo, Cx& cx)
{
    // The label is read before the record is moved away on the next line.
    notice(fmt::format("{}. Undo is available.", undo.label), false, cx);
    m_index.record_undo(std::move(undo));
}

void DiffView::undo_change(Cx& cx)
{
    if (m_index.busy() || m_load.loading())
        return;
    if (!m_trusted) {
        notice(std::string(untrusted_action), true, cx);
        return;
    }
    if (m_index.undo_records().empty() || !m_root)
        return;
    const auto task = hold_index();
    cx.notify();
    // The newest record is copied, not removed. finish_undo() pops it only on success, so a failed
    // undo can be tried again.
    auto work = [root = *m_root, record = m_index.undo_records().back()] { return tasks::undo(root, record); };
    cx.spawn_background(std::move(work), [task](DiffView& view, Result<void> done, Cx& inner) {
          view.finish_undo(task, std::move(done), inner);
      }).detach();
}

void DiffView::finish_undo(std::uint64_t task, Result<void> done, Cx& cx)
{
    if (!m_index.release(task))
        return;
    if (done) {
        m_index.pop_undo();
        notice("Change undone", false, cx);
    } else {
        notice(done.error().message, true, cx);
    }
    // Reloads after a failure too, so the view does not rely on what it showed before the attempt.
    refresh(cx);
    cx.emit(event::IndexChanged{});
    cx.notify();
}

void DiffView::start_submit(std::string event, std::string summary, Cx& cx)
{
    if (!m_trusted) {
        notice(std::string(untrusted_action), true, cx);
        return;
    }
    const auto* request = std::get_if<source::Request>(&m_source);
    // A loaded request detail is required because the commit ids of the review are read from it
    // below.
    if (m_submit.submitting() || !request || !m_load.loaded() || !m_load.loaded()->detail || !m_root)
        return;
    // gh prints an empty name for a repository it cannot tell.
    if (!m_load.loaded()->repo || trim_white_space(*m_load.loaded()->repo).empty()) {
        notice(fmt::format("Could not determine the {} repository",
                           request->kind == forge::Kind::GitHub ? "GitHub" : "GitLab"),
               true, cx);
        return;
    }
    // From here submitting() turns a second submission away until finish_submit() settles this
    // one.
    m_submit.start();
    cx.notify();
    // Gathers values and a share of the load, so later changes to the view's source or drafts do
    // not alter the review being sent.
    tasks::Submission submission{*m_root, *m_load.loaded()->repo, *request, clis_of(cx), {}, m_load.loaded()};
    submission.review.refs = request_refs(*m_load.loaded()->detail);
    // A verdict that already stands on the host is not sent twice.
    submission.review.event = m_submit.event_to_send(std::move(event));
    submission.review.body = std::move(summary);
    submission.review.drafts = m_comments.drafts();
    submission.review.number = request->number;
    auto work = [submission = std::move(submission), hosts = m_hooks.hosts]() mutable {
        return tasks::submit(std::move(submission), hosts);
    };
    cx.spawn_background(std::move(work), [](DiffView& view, tasks::Submitted done, Cx& inner) {
          view.finish_submit(std::move(done), inner);
      }).detach();
}

void DiffView::finish_submit(tasks::Submitted done, Cx& cx)
{
    if (done.outcome) {
        m_submit.finish_sent();
        m_comments.clear_drafts();
        empty_editor(m_summary_editor, cx);
        std::string shown = done.event;
        // Makes the event readable: "REQUEST_CHANGES" becomes "request changes". The cast to
        // unsigned char is needed because std::tolower is undefined for negative values.
        for (auto& c : shown)
            c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        notice(fmt::format("Review submitted ({})", shown), false, cx);
        refresh(cx);
        cx.notify();
        return;
    }
    // Some parts may have reached the host before the error. What arrived is cleared below and the
    // rest is kept, so another attempt does not repeat it.
    const auto& partial = done.outcome.error();
    m_submit.finish_partly(partial.verdict_stands, done.refs);
    // Moving the load out leaves `partial` valid, as it refers to the outcome, a different member
    // of `done`.
    m_comments.set_base(std::move(done.loaded));
    if (partial.summary_done)
        empty_editor(m_summary_editor, cx);
    m_comments.drop_posted(partial.posted);
    // Only posted comments call for a reload here; without any, the current load stays.
    if (!partial.posted.empty())
        refresh(cx);
    settle_drafts(cx);
    rebuild_rows();
    notice(partial.error, true, cx);
    cx.notify();
}

}  // namespace orv::diff_view
