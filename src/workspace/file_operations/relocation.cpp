// After a rename or a Trash nothing in a window may point at the old place: loading tabs, side
// views, pending snapshots, the root with its trust and watcher, closed tabs, queued opens, the
// tree and the status bar all follow the move (or forget what went to the Trash).

#include <algorithm>

#include "workspace/file_operations/file_operations.h"
#include "workspace/git_views.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = framework;
using file_operations::moved_path;

// Every stored path goes through `map`, which gives the new place or nothing when the file went to
// the Trash. The collections below are rebuilt from what it returns, so an entry without a new
// place drops out.
void Workspace::relocate_after_move(const fs::path& source, const std::optional<fs::path>& target,
                                    const std::vector<file_operations::SnapshotMove>& moves,
                                    const std::optional<fs::path>& listed_root, Cx& cx)
{
    const auto map = [&](const fs::path& path) { return moved_path(path, source, target); };
    const auto map_normalised = [&](const std::optional<fs::path>& path) -> std::optional<fs::path> {
        if (!path)
            return std::nullopt;
        return map(normalize(*path));
    };

    std::vector<recovery::Snapshot> moved_snapshots;
    moved_snapshots.reserve(moves.size());
    for (const auto& move : moves)
        moved_snapshots.push_back(move.new_snapshot);
    relocate_loading(source, target, moved_snapshots, cx);

    // The tabs are copied before the loop, so updating a view through `cx` cannot disturb the list
    // being walked.
    for (const auto& pane : m_center.panes()) {
        const auto items = pane.read(cx).items();
        for (const auto& tab : items) {
            const auto* content = tab.item.view_content();
            if (!content)
                continue;
            switch (tab.item.kind()) {
            case pane::ItemKind::RequestList:
                if (const auto* list = dynamic_cast<const RepositoryRequestList*>(content)) {
                    const auto repository = list->repository(cx.app());
                    const auto mapped = map_normalised(repository);
                    // `map_normalised` normalises before it maps, so the comparison is with the
                    // normalised old path; against the raw spelling, a mere difference in spelling
                    // would cause a rebind. A repository that went to the Trash maps to nothing,
                    // which differs from any path, so the list is rebound to none.
                    if (repository && mapped != normalize(*repository))
                        list->rebind(mapped, list->trusted(cx.app()), cx);
                }
                break;
            case pane::ItemKind::Worktrees:
                if (const auto* worktrees = dynamic_cast<const RepositoryWorktrees*>(content))
                    worktrees->relocate_source(source, target, cx);
                break;
            case pane::ItemKind::MarkdownPreview:
                if (const auto* preview = dynamic_cast<const RepositoryPreview*>(content))
                    preview->relocate_source(source, target, cx);
                break;
            case pane::ItemKind::FileHistory:
                // Unlike the request list, this view and the diff view are set without a
                // comparison; one without a repository is given none again.
                if (const auto* history = dynamic_cast<const RepositoryHistory*>(content))
                    history->set_repository(map_normalised(history->repository(cx.app())), cx);
                break;
            case pane::ItemKind::DiffView:
                if (const auto* diff = dynamic_cast<const RepositoryDiffView*>(content))
                    diff->set_repository(map_normalised(diff->repository_root(cx.app())), cx);
                break;
            default:
                break;
            }
        }
    }

    // Snapshots are matched by owner, since their path is the very thing that changed. One whose
    // owner is not in `moves` stays as it is.
    for (auto& pending : m_pending_snapshots) {
        const auto owner = pending.owner_id();
        const auto match = std::find_if(moves.begin(), moves.end(), [&](const file_operations::SnapshotMove& move) {
            return move.new_snapshot.owner_id() == owner;
        });
        if (match != moves.end())
            pending = match->new_snapshot;
    }

    // The root, trust, index and watcher are touched only when the listed root is the moved folder
    // or lies inside it.
    if (listed_root && file_operations::lies_under(*listed_root, source)) {
        m_git_side.forget_repository();
        // After a Trash the root falls back to the folder that held `source`, not to the parent of
        // the old root: with `/a/b` trashed and `/a/b/src` open, it becomes `/a`. The second test
        // excludes the filesystem root, which is its own parent.
        if (auto mapped = map(*listed_root))
            m_root = std::move(mapped);
        else if (source.has_parent_path() && source.parent_path() != source)
            m_root = source.parent_path();
        else
            m_root.reset();
        m_git_side.relocate_trust(map);
        m_integrations->sync_trust(*this, cx);
        m_integrations->reset_index(*this, cx);
        m_integrations->update_project_views(*this, cx);
        // Setting the root leaves only the root expanded in the tree, so the expansion that
        // `relocate` carries over below counts when the root itself did not move.
        if (m_root)
            m_file_tree->set_root(m_root, cx);
        // Both calls receive only the workspace, so `m_root` has to be settled before the watcher
        // starts again.
        m_integrations->drop_fs_watcher(*this, cx);
        m_integrations->start_fs_watcher(*this, cx);
    }

    for (const auto& pane : m_center.panes()) {
        pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) {
            std::vector<fs::path> closed;
            // Walking the list in order keeps the order of the closed tabs.
            for (const auto& path : state.closed())
                if (auto mapped = map(path))
                    closed.push_back(std::move(*mapped));
            state.set_closed(std::move(closed));
            pane_cx.notify();
        });
    }

    std::set<fs::path> unseen;
    for (const auto& path : m_marks.changed_unseen)
        if (auto mapped = map(path))
            unseen.insert(std::move(*mapped));
    m_marks.changed_unseen = std::move(unseen);
    m_deferred.relocate(map);
    std::map<fs::path, fw::Clock::time_point> saves;
    // The times are kept, so a move does not make a save look newer. Should two paths map to one
    // place, `emplace` keeps the first.
    for (const auto& [path, when] : m_marks.recent_saves)
        if (auto mapped = map(path))
            saves.emplace(std::move(*mapped), when);
    m_marks.recent_saves = std::move(saves);

    // This comes after `set_root`, because the tree's `relocate` rebuilds its rows from the root
    // it already has.
    m_file_tree->relocate(source, target, cx);
    m_integrations->reconcile_file_watches(*this, cx);
    update_status_editor(cx);
    cx.notify();
}

}  // namespace orv::workspace
