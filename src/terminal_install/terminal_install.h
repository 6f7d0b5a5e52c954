#pragma once
// Installs the terminal command: a launcher script at ~/.local/bin/orv that runs the program, a
// marked block in the login shell's startup files that puts ~/.local/bin on the search path, and,
// for the desktop, an orv.desktop entry starting the launcher and the program's icon. The facts
// are gathered on the main thread (`prepare`); the work runs in the background (`Install::run`)
// and is undone on failure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::terminal_install {

inline constexpr std::string_view launcher_header = "#!/bin/sh\n# Installed by Orv: terminal launcher v1\n";
inline constexpr std::string_view posix_block =
    "\n# Orv terminal command\ncase \"$PATH\" in\n  \"$HOME/.local/bin\"|\"$HOME/.local/bin:\"*) ;;\n"
    "  *) export PATH=\"$HOME/.local/bin:$PATH\" ;;\nesac\n";
inline constexpr std::string_view fish_block =
    "\n# Orv terminal command\nif test \"$PATH[1]\" != \"$HOME/.local/bin\"\n    set -gx PATH \"$HOME/.local/bin\" "
    "$PATH\nend\n";
inline constexpr std::string_view zsh_probe_script =
    "[[ -o RCS ]] || exit 77; [[ -o SOURCE_TRACE && $PS4 == '__ORV_STARTUP__%e:%N__' ]] || exit 78; "
    "printf '\\0ORV_CONFIG\\0%s\\0' \"${ZDOTDIR:-$HOME}\"";
inline constexpr std::string_view zsh_trace_prompt = "__ORV_STARTUP__%e:%N__";
// The line of a desktop entry that marks it as this command's.
inline constexpr std::string_view desktop_marker = "X-Orv-Installed=terminal-launcher-v1";

struct ProfileEntry {
    std::filesystem::path path;
    std::string_view block;
};

struct Install {
    std::filesystem::path home;
    std::filesystem::path application;
    std::string shell;
    std::filesystem::path config_home;
    std::optional<std::string> zdotdir;
    // Where desktop entries and icons go: XDG_DATA_HOME, else ~/.local/share.
    std::filesystem::path data_home;
    std::string icon_png;  // empty: no icon is installed
    // How long the zsh probe may take; five seconds outside tests.
    std::chrono::milliseconds probe_limit{5000};

    // The launcher's path on success.
    [[nodiscard]] Result<std::filesystem::path> run() const;
    // Appends the blocks, then moves the launcher (and the desktop files) into place; on a failure
    // undoes what it did, leaving alone files that someone else changed meanwhile.
    [[nodiscard]] Result<void> update_profiles(const std::vector<ProfileEntry>& entries,
                                               const std::filesystem::path& temporary_launcher,
                                               const std::filesystem::path& launcher) const;
    // The startup file zsh reads for the option ("-i" or "-li") and file name (".zshrc", ".zlogin").
    [[nodiscard]] Result<std::filesystem::path> zsh_probe(std::string_view option, std::string_view name) const;
};

[[nodiscard]] Result<Install> prepare();

// The path quoted for sh: single quotes, each ' written as '\''.
std::string shell_quoted(std::string_view path);
std::string launcher_body(const std::filesystem::path& application);
// The desktop entry's text for a launcher at that path.
std::string desktop_entry(const std::filesystem::path& launcher);
// A path as one argument of a desktop entry's Exec key.
std::string desktop_exec_argument(std::string_view path);

}  // namespace orv::terminal_install
