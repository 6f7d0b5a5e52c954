#pragma once
// The list of changed files of a work tree, from `git status` run so that neither the
// repository's nor the user's git configuration is in force: git is pointed at a git directory of
// our own (kept from one run to the next, and filled again before each) that borrows the real
// work tree, index and object store but carries a configuration of our own, holding only a few
// validated core settings that change how files compare. Hooks,
// file-system monitors, filter and diff drivers, aliases and includes are all absent.
//
// Status is not run at all when a tracked file uses the "filter" attribute (see
// filter_attributes.h): without its driver git would report such files as changed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/command.h"

namespace orv::git::command {

// A status process description and the temporary git directory it points at. The directory
// lives exactly as long as this value.
class StatusCommand {
public:
    StatusCommand(process::Process process, std::filesystem::path temp_dir)
        : m_process(std::move(process)), m_temp_dir(std::move(temp_dir))
    {
    }
    StatusCommand(StatusCommand&& other) noexcept;
    StatusCommand& operator=(StatusCommand&& other) noexcept;
    StatusCommand(const StatusCommand&) = delete;
    StatusCommand& operator=(const StatusCommand&) = delete;
    ~StatusCommand();

    process::Process& process() { return m_process; }
    const process::Process& process() const { return m_process; }
    const std::filesystem::path& temp_dir() const { return m_temp_dir; }

private:
    void remove();

    process::Process m_process;
    std::filesystem::path m_temp_dir;  // empty once moved from
};

// The prefix of the temporary git directories, in the system's temporary directory.
inline constexpr std::string_view status_dir_prefix = "orv-git-status-";

// Builds the temporary git directory and the sandboxed description (still without the status
// subcommand). On failure nothing is left behind. What git was asked for it is kept per work
// tree until git, its environment, HEAD, its ref or a configuration file git loaded changes.
[[nodiscard]] Result<StatusCommand> status_command(const std::filesystem::path& worktree,
                                                   const std::filesystem::path& git_dir,
                                                   const std::filesystem::path& common_dir);

// The text of the temporary directory's "config" for `object_format` ("sha1" or "sha256").
[[nodiscard]] Result<std::string> isolated_config(const std::filesystem::path& worktree,
                                                  std::string_view object_format);

// Passes the user's attributes and excludes files on by path ("-c" arguments), since the
// status process sees no global configuration.
[[nodiscard]] Result<void> append_configured_paths(const std::filesystem::path& worktree,
                                                   process::Process& description);

// Removes the status directories that run_status keeps for its next runs (one per work tree it
// served, up to the cache's capacity, all removed when the process exits), but for those a run
// is using now.
void remove_kept_status_dirs();

// Drops the kept setups of the work trees `worktrees` accepts (see invalidate_status_cache).
void forget_status_setups(const std::function<bool(const std::filesystem::path&)>& worktrees);

}  // namespace orv::git::command

namespace orv::git {

// One changed path: git's index letter when it is "?" or the work tree is unchanged, otherwise
// the work-tree letter. The path is relative to the work tree, raw bytes.
struct StatusEntry {
    char status = ' ';
    std::string path;
    friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// The git directory of a work tree, found by reading ".git" without running git.
std::optional<std::filesystem::path> repository_git_dir(const std::filesystem::path& worktree);

// The directory with the object store and shared configuration ("commondir" of a linked work
// tree), or `git_dir` itself.
std::filesystem::path common_git_dir(const std::filesystem::path& git_dir);

// git's status output (porcelain, NUL-terminated records) for the top level of a work tree, or
// absent when status was skipped because filter attributes are in use.
[[nodiscard]] Result<std::optional<std::string>> run_status(const std::filesystem::path& worktree);

[[nodiscard]] Result<std::vector<StatusEntry>> parse_status(std::string_view output);

// The number of changed paths; absent when status fails, is skipped or cannot be read.
std::optional<std::size_t> changed_count(const std::filesystem::path& worktree);

}  // namespace orv::git
