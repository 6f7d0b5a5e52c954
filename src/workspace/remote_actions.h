#pragma once
// Push and pull of the window's current branch: the rule that one runs at a time, the texts the
// window shows for them, and the press that starts one.

#include <string>
#include <string_view>

#include "framework/window.h"
#include "workspace/integrations.h"

namespace orv::workspace {

// The window's push or pull, from the press until git's last answer. Every answer of the
// background, a success or a failure, ends it, so that the next press runs again.
class RemoteRun {
public:
    bool busy() const { return m_busy; }
    // False, changing nothing, while one runs: a second press does nothing.
    bool start();
    // An answer came, whatever it says.
    void finish() { m_busy = false; }

private:
    bool m_busy = false;
};

// "Push" or "Pull".
std::string_view remote_word(bool pull);
// The progress toast while git runs: "Push: origin\u2026".
std::string remote_progress_text(bool pull, std::string_view remote);

// `workspace::Push` and `workspace::Pull`: loads what the current branch needs in the background,
// then runs it, after a remote chooser when there are several remotes.
void push_or_pull(Workspace& workspace, bool pull, framework::Window& window, WorkspaceCx& cx);

}  // namespace orv::workspace
