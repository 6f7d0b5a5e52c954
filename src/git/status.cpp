#include "git/status.h"

#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "git/filter_attributes.h"
#include "git/repository.h"
#include "process/process.h"

extern char** environ;

namespace orv::git {

namespace {

const std::vector<std::string>& status_args()
{
    static const std::vector<std::string> args{"status", "--porcelain", "-z", "--untracked-files=all",
                                               "--ignore-submodules=dirty"};
    return args;
}

}  // namespace

std::optional<std::filesystem::path> repository_git_dir(const std::filesystem::path& worktree)
{
    const auto dot_git = worktree / ".git";
    std::error_code error;
    if (std::filesystem::is_directory(dot_git, error))
        return dot_git;
    const auto text = files::read_all(dot_git);
    if (!text || !is_valid_utf8(*text) || !text->starts_with("gitdir:"))
        return std::nullopt;
    const std::filesystem::path rest(std::string(trim_white_space(std::string_view(*text).substr(7))));
    return canonical_or_self(rest.string().starts_with('/') ? rest : worktree / rest);
}

std::filesystem::path common_git_dir(const std::filesystem::path& git_dir)
{
    const auto text = files::read_all(git_dir / "commondir");
    if (!text || !is_valid_utf8(*text))
        return git_dir;
    const std::filesystem::path rest(std::string(trim_white_space(*text)));
    return canonical_or_self(rest.string().starts_with('/') ? rest : git_dir / rest);
}

Result<std::vector<StatusEntry>> parse_status(std::string_view output)
{
    const auto parts = nul_records(output);
    std::vector<StatusEntry> entries;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto record = parts[i];
        if (record.size() < 4 || record[2] != ' ')
            return fail("unexpected git status output");
        const char index = record[0];
        const char worktree = record[1];
        entries.push_back({index == '?' || worktree == ' ' ? index : worktree, std::string(record.substr(3))});
        if (index == 'R' || index == 'C' || worktree == 'R' || worktree == 'C') {
            if (i + 1 >= parts.size())
                return fail("missing Git rename source path");
            ++i;
        }
    }
    return entries;
}

std::optional<std::size_t> changed_count(const std::filesystem::path& worktree)
{
    const auto output = run_status(worktree);
    if (!output || !*output)
        return std::nullopt;
    const auto entries = parse_status(**output);
    if (!entries)
        return std::nullopt;
    return entries->size();
}

}  // namespace orv::git

namespace orv::git::command {

namespace {

std::string os_error(const std::error_code& error) { return error.message(); }

Result<std::filesystem::path> make_temp_git_dir()
{
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error)
        return fail(os_error(error));
    auto pattern = (base / (std::string(status_dir_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(files::error_text(errno));
    return std::filesystem::path(pattern);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text)
{
    if (auto written = files::write_all(path, text); !written)
        return fail("could not write " + written.error().message());
    return {};
}

// A file a kept directory already holds with the same text is left as it is: rewriting it frees
// and takes a block of the disk again.
Result<void> write_file_once(const std::filesystem::path& path, std::string_view text)
{
    if (const auto current = files::read_all(path); current && *current == text)
        return {};
    return write_file(path, text);
}

// Removes what the status directory is made of entry by entry, far cheaper than walking it;
// anything else found in it falls back to the walk.
void remove_status_dir(const std::filesystem::path& temp)
{
    for (const char* name : {"HEAD", "config", "info/exclude", "info/attributes"})
        ::unlink((temp / name).c_str());
    for (const char* name : {"info", "objects", "refs"})
        ::rmdir((temp / name).c_str());
    if (::rmdir(temp.c_str()) == 0 || errno == ENOENT)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
}

// A directory kept from an earlier run may hold a link that is no longer wanted or points
// elsewhere; a fresh one holds none.
Result<void> link_info_files(const std::filesystem::path& temp, const std::filesystem::path& common_dir)
{
    for (const char* name : {"exclude", "attributes"}) {
        const auto target = common_dir / "info" / name;
        const auto link = temp / "info" / name;
        std::error_code error;
        const bool wanted = std::filesystem::exists(std::filesystem::symlink_status(target, error));
        const auto current = std::filesystem::read_symlink(link, error);
        if (!error && wanted && current == target)
            continue;
        std::filesystem::remove(link, error);
        if (error)
            return fail(os_error(error));
        if (!wanted)
            continue;
        std::filesystem::create_directories(temp / "info", error);
        if (error)
            return fail(os_error(error));
        std::filesystem::create_symlink(target, link, error);
        if (error)
            return fail(os_error(error));
    }
    return {};
}

bool is_object_id(std::string_view text)
{
    if (text.size() != 40 && text.size() != 64)
        return false;
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<std::string> head_text(const std::filesystem::path& worktree)
{
    const auto parsed = read_output(worktree, {"rev-parse", "--verify", "HEAD"});
    if (!parsed)
        return tl::unexpected(parsed.error());
    if (parsed->status.success()) {
        if (!is_valid_utf8(parsed->out))
            return fail("Git returned an invalid HEAD object name");
        const auto id = trim_white_space(parsed->out);
        if (!is_object_id(id))
            return fail("Git returned an invalid HEAD object name");
        return std::string(id);
    }
    const auto symbolic = read_output(worktree, {"symbolic-ref", "--quiet", "HEAD"});
    if (!symbolic)
        return tl::unexpected(symbolic.error());
    if (symbolic->status.success())
        return std::string("ref: refs/heads/unborn");
    return fail(fmt::format("could not resolve Git HEAD: {}", trimmed_err(*parsed)));
}

Result<std::string> object_format(const std::filesystem::path& worktree)
{
    const auto output = read_output(worktree, {"rev-parse", "--show-object-format=storage"});
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(fmt::format("could not inspect Git object format: {}", trimmed_err(*output)));
    if (!is_valid_utf8(output->out))
        return fail("unsupported Git object format");
    const auto format = trim_white_space(output->out);
    if (format != "sha1" && format != "sha256")
        return fail("unsupported Git object format");
    return std::string(format);
}

void set_status_environment(process::Process& process, const std::filesystem::path& worktree,
                            const std::filesystem::path& temp, const std::filesystem::path& git_dir,
                            const std::filesystem::path& common_dir)
{
    process.set_env("GIT_DIR", temp.string());
    process.set_env("GIT_WORK_TREE", worktree.string());
    process.set_env("GIT_INDEX_FILE", (git_dir / "index").string());
    process.set_env("GIT_OBJECT_DIRECTORY", (common_dir / "objects").string());
    process.set_env("GIT_CONFIG_NOSYSTEM", "1");
    process.set_env("GIT_CONFIG_SYSTEM", process::null_device().string());
    process.set_env("GIT_CONFIG_GLOBAL", process::null_device().string());
    for (const char* name : {"GIT_COMMON_DIR", "GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"})
        process.remove_env(name);
}

// What the status directory and process are made of, read from git.
struct StatusSetup {
    std::string head;
    std::string object_format;
    std::string config;
    std::vector<std::string> configured_paths;  // "-c" arguments
};

Result<std::vector<std::string>> configured_path_args(const std::filesystem::path& worktree, const ConfigList& listed);
Result<std::string> config_from(const ConfigList& listed, std::string_view object_format);

// What git says of HEAD and of its object format.
struct HeadAndFormat {
    std::optional<Result<std::string>> head;
    std::optional<Result<std::string>> format;
};

// One rev-parse answers both while HEAD names a commit; anything else asks each on its own, for
// its own failure text and the unborn branch.
HeadAndFormat read_head_and_format(const std::filesystem::path& worktree)
{
    const auto both = read_output(worktree, {"rev-parse", "--verify", "HEAD", "--show-object-format=storage"});
    if (both && both->status.success() && is_valid_utf8(both->out)) {
        const auto lines = terminated_records(both->out, '\n', Empties::Drop);
        if (lines.size() == 2) {
            const auto format = trim_white_space(lines[0]);
            const auto id = trim_white_space(lines[1]);
            if ((format == "sha1" || format == "sha256") && is_object_id(id))
                return {std::string(id), std::string(format)};
        }
    }
    HeadAndFormat read;
    at_once({[&] { read.head = head_text(worktree); }, [&] { read.format = object_format(worktree); }});
    return read;
}

// The first failure in this order is told; `listed` is the configuration git listed, absent when
// it failed to.
Result<StatusSetup> setup_from(const std::filesystem::path& worktree, HeadAndFormat read,
                               const Result<ConfigList>& listed)
{
    if (!*read.head)
        return tl::unexpected(read.head->error());
    if (!*read.format)
        return tl::unexpected(read.format->error());
    if (!listed)
        return tl::unexpected(listed.error());
    auto config = config_from(*listed, **read.format);
    if (!config)
        return tl::unexpected(config.error());
    auto configured = configured_path_args(worktree, *listed);
    if (!configured)
        return tl::unexpected(configured.error());
    return StatusSetup{std::move(**read.head), std::move(**read.format), std::move(*config), std::move(*configured)};
}

// Setups are kept per work tree while nothing they were read from has changed: git itself, the
// environment it reads, HEAD and the ref it names, and every configuration file git loaded.
struct CachedSetup {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
    std::vector<std::string> environment;
    std::vector<StampedFile> stamps;
    std::vector<std::filesystem::path> config_files;  // as git last reported them
    std::optional<StatusSetup> setup;                 // absent when it could not be kept
    std::uint64_t stored = 0;
};

struct SetupCache {
    std::mutex mutex;
    std::map<std::filesystem::path, CachedSetup> entries;
    std::uint64_t stores = 0;
};

SetupCache& setup_cache()
{
    static SetupCache cache;
    return cache;
}

std::unique_lock<std::mutex> lock_setups()
{
    try {
        return std::unique_lock(setup_cache().mutex);
    } catch (const std::system_error&) {
        return std::unique_lock<std::mutex>();
    }
}

std::vector<std::string> git_environment()
{
    std::vector<std::string> found;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("GIT_") || text.starts_with("HOME=") || text.starts_with("XDG_CONFIG_HOME=") ||
            text.starts_with("PATH="))
            found.emplace_back(text);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::filesystem::path> env_folder(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::filesystem::path(value);
}

// The files a setup rests on, stamped before git reads any of them; absent when HEAD is not
// plain enough to know which ref file it rests on.
std::optional<std::vector<StampedFile>> stamp_setup_files(const std::filesystem::path& git_dir,
                                                          const std::filesystem::path& common_dir,
                                                          const std::filesystem::path& program,
                                                          const std::vector<std::filesystem::path>& config_files)
{
    std::set<std::filesystem::path> files(config_files.begin(), config_files.end());
    files.insert(program);
    for (const char* name : {"config", "config.worktree", "packed-refs", "reftable/tables.list"}) {
        files.insert(git_dir / name);
        files.insert(common_dir / name);
    }
    const auto home = env_folder("HOME");
    if (home)
        files.insert(*home / ".gitconfig");
    if (const auto xdg = env_folder("XDG_CONFIG_HOME"))
        files.insert(*xdg / "git/config");
    else if (home)
        files.insert(*home / ".config/git/config");
    for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"})
        if (const auto path = env_folder(name))
            files.insert(*path);
    files.insert("/etc/gitconfig");

    std::vector<StampedFile> stamps{{git_dir / "HEAD", metadata_stamp(git_dir / "HEAD")}};
    const auto head = files::read_all(git_dir / "HEAD");
    if (!head)
        return std::nullopt;
    const auto text = trim_white_space(*head);
    if (text.starts_with("ref:")) {
        const std::filesystem::path ref(std::string(trim_white_space(text.substr(4))));
        if (ref.empty() || ref.is_absolute() ||
            std::any_of(ref.begin(), ref.end(), [](const auto& part) { return part == ".."; }))
            return std::nullopt;
        for (const auto& dir : {git_dir, common_dir}) {
            stamps.push_back({dir / ref, metadata_stamp(dir / ref)});
            // A ref naming another ref is left to git every time.
            const auto target = files::read_all(dir / ref);
            if (target && target->starts_with("ref:"))
                return std::nullopt;
        }
    } else if (!is_object_id(text)) {
        return std::nullopt;
    }
    for (const auto& file : files)
        stamps.push_back({file, metadata_stamp(file)});
    return stamps;
}

bool unchanged(const std::vector<StampedFile>& stamps)
{
    return std::all_of(stamps.begin(), stamps.end(),
                       [](const StampedFile& file) { return metadata_stamp(file.path) == file.stamp; });
}

std::optional<StatusSetup> cached_setup(const std::filesystem::path& key, const std::filesystem::path& git_dir,
                                        const std::filesystem::path& common_dir,
                                        const std::vector<std::string>& environment)
{
    const auto lock = lock_setups();
    if (!lock.owns_lock())
        return std::nullopt;
    const auto found = setup_cache().entries.find(key);
    if (found == setup_cache().entries.end())
        return std::nullopt;
    const auto& entry = found->second;
    if (!entry.setup || entry.git_dir != git_dir || entry.common_dir != common_dir ||
        entry.environment != environment || !unchanged(entry.stamps))
        return std::nullopt;
    return entry.setup;
}

std::vector<std::filesystem::path> known_config_files(const std::filesystem::path& key)
{
    const auto lock = lock_setups();
    if (!lock.owns_lock())
        return {};
    const auto found = setup_cache().entries.find(key);
    return found == setup_cache().entries.end() ? std::vector<std::filesystem::path>() : found->second.config_files;
}

void store_setup(const std::filesystem::path& key, CachedSetup entry)
{
    const auto lock = lock_setups();
    if (!lock.owns_lock())
        return;
    auto& cache = setup_cache();
    if (!cache.entries.contains(key) && cache.entries.size() >= filter_cache_capacity) {
        const auto oldest =
            std::min_element(cache.entries.begin(), cache.entries.end(),
                             [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
        cache.entries.erase(oldest);
    }
    entry.stored = ++cache.stores;
    cache.entries.insert_or_assign(key, std::move(entry));
}

// The part of computing a setup done before git is asked anything: the kept setup while it
// still holds, otherwise the stamps a new one will rest on.
struct SetupStart {
    std::filesystem::path key;
    std::vector<std::string> environment;
    std::optional<StatusSetup> kept;
    std::optional<std::vector<StampedFile>> stamps;
};

SetupStart start_setup(const std::filesystem::path& worktree, const std::filesystem::path& git_dir,
                       const std::filesystem::path& common_dir)
{
    SetupStart start{canonical_or_self(worktree), git_environment(), std::nullopt, std::nullopt};
    start.kept = cached_setup(start.key, git_dir, common_dir, start.environment);
    if (start.kept)
        return start;
    const auto program = process::program_path(read_command(worktree));
    if (program)
        start.stamps = stamp_setup_files(git_dir, common_dir, *program, known_config_files(start.key));
    return start;
}

// Keeps a setup read from git after `start`, given the configuration files git loaded then.
void keep_setup(SetupStart start, const std::filesystem::path& git_dir, const std::filesystem::path& common_dir,
                const StatusSetup& setup, std::vector<std::filesystem::path> loaded)
{
    // A configuration file that was not stamped before git read it cannot vouch for the setup;
    // it is stamped from the next computation on.
    CachedSetup entry{git_dir, common_dir, std::move(start.environment), {}, std::move(loaded), std::nullopt, 0};
    std::set<std::filesystem::path> stamped;
    if (start.stamps)
        for (const auto& file : *start.stamps)
            stamped.insert(canonical_or_self(file.path));
    const bool all_stamped = start.stamps && std::all_of(entry.config_files.begin(), entry.config_files.end(),
                                                         [&](const std::filesystem::path& file) {
                                                             return stamped.contains(canonical_or_self(file));
                                                         });
    if (all_stamped) {
        entry.stamps = std::move(*start.stamps);
        entry.setup = setup;
    }
    store_setup(start.key, std::move(entry));
}

Result<StatusSetup> setup_for(const std::filesystem::path& worktree, const std::filesystem::path& git_dir,
                              const std::filesystem::path& common_dir)
{
    auto start = start_setup(worktree, git_dir, common_dir);
    if (start.kept)
        return std::move(*start.kept);
    HeadAndFormat read;
    std::optional<Result<ConfigList>> listed;
    at_once({[&] { read = read_head_and_format(worktree); }, [&] { listed = read_config_list(worktree); }});
    auto setup = setup_from(worktree, std::move(read), *listed);
    if (!setup)
        return tl::unexpected(setup.error());
    keep_setup(std::move(start), git_dir, common_dir, *setup, (*listed)->files);
    return setup;
}

// Steps that fill the temporary directory, fresh or kept from an earlier run; the caller removes
// it when one fails.
Result<process::Process> fill_status_dir(const std::filesystem::path& worktree, const std::filesystem::path& temp,
                                         const std::filesystem::path& git_dir, const std::filesystem::path& common_dir,
                                         const StatusSetup& setup)
{
    std::error_code error;
    for (const char* name : {"objects", "refs"}) {
        std::filesystem::create_directory(temp / name, error);
        if (error)
            return fail(os_error(error));
    }
    if (auto linked = link_info_files(temp, common_dir); !linked)
        return tl::unexpected(linked.error());
    if (auto written = write_file_once(temp / "HEAD", setup.head + "\n"); !written)
        return tl::unexpected(written.error());
    if (auto written = write_file_once(temp / "config", setup.config); !written)
        return tl::unexpected(written.error());
    auto process = read_command(worktree);
    for (const auto& arg : setup.configured_paths)
        process.arg(arg);
    set_status_environment(process, worktree, temp, git_dir, common_dir);
    return process;
}

bool is_boolean(std::string_view value)
{
    for (const auto word : {"1", "on", "yes", "true", "0", "no", "off", "false", ""})
        if (value == word)
            return true;
    return false;
}

std::string boolean_text(std::string_view value)
{
    return value == "1" || value == "on" || value == "yes" || value == "true" ? "true" : "false";
}

bool is_encoding_list(std::string_view value)
{
    if (value.empty() || value.size() > 1024)
        return false;
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The line written for one setting git reported, or absent when the whitelist refuses it.
std::optional<std::string> accepted_setting(std::string_view name, std::string_view value)
{
    constexpr std::string_view booleans[] = {"core.filemode", "core.symlinks", "core.ignorecase",
                                             "core.precomposeunicode"};
    const auto key = name.substr(name.find('.') + 1);
    const auto line = [&](std::string_view written) { return fmt::format("\t{} = {}\n", key, written); };
    for (const auto boolean : booleans)
        if (name == boolean)
            return is_boolean(value) ? std::optional(line(boolean_text(value))) : std::nullopt;
    if (name == "core.autocrlf" || name == "core.safecrlf") {
        const auto word = name == "core.autocrlf" ? "input" : "warn";
        if (value == word)
            return line(value);
        return is_boolean(value) ? std::optional(line(boolean_text(value))) : std::nullopt;
    }
    if (name == "core.eol")
        return value == "lf" || value == "crlf" || value == "native" ? std::optional(line(value)) : std::nullopt;
    if (name == "core.checkroundtripencoding")
        return is_encoding_list(value) ? std::optional(line(value)) : std::nullopt;
    return std::nullopt;
}

}  // namespace

StatusCommand::StatusCommand(StatusCommand&& other) noexcept
    : m_process(std::move(other.m_process)), m_temp_dir(std::exchange(other.m_temp_dir, {}))
{
}

StatusCommand& StatusCommand::operator=(StatusCommand&& other) noexcept
{
    if (this != &other) {
        remove();
        m_process = std::move(other.m_process);
        m_temp_dir = std::exchange(other.m_temp_dir, {});
    }
    return *this;
}

StatusCommand::~StatusCommand() { remove(); }

void StatusCommand::remove()
{
    if (m_temp_dir.empty())
        return;
    remove_status_dir(m_temp_dir);
    m_temp_dir.clear();
}

namespace {

// Status directories are kept from one run to the next, since making and removing one can cost
// as much as git's status itself on a disk that discards the blocks it frees. A kept directory
// serves one run at a time and is filled again before each, so it holds exactly what a fresh one
// would. They live in one folder of the temporary directory, of this process alone, and go when
// it exits, when a run with one fails, or beyond the capacity.
struct KeptDir {
    std::filesystem::path path;
    std::filesystem::path worktree;  // the one it served last
    std::uint64_t used = 0;
};

struct KeptDirs {
    std::mutex mutex;
    pid_t owner = ::getpid();
    bool closed = false;
    bool exit_hooked = false;
    std::map<std::filesystem::path, std::filesystem::path> holders;  // by temporary directory
    std::vector<KeptDir> idle;
    std::uint64_t uses = 0;
};

// Never destroyed: a run on another thread may still hand its directory back while the process
// exits.
KeptDirs& kept_dirs()
{
    static auto* dirs = new KeptDirs;
    return *dirs;
}

std::unique_lock<std::mutex> lock_kept_dirs()
{
    try {
        return std::unique_lock(kept_dirs().mutex);
    } catch (const std::system_error&) {
        return std::unique_lock<std::mutex>();
    }
}

// A forked child leaves its parent's directories to the parent.
void adopt_after_fork(KeptDirs& dirs)
{
    if (dirs.owner == ::getpid())
        return;
    dirs.owner = ::getpid();
    dirs.closed = false;
    dirs.holders.clear();
    dirs.idle.clear();
}

bool is_folder(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void remove_idle(std::vector<KeptDir> idle, const std::vector<std::filesystem::path>& holders)
{
    for (const auto& dir : idle)
        remove_status_dir(dir.path);
    for (const auto& holder : holders)
        ::rmdir(holder.c_str());
}

enum class Closing { Yes, No };

// Removes every idle kept directory and its holder; a holder still lending a directory to a run
// stays. Closing also stops keeping any more, for the process's exit.
void remove_kept_dirs(Closing closing)
{
    std::vector<KeptDir> idle;
    std::vector<std::filesystem::path> holders;
    {
        const auto lock = lock_kept_dirs();
        auto& dirs = kept_dirs();
        if (!lock.owns_lock() || dirs.owner != ::getpid())
            return;
        if (closing == Closing::Yes)
            dirs.closed = true;
        idle = std::exchange(dirs.idle, {});
        for (const auto& [base, holder] : dirs.holders)
            holders.push_back(holder);
        if (closing == Closing::Yes)
            dirs.holders.clear();
    }
    remove_idle(std::move(idle), holders);
}

void close_kept_dirs() { remove_kept_dirs(Closing::Yes); }

enum class Reuse { Yes, No };

// A status directory lent to one run: it goes back to the kept ones when the run marked it kept,
// and is removed otherwise.
class KeptDirLease {
public:
    KeptDirLease(std::filesystem::path path, std::filesystem::path worktree, Reuse reused)
        : m_path(std::move(path)), m_worktree(std::move(worktree)), m_reused(reused)
    {
    }
    KeptDirLease(KeptDirLease&& other) noexcept
        : m_path(std::exchange(other.m_path, {})), m_worktree(std::move(other.m_worktree)), m_reused(other.m_reused),
          m_keep(other.m_keep)
    {
    }
    KeptDirLease& operator=(KeptDirLease&& other) noexcept
    {
        if (this != &other) {
            give_back();
            m_path = std::exchange(other.m_path, {});
            m_worktree = std::move(other.m_worktree);
            m_reused = other.m_reused;
            m_keep = other.m_keep;
        }
        return *this;
    }
    KeptDirLease(const KeptDirLease&) = delete;
    KeptDirLease& operator=(const KeptDirLease&) = delete;
    ~KeptDirLease() { give_back(); }

    const std::filesystem::path& path() const { return m_path; }
    Reuse reused() const { return m_reused; }
    void keep() { m_keep = true; }

private:
    void give_back();

    std::filesystem::path m_path;  // empty once moved from
    std::filesystem::path m_worktree;
    Reuse m_reused = Reuse::No;
    bool m_keep = false;
};

void KeptDirLease::give_back()
{
    if (m_path.empty())
        return;
    std::optional<KeptDir> evicted;
    bool kept = false;
    if (m_keep) {
        const auto lock = lock_kept_dirs();
        auto& dirs = kept_dirs();
        if (lock.owns_lock() && !dirs.closed && dirs.owner == ::getpid()) {
            dirs.idle.push_back({m_path, m_worktree, ++dirs.uses});
            kept = true;
            if (dirs.idle.size() > filter_cache_capacity) {
                const auto oldest = std::min_element(dirs.idle.begin(), dirs.idle.end(),
                                                     [](const auto& a, const auto& b) { return a.used < b.used; });
                evicted = std::move(*oldest);
                dirs.idle.erase(oldest);
            }
        }
    }
    if (!kept)
        remove_status_dir(m_path);
    if (evicted)
        remove_status_dir(evicted->path);
    m_path.clear();
}

// The folder of this process's kept directories in the temporary directory `base`, made when
// missing.
Result<std::filesystem::path> kept_holder(const std::filesystem::path& base)
{
    {
        const auto lock = lock_kept_dirs();
        auto& dirs = kept_dirs();
        if (lock.owns_lock()) {
            adopt_after_fork(dirs);
            const auto found = dirs.holders.find(base);
            if (found != dirs.holders.end() && is_folder(found->second))
                return found->second;
        }
    }
    auto pattern = (base / "orv-git-kept-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(files::error_text(errno));
    const std::filesystem::path holder(pattern);
    const auto lock = lock_kept_dirs();
    auto& dirs = kept_dirs();
    if (lock.owns_lock()) {
        dirs.holders.insert_or_assign(base, holder);
        if (!dirs.exit_hooked)
            dirs.exit_hooked = std::atexit(close_kept_dirs) == 0;
    }
    return holder;
}

// An idle kept directory of `holder` that served `worktree` last. Another work tree's is not
// taken: its HEAD and configuration would be written over at every turn.
std::optional<std::filesystem::path> take_idle(const std::filesystem::path& holder,
                                               const std::filesystem::path& worktree)
{
    while (true) {
        std::optional<std::filesystem::path> taken;
        {
            const auto lock = lock_kept_dirs();
            auto& dirs = kept_dirs();
            if (!lock.owns_lock())
                return std::nullopt;
            adopt_after_fork(dirs);
            const auto found = std::find_if(dirs.idle.begin(), dirs.idle.end(), [&](const KeptDir& dir) {
                return dir.worktree == worktree && dir.path.parent_path() == holder;
            });
            if (found == dirs.idle.end())
                return std::nullopt;
            taken = std::move(found->path);
            dirs.idle.erase(found);
        }
        // Something else may have cleared the temporary directory meanwhile.
        if (is_folder(*taken))
            return taken;
    }
}

// A status directory for one run in `worktree` (canonical): a kept one when `reuse` allows it,
// otherwise a fresh one that is kept after it.
Result<KeptDirLease> lend_status_dir(const std::filesystem::path& worktree, Reuse reuse)
{
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error)
        return fail(os_error(error));
    const auto holder = kept_holder(base);
    if (!holder)
        return tl::unexpected(holder.error());
    if (reuse == Reuse::Yes)
        if (auto idle = take_idle(*holder, worktree))
            return KeptDirLease(std::move(*idle), worktree, Reuse::Yes);
    auto pattern = (*holder / (std::string(status_dir_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(files::error_text(errno));
    return KeptDirLease(std::filesystem::path(pattern), worktree, Reuse::No);
}

// A status process description and the kept directory it points at.
struct KeptStatusCommand {
    process::Process process;
    KeptDirLease dir;
};

Result<StatusCommand> build_status_command(const std::filesystem::path& worktree, const std::filesystem::path& git_dir,
                                           const std::filesystem::path& common_dir, const StatusSetup& setup)
{
    // The links in the directory are read from inside it and the variables from the work tree,
    // so a relative path would name the wrong folder in both.
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error)
        return fail(fmt::format("could not resolve {}: {}", worktree.string(), os_error(error)));
    const auto temp = make_temp_git_dir();
    if (!temp)
        return tl::unexpected(temp.error());
    auto process = fill_status_dir(here / worktree, *temp, here / git_dir, here / common_dir, setup);
    if (!process) {
        remove_status_dir(*temp);
        return tl::unexpected(process.error());
    }
    return StatusCommand(std::move(*process), *temp);
}

// A kept directory that cannot be filled (something else changed what it holds) is removed and
// a fresh one tried.
Result<KeptStatusCommand> build_kept_status_command(const std::filesystem::path& worktree,
                                                    const std::filesystem::path& git_dir,
                                                    const std::filesystem::path& common_dir, const StatusSetup& setup)
{
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error)
        return fail(fmt::format("could not resolve {}: {}", worktree.string(), os_error(error)));
    const auto key = canonical_or_self(here / worktree);
    auto reuse = Reuse::Yes;
    while (true) {
        auto dir = lend_status_dir(key, reuse);
        if (!dir)
            return tl::unexpected(dir.error());
        auto process = fill_status_dir(here / worktree, dir->path(), here / git_dir, here / common_dir, setup);
        if (process)
            return KeptStatusCommand{std::move(*process), std::move(*dir)};
        if (dir->reused() == Reuse::No)
            return tl::unexpected(process.error());
        reuse = Reuse::No;
    }
}

}  // namespace

void remove_kept_status_dirs() { remove_kept_dirs(Closing::No); }

Result<StatusCommand> status_command(const std::filesystem::path& worktree, const std::filesystem::path& git_dir,
                                     const std::filesystem::path& common_dir)
{
    // git is asked first: its reads take longest and the directory is made only for them.
    const auto setup = setup_for(worktree, git_dir, common_dir);
    if (!setup)
        return tl::unexpected(setup.error());
    return build_status_command(worktree, git_dir, common_dir, *setup);
}

namespace {

bool is_core_setting(std::string_view name)
{
    for (const auto setting : {"core.filemode", "core.ignorecase", "core.symlinks", "core.precomposeunicode",
                               "core.autocrlf", "core.eol", "core.safecrlf", "core.checkroundtripencoding"})
        if (name == setting)
            return true;
    return false;
}

Result<std::string> config_from(const ConfigList& listed, std::string_view object_format)
{
    const bool sha256 = object_format == "sha256";
    std::string text = fmt::format("[core]\n\trepositoryformatversion = {}\n\tbare = false\n", sha256 ? 1 : 0);
    for (const auto& entry : listed.entries) {
        if (!is_core_setting(entry.name) || !entry.value)
            continue;
        if (!is_valid_utf8(*entry.value))
            return fail("invalid UTF-8 in Git filesystem settings");
        if (auto line = accepted_setting(entry.name, trim_white_space(*entry.value)))
            text += *line;
    }
    if (sha256)
        text += "[extensions]\n\tobjectformat = sha256\n";
    return text;
}

}  // namespace

Result<std::string> isolated_config(const std::filesystem::path& worktree, std::string_view object_format)
{
    const auto listed = read_config_list(worktree);
    if (!listed)
        return tl::unexpected(listed.error());
    return config_from(*listed, object_format);
}

namespace {

Result<std::vector<std::string>> configured_path_args(const std::filesystem::path& worktree, const ConfigList& listed)
{
    // git lists names in lower case; the arguments keep the documented spelling.
    const struct {
        std::string_view name;
        std::string_view listed_name;
    } settings[] = {{"core.attributesFile", "core.attributesfile"}, {"core.excludesFile", "core.excludesfile"}};
    std::vector<std::string> args;
    for (const auto& setting : settings) {
        const auto value = config_path(worktree, listed, setting.listed_name);
        if (!value)
            return fail(fmt::format("could not inspect {}: {}", setting.name, value.error().message));
        if (!*value)
            continue;
        args.push_back("-c");
        args.push_back(fmt::format("{}={}", setting.name, **value));
    }
    return args;
}

}  // namespace

Result<void> append_configured_paths(const std::filesystem::path& worktree, process::Process& description)
{
    const auto listed = read_config_list(worktree);
    if (!listed)
        return tl::unexpected(listed.error());
    const auto args = configured_path_args(worktree, *listed);
    if (!args)
        return tl::unexpected(args.error());
    for (const auto& arg : *args)
        description.arg(arg);
    return {};
}

void forget_status_setups(const std::function<bool(const std::filesystem::path&)>& worktrees)
{
    const auto lock = lock_setups();
    if (lock.owns_lock())
        std::erase_if(setup_cache().entries, [&](const auto& entry) { return worktrees(entry.first); });
}

}  // namespace orv::git::command

namespace orv::git {

namespace {

Result<process::Output> run_status_process(const process::Process& description)
{
    auto process = description;
    for (const auto& arg : status_args())
        process.arg(arg);
    return command::output_with_timeout(std::move(process), std::nullopt);
}

// `early` is the output of a status run while the answer was still being computed, when the
// attribute files gave no reason to wait for it, and `asked` the answer asked again as it started.
Result<std::optional<std::string>> status_once_built(const std::filesystem::path& worktree,
                                                     const process::Process& status,
                                                     std::optional<Result<process::Output>> early,
                                                     std::optional<Result<bool>> asked)
{
    // The cached answer may have turned while the directory was built: ask again before git
    // reads a single work-tree file.
    const auto filtered = asked ? std::move(*asked) : has_filtered_files(worktree);
    if (!filtered)
        return tl::unexpected(filtered.error());
    if (*filtered)
        return std::optional<std::string>();
    auto output = early ? std::move(*early) : run_status_process(status);
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(command::failure_text(status_args(), output->err));
    return std::optional<std::string>(std::move(output->out));
}

// A run that failed leaves nothing behind; the directory of one that answered serves the next.
Result<std::optional<std::string>> kept_on_success(command::KeptStatusCommand& status,
                                                   Result<std::optional<std::string>> result)
{
    if (result)
        status.dir.keep();
    return result;
}

// What a computation of the filter answer read, handed to the thread that builds the status
// directory: the configuration, then the attribute files. Either stays absent when the
// computation ended without it.
class RoundHandOver {
public:
    void offer_config(const ConfigList& config)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_config_done)
            m_config = config;
        m_config_done = true;
        m_changed.notify_all();
    }
    void offer_sources(const AttributeSources& sources)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_sources_done)
            m_sources = sources;
        m_sources_done = true;
        m_changed.notify_all();
    }
    void finish()
    {
        const std::lock_guard lock(m_mutex);
        m_config_done = true;
        m_sources_done = true;
        m_finished = true;
        m_changed.notify_all();
    }
    void wait_finished()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished; });
    }
    std::optional<ConfigList> config()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_config_done; });
        return m_config;
    }
    std::optional<AttributeSources> sources()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_sources_done; });
        return m_sources;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_config_done = false;
    bool m_sources_done = false;
    bool m_finished = false;
    std::optional<ConfigList> m_config;
    std::optional<AttributeSources> m_sources;
};

Result<std::optional<std::string>> first_status(const std::filesystem::path& worktree,
                                                const std::filesystem::path& git_dir)
{
    // The filter answer, the status directory and, when no attribute file could set a filter,
    // status itself run at once; the answer still decides whether the output is used. The
    // setup's files are stamped before either asks git anything.
    const auto common_dir = common_git_dir(git_dir);
    auto start = command::start_setup(worktree, git_dir, common_dir);
    RoundHandOver hand_over;
    std::optional<Result<bool>> filtered;
    std::optional<Result<command::KeptStatusCommand>> status;
    std::optional<Result<process::Output>> early;
    std::optional<Result<bool>> asked_again;
    const auto answer = [&] {
        filtered =
            has_filtered_files(worktree, {[&](const ConfigList& config) { hand_over.offer_config(config); },
                                          [&](const AttributeSources& sources) { hand_over.offer_sources(sources); }});
        hand_over.finish();
    };
    const auto prepare_and_run = [&] {
        // HEAD and the object format are read meanwhile, and the directory is built while git
        // still lists the tracked files: the configuration comes from the filter answer's listing.
        std::optional<Result<command::StatusSetup>> setup;
        std::optional<ConfigList> listed;
        if (start.kept)
            setup = *start.kept;
        auto read = setup ? command::HeadAndFormat() : command::read_head_and_format(worktree);
        if (!setup) {
            listed = hand_over.config();
            setup = command::setup_from(worktree, std::move(read),
                                        listed ? Result<ConfigList>(*listed) : read_config_list(worktree));
        }
        if (!*setup) {
            status = tl::unexpected(setup->error());
            return;
        }
        status = command::build_kept_status_command(worktree, git_dir, common_dir, **setup);
        if (!*status)
            return;
        const auto sources = hand_over.sources();
        // The filter answer listed the configuration after the setup's stamps were taken, so its
        // list serves the setup as well. It is kept while status runs.
        const auto keep = [&] {
            if (listed && sources)
                command::keep_setup(std::move(start), git_dir, common_dir, **setup, listed->files);
        };
        if (!sources || may_set_filters(*sources)) {
            keep();
            return;
        }
        // The answer is asked again as soon as it is in, while status runs: as good as just before
        // status started, and off its way.
        const auto ask_again = [&] {
            keep();
            hand_over.wait_finished();
            if (*filtered && !**filtered)
                asked_again = has_filtered_files(worktree);
        };
        command::at_once({[&] { early = run_status_process((*status)->process); }, ask_again});
    };
    command::at_once({answer, prepare_and_run});
    if (!*filtered)
        return tl::unexpected(filtered->error());
    if (**filtered)
        return std::optional<std::string>();
    if (!*status)
        return tl::unexpected(status->error());
    return kept_on_success(**status,
                           status_once_built(worktree, (*status)->process, std::move(early), std::move(asked_again)));
}

}  // namespace

Result<std::optional<std::string>> run_status(const std::filesystem::path& worktree)
{
    const auto cached = cached_filter_answer(worktree);
    if (cached && *cached)
        return std::optional<std::string>();
    if (!cached) {
        if (const auto git_dir = repository_git_dir(worktree))
            return first_status(worktree, *git_dir);
    }
    // A fresh cached answer was just found; only a work tree without a git directory has to ask.
    if (!cached) {
        const auto filtered = has_filtered_files(worktree);
        if (!filtered)
            return tl::unexpected(filtered.error());
        if (*filtered)
            return std::optional<std::string>();
    }
    const auto git_dir = repository_git_dir(worktree);
    if (!git_dir)
        return fail("could not locate the Git directory");
    const auto common_dir = common_git_dir(*git_dir);
    const auto setup = command::setup_for(worktree, *git_dir, common_dir);
    if (!setup)
        return tl::unexpected(setup.error());
    auto status = command::build_kept_status_command(worktree, *git_dir, common_dir, *setup);
    if (!status)
        return tl::unexpected(status.error());
    return kept_on_success(*status, status_once_built(worktree, status->process, std::nullopt, std::nullopt));
}

}  // namespace orv::git
