/*
 * Keeps the unsaved text of a window's editors in recovery snapshots and brings such snapshots
 * back into editors. A change schedules a delayed capture, and a counter per editor lets the
 * newest schedule alone act; the buffer is copied on the main thread and written, or its snapshot
 * removed, in the background. A flush skips the delay and hands the modified editors and the tabs
 * still loading to one batch. On the way back, take_loaded_snapshots fills m_pending_snapshots and
 * restore_pending empties it into tabs or further windows.
 */
#include "workspace/hot_exit.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "diagnostics/trace.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace trace = orv::diagnostics::trace;

// The entity id serves as the writer, so a delayed write, a removal and a flush of one editor all
// carry the same identity.
recovery::Writer writer_of(const fw::Entity<editor::Editor>& editor)
{
    return static_cast<recovery::Writer>(static_cast<std::uint64_t>(editor.id()));
}

// The identity pairs the key with owner_id(), the same value that flush_snapshots and
// restore_pending compare when they look for duplicates.
editor::KeptText kept_text(const recovery::Snapshot& snapshot)
{
    return {{snapshot.key, snapshot.owner_id()}, snapshot.path, snapshot.text, snapshot.crlf, snapshot.base};
}

// Both texts are copied out as strings, so the snapshot can move to a background task while the
// editor goes on changing.
recovery::Snapshot snapshot_of(const editor::Editor& editor, std::string key,
                               const std::optional<std::filesystem::path>& project_root)
{
    const auto& buffer = editor.buffer();
    const trace::Span span("recovery.capture", editor.trace_stream(), buffer.version());
    recovery::Snapshot snapshot;
    snapshot.key = std::move(key);
    snapshot.owner = editor.recovery_owner();
    snapshot.path = buffer.path();
    snapshot.project_root = project_root;
    snapshot.text = buffer.text().to_string();
    snapshot.crlf = buffer.crlf();
    snapshot.base = buffer.saved_text().to_string();
    return snapshot;
}

// A count of 1 gives "Reopening 1 unsaved buffer from the last session"; every other count takes
// the "s". restore_pending does not call this with 0.
std::string reopening_text(std::size_t count)
{
    return fmt::format("Reopening {} unsaved buffer{} from the last session", count, count == 1 ? "" : "s");
}

std::string not_reopened_text(const Error& error)
{
    return fmt::format("Unsaved buffers were not reopened and stay in their snapshots: {}", error.message);
}

namespace {

// The editor of an editor tab or of a reading view; other tabs have none.
std::optional<fw::Entity<editor::Editor>> tab_editor(const pane::Item& item, const fw::App& app)
{
    return item.file_editor(app);
}

}  // namespace

// ---- the debounced snapshot ----

void Workspace::schedule_snapshot(const fw::Entity<editor::Editor>& editor, Cx& cx)
{
    // A first call finds no counter and gets 1. After three calls within the delay the counter
    // stands at 3, so the tasks holding 1 and 2 return and the third acts: the delay restarts with
    // each change.
    const auto generation = ++m_hot_exit.counters[editor.id()];
    // The weak handle keeps a waiting task from holding a closed editor alive. The id is captured
    // separately because the counter is looked up before the handle is upgraded.
    cx.after(snapshot_delay, [weak = editor.downgrade(), id = editor.id(), generation](Workspace& state, Cx& inner) {
          if (state.m_hot_exit.counters[id] != generation)
              return;
          const auto editor = weak.upgrade();
          if (!editor)
              return;
          const auto& current = editor->read(inner);
          // Decided here, on the main thread in the order of the user's actions, so that
          // a capture finishing after a later save cannot bring the buffer back.
          const auto ticket = recovery::take_ticket();
          const auto writer = writer_of(*editor);
          // Read when the delay is over, not when it began: a buffer saved or undone to its saved
          // state meanwhile has nothing to recover, so its snapshot is removed instead of written.
          if (!current.buffer().modified()) {
              inner
                  .background_spawn([key = current.recovery_key(), owner = current.recovery_owner(), writer, ticket] {
                      recovery::remove_for_editor(key, owner, writer, ticket);
                  })
                  .detach();
              return;
          }
          auto snapshot = snapshot_of(current, current.recovery_key(), state.m_root);
          // Taken out as values because `current` refers into the editor, which the background
          // task and its completion must not touch.
          const auto stream = current.trace_stream();
          const auto version = current.buffer().version();
          inner
              .spawn_background(
                  [snapshot = std::move(snapshot), writer, ticket, stream, version] {
                      return recovery::write_with_trace(snapshot, writer, ticket, stream, version);
                  },
                  [stream, version](Workspace& after, Result<void> written, Cx& after_cx) {
                      after.snapshot_written(written, stream, version, after_cx);
                  })
              .detach();
      }).detach();
}

// Runs as the completion of each delayed write. Every failure is logged, but only the first of a
// run raises a toast: with fail, fail, success, fail, the user is told at the first and the last.
void Workspace::snapshot_written(const Result<void>& written, std::uint64_t stream, std::uint64_t version, Cx& cx)
{
    if (!written) {
        log::target("orv::workspace").warn("recovery snapshot failed: {}", written.error().message);
        if (!m_hot_exit.write_failure_shown) {
            m_hot_exit.write_failure_shown = true;
            toast(fmt::format("Unsaved changes are not being kept for recovery: {}", written.error().message), true,
                  cx);
        }
        return;
    }
    m_hot_exit.write_failure_shown = false;
    if (trace::active())
        trace::record("recovery.write.completed", stream, version, trace::Clock::now(), {});
}

// ---- flush ----

Result<void> Workspace::flush_snapshots(Cx& cx)
{
    // Written as one batch, side by side: a window with many unsaved buffers closes in the time
    // of a few writes rather than of all of them one after another.
    std::vector<recovery::BatchWrite> writes;
    // Holds the key and owner of each editor met, so a buffer shown in two tabs is written once.
    std::set<std::pair<std::string, std::string>> accounted;
    const auto panes = m_center.panes();
    for (const auto& pane : panes) {
        for (const auto& tab : pane.read(cx).items()) {
            const auto editor = tab_editor(tab.item, cx.app());
            if (!editor)
                continue;
            const auto& state = editor->read(cx);
            // The identity is recorded before the modified check, so a clean editor counts as well
            // and the second pass does not write an older snapshot back for it.
            if (!accounted.emplace(state.recovery_key(), state.recovery_owner()).second)
                continue;
            if (!state.buffer().modified())
                continue;
            writes.push_back({snapshot_of(state, state.recovery_key(), m_root), writer_of(*editor),
                              recovery::take_ticket(), state.trace_stream(), state.buffer().version()});
        }
    }
    // A tab still loading can hold a snapshot that no editor has adopted yet, and it has to
    // survive this close too. This needs its own pass after the first: in a single one, a loading
    // tab could come before the editor that accounts for it.
    for (const auto& pane : panes) {
        for (const auto& tab : pane.read(cx).items()) {
            const auto loading = loading_of(tab.item);
            if (!loading || !loading->read(cx).snapshot())
                continue;
            const auto& snapshot = *loading->read(cx).snapshot();
            if (accounted.contains({snapshot.key, snapshot.owner_id()}))
                continue;
            // No editor stands behind this snapshot, so it gets a trace stream of its own and goes
            // out without a writer or a buffer version.
            const auto stream = trace::next_stream();
            trace::bind_path(stream, snapshot.path);
            writes.push_back({snapshot, std::nullopt, recovery::take_ticket(), stream, std::nullopt});
        }
    }
    return recovery::write_batch(writes);
}

// ---- restore ----

void Workspace::take_loaded_snapshots(Result<std::vector<recovery::Snapshot>> loaded, Cx& cx)
{
    if (!loaded) {
        toast(not_reopened_text(loaded.error()), true, cx);
        return;
    }
    // Appended, so snapshots already waiting keep their place and are restored first.
    std::move(loaded->begin(), loaded->end(), std::back_inserter(m_pending_snapshots));
}

void Workspace::restore_pending(fw::Window& window, Cx& cx)
{
    if (m_pending_snapshots.empty())
        return;
    // The list is emptied before any tab opens, so a restore reached again from the calls below
    // finds nothing and cannot open a buffer twice.
    auto pending = std::exchange(m_pending_snapshots, {});
    std::size_t count = 0;
    // The text goes into whichever editor is active after new_file, so this relies on the new tab
    // having become the active one.
    const auto adopt_in_new_tab = [&](const recovery::Snapshot& snapshot) {
        new_file(window, cx);
        if (const auto editor = active_editor(cx.app()))
            editor->update(cx, [&](editor::Editor& state, editor::Editor::Cx& editor_cx) {
                state.restore_snapshot(kept_text(snapshot), editor_cx);
            });
        ++count;
    };
    for (auto& snapshot : pending) {
        if (!snapshot.path) {
            adopt_in_new_tab(snapshot);
            continue;
        }
        // The owner lookups and the opening below all use the normalized path, so that two
        // spellings of one file are taken as the same.
        const auto path = normalize(*snapshot.path);
        auto owners = pending_recovery_owners(path, cx.app());
        for (const auto& editor : editors_for_path(path, cx.app()))
            owners.push_back(editor.read(cx).recovery_owner());
        if (owners.empty()) {
            std::error_code error;
            // The error_code overload does not throw; a path that cannot be checked counts as no
            // regular file. A deleted file's text therefore comes back in a new tab.
            if (std::filesystem::is_regular_file(path, error)) {
                open_file_with(path, std::nullopt, std::move(snapshot), window, cx);
                ++count;
            } else {
                adopt_in_new_tab(snapshot);
            }
            continue;
        }
        // The buffer is already in this window. If owner A has the file open, a snapshot of A is
        // skipped here, while one of owner B goes on to a window of its own.
        if (std::find(owners.begin(), owners.end(), snapshot.owner_id()) != owners.end())
            continue;
        // Another buffer of this window shows the file: two unsaved texts of one file do not
        // share a window, so this one gets a window of its own.
        const auto* services = cx.try_global<WorkspaceServices>();
        if (services && services->windows) {
            // Opened from a spawned task, outside this update of the workspace, with copies of the
            // root and trust scope so that nothing refers back to this window.
            cx.spawn([windows = services->windows, root = m_root, trust = trust_scope(),
                      kept = std::vector<recovery::Snapshot>{std::move(snapshot)}](fw::App& app) mutable {
                  windows->open_window_with_snapshots(std::move(root), trust, std::move(kept), app);
              }).detach();
        }
    }
    // Skipped snapshots and those sent to another window are not in the count.
    if (count >= 1)
        toast(reopening_text(count), false, cx);
}

// ---- release notes ----

void Workspace::open_release_notes(std::string_view version, std::string markdown, fw::Window& window, Cx& cx)
{
    // Restoring adds tabs of its own, so it comes first and the notes, added last with focus, end
    // up in front.
    restore_pending(window, cx);
    auto editor = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& editor_cx) {
        auto state = editor::Editor::with_buffer(text::Buffer(std::move(markdown)), syntax::LanguageId::Markdown,
                                                 editor::EditorMode::full(), window, editor_cx);
        // The notes belong to no file, so the key is made for no path and the owner is new; they
        // share an identity with no restored buffer.
        state.set_recovery_identity({recovery::key_for(std::nullopt), recovery::new_owner()});
        state.set_read_only(true);
        state.set_title_override(fmt::format("Orv {} release notes", version));
        return state;
    });
    std::optional<pane::ItemView> tab;
    if (const auto* services = cx.try_global<WorkspaceServices>(); services && services->preview) {
        if (auto preview =
                services->preview(editor, std::nullopt, trust_scope(), false, preview_events(cx), window, cx))
            tab = std::move(*preview);
        else
            log::target("orv::workspace").warn("release notes preview: {}", preview.error().message);
    }
    // Without a preview the notes still show, as the read-only text.
    if (!tab)
        tab = pane::ItemView::create(pane::Item::editor(editor));
    m_active_pane.update(
        cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(*tab), pane::Focus::Yes, pane_cx); });
    update_status_editor(cx);
    cx.notify();
}

void Integrations::restore_pending(Workspace& workspace, framework::Window& window, WorkspaceCx& cx)
{
    workspace.restore_pending(window, cx);
}

// The optional always holds a value here, so a failed flush shows in the inner Result.
std::optional<Result<void>> Integrations::flush_snapshots(Workspace& workspace, WorkspaceCx& cx)
{
    return workspace.flush_snapshots(cx);
}

void Integrations::schedule_snapshot(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                                     WorkspaceCx& cx)
{
    workspace.schedule_snapshot(editor, cx);
}

}  // namespace orv::workspace
