#include "git/filter_attributes.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "git/command.h"
#include "git/repository.h"
#include "git/status.h"
#include "process/process.h"

namespace orv::git {

namespace {

std::atomic<CacheClock> cache_clock{nullptr};

std::chrono::steady_clock::time_point now()
{
    const auto clock = cache_clock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

struct FilterCacheMap {
    std::mutex mutex;
    std::map<std::filesystem::path, FilterUseCache> entries;
};

// The process-wide cache of answers, keyed by the canonical work tree.
FilterCacheMap& filter_use_cache()
{
    static FilterCacheMap cache;
    return cache;
}

// The cache's lock, or an unowned lock when the mutex cannot be taken; callers then act as if
// nothing were cached.
std::unique_lock<std::mutex> lock_cache()
{
    auto& cache = filter_use_cache();
    try {
        return std::unique_lock(cache.mutex);
    } catch (const std::system_error&) {
        return std::unique_lock<std::mutex>();
    }
}

bool exited_with(const process::Output& output, int code)
{
    return output.status == process::ExitStatus{process::ExitStatus::Kind::Exited, code};
}

bool matches(const std::vector<StampedFile>& files)
{
    for (const auto& file : files)
        if (metadata_stamp(file.path) != file.stamp)
            return false;
    return true;
}

bool fresh(const FilterUseCache& entry)
{
    const auto age = now() - entry.stored_at;
    if (age >= filter_cache_lifetime)
        return false;
    return metadata_stamp(entry.index_path) == entry.index_stamp && matches(entry.stamped_files);
}

std::optional<bool> cached_answer(const std::filesystem::path& key)
{
    const auto lock = lock_cache();
    if (!lock.owns_lock())
        return std::nullopt;
    const auto& entries = filter_use_cache().entries;
    const auto found = entries.find(key);
    if (found == entries.end() || !fresh(found->second))
        return std::nullopt;
    return found->second.uses_filters;
}

void store(const std::filesystem::path& key, FilterUseCache entry)
{
    const auto lock = lock_cache();
    if (!lock.owns_lock())
        return;
    auto& entries = filter_use_cache().entries;
    if (!entries.contains(key) && entries.size() >= filter_cache_capacity) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.stored_at < oldest->second.stored_at)
                oldest = it;
        entries.erase(oldest);
    }
    entry.stored_at = now();
    entries.insert_or_assign(key, std::move(entry));
}

std::optional<std::filesystem::path> env_path(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> attributes_file_setting(const std::filesystem::path& worktree)
{
    const auto output = read_output(worktree, {"config", "--path", "--get", "core.attributesFile"});
    if (!output || !output->status.success())
        return std::nullopt;
    const std::filesystem::path value(std::string(trim_white_space(to_utf8_lossy(output->out))));
    return value.is_absolute() ? value : worktree / value;
}

// Every file besides the index that can change what git reads as configuration or attributes.
std::set<std::filesystem::path> watched_files(const std::filesystem::path& worktree,
                                              const std::filesystem::path& git_dir,
                                              const std::vector<std::filesystem::path>& loaded)
{
    std::set<std::filesystem::path> files(loaded.begin(), loaded.end());
    files.insert(worktree / ".gitattributes");
    const auto common = common_git_dir(git_dir);
    files.insert(git_dir / "HEAD");
    for (const auto& dir : {git_dir, common})
        for (const char* name : {"config", "config.worktree", "info/attributes"})
            files.insert(dir / name);
    if (const auto home = env_path("HOME"))
        for (const char* name : {".gitconfig", ".gitattributes", ".config/git/config", ".config/git/attributes"})
            files.insert(*home / name);
    if (const auto xdg = env_path("XDG_CONFIG_HOME"))
        for (const char* name : {"git/config", "git/attributes"})
            files.insert(*xdg / name);
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"})
        if (const auto path = env_path(name))
            files.insert(*path);
    files.insert("/etc/gitconfig");
    files.insert("/etc/gitattributes");
    if (const auto attributes = attributes_file_setting(worktree))
        files.insert(*attributes);
    return files;
}

std::vector<StampedFile> stamp_all(const std::set<std::filesystem::path>& paths)
{
    std::vector<StampedFile> stamped;
    stamped.reserve(paths.size());
    for (const auto& path : paths)
        stamped.push_back({path, metadata_stamp(path)});
    return stamped;
}

enum class Attempt { Stable, Unstable };

struct AttemptResult {
    Attempt attempt = Attempt::Unstable;
    FilterUseCache entry;
};

Result<AttemptResult> attempt(const std::filesystem::path& worktree, const std::filesystem::path& git_dir)
{
    FilterUseCache entry;
    entry.index_path = git_dir / "index";
    entry.index_stamp = metadata_stamp(entry.index_path);
    const auto loaded = loaded_git_config_files(worktree);
    if (!loaded)
        return tl::unexpected(loaded.error());
    const auto watched = watched_files(worktree, git_dir, *loaded);
    entry.stamped_files = stamp_all(watched);
    auto scan = scan_filtered_files(worktree);
    if (!scan)
        return tl::unexpected(scan.error());
    for (auto& file : scan->attribute_files)
        if (!watched.contains(file.path))
            entry.stamped_files.push_back(std::move(file));
    entry.uses_filters = scan->uses_filters;
    const auto again = loaded_git_config_files(worktree);
    if (!again)
        return tl::unexpected(again.error());
    const bool stable = *again == *loaded && metadata_stamp(entry.index_path) == entry.index_stamp &&
                        matches(entry.stamped_files);
    return AttemptResult{stable ? Attempt::Stable : Attempt::Unstable, std::move(entry)};
}

// Whether one path lies inside the other, judged component by component.
bool nested(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto parts = [](const std::filesystem::path& path) {
        std::vector<std::filesystem::path> kept;
        for (const auto& part : path)
            if (!part.empty() && part != ".")
                kept.push_back(part);
        return kept;
    };
    const auto pa = parts(a);
    const auto pb = parts(b);
    const auto n = std::min(pa.size(), pb.size());
    return std::equal(pa.begin(), pa.begin() + static_cast<std::ptrdiff_t>(n), pb.begin());
}

std::filesystem::path from_bytes(std::string_view bytes) { return std::filesystem::path(std::string(bytes)); }

} // namespace

void set_filter_cache_clock(CacheClock clock) { cache_clock.store(clock); }

std::optional<MetadataStamp> metadata_stamp(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    MetadataStamp stamp;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.modified = FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                              static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    return stamp;
}

std::optional<std::filesystem::path> config_origin_path(const std::filesystem::path& base, std::string_view origin)
{
    if (!origin.starts_with("file:"))
        return std::nullopt;
    const auto rest = from_bytes(origin.substr(5));
    return canonical_or_self(rest.string().starts_with('/') ? rest : base / rest);
}

Result<std::vector<std::filesystem::path>> loaded_git_config_files(const std::filesystem::path& worktree)
{
    std::set<std::filesystem::path> files;
    const auto listed = read_output(worktree, {"config", "--show-origin", "--null", "--path", "--list"});
    if (!listed)
        return tl::unexpected(listed.error());
    if (!listed->status.success())
        return fail(fmt::format("could not inspect Git config origins: {}", command::trimmed_err(*listed)));
    const auto parts = nul_records(listed->out);
    if (parts.size() % 2 != 0)
        return fail("unexpected Git config origin output");
    for (std::size_t i = 0; i < parts.size(); i += 2)
        if (auto path = config_origin_path(worktree, parts[i]))
            files.insert(std::move(*path));

    const auto includes = read_output(worktree, {"config", "--show-origin", "--null", "--path", "--get-regexp",
                                               "^(include\\.path|includeif\\..*\\.path)$"});
    if (!includes)
        return tl::unexpected(includes.error());
    if (!includes->status.success() && !exited_with(*includes, 1))
        return fail(fmt::format("could not inspect Git config includes: {}", command::trimmed_err(*includes)));
    const auto directives = includes->status.success() ? nul_records(includes->out) : std::vector<std::string_view>();
    if (directives.size() % 2 != 0)
        return fail("unexpected Git config include output");
    for (std::size_t i = 0; i < directives.size(); i += 2) {
        const auto newline = directives[i + 1].find('\n');
        if (newline == std::string_view::npos)
            continue;
        const auto value = from_bytes(directives[i + 1].substr(newline + 1));
        if (value.string().starts_with('/')) {
            files.insert(canonical_or_self(value));
            continue;
        }
        const auto holder = config_origin_path(worktree, directives[i]);
        const auto base = holder && holder->has_parent_path() ? holder->parent_path() : worktree;
        files.insert(canonical_or_self(base / value));
    }
    return std::vector<std::filesystem::path>(files.begin(), files.end());
}

Result<FilterScan> scan_filtered_files(const std::filesystem::path& worktree)
{
    const auto listed = read_output(worktree, {"ls-files", "-z"});
    if (!listed)
        return tl::unexpected(listed.error());
    if (!listed->status.success())
        return fail(fmt::format("git ls-files: {}", command::trimmed_err(*listed)));

    std::set<std::filesystem::path> attribute_files{worktree / ".gitattributes"};
    std::set<std::string_view> folders;
    for (const auto path : nul_records(listed->out)) {
        auto slash = path.rfind('/');
        while (slash != std::string_view::npos && slash > 0) {
            const auto folder = path.substr(0, slash);
            if (!folders.insert(folder).second)
                break; // its own parents are in already
            slash = folder.rfind('/');
        }
    }
    for (const auto folder : folders)
        attribute_files.insert(worktree / from_bytes(folder) / ".gitattributes");
    FilterScan scan;
    scan.attribute_files = stamp_all(attribute_files);
    if (listed->out.empty())
        return scan;

    const auto checked = read_output(worktree, {"check-attr", "-z", "--stdin", "filter"}, listed->out);
    if (!checked)
        return tl::unexpected(checked.error());
    if (!checked->status.success())
        return fail(fmt::format("git check-attr: {}", command::trimmed_err(*checked)));
    const auto parts = nul_records(checked->out);
    if (parts.size() % 3 != 0)
        return fail("unexpected git check-attr output");
    for (std::size_t i = 2; i < parts.size(); i += 3)
        if (parts[i] != "unspecified" && parts[i] != "unset")
            scan.uses_filters = true;
    return scan;
}

Result<bool> has_filtered_files(const std::filesystem::path& worktree)
{
    const auto key = canonical_or_self(worktree);
    if (const auto cached = cached_answer(key))
        return *cached;
    const auto git_dir = repository_git_dir(worktree);
    if (!git_dir) {
        const auto scan = scan_filtered_files(worktree);
        if (!scan)
            return tl::unexpected(scan.error());
        return scan->uses_filters;
    }
    for (int round = 0; round < 2; ++round) {
        auto result = attempt(worktree, *git_dir);
        if (!result)
            return tl::unexpected(result.error());
        if (result->attempt == Attempt::Stable) {
            const bool answer = result->entry.uses_filters;
            store(key, std::move(result->entry));
            return answer;
        }
    }
    // The work tree kept changing under both scans: skipping status is the safe answer.
    return true;
}

void invalidate_status_cache(const std::filesystem::path& path)
{
    const auto target = canonical_or_self(path);
    const auto lock = lock_cache();
    if (!lock.owns_lock())
        return;
    std::erase_if(filter_use_cache().entries, [&](const auto& entry) { return nested(entry.first, target); });
}

} // namespace orv::git
