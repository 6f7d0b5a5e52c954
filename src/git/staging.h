#pragma once
// The staged and unstaged changes of a work tree for the review diff view, and staging,
// unstaging and committing them through the index.
//
// A `Snapshot` keeps git's own patch text for every file byte for byte, so staging replays
// exactly what git printed. Every mutation first proves that the index, HEAD and branch are
// still those the snapshot was loaded from (and, for staging, that the file's patch is still
// the same on disk), so a stale view fails with a "Refresh and try again" message instead of
// applying an outdated patch. Mutations hold the worktree's guard for their whole duration.
//
// These run git as the user configured it (filters, hooks and commit settings in force): they
// are user actions on a repository the user works in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/offset.h"
#include "base/result.h"
#include "git/command.h"
#include "git/diff.h"
#include "git/undo.h"

namespace orv::git::staging {

// Which list of a snapshot an entry is taken from.
enum class List { Unstaged, Staged };
enum class ExitOne { Fails, Allowed };

// The repository state a snapshot was loaded from, each part exactly as git printed it.
struct Identity {
    std::string tree;                   // the index written as a tree
    std::optional<std::string> head;    // "rev-parse --verify HEAD"
    std::optional<std::string> branch;  // "symbolic-ref --quiet --short HEAD"
    friend bool operator==(const Identity&, const Identity&) = default;
};

// Bytes [start, end) of a patch.
using PatchRange = ByteRange;

struct File {
    diff::FileDiff diff;
    std::string patch;  // git's patch text for this file, as printed
    std::vector<PatchRange> hunks;
    std::size_t header_len = 0;
    bool submodule = false;        // either side is a submodule commit
    bool dirty_submodule = false;  // same submodule commit on both sides: only its work tree differs

    [[nodiscard]] static Result<File> parse(std::string_view path, std::string patch, bool submodule,
                                            bool dirty_submodule);
    friend bool operator==(const File&, const File&) = default;
};

struct Snapshot {
    std::vector<File> unstaged;  // tracked work-tree changes, then untracked files
    std::vector<File> staged;    // the index against HEAD
    std::string branch_label;    // the branch's short name, or "detached HEAD"
    Identity identity;

    [[nodiscard]] static Result<Snapshot> load(const std::filesystem::path& dir);
    [[nodiscard]] Result<void> check(const std::filesystem::path& dir) const;
    // Stages an entry of `unstaged` or unstages an entry of `staged`: the whole file, or one
    // hunk of it.
    [[nodiscard]] Result<undo::Undo> apply(const std::filesystem::path& dir, List list, std::size_t file,
                                           std::optional<std::size_t> hunk) const;
    // git's trimmed report of the new commit.
    [[nodiscard]] Result<std::string> commit(const std::filesystem::path& dir, std::string_view message) const;
};

// The diff command every list is read with; callers append their own arguments.
process::Process diff_command(const std::filesystem::path& dir);
[[nodiscard]] Result<std::vector<File>> tracked(const std::filesystem::path& dir, List list);
[[nodiscard]] Result<Identity> identity(const std::filesystem::path& dir);
// The untracked files of the work tree, as added files, in git's order.
[[nodiscard]] Result<std::vector<File>> untracked(const std::filesystem::path& dir);

// Runs to completion; standard output on exit 0 (or 1 when allowed), else git's trimmed
// standard error.
[[nodiscard]] Result<std::string> output(process::Process command, ExitOne exit_one);
// Runs with `bytes` on standard input; trimmed standard output on exit 0, else standard output
// followed by standard error.
[[nodiscard]] Result<std::string> input(process::Process command, std::string_view bytes);

}  // namespace orv::git::staging
