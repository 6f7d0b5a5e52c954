#pragma once
// What the code-host client changes: a review sent to the request, and the request's branch
// checked out into the working tree. Both branch once on the kind of host.
//
// Every call is blocking: it runs `gh` or `glab` in `dir` on the calling thread, through
// `tool::Tool::run`, whose errors pass on unchanged. Call them off the main thread.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/result.h"
#include "forge/forge.h"
#include "review/gh.h"

namespace orv::review::provider {

// Sends the review. GitHub takes the summary, the verdict and the new line comments as one
// review, then each reply on its own, so a submission can stop half way; the `Partial` says
// which drafts are on the host. `repo` is GitHub's owner "/" name and fails with "Not a GitHub
// repository: ..." before anything runs when it is not one; GitLab reads the project itself and
// finds the discussion of each reply among `comments`.
[[nodiscard]] tl::expected<void, gh::Partial> submit_review(const forge::Provider& provider,
                                                            const std::filesystem::path& dir, std::string_view repo,
                                                            const gh::ReviewSubmission& review,
                                                            const std::vector<gh::ReviewComment>& comments);

// Checks the request's branch out with the host's client while holding the worktree's guard,
// so that no other git operation of Orv changes the worktree meanwhile.
[[nodiscard]] Result<void> checkout_pr(const forge::Provider& provider, const std::filesystem::path& dir,
                                       std::uint64_t number);

}  // namespace orv::review::provider
