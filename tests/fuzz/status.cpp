// What git and a work tree say about changes: the NUL-separated porcelain status records, the
// origins of configuration files as git lists them, and the ".git" and "commondir" files that
// point at a git directory. The input is split at its first 0xFF byte: status output before it,
// the text of both pointer files after it.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/command.h"
#include "git/filter_attributes.h"
#include "git/status.h"
#include "support/temp_dir.h"

namespace {

using namespace orv::git;

void write(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const orv::test::TempDir folder;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\xFF');
    const auto output = input.substr(0, split);
    const auto pointer = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto records = nul_records(output);
    for (const auto record : records)
        orv::verify(!record.empty() && record.find('\0') == std::string_view::npos, "a record is one non-empty field");
    if (const auto entries = parse_status(output)) {
        orv::verify(entries->size() <= records.size(), "at most one entry per record");
        for (const auto& entry : *entries)
            orv::verify(!entry.path.empty(), "an entry names a path");
    }
    for (const auto record : records)
        config_origin_path(folder.path(), record);

    const auto worktree = folder.path() / "worktree";
    const auto git_dir = folder.path() / "git";
    std::filesystem::create_directories(worktree);
    std::filesystem::create_directories(git_dir);
    write(worktree / ".git", pointer);
    write(git_dir / "commondir", pointer);
    repository_git_dir(worktree);
    common_git_dir(git_dir);
    return 0;
}
