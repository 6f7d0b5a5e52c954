#pragma once
// The rows of the worktrees view: every git worktree of a repository with its branch, its
// uncommitted changes, its distance to its upstream, its last commit and the open request of its
// branch, collected by one blocking call that the view runs on a background thread.
//
// Nothing here keeps state between calls or touches the UI. Inside a row every failure only
// leaves that field unknown, without a log; only a source folder outside any repository and a
// repository without worktrees fail the whole gathering.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forge/forge.h"
#include "git/repository.h"
#include "review/gh.h"
#include "review/glab_api.h"

namespace orv::workspace::worktrees {

// How long one code-host run of a gathering may take. The view starts a gathering every ten
// seconds whether or not the last one has ended, so a stalled host must not keep clients waiting
// for much longer than that.
inline constexpr std::chrono::seconds host_deadline{10};

// At most this many pages of a hundred merge requests are looked at for one branch.
inline constexpr std::size_t max_request_pages = 50;

struct WorktreeInfo {
    std::filesystem::path path;  // as the worktree list gives it
    std::string name;            // the last component, valid UTF-8
    std::string head;            // the whole HEAD id; empty when the list has none
    std::optional<std::string> branch;
    std::optional<std::size_t> changes;  // absent when status was skipped or failed
    std::uint64_t ahead = 0;             // 0 when unknown, as is `behind`
    std::uint64_t behind = 0;
    std::string age;  // the last commit's relative date; empty when unknown, as is `subject`
    std::string subject;
    std::optional<review::gh::PrBrief> request;
    bool current = false;  // the worktree the window shows
    bool main = false;     // the repository's main worktree

    friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

// One row per worktree of the repository holding `source`, in git's order. `current` is the
// folder the window shows; `trusted` allows the code-host clients to run at all.
[[nodiscard]] Result<std::vector<WorktreeInfo>> gather(const std::filesystem::path& source,
                                                       const std::filesystem::path& current, const forge::Clis& clis,
                                                       bool trusted);

// Which worktrees of the list are the folder `current`: a worktree that is that folder, and the
// top-level entry when the top level is. When that marks more than one, only the worktrees whose
// folders resolve to it stay marked, and none when no folder does.
[[nodiscard]] std::vector<bool> current_flags(const std::vector<git::Worktree>& entries,
                                              const std::filesystem::path& toplevel,
                                              const std::filesystem::path& current);

// The name of a worktree folder: its last component, or the whole path when it has none that
// names a folder (such as "/"). Bytes that are not UTF-8 are replaced.
[[nodiscard]] std::string worktree_name(const std::filesystem::path& path);

// The arguments of the GitHub client that list the open requests of `branch`.
[[nodiscard]] std::vector<std::string> github_list_args(const forge::Provider& provider, const std::string& branch);

// The open pull request of `branch` in the repository itself, not in a fork; none on any failure.
[[nodiscard]] std::optional<review::gh::PrBrief>
github_request(const forge::Provider& provider, const std::filesystem::path& dir, const std::string& branch);

// What a GitLab merge request node becomes in a row.
using NodeBrief = std::function<Result<review::gh::PrBrief>(const review::glab::Json&)>;

// The first open merge request of `branch` whose source is `project` itself, looking through
// its pages in order; nodes from other projects are skipped. Fails when a page cannot be read,
// a next page has no cursor, or the last page allowed still announces more.
[[nodiscard]] Result<std::optional<review::gh::PrBrief>>
gitlab_request(const tool::Tool& glab, const std::filesystem::path& dir, const review::glab::Project& project,
               const std::string& branch, std::string_view fields, const NodeBrief& brief);

}  // namespace orv::workspace::worktrees
