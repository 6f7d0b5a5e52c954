// orv-parsergen: reads grammar JSON (from dsl.js) and writes parser.c and node-types.json.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "files/io.h"
#include "render.h"

namespace {

using namespace orv;
using namespace orv::parsergen;

Result<void> write_file(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps "\n" as a single byte on Windows too, so the output is the same on each
    // platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Flushing here brings out errors in the buffered tail, such as a full disk; the destructor
    // would drop them silently.
    if (!out || !(out << text) || !out.flush())
        return fail("cannot write " + path.string());
    return {};
}

// The output folder is touched only after generation succeeds, so a bad grammar leaves earlier
// results as they were.
Result<void> generate(const std::filesystem::path& grammar_path, const std::filesystem::path& out_dir)
{
    auto text = with_context(files::read_all(grammar_path), "cannot read " + grammar_path.string());
    if (!text)
        return tl::unexpected(text.error());
    auto output = generate_from_json(*text);
    if (!output)
        return tl::unexpected(output.error());
    std::error_code error;
    std::filesystem::create_directories(out_dir, error);
    // An existing folder also makes the call return false, so only the error code tells failure.
    if (error)
        return fail("cannot create " + out_dir.string() + ": " + error.message());
    if (auto ok = write_file(out_dir / "parser.c", output->parser_c); !ok)
        return ok;
    return write_file(out_dir / "node-types.json", output->node_types_json);
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means wrong usage, 1 a failed run.
    if (argc != 3) {
        std::cerr << "usage: orv-parsergen <grammar.json> <output folder>\n";
        return 2;
    }
    auto result = generate(argv[1], argv[2]);
    if (!result) {
        std::cerr << argv[1] << ": " << result.error().message << "\n";
        return 1;
    }
    return 0;
}
