#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "editor/file_window.h"
#include "recovery.h"

namespace {

constexpr std::string_view usage =
    "Usage: orv [--version] [--help] [PATH...]\n"
    "\n"
    "  PATH       open each file in a window of its own\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

} // namespace

int main(int argc, char** argv)
{
    orv::log::init();
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            std::printf("orv %s\n", ORV_VERSION);
            return 0;
        }
        if (argument == "--help") {
            std::fputs(usage.data(), stdout);
            return 0;
        }
        if (argument.starts_with("--")) {
            std::fprintf(stderr, "orv: unknown option %s\n", argv[i]);
            std::fputs(usage.data(), stderr);
            return 2;
        }
        paths.emplace_back(argument);
    }
    if (paths.empty()) {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    return orv::editor::run_file_windows(argc, argv, paths, [](const std::filesystem::path& path) {
        return orv::editor::RecoveryIdentity{orv::recovery::key_for(path), orv::recovery::new_owner()};
    });
}
