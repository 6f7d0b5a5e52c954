/*
 * Turns the events of a window's child views into changes of the window. Editor events keep the
 * editors of one recovery owner in step, show toasts, and schedule or drop recovery snapshots.
 * Side view events act at once or fill one of the window's deferred requests, followed by a notify
 * so that a frame comes to carry it out. Paths and requests that a view hands over are checked
 * against the repository from repository_root_of, as normalised components and not as strings.
 */
#include "workspace/wiring.h"

#include <fmt/format.h>

#include "actions.h"
#include "files/paths.h"
#include "framework/key_text.h"
#include "keymap.h"
#include "recovery.h"
#include "settings.h"
#include "workspace/normalize.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace act = orv::actions;
using editor::Editor;

namespace {

// Just 1 is singular, so a merge without changes reads "0 changes".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// The keys of an action in the user's key map for this platform, or its palette name in quotes.
std::string keys_of(std::string_view action, std::string_view command, const fw::App& app)
{
    // The key map is read from the current settings at each call, so a remapped action shows its
    // new keys in the next toast.
    const auto keys = keymap::binding_for(app.global<settings::Settings>().config(), action, app.key_platform());
    if (!keys)
        return fmt::format("\"{}\"", command);
    return fw::pretty_keys(*keys, app.key_platform());
}

// Equal versions are not enough: the forced flag marks a buffer as modified even when no edit
// separates it from the saved version.
bool is_clean(const text::Buffer& buffer)
{
    return !buffer.force_modified() && buffer.version() == buffer.saved_version();
}

// Replays one editor's applied edits into a sibling over the same buffer: each edit its own
// ungrouped step, with the sibling's own report of them held back so that they never come back.
void mirror_into(const fw::Entity<Editor>& sibling, const std::vector<text::Edit>& edits, WorkspaceCx& cx)
{
    sibling.update(cx, [&](Editor& state, Editor::Cx& editor_cx) {
        // The flag goes up before the first edit and down after the last. Left up, the sibling's
        // own later edits would not be reported and so not be mirrored back to this editor.
        state.set_suppress_edits_event(true);
        state.buffer_mut().clear_last_edit();
        for (const auto& edit : edits)
            state.apply_edits_remap({edit}, editor_cx);
        // The last edit is forgotten before and after the replay, so that neither the sibling's
        // earlier typing nor its next edit is grouped with the replayed ones.
        state.buffer_mut().clear_last_edit();
        state.set_suppress_edits_event(false);
    });
}

// A clean buffer has nothing to recover: a snapshot left behind would reopen the file as unsaved.
// The ticket is taken now, so that a snapshot written after this point is not removed.
void drop_snapshot(const fw::Entity<Editor>& editor, WorkspaceCx& cx)
{
    const auto& state = editor.read(cx);
    const auto writer = static_cast<recovery::Writer>(static_cast<std::uint64_t>(editor.id()));
    // All that the removal needs is captured by value, for the editor may have changed or gone by
    // the time the background task runs.
    cx.background_spawn([key = state.recovery_key(), owner = state.recovery_owner(), writer,
                         ticket = recovery::take_ticket()] {
          recovery::remove_for_editor(key, owner, writer, ticket);
      }).detach();
}

// Brings the siblings in line with a file just written. One with the same owner and the same text
// is marked clean in place, and the others go through their own disk sync. File watches, the time
// of the save and the editor's snapshot follow.
void on_saved(Workspace& workspace, const fw::Entity<Editor>& editor, WorkspaceCx& cx)
{
    const auto& saved = editor.read(cx);
    const auto owner = saved.recovery_owner();
    const auto path = saved.buffer().path();
    const auto& written = saved.buffer().text();
    // Copied only when a sibling of the same size has to be compared.
    std::optional<std::string> written_text;
    for (const auto& sibling : workspace.siblings_of(editor, cx.app())) {
        const auto& state = sibling.read(cx);
        // The cheap tests come first: owner, then size, and full text only when both agree. With
        // three such siblings the written text is still copied once.
        const bool same_owner = state.recovery_owner() == owner;
        // A sibling of the same buffer that drifted from what was written is merged, never shown clean.
        bool same_text = same_owner && state.buffer().text().size() == written.size();
        if (same_text) {
            if (!written_text)
                written_text = written.to_string();
            same_text = state.buffer().text().to_string() == *written_text;
        }
        if (same_text) {
            // A sibling that is already clean needs no event, which spares it a redraw and a
            // second removal of its snapshot.
            if (is_clean(state.buffer()))
                continue;
            sibling.update(cx, [](Editor& other, Editor::Cx& editor_cx) {
                auto& buffer = other.buffer_mut();
                buffer.set_force_modified(false);
                // Setting the saved version to the current one, with the forced flag cleared, is
                // what makes is_clean true. The DiskState event then comes back through
                // on_editor_event, which drops the sibling's snapshot too.
                buffer.set_saved_version(buffer.version());
                buffer.set_saved_text(buffer.text());
                editor_cx.emit(editor::event::DiskState{});
                editor_cx.notify();
            });
        } else {
            sibling.update(cx, [](Editor& other, Editor::Cx& editor_cx) { (void)other.sync_with_disk(editor_cx); });
        }
    }
    workspace.integrations().reconcile_file_watches(workspace, cx);
    // An untitled buffer has no path and leaves no entry. The time comes from the dispatcher's
    // clock, the same one the toasts use.
    if (path)
        workspace.recent_saves()[*path] = cx.app().dispatcher().now();
    drop_snapshot(editor, cx);
}

// Looks for the first pane with a tab on this editor and hands it to pane_focused, not straight to
// set_active_pane, because pane_focused filters out late news of a focus move. An editor that is
// in no pane changes nothing.
void on_focused(Workspace& workspace, const fw::Entity<Editor>& editor, WorkspaceCx& cx)
{
    for (const auto& pane : workspace.center().panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            if (tab.item.as_editor() && *tab.item.as_editor() == editor) {
                workspace.pane_focused(pane, cx);
                return;
            }
        }
    }
}

}  // namespace

// Comparing components keeps /a/bc/x out of /a/b, where a string prefix would let it in. A path
// such as /a/b/../c becomes /a/c first and is outside as well; the root itself counts as within.
bool within(const std::filesystem::path& root, const std::filesystem::path& path)
{
    // The names below the deepest existing folder are left as written: ".." among them still counts.
    const auto base = files::components_of(normalize(root).lexically_normal());
    const auto inner = files::components_of(normalize(path).lexically_normal());
    // The size test has to come first: std::equal reads as many components from `inner` as `base`
    // has, and would run past the end of a shorter path.
    return inner.size() >= base.size() && std::equal(base.begin(), base.end(), inner.begin());
}

std::string merged_with_disk_text(std::uint64_t conflicts, std::uint64_t changes, const std::string& title,
                                  const fw::App& app)
{
    // With any conflict the number of changes is left out: the message then counts the conflicts
    // and names the three actions that deal with them.
    if (conflicts == 0)
        return fmt::format("Merged {} change{} from disk into {}", changes, plural(changes), title);
    return fmt::format("{} conflict{} with changes on disk in {}. {} jumps to the next; {} keeps yours, {} takes the "
                       "disk version.",
                       conflicts, plural(conflicts), title,
                       keys_of(act::editor::NextConflict::action_name, "Editor: Next Conflict", app),
                       keys_of(act::editor::AcceptOurs::action_name, "Editor: Accept Ours", app),
                       keys_of(act::editor::AcceptTheirs::action_name, "Editor: Accept Theirs", app));
}

// Each kind other than GitHub reads as GitLab here and in kind_noun, so a further kind needs a
// case in both.
std::string_view kind_name(forge::Kind kind) { return kind == forge::Kind::GitHub ? "GitHub" : "GitLab"; }
std::string_view kind_noun(forge::Kind kind) { return kind == forge::Kind::GitHub ? "pull request" : "merge request"; }

std::optional<std::filesystem::path> repository_root_of(const Workspace& workspace)
{
    // Root and remote are chosen by the same test, so both come from the window's own repository
    // or both from the integrations.
    if (const auto& repo = workspace.repo())
        return repo->root;
    return workspace.integrations().repository_root();
}

std::optional<std::string> repository_remote_of(const Workspace& workspace)
{
    if (const auto& repo = workspace.repo())
        return repo->origin_url;
    return workspace.integrations().repository_remote();
}

// ---- subscriptions ----

void Workspace::watch_editor(const fw::Entity<Editor>& editor, Cx& cx)
{
    // Entries of editors that are gone are swept when the next one is watched, which keeps the
    // list from growing with each file opened.
    std::erase_if(m_editor_watches, [](const EditorWatch& watch) { return !watch.editor.upgrade(); });
    // The callback holds the editor weakly. A strong handle, stored in the window along with the
    // subscription, would keep the editor alive after its last tab closed.
    auto subscription = cx.subscribe(
        editor, [weak = editor.downgrade()](Workspace& state, const editor::EditorEvent& event, Cx& inner) {
            if (const auto emitter = weak.upgrade())
                on_editor_event(state, *emitter, event, inner);
        });
    m_editor_watches.push_back({editor.downgrade(), std::move(subscription)});
    m_integrations->watch_editor(*this, editor, cx);
}

void Workspace::keep_subscription(fw::Subscription subscription)
{
    m_view_subscriptions.push_back(std::move(subscription));
}

// ---- editors ----

void on_editor_event(Workspace& workspace, const fw::Entity<Editor>& editor, const editor::EditorEvent& event,
                     WorkspaceCx& cx)
{
    namespace ev = editor::event;
    if (const auto* applied = std::get_if<ev::EditsApplied>(&event)) {
        if (!applied->edits || applied->edits->empty())
            return;
        // Siblings under another recovery owner are left alone here; on_saved sends them through
        // their disk sync once this editor is written.
        const auto owner = editor.read(cx).recovery_owner();
        for (const auto& sibling : workspace.siblings_of(editor, cx.app())) {
            if (sibling.read(cx).recovery_owner() == owner)
                mirror_into(sibling, *applied->edits, cx);
        }
    } else if (const auto* merged = std::get_if<ev::MergedWithDisk>(&event)) {
        // With conflicts the toast counts as an error, which also puts it in the log.
        workspace.toast(merged_with_disk_text(merged->conflicts, merged->changes, editor.read(cx).title(), cx.app()),
                        merged->conflicts > 0, cx);
    } else if (std::holds_alternative<ev::Changed>(event)) {
        workspace.integrations().schedule_gutter_refresh(workspace, editor, cx);
        workspace.integrations().schedule_snapshot(workspace, editor, cx);
    } else if (const auto* status = std::get_if<ev::Status>(&event)) {
        workspace.toast(status->message, true, cx);
    } else if (std::holds_alternative<ev::Saved>(event)) {
        on_saved(workspace, editor, cx);
    } else if (std::holds_alternative<ev::DiskState>(event)) {
        // The disk caught up with the buffer (its text written elsewhere, or a reopened
        // snapshot that the file already holds): no edit follows to clear the snapshot.
        if (!editor.read(cx).buffer().modified())
            drop_snapshot(editor, cx);
    } else if (std::holds_alternative<ev::FocusIn>(event)) {
        on_focused(workspace, editor, cx);
    }
}

// ---- side views ----

void on_project_search_event(Workspace& workspace, const ProjectSearchEvent& event, WorkspaceCx& cx)
{
    // Both outcomes need the window, which this handler is not given. The notify below brings a
    // frame, and render applies the deferred requests before it builds anything.
    if (const auto* match = std::get_if<search_event::OpenMatch>(&event))
        workspace.deferred().open_range = PendingOpenRange{match->path, match->start, match->end};
    else
        workspace.deferred().focus = true;
    cx.notify();
}

void on_request_list_event(Workspace& workspace, const RepositoryRequestList& list, const PrListEvent& event,
                           WorkspaceCx& cx)
{
    if (const auto* notice = std::get_if<request_list_event::Notice>(&event)) {
        workspace.toast(notice->text, notice->error, cx);
        return;
    }
    // std::get throws for an alternative it does not name, so a new kind of event must be handled
    // above this line.
    const auto& open = std::get<request_list_event::OpenPullRequest>(event);
    const auto repository = repository_root_of(workspace);
    // The list may still show the repository of an earlier root. A row from it is not opened: the
    // list is bound to the current repository instead, and the user picks again.
    if (repository && files::components_of(normalize(*repository)) == files::components_of(normalize(open.root))) {
        workspace.deferred().request = forge::Request{open.remote, open.host, open.repo, open.number, open.kind};
        cx.notify();
        return;
    }
    // Trust is worked out for the repository shown now, not for the one the list came from;
    // without a repository it is false.
    const bool trusted = repository && workspace.trust_scope().covers(normalize(*repository));
    list.rebind(repository, trusted, cx);
    workspace.toast("The request list was of another repository and has been refreshed", true, cx);
}

void on_worktree_event(Workspace& workspace, const WorktreeEvent& event, WorkspaceCx& cx)
{
    if (const auto* to = std::get_if<worktree_event::Switch>(&event)) {
        // The chosen worktree becomes the project root and, normalised, the root of the trust
        // scope, with the trust not withdrawn.
        workspace.set_project_root_with_trust_scope(to->path, false, normalize(to->path), false, cx);
        workspace.toast(fmt::format("Switched to {}", to->path.string()), false, cx);
    } else if (const auto* away = std::get_if<worktree_event::OpenInNewWindow>(&event)) {
        workspace.open_worktree_in_new_window(away->path, cx);
    } else {
        workspace.deferred().picker = PendingPicker::BranchPicker;
        cx.notify();
    }
}

void on_trace_event(Workspace& workspace, const TraceEvent& event, WorkspaceCx& cx)
{
    if (const auto* location = std::get_if<trace_event::OpenLocation>(&event))
        workspace.deferred().open_at = PendingOpenAt{location->path, location->line, location->column};
    else
        workspace.deferred().focus = true;
    cx.notify();
}

void on_diff_view_event(Workspace& workspace, const DiffViewEvent& event, WorkspaceCx& cx)
{
    auto& integrations = workspace.integrations();
    if (const auto* notice = std::get_if<diff_event::Notice>(&event)) {
        workspace.toast(notice->text, notice->error, cx);
    } else if (std::holds_alternative<diff_event::FilesChanged>(event)) {
        // Changed files may be open in editors, so those are reloaded before the repository state.
        // A change of the index alone leaves file contents as they were and needs just the second
        // step.
        integrations.reload_open_files(workspace, cx);
        integrations.refresh_git(workspace, cx);
    } else if (std::holds_alternative<diff_event::IndexChanged>(event)) {
        integrations.refresh_git(workspace, cx);
    } else if (std::holds_alternative<diff_event::LayoutChanged>(event)) {
        cx.notify();
    } else if (const auto* open = std::get_if<diff_event::OpenFile>(&event)) {
        // A diff names files of its repository; a path that leads out of it is not opened.
        const auto repository = repository_root_of(workspace);
        // With the repository at /r, "src/a.cc" becomes /r/src/a.cc, while "../x" becomes /r/../x,
        // which `within` reduces to /x and turns down. An absolute path is kept and has to pass
        // the same test.
        const auto path = repository && open->path.is_relative() ? *repository / open->path : open->path;
        if (!repository || !within(*repository, path)) {
            workspace.toast("File is outside the repository", true, cx);
            return;
        }
        workspace.deferred().open_at = PendingOpenAt{normalize(path), open->line, std::nullopt};
        cx.notify();
    }
}

void on_preview_event(Workspace& workspace, const PreviewEvent& event, WorkspaceCx& cx)
{
    if (const auto* open = std::get_if<preview_event::OpenFile>(&event)) {
        // Plain opens queue up, so several links followed before the next frame are all kept; the
        // request with a line has a single slot, where the last one wins.
        workspace.deferred().opens.push_back(open->path);
    } else if (const auto* at = std::get_if<preview_event::OpenFileAtLine>(&event)) {
        workspace.deferred().open_at = PendingOpenAt{at->path, at->line, std::nullopt};
    } else if (const auto* link = std::get_if<preview_event::OpenPullRequest>(&event)) {
        const auto reference = fmt::format("{}{}", link->kind == forge::Kind::GitHub ? "#" : "!", link->number);
        const auto expected = link->document_kind ? *link->document_kind : workspace.forge_kind(cx.app());
        const auto remote = link->remote ? link->remote : repository_remote_of(workspace);
        const auto pinned = forge::clis_from(cx.global<settings::Settings>().config()).kind;
        // True when the host in the remote address is enough to tell the forge. It stands last in
        // the condition below, so the address is parsed only if the cheaper tests have not settled
        // the matter.
        const auto remote_names_host = [&] {
            if (!remote)
                return false;
            const auto parsed = forge::parse_remote(*remote);
            return parsed && forge::kind_from_host(parsed->host).has_value();
        };
        // Here neither the document, the settings nor the remote's host says which forge this is,
        // and trust is withdrawn. The expected kind is then too weak a ground for refusing the
        // link.
        const bool skip_kind_check =
            !link->document_kind && workspace.trust_scope().withdrawn && !pinned && !remote_names_host();
        const auto repository = repository_root_of(workspace);
        // A link resolved against a document's repository opens only while the window shows that
        // same repository; a window without one refuses it too.
        if (link->document_root && (!repository || files::components_of(normalize(*repository)) !=
                                                       files::components_of(normalize(*link->document_root)))) {
            workspace.toast(fmt::format("{} was resolved in another repository; open it from there", reference), true,
                            cx);
        } else if (!skip_kind_check && link->kind != expected) {
            workspace.toast(fmt::format("{} names a {} {}; this repository is on {}", reference, kind_name(link->kind),
                                        kind_noun(link->kind), kind_name(expected)),
                            true, cx);
        } else {
            workspace.deferred().request = forge::Request{remote, link->host, link->repo, link->number, link->kind};
        }
    }
    cx.notify();
}

}  // namespace orv::workspace
