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

struct WalkOptions {
    std::size_t threads = 0;  // 0: walk_threads()
    std::size_t limit = index_limit;
};
struct Walk {
    std::vector<std::string> files;
    bool stopped = false;  // the list passed the limit before the walk was done
};
// build_index's walk, on several threads: folders are read in parallel and their files put
// together in the one-thread walk's depth-first order, so the same files survive the cap as if
// one thread had walked alone.
Walk walk(const std::filesystem::path& root, WalkOptions options = {});

// The threads a walk starts by default.
std::size_t walk_threads();

}  // namespace orv::workspace::project
