/*
 * Answers whether git's "filter" attribute is set for any tracked file of a work tree, and keeps
 * the answer per canonical work tree. has_filtered_files looks in the cache first; on a miss it
 * lets attempt list the configuration and the tracked files, stamp the files that could change the
 * answer, and ask git check-attr. An answer is stored only if the stamps still match once git is
 * done, and a stored one is given out only while it is young and its stamps still match. The cache
 * is shared between threads under one mutex, which is not held during a scan.
 */
#include "git/filter_attributes.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "files/io.h"
#include "files/paths.h"
#include "git/command.h"
#include "git/repository.h"
#include "git/status.h"
#include "process/process.h"

namespace orv::git {

namespace {

// Null stands for the steady clock. It is atomic because one thread may set it while another asks
// for the time.
std::atomic<CacheClock> cache_clock{nullptr};

std::chrono::steady_clock::time_point now()
{
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // stores null in between.
    const auto clock = cache_clock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

// `mutex` guards `entries`; take it through lock_cache before touching the map, and keep no
// reference to an entry after letting it go.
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

// A file that could not be looked up has an empty stamp, and two empty stamps are equal. So a file
// that was absent and still is counts as unchanged, while one that appears or vanishes does not
// match.
bool matches(const std::vector<StampedFile>& files)
{
    for (const auto& file : files)
        if (metadata_stamp(file.path) != file.stamp)
            return false;
    return true;
}

// The age is tested first as it needs no file system call. An entry exactly as old as the lifetime
// is already stale.
bool fresh(const FilterUseCache& entry)
{
    const auto age = now() - entry.stored_at;
    if (age >= filter_cache_lifetime)
        return false;
    return metadata_stamp(entry.index_path) == entry.index_stamp && matches(entry.stamped_files);
}

// An empty result means "not known" and must not be read as false. A stale entry stays in the map
// until store replaces or evicts it. The lock is held during the freshness check because that
// reads the entry in place.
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
    // Replacing an entry does not make the map grow, so only a new key in a full map pushes out
    // the entry stored longest ago. The capacity must be at least one, or there would be no entry
    // to erase.
    if (!entries.contains(key) && entries.size() >= filter_cache_capacity) {
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.stored_at < oldest->second.stored_at)
                oldest = it;
        entries.erase(oldest);
    }
    // The lifetime counts from here, not from the start of the scan that found the answer.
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

// A setting that is absent, empty or cannot be expanded gives nothing. With the work tree /repo,
// the value "attrs" gives /repo/attrs, and an absolute path is kept.
std::optional<std::filesystem::path> attributes_file_setting(const std::filesystem::path& worktree,
                                                             const ConfigList& config)
{
    const auto value = config_path(worktree, config, "core.attributesfile");
    if (!value || !*value)
        return std::nullopt;
    const std::filesystem::path path(std::string(trim_white_space(to_utf8_lossy(**value))));
    return path.is_absolute() ? path : worktree / path;
}

// Every file besides the index that can change what git reads as configuration or attributes.
std::set<std::filesystem::path> watched_files(const std::filesystem::path& worktree,
                                              const std::filesystem::path& git_dir,
                                              const std::vector<std::filesystem::path>& loaded,
                                              const std::optional<std::filesystem::path>& attributes)
{
    // Paths go in whether or not they exist: an absent one gets an empty stamp, which is how its
    // later creation is noticed.
    std::set<std::filesystem::path> files(loaded.begin(), loaded.end());
    files.insert(worktree / ".gitattributes");
    const auto common = common_git_dir(git_dir);
    // Switching branches rewrites HEAD, and that can turn an "onbranch" include of the
    // configuration on or off.
    files.insert(git_dir / "HEAD");
    // Where both directories are the same path, the set keeps one copy of each file.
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
    if (attributes)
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

std::filesystem::path from_bytes(std::string_view bytes) { return std::filesystem::path(std::string(bytes)); }

// Stable means that nothing stamped differed when the attempt ended; only then may its entry be
// stored.
enum class Attempt { Stable, Unstable };

struct AttemptResult {
    Attempt attempt = Attempt::Unstable;
    FilterUseCache entry;
};

// With "-z" git ends each path with a NUL and does not quote it, so any file name comes through
// byte for byte. Callers keep views into the returned text, which must outlive them.
Result<std::string> list_tracked(const std::filesystem::path& worktree)
{
    auto listed = read_output(worktree, {"ls-files", "-z"});
    if (!listed)
        return tl::unexpected(listed.error());
    if (!listed->status.success())
        return fail(fmt::format("git ls-files: {}", command::trimmed_err(*listed)));
    return std::move(listed->out);
}

// The ".gitattributes" of the top level and of every folder holding a tracked file, of `tracked`,
// the records git listed.
std::set<std::filesystem::path> folder_attribute_files(const std::filesystem::path& worktree,
                                                       const std::vector<std::string_view>& tracked)
{
    std::set<std::filesystem::path> attribute_files{worktree / ".gitattributes"};
    // These are views into the listed paths, so no folder name is copied until its full path is
    // built below.
    std::set<std::string_view> folders;
    // git lists the files of a folder one after another: only a change of folder needs the set.
    std::string_view last_folder;
    for (const auto path : tracked) {
        auto slash = path.rfind('/');
        if (slash != std::string_view::npos && slash > 0) {
            if (path.substr(0, slash) == last_folder)
                continue;
            last_folder = path.substr(0, slash);
        }
        // Walks up from the file's folder. "a/b/c.txt" adds "a/b" and "a"; "a/b/d.txt" right after
        // it is skipped by the test above; "a/e/f.txt" adds "a/e" and stops at "a". The early stop
        // is right because a folder enters the set only together with its parents.
        while (slash != std::string_view::npos && slash > 0) {
            const auto folder = path.substr(0, slash);
            if (!folders.insert(folder).second)
                break;  // its own parents are in already
            slash = folder.rfind('/');
        }
    }
    // Each path is made from one string, which splits it once, and comes mostly in order, so the
    // set takes it at its end without searching.
    std::string base = worktree.native();
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (const auto folder : folders) {
        std::string path;
        // 15 is the length of "/.gitattributes"; with it the string is allocated once at most.
        path.reserve(base.size() + folder.size() + 15);
        path.append(base).append(folder).append("/.gitattributes");
        // The end is only a hint. Views sort by bytes but paths by component, so "a-b" comes
        // before "a/c" here and after it in the set; such a case costs a search, not the order.
        attribute_files.emplace_hint(attribute_files.end(), std::move(path));
    }
    return attribute_files;
}

// `listed` goes to git unchanged, since its NUL-ended paths are what "-z --stdin" expects. An
// empty list is answered without starting git.
Result<bool> check_filters(const std::filesystem::path& worktree, std::string_view listed)
{
    if (listed.empty())
        return false;
    const auto checked = read_output(worktree, {"check-attr", "-z", "--stdin", "filter"}, listed);
    if (!checked)
        return tl::unexpected(checked.error());
    if (!checked->status.success())
        return fail(fmt::format("git check-attr: {}", command::trimmed_err(*checked)));
    const auto parts = nul_records(checked->out);
    // Git answers with path, attribute and value for each file. A count that three does not divide
    // would shift the fields, so it is an error, not a guess.
    if (parts.size() % 3 != 0)
        return fail("unexpected git check-attr output");
    bool uses_filters = false;
    // The values stand at 2, 5, 8 and so on: "a.bin", "filter", "lfs" has "lfs" at 2 and makes the
    // answer true. A bare "set" counts as well.
    for (std::size_t i = 2; i < parts.size(); i += 3)
        if (parts[i] != "unspecified" && parts[i] != "unset")
            uses_filters = true;
    return uses_filters;
}

// Tracked attribute files missing from the work tree, which git reads from the index instead.
bool reads_attributes_from_index(const std::filesystem::path& worktree, const std::vector<std::string_view>& tracked)
{
    for (const auto path : tracked) {
        if (path != ".gitattributes" && !path.ends_with("/.gitattributes"))
            continue;
        // With the error code, `exists` returns false instead of throwing when the lookup fails,
        // so a file that cannot be checked counts as missing and gives true.
        std::error_code error;
        if (!std::filesystem::exists(worktree / from_bytes(path), error))
            return true;
    }
    return false;
}

// Only ENOENT and ENOTDIR prove that nothing is there; any other failure counts as present.
bool present(const std::filesystem::path& path)
{
    struct stat info {};
    // A file that cannot be looked at may hold attributes all the same.
    return ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Keeps one order throughout: stamp, let git read, compare the stamps again. A write while git
// works then makes the attempt Unstable instead of leaving a wrong answer in the cache. A failed
// git call ends the attempt with its error.
Result<AttemptResult> attempt(const std::filesystem::path& worktree, const std::filesystem::path& git_dir,
                              const AnswerWatch& watch)
{
    FilterUseCache entry;
    entry.index_path = git_dir / "index";
    entry.index_stamp = metadata_stamp(entry.index_path);
    // The files git reads its configuration from by default are stamped before it lists the
    // configuration, and the listing reads only the index, stamped above.
    const auto watched_first = watched_files(worktree, git_dir, {}, std::nullopt);
    entry.stamped_files = stamp_all(watched_first);
    std::optional<Result<ConfigList>> config;
    std::optional<Result<std::string>> listed;
    // The tracked files take git longest and what comes after waits for them: this thread lists
    // them, so it goes on without waking.
    command::at_once({[&] { listed = list_tracked(worktree); },
                      [&] {
                          // Each task writes only its own result. `watch.config` is called from
                          // inside this task, so it may run on another thread than the caller's,
                          // and it is not called when the listing failed.
                          config = read_config_list(worktree);
                          if (*config && watch.config)
                              watch.config(**config);
                      }});
    if (!*config)
        return tl::unexpected(config->error());
    if (!*listed)
        return tl::unexpected(listed->error());
    // A reference into `config`, which has to stay untouched until the file lists are compared at
    // the end.
    const auto& loaded = (*config)->files;
    const auto attributes = attributes_file_setting(worktree, **config);
    const auto watched = watched_files(worktree, git_dir, loaded, attributes);
    // These views point into `listed`, which is also sent to check-attr below, so it must not be
    // moved or changed.
    const auto tracked = nul_records(**listed);
    const auto attribute_files = folder_attribute_files(worktree, tracked);
    AttributeSources sources;
    sources.files.assign(attribute_files.begin(), attribute_files.end());
    for (const auto& dir : {git_dir, common_git_dir(git_dir)})
        sources.files.push_back(dir / "info/attributes");
    // Picks up the per-user and system attribute files by name. A file listed twice costs only a
    // second look.
    for (const auto& file : watched)
        if (file.filename() == "attributes" || file.filename() == "gitattributes")
            sources.files.push_back(file);
    // This file may have any name, so the test by name can miss it.
    if (attributes)
        sources.files.push_back(*attributes);
    sources.from_index = reads_attributes_from_index(worktree, tracked);
    // With either setting git takes attributes from a tree object, so the files on disk cannot
    // show that there are none.
    sources.from_tree = std::getenv("GIT_ATTR_SOURCE") != nullptr ||
                        std::any_of((*config)->entries.begin(), (*config)->entries.end(),
                                    [](const ConfigEntry& setting) { return setting.name == "attr.tree"; });
    // Whoever waits for the sources reads the attribute files itself, after this, so they need not
    // wait for the stamps.
    if (watch.sources)
        watch.sources(sources);
    // A path stamped first needs no resolving; only the others are compared by their canonical form.
    std::optional<std::set<std::filesystem::path>> canonical_first;
    const auto stamped_first = [&](const std::filesystem::path& file) {
        if (watched_first.contains(file))
            return true;
        // Built at the first path not found as written, then kept for the later calls. If
        // /home/u/.gitconfig links to /dot/gitconfig, the configuration list holds the resolved
        // /dot/gitconfig, which matches only in this set. The earlier stamp covers it because stat
        // follows links.
        if (!canonical_first) {
            canonical_first.emplace();
            for (const auto& path : watched_first)
                canonical_first->insert(canonical_or_self(path));
        }
        return canonical_first->contains(canonical_or_self(file));
    };
    // The rest is stamped before git reads any attribute file for the answer.
    for (const auto& file : watched)
        if (!stamped_first(file))
            entry.stamped_files.push_back({file, metadata_stamp(file)});
    // The top level ".gitattributes" is in `watched` too, so it is left out here and stamped once.
    for (auto& file : stamp_all(attribute_files))
        if (!watched.contains(file.path))
            entry.stamped_files.push_back(std::move(file));
    // A configuration file found only by the listing was not stamped before git read it: a
    // second listing, after the stamps, sees a file git begins to load meanwhile, or they do.
    const bool relist = !std::all_of(loaded.begin(), loaded.end(), stamped_first);
    std::optional<Result<bool>> uses_filters;
    std::optional<Result<ConfigList>> again;
    // With no attribute source at all no file can have a filter, so check-attr, which would go
    // through every tracked file, is not started. `again` stays empty when no second listing is
    // needed.
    command::at_once({[&] {
                          uses_filters =
                              has_attribute_source(sources) ? check_filters(worktree, **listed) : Result<bool>(false);
                      },
                      [&] {
                          if (relist)
                              again = read_config_list(worktree);
                      }});
    if (!*uses_filters)
        return tl::unexpected(uses_filters->error());
    entry.uses_filters = **uses_filters;
    if (again && !*again)
        return tl::unexpected(again->error());
    // Both file lists come out of a sorted set, so they differ only if the files themselves do. A
    // change inside a listed file shows in its stamp instead.
    const bool stable = (!again || (*again)->files == loaded) &&
                        metadata_stamp(entry.index_path) == entry.index_stamp && matches(entry.stamped_files);
    return AttemptResult{stable ? Attempt::Stable : Attempt::Unstable, std::move(entry)};
}

// Git lists section and key names in lower case, so "includeif.gitdir:/w/.path" matches as it
// stands.
bool is_include(std::string_view name)
{
    return name == "include.path" || (name.starts_with("includeif.") && name.ends_with(".path"));
}

// Whether one path lies inside the other, judged component by component.
bool nested(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto pa = files::components_without_dots(a);
    const auto pb = files::components_without_dots(b);
    // Only the components both paths have are compared: /a/b and /a/b/c are nested in either
    // order, /a/b and /a/bc are not.
    const auto n = std::min(pa.size(), pb.size());
    return std::equal(pa.begin(), pa.begin() + static_cast<std::ptrdiff_t>(n), pb.begin());
}

}  // namespace

// Passing null goes back to the steady clock.
void set_filter_cache_clock(CacheClock clock) { cache_clock.store(clock); }

// Stat follows symbolic links, so the stamp is that of the target. Every failure gives an empty
// stamp, not only a missing file.
std::optional<MetadataStamp> metadata_stamp(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    MetadataStamp stamp;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    // Device and inode tell apart a file that was replaced by another of the same size and time.
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.modified =
        FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    return stamp;
}

// Origins that are not files, such as the command line, give nothing. With the base /repo,
// "file:.git/config" becomes /repo/.git/config before it is resolved.
std::optional<std::filesystem::path> config_origin_path(const std::filesystem::path& base, std::string_view origin)
{
    if (!origin.starts_with("file:"))
        return std::nullopt;
    const auto rest = from_bytes(origin.substr(5));
    return canonical_or_self(rest.string().starts_with('/') ? rest : base / rest);
}

Result<std::vector<std::filesystem::path>> loaded_git_config_files(const std::filesystem::path& worktree)
{
    auto config = read_config_list(worktree);
    if (!config)
        return tl::unexpected(config.error());
    return std::move(config->files);
}

// Git prints two NUL-ended records for each setting: its origin, then the name and value. Entries
// keep git's order, which config_path relies on, while `files` comes out sorted and without
// duplicates.
Result<ConfigList> read_config_list(const std::filesystem::path& worktree)
{
    const auto listed = read_output(worktree, {"config", "--show-origin", "--null", "--list"});
    if (!listed)
        return tl::unexpected(listed.error());
    if (!listed->status.success())
        return fail(fmt::format("could not inspect Git config origins: {}", command::trimmed_err(*listed)));
    const auto parts = nul_records(listed->out);
    if (parts.size() % 2 != 0)
        return fail("unexpected Git config origin output");
    ConfigList config;
    std::set<std::filesystem::path> files;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        if (auto path = config_origin_path(worktree, parts[i]))
            files.insert(std::move(*path));
        const auto record = parts[i + 1];
        // Only the first newline splits the record, as a value may hold more. "core.bare\ntrue"
        // splits at 9 into "core.bare" and "true". Without a newline the whole record is the name
        // and the value stays absent, which is not the same as empty.
        const auto newline = record.find('\n');
        ConfigEntry entry{std::string(parts[i]), std::string(record.substr(0, newline)), std::nullopt};
        if (newline != std::string_view::npos)
            entry.value = std::string(record.substr(newline + 1));
        config.entries.push_back(std::move(entry));
    }
    // A file an include directive names is watched whether or not git could load it.
    for (const auto& entry : config.entries) {
        if (!is_include(entry.name) || !entry.value)
            continue;
        const auto expanded = expand_config_path(worktree, *entry.value);
        // An include that cannot be expanded could not be watched, so the whole list fails instead
        // of coming back incomplete.
        if (!expanded)
            return fail("could not inspect Git config includes: " + expanded.error().message);
        const auto value = from_bytes(*expanded);
        if (value.string().starts_with('/')) {
            files.insert(canonical_or_self(value));
            continue;
        }
        // A relative include counts from the folder of the file that holds it: "extra" in
        // /home/u/.gitconfig is /home/u/extra. A setting whose origin is not a file falls back to
        // the work tree.
        const auto holder = config_origin_path(worktree, entry.origin);
        const auto base = holder && holder->has_parent_path() ? holder->parent_path() : worktree;
        files.insert(canonical_or_self(base / value));
    }
    config.files.assign(files.begin(), files.end());
    return config;
}

// Searches from the end because the last setting wins in git. A last value that is empty gives
// nothing, even if an earlier one named a path, and a name without a value is an error.
Result<std::optional<std::string>> config_path(const std::filesystem::path& worktree, const ConfigList& list,
                                               std::string_view name)
{
    const auto last = std::find_if(list.entries.rbegin(), list.entries.rend(),
                                   [&](const ConfigEntry& entry) { return entry.name == name; });
    if (last == list.entries.rend())
        return std::optional<std::string>();
    if (!last->value)
        return fail("missing value");
    if (last->value->empty())
        return std::optional<std::string>();
    auto expanded = expand_config_path(worktree, *last->value);
    if (!expanded)
        return tl::unexpected(expanded.error());
    return std::optional<std::string>(std::move(*expanded));
}

Result<std::string> expand_config_path(const std::filesystem::path& worktree, std::string_view raw)
{
    const char* home = std::getenv("HOME");
    if (!raw.starts_with('~') && !raw.starts_with("%(prefix)/"))
        return std::string(raw);
    // With HOME as /home/u, "~/x" loses its "~" and becomes /home/u/x. Without HOME even these
    // forms go on to git.
    if (home != nullptr && (raw == "~" || raw.starts_with("~/")))
        return std::string(home) + std::string(raw.substr(1));
    // Another user's home or git's own prefix: git knows them best.
    const auto output = read_output(
        worktree, {"-c", "orv.path=" + std::string(raw), "config", "--null", "--path", "--get", "orv.path"});
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(command::trimmed_err(*output));
    std::string_view value = output->out;
    // Drops just the NUL that "--null" adds, so a path that ends in a newline stays whole.
    if (value.ends_with('\0'))
        value.remove_suffix(1);
    return std::string(value);
}

// Reads neither the configuration nor the index stamp and does not check whether anything moved
// meanwhile; the caller gets the stamps to compare for itself.
Result<FilterScan> scan_filtered_files(const std::filesystem::path& worktree)
{
    const auto listed = list_tracked(worktree);
    if (!listed)
        return tl::unexpected(listed.error());
    FilterScan scan;
    // Stamped before check-attr reads these files, so an edit made during the check differs from
    // the stamp.
    scan.attribute_files = stamp_all(folder_attribute_files(worktree, nul_records(*listed)));
    const auto uses_filters = check_filters(worktree, *listed);
    if (!uses_filters)
        return tl::unexpected(uses_filters.error());
    scan.uses_filters = *uses_filters;
    return scan;
}

Result<bool> has_filtered_files(const std::filesystem::path& worktree, const AnswerWatch& watch)
{
    // The canonical path lets different spellings of one work tree share an entry.
    const auto key = canonical_or_self(worktree);
    if (const auto cached = cached_answer(key))
        return *cached;
    const auto git_dir = repository_git_dir(worktree);
    // Without a git directory there is no index to stamp, so this answer is returned but not
    // cached.
    if (!git_dir) {
        const auto scan = scan_filtered_files(worktree);
        if (!scan)
            return tl::unexpected(scan.error());
        return scan->uses_filters;
    }
    for (int round = 0; round < 2; ++round) {
        // The second round gets an empty watch, so each callback is called at most once per
        // question.
        auto result = attempt(worktree, *git_dir, round == 0 ? watch : AnswerWatch());
        if (!result)
            return tl::unexpected(result.error());
        if (result->attempt == Attempt::Stable) {
            // Read before the entry is moved into the cache.
            const bool answer = result->entry.uses_filters;
            store(key, std::move(result->entry));
            return answer;
        }
    }
    // The work tree kept changing under both scans: skipping status is the safe answer.
    return true;
}

// Runs no git command. Empty means unknown, stale or that the lock could not be taken.
std::optional<bool> cached_filter_answer(const std::filesystem::path& worktree)
{
    return cached_answer(canonical_or_self(worktree));
}

// A cheap test that may say true too often: only the contents of the files are searched, and
// attributes taken from the index or a tree cannot be ruled out this way. False needs every file
// to be absent or read without a mention.
bool may_set_filters(const AttributeSources& sources)
{
    if (sources.from_index || sources.from_tree)
        return true;
    for (const auto& file : sources.files) {
        // Most of them are not there: one look tells that, without a second to confirm it.
        const auto opened = files::open_regular_file(file);
        if (!opened) {
            const bool absent = opened.error().kind == files::OpenFailure::Kind::Missing &&
                                (opened.error().error == ENOENT || opened.error().error == ENOTDIR);
            if (absent)
                continue;
            return true;  // an unreadable file may set it too
        }
        std::string text;
        // Any mention, a macro's included, may set the attribute.
        if (files::read_up_to(*opened, std::numeric_limits<std::size_t>::max(), text) != 0 ||
            text.find("filter") != std::string::npos)
            return true;
    }
    return false;
}

// Looks only at whether a source exists, not at what it holds, which is enough to decide whether
// check-attr has to run.
bool has_attribute_source(const AttributeSources& sources)
{
    return sources.from_index || sources.from_tree || std::any_of(sources.files.begin(), sources.files.end(), present);
}

void invalidate_status_cache(const std::filesystem::path& path)
{
    const auto target = canonical_or_self(path);
    const auto lock = lock_cache();
    if (!lock.owns_lock())
        return;
    // Works in both directions: a change in /repo/sub drops /repo, and a change of /work drops
    // every work tree below it.
    std::erase_if(filter_use_cache().entries, [&](const auto& entry) { return nested(entry.first, target); });
    // Runs with the cache lock still held, and std::mutex is not recursive, so nothing called from
    // here may use the filter cache. The function passed in only compares paths.
    command::forget_status_setups([&](const std::filesystem::path& worktree) { return nested(worktree, target); });
}

}  // namespace orv::git
