#pragma once
// The background bodies of the diff view's repository work: staging, committing, reverting a hunk,
// undoing a step and sending a review. Each runs off the UI thread on copies and shared immutable
// loads, blocks on git or the code host, and returns one value for the view to apply.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/result.h"
#include "diff_view/load.h"
#include "forge/forge.h"
#include "git/undo.h"
#include "review/gh.h"

namespace orv::diff_view::tasks {

inline constexpr std::string_view undo_not_applied =
    "Undo could not be applied to the current contents. Your later edits are unchanged";

// Stages a file of the "Unstaged" list, or unstages one of "Next commit"; with `hunk`, that hunk only.
[[nodiscard]] Result<git::undo::Undo> stage(const std::filesystem::path& root, const Loaded& loaded, bool next_commit,
                                            std::size_t file, std::optional<std::size_t> hunk);
// git's report of the new commit.
[[nodiscard]] Result<std::string> commit(const std::filesystem::path& root, const Loaded& loaded,
                                         const std::string& message);
// Applies a single-hunk patch in reverse to the working tree while HEAD is still `loaded`; the
// record applies it forward again.
[[nodiscard]] Result<git::undo::Undo> revert(const std::filesystem::path& root, const std::string& patch,
                                             const std::string& path, const git::undo::Checkout& loaded);
[[nodiscard]] Result<void> undo(const std::filesystem::path& root, const git::undo::Undo& record);

// The info toast of a commit: the first line of git's report.
std::string commit_notice(std::string_view report);

// What a review submission needs, copied on the main thread.
struct Submission {
    std::filesystem::path root;
    std::string repo;
    source::Request request;
    forge::Clis clis;
    review::gh::ReviewSubmission review;
    std::shared_ptr<const Loaded> loaded;
};

struct Submitted {
    tl::expected<void, review::gh::Partial> outcome;
    review::gh::Refs refs;
    std::string event;
    std::shared_ptr<const Loaded> loaded;
};

// Sends the review through the request's own code host; none reachable fails the whole review.
Submitted submit(Submission submission, const RequestHosts& hosts);

}  // namespace orv::diff_view::tasks
