#include <cstdio>
#include <string_view>

#include "base/log.h"

namespace {

constexpr std::string_view usage =
    "Usage: orv [--version] [--help]\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

} // namespace

int main(int argc, char** argv)
{
    orv::log::init();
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
    }
    std::fputs(usage.data(), stdout);
    return 0;
}
