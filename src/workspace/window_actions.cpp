/*
 * Turns the window's actions into calls on the integrations, after the checks each action needs. A
 * handler reaches the workspace through a weak handle, may close an open modal and stop there,
 * then checks for a folder or a trusted repository, and last toggles the integration. The checks
 * keep no state: folder, repository, trust scope and modal are read from the workspace at each
 * call. When trust is missing, the action is handed to the trust prompt, and granting the trust
 * toggles the integration from there instead of from here.
 */
#include "workspace/window_actions.h"

#include "actions.h"
#include "workspace/normalize.h"
#include "workspace/wiring.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

// Registers one handler for action type A on the root element. The action value is ignored, so f
// gets only the workspace, window and context. The weak handle keeps the root element's handlers
// from owning the workspace, and f runs inside update because that is where the workspace can be
// changed.
template <class A, class F>
void handle(fw::Div& root, fw::WeakEntity<Workspace> self, F f)
{
    (void)std::move(root).on_action<A>([self, f = std::move(f)](const A&, fw::Window& window, fw::App& app) mutable {
        self.update(app, [&](Workspace& state, WorkspaceCx& cx) { f(state, window, cx); });
    });
}

void toggle(Toggle which, Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    workspace.integrations().toggle(which, workspace, window, cx);
}

// The actions that need a project folder to look in.
void with_root(Toggle which, const char* missing, Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    // The error toast takes the place of the toggle, so the integration is not started without a
    // folder.
    if (!workspace.root()) {
        workspace.toast(missing, true, cx);
        return;
    }
    toggle(which, workspace, window, cx);
}

// The returned path serves only as a yes or no. `which` and `action` must name the same operation:
// `which` runs now when the repository is trusted, while `action` is what grant_git_trust maps
// back to a toggle after the prompt. ReviewGitChanges, for example, has to come with GitStatus, or
// the first run and later runs would do different things.
void with_repository(Toggle which, PendingGitAction::Kind action, Workspace& workspace, fw::Window& window,
                     WorkspaceCx& cx)
{
    if (repository_for(workspace, action, window, cx))
        toggle(which, workspace, window, cx);
}

// Differs from with_repository in one case: without a repository it returns silently, with no
// error toast. Trust is handled the same way, by a prompt that remembers ClearBaseline.
void clear_baseline_when_trusted(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    const auto repository = repository_root_of(workspace);
    if (!repository)
        return;
    if (!workspace.trust_scope().covers(*repository)) {
        workspace.integrations().prompt_for_git_trust_action(
            workspace, *repository, {PendingGitAction::ClearBaseline, std::nullopt}, window, cx);
        return;
    }
    toggle(Toggle::ClearBaseline, workspace, window, cx);
}

}  // namespace

// Passes everything on to Workspace, which builds the prompt and shows it as a modal.
void Integrations::prompt_for_git_trust_action(Workspace& workspace, const std::filesystem::path& repository,
                                               const PendingGitAction& pending, fw::Window& window, WorkspaceCx& cx)
{
    workspace.prompt_for_git_trust(repository, pending, window, cx);
}

bool dismiss_open_modal(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    if (!workspace.modal())
        return false;
    workspace.dismiss_modal(window, cx);
    return true;
}

// An empty result means the user has already been given a toast or a prompt, so callers just
// return and add no message of their own.
std::optional<std::filesystem::path> repository_for(Workspace& workspace, PendingGitAction::Kind action,
                                                    fw::Window& window, WorkspaceCx& cx)
{
    const auto repository = repository_root_of(workspace);
    if (!repository) {
        workspace.toast("Not a git repository", true, cx);
        return std::nullopt;
    }
    if (!workspace.trust_scope().covers(*repository)) {
        // The pending action carries no request. OpenRequest therefore can't go through here:
        // grant_git_trust runs it only when a request is present.
        workspace.integrations().prompt_for_git_trust_action(workspace, *repository, {action, std::nullopt}, window,
                                                             cx);
        return std::nullopt;
    }
    return repository;
}

// Any open modal counts, so with another picker showing, the first call closes that one and a
// second call is needed to open the branch picker.
void toggle_branch_picker_action(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    if (dismiss_open_modal(workspace, window, cx))
        return;
    with_repository(Toggle::BranchPicker, PendingGitAction::SwitchBranchOrWorktree, workspace, window, cx);
}

void remote_action(Workspace& workspace, Toggle operation, fw::Window& window, WorkspaceCx& cx)
{
    // The order matters: while a remote operation is busy, the check stops before
    // dismiss_open_modal and an open modal stays where it is.
    if (workspace.remote_run().busy() || dismiss_open_modal(workspace, window, cx))
        return;
    // Every value other than Push is run as a pull, so callers pass only Push or Pull.
    if (operation == Toggle::Push)
        with_repository(Toggle::Push, PendingGitAction::Push, workspace, window, cx);
    else
        with_repository(Toggle::Pull, PendingGitAction::Pull, workspace, window, cx);
}

// Each handler takes its own copy of the weak handle. The lambdas capture nothing and work only on
// the workspace passed to them.
void register_integration_actions(fw::Div& root, fw::WeakEntity<Workspace> self)
{
    using W = Workspace;
    using Win = fw::Window;
    using Cx = WorkspaceCx;
    namespace ws = act::workspace;
    // Pickers: an open modal is closed instead.
    handle<ws::ToggleFileFinder>(root, self, [](W& w, Win& win, Cx& c) {
        if (!dismiss_open_modal(w, win, c))
            with_root(Toggle::FileFinder, "Open a folder to find files in", w, win, c);
    });
    handle<ws::ToggleCommandPalette>(root, self, [](W& w, Win& win, Cx& c) {
        // No folder or repository is needed for the palette, so the modal check is the only one.
        if (!dismiss_open_modal(w, win, c))
            toggle(Toggle::CommandPalette, w, win, c);
    });
    handle<ws::ToggleThemePicker>(root, self, [](W& w, Win& win, Cx& c) {
        if (!dismiss_open_modal(w, win, c))
            toggle(Toggle::ThemePicker, w, win, c);
    });
    handle<ws::ToggleBranchPicker>(root, self, [](W& w, Win& win, Cx& c) { toggle_branch_picker_action(w, win, c); });
    // Views over the project folder.
    handle<ws::ToggleProjectSearch>(root, self, [](W& w, Win& win, Cx& c) {
        // The side views don't go through dismiss_open_modal; the folder is their only condition.
        with_root(Toggle::ProjectSearch, "Open a folder to search in", w, win, c);
    });
    handle<ws::ToggleTraceView>(root, self, [](W& w, Win& win, Cx& c) {
        with_root(Toggle::TraceView, "Open a folder to trace in", w, win, c);
    });
    // Git views and commands.
    handle<ws::ToggleGitStatus>(root, self, [](W& w, Win& win, Cx& c) {
        with_repository(Toggle::GitStatus, PendingGitAction::ReviewGitChanges, w, win, c);
    });
    // The file history asks for a saved file of the repository before the repository's trust.
    handle<ws::ToggleFileHistory>(root, self, [](W& w, Win& win, Cx& c) { toggle(Toggle::FileHistory, w, win, c); });
    handle<ws::ToggleReviewPanel>(root, self, [](W& w, Win& win, Cx& c) {
        with_repository(Toggle::ReviewPanel, PendingGitAction::OpenRequests, w, win, c);
    });
    handle<ws::ToggleWorktrees>(root, self, [](W& w, Win& win, Cx& c) {
        with_repository(Toggle::Worktrees, PendingGitAction::OpenWorktrees, w, win, c);
    });
    handle<ws::MarkBaseline>(root, self, [](W& w, Win& win, Cx& c) {
        with_repository(Toggle::MarkBaseline, PendingGitAction::MarkBaseline, w, win, c);
    });
    handle<ws::ClearBaseline>(root, self, [](W& w, Win& win, Cx& c) { clear_baseline_when_trusted(w, win, c); });
    handle<ws::Push>(root, self, [](W& w, Win& win, Cx& c) { remote_action(w, Toggle::Push, win, c); });
    handle<ws::Pull>(root, self, [](W& w, Win& win, Cx& c) { remote_action(w, Toggle::Pull, win, c); });
    // Views of the active editor and the rest.
    handle<ws::TogglePlan>(root, self, [](W& w, Win& win, Cx& c) { toggle(Toggle::Plan, w, win, c); });
    handle<ws::ToggleMarkdownPreview>(root, self,
                                      [](W& w, Win& win, Cx& c) { toggle(Toggle::MarkdownPreview, w, win, c); });
    handle<ws::ToggleReadingView>(root, self, [](W& w, Win& win, Cx& c) { toggle(Toggle::ReadingView, w, win, c); });
    handle<ws::RevealInFileTree>(root, self,
                                 [](W& w, Win& win, Cx& c) { toggle(Toggle::RevealInFileTree, w, win, c); });
    handle<ws::InstallTerminalCommand>(
        root, self, [](W& w, Win& win, Cx& c) { toggle(Toggle::InstallTerminalCommand, w, win, c); });
    handle<act::app::ShowKeymap>(root, self, [](W& w, Win& win, Cx& c) { toggle(Toggle::ShowKeymap, w, win, c); });
    // Reloading has its own entry point on the integrations rather than a Toggle value.
    handle<act::app::ReloadConfig>(root, self,
                                   [](W& w, Win& win, Cx& c) { w.integrations().reload_config(w, win, c); });
}

}  // namespace orv::workspace
