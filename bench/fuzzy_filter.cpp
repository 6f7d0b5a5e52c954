// The finder's filter as a process of its own, to be timed whole against a peer's: reads a
// listing of paths on standard input, one a line, keeps them as the project index keeps its files,
// filters them for the query as the finder does and prints every match, best first, one a line
// (after its score with --scores, to look into a ranking).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/picker/filter.h"

namespace {

// All of standard input, in one read when it is a file.
std::string read_input()
{
    struct stat status {};
    const bool file = ::fstat(0, &status) == 0 && S_ISREG(status.st_mode);
    std::string input(file ? static_cast<std::size_t>(status.st_size) + 1 : std::size_t{1} << 16, '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == input.size())
            input.resize(input.size() * 2);
        const auto got = ::read(0, input.data() + size, input.size() - size);
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    input.resize(size);
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool scores = argc == 3 && std::string_view(argv[1]) == "--scores";
    if (argc != 2 && !scores) {
        std::fprintf(stderr, "usage: %s [--scores] QUERY < LISTING\n", argv[0]);
        return 2;
    }
    const std::string listing = read_input();
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1);
    for (std::size_t at = 0; at < listing.size();) {
        const auto end = std::min(listing.find('\n', at), listing.size());
        paths.emplace_back(std::string_view(listing).substr(at, end - at));
        at = end + 1;
    }
    const auto matches = orv::workspace::picker::filter_labels(paths, argv[argc - 1]);
    std::size_t bytes = 0;
    for (const auto& match : matches)
        bytes += paths[match.item_index].size() + 1 + (scores ? 12 : 0);
    std::string out;
    out.reserve(bytes);
    for (const auto& match : matches) {
        if (scores)
            out += std::to_string(match.score) + '\t';
        out += paths[match.item_index];
        out += '\n';
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
    // A process that ends frees nothing by hand: the peer's does not either.
    std::_Exit(written ? 0 : 1);
}
