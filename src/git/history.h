#pragma once
// The commits that touched one file, newest first, read from git's log with renames followed,
// and the file's text at one of them. Both block on git; call them off the UI thread. They run
// in the read sandbox without its deadline (a long history takes a while), and nothing they run
// starts a program that the repository's configuration names: no signature check, pager or hook.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::git {

// One commit of a file's history.
struct HistoryEntry {
    std::string hash;
    std::string short_hash;
    std::string relative_date;  // committer date, relative
    std::string author;
    std::string subject;
    std::string path;  // the file's name in that commit: differs from today's before a rename
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The arguments of the log after "git": each record starts with 0x1E, holds five fields
// separated by 0x1F on its first line, then the file's name in that commit.
std::vector<std::string> history_args(const std::string& path);

// The entries of the log output in its order. A record whose first line has fewer than five
// fields is skipped; an entry without a name line takes `asked`.
std::vector<HistoryEntry> parse_history(std::string_view output, const std::string& asked);

// The history of `path` (relative to `root`), newest first; the error names the failed command.
[[nodiscard]] Result<std::vector<HistoryEntry>> file_history(const std::filesystem::path& root,
                                                             const std::string& path);

// The file's bytes at `rev`, as `show_rev` gives them, in the read sandbox; absent when git
// cannot give them (no such file in that commit).
std::optional<std::string> show_rev_sandboxed(const std::filesystem::path& dir, const std::string& rev,
                                              const std::string& path);

}  // namespace orv::git
