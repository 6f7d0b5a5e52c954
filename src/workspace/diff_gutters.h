#pragma once
// The diff gutter of an editor: which lines differ from the file at HEAD. The computation (a
// line diff of the HEAD text against the editor's text, written as a unified diff without
// context and read back as gutter ranges) is here; scheduling it for the window's editors and
// applying its results are Workspace operations, defined in diff_gutters.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diff_hunk.h"
#include "git/repo_info.h"
#include "text/rope.h"

namespace orv::workspace {

// What one gutter computation owns: copies, so that it never touches the editor or the window.
struct GutterJob {
    text::Rope text;             // a snapshot of the editor's text
    std::filesystem::path root;  // the repository root
    std::string relative;        // the file's path relative to the root
    std::uint64_t trace_stream = 0;
    std::uint64_t revision = 0;  // the buffer's version when the snapshot was taken
};

// The path of `file` relative to the repository, both sides normalised, so that a file reached
// through a symbolic link still qualifies; none for a file outside it, or one that git status
// reports untracked (it has no HEAD version to compare with).
std::optional<std::string> gutter_relative_path(const std::filesystem::path& file, const git::RepoInfo& repo);

// The unified diff (file names "a" and "b", no context lines) from `old_text` to `new_text`.
std::string zero_context_diff(std::string_view old_text, std::string_view new_text);

// The gutter ranges of the job; none when git cannot show the file at HEAD, which leaves the
// editor's gutter as it is. Runs git: background threads only.
std::optional<std::vector<DiffHunk>> compute_gutter(const GutterJob& job);

}  // namespace orv::workspace
