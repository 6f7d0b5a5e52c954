#pragma once
// What a window asks of its project integrations: the project index, the repository state and
// its refresh, the file watcher, repository trust, recovery snapshots and the toggles that open
// side views. One object per window holds that state; the window calls it at fixed points of its
// life (construction, a change of root, a close, the deferred pass) and never looks inside.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "editor/editor.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/window.h"
#include "recovery.h"
#include "workspace/hot_exit.h"
#include "workspace/pane/item.h"

namespace orv::workspace {

class Workspace;
struct PendingGitAction;
using WorkspaceCx = framework::Context<Workspace>;

// Which repositories a window trusts to run git for it.
struct GitTrustScope {
    std::optional<std::filesystem::path> root;
    bool withdrawn = false;
    bool exact = false;

    // Whether the repository at `repository_root` is trusted. An exact scope trusts a repository
    // rooted at `root` alone; any other also one rooted at an ancestor of `root` (a trusted folder
    // inside it), never one nested below. Never while withdrawn. Both sides are normalised.
    bool covers(const std::filesystem::path& repository_root) const;

    friend bool operator==(const GitTrustScope&, const GitTrustScope&) = default;
};

// The window operations that open or close side views, reached from actions and the deferred pass.
enum class Toggle : std::uint8_t {
    MarkdownPreview,
    ReadingView,
    ThemePicker,
    ShowKeymap,
    BranchPicker,
    Push,
    Pull,
    FileFinder,
    ReviewPanel,
    ProjectSearch,
    TraceView,
    Worktrees,
    FileHistory,
    Plan,
    GitStatus,
    MarkBaseline,
    ClearBaseline,
    CommandPalette,
    InstallTerminalCommand,
    RevealInFileTree,
};

class Integrations {
public:
    virtual ~Integrations() = default;

    // ---- recovery ----
    // The unclaimed snapshots of a root (or of no project), claimed on return; the error when the
    // recovery folder cannot be trusted or read.
    virtual Result<std::vector<recovery::Snapshot>>
    load_snapshots(const std::optional<std::filesystem::path>& root) = 0;
    // The hot-exit rows run the window's own code (hot_exit.h) unless an implementation
    // overrides them.
    // Reopens the window's pending snapshots; nothing when none are pending.
    virtual void restore_pending(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);
    // Writes a snapshot of every editor with unsaved edits: success or the first error. None
    // when this window keeps no recovery data: it then closes only when clean.
    virtual std::optional<Result<void>> flush_snapshots(Workspace& workspace, WorkspaceCx& cx);
    // Writes the editor's snapshot 1.5 s after its last change, or deletes it once clean.
    virtual void schedule_snapshot(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                                   WorkspaceCx& cx);
    // The editor's current snapshot, written under the owner id for the root.
    virtual recovery::Snapshot snapshot_of(const editor::Editor& editor, std::string owner,
                                           const std::optional<std::filesystem::path>& root) const
    {
        auto snapshot = workspace::snapshot_of(editor, editor.recovery_key(), root);
        snapshot.owner = std::move(owner);
        return snapshot;
    }

    // ---- the project and its repository ----
    virtual void rebuild_index(Workspace& workspace, WorkspaceCx& cx) = 0;
    // A change of root: the index becomes empty and the project views hear of it.
    virtual void reset_index(Workspace& workspace, WorkspaceCx& cx) = 0;
    virtual void update_project_views(Workspace& workspace, WorkspaceCx& cx) = 0;
    // The repository rows run the window's own repository code (repository_state.h, trust.h,
    // diff_gutters.h) unless an implementation overrides them.
    virtual void refresh_git(Workspace& workspace, WorkspaceCx& cx);
    virtual void clear_repository(Workspace& workspace, WorkspaceCx& cx) = 0;
    // The root of the repository of the last refresh; none before one or outside a repository.
    virtual std::optional<std::filesystem::path> repository_root() const = 0;
    // The rows of the disk run the window's own code (fs_watching.h, disk_changes.h) unless an
    // implementation overrides them.
    // Re-reads the open files after git changed them.
    virtual void reload_open_files(Workspace& workspace, WorkspaceCx& cx);
    // Starts the next gather of an open worktrees tab for the root.
    virtual void refresh_worktrees(const pane::Item& tab, const std::filesystem::path& root, WorkspaceCx& cx) = 0;
    virtual void start_fs_watcher(Workspace& workspace, WorkspaceCx& cx);
    virtual void drop_fs_watcher(Workspace& workspace, WorkspaceCx& cx) = 0;
    virtual void reconcile_file_watches(Workspace& workspace, WorkspaceCx& cx);
    virtual void refresh_diff_gutters(Workspace& workspace, WorkspaceCx& cx);
    virtual void schedule_gutter_refresh(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                                         WorkspaceCx& cx);
    // The paths the watcher saw change that may concern files still loading, taken from the
    // shared change list under its lock; none when the list cannot be read.
    virtual std::vector<std::filesystem::path> loading_changes(Workspace& workspace);
    // Follows the editor's events for the window (edits mirrored to siblings, saves, disk state)
    // for as long as the editor lives.
    virtual void watch_editor(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                              WorkspaceCx& cx) = 0;
    virtual void sync_trust(Workspace& workspace, WorkspaceCx& cx);
    virtual void mark_active_looked_at(Workspace& workspace, WorkspaceCx& cx);

    // ---- window operations ----
    virtual void reload_config(Workspace& workspace, framework::Window& window, WorkspaceCx& cx) = 0;
    virtual void toggle(Toggle which, Workspace& workspace, framework::Window& window, WorkspaceCx& cx) = 0;
    // The trust prompt for a request link of the window's repository.
    virtual void prompt_for_git_trust(Workspace& workspace, const forge::Request& request, framework::Window& window,
                                      WorkspaceCx& cx);
    virtual void open_preview_for(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                                  framework::Window& window, WorkspaceCx& cx) = 0;
    virtual void enter_reading_view(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                                    framework::Window& window, WorkspaceCx& cx) = 0;

    // ---- what the window's event handlers and actions ask besides ----
    // The remote address of the repository when the window's own refresh has found none.
    virtual std::optional<std::string> repository_remote() const { return std::nullopt; }
    // The "Trust repository" prompt for a git action that waits for the trust: the window's own.
    virtual void prompt_for_git_trust_action(Workspace& workspace, const std::filesystem::path& repository,
                                             const PendingGitAction& pending, framework::Window& window,
                                             WorkspaceCx& cx);
};

// A window without integrations of its own: hot exit through the recovery folder and watching the
// disk run the window's own code; nothing is indexed or refreshed.
class StandaloneIntegrations final : public Integrations {
public:
    Result<std::vector<recovery::Snapshot>> load_snapshots(const std::optional<std::filesystem::path>& root) override
    {
        return recovery::load_for(root);
    }
    void rebuild_index(Workspace&, WorkspaceCx&) override {}
    void reset_index(Workspace&, WorkspaceCx&) override {}
    void update_project_views(Workspace&, WorkspaceCx&) override {}
    void refresh_git(Workspace&, WorkspaceCx&) override {}
    void clear_repository(Workspace&, WorkspaceCx&) override {}
    std::optional<std::filesystem::path> repository_root() const override { return std::nullopt; }
    void refresh_worktrees(const pane::Item&, const std::filesystem::path&, WorkspaceCx&) override {}
    // The running watcher stays until its successor runs: a new root that cannot be watched
    // leaves the window following the old one.
    void drop_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void refresh_diff_gutters(Workspace&, WorkspaceCx&) override {}
    void schedule_gutter_refresh(Workspace&, const framework::Entity<editor::Editor>&, WorkspaceCx&) override {}
    // The window's own subscription schedules the editor's snapshots (wiring.h).
    void watch_editor(Workspace&, const framework::Entity<editor::Editor>&, WorkspaceCx&) override {}
    void sync_trust(Workspace&, WorkspaceCx&) override {}
    void reload_config(Workspace&, framework::Window&, WorkspaceCx&) override {}
    void toggle(Toggle, Workspace&, framework::Window&, WorkspaceCx&) override {}
    void prompt_for_git_trust(Workspace&, const forge::Request&, framework::Window&, WorkspaceCx&) override {}
    void open_preview_for(Workspace&, const framework::Entity<editor::Editor>&, framework::Window&,
                          WorkspaceCx&) override
    {
    }
    void enter_reading_view(Workspace&, const framework::Entity<editor::Editor>&, framework::Window&,
                            WorkspaceCx&) override
    {
    }
};

}  // namespace orv::workspace
