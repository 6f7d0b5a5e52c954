#pragma once
// Push and pull of the window's current branch: the texts the window shows for them. The
// Workspace operations are declared with the Workspace and defined in remote_actions.cpp.

#include <string>
#include <string_view>

namespace orv::workspace {

// "Push" or "Pull".
std::string_view remote_word(bool pull);
// The progress toast while git runs: "Push: origin…".
std::string remote_progress_text(bool pull, std::string_view remote);

}  // namespace orv::workspace
