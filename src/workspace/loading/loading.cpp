/*
 * Opens files into tabs while their text is read on a background thread. open_file_with() reuses a
 * tab of the active pane, forks the buffer of an editor elsewhere in the window, or places a
 * loading tab and starts a read. The read leaves its outcome in a LoadSlot, and
 * complete_file_load(), on the main thread, swaps the loading tab for an editor. Until then the
 * tab carries the target and the recovery snapshot to apply, and changes or moves of its file are
 * marked on it so that the read is repeated. Forked and loaded editors both end in
 * finish_file_open().
 */
#include "workspace/loading/loading.h"

#include <algorithm>
#include <mutex>

#include "diagnostics/trace.h"
#include "editor/vertical.h"
#include "settings.h"
#include "syntax/language.h"
#include "ui/icons.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace trace = orv::diagnostics::trace;

namespace {

// Empty when the path has no name of its own to show, as for "/", "a/" or "a/..".
std::string lossy_name(const std::filesystem::path& path)
{
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return {};
    return name.string();
}

// The byte comparison settles the usual case cheaply. Two paths spelled differently still match
// when each lies under the other, which can hold only for the same place.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a.native() == b.native() || (file_operations::lies_under(a, b) && file_operations::lies_under(b, a));
}

// The read's reason alone: the buffer says what it was reading, and the message names the path.
std::string read_failure(const std::filesystem::path& path, const Error& error)
{
    // "reading /a/b.txt: no access" becomes "no access", which open_failure_text() turns into
    // "Could not open /a/b.txt: no access". A message without that beginning is kept whole.
    const auto context = "reading " + path.string() + ": ";
    return error.message.starts_with(context) ? error.message.substr(context.size()) : error.message;
}

// What the background read hands over: nothing once cancelled, else the outcome with the open
// wait span. Written by the read, taken once on the main thread.
struct Loaded {
    Result<text::Buffer> buffer;
    trace::Span wait;
};

// The mailbox between the background read and the main thread. Not finished means that the read is
// still queued or running; finished with nothing loaded means that it was cancelled or that its
// result has been taken.
struct LoadSlot {
    std::mutex mutex;
    bool finished = false;
    std::optional<Loaded> loaded;

    void put(std::optional<Loaded> value)
    {
        // Both fields change under one lock, so the main thread cannot see the read as finished
        // before its outcome is there.
        const std::lock_guard lock(mutex);
        loaded = std::move(value);
        finished = true;
    }
    bool is_finished()
    {
        const std::lock_guard lock(mutex);
        return finished;
    }
    std::optional<Loaded> take()
    {
        const std::lock_guard lock(mutex);
        // Exchanged rather than moved out: a moved-from optional still counts as holding a value,
        // and a second take would return an emptied buffer.
        return std::exchange(loaded, std::nullopt);
    }
};

// Names a tab by its pane and id rather than by index, which shifts as tabs open and close.
struct Holder {
    fw::Entity<Pane> pane;
    std::uint64_t item_id = 0;
};

}  // namespace

// ---- the loading tab ----

LoadingFile::LoadingFile(std::filesystem::path path, std::optional<OpenTarget> target,
                         std::optional<recovery::Snapshot> snapshot, fw::FocusHandle focus)
    : m_target(std::move(target)), m_path(std::move(path)), m_snapshot(std::move(snapshot)), m_focus(std::move(focus))
{
}

// Runs once the tab is closed or replaced and no handle is left. The read shares the flag and
// looks at it before and after reading the file, so a read in progress runs to its end and then
// drops its text.
LoadingFile::~LoadingFile()
{
    if (m_cancel)
        m_cancel->store(true, std::memory_order_seq_cst);
}

std::string LoadingFile::title() const { return lossy_name(m_path); }

// The snapshot is reported for as long as it waits here; complete_file_load() takes it out when
// the editor replaces the tab.
pane::ItemFacts LoadingFile::item_facts() const
{
    pane::ItemFacts facts;
    facts.loading_path = m_path;
    if (m_snapshot)
        facts.recovered = pane::RecoveredSnapshot{m_snapshot->key, m_snapshot->owner_id()};
    return facts;
}

// After a failed read the tab stays and shows the reason; opening the path again from the same
// pane replaces it with a new attempt.
fw::Div LoadingFile::render(fw::Window&, fw::Context<LoadingFile>& cx) const
{
    const auto& theme = *cx.global<settings::Settings>().theme();
    return fw::div()
        .id("loading-file")
        .size_full()
        .flex_col()
        .items(fw::Align::Center)
        .justify(fw::Justify::Center)
        .track_focus(m_focus)
        .text_color(ui::to_color(theme.text_muted))
        .child(fw::text(m_error ? *m_error : "Opening " + title() + "…"));
}

std::optional<fw::Entity<LoadingFile>> loading_of(const pane::Item& item)
{
    // The kind is compared first, as the cheaper test; the cast then guards against content of
    // another type, which gives none.
    if (item.kind() != pane::ItemKind::Loading)
        return std::nullopt;
    const auto* content = dynamic_cast<const pane::EntityContent<LoadingFile>*>(item.view_content());
    if (!content)
        return std::nullopt;
    return content->view();
}

std::string open_failure_text(const std::filesystem::path& path, const std::string& why)
{
    return "Could not open " + path.string() + ": " + why;
}

// ---- looking up paths ----

bool Workspace::has_open_path(const std::filesystem::path& path, const fw::App& app) const
{
    const auto all = m_center.panes();
    return std::any_of(all.begin(), all.end(),
                       [&](const fw::Entity<Pane>& pane) { return pane.read(app).item_index_for_path(path, app); });
}

// Goes through the panes and their tabs in order, so a file shown in two panes yields two editors.
// Editors without a path are passed over, and so are tabs still loading.
std::vector<fw::Entity<editor::Editor>> Workspace::editors_for_path(const std::filesystem::path& path,
                                                                    const fw::App& app) const
{
    std::vector<fw::Entity<editor::Editor>> out;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            const auto editor = tab.item.file_editor(app);
            if (!editor)
                continue;
            const auto& own = editor->read(app).buffer().path();
            if (own && same_path(*own, path))
                out.push_back(*editor);
        }
    }
    return out;
}

// An editor without a path has no siblings, even beside other untitled ones. The search by path
// finds the editor itself too, hence the erase.
std::vector<fw::Entity<editor::Editor>> Workspace::siblings_of(const fw::Entity<editor::Editor>& editor,
                                                               const fw::App& app) const
{
    const auto& path = editor.read(app).buffer().path();
    if (!path)
        return {};
    auto out = editors_for_path(*path, app);
    std::erase(out, editor);
    return out;
}

// The first pane that has the path wins, and false means that the caller still has to open it.
bool Workspace::activate_open_path(const std::filesystem::path& path, Cx& cx)
{
    for (const auto& pane : m_center.panes()) {
        const auto index = pane.read(cx).item_index_for_path(path, cx.app());
        if (!index)
            continue;
        pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(*index, pane::Focus::Yes, pane_cx); });
        // While a pane is zoomed, the zoom moves along to the pane with the file; otherwise the
        // tab just activated could stay hidden behind the zoomed one.
        if (m_zoomed)
            m_zoomed = pane;
        set_active_pane(pane, cx);
        cx.notify();
        return true;
    }
    return false;
}

// Owner ids of the snapshots that still wait in loading tabs of this path, failed ones included.
// An editor carries its owner itself and is not looked at here.
std::vector<std::string> Workspace::pending_recovery_owners(const std::filesystem::path& path, const fw::App& app) const
{
    std::vector<std::string> out;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            const auto loading = loading_of(tab.item);
            if (!loading)
                continue;
            const auto& state = loading->read(app);
            if (state.snapshot() && same_path(state.path(), path))
                out.push_back(state.snapshot()->owner_id());
        }
    }
    return out;
}

// ---- opening ----

void Workspace::open_dialog(bool folder, Cx& cx)
{
    // Without a platform there is no dialog to show, and the request ends here.
    auto* platform = cx.app().platform();
    if (!platform)
        return;
    fw::PathPromptOptions options;
    // Files can be chosen several at a time, a folder only singly, as a window has one project
    // root.
    options.files = !folder;
    options.directories = folder;
    options.multiple = !folder;
    options.directory = m_root;
    platform->prompt_for_paths(
        options, [self = cx.weak_entity(), &app = cx.app()](std::optional<std::vector<std::filesystem::path>> chosen) {
            if (!chosen || chosen->empty())
                return;
            // The handle is weak, so an open dialog does not keep a closed workspace alive. The
            // choice is parked for the deferred pass because opening a file takes a window, which
            // this callback is not given; it replaces a choice still parked there.
            self.update(app, [&](Workspace& state, Cx& inner) {
                state.m_deferred.opens = std::move(*chosen);
                inner.notify();
            });
        });
}

// `replace` is the id of a tab in the active pane, whose view is swapped; without it a new tab is
// added and focused.
void Workspace::place_in_active_pane(pane::Item item, std::optional<std::uint64_t> replace, Cx& cx)
{
    m_active_pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
        auto view = pane::ItemView::create(std::move(item));
        if (replace)
            pane.replace_view(*replace, std::move(view), pane_cx);
        else
            pane.add_item(std::move(view), pane::Focus::Yes, pane_cx);
    });
}

void Workspace::apply_to_editor(const fw::Entity<editor::Editor>& editor, std::optional<OpenTarget> target,
                                std::optional<recovery::Snapshot> snapshot, Cx& cx)
{
    if (!target && !snapshot)
        return;
    // The snapshot goes in before the target, so that a line or range is looked up in the restored
    // text and not in the text from disk, where the same position may lie elsewhere.
    editor.update(cx, [&](editor::Editor& state, editor::Editor::Cx& editor_cx) {
        if (snapshot)
            state.restore_snapshot(kept_text(*snapshot), editor_cx);
        if (!target)
            return;
        if (const auto* line = std::get_if<target::Line>(&*target))
            editor::go_to_line(state, line->line, line->column, editor_cx);
        else if (const auto* range = std::get_if<target::Range>(&*target))
            editor::select_and_reveal(state, range->start, range->end, editor_cx);
    });
}

// Returns the editor when the text is at hand. None means that a folder became the project root or
// that the file is still loading; the target and the snapshot then wait in the loading tab and are
// applied once the text arrives.
std::optional<fw::Entity<editor::Editor>> Workspace::open_file_with(const std::filesystem::path& requested,
                                                                    std::optional<OpenTarget> target,
                                                                    std::optional<recovery::Snapshot> snapshot,
                                                                    fw::Window& window, Cx& cx)
{
    const trace::Span request_span("file.open_request");
    // Taken before any work on the path, so that the measured time covers the whole open; without
    // a probe no instant is kept.
    std::optional<OpenInstant> opened;
    if (cx.has_global<benchmark::Probe>())
        opened = std::chrono::steady_clock::now();
    const auto path = normalize(requested);

    std::error_code error;
    // With an error code a missing or unreadable path counts as no folder instead of throwing, and
    // goes on to the read, which reports the failure in the tab.
    if (std::filesystem::is_directory(path, error)) {
        // The window's present trust scope is passed on field by field with the new root. A target
        // or snapshot has no meaning for a folder and is dropped.
        set_project_root_with_trust_scope(path, trust_scope().withdrawn, trust_scope().root, trust_scope().exact, cx);
        return std::nullopt;
    }

    std::optional<std::uint64_t> replace;
    // Only the active pane is searched here. A file open in another pane gets a second tab in this
    // one, by the fork further down.
    if (const auto index = m_active_pane.read(cx).item_index_for_path(path, cx.app())) {
        m_active_pane.update(cx,
                             [&](Pane& pane, Pane::Cx& pane_cx) { pane.activate(*index, pane::Focus::Yes, pane_cx); });
        const auto& tab = m_active_pane.read(cx).items()[*index];
        if (const auto editor = tab.item.file_editor(cx.app())) {
            apply_to_editor(*editor, std::move(target), std::move(snapshot), cx);
            return editor;
        }
        if (const auto loading = loading_of(tab.item)) {
            const auto tab_id = tab.id;
            const bool failed = loading->read(cx).error().has_value();
            // A load under way keeps its tab, and a new target or snapshot replaces the one
            // waiting there; what the request leaves out stays. A failed load works the other way
            // round: what it still holds is taken over for the new attempt, unless the request
            // brings its own.
            loading->update(cx, [&](LoadingFile& state, fw::Context<LoadingFile>&) {
                if (!failed) {
                    if (target)
                        state.target() = std::move(target);
                    if (snapshot)
                        state.snapshot() = std::move(snapshot);
                    return;
                }
                if (!target)
                    target = std::exchange(state.target(), std::nullopt);
                if (!snapshot)
                    snapshot = std::exchange(state.snapshot(), std::nullopt);
            });
            if (!failed)
                return std::nullopt;
            // The failed tab gives its place to the new attempt. A tab that matches the path but
            // is neither an editor nor loading leaves `replace` empty, and the file opens in a tab
            // of its own.
            replace = tab_id;
        }
    }

    // The file is already open in the window: forking its buffer shows the unsaved edits too,
    // which a read from disk would miss. The copy keeps the recovery owner of its source, and
    // stream 0 stands for no read.
    if (const auto shown = editors_for_path(path, cx.app()); !shown.empty()) {
        const auto& source = shown.front().read(cx);
        auto item = file_editor(source.buffer().fork(), source.recovery_owner(), 0, window, cx);
        // The handle is copied out first, as the next line moves the item into the pane.
        auto editor = *item.as_editor();
        place_in_active_pane(std::move(item), replace, cx);
        finish_file_open(editor, std::move(target), std::move(snapshot), opened, cx);
        return editor;
    }

    auto focus = window.focus_handle();
    auto loading = cx.new_entity<LoadingFile>(
        [&](fw::Context<LoadingFile>&) { return LoadingFile(path, std::move(target), std::move(snapshot), focus); });
    // The order matters: the tab must be in a pane before its read completes, because
    // complete_file_load() drops a result whose tab it does not find, and the watches are
    // reconciled before the read starts, as changes seen meanwhile decide whether it is repeated.
    place_in_active_pane(pane::Item::of(pane::ItemKind::Loading, loading), replace, cx);
    update_status_editor(cx);
    m_integrations->reconcile_file_watches(*this, cx);
    start_file_load(loading, opened, cx);
    return std::nullopt;
}

// Makes the editor for a buffer that was forked or read, and follows it from the start. The owner
// id is the given one, or a new one when the text continues no earlier editor or snapshot.
pane::Item Workspace::file_editor(text::Buffer buffer, std::optional<std::string> owner, std::uint64_t stream,
                                  fw::Window& window, Cx& cx)
{
    const trace::Span span("file.editor", stream);
    // Copied, because the buffer is moved into the editor below while the path is still needed for
    // the recovery key.
    const auto path = buffer.path();
    const auto language = path ? syntax::language_for_path(*path) : syntax::LanguageId::PlainText;
    auto editor = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& editor_cx) {
        auto state =
            editor::Editor::with_buffer(std::move(buffer), language, editor::EditorMode::full(), window, editor_cx);
        state.set_recovery_identity({recovery::key_for(path), owner ? std::move(*owner) : recovery::new_owner()});
        return state;
    });
    watch_editor(editor, cx);
    return pane::Item::editor(std::move(editor));
}

// The common end of both ways to open a file. The editor must already sit in its pane, since the
// calls that follow look at the window's open tabs.
void Workspace::finish_file_open(const fw::Entity<editor::Editor>& editor, std::optional<OpenTarget> target,
                                 std::optional<recovery::Snapshot> snapshot, std::optional<OpenInstant> opened, Cx& cx)
{
    apply_to_editor(editor, std::move(target), std::move(snapshot), cx);
    update_status_editor(cx);
    m_integrations->refresh_diff_gutters(*this, cx);
    m_integrations->reconcile_file_watches(*this, cx);

    // The preview is only noted under the editor's id for the deferred pass, since opening one
    // takes a window and this method has none.
    if (editor.read(cx).language() == syntax::LanguageId::Markdown) {
        switch (cx.global<settings::Settings>().config().markdown_preview) {
        case config::MarkdownPreview::Split:
            m_deferred.preview_modes[editor.id()] = "split";
            break;
        case config::MarkdownPreview::Reading:
            m_deferred.preview_modes[editor.id()] = "reading";
            break;
        case config::MarkdownPreview::Off:
            break;
        }
    }

    auto* probe = cx.try_global<benchmark::Probe>();
    // The probe records the first editor opened while it is in place; later ones leave it as it
    // is.
    if (opened && probe && !probe->editor) {
        editor.update(cx, [](editor::Editor& state, editor::Editor::Cx&) {
            // Byte 3 may lie past a short text or inside a character.
            const auto& rope = state.buffer().text();
            const auto offset = rope.char_start(std::min<ByteOffset>(3, rope.size()));
            state.set_selections({text::Selection{std::nullopt, offset, offset}}, 0);
        });
        probe->editor = editor.id();
        probe->opened = opened;
    }
    cx.notify();
}

// ---- loading ----

void Workspace::start_file_load(const fw::Entity<LoadingFile>& loading, std::optional<OpenInstant> opened, Cx& cx)
{
    // The path is copied, since the read runs on another thread and relocate_loading() may give
    // the tab a new one meanwhile.
    const auto path = loading.read(cx).path();
    const auto stream = trace::next_stream();
    trace::bind_path(stream, path);
    auto slot = std::make_shared<LoadSlot>();
    // The queue span starts here, on the main thread, and travels with the task, so it measures
    // the time until a worker picks the task up.
    auto read = cx.background_spawn([path, stream, slot, queued = trace::Span("file.worker_queue", stream),
                                     cancel = loading.read(cx).cancel_flag()]() mutable {
        {
            // Moving the span into a block of its own ends it here, before the file is touched.
            auto started = std::move(queued);
        }
        if (cancel->load(std::memory_order_acquire))
            return slot->put(std::nullopt);
        auto buffer = [&] {
            const trace::Span prepare("file.prepare", stream);
            return text::Buffer::from_file(path, text::load_block_bytes, stream);
        }();
        // Starts when the read is done and is handed over with the buffer; it ends in `take`, and
        // so measures how long the finished text waited for the main thread.
        trace::Span wait("file.foreground_wait", stream);
        if (cancel->load(std::memory_order_acquire))
            return slot->put(std::nullopt);
        slot->put(Loaded{std::move(buffer), std::move(wait)});
    });
    // Weak: a tab closed meanwhile goes at once, and its cancel flag stops a read not yet begun.
    const auto take = [tab = loading.downgrade(), slot, opened, stream](Workspace& state, Cx& inner) {
        auto loaded = slot->take();
        // Nothing to take: the read was cancelled.
        if (!loaded)
            return;
        {
            auto waited = std::move(loaded->wait);
        }
        const trace::Span complete("file.complete", stream);
        if (const auto still = tab.upgrade())
            state.complete_file_load(*still, std::move(loaded->buffer), opened, stream, inner);
    };
    // After the current update: a read that is already done completes there and then, else a
    // task waits for it.
    cx.spawn([self = cx.weak_entity(), slot, take,
              read = std::make_shared<fw::Task<void>>(std::move(read))](fw::App& app) mutable {
          self.update(app, [&](Workspace& state, Cx& inner) {
              // The outcome may be there before this runs, and the slot tells. In either case it
              // is the same `take` that empties the slot.
              if (slot->is_finished())
                  return take(state, inner);
              inner.when_done(std::move(*read), take).detach();
          });
      }).detach();
}

void Workspace::complete_file_load(const fw::Entity<LoadingFile>& loading, Result<text::Buffer> read,
                                   std::optional<OpenInstant> opened, std::uint64_t stream, Cx& cx)
{
    // Searched anew by entity id, as the tab may have moved to another pane or been closed during
    // the read. Without a tab, or without a window to make an editor in, the result is dropped.
    std::optional<Holder> holder;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            if (tab.item.kind() == pane::ItemKind::Loading && tab.item.entity_id() == loading.id()) {
                holder = Holder{pane, tab.id};
                break;
            }
        }
        if (holder)
            break;
    }
    auto* shown = window(cx);
    if (!holder || !shown)
        return;

    // Asks the watcher first, so that a change which arrived during the read counts in the test
    // below.
    note_loading_changes(m_integrations->loading_changes(*this), cx);
    if (loading.read(cx).changed()) {
        // The number of repeats is limited; otherwise a file written to all the time, such as a
        // log, would never open. At the limit the last text read is used as it is.
        const bool again = loading.read(cx).rereads() < max_rereads;
        loading.update(cx, [&](LoadingFile& state, fw::Context<LoadingFile>&) {
            // Cleared before the next read starts, so that the flag then stands for changes from
            // now on.
            state.set_changed(false);
            if (again)
                state.set_rereads(state.rereads() + 1);
        });
        if (again) {
            start_file_load(loading, opened, cx);
            return;
        }
    }

    const auto path = loading.read(cx).path();
    const auto others = editors_for_path(path, cx.app());
    std::optional<fw::Entity<editor::Editor>> shared;
    for (const auto& editor : others) {
        // A modified editor is preferred, since its text is the one that exists nowhere else. With
        // A clean, B modified and C clean, the choice goes to A, then to B, and stays there: C is
        // clean and B is modified. If none is modified, the last one is taken.
        if (!shared || editor.read(cx).buffer().modified() || !shared->read(cx).buffer().modified())
            shared = editor;
    }
    std::optional<std::string> owner;
    std::optional<text::Buffer> buffer;
    // Another tab opened the file during the read. Its buffer is used and the read is dropped,
    // even a failed one, so that two tabs never show different texts of one file.
    if (shared) {
        buffer = shared->read(cx).buffer().fork();
        owner = shared->read(cx).recovery_owner();
    } else if (!read) {
        // The target and the snapshot stay in the failed tab, where a later open_file_with() picks
        // them up.
        const auto text = open_failure_text(path, read_failure(path, read.error()));
        loading.update(cx, [&](LoadingFile& state, fw::Context<LoadingFile>& loading_cx) {
            state.set_error(text);
            loading_cx.notify();
        });
        toast(text, true, cx);
        return;
    } else {
        buffer = std::move(*read);
        // Told once, as the file opens; a second tab of it shares this buffer and stays quiet.
        if (buffer->invalid_utf8())
            toast(editor::invalid_utf8_text(path), true, cx);
    }

    std::optional<OpenTarget> target;
    std::optional<recovery::Snapshot> snapshot;
    loading.update(cx, [&](LoadingFile& state, fw::Context<LoadingFile>&) {
        target = std::exchange(state.target(), std::nullopt);
        snapshot = std::exchange(state.snapshot(), std::nullopt);
    });
    // The file is open elsewhere and this tab brings unsaved text of its own. The same owner means
    // that the open editor already continues this snapshot, so restoring it again could overwrite
    // newer edits.
    if (snapshot && shared) {
        const auto snapshot_owner = snapshot->owner_id();
        if (snapshot_owner == *owner) {
            snapshot.reset();
        } else if (shared->read(cx).buffer().modified()) {
            // Two different unsaved texts of one file cannot share a buffer, so the snapshot goes
            // to a recovery window of its own. That window is opened from a spawned task, after
            // this update of the workspace has ended.
            const auto* services = cx.try_global<WorkspaceServices>();
            if (services && services->windows) {
                cx.spawn([windows = services->windows, root = m_root, trust = trust_scope(),
                          kept = std::vector<recovery::Snapshot>{std::move(*snapshot)}](fw::App& app) mutable {
                      windows->open_recovery_window_in_background(std::move(root), trust, std::move(kept), app);
                  }).detach();
            }
            snapshot.reset();
        } else {
            // The open editors hold no unsaved edits, so the snapshot wins: they and the new
            // editor take its owner id, and finish_file_open() restores its text.
            for (const auto& editor : others) {
                editor.update(cx, [&](editor::Editor& state, editor::Editor::Cx&) {
                    state.set_recovery_identity({state.recovery_key(), snapshot_owner});
                });
            }
            owner = snapshot_owner;
        }
    }

    // A file read from disk with no other editor has no owner yet, and file_editor() makes one.
    auto item = file_editor(std::move(*buffer), std::move(owner), stream, *shown, cx);
    auto editor = *item.as_editor();
    // Swapped by tab id, so the editor appears in the loading tab's place and not as a further
    // tab.
    holder->pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
        pane.replace_view(holder->item_id, pane::ItemView::create(std::move(item)), pane_cx);
    });
    finish_file_open(editor, std::move(target), std::move(snapshot), opened, cx);
}

// Only sets a flag on the loading tabs concerned; complete_file_load() acts on it when their read
// is done.
void Workspace::note_loading_changes(const std::vector<std::filesystem::path>& changed, Cx& cx)
{
    if (changed.empty())
        return;
    std::vector<fw::Entity<LoadingFile>> loadings;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            if (auto loading = loading_of(tab.item))
                loadings.push_back(std::move(*loading));
        }
    }
    // Normalising walks the disk for each path, and a checkout names thousands.
    if (loadings.empty())
        return;
    std::vector<std::filesystem::path> normalized;
    normalized.reserve(changed.size());
    for (const auto& path : changed)
        normalized.push_back(normalize(path));
    for (const auto& loading : loadings) {
        const auto& own = loading.read(cx).path();
        // The changed path may be a folder above the file: a change of /p/src marks a loading
        // /p/src/a.cpp.
        const bool hit = std::any_of(normalized.begin(), normalized.end(), [&](const std::filesystem::path& path) {
            return file_operations::lies_under(own, path);
        });
        if (hit)
            loading.update(cx, [](LoadingFile& state, fw::Context<LoadingFile>&) { state.set_changed(true); });
    }
}

// Carries loading tabs along when a file or folder is moved, or is gone when there is no
// destination. `captured` holds the snapshots that may follow; a tab whose snapshot is not among
// them goes on without it after a move.
void Workspace::relocate_loading(const std::filesystem::path& source,
                                 const std::optional<std::filesystem::path>& destination,
                                 const std::vector<recovery::Snapshot>& captured, Cx& cx)
{
    struct Hit {
        fw::Entity<Pane> pane;
        std::uint64_t item_id;
        fw::Entity<LoadingFile> loading;
    };
    // Collected before anything is changed, because replacing a view alters the list of tabs being
    // walked.
    std::vector<Hit> hits;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            if (const auto loading = loading_of(tab.item);
                loading && file_operations::lies_under(loading->read(cx).path(), source))
                hits.push_back({pane, tab.id, *loading});
        }
    }
    for (const auto& hit : hits) {
        std::optional<recovery::Snapshot> found;
        if (const auto& own = hit.loading.read(cx).snapshot()) {
            const auto owner = own->owner_id();
            // Matched by owner id, which a move leaves alone; the recovery key is made from the
            // path and changes with it.
            const auto match = std::find_if(captured.begin(), captured.end(),
                                            [&](const recovery::Snapshot& kept) { return kept.owner_id() == owner; });
            if (match != captured.end())
                found = *match;
        }
        if (destination) {
            hit.loading.update(cx, [&](LoadingFile& state, fw::Context<LoadingFile>& loading_cx) {
                // With /p/a moved to /p/b, a tab for /p/a/x.txt now loads /p/b/x.txt. The result
                // can be dereferenced because the hits were chosen for lying under the source.
                state.set_path(*file_operations::moved_path(state.path(), source, destination));
                state.snapshot() = std::move(found);
                // The read under way still uses the old path; the mark makes complete_file_load()
                // discard its text and read at the new one.
                state.set_changed(true);
                // A move is no change of the text: the read at the new place is owed in any case.
                state.set_rereads(0);
                loading_cx.notify();
            });
            // The pane is told as well, since the tab's title comes from the path.
            hit.pane.update(cx, [](Pane&, Pane::Cx& pane_cx) { pane_cx.notify(); });
            continue;
        }
        auto* shown = window(cx);
        // Without a captured snapshot there is no unsaved text to keep, and the tab is left as it
        // is.
        if (!found || !shown)
            continue;
        // The file is gone: the unsaved text stays, in an untitled editor named after it.
        const auto old_path = hit.loading.read(cx).path();
        const auto name = lossy_name(old_path);
        auto editor = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& editor_cx) {
            // The language still comes from the old path, as the untitled buffer has none to tell
            // it from.
            auto state = editor::Editor::with_buffer(text::Buffer(found->text), syntax::language_for_path(old_path),
                                                     editor::EditorMode::full(), *shown, editor_cx);
            // The key for no path and a new owner id: from here on the text is recovered as an
            // untitled document and no longer as the file.
            state.set_recovery_identity({recovery::key_for(std::nullopt), recovery::new_owner()});
            return state;
        });
        watch_editor(editor, cx);
        editor.update(cx, [&](editor::Editor& state, editor::Editor::Cx& editor_cx) {
            auto kept = kept_text(*found);
            // The restored snapshot must carry the new editor's identity and no path, or it would
            // tie the text to the file that is gone.
            kept.identity = {state.recovery_key(), state.recovery_owner()};
            kept.path.reset();
            state.restore_snapshot(kept, editor_cx);
            // The buffer was built from this very text and would otherwise pass for unmodified,
            // although no file holds it any more.
            state.buffer_mut().set_force_modified(true);
            state.set_title_override(name + " (trashed)");
            editor_cx.notify();
        });
        // The editor takes the loading tab's place. Once the last handle to the loading entity
        // goes, its destructor cancels the read.
        hit.pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
            pane.replace_view(hit.item_id, pane::ItemView::create(pane::Item::editor(editor)), pane_cx);
        });
    }
}

}  // namespace orv::workspace
