#pragma once
// The reviewed hunks and files of one review scope, kept in one small JSON file per review key
// under the repository's git directory, so that marks survive reloads, restarts and new commits
// elsewhere in the repository. A hunk is known by a digest of its path, its old-side start and its
// lines, so marks stay on a hunk while edits elsewhere move its new side.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "git/diff.h"

namespace orv::review::progress {

// 64 lowercase hex digits of SHA-256 over the bytes.
std::string digest(std::string_view text);

// The key of a hunk: SHA-256 over the path, the old-side start and every line with its kind, its
// carriage return and its missing-newline marker, each part length-prefixed.
std::string hunk_key_at(std::string_view path, std::span<const git::diff::DiffLine> lines, std::uint64_t old_start);

// The new path, else the old path, else empty.
std::string display_path(const git::diff::FileDiff& file);

struct Progress {
    std::unordered_set<std::string> hunks;
    std::unordered_map<std::string, std::string> files;  // path -> the file's fingerprint when marked
    std::optional<std::string> index_tree;

    // Marks a whole file reviewed, or clears its mark and every one of its hunks' marks.
    void toggle_file(const git::diff::FileDiff& file, const std::optional<std::string>& fingerprint);
    // Carries hunk marks over `moves` (old key -> new key); a key without an entry is dropped.
    void remap(const std::unordered_map<std::string, std::string>& moves);
    // Keeps the marks of hunks still shown and of files whose fingerprint is unchanged.
    void reconcile(std::span<const git::diff::FileDiff> files,
                   const std::unordered_map<std::string, std::string>& fingerprints);
    // The same with the keys of the hunks shown already known.
    void reconcile_keys(const std::unordered_set<std::string>& shown_hunks,
                        const std::unordered_map<std::string, std::string>& fingerprints);

    friend bool operator==(const Progress&, const Progress&) = default;
};

// The compact file form: "hunks", "files", "index_tree", in that order.
std::string to_json(const Progress& progress);
// Any white space, unknown keys skipped; a missing "hunks" or "files", or a key given twice, fails.
[[nodiscard]] Result<Progress> parse(std::string_view json);

struct Store {
    std::filesystem::path path;
    Progress progress;
    // What the user is told when the file held no readable record: it names the file and where
    // it was moved. The store then starts empty, so later marks are saved in a fresh file.
    std::optional<std::string> set_aside;

    // The record of `key` in the git directory of `root` ("rev-parse --absolute-git-dir"); an
    // empty record when there is no file yet. Anything at the path that cannot be read as a
    // record (a folder, a FIFO, an unreadable file, broken JSON) is moved aside, never deleted,
    // and an empty record starts; only when it cannot be moved is the load an error.
    [[nodiscard]] static Result<Store> load(const std::filesystem::path& root, std::string_view key);
    // The store of `key` in a known git directory, for loads that found it already.
    [[nodiscard]] static Result<Store> load_in(const std::filesystem::path& git_dir, std::string_view key);
    // Replaces the file as one step (a temporary file renamed over it); on failure the old file stays.
    [[nodiscard]] Result<void> save(const Progress& progress) const;
};

// Old key -> new key for the hunks of a fresh "Unstaged" diff, through the zero-context diff
// from the current index tree to the previous one.
std::unordered_map<std::string, std::string> index_key_moves(std::span<const git::diff::FileDiff> files,
                                                             std::span<const git::diff::FileDiff> index_diff);

}  // namespace orv::review::progress
