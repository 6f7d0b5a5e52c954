/*
 * Turns raw watcher events into batches of changed paths that a window applies on its main thread.
 * A start makes a watcher and a fresh WatchRecord, watches the root in the background, then
 * installs both, reconciles the folders of open files and begins a repeating flush. From then on
 * the handler appends paths to the record under its mutex and raises a flag, and the flush drains
 * them into the window. Two counters settle overlaps: the start generation drops a superseded
 * start, and the watch generation ends the flush loop of a replaced watcher.
 */
#include "workspace/fs_watching.h"

#include <algorithm>
#include <map>

#include "base/log.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace fs = std::filesystem;

// With five paths and loading_seen at 3 this returns the last two and moves the marker to 5, so a
// second call returns nothing. The marker must not pass paths.size(), so whoever empties the list
// also resets it.
std::vector<fs::path> FileChanges::loading_paths()
{
    std::vector<fs::path> out(paths.begin() + static_cast<std::ptrdiff_t>(loading_seen), paths.end());
    loading_seen = paths.size();
    return out;
}

namespace {

bool skipped_name(const fs::path& component)
{
    const auto& name = component.native();
    return std::find(skipped_folder_names.begin(), skipped_folder_names.end(), name) != skipped_folder_names.end();
}

// The components of `path` below `base`, or none when it does not lie there.
std::optional<fs::path::const_iterator> below(const fs::path& path, const fs::path& base)
{
    // The walk goes component by component, so /a/bc does not lie below /a/b. A path equal to the
    // base yields its end iterator, and an empty base yields its beginning.
    auto at = path.begin();
    for (const auto& part : base) {
        if (part.empty())
            continue;  // a trailing separator
        if (at == path.end() || *at != part)
            return std::nullopt;
        ++at;
    }
    return at;
}

// The folder an event path is read from: the root when it lies there, else the deepest watched
// folder outside it that holds it.
std::optional<fs::path> base_of(const fs::path& path, const WatchRecord& record)
{
    if (record.root && below(path, *record.root))
        return record.root;
    std::optional<fs::path> best;
    for (const auto& folder : record.outside) {
        // Candidates that hold the same path are prefixes of one another, so the longer string is
        // the deeper folder.
        if (below(path, folder) && (!best || folder.native().size() > best->native().size()))
            best = folder;
    }
    return best;
}

bool ignored(const fs::path& path, const WatchRecord& record)
{
    const auto base = base_of(path, record);
    // Without a base the empty path stands in, which makes the components of the whole path count.
    return base ? in_skipped_folder(path, *base) : in_skipped_folder(path, fs::path());
}

}  // namespace

bool in_skipped_folder(const fs::path& path, const fs::path& base)
{
    // With base /home/target/app, the path /home/target/app/src/x.c is kept, while
    // /home/target/app/target/x.o is skipped. A path outside the base is judged by all its
    // components.
    const auto start = below(path, base);
    if (!start)
        return std::any_of(path.begin(), path.end(), skipped_name);
    return std::any_of(*start, path.end(), skipped_name);
}

void collect_event(const Result<fs_watch::Event>& delivered, WatchRecord& record)
{
    if (!delivered)
        return;
    // The lock comes before the filter because the filter reads record.outside, which the main
    // thread replaces.
    const std::lock_guard lock(record.mutex);
    const auto& paths = delivered->paths;
    if (paths.empty())
        return;
    // One path outside the skipped folders keeps the whole event, so a move from target/x to src/x
    // arrives with both its ends.
    if (std::all_of(paths.begin(), paths.end(), [&](const fs::path& path) { return ignored(path, record); }))
        return;
    record.changes.paths.insert(record.changes.paths.end(), paths.begin(), paths.end());
    // Relaxed order is enough, since the mutex orders the paths themselves and the flag only says
    // that a flush is worthwhile.
    record.pending.store(true, std::memory_order_relaxed);
}

std::size_t window_watch_budget()
{
    // A limit of 8192 gives 4096. A limit of 1 would halve to 0, so the floor of 1 keeps 0 for an
    // unknown limit.
    const auto limit = fs_watch::user_watch_limit();
    return limit ? std::max<std::size_t>(*limit / 2, 1) : 0;
}

namespace {

// The root as the watcher needs it: absolute, else made so.
std::optional<fs::path> watch_root(const std::optional<fs::path>& root)
{
    if (!root)
        return std::nullopt;
    return root->is_absolute() ? *root : normalize(*root);
}

bool contains(const std::vector<fs::path>& folders, const fs::path& folder)
{
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& known) {
        return std::equal(known.begin(), known.end(), folder.begin(), folder.end());
    });
}

// A one-shot timer that schedules itself again after each flush. The loop ends when the watch
// generation has moved on or the workspace is gone, as the update then gives no value; the weak
// handle keeps the loop from holding the window alive.
struct FlushTask {
    static void next(fw::WeakEntity<Workspace> self, std::uint64_t generation, fw::App& app)
    {
        app.timer(change_flush_interval)
            .then(app,
                  [self, generation](fw::App& inner_app) {
                      const auto live = self.update(inner_app, [&](Workspace& state, WorkspaceCx& cx) {
                          // Checked before the flush, so that an old loop does not drain the
                          // record of a newer watcher.
                          if (state.watch_state().watch_generation != generation)
                              return false;
                          state.flush_disk_changes(cx);
                          return true;
                      });
                      if (live.value_or(false))
                          next(self, generation, inner_app);
                  })
            .detach();
    }
};

}  // namespace

void Workspace::start_fs_watcher(Cx& cx)
{
    const auto start = ++m_watch.start_generation;
    auto record = std::make_shared<WatchRecord>();
    const auto root = watch_root(m_root);
    record->root = root;
    const fs_watch::Options options{window_watch_budget(), skipped_folder_names};
    // The handler shares ownership of the record, so late deliveries from a replaced watcher still
    // have a valid place to go.
    auto handler = [record](Result<fs_watch::Event> delivered) { collect_event(delivered, *record); };
    const auto* factory = cx.try_global<WatcherFactory>();
    auto made = factory && factory->make ? factory->make(std::move(handler), options)
                                         : fs_watch::make_watcher(std::move(handler), options);
    // On failure the watcher installed earlier, if there is one, stays in use with its own flush
    // loop.
    if (!made) {
        log::target("orv::workspace")
            .warn("could not watch {}: {}", root ? root->string() : std::string("files"), made.error().message);
        return;
    }
    std::shared_ptr<fs_watch::Watcher> watcher = std::move(*made);
    // With no root there is nothing slow to watch, so the watcher is installed at once and serves
    // only the folders of open files.
    if (!root) {
        install_watcher(start, std::move(watcher), std::move(record), Result<void>{}, cx);
        return;
    }
    // A root as large as a home folder takes seconds to watch: never on the main thread, and
    // only once the window has had its turn to show.
    cx.spawn([self = cx.weak_entity(), start, watcher, record, root = *root](fw::App& app) {
          self.update(app, [&](Workspace&, Cx& inner) {
              inner
                  .spawn_background([watcher, root] { return watcher->watch(root, fs_watch::Recursion::Recursive); },
                                    [start, watcher, record](Workspace& state, Result<void> watched, Cx& after) {
                                        state.install_watcher(start, watcher, record, std::move(watched), after);
                                    })
                  .detach();
          });
      }).detach();
}

void Workspace::install_watcher(std::uint64_t start, std::shared_ptr<fs_watch::Watcher> watcher,
                                std::shared_ptr<WatchRecord> record, Result<void> root_watch, Cx& cx)
{
    if (start != m_watch.start_generation)
        return;  // a later start replaces this one
    bool alone = false;
    if (!root_watch) {
        // A root that cannot be watched at all leaves the previous watcher running. One whose
        // tree does not fit is watched alone, with the folders of its open files.
        if (!record->root || !watcher->watch(*record->root, fs_watch::Recursion::Direct))
            return;
        const auto& message = root_watch.error().message;
        log::target("orv::workspace").warn("{}", message);
        // The log gets the message on each such install, the toast appears once for this watch
        // state.
        if (!m_watch.limit_toast_shown) {
            m_watch.limit_toast_shown = true;
            toast(message, false, cx);
        }
        alone = true;
    }
    m_watch.watcher = std::move(watcher);
    m_watch.record = std::move(record);
    // The new watcher knows none of the old folders; leaving them listed would make the
    // reconciliation skip them.
    m_watch.watched_dirs.clear();
    m_watch.root_alone = alone;
    // Raising the generation retires the previous flush loop before a new one starts below.
    const auto generation = ++m_watch.watch_generation;
    reconcile_file_watches(cx);
    FlushTask::next(cx.weak_entity(), generation, cx.app());
}

// Compares the folders that open and loading files need with those already watched, and changes
// just the difference. Calling it again with the same tabs adds no watches.
void Workspace::reconcile_file_watches(Cx& cx)
{
    const auto root = m_root ? std::optional(normalize(*m_root)) : std::nullopt;
    std::vector<fs::path> wanted;
    // Open files mostly share a few folders; each is normalised (a walk of the disk) once.
    std::map<fs::path, fs::path> normalised;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            std::optional<fs::path> file;
            if (const auto editor = tab.item.file_editor(cx.app()))
                file = editor->read(cx).buffer().path();
            else if (const auto loading = loading_of(tab.item))
                file = loading->read(cx).path();
            if (!file || !file->has_parent_path())
                continue;
            auto known = normalised.find(file->parent_path());
            if (known == normalised.end())
                known = normalised.emplace(file->parent_path(), normalize(file->parent_path())).first;
            const auto& folder = known->second;
            // With root /p, the folder /p/src is covered by a recursive watch. When the root is
            // watched alone only /p itself is covered, so /p/src gets a watch of its own.
            const bool covered = root && file_operations::lies_under(folder, *root) &&
                                 (!m_watch.root_alone || contains({*root}, folder));
            if (!covered && !contains(wanted, folder))
                wanted.push_back(folder);
        }
    }
    if (!m_watch.watcher)
        return;
    auto& watched = m_watch.watched_dirs;
    for (auto at = watched.begin(); at != watched.end();) {
        if (contains(wanted, *at)) {
            ++at;
            continue;
        }
        if (auto stopped = m_watch.watcher->unwatch(*at); stopped) {
            at = watched.erase(at);
        } else {
            log::target("orv::workspace").warn("could not stop watching {}: {}", at->string(), stopped.error().message);
            // A folder that could not be released stays listed, so the next reconciliation tries
            // again and its events still find their base.
            ++at;
        }
    }
    for (const auto& folder : wanted) {
        if (contains(watched, folder))
            continue;
        // A folder enters the list only once its watch succeeded, so a failed one is tried again
        // next time.
        if (auto added = m_watch.watcher->watch(folder, fs_watch::Recursion::Direct); added)
            watched.push_back(folder);
        else
            log::target("orv::workspace").warn("could not watch {}: {}", folder.string(), added.error().message);
    }
    const std::lock_guard lock(m_watch.record->mutex);
    m_watch.record->outside = watched;
}

std::vector<fs::path> Workspace::loading_changes()
{
    if (!m_watch.record)
        return {};
    // Only the marker advances here; the paths stay in the list for the flush, which hands on
    // whatever the loading logic has not seen.
    const std::lock_guard lock(m_watch.record->mutex);
    return m_watch.record->changes.loading_paths();
}

void Workspace::flush_disk_changes(Cx& cx)
{
    auto& record = *m_watch.record;
    // The flag is cleared before the paths are taken. An event landing in between is taken now and
    // at worst causes one later flush with nothing in it; the other order could clear the flag for
    // paths left behind.
    if (!record.pending.exchange(false, std::memory_order_relaxed))
        return;
    std::vector<fs::path> tail;
    std::vector<fs::path> batch;
    {
        const std::lock_guard lock(record.mutex);
        // The tail must be copied before the exchange below empties the list it is read from.
        tail = record.changes.loading_paths();
        batch = std::exchange(record.changes.paths, {});
        record.changes.loading_seen = 0;
    }
    // The lock is released by now, so the watcher's thread can keep collecting while the window
    // works.
    apply_disk_changes(std::move(batch), std::move(tail), cx);
}

void Integrations::start_fs_watcher(Workspace& workspace, WorkspaceCx& cx) { workspace.start_fs_watcher(cx); }

void Integrations::reconcile_file_watches(Workspace& workspace, WorkspaceCx& cx)
{
    workspace.reconcile_file_watches(cx);
}

std::vector<std::filesystem::path> Integrations::loading_changes(Workspace& workspace)
{
    return workspace.loading_changes();
}

}  // namespace orv::workspace
