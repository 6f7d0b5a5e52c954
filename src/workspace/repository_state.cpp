/*
 * Reads the state of the project's git repository in the background and spreads it over the
 * window. refresh_git numbers each query and runs query_repository on copies of its inputs;
 * apply_git_refresh accepts only the newest answer. It then updates the file tree, the status bar,
 * the request lists, the previews and the diff gutters. The free functions turn the answer into
 * what those views show and decide what counts as a change. Paths are compared by component, so
 * different spellings of one path can match.
 */
#include "workspace/repository_state.h"

#include <algorithm>

#include "base/utf8_text.h"
#include "files/paths.h"
#include "review/provider.h"
#include "settings.h"
#include "workspace/git_views.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

// Whole components are compared, so /a/bc does not lie under /a/b although the text begins alike.
// A path counts as starting with itself.
bool starts_with_components(const fs::path& path, const fs::path& prefix)
{
    if (path.native() == prefix.native())
        return true;
    const auto parts = files::components_of(path);
    const auto head = files::components_of(prefix);
    // The size test comes first because std::equal reads as many parts as the prefix has.
    return head.size() <= parts.size() && std::equal(head.begin(), head.end(), parts.begin());
}

bool same_components(const fs::path& a, const fs::path& b)
{
    return a.native() == b.native() || files::components_of(a) == files::components_of(b);
}

// Works only on its arguments, so it can run off the main thread. No project or no repository
// gives an empty answer.
RefreshAnswer query_repository(const std::optional<fs::path>& project_root, const forge::Clis& clis,
                               const GitTrustScope& trust)
{
    if (!project_root)
        return {};
    auto repo = git::read_repo_info(*project_root);
    if (!repo)
        return {};
    // This view points into the string held by repo, so it must be used before repo is moved into
    // the answer.
    const auto url = repo->origin_url ? std::optional<std::string_view>(*repo->origin_url) : std::nullopt;
    // Outside the trusted scope the kind is guessed from the URL alone, and the provider lookup
    // that takes the project folder is not run.
    const auto kind =
        trust.covers(repo->root) ? review::provider::for_remote_in(clis, url, *project_root).kind : clis.guess(url);
    return {std::move(repo), kind};
}

status_bar::GitSummary git_summary(const std::optional<git::RepoInfo>& repo, std::optional<forge::Kind> kind)
{
    if (!repo)
        return {};
    status_bar::GitSummary summary;
    // With no branch checked out the head stands in, in brackets: abc123 shows as (abc123).
    summary.branch = repo->branch ? *repo->branch : "(" + repo->head + ")";
    // The worktree is named only when there are at least two, as a single one needs no telling
    // apart.
    if (repo->worktrees.size() >= 2) {
        const auto current = std::find_if(repo->worktrees.begin(), repo->worktrees.end(),
                                          [](const git::Worktree& worktree) { return worktree.current; });
        if (current != repo->worktrees.end())
            summary.worktree = to_utf8_lossy(current->path.filename().native());
    }
    summary.ahead = repo->ahead;
    summary.behind = repo->behind;
    summary.changes = repo->changes.size();
    summary.status_known = repo->status_known;
    summary.host = kind;
    return summary;
}

GitStatusMap status_map(const std::optional<git::RepoInfo>& repo, const std::optional<fs::path>& project_root)
{
    GitStatusMap map;
    if (!repo)
        return map;
    const auto root = project_root ? std::optional<fs::path>(normalize(*project_root)) : std::nullopt;
    for (const auto& entry : repo->changes) {
        auto key = repo->root / fs::path(entry.path);
        map.insert_or_assign(key, entry.status);
        if (!root)
            continue;
        // Marks the folders above a change, up to but not including the project root. With root
        // /p, a change to /p/a/b/c.txt marks /p/a/b and /p/a. If the project is a subfolder of the
        // repository, a change outside it marks no folders.
        for (auto parent = key.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (!starts_with_components(parent, *root) || same_components(parent, *root))
                break;
            // An entry that is already there keeps its status; the mark only fills a gap.
            map.try_emplace(parent, 'M');
            // A filesystem root is its own parent, so without this the loop would not end there.
            if (parent == parent.parent_path())
                break;
        }
    }
    return map;
}

// The list of changed files is not compared: editing one more file leaves the summary the same.
bool same_summary(const std::optional<git::RepoInfo>& a, const std::optional<git::RepoInfo>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->head == b->head && a->branch == b->branch && a->ahead == b->ahead && a->behind == b->behind;
}

bool same_root(const std::optional<git::RepoInfo>& a, const std::optional<git::RepoInfo>& b)
{
    if (!a || !b)
        return !a && !b;
    return same_components(a->root, b->root);
}

// ---- the Workspace operations ----

forge::Kind Workspace::forge_kind(const fw::App& app) const
{
    return m_git_side.forge_kind(forge::clis_from(app.global<settings::Settings>().config()));
}

void Workspace::refresh_git(Cx& cx)
{
    // The number travels with the query, so an answer overtaken by a later refresh can be
    // recognised.
    const auto generation = m_git_side.start_refresh();
    auto work = [root = m_root, clis = forge::clis_from(cx.global<settings::Settings>().config()),
                 trust = trust_scope()] { return query_repository(root, clis, trust); };
    cx.spawn_background(std::move(work), [generation](Workspace& state, RefreshAnswer answer, Cx& inner) {
          state.apply_git_refresh(generation, std::move(answer), inner);
      }).detach();
}

void Workspace::apply_git_refresh(std::uint64_t generation, RefreshAnswer answer, Cx& cx)
{
    // An older refresh that finished last changes nothing and draws nothing.
    if (!m_git_side.is_newest_refresh(generation))
        return;
    // The tree and the status bar show what the refresh found.
    m_file_tree->set_git_status(status_map(answer.repo, m_root), cx);
    // The map and the summary are both built before take_refresh, which is handed the answer by
    // move.
    m_status_bar.update(
        cx, [summary = git_summary(answer.repo, answer.kind)](StatusBar& bar, StatusBar::Cx& bar_cx) mutable {
            bar.set_git(std::move(summary), bar_cx);
        });
    const auto change = m_git_side.take_refresh(std::move(answer));
    // Views bound to the repository follow it to its new root.
    if (change.root_changed) {
        // Read after take_refresh, so this is the new repository. When there is none, the lists
        // are rebound to no root and are not trusted.
        const auto& repo = m_git_side.repo();
        const auto root = repo ? std::optional<fs::path>(repo->root) : std::nullopt;
        const bool trusted = root && trust_scope().covers(*root);
        for (const auto* list : request_lists(m_center, cx.app()))
            list->rebind(root, trusted, cx);
        for (const auto* preview : previews(m_center, cx.app()))
            preview->repository_changed(cx);
    }
    // The views that run git learn the trust as reconciled above.
    sync_trust(cx);
    // A moved head or new counts change what previews' task lists resolve to.
    if (change.summary_changed) {
        for (const auto* preview : previews(m_center, cx.app()))
            preview->resolve_tasks(true, cx);
    }
    // The gutters compare against the new state.
    refresh_diff_gutters(cx);
    cx.notify();
}

}  // namespace orv::workspace

namespace orv::workspace {

void Integrations::refresh_git(Workspace& workspace, WorkspaceCx& cx) { workspace.refresh_git(cx); }

}  // namespace orv::workspace
