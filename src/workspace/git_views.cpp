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
    std::erase_if(views, [&](const RepositoryDiffView* view) { return !view->local_review(app); });
    return views;
}

std::vector<const RepositoryPreview*> previews(const split::Member& center, const fw::App& app)
{
    return views_of<RepositoryPreview>(center, pane::ItemKind::MarkdownPreview, app);
}

DiffViewEvents window_diff_events(fw::WeakEntity<Workspace> self, fw::App& app)
{
    const auto deliver = [self, &app](DiffViewEvent event) {
        self.update(app, [&](Workspace& state, WorkspaceCx& inner) { on_diff_view_event(state, event, inner); });
    };
    return DiffViewEvents{
        [deliver](std::string text, bool error) {
            deliver(diff_event::Notice{std::move(text), error});
        },
        [deliver](fs::path path, std::uint64_t line) {
            deliver(diff_event::OpenFile{std::move(path), line});
        },
        [deliver](bool reload_files) {
            if (reload_files)
                deliver(diff_event::FilesChanged{});
            else
                deliver(diff_event::IndexChanged{});
        },
        [deliver] { deliver(diff_event::LayoutChanged{}); },
    };
}

void Workspace::bring_forward(const fw::Entity<Pane>& pane, std::size_t index, Cx& cx)
{
    pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(index, pane::Focus::Yes, pane_cx); });
    set_active_pane(pane, cx);
}

void Workspace::add_to_active_pane(Result<pane::ItemView> made, Cx& cx)
{
    if (!made) {
        toast(made.error().message, true, cx);
        return;
    }
    m_active_pane.update(
        cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(*made), pane::Focus::Yes, pane_cx); });
}

void Workspace::toggle_git_status(fw::Window& window, Cx& cx)
{
    const auto root = repository_for(*this, PendingGitAction::ReviewGitChanges, window, cx);
    if (!root)
        return;
    const auto source = git::baseline(*root) ? LocalDiffSource::SinceBaseline : LocalDiffSource::Unstaged;
    const auto& app = cx.app();
    const auto reusable = [&](const pane::Item& item) {
        const auto* view = dynamic_cast<const RepositoryDiffView*>(item.view_content());
        return view && view->local_review(app);
    };
    if (const auto found = find_tab(m_center, pane::ItemKind::DiffView, app, reusable)) {
        // Named apart: clang before 16 lets no lambda use a structured binding.
        const auto& pane = found->first;
        const auto index = found->second;
        pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(index, pane::Focus::Yes, pane_cx); });
        const auto* view = dynamic_cast<const RepositoryDiffView*>(pane.read(cx).items()[index].item.view_content());
        if (view->shows(source, cx.app()))
            view->refresh(cx);
        else
            view->set_local_source(source, cx);
        set_active_pane(pane, cx);
        return;
    }
    const auto* services = services_of(cx.app());
    if (!services || !services->local_diff_view)
        return;
    add_to_active_pane(services->local_diff_view(*root, source, trust_scope().covers(*root),
                                                 window_diff_events(cx.weak_entity(), cx.app()), window, cx),
                       cx);
}

void Workspace::toggle_file_history(fw::Window& window, Cx& cx)
{
    const auto* active = m_active_pane.read(cx).active_item();
    const auto editor = active ? active->item.as_editor() : std::nullopt;
    if (!editor) {
        toast("Open a file first", true, cx);
        return;
    }
    const auto path = editor->read(cx).buffer().path();
    if (!path) {
        toast("Save the file first", true, cx);
        return;
    }
    const auto root = repository_for(*this, PendingGitAction::OpenFileHistory, window, cx);
    if (!root)
        return;
    const auto relative = relative_to(*root, *path);
    if (!relative) {
        toast("File is outside the repository", true, cx);
        return;
    }
    const auto& app = cx.app();
    const auto same_file = [&](const pane::Item& item) {
        const auto* content = item.view_content();
        return content && same_components(content->facts(app).history_path, *relative);
    };
    if (const auto found = find_tab(m_center, pane::ItemKind::FileHistory, app, same_file)) {
        bring_forward(found->first, found->second, cx);
        return;
    }
    const auto* services = services_of(cx.app());
    if (!services || !services->history_view)
        return;
    add_to_active_pane(services->history_view(*root, *relative, window, cx), cx);
}

void Workspace::toggle_review_panel(fw::Window& window, Cx& cx)
{
    const auto root = repository_for(*this, PendingGitAction::OpenRequests, window, cx);
    if (!root)
        return;
    const auto any = [](const pane::Item&) { return true; };
    if (const auto found = find_tab(m_center, pane::ItemKind::RequestList, cx.app(), any)) {
        bring_forward(found->first, found->second, cx);
        return;
    }
    const auto* services = services_of(cx.app());
    if (!services || !services->request_list)
        return;
    RequestListEvents events = [self = cx.weak_entity()](const RepositoryRequestList& list, const PrListEvent& event,
                                                         fw::App& app) {
        self.update(app, [&](Workspace& state, Cx& inner) { on_request_list_event(state, list, event, inner); });
    };
    // The trust scope is not withdrawn once past the repository rule.
    add_to_active_pane(services->request_list(*root, forge_kind(cx.app()), true, std::move(events), window, cx), cx);
}

void Workspace::toggle_worktrees(fw::Window& window, Cx& cx)
{
    const auto root = repository_for(*this, PendingGitAction::OpenWorktrees, window, cx);
    if (!root)
        return;
    const auto any = [](const pane::Item&) { return true; };
    if (const auto found = find_tab(m_center, pane::ItemKind::Worktrees, cx.app(), any)) {
        const auto& [pane, index] = *found;
        bring_forward(pane, index, cx);
        if (const auto* view =
                dynamic_cast<const RepositoryWorktrees*>(pane.read(cx).items()[index].item.view_content()))
            view->refresh(cx);
        return;
    }
    const auto* services = services_of(cx.app());
    if (!m_root || !services || !services->worktree_view)
        return;
    WorktreeEvents events = [self = cx.weak_entity()](const WorktreeEvent& event, fw::App& app) {
        self.update(app, [&](Workspace& state, Cx& inner) { on_worktree_event(state, event, inner); });
    };
    add_to_active_pane(services->worktree_view(*root, *m_root, true, std::move(events), window, cx), cx);
}

void Workspace::mark_baseline(fw::Window& window, Cx& cx)
{
    const auto root = repository_for(*this, PendingGitAction::MarkBaseline, window, cx);
    if (!root)
        return;
    cx.spawn_background([dir = *root] { return git::mark_baseline(dir); },
                        [](Workspace& state, Result<std::string> marked, Cx& inner) {
                            state.baseline_marked(std::move(marked), inner);
                        })
        .detach();
}

void Workspace::baseline_marked(Result<std::string> marked, Cx& cx)
{
    if (marked) {
        toast(fmt::format("Review baseline marked at {}", marked->substr(0, 7)), false, cx);
        m_git_side.request_git_status_refresh();
    } else {
        toast(fmt::format("Could not mark baseline: {}", marked.error().message), true, cx);
    }
    cx.notify();
}

void Workspace::clear_baseline(fw::Window& window, Cx& cx)
{
    const auto root = repository_root_of(*this);
    if (!root)
        return;
    if (!trust_scope().covers(*root)) {
        m_integrations->prompt_for_git_trust_action(*this, *root, {PendingGitAction::ClearBaseline, std::nullopt},
                                                    window, cx);
        return;
    }
    if (const auto cleared = git::clear_baseline(*root); !cleared) {
        toast(fmt::format("Could not clear baseline: {}", cleared.error().message), true, cx);
        return;
    }
    toast("Review baseline cleared", false, cx);
    m_git_side.request_git_status_refresh();
    cx.notify();
}

}  // namespace orv::workspace
