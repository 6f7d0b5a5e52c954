/*
 * Runs a push or pull in two background steps, with the window's RemoteRun marking each as busy.
 * push_or_pull loads the request, remote_loaded picks the remote or asks for one, run_remote
 * executes it and remote_finished reports the outcome. The mark is released between the steps, so
 * the chooser can stay open without blocking. Each later stage first checks that the window still
 * shows the repository the press was for, and drops the work if not.
 */
#include "workspace/remote_actions.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "workspace/picker/picker.h"
#include "workspace/repository_state.h"
#include "workspace/window_actions.h"
#include "workspace/wiring.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace remote = orv::git::remote;

bool RemoteRun::start()
{
    if (m_busy)
        return false;
    m_busy = true;
    return true;
}

std::string_view remote_word(bool pull) { return pull ? "Pull" : "Push"; }

// The remote is put in as given; run_remote strips credentials from the text before showing it.
std::string remote_progress_text(bool pull, std::string_view remote)
{
    return fmt::format("{}: {}\u2026", remote_word(pull), remote);
}

namespace {

bool same_root(const fs::path& a, const fs::path& b) { return a == b || same_components(a, b); }

// The request loaded: runs it to the one remote, or asks which of several.
void remote_loaded(Workspace& workspace, const fs::path& root, bool pull, Result<remote::Request> loaded,
                   WorkspaceCx& cx)
{
    // The loading step ends here, before anything else, because run_remote refuses to start while
    // the mark is set.
    workspace.remote_run().finish();
    // The window may have moved to another repository during the load; the answer is then dropped
    // without a message.
    const auto current = repository_root_of(workspace);
    if (!current || !same_root(*current, root)) {
        cx.notify();
        return;
    }
    if (!loaded) {
        workspace.toast(remote::redact_credentials(loaded.error().message), true, cx);
        return;
    }
    auto* shown = cx.app().window(workspace.window_id());
    if (!shown)
        return;
    if (loaded->remotes.size() == 1) {
        // The name is copied out first, since the same call moves the request that holds it.
        auto name = loaded->remotes.front();
        workspace.run_remote(root, std::move(*loaded), pull, std::move(name), *shown, cx);
        return;
    }
    // A dialog opened during the load is kept, and the chooser is not shown.
    if (workspace.modal()) {
        cx.notify();
        return;
    }
    // Rows follow the order of the remotes, so the index the picker returns also selects from
    // request.remotes.
    std::vector<picker::PickerItem> rows;
    for (const auto& name : loaded->remotes) {
        picker::PickerItem row;
        row.label = name;
        row.detail = fmt::format("{} branch {}", remote_word(pull), loaded->branch);
        rows.push_back(std::move(row));
    }
    // The callback runs after this function has returned, so it owns copies of the root and the
    // request and holds the workspace only weakly.
    auto chooser = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        return picker::Picker::create(
            fmt::format("{}: choose remote", remote_word(pull)), std::move(rows),
            [self = cx.weak_entity(), root, request = *loaded, pull](std::size_t index, picker::Split,
                                                                     const std::string&, fw::Window& at, fw::App& app) {
                if (index >= request.remotes.size())
                    return;
                self.update(app, [&](Workspace& state, WorkspaceCx& inner) {
                    state.run_remote(root, request, pull, request.remotes[index], at, inner);
                });
            },
            *shown, pcx);
    });
    workspace.show_modal(modal_of(std::move(chooser)), *shown, cx);
}

}  // namespace

void push_or_pull(Workspace& workspace, bool pull, fw::Window& window, WorkspaceCx& cx)
{
    if (workspace.remote_run().busy())
        return;
    // A press while a dialog is open does no more than dismiss it.
    if (dismiss_open_modal(workspace, window, cx))
        return;
    const auto root = repository_for(workspace, pull ? PendingGitAction::Pull : PendingGitAction::Push, window, cx);
    if (!root)
        return;
    // Set before the task is spawned, so a second press during the load already finds it busy.
    workspace.remote_run().start();
    cx.spawn_background([dir = *root] { return remote::Request::load(dir); },
                        [dir = *root, pull](Workspace& state, Result<remote::Request> loaded, WorkspaceCx& inner) {
                            remote_loaded(state, dir, pull, std::move(loaded), inner);
                        })
        .detach();
    cx.notify();
}

void Workspace::run_remote(fs::path root, remote::Request request, bool pull, std::string remote, fw::Window&, Cx& cx)
{
    // Checked again because the chooser may have been open for a while, during which another run
    // or a change of repository is possible.
    const auto current = repository_root_of(*this);
    if (m_remote_run.busy() || !current || !same_root(*current, root))
        return;
    // A pull can rewrite files on disk that have unsaved edits in the window; a push does not, so
    // it goes ahead.
    if (pull && is_dirty(cx.app())) {
        toast("Save your changes before pulling", true, cx);
        return;
    }
    m_remote_run.start();
    // This exact text is also the key by which remote_finished removes the toast, so both must get
    // the same redacted string.
    auto progress = remote::redact_credentials(remote_progress_text(pull, remote));
    toast(progress, false, cx);
    cx.spawn_background(
          [dir = root, request = std::move(request), pull, remote = std::move(remote)]() -> Result<std::string> {
              auto done = request.execute(dir, pull ? remote::Direction::Pull : remote::Direction::Push, remote);
              if (!done)
                  return tl::unexpected(done.error());
              return remote;
          },
          [root, pull, progress](Workspace& state, Result<std::string> outcome, Cx& inner) {
              state.remote_finished(root, pull, progress, std::move(outcome), inner);
          })
        .detach();
}

void Workspace::remote_finished(const fs::path& root, bool pull, const std::string& progress,
                                Result<std::string> outcome, Cx& cx)
{
    // Released, and the progress toast removed, before the test of the root, so that a change of
    // repository cannot leave the window busy.
    m_remote_run.finish();
    m_toasts.remove(progress);
    cx.notify();
    const auto current = repository_root_of(*this);
    if (!current || !same_root(*current, root))
        return;
    if (!outcome)
        toast(remote::redact_credentials(outcome.error().message), true, cx);
    else
        toast(remote::redact_credentials(fmt::format("{} completed: {}", remote_word(pull), *outcome)), false, cx);
    // Files are reloaded after a failed pull too, since one that stops on conflicts may already
    // have changed them.
    if (pull)
        m_integrations->reload_open_files(*this, cx);
    m_integrations->refresh_git(*this, cx);
    cx.notify();
}

}  // namespace orv::workspace
