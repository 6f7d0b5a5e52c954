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
#include <string>
#include <string_view>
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

// One setting as git lists it: its origin as git prints it ("file:...", "command line:"), its
// name in git's canonical case, and its value, absent for a bare key.
struct ConfigEntry {
    std::string origin;
    std::string name;
    std::optional<std::string> value;
};

// Every setting git loads in a work tree, in git's order, and the files that
// `loaded_git_config_files` names, read with one git process.
struct ConfigList {
    std::vector<ConfigEntry> entries;
    std::vector<std::filesystem::path> files;
};

// The files that can give a tracked file an attribute, as a computation of the answer finds
// them before it asks git; `from_index` when git reads one of them from the index instead, and
// `from_tree` when a setting or the environment points git at the attributes of a tree.
struct AttributeSources {
    std::vector<std::filesystem::path> files;
    bool from_index = false;
    bool from_tree = false;
};

// What a computation of the answer has read so far, for a caller that needs it too: the
// configuration as soon as git has listed it, then the sources. Each is heard of once, while the
// answer is still being computed (never for a cached answer or a work tree without a git
// directory).
struct AnswerWatch {
    std::function<void(const ConfigList&)> config;
    std::function<void(const AttributeSources&)> sources;
};

[[nodiscard]] Result<bool> has_filtered_files(const std::filesystem::path& worktree, const AnswerWatch& watch = {});
[[nodiscard]] Result<FilterScan> scan_filtered_files(const std::filesystem::path& worktree);

// The cached answer while it is fresh; starts no process.
std::optional<bool> cached_filter_answer(const std::filesystem::path& worktree);

// Whether any of the sources, as they are now, could set the attribute: a cheap over-estimate
// that reads the files and starts no process.
bool may_set_filters(const AttributeSources& sources);

// Whether any of the sources is there at all; when none is, no file has an attribute and git is
// not asked about them.
bool has_attribute_source(const AttributeSources& sources);

// Every configuration file git reports having loaded in the work tree and every file named by an
// include directive, ordered by path.
[[nodiscard]] Result<std::vector<std::filesystem::path>> loaded_git_config_files(const std::filesystem::path& worktree);

// The configuration of a work tree as git lists it, with the files behind it.
[[nodiscard]] Result<ConfigList> read_config_list(const std::filesystem::path& worktree);

// The last value of the path setting `name` (lower case), expanded as git expands it; absent when
// it is unset or empty. A bare key fails.
[[nodiscard]] Result<std::optional<std::string>> config_path(const std::filesystem::path& worktree,
                                                             const ConfigList& list, std::string_view name);

// A path setting's value expanded as git expands it ("~/", "~user/", "%(prefix)/"); the common
// "~/" is done here, the rest by git. A failure carries git's reason alone.
[[nodiscard]] Result<std::string> expand_config_path(const std::filesystem::path& worktree, std::string_view raw);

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
