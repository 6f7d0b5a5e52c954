#pragma once
// The code hosts' command-line clients, `gh` and `glab`: finding the executable, the fixed
// environment that keeps them from prompting or colouring, and running them with optional
// input or for the beginning of their answer only.
//
// Every run is synchronous on the calling thread, has a deadline and a bound on what it keeps of
// the client's answer, and reaps the client on every path. Children start without a controlling terminal, in a process
// group of their own.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "process/process.h"

namespace orv::tool {

using EnvPair = std::pair<std::string_view, std::string_view>;

// The fixed description of one client.
struct Spec {
    std::string_view program;      // looked up on the search path when no path is configured
    std::string_view name;         // display name for messages
    std::string_view setting;      // the configuration key holding the executable's path
    std::span<const EnvPair> env;  // set for every run, in this order
};

namespace detail {
inline constexpr std::array<EnvPair, 2> gh_env{{{"GH_PROMPT_DISABLED", "1"}, {"NO_COLOR", "1"}}};
inline constexpr std::array<EnvPair, 3> glab_env{
    {{"GLAB_NO_PROMPT", "1"}, {"NO_COLOR", "1"}, {"GLAB_CHECK_UPDATE", "false"}}};
}  // namespace detail

inline constexpr Spec GH{"gh", "GitHub CLI", "gh-path", detail::gh_env};
inline constexpr Spec GLAB{"glab", "GitLab CLI", "glab-path", detail::glab_env};

// How long one client run may take before it is killed. Generous, as checking out a request
// fetches from the network, but bounded so a client stuck on something never holds a task.
inline constexpr std::chrono::seconds run_deadline{300};

// What a run takes of a client's answer: a client that writes more standard output than this is
// stopped, so a runaway answer cannot fill the memory, and the run fails without keeping any of it.
inline constexpr std::size_t answer_limit = std::size_t{256} << 20;
// How much of a client's standard error a failure may quote.
inline constexpr std::size_t error_kept = std::size_t{64} << 10;

// A configured client.
struct Tool {
    std::optional<std::string> path;  // absent or empty: look `program` up on the search path
    const Spec* spec = nullptr;       // &GH or &GLAB

    // The process to start, without arguments: executable, working directory, environment.
    [[nodiscard]] Result<process::Process> command(const std::filesystem::path& dir) const;
    // The same with the arguments appended.
    [[nodiscard]] Result<process::Process> command_with(const std::filesystem::path& dir,
                                                        const std::vector<std::string>& args) const;

    // The client's standard output as text. `input`, when given (even empty), is fed on a pipe.
    // At most `answer_limit` bytes are taken, and the first `error_kept` bytes of standard error.
    [[nodiscard]] Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                          std::optional<std::string_view> input = std::nullopt,
                                          std::chrono::milliseconds deadline = run_deadline) const;

    // At most `limit` bytes of the client's standard output; the client is killed as soon as
    // it has written them.
    [[nodiscard]] Result<std::string> run_prefix(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                                 std::size_t limit,
                                                 std::chrono::milliseconds deadline = run_deadline) const;

    friend bool operator==(const Tool&, const Tool&) = default;
};

// The parts of `Tool::command` that depend only on their arguments, so that the rules can be
// checked without a real home folder.
//
// The executable: the configured path, "~/" taken from `home`, which must then be absolute;
// or the program's name when no path is configured.
[[nodiscard]] Result<std::string> executable(const Tool& tool, const std::optional<std::filesystem::path>& home);
// The child's search path: `inherited` (or the default when unset) with the usual tool folders
// and the home folder's ".local/bin" appended when missing.
[[nodiscard]] Result<std::string> search_path(std::optional<std::string_view> inherited,
                                              const std::optional<std::filesystem::path>& home);

// The user's home folder as the operating system knows it: HOME, else the password database.
std::optional<std::filesystem::path> home_dir();

// A client's standard error as one line: lines trimmed, empty ones and a bare "error" dropped,
// the rest joined with spaces; "failed" when nothing is left.
std::string error_message(std::string_view err);

}  // namespace orv::tool
