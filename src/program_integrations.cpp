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

} // namespace orv
