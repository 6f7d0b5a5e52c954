#pragma once
// The integrations of the program's own windows: recovery, the disk, the repository and its
// gutters run the window's own code; views the program does not have yet are left alone.

#include "workspace/integrations.h"

namespace orv {

class ProgramIntegrations final : public workspace::Integrations {
public:
    Result<std::vector<recovery::Snapshot>> load_snapshots(const std::optional<std::filesystem::path>& root) override;
    void rebuild_index(workspace::Workspace& workspace, workspace::WorkspaceCx& cx) override;
    void reset_index(workspace::Workspace& workspace, workspace::WorkspaceCx& cx) override;
    void update_project_views(workspace::Workspace& workspace, workspace::WorkspaceCx& cx) override;
    // A new root asks its repository afresh.
    void clear_repository(workspace::Workspace& workspace, workspace::WorkspaceCx& cx) override;
    // The window's own refresh answers first; nothing is known besides it.
    std::optional<std::filesystem::path> repository_root() const override { return std::nullopt; }
    void refresh_worktrees(const workspace::pane::Item& tab, const std::filesystem::path& root,
                           workspace::WorkspaceCx& cx) override;
    // The running watcher stays until its successor runs.
    void drop_fs_watcher(workspace::Workspace&, workspace::WorkspaceCx&) override {}
    // The window's own subscription follows its editors.
    void watch_editor(workspace::Workspace&, const framework::Entity<editor::Editor>&, workspace::WorkspaceCx&) override
    {
    }
    void reload_config(workspace::Workspace& workspace, framework::Window& window, workspace::WorkspaceCx& cx) override;
    // Push, pull, the branch picker, the finder, the palette, the theme picker, the Markdown views
    // and the window's commands run the window's own code; the other views are not built yet.
    void toggle(workspace::Toggle which, workspace::Workspace& workspace, framework::Window& window,
                workspace::WorkspaceCx& cx) override;
    void open_preview_for(workspace::Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                          framework::Window& window, workspace::WorkspaceCx& cx) override;
    void enter_reading_view(workspace::Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                            framework::Window& window, workspace::WorkspaceCx& cx) override;
};

}  // namespace orv
