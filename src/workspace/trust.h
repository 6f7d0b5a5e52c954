#pragma once
// Repository trust: the git action that waits for the user's trust and the texts of the prompt
// that asks for it. Granting, narrowing and withdrawing the trust are rules of the window's
// GitSide (git_side.h); the prompt and pushing the trust to the views are Workspace operations,
// defined in trust.cpp with `GitTrustScope::covers`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "forge/forge.h"
#include "workspace/integrations.h"

namespace orv::workspace {

// A git action of the window that runs once the user trusts the repository.
struct PendingGitAction {
    enum Kind : std::uint8_t {
        SwitchBranchOrWorktree = 0,
        OpenWorktrees = 1,
        OpenFileHistory = 2,
        OpenRequests = 3,
        OpenRequest = 4,
        ReviewGitChanges = 5,
        Push = 6,
        Pull = 7,
        MarkBaseline = 8,
        ClearBaseline = 9,
    };

    Kind kind = SwitchBranchOrWorktree;
    std::optional<forge::Request> request;  // OpenRequest only

    static PendingGitAction open_request(forge::Request request) { return {OpenRequest, std::move(request)}; }

    friend bool operator==(const PendingGitAction&, const PendingGitAction&) = default;
};

// The prompt row's text: "Trust and push", "Trust and open merge requests", ...
std::string trust_row_text(const PendingGitAction& pending, forge::Kind kind);

// The scope a window restored from a saved session starts with: the saved scope only when the
// session file lies inside the recovery folder, which only the program writes; a file from
// anywhere else could name any folder as trusted, so its window starts needing trust.
GitTrustScope restored_trust_scope(const std::filesystem::path& session_file, const GitTrustScope& saved);

inline constexpr std::string_view trust_placeholder = "Trust repository";
inline constexpr std::string_view trust_notice =
    "This repository can configure Git to run programs. Continue only if you trust it.";

}  // namespace orv::workspace
