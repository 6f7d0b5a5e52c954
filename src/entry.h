#pragma once
// The life of a process up to the running application: the options that end it at once, the
// first open request, and whether it forwards that request, starts a detached Orv, or runs.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "instance/open_request.h"
#include "updater/release/release.h"

namespace orv {

// The process entry; its result is the exit status.
int main(int argc, char** argv);

namespace entry {

inline constexpr std::string_view usage =
    "orv [paths...]\n"
    "\n"
    "  A directory opens as the project and files open as tabs. Without paths the\n"
    "  window starts with no folder. Reuses a running Orv and returns to the shell.\n"
    "\n"
    "  --foreground                  keep the editor attached to the terminal\n"
    "  --init-config                 write ~/.config/orv/config.toml with documented defaults\n"
    "  --zemlang-visible-tests   show native Zemlang cases in an isolated window\n"
    "  --version                     print the version\n";

inline const std::string version_line = "Orv " + std::string(updater::release::program_version) + "\n";

// The command line parted into Orv's options, each followed by its value where it takes one,
// and the paths. "--" ends the options; any other argument that starts with "-" and is no
// option fails with "unknown option '{}'".
struct Arguments {
    std::vector<std::string> options;
    std::vector<std::string> paths;
    friend bool operator==(const Arguments&, const Arguments&) = default;
};
[[nodiscard]] Result<Arguments> parse_arguments(const std::vector<std::string>& arguments);

enum class Probe { Delivered, NoneRunning };
// A start from a shell asks the running Orv to open its request. A desktop start retries a
// failing probe for `retry_for` and then starts an Orv of its own for the request.
[[nodiscard]] Result<Probe> probe_from_shell(const std::filesystem::path& runtime, const instance::OpenRequest& first,
                                             bool from_desktop, std::chrono::milliseconds retry_for);

}  // namespace entry

}  // namespace orv
