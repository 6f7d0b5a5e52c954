#include "program_integrations.h"

#include "settings_reload.h"
#include "workspace/workspace.h"

namespace orv {

std::vector<recovery::Snapshot> ProgramIntegrations::load_snapshots(const std::optional<std::filesystem::path>& root)
{
    return recovery::load_for(root);
}

void ProgramIntegrations::clear_repository(workspace::Workspace& workspace, workspace::WorkspaceCx& cx)
{
    refresh_git(workspace, cx);
}

void ProgramIntegrations::reload_config(workspace::Workspace& workspace, framework::Window& window,
                                        workspace::WorkspaceCx& cx)
{
    reload_settings(window, cx.app());
    workspace.rebuild_menu_bar(cx);
}

void ProgramIntegrations::toggle(workspace::Toggle which, workspace::Workspace& workspace, framework::Window& window,
                                 workspace::WorkspaceCx& cx)
{
    switch (which) {
    case workspace::Toggle::Push:
        workspace.remote_action(false, window, cx);
        break;
    case workspace::Toggle::Pull:
        workspace.remote_action(true, window, cx);
        break;
    case workspace::Toggle::BranchPicker:
        workspace.toggle_branch_picker_action(window, cx);
        break;
    default:
        break;
    }
}

} // namespace orv
