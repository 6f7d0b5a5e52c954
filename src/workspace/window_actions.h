#pragma once
// The window's actions that reach the project integrations (pickers, side views, git commands,
// the configuration), with the two rules they share: an open modal is closed first, and git
// needs the window's repository and its trust.

#include <filesystem>
#include <optional>

#include "framework/element.h"
#include "framework/window.h"
#include "workspace/trust.h"
#include "workspace/workspace.h"

namespace orv::workspace {

// With a modal open, any modal, closes it and focuses the editor, and says so: the action that
// asked does nothing more.
bool dismiss_open_modal(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);

// The repository root when a git action may run now. Without repository information the error
// toast "Not a git repository"; while the trust scope does not cover the repository the trust
// prompt, which runs the action once the repository is trusted. None in both cases.
std::optional<std::filesystem::path> repository_for(Workspace& workspace, PendingGitAction::Kind action,
                                                    framework::Window& window, WorkspaceCx& cx);

// The status bar's branch request and `workspace::ToggleBranchPicker`.
void toggle_branch_picker_action(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);

// Push and pull: nothing while one runs, then the modal and repository rules.
void remote_action(Workspace& workspace, Toggle operation, framework::Window& window, WorkspaceCx& cx);

// Registers on the window's root element the handlers of the actions above and of the side views.
void register_integration_actions(framework::Div& root, framework::WeakEntity<Workspace> self);

}  // namespace orv::workspace
