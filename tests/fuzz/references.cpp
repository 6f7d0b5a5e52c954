// Pasted text such as a stack trace or compiler output: the file references found in it, and
// their resolution against a project whose one file holds the same text, previews included.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "support/temp_dir.h"
#include "workspace/trace_view/references.h"
#include "workspace/trace_view/resolve.h"

namespace {

using namespace orv;
using namespace orv::workspace::trace_view;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const test::TempDir root;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto refs = parse_references(text);
    verify(refs.size() <= max_references, "at most the limit of references");
    std::set<std::tuple<std::string, std::uint64_t, std::optional<std::uint64_t>>> seen;
    for (const auto& ref : refs) {
        verify(!ref.path.empty() && !ref.path.ends_with('.'), "a reference's path is not empty and ends in no dot");
        verify(ref.line > 0 && (!ref.col || *ref.col > 0), "a reference's line and column count from 1");
        verify(seen.insert({ref.path, ref.line, ref.col}).second, "each reference once");
    }

    // Only references that stay inside the project are resolved: others could name a device or a
    // pipe elsewhere that a read would wait on.
    std::erase_if(refs, [](const RawRef& ref) {
        return ref.path.starts_with('/') || ref.path.starts_with('~') || ref.path.find("..") != std::string::npos;
    });
    std::ofstream(root.path() / "trace.txt", std::ios::binary | std::ios::trunc) << text;
    const std::uint64_t line = 1 + size % 64;
    refs.push_back(RawRef{"trace.txt", line, std::nullopt});
    const std::vector<std::string> files{"trace.txt"};
    const auto locations = resolve_all(root.path(), files, std::move(refs), ResolveEnvironment{});
    for (const auto& location : locations)
        for (const auto& preview : location.preview)
            verify(preview.number > 0 && preview.text.find('\n') == std::string::npos,
                   "a preview line is numbered from 1 and holds no line break");
    return 0;
}
