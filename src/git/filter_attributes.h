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
#include <functional>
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

// The files that can give a tracked file an attribute, as a computation of the answer finds
// them before it asks git; `from_index` when git reads one of them from the index instead.
struct AttributeSources {
    std::vector<std::filesystem::path> files;
    bool from_index = false;
    // The configuration files git loaded, as the same computation listed them just before
    // (`loaded_git_config_files`), for a caller that needs that list too.
    std::vector<std::filesystem::path> config_files;
};
using SourcesSeen = std::function<void(const AttributeSources&)>;

// `seen`, when given, hears of the sources once, while the answer is still being computed (never
// for a cached answer or a work tree without a git directory).
[[nodiscard]] Result<bool> has_filtered_files(const std::filesystem::path& worktree, const SourcesSeen& seen = {});
[[nodiscard]] Result<FilterScan> scan_filtered_files(const std::filesystem::path& worktree);

// The cached answer while it is fresh; starts no process.
std::optional<bool> cached_filter_answer(const std::filesystem::path& worktree);

// Whether any of the sources, as they are now, could set the attribute: a cheap over-estimate
// that reads the files and starts no process.
bool may_set_filters(const AttributeSources& sources);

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

}  // namespace orv::git
