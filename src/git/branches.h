#pragma once
// The branch listing of a repository: its local and remote-tracking branches, most recently
// committed first, as the branch picker shows them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::git {

struct Branch {
    std::string name;                        // short name: "main", "origin/main"
    std::optional<std::string> upstream;     // short name of the upstream
    std::optional<std::string> last_commit;  // "{relative date} · {subject}"
    bool remote = false;                     // a branch of origin or upstream
    bool current = false;                    // checked out in the queried worktree
    // The full ref ("refs/heads/main"): the short name alone may be ambiguous with a tag or
    // read by git as something else, so switching goes by this.
    std::string ref;
    friend bool operator==(const Branch&, const Branch&) = default;
};

// The "for-each-ref" format the listing asks for: full ref, HEAD mark, upstream, relative
// committer date and subject, separated by tabs.
inline constexpr std::string_view branch_format =
    "--format=%(refname)\t%(HEAD)\t%(upstream:short)\t%(committerdate:relative)\t%(subject)";

// The rows of for-each-ref output in that format. The first field may also be a short name.
std::vector<Branch> parse_branches(std::string_view output);

// Every local and remote-tracking branch of the repository at `dir`, through the read runner and
// its deadline; empty when git fails or runs out of time.
std::vector<Branch> branches(const std::filesystem::path& dir);

// Switches the worktree at `dir` to the listed branch: a local one exactly (never a tag or a
// path of that name), a remote one of origin through `checkout`'s rule. Holds the worktree's
// guard; git's message when it fails, such as a branch deleted since it was listed.
[[nodiscard]] Result<void> switch_to(const std::filesystem::path& dir, const Branch& branch);

}  // namespace orv::git
