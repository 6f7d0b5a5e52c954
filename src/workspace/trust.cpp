#include "workspace/trust.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "recovery.h"
#include "workspace/git_views.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/repository_state.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

std::string trust_row_text(const PendingGitAction& pending, forge::Kind kind)
{
    switch (pending.kind) {
    case PendingGitAction::SwitchBranchOrWorktree:
        return "Trust and switch branch or worktree";
    case PendingGitAction::OpenWorktrees:
        return "Trust and open worktrees";
    case PendingGitAction::OpenFileHistory:
        return "Trust and open file history";
    case PendingGitAction::OpenRequests:
    case PendingGitAction::OpenRequest:
        return fmt::format("Trust and open {}s", kind == forge::Kind::GitLab ? "merge request" : "pull request");
    case PendingGitAction::ReviewGitChanges:
        return "Trust and review Git changes";
    case PendingGitAction::Push:
        return "Trust and push";
    case PendingGitAction::Pull:
        return "Trust and pull";
    case PendingGitAction::MarkBaseline:
        return "Trust and mark review baseline";
    case PendingGitAction::ClearBaseline:
        return "Trust and clear review baseline";
    }
    return {};
}

GitTrustScope restored_trust_scope(const fs::path& session_file, const GitTrustScope& saved)
{
    const GitTrustScope needing_trust{std::nullopt, true, false};
    const auto folder = recovery::dir();
    if (!folder)
        return needing_trust;
    // A missing file keeps ".." after normalising; it must not climb out of the folder.
    const auto file = normalize(session_file).lexically_normal();
    const auto inside = normalize(*folder);
    if (!starts_with_components(file, inside) || same_components(file, inside))
        return needing_trust;
    auto scope = saved;
    if (scope.root)
        scope.root = normalize(*scope.root);
    return scope;
}

bool GitTrustScope::covers(const fs::path& repository_root) const
{
    if (withdrawn)
        return false;
    const auto path = normalize(repository_root);
    if (!root)
        return false;
    const auto trusted = normalize(*root);
    if (exact)
        return same_components(trusted, path);
    // The trusted folder is the repository root or lies inside it; a repository nested below
    // the trusted folder is not covered.
    return starts_with_components(trusted, path);
}

// ---- the Workspace operations ----

void Workspace::sync_trust(Cx& cx)
{
    m_git_side.note_trust_pushed();
    // Previews run git for their task lists under the whole scope.
    const auto scope = trust_scope();
    const auto& app = cx.app();
    for (const auto* preview : previews(m_center, app))
        preview->set_trust(scope, cx);
    // Worktree tabs, each by its own repository.
    for (const auto* worktrees : views_of<RepositoryWorktrees>(m_center, pane::ItemKind::Worktrees, app))
        worktrees->set_trusted(scope.covers(worktrees->repository(app)), cx);
    // Request lists reload only when their trust flips; one without a repository is never trusted.
    for (const auto* list : request_lists(m_center, app)) {
        const auto repository = list->repository(app);
        if (repository) {
            const bool trusted = scope.covers(*repository);
            if (trusted == list->trusted(app))
                continue;
            list->set_trusted(trusted, !trusted, cx);
            list->refresh(cx);
        } else if (list->trusted(app)) {
            list->set_trusted(false, true, cx);
            list->refresh(cx);
        }
    }
    // Diff views over the repository reload when trusted and drop their load when not.
    for (const auto* view : views_of<RepositoryDiffView>(m_center, pane::ItemKind::DiffView, app)) {
        const auto root = view->repository_root(app);
        if (root) {
            const bool trusted = scope.covers(*root);
            if (trusted == view->trusted(app))
                continue;
            view->set_trusted(trusted, cx);
            if (trusted)
                view->refresh(cx);
            else
                view->drop_load(cx);
        } else if (view->trusted(app)) {
            view->set_trusted(false, cx);
            view->drop_load(cx);
        }
    }
}

void Workspace::prompt_for_git_trust(fs::path root, PendingGitAction pending, fw::Window& window, Cx& cx)
{
    picker::PickerItem row;
    row.label = trust_row_text(pending, forge_kind(cx.app()));
    row.detail = to_utf8_lossy(root.native());
    row.icon = "file-diff";
    auto picker = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        auto made = picker::Picker::create(
            std::string(trust_placeholder), {std::move(row)},
            [self = cx.weak_entity(), root, pending](std::size_t, picker::Split, const std::string&, fw::Window& shown,
                                                     fw::App& app) {
                // The picker closes first: granting runs once the modal slot is empty again, so
                // an action that opens a modal of its own starts normally.
                app.spawn([self, root, pending, id = shown.id()](fw::App& inner_app) {
                       auto* target = inner_app.window(id);
                       if (!target)
                           return;
                       self.update(inner_app, [&](Workspace& state, Cx& inner) {
                           state.grant_git_trust(root, pending, *target, inner);
                       });
                   })
                    .detach();
            },
            window, pcx);
        made.set_notice(std::string(trust_notice));
        return made;
    });
    show_modal(modal_of(std::move(picker)), window, cx);
}

void Workspace::grant_git_trust(const fs::path& root, const PendingGitAction& pending, fw::Window& window, Cx& cx)
{
    // The repository changed while the prompt was open: nothing is trusted and nothing runs.
    if (!m_git_side.grant_trust(root))
        return;
    // Every view hears of the trust before the action that waited for it.
    sync_trust(cx);
    // The action that waited for the trust runs once.
    switch (pending.kind) {
    case PendingGitAction::SwitchBranchOrWorktree:
        m_integrations->toggle(Toggle::BranchPicker, *this, window, cx);
        break;
    case PendingGitAction::OpenWorktrees:
        m_integrations->toggle(Toggle::Worktrees, *this, window, cx);
        break;
    case PendingGitAction::OpenFileHistory:
        m_integrations->toggle(Toggle::FileHistory, *this, window, cx);
        break;
    case PendingGitAction::OpenRequests:
        m_integrations->toggle(Toggle::ReviewPanel, *this, window, cx);
        break;
    case PendingGitAction::OpenRequest:
        if (pending.request)
            open_pr_resolving(*pending.request, window, cx);
        break;
    case PendingGitAction::ReviewGitChanges:
        m_integrations->toggle(Toggle::GitStatus, *this, window, cx);
        break;
    case PendingGitAction::Push:
        m_integrations->toggle(Toggle::Push, *this, window, cx);
        break;
    case PendingGitAction::Pull:
        m_integrations->toggle(Toggle::Pull, *this, window, cx);
        break;
    case PendingGitAction::MarkBaseline:
        m_integrations->toggle(Toggle::MarkBaseline, *this, window, cx);
        break;
    case PendingGitAction::ClearBaseline:
        m_integrations->toggle(Toggle::ClearBaseline, *this, window, cx);
        break;
    }
    cx.notify();
}

}  // namespace orv::workspace

namespace orv::workspace {

void Integrations::sync_trust(Workspace& workspace, WorkspaceCx& cx) { workspace.sync_trust(cx); }

void Integrations::prompt_for_git_trust(Workspace& workspace, const forge::Request& request, fw::Window& window,
                                        WorkspaceCx& cx)
{
    if (const auto& repo = workspace.repo())
        workspace.prompt_for_git_trust(repo->root, PendingGitAction::open_request(request), window, cx);
}

}  // namespace orv::workspace
