#pragma once
// Questions about a repository (its root, worktrees, file contents at a revision, diffs, the
// review baseline) and the few branch and worktree changes the window offers, with the guard
// that keeps two mutations from running at once in one worktree.
//
// Values that come from outside (branch names, revisions, paths) are always placed after
// "--end-of-options" or before "--", so a value that starts with "-" is never read as an option
// and a branch name is never read as a path.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::git {

// The ref that records the review baseline.
inline constexpr std::string_view baseline_ref = "refs/orv/baseline";

struct Worktree {
    std::filesystem::path path;         // canonical, or as git printed it when it cannot be resolved
    std::string head;                   // the first 8 characters of HEAD; empty when git printed none
    std::optional<std::string> branch;  // short name; absent for a detached HEAD
    bool current = false;               // the worktree that was queried
    bool main = false;                  // the first one git lists
    std::string head_id;                // the whole HEAD id as git printed it; empty when none
    friend bool operator==(const Worktree&, const Worktree&) = default;
};

// Holds one worktree's git directory in the process-wide set of running mutations; a second
// acquisition for the same directory fails until this one is dropped.
class WorktreeOperation {
public:
    [[nodiscard]] static Result<WorktreeOperation> acquire(const std::filesystem::path& dir);

    WorktreeOperation(WorktreeOperation&& other) noexcept;
    WorktreeOperation& operator=(WorktreeOperation&& other) noexcept;
    WorktreeOperation(const WorktreeOperation&) = delete;
    WorktreeOperation& operator=(const WorktreeOperation&) = delete;
    ~WorktreeOperation();

    const std::filesystem::path& git_dir() const { return m_git_dir; }

private:
    explicit WorktreeOperation(std::filesystem::path git_dir) : m_git_dir(std::move(git_dir)) {}
    void release();

    std::filesystem::path m_git_dir;  // empty once moved from
};

// Queries: every failure of an optional answer is an absent answer.
std::optional<std::filesystem::path> toplevel(const std::filesystem::path& dir);
std::string default_branch(const std::filesystem::path& dir);
std::vector<Worktree> worktrees(const std::filesystem::path& dir);
std::optional<std::string> show_head(const std::filesystem::path& dir, const std::string& path);
std::optional<std::string> show_rev(const std::filesystem::path& dir, const std::string& rev, const std::string& path);
std::optional<std::string> baseline(const std::filesystem::path& dir);
std::optional<std::string> baseline_age(const std::filesystem::path& dir);

// The unified diff from `from` to `to` (to the work tree when `to` is absent), with renames
// found and `context` lines of context. Runs in the read sandbox without the read deadline, as
// diffs can be large. The output is git's raw bytes, untrimmed, for the diff parser.
//
// A diff against the work tree runs the repository's clean filters on work-tree files, which
// the sandbox cannot stop: never ask for one on a repository the user has not trusted.
[[nodiscard]] Result<std::string> unified_diff(const std::filesystem::path& dir, const std::string& from,
                                               const std::optional<std::string>& to, unsigned context);

// The same diff handed to `on_out` piece by piece as git writes it, so a reader can start on
// the first files while git works on the others.
[[nodiscard]] Result<void> unified_diff_streamed(const std::filesystem::path& dir, const std::string& from,
                                                 const std::optional<std::string>& to, unsigned context,
                                                 const std::function<void(std::string_view)>& on_out);

// Records the whole working tree (untracked files included, ignored files excluded) as a tree
// object, through a scratch index of its own made for this call; the real index is never
// touched. It reads every work-tree file through the repository's filters: trusted
// repositories only.
[[nodiscard]] Result<std::string> worktree_tree(const std::filesystem::path& dir);

// The changes from the review baseline to the present working tree; trusted repositories only,
// as for `worktree_tree`. Fails with "no review baseline" when there is none.
[[nodiscard]] Result<std::string> diff_since_baseline(const std::filesystem::path& dir, unsigned context);

// The review baseline. Marking records the whole working tree (as `worktree_tree` does) in a
// commit of its own, whose parent is HEAD when HEAD resolves, and points the baseline ref at it;
// the index, HEAD and every branch stay as they were. Gives the new commit's id. Trusted
// repositories only, as for `worktree_tree`.
[[nodiscard]] Result<std::string> mark_baseline(const std::filesystem::path& dir);
// Deletes the baseline ref; a repository without one is left as it is.
[[nodiscard]] Result<void> clear_baseline(const std::filesystem::path& dir);

// The author and committer of every baseline commit: a name and an address that name no one.
inline constexpr std::string_view baseline_name = "orv";
inline constexpr std::string_view baseline_email = "baseline@orv.invalid";
inline constexpr std::string_view baseline_message = "orv review baseline";

// Mutations. `checkout` and `create_branch` hold the worktree's guard while git runs.
//
// `checkout` switches to a branch (or revision); "origin/x" switches to the local "x", creating
// it to track the remote branch when it does not exist. A name that starts with "-" is refused.
[[nodiscard]] Result<void> checkout(const std::filesystem::path& dir, const std::string& branch);
[[nodiscard]] Result<void> create_branch(const std::filesystem::path& dir, const std::string& name);
[[nodiscard]] Result<void> add_worktree(const std::filesystem::path& dir, const std::string& branch,
                                        const std::filesystem::path& path);

// The canonical form of a path, or the path itself when it cannot be resolved.
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

}  // namespace orv::git
