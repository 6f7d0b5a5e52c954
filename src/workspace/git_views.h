#pragma once
// What the window asks of the tabs that run git for it: Markdown previews, worktree lists,
// request lists, file histories and diff views follow the window's repository and its trust
// through these interfaces. A view's tab content implements the one of its kind; the window finds it by a cast
// of the tab's content and never looks further inside.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/window.h"
#include "workspace/diff_tab.h"
#include "workspace/integrations.h"
#include "workspace/pane/item.h"
#include "workspace/pane/pane.h"
#include "workspace/split/split.h"
#include "workspace/view_events.h"

namespace orv::workspace {

// A Markdown preview (split or reading view).
class RepositoryPreview {
public:
    virtual ~RepositoryPreview() = default;
    virtual void set_trust(GitTrustScope scope, framework::AppContext& cx) const = 0;
    // The window's repository root changed (or went away).
    virtual void repository_changed(framework::AppContext& cx) const = 0;
    // Resolves the requests and commits it mentions again; `refresh` fetches answers that are old.
    virtual void resolve_tasks(bool refresh, framework::AppContext& cx) const = 0;
    // Parses its document again, reading the files it embeds or links: they may have changed on disk.
    virtual void schedule_parse(framework::AppContext& /*cx*/) const {}
    // Follows a rename (`target` given) or a Trash of its source file or a folder above it.
    virtual void relocate_source(const std::filesystem::path& /*moved*/,
                                 const std::optional<std::filesystem::path>& /*target*/,
                                 framework::AppContext& /*cx*/) const
    {
    }
};

// A worktrees tab.
class RepositoryWorktrees {
public:
    virtual ~RepositoryWorktrees() = default;
    virtual std::filesystem::path repository(const framework::App& app) const = 0;
    virtual void set_trusted(bool trusted, framework::AppContext& cx) const = 0;
    // Gathers its rows again in the background.
    virtual void refresh(framework::AppContext& cx) const = 0;
    // Follows a rename (`target` given) or a Trash of its source or a folder above it.
    virtual void relocate_source(const std::filesystem::path& /*moved*/,
                                 const std::optional<std::filesystem::path>& /*target*/,
                                 framework::AppContext& /*cx*/) const
    {
    }
    // The window shows another folder now; the tab gathers again.
    virtual void set_current(const std::filesystem::path& /*current*/, framework::AppContext& /*cx*/) const {}
};

// A list of pull or merge requests.
class RepositoryRequestList {
public:
    virtual ~RepositoryRequestList() = default;
    virtual std::optional<std::filesystem::path> repository(const framework::App& app) const = 0;
    virtual bool trusted(const framework::App& app) const = 0;
    // Sets the flag only; with `drop_rows` the list also forgets its rows and selects row 0.
    virtual void set_trusted(bool trusted, bool drop_rows, framework::AppContext& cx) const = 0;
    virtual void refresh(framework::AppContext& cx) const = 0;
    // Points the list at another repository (or none) with its trust.
    virtual void rebind(std::optional<std::filesystem::path> root, bool trusted, framework::AppContext& cx) const = 0;
};

// A file history tab.
class RepositoryHistory {
public:
    virtual ~RepositoryHistory() = default;
    // None once its repository went to the Trash.
    virtual std::optional<std::filesystem::path> repository(const framework::App& app) const = 0;
    // Its repository moved (or went to the Trash: none) and its history is read again; the same
    // root changes nothing.
    virtual void set_repository(std::optional<std::filesystem::path> root, framework::AppContext& cx) const = 0;
};

// The diff view sources that the window opens by itself: the staging view on its unstaged tab,
// and the changes since the review baseline.
enum class LocalDiffSource : std::uint8_t { Unstaged, SinceBaseline };

// A review diff view, of any source.
class RepositoryDiffView {
public:
    virtual ~RepositoryDiffView() = default;
    virtual std::optional<std::filesystem::path> repository_root(const framework::App& app) const = 0;
    virtual bool trusted(const framework::App& app) const = 0;
    // Whether its source is the repository itself: uncommitted changes, staging, the baseline.
    virtual bool local_review(const framework::App& app) const = 0;
    // Sets the flag only.
    virtual void set_trusted(bool trusted, framework::AppContext& cx) const = 0;
    virtual void refresh(framework::AppContext& cx) const = 0;
    // Drops a load in flight: a new load generation, no loading flag, and a redraw.
    virtual void drop_load(framework::AppContext& cx) const = 0;
    // Its repository moved (or went to the Trash: none); the same root changes nothing.
    virtual void set_repository(std::optional<std::filesystem::path> /*root*/, framework::AppContext& /*cx*/) const {}
    // Whether it shows `source` now; the staging view only on its unstaged tab.
    virtual bool shows(LocalDiffSource source, const framework::App& app) const = 0;
    // Switches to `source`, keeping the place of the source it leaves, and loads it.
    virtual void set_local_source(LocalDiffSource source, framework::AppContext& cx) const = 0;
};

// The factories of the git views, installed by the parts of the program that make them; the
// window goes without a view whose factory is missing. Each made view keeps, for its life, the
// subscription that hands its events to the window's callback.
using LocalDiffViewFactory = std::function<Result<pane::ItemView>(
    const std::filesystem::path& repository_root, LocalDiffSource source, bool trusted, DiffViewEvents events,
    framework::Window& window, framework::AppContext& cx)>;
// The history of one file, by its path relative to the repository root.
using HistoryViewFactory = std::function<Result<pane::ItemView>(const std::filesystem::path& repository_root,
                                                                const std::filesystem::path& relative_path,
                                                                framework::Window& window, framework::AppContext& cx)>;
using RequestListEvents =
    std::function<void(const RepositoryRequestList& list, const PrListEvent& event, framework::App& app)>;
using RequestListFactory = std::function<Result<pane::ItemView>(
    const std::filesystem::path& repository_root, forge::Kind kind, bool trusted, RequestListEvents events,
    framework::Window& window, framework::AppContext& cx)>;
using WorktreeEvents = std::function<void(const WorktreeEvent& event, framework::App& app)>;
// `source_path` is the window's project root.
using WorktreeViewFactory = std::function<Result<pane::ItemView>(
    const std::filesystem::path& repository_root, const std::filesystem::path& source_path, bool trusted,
    WorktreeEvents events, framework::Window& window, framework::AppContext& cx)>;

// The window's callbacks for the events of a diff view it made: they reach the window's handler
// while the window lives.
DiffViewEvents window_diff_events(framework::WeakEntity<Workspace> self, framework::App& app);

// The views of one interface behind the tabs of a kind, in pane order and then tab order.
template <class View>
std::vector<const View*> views_of(const split::Member& center, pane::ItemKind kind, const framework::App& app)
{
    std::vector<const View*> out;
    for (const auto& pane : center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            if (tab.item.kind() != kind)
                continue;
            if (const auto* view = dynamic_cast<const View*>(tab.item.view_content()))
                out.push_back(view);
        }
    }
    return out;
}

// ---- the window's git views and the review baseline ----
// Each needs the repository and its trust; a second call brings the open view forward.
// `workspace::ToggleGitStatus`: the staging view, or the changes since the baseline.
void toggle_git_status(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
// `workspace::ToggleFileHistory`: the history of the active editor's file.
void toggle_file_history(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
// `workspace::ToggleReviewPanel`: the pull or merge requests of the repository.
void toggle_review_panel(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
// `workspace::ToggleWorktrees`: the worktrees tab, gathered again when it is open.
void toggle_worktrees(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
// `workspace::MarkBaseline`: snapshots the working tree in the background.
void mark_baseline(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
// `workspace::ClearBaseline`: deletes the baseline ref, waiting for git.
void clear_baseline(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
// A view just made joins the active pane with focus; the error of making it shows as a toast.
void add_to_active_pane(Workspace& workspace, Result<pane::ItemView> made, WorkspaceCx& cx);

std::vector<const RepositoryRequestList*> request_lists(const split::Member& center, const framework::App& app);
// The diff views whose source is the repository itself.
std::vector<const RepositoryDiffView*> local_reviews(const split::Member& center, const framework::App& app);
std::vector<const RepositoryPreview*> previews(const split::Member& center, const framework::App& app);

}  // namespace orv::workspace
