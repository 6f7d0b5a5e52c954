/*
 * Carries out the window's git commands, which open a view as a tab or bring an open one forward,
 * and mark or clear the review baseline. A view command first obtains the repository and stops
 * without one, then searches the panes for a tab it can reuse, and otherwise asks a factory in
 * WorkspaceServices for a new view that joins the active pane. Events from the views come back
 * through callbacks that hold the workspace weakly, so they do nothing once it is gone. Baseline
 * changes leave a refresh request on GitSide, which a later render picks up.
 */
#include "workspace/git_views.h"

#include <fmt/format.h>

#include "files/paths.h"
#include "git/repository.h"
#include "workspace/normalize.h"
#include "workspace/repository_state.h"
#include "workspace/window_actions.h"
#include "workspace/wiring.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

namespace {

const WorkspaceServices* services_of(const fw::App& app) { return app.try_global<WorkspaceServices>(); }

// `path` relative to `root`, both normalised, so that a project reached through a symbolic link
// still finds its files inside the repository's canonical root; none outside it.
std::optional<fs::path> relative_to(const fs::path& root, const fs::path& path)
{
    const auto base = files::components_of(normalize(root).lexically_normal());
    const auto inner = files::components_of(normalize(path).lexically_normal());
    // The size test also protects std::equal, which would read past a shorter path. With root /r,
    // the path /r/src/x.c gives src/x.c; the root itself counts as outside.
    if (inner.size() <= base.size() || !std::equal(base.begin(), base.end(), inner.begin()))
        return std::nullopt;
    fs::path relative;
    for (auto part = inner.begin() + static_cast<std::ptrdiff_t>(base.size()); part != inner.end(); ++part)
        relative /= *part;
    return relative;
}

// The first tab of a kind, in pane order and then tab order, that `accept` takes.
template <class Accept>
std::optional<std::pair<fw::Entity<Pane>, std::size_t>> find_tab(const split::Member& center, pane::ItemKind kind,
                                                                 const fw::App& app, Accept accept)
{
    for (const auto& pane : center.panes()) {
        const auto& items = pane.read(app).items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The kind is tested first, so `accept` sees only tabs of that kind. The returned
            // index holds only as long as the pane's tabs keep their places.
            if (items[i].item.kind() == kind && accept(items[i].item))
                return std::pair{pane, i};
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<const RepositoryRequestList*> request_lists(const split::Member& center, const fw::App& app)
{
    return views_of<RepositoryRequestList>(center, pane::ItemKind::RequestList, app);
}

std::vector<const RepositoryDiffView*> local_reviews(const split::Member& center, const fw::App& app)
{
    auto views = views_of<RepositoryDiffView>(center, pane::ItemKind::DiffView, app);
    // The cast finds diff views of any source, so those that do not review the repository itself
    // are removed afterwards.
    std::erase_if(views, [&](const RepositoryDiffView* view) { return !view->local_review(app); });
    return views;
}

std::vector<const RepositoryPreview*> previews(const split::Member& center, const fw::App& app)
{
    return views_of<RepositoryPreview>(center, pane::ItemKind::MarkdownPreview, app);
}

DiffViewEvents window_diff_events(fw::WeakEntity<Workspace> self, fw::App& app)
{
    // The callbacks keep a reference to the App, which must therefore outlive them, but only a
    // weak handle to the workspace.
    const auto deliver = [self, &app](DiffViewEvent event) {
        self.update(app, [&](Workspace& state, WorkspaceCx& inner) { on_diff_view_event(state, event, inner); });
    };
    // The callbacks are given by position, so their order has to match the members of
    // DiffViewEvents.
    return DiffViewEvents{
        [deliver](std::string text, bool error) {
            deliver(diff_event::Notice{std::move(text), error});
        },
        [deliver](fs::path path, std::uint64_t line) {
            deliver(diff_event::OpenFile{std::move(path), line});
        },
        [deliver](bool reload_files) {
            // The flag chooses the event: true reports changed files, false reports a change of
            // the index alone.
            if (reload_files)
                deliver(diff_event::FilesChanged{});
            else
                deliver(diff_event::IndexChanged{});
        },
        [deliver] { deliver(diff_event::LayoutChanged{}); },
    };
}

namespace {

// Shows the tab `index` of `pane` with focus and makes the pane active.
void bring_forward(Workspace& workspace, const fw::Entity<Pane>& pane, std::size_t index, WorkspaceCx& cx)
{
    pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(index, pane::Focus::Yes, pane_cx); });
    workspace.set_active_pane(pane, cx);
}

void baseline_marked(Workspace& workspace, Result<std::string> marked, WorkspaceCx& cx)
{
    if (marked) {
        // Shows the first seven characters of the returned mark, or all of it when it is shorter.
        workspace.toast(fmt::format("Review baseline marked at {}", marked->substr(0, 7)), false, cx);
        workspace.git_side().request_git_status_refresh();
    } else {
        workspace.toast(fmt::format("Could not mark baseline: {}", marked.error().message), true, cx);
    }
    // Both outcomes ask for a redraw, but only a successful mark has left a refresh request for
    // it.
    cx.notify();
}

}  // namespace

void add_to_active_pane(Workspace& workspace, Result<pane::ItemView> made, WorkspaceCx& cx)
{
    if (!made) {
        workspace.toast(made.error().message, true, cx);
        return;
    }
    workspace.active_pane().update(
        cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(*made), pane::Focus::Yes, pane_cx); });
}

void toggle_git_status(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    const auto root = repository_for(workspace, PendingGitAction::ReviewGitChanges, window, cx);
    if (!root)
        return;
    // The choice is made anew on each call, so the command changes from unstaged work to the
    // baseline comparison as soon as a baseline exists.
    const auto source = git::baseline(*root) ? LocalDiffSource::SinceBaseline : LocalDiffSource::Unstaged;
    const auto& app = cx.app();
    // A local review is reused whatever source it shows now, since the source can be switched
    // below. Diff views of other kinds are left alone.
    const auto reusable = [&](const pane::Item& item) {
        const auto* view = dynamic_cast<const RepositoryDiffView*>(item.view_content());
        return view && view->local_review(app);
    };
    if (const auto found = find_tab(workspace.center(), pane::ItemKind::DiffView, app, reusable)) {
        // Named apart: clang before 16 lets no lambda use a structured binding.
        const auto& pane = found->first;
        const auto index = found->second;
        pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(index, pane::Focus::Yes, pane_cx); });
        // `reusable` made the same cast on this tab, so the result is used without a null test.
        // This relies on activation leaving the tab at its index.
        const auto* view = dynamic_cast<const RepositoryDiffView*>(pane.read(cx).items()[index].item.view_content());
        // A tab already on the wanted source is only read again. One on unstaged work, when a
        // baseline has been marked since, is switched to SinceBaseline, which also loads it.
        if (view->shows(source, cx.app()))
            view->refresh(cx);
        else
            view->set_local_source(source, cx);
        workspace.set_active_pane(pane, cx);
        return;
    }
    // Without the service or its factory the command ends quietly, with no toast.
    const auto* services = services_of(cx.app());
    if (!services || !services->local_diff_view)
        return;
    // Trust is read from the current scope for exactly this repository root.
    add_to_active_pane(workspace,
                       services->local_diff_view(*root, source, workspace.trust_scope().covers(*root),
                                                 window_diff_events(cx.weak_entity(), cx.app()), window, cx),
                       cx);
}

void toggle_file_history(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    const auto* active = workspace.active_pane().read(cx).active_item();
    // No active tab and a tab that is not an editor end in the same message.
    const auto editor = active ? active->item.as_editor() : std::nullopt;
    if (!editor) {
        workspace.toast("Open a file first", true, cx);
        return;
    }
    const auto path = editor->read(cx).buffer().path();
    if (!path) {
        workspace.toast("Save the file first", true, cx);
        return;
    }
    const auto root = repository_for(workspace, PendingGitAction::OpenFileHistory, window, cx);
    if (!root)
        return;
    // The relative path serves twice: to recognise an open history of this file and to tell the
    // factory which file to read.
    const auto relative = relative_to(*root, *path);
    if (!relative) {
        workspace.toast("File is outside the repository", true, cx);
        return;
    }
    const auto& app = cx.app();
    const auto same_file = [&](const pane::Item& item) {
        const auto* content = item.view_content();
        // A tab may have no view content, so that is tested before its facts are read.
        return content && same_components(content->facts(app).history_path, *relative);
    };
    if (const auto found = find_tab(workspace.center(), pane::ItemKind::FileHistory, app, same_file)) {
        bring_forward(workspace, found->first, found->second, cx);
        return;
    }
    const auto* services = services_of(cx.app());
    if (!services || !services->history_view)
        return;
    add_to_active_pane(workspace, services->history_view(*root, *relative, window, cx), cx);
}

void toggle_review_panel(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    const auto root = repository_for(workspace, PendingGitAction::OpenRequests, window, cx);
    if (!root)
        return;
    // The first request list in pane order is reused, whatever it shows. It is brought forward
    // without a refresh, unlike the worktrees tab.
    const auto any = [](const pane::Item&) { return true; };
    if (const auto found = find_tab(workspace.center(), pane::ItemKind::RequestList, cx.app(), any)) {
        bring_forward(workspace, found->first, found->second, cx);
        return;
    }
    const auto* services = services_of(cx.app());
    if (!services || !services->request_list)
        return;
    // The callback passes the list along with the event, so the handler knows which list spoke.
    RequestListEvents events = [self = cx.weak_entity()](const RepositoryRequestList& list, const PrListEvent& event,
                                                         fw::App& app) {
        self.update(app,
                    [&](Workspace& state, WorkspaceCx& inner) { on_request_list_event(state, list, event, inner); });
    };
    // The trust scope is not withdrawn once past the repository rule.
    add_to_active_pane(
        workspace, services->request_list(*root, workspace.forge_kind(cx.app()), true, std::move(events), window, cx),
        cx);
}

void toggle_worktrees(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    const auto root = repository_for(workspace, PendingGitAction::OpenWorktrees, window, cx);
    if (!root)
        return;
    const auto any = [](const pane::Item&) { return true; };
    if (const auto found = find_tab(workspace.center(), pane::ItemKind::Worktrees, cx.app(), any)) {
        const auto& [pane, index] = *found;
        bring_forward(workspace, pane, index, cx);
        // An open tab gathers its rows again, as worktrees may have changed since it was last
        // shown. Content without the interface is just brought forward.
        if (const auto* view =
                dynamic_cast<const RepositoryWorktrees*>(pane.read(cx).items()[index].item.view_content()))
            view->refresh(cx);
        return;
    }
    const auto* services = services_of(cx.app());
    // The factory also takes the project root, so a window without one cannot make a new tab,
    // though it can still bring an open one forward.
    if (!workspace.root() || !services || !services->worktree_view)
        return;
    WorktreeEvents events = [self = cx.weak_entity()](const WorktreeEvent& event, fw::App& app) {
        self.update(app, [&](Workspace& state, WorkspaceCx& inner) { on_worktree_event(state, event, inner); });
    };
    add_to_active_pane(workspace,
                       services->worktree_view(*root, *workspace.root(), true, std::move(events), window, cx), cx);
}

void mark_baseline(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    const auto root = repository_for(workspace, PendingGitAction::MarkBaseline, window, cx);
    if (!root)
        return;
    // The background step owns a copy of the path and does not touch the workspace; the outcome is
    // handled in the second callback, which receives the workspace again.
    cx.spawn_background([dir = *root] { return git::mark_baseline(dir); },
                        [](Workspace& state, Result<std::string> marked, WorkspaceCx& inner) {
                            baseline_marked(state, std::move(marked), inner);
                        })
        .detach();
}

void clear_baseline(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    // Takes the root directly and checks the trust here, unlike the commands above, which go
    // through repository_for.
    const auto root = repository_root_of(workspace);
    if (!root)
        return;
    if (!workspace.trust_scope().covers(*root)) {
        // The prompt is given ClearBaseline as the pending action, and nothing is deleted in this
        // call.
        workspace.integrations().prompt_for_git_trust_action(
            workspace, *root, {PendingGitAction::ClearBaseline, std::nullopt}, window, cx);
        return;
    }
    // This call waits for git, so the toast and the refresh request below follow a finished
    // deletion. After a failure the baseline views are not asked to refresh.
    if (const auto cleared = git::clear_baseline(*root); !cleared) {
        workspace.toast(fmt::format("Could not clear baseline: {}", cleared.error().message), true, cx);
        return;
    }
    workspace.toast("Review baseline cleared", false, cx);
    workspace.git_side().request_git_status_refresh();
    cx.notify();
}

}  // namespace orv::workspace
