// The window's steps that cannot run inside the update that starts them: they run on a later turn
// of the main thread. Declared with the Workspace.

#include <memory>

#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

void Workspace::run_palette_action(const fw::Action& action, Cx& cx)
{
    cx.spawn([self = cx.weak_entity(), id = m_window,
              chosen = std::shared_ptr<const fw::Action>(action.clone())](fw::App& app) {
          auto* shown = app.window(id);
          if (!shown)
              return;
          const bool live = self.update(app, [](Workspace& state, Cx& inner) {
              state.m_active_pane.update(inner, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
              // The palette's focus return is done here: done again at the next frame, it would
              // take the focus from whatever the command moved it to (a modal, the sidebar).
              state.m_deferred.focus = false;
          });
          if (live)
              shown->dispatch_action(*chosen);
      }).detach();
}

void Workspace::open_worktree_in_new_window(std::filesystem::path path, Cx& cx)
{
    cx.spawn([path = std::move(path)](fw::App& app) {
          const auto* services = app.try_global<WorkspaceServices>();
          if (services && services->windows)
              services->windows->open_workspace_window_with_focus(normalize(path), app);
      }).detach();
}

}  // namespace orv::workspace
