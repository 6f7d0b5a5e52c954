#pragma once
// A window's summary of the repository that holds its project: branch, upstream counts, changed
// files, worktrees and the origin URL, read with a fixed series of automatic (sandboxed) git
// reads. Every failure of a read gives that field its default; nothing here reports an error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.h"
#include "git/status.h"

namespace orv::git {

struct RepoInfo {
    std::filesystem::path root;             // as `toplevel` gives it: canonical, absolute
    std::string head;                       // abbreviated HEAD id; empty without commits
    std::vector<Worktree> worktrees;        // empty when the query fails
    std::vector<StatusEntry> changes;       // git's order; empty unless `status_known`
    std::optional<std::string> branch;      // absent on a detached HEAD or a failure
    std::optional<std::string> origin_url;  // may hold credentials: redact before showing
    std::uint64_t ahead = 0;
    std::uint64_t behind = 0;
    bool detached = false;  // exactly when `branch` is absent
    bool status_known = false;

    // A deep copy, for background work that must not see a later refresh.
    RepoInfo clone() const { return *this; }

    friend bool operator==(const RepoInfo&, const RepoInfo&) = default;
};

struct UpstreamCounts {
    std::uint64_t behind = 0;
    std::uint64_t ahead = 0;
    friend bool operator==(const UpstreamCounts&, const UpstreamCounts&) = default;
};

// "rev-list --left-right --count" output: behind, then ahead. Anything that is not two such
// numbers (an optional "+" and decimal digits, no overflow) gives 0 and 0; later pieces are ignored.
UpstreamCounts parse_upstream_counts(std::string_view output);

// The summary of the repository holding `project_root`; none outside a repository. The reads run
// one after another in the read sandbox; the status is skipped where filter attributes are in use.
std::optional<RepoInfo> read_repo_info(const std::filesystem::path& project_root);

}  // namespace orv::git
