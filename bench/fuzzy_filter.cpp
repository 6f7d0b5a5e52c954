// The finder's filter as a process of its own, to be timed whole against a peer's: reads a
// listing of paths on standard input, one a line, keeps them as the project index keeps its files,
// filters them for the query as the finder does and prints every match, best first, one a line
// (after its score with --scores, to look into a ranking).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/picker/filter.h"

int main(int argc, char** argv)
{
    const bool scores = argc == 3 && std::string_view(argv[1]) == "--scores";
    if (argc != 2 && !scores) {
        std::fprintf(stderr, "usage: %s [--scores] QUERY < LISTING\n", argv[0]);
        return 2;
    }
    std::string listing;
    char buffer[1 << 16];
    for (;;) {
        const auto got = ::read(0, buffer, sizeof buffer);
        if (got <= 0)
            break;
        listing.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < listing.size();) {
        auto end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        paths.emplace_back(std::string_view(listing).substr(at, end - at));
        at = end + 1;
    }
    const auto matches = orv::workspace::picker::filter_labels(paths, argv[argc - 1]);
    std::string out;
    for (const auto& match : matches) {
        if (scores)
            out += std::to_string(match.score) + '\t';
        out += paths[match.item_index];
        out += '\n';
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
