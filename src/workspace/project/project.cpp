#include "workspace/project/project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "base/shared_pool.h"
#include "base/utf8_text.h"
#include "workspace/ignore/ignore.h"

namespace orv::workspace::project {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_walk_threads = 8;
constexpr std::size_t fallback_walk_threads = 4;

bool pruned(std::string_view name) { return name == ".git" || name == "target" || name == "node_modules"; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One folder of the walk: what reading it found, kept until the files are put in order.
struct Folder {
    std::string absolute;
    std::string relative;  // to the root, "/"-joined
    bool read = false;
    std::vector<std::string> files;  // in the order the folder lists them
    std::vector<std::unique_ptr<Folder>> below;
};

// Lists one folder: its files and the folders to walk below it, as the ignore files allow.
void read_folder(Folder& folder, ignore::Matcher& matcher)
{
    folder.read = true;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.absolute.c_str()));
    if (!dir)
        return;
    // The matcher is told which ignore files the folder holds before it is asked about entries.
    struct Entry {
        std::string name;  // a listing's entry lasts only until the next is read
        unsigned char type;
    };
    std::vector<Entry> entries;
    ignore::Listed listed{false, false, false};
    while (const auto* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        listed.gitignore |= name == ".gitignore";
        listed.dot_ignore |= name == ".ignore";
        listed.git |= name == ".git";
        if (name == "." || name == ".." || pruned(name))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR || type == DT_REG)
            entries.push_back({std::string(name), type});
    }
    const fs::path folder_path(folder.absolute);
    matcher.listed(folder_path, listed);
    for (const auto& [name, type] : entries) {
        const bool is_dir = type == DT_DIR;
        if (matcher.is_ignored(folder_path, name, is_dir ? ignore::IsDir::Yes : ignore::IsDir::No))
            continue;
        std::string relative = folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
        if (is_dir)
            folder.below.push_back(std::make_unique<Folder>(
                Folder{folder.absolute + "/" + std::string(name), std::move(relative), false, {}, {}}));
        else
            folder.files.push_back(to_utf8_lossy(relative));
    }
}

// Folders waiting to be read, shared by the threads. Taken last in first out, so that the walk
// keeps near the depth-first order in which its files are put together.
class Pending {
public:
    Pending(Folder& root, std::size_t limit) : m_limit(limit) { m_folders.push_back(&root); }

    // The next folder to read; none once all are read or enough files are found.
    Folder* take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_folders.empty() || m_busy == 0 || m_full; });
        if (m_folders.empty() || m_full)
            return nullptr;
        ++m_busy;
        auto* folder = m_folders.back();
        m_folders.pop_back();
        return folder;
    }

    void done(Folder& folder)
    {
        {
            const std::lock_guard lock(m_mutex);
            --m_busy;
            m_found += folder.files.size();
            // Past the limit, the folders that the depth-first order still needs are read by the
            // one putting the files together.
            m_full = m_found > m_limit;
            for (auto it = folder.below.rbegin(); it != folder.below.rend(); ++it)
                m_folders.push_back(it->get());
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Folder*> m_folders;
    std::size_t m_busy = 0;
    std::size_t m_found = 0;
    std::size_t m_limit;
    bool m_full = false;
};

// Sorts runs of the list side by side, then merges them in pairs. Equal paths are the same
// bytes, so no sort can tell them apart.
void sort_files(std::vector<std::string>& files, std::size_t threads)
{
    const auto runs = std::min(threads, files.size() / 4096 + 1);
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i <= runs; ++i)
        bounds.push_back(files.size() * i / runs);
    const auto at = [&](std::size_t run) { return files.begin() + static_cast<std::ptrdiff_t>(bounds[run]); };
    run_at_once(runs, [&](std::size_t run) { std::sort(at(run), at(run + 1)); });
    for (std::size_t width = 1; width < runs; width *= 2) {
        const auto pairs = (runs - width + 2 * width - 1) / (2 * width);
        run_at_once(pairs, [&](std::size_t pair) {
            const auto first = pair * 2 * width;
            std::inplace_merge(at(first), at(first + width), at(std::min(first + 2 * width, runs)));
        });
    }
}

// Appends the files of each folder and then those of the folders below it, depth first, reading
// what is still unread, until the list passes the limit; whether it did.
bool gather(Folder& top, ignore::Matcher& matcher, std::size_t limit, std::vector<std::string>& files)
{
    std::vector<Folder*> pending{&top};
    while (!pending.empty()) {
        auto& folder = *pending.back();
        pending.pop_back();
        if (!folder.read)
            read_folder(folder, matcher);
        for (auto& file : folder.files) {
            files.push_back(std::move(file));
            if (files.size() > limit)
                return true;
        }
        for (auto it = folder.below.rbegin(); it != folder.below.rend(); ++it)
            pending.push_back(it->get());
    }
    return false;
}

}  // namespace

ProjectIndex ProjectIndex::empty()
{
    return {std::make_shared<const std::vector<std::string>>(), std::chrono::steady_clock::now()};
}

std::size_t walk_threads()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0)
        return fallback_walk_threads;
    return std::min(static_cast<std::size_t>(online), max_walk_threads);
}

Walk walk(const fs::path& root, WalkOptions options)
{
    const ignore::Options ignore_options{ignore::global_excludes_file(root), root, true};
    Folder top{root.string(), {}, false, {}, {}};
    const auto threads = options.threads > 0 ? options.threads : walk_threads();
    if (threads > 1) {
        Pending pending(top, options.limit);
        const auto work = [&] {
            ignore::Matcher matcher(ignore_options);
            while (auto* folder = pending.take()) {
                read_folder(*folder, matcher);
                pending.done(*folder);
            }
        };
        run_at_once(threads, [&](std::size_t) { work(); });
    }
    Walk result;
    ignore::Matcher matcher(ignore_options);
    result.stopped = gather(top, matcher, options.limit, result.files);
    sort_files(result.files, threads);
    return result;
}

std::vector<std::string> build_index(const fs::path& root) { return walk(root).files; }

}  // namespace orv::workspace::project
