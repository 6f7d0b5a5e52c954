#pragma once
// Find in Project: searches every file of the project's file index on a pool of worker threads
// and returns a bounded, sorted list of hits. Keeps no state between calls and never writes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orv::workspace::project_search {

struct Match {
    std::filesystem::path path;  // the root joined with the relative path
    std::string relative_path;   // exactly as it stands in the file index
    std::string excerpt;         // the part of the hit's line that the list shows
    std::size_t line = 0;        // zero-based line in which the hit starts
    std::size_t highlight_start = 0;
    std::size_t highlight_end = 0;
    std::size_t start = 0;  // byte range of the hit in the file's normalised text
    std::size_t end = 0;
};

struct Results {
    std::vector<Match> matches;
    std::optional<std::string> error_text;  // the pattern did not compile
    std::size_t file_count = 0;
    bool truncated = false;
    std::size_t oversized_files = 0;  // over max_file_bytes, so not searched
};

struct QueryOptions {
    bool case_sensitive = false;
    bool whole_word = false;
    bool regex = false;
};

constexpr std::size_t max_file_bytes = 4 * 1024 * 1024;
constexpr std::size_t binary_probe_bytes = 8192;
constexpr std::size_t max_hits_per_file = 250;
constexpr std::size_t max_hits = 5000;
constexpr std::size_t max_workers = 16;

// Blocks until every worker has ended: run it off the main thread. A stop request (a newer
// search replaced this one) ends the workers early; what they found by then is returned.
[[nodiscard]] Results search(const std::filesystem::path& root, std::span<const std::string> files,
                             std::string_view query, QueryOptions options, std::stop_token stop = {});

// The number of workers a search starts for a long file list.
[[nodiscard]] std::size_t worker_count();

}  // namespace orv::workspace::project_search
