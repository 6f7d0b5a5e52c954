#pragma once
// What Orv needs to know to run the code-host command-line tools: which program, under which
// setting, with which environment, and whether the user pinned the kind of code host.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::forge {

enum class Kind { GitHub, GitLab };

struct EnvVar {
    std::string_view name;
    std::string_view value;
};

// A command-line tool as Orv runs it; the two instances are constants.
struct Tool {
    std::string_view program;
    std::string_view label;
    std::string_view setting;  // the configuration key that may name its path
    std::span<const EnvVar> environment;  // set for every run, so the tool never prompts
};

namespace detail {
inline constexpr std::array<EnvVar, 2> gh_environment{{{"GH_PROMPT_DISABLED", "1"}, {"NO_COLOR", "1"}}};
inline constexpr std::array<EnvVar, 3> glab_environment{
    {{"GLAB_NO_PROMPT", "1"}, {"NO_COLOR", "1"}, {"GLAB_CHECK_UPDATE", "false"}}};
} // namespace detail

inline constexpr Tool GH{"gh", "GitHub CLI", "gh-path", detail::gh_environment};
inline constexpr Tool GLAB{"glab", "GitLab CLI", "glab-path", detail::glab_environment};

// One tool with the path the user configured for it. An absent or empty path means "search for
// the program"; the runner decides what a configured path means.
struct ToolEntry {
    std::optional<std::string> path;
    const Tool* tool = nullptr;  // GH or GLAB
};

struct Clis {
    ToolEntry gh;
    ToolEntry glab;
    std::optional<Kind> kind;  // pinned by the configuration; else guessed from the remote
};

} // namespace orv::forge
