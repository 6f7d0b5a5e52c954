// The main of a harness outside libFuzzer: runs every file of the folders (or the files) named
// on the command line through the harness once, so the seed corpora are replayed as tests.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            inputs.push_back(path);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            if (entry.is_regular_file(error))
                inputs.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.message().c_str());
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const auto& input : inputs) {
        const auto bytes = orv::files::read_all(input);
        if (!bytes) {
            std::fprintf(stderr, "%s: %s\n", input.c_str(), bytes.error().message.c_str());
            return 1;
        }
        std::fprintf(stderr, "replaying %s\n", input.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
