#pragma once
// A window's list of every file under its project root, walked with the project's ignore files
// and replaced whole, never edited: views share one list by reference.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orv::workspace::project {

using Files = std::shared_ptr<const std::vector<std::string>>;

// The walk stops once it holds more than this many paths.
constexpr std::size_t index_limit = 200'000;

struct ProjectIndex {
    Files files;  // relative to the root, byte-wise sorted
    std::chrono::steady_clock::time_point built_at;

    static ProjectIndex empty();
};

// Every regular file below the root, relative to it ("/"-joined, invalid UTF-8 as U+FFFD),
// byte-wise sorted; ".git", "target" and "node_modules" are never entered, links never
// followed, and what cannot be read is left out. Blocks: run it in the background.
std::vector<std::string> build_index(const std::filesystem::path& root);

}  // namespace orv::workspace::project
