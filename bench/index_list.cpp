// Prints the project file index of a folder, one path a line: the index walk as a whole process,
// timed beside another program that lists the same folder.
#include <cstdio>
#include <string>

#include "workspace/project/project.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string out;
    for (const auto& file : orv::workspace::project::build_index(argv[1])) {
        out += file;
        out += '\n';
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
