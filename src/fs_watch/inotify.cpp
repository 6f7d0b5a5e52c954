// The Linux watcher over inotify. inotify watches single folders, so a recursive watch is one
// kernel watch per folder: new folders are watched as they appear (and listed, since files may
// land in them before the watch exists), the two halves of a rename are paired by their cookie,
// and a queue overflow makes the watcher look at every folder again and report a rescan.

#include "fs_watch/watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.h"
#include "files/io.h"

namespace orv::fs_watch {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t event_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// How long the first half of a rename waits for its second half once the queue is empty. The
// kernel queues both halves back to back, so this only bridges a reader that woke in between.
constexpr int rename_pairing_ms = 10;

spdlog::logger& logger() { return log::target("orv::fs_watch"); }

// `path` is `folder` or lies below it; both are built by appending names, so text comparison is
// enough and cheap.
bool is_within(const std::string& path, const std::string& folder)
{
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// Which folder a path named when it was watched.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return {info.st_dev, info.st_ino};
}

struct Node {
    fs::path path;
    Identity identity;
};

struct PendingMove {
    std::uint32_t cookie;
    fs::path path;
    bool is_folder;
};

class InotifyWatcher final : public Watcher {
public:
    InotifyWatcher(files::UniqueFd inotify, files::UniqueFd wake, Handler handler, Options options)
        : m_inotify(std::move(inotify)), m_wake(std::move(wake)), m_handler(std::move(handler)),
          m_skipped(std::move(options.skipped_folders)),
          m_max_watches(options.max_watches != 0 ? options.max_watches
                                                 : user_watch_limit().value_or(std::numeric_limits<std::size_t>::max()))
    {
    }

    ~InotifyWatcher() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
        if (m_thread.joinable())
            m_thread.join();
    }

    Result<void> start()
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            return fail(fmt::format("Cannot start the file watcher thread: {}", error.what()));
        }
        return {};
    }

    Result<void> watch(const fs::path& folder, Recursion recursion) override
    {
        if (!folder.is_absolute())
            return fail(fmt::format("Cannot watch {}: the path is not absolute", folder.string()));
        const std::lock_guard lock(m_mutex);
        if (const auto known = m_roots.find(folder); known != m_roots.end()) {
            if (known->second == recursion)
                return {};
            m_roots.erase(known);
            drop_unowned_within(folder);
        }
        m_roots.emplace(folder, recursion);
        auto top = add_watch(folder, Follow::Yes);
        if (!top) {
            m_roots.erase(folder);
            if (m_hit_limit != Limit::None)
                return fail(limit_message(folder));
            return fail(fmt::format("Cannot watch {}: {}", folder.string(), top.error().message));
        }
        if (recursion == Recursion::Recursive) {
            // Half a tree would miss changes without saying so: release it and say why.
            if (auto tree = add_children(folder, nullptr); !tree) {
                m_roots.erase(folder);
                drop_unowned_within(folder);
                return fail(limit_message(folder));
            }
            logger().info("watching {} with {} inotify watches (limit {})", folder.string(), m_nodes.size(),
                          m_max_watches);
        }
        return {};
    }

    Result<Unwatched> unwatch(const fs::path& folder) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_roots.erase(folder) == 0)
            return Unwatched::WasNotWatched;
        drop_unowned_within(folder);
        return Unwatched::Stopped;
    }

    std::size_t watch_count() const override
    {
        const std::lock_guard lock(m_mutex);
        return m_nodes.size();
    }

private:
    enum class Follow { No, Yes };
    enum class Limit { None, Ours, Kernel };

    using Events = std::vector<Result<Event>>;

    // --- Bookkeeping of kernel watches (all under m_mutex) ---

    std::string limit_message(const fs::path& folder) const
    {
        const auto limit = user_watch_limit();
        const auto limit_text = limit ? std::to_string(*limit) : std::string("unknown");
        if (m_hit_limit == Limit::Kernel)
            return fmt::format(
                "Cannot watch {}: all inotify watches of your user are in use (limit {}); close other programs "
                "that watch files or raise fs.inotify.max_user_watches (for example: sudo sysctl "
                "fs.inotify.max_user_watches=524288)",
                folder.string(), limit_text);
        return fmt::format("Cannot watch {}: it needs more than {} inotify watches (your user's limit is {}); raise "
                           "fs.inotify.max_user_watches (for example: sudo sysctl fs.inotify.max_user_watches=524288)",
                           folder.string(), m_max_watches, limit_text);
    }

    Result<int> add_watch(const fs::path& folder, Follow follow)
    {
        if (const auto known = m_wd_of.find(folder.native()); known != m_wd_of.end())
            return known->second;
        m_hit_limit = m_nodes.size() >= m_max_watches ? Limit::Ours : Limit::None;
        if (m_hit_limit != Limit::None)
            return fail(limit_message(folder));
        const auto mask = event_mask | (follow == Follow::No ? IN_DONT_FOLLOW : 0);
        const int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), mask);
        if (wd < 0) {
            const int error = errno;
            m_hit_limit = error == ENOSPC ? Limit::Kernel : Limit::None;
            return fail(m_hit_limit != Limit::None ? limit_message(folder) : files::error_text(error));
        }
        // Two paths of one folder (a bind mount) share a watch: keep the first.
        if (!m_nodes.contains(wd)) {
            m_nodes.emplace(wd, Node{folder, identity_of(folder)});
            m_wd_of.emplace(folder.native(), wd);
        }
        return wd;
    }

    // A folder replaced by a rename may briefly share its path with the folder that replaced it:
    // only the path's own watch is unmapped.
    void forget(int wd)
    {
        const auto node = m_nodes.find(wd);
        if (node == m_nodes.end())
            return;
        if (const auto mapped = m_wd_of.find(node->second.path.native());
            mapped != m_wd_of.end() && mapped->second == wd)
            m_wd_of.erase(mapped);
        m_nodes.erase(node);
    }

    void remove_node(int wd)
    {
        if (m_nodes.contains(wd))
            ::inotify_rm_watch(m_inotify.get(), wd);  // EINVAL: the kernel dropped it already
        forget(wd);
    }

    bool is_skipped(const fs::path& name) const
    {
        return std::find(m_skipped.begin(), m_skipped.end(), name.native()) != m_skipped.end();
    }

    bool within_recursive(const fs::path& folder, const fs::path& root) const
    {
        if (!is_within(folder.native(), root.native()))
            return false;
        if (m_skipped.empty())
            return true;
        const auto relative = folder.lexically_relative(root);
        return std::none_of(relative.begin(), relative.end(), [&](const fs::path& part) { return is_skipped(part); });
    }

    // A folder needs a kernel watch while some watch asks for it.
    bool is_owned(const fs::path& folder) const
    {
        return std::any_of(m_roots.begin(), m_roots.end(), [&](const auto& root) {
            return root.first.native() == folder.native() ||
                   (root.second == Recursion::Recursive && within_recursive(folder, root.first));
        });
    }

    bool is_root(const fs::path& folder) const { return m_roots.contains(folder); }

    // Only folders at or below `folder` can have lost their last watch.
    void drop_unowned_within(const fs::path& folder)
    {
        std::vector<int> unowned;
        for (const auto& [wd, node] : m_nodes)
            if (is_within(node.path.native(), folder.native()) && !is_owned(node.path))
                unowned.push_back(wd);
        for (const int wd : unowned)
            remove_node(wd);
    }

    void drop_within(const fs::path& folder)
    {
        std::vector<int> below;
        for (const auto& [wd, node] : m_nodes)
            if (is_within(node.path.native(), folder.native()) && !is_root(node.path))
                below.push_back(wd);
        for (const int wd : below)
            remove_node(wd);
    }

    void rename_within(const fs::path& from, const fs::path& to)
    {
        std::vector<std::pair<int, fs::path>> moved;
        for (const auto& [wd, node] : m_nodes)
            if (is_within(node.path.native(), from.native()))
                moved.emplace_back(wd, to.native() + node.path.native().substr(from.native().size()));
        for (auto& [wd, path] : moved) {
            auto& node = m_nodes[wd];
            if (const auto mapped = m_wd_of.find(node.path.native()); mapped != m_wd_of.end() && mapped->second == wd)
                m_wd_of.erase(mapped);
            m_wd_of[path.native()] = wd;
            node.path = std::move(path);
        }
    }

    // Watches the folders below `folder`. With `creates`, every entry found is reported as
    // created: it appeared before its folder's watch existed.
    Result<void> add_children(const fs::path& folder, Events* creates)
    {
        std::error_code error;
        fs::directory_iterator listing(folder, error);
        for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
            const auto path = folder / listing->path().filename();
            if (creates != nullptr)
                creates->push_back(Event{EventKind::Create, {path}});
            std::error_code type_error;
            if (!listing->is_directory(type_error) || listing->is_symlink(type_error) || is_skipped(path.filename()))
                continue;
            auto watched = add_watch(path, Follow::No);
            if (!watched) {
                if (m_hit_limit != Limit::None)
                    return tl::unexpected(watched.error());
                continue;  // gone again, or not readable: nothing to follow there
            }
            if (auto below = add_children(path, creates); !below)
                return below;
        }
        return {};
    }

    // A folder that appeared inside a recursive watch: watch it and report what it already holds.
    void follow_new_folder(const fs::path& folder, Events& events)
    {
        if (!is_owned(folder))
            return;
        auto watched = add_watch(folder, Follow::No);
        if (watched)
            watched = add_children(folder, &events).map([] { return 0; });
        if (!watched && m_hit_limit != Limit::None)
            report_limit(watched.error(), events);
    }

    void report_limit(const Error& error, Events& events)
    {
        if (!m_limit_logged) {
            logger().warn("{}", error.message);
            m_limit_logged = true;
        }
        events.push_back(tl::unexpected(error));
    }

    // After lost events nothing about the tree can be trusted: forget folders that are gone,
    // watch every folder that exists now, and tell the listener to look at everything again.
    void rescan(Events& events)
    {
        // A path that now names another folder (renamed and replaced while events were lost)
        // counts as gone too.
        std::vector<int> gone;
        for (const auto& [wd, node] : m_nodes)
            if (identity_of(node.path) != node.identity)
                gone.push_back(wd);
        for (const int wd : gone)
            remove_node(wd);
        Event rescan{EventKind::Rescan, {}};
        for (const auto& [root, recursion] : m_roots) {
            auto watched = add_watch(root, Follow::Yes);
            if (watched && recursion == Recursion::Recursive)
                watched = add_children(root, nullptr).map([] { return 0; });
            if (!watched && m_hit_limit != Limit::None)
                report_limit(watched.error(), events);
            rescan.paths.push_back(root);
        }
        events.push_back(std::move(rescan));
    }

    // --- Translation of kernel events (under m_mutex) ---

    void flush_pending(std::optional<PendingMove>& pending, Events& events)
    {
        if (!pending)
            return;
        // Moved out of everything we watch: its watches would report under a stale path.
        if (pending->is_folder)
            drop_within(pending->path);
        events.push_back(Event{EventKind::Rename, {pending->path}});
        pending.reset();
    }

    void moved_to(const fs::path& path, bool is_folder, std::optional<PendingMove>& pending, std::uint32_t cookie,
                  Events& events)
    {
        if (pending && pending->cookie == cookie) {
            const auto from = std::move(pending->path);
            pending.reset();
            events.push_back(Event{EventKind::Rename, {from, path}});
            if (is_folder) {
                rename_within(from, path);
                drop_unowned_within(path);
                if (!m_wd_of.contains(path.native()))
                    follow_new_folder(path, events);
            }
            return;
        }
        flush_pending(pending, events);
        events.push_back(Event{EventKind::Rename, {path}});
        if (is_folder)
            follow_new_folder(path, events);
    }

    void translate(const inotify_event& raw, std::optional<PendingMove>& pending, Events& events)
    {
        if ((raw.mask & IN_Q_OVERFLOW) != 0) {
            flush_pending(pending, events);
            rescan(events);
            return;
        }
        const auto node = m_nodes.find(raw.wd);
        if (node == m_nodes.end())
            return;  // a watch removed while its events were queued
        if ((raw.mask & IN_IGNORED) != 0) {
            forget(raw.wd);
            return;
        }
        const fs::path folder = node->second.path;
        const auto path = raw.len > 0 && raw.name[0] != '\0' ? folder / raw.name : folder;
        const bool is_folder = (raw.mask & IN_ISDIR) != 0;
        if ((raw.mask & IN_MOVED_TO) != 0) {
            moved_to(path, is_folder, pending, raw.cookie, events);
            return;
        }
        flush_pending(pending, events);
        if ((raw.mask & IN_MOVED_FROM) != 0) {
            pending = PendingMove{raw.cookie, path, is_folder};
        } else if ((raw.mask & IN_CREATE) != 0) {
            events.push_back(Event{EventKind::Create, {path}});
            if (is_folder)
                follow_new_folder(path, events);
        } else if ((raw.mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
            events.push_back(Event{EventKind::Modify, {path}});
        } else if ((raw.mask & IN_CLOSE_WRITE) != 0) {
            events.push_back(Event{EventKind::CloseWrite, {path}});
        } else if ((raw.mask & IN_DELETE) != 0) {
            events.push_back(Event{EventKind::Remove, {path}});
        } else if ((raw.mask & (IN_DELETE_SELF | IN_UNMOUNT)) != 0 && is_root(folder)) {
            // Below a root, the parent's own event has reported it already.
            events.push_back(Event{EventKind::Remove, {folder}});
        } else if ((raw.mask & IN_MOVE_SELF) != 0 && is_root(folder)) {
            events.push_back(Event{EventKind::Rename, {folder}});
        }
    }

    Events translate_all(const char* data, std::size_t size, std::optional<PendingMove>& pending)
    {
        Events events;
        const std::lock_guard lock(m_mutex);
        // The kernel pads each name so that the next event starts aligned, as the buffer does.
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            const auto* raw = reinterpret_cast<const inotify_event*>(data + at);
            translate(*raw, pending, events);
            at += sizeof(inotify_event) + raw->len;
        }
        return events;
    }

    // --- The watcher's thread ---

    void deliver(Events& events)
    {
        for (auto& event : events)
            m_handler(std::move(event));
        events.clear();
    }

    void run()
    {
        ::pthread_setname_np(::pthread_self(), "orv-watch");
        alignas(inotify_event) std::array<char, 65536> buffer{};
        std::optional<PendingMove> pending;
        Events events;
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{m_inotify.get(), POLLIN, 0}, pollfd{m_wake.get(), POLLIN, 0}};
            const int ready = ::poll(fds.data(), fds.size(), pending ? rename_pairing_ms : -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds[1].revents & POLLIN) != 0)
                return;
            if (ready == 0) {
                {
                    const std::lock_guard lock(m_mutex);
                    flush_pending(pending, events);
                }
                deliver(events);
                continue;
            }
            const ssize_t got = ::read(m_inotify.get(), buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                m_handler(fail(fmt::format("Reading file-system events failed: {}", files::error_text(errno))));
                return;
            }
            events = translate_all(buffer.data(), static_cast<std::size_t>(got), pending);
            deliver(events);
        }
    }

    files::UniqueFd m_inotify;
    files::UniqueFd m_wake;
    Handler m_handler;
    const std::vector<std::string> m_skipped;
    const std::size_t m_max_watches;

    mutable std::mutex m_mutex;
    std::map<fs::path, Recursion> m_roots;
    std::unordered_map<int, Node> m_nodes;         // kernel watch -> folder
    std::unordered_map<std::string, int> m_wd_of;  // folder -> kernel watch
    Limit m_hit_limit = Limit::None;               // why the last add_watch failed, if for a limit
    bool m_limit_logged = false;

    std::thread m_thread;  // last: it runs while everything above exists
};

}  // namespace

std::optional<std::size_t> user_watch_limit()
{
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::size_t limit = 0;
    if (in >> limit && limit > 0)
        return limit;
    return std::nullopt;
}

Result<std::unique_ptr<Watcher>> make_watcher(Handler handler, Options options)
{
    files::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) {
        if (errno == EMFILE)
            return fail("Cannot watch files: your user has too many inotify instances; raise "
                        "fs.inotify.max_user_instances");
        return fail(fmt::format("Cannot watch files: {}", files::error_text(errno)));
    }
    files::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wake.get() < 0)
        return fail(fmt::format("Cannot watch files: {}", files::error_text(errno)));
    auto watcher =
        std::make_unique<InotifyWatcher>(std::move(inotify), std::move(wake), std::move(handler), std::move(options));
    if (auto started = watcher->start(); !started)
        return tl::unexpected(started.error());
    return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace orv::fs_watch
