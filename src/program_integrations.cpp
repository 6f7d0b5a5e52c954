/*
 * Passes requests on to the workspace, its git views and snapshot recovery, so that callers need
 * only this one class. The methods keep no state of their own: they work on the workspace, window
 * and context handed in by reference, and the effects land there. Most are a single forwarded
 * call; the decisions made here are which action a toggle value stands for, whether a tab shows
 * worktrees, and what follows a settings reload.
 */
#include "program_integrations.h"

#include "settings_reload.h"
#include "workspace/branch_picker.h"
#include "workspace/git_views.h"
#include "workspace/workspace.h"

namespace orv {

Result<std::vector<recovery::Snapshot>>
ProgramIntegrations::load_snapshots(const std::optional<std::filesystem::path>& root)
{
    // An absent root is passed on as it is, and a failure reaches the caller unchanged in the
    // result.
    return recovery::load_for(root);
}

void ProgramIntegrations::clear_repository(workspace::Workspace& workspace, workspace::WorkspaceCx& cx)
{
    // Nothing is cleared directly here; the git state is brought up to date by the same refresh
    // that serves other changes.
    refresh_git(workspace, cx);
}

void ProgramIntegrations::refresh_worktrees(const workspace::pane::Item& tab, const std::filesystem::path& root,
                                            workspace::WorkspaceCx& cx)
{
    // The pointer form of the cast yields null for a tab with other content, or with none, so such
    // tabs are skipped and callers may pass whichever tab they have.
    if (const auto* worktrees = dynamic_cast<const workspace::RepositoryWorktrees*>(tab.view_content()))
        worktrees->set_current(root, cx);
}

void ProgramIntegrations::rebuild_index(workspace::Workspace& workspace, workspace::WorkspaceCx& cx)
{
    workspace.rebuild_index(cx);
}

void ProgramIntegrations::reset_index(workspace::Workspace& workspace, workspace::WorkspaceCx& cx)
{
    workspace.reset_index(cx);
}

void ProgramIntegrations::update_project_views(workspace::Workspace& workspace, workspace::WorkspaceCx& cx)
{
    workspace.update_project_views(cx);
}

void ProgramIntegrations::reload_config(workspace::Workspace& workspace, framework::Window& window,
                                        workspace::WorkspaceCx& cx)
{
    // The workspace receives the reload function itself, not a result, and decides when to call
    // it.
    workspace.reload_config(reload_settings, window, cx);
    // Comes after the reload call so that the menu bar is not built from the state before it.
    workspace.rebuild_menu_bar(cx);
}

void ProgramIntegrations::toggle(workspace::Toggle which, workspace::Workspace& workspace, framework::Window& window,
                                 workspace::WorkspaceCx& cx)
{
    // Git actions are free functions taking the workspace as an argument, while the others are its
    // own members.
    switch (which) {
    case workspace::Toggle::Push:
        // Push and pull share one function; the flag gives the direction, false for push and true
        // for pull.
        workspace::push_or_pull(workspace, false, window, cx);
        break;
    case workspace::Toggle::Pull:
        workspace::push_or_pull(workspace, true, window, cx);
        break;
    case workspace::Toggle::BranchPicker:
        workspace::toggle_branch_picker(workspace, window, cx);
        break;
    case workspace::Toggle::FileFinder:
        workspace.toggle_file_finder(window, cx);
        break;
    case workspace::Toggle::CommandPalette:
        workspace.toggle_command_palette(window, cx);
        break;
    case workspace::Toggle::ThemePicker:
        workspace.toggle_theme_picker(window, cx);
        break;
    case workspace::Toggle::ShowKeymap:
        workspace.show_keymap(window, cx);
        break;
    case workspace::Toggle::ProjectSearch:
        workspace.toggle_project_search(window, cx);
        break;
    case workspace::Toggle::TraceView:
        workspace.toggle_trace_view(window, cx);
        break;
    case workspace::Toggle::RevealInFileTree:
        workspace.reveal_in_file_tree(window, cx);
        break;
    case workspace::Toggle::InstallTerminalCommand:
        workspace.install_terminal_command(window, cx);
        break;
    case workspace::Toggle::GitStatus:
        workspace::toggle_git_status(workspace, window, cx);
        break;
    case workspace::Toggle::FileHistory:
        workspace::toggle_file_history(workspace, window, cx);
        break;
    case workspace::Toggle::ReviewPanel:
        workspace::toggle_review_panel(workspace, window, cx);
        break;
    case workspace::Toggle::Worktrees:
        workspace::toggle_worktrees(workspace, window, cx);
        break;
    case workspace::Toggle::MarkBaseline:
        workspace::mark_baseline(workspace, window, cx);
        break;
    case workspace::Toggle::ClearBaseline:
        workspace::clear_baseline(workspace, window, cx);
        break;
    case workspace::Toggle::MarkdownPreview:
        workspace.toggle_markdown_preview(window, cx);
        break;
    case workspace::Toggle::ReadingView:
        workspace.toggle_reading_view(window, cx);
        break;
    case workspace::Toggle::Plan:
        workspace.toggle_plan(window, cx);
        break;
    // A value without a case above does nothing and reports nothing. This branch can also keep the
    // compiler from warning about an unhandled enumerator, so a new toggle must be given its case
    // by hand.
    default:
        break;
    }
}

void ProgramIntegrations::open_preview_for(workspace::Workspace& workspace,
                                           const framework::Entity<editor::Editor>& editor, framework::Window& window,
                                           workspace::WorkspaceCx& cx)
{
    workspace.open_preview_for(editor, window, cx);
}

void ProgramIntegrations::enter_reading_view(workspace::Workspace& workspace,
                                             const framework::Entity<editor::Editor>& editor, framework::Window& window,
                                             workspace::WorkspaceCx& cx)
{
    workspace.enter_reading_view(editor, window, cx);
}

}  // namespace orv
