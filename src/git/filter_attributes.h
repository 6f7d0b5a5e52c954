#pragma once
// Whether any tracked file of a work tree has the git attribute "filter" set. The isolated
// status carries no filter drivers, so for such a work tree it would report wrong changes and is
// skipped instead.
//
// Answers are cached per work tree in one process-wide map. An answer stays valid while none of
// the files it rests on (the index, every configuration and attribute file git could read) has
// changed on disk, judged by stat stamps, and for at most five minutes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"

namespace orv::git {

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// The stat stamp of one file, symbolic links followed.
struct MetadataStamp {
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<FileTime> modified;
    friend bool operator==(const MetadataStamp&, const MetadataStamp&) = default;
};

// A path and its stamp when it was taken; a missing file has none.
struct StampedFile {
    std::filesystem::path path;
    std::optional<MetadataStamp> stamp;
    friend bool operator==(const StampedFile&, const StampedFile&) = default;
};

// One cached answer.
struct FilterUseCache {
    std::filesystem::path index_path;
    std::optional<MetadataStamp> index_stamp;
    std::vector<StampedFile> stamped_files;
    std::chrono::steady_clock::time_point stored_at;
    bool uses_filters = false;
};

// The answer of one scan and the ".gitattributes" files it rests on.
struct FilterScan {
    bool uses_filters = false;
    std::vector<StampedFile> attribute_files;
};

inline constexpr std::size_t filter_cache_capacity = 32;
inline constexpr std::chrono::seconds filter_cache_lifetime{300};

[[nodiscard]] Result<bool> has_filtered_files(const std::filesystem::path& worktree);
[[nodiscard]] Result<FilterScan> scan_filtered_files(const std::filesystem::path& worktree);

// Every configuration file git reports having loaded in the work tree and every file named by an
// include directive, ordered by path.
[[nodiscard]] Result<std::vector<std::filesystem::path>> loaded_git_config_files(const std::filesystem::path& worktree);

// The file behind an origin as git prints it ("file:..."); absent for standard input, the
// command line or a blob.
std::optional<std::filesystem::path> config_origin_path(const std::filesystem::path& base, std::string_view origin);

std::optional<MetadataStamp> metadata_stamp(const std::filesystem::path& path);

// Drops the cached answers of every work tree inside `path` and of the one that holds it.
void invalidate_status_cache(const std::filesystem::path& path);

// The monotonic clock the cache reads; tests replace it to age entries without waiting. A null
// function restores the real clock.
using CacheClock = std::chrono::steady_clock::time_point (*)();
void set_filter_cache_clock(CacheClock clock);

} // namespace orv::git
