#pragma once
// How a window follows the disk: one watcher over the project root (recursive, made in the
// background) and over the folders of open files outside it (each on its own), a handler on the
// watcher's thread that only filters events and collects their paths, and a main-thread task that
// hands the collected paths to the window every 700 ms. The Workspace operations are declared
// with the Workspace and defined in fs_watching.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fs_watch/watcher.h"

namespace orv::workspace {

inline constexpr auto change_flush_interval = std::chrono::milliseconds(700);

// Folders whose changes never concern the window, and which the root's watch does not enter.
inline const std::vector<std::string> skipped_folder_names{".git", "node_modules", "target"};

// The changed paths a window's watcher reported and the window has not yet applied.
struct FileChanges {
    std::vector<std::filesystem::path> paths;  // in arrival order, duplicates included
    std::size_t loading_seen = 0;              // leading entries already given to the loading logic

    // Called with the lock held: the entries the loading logic has not seen yet, now seen.
    std::vector<std::filesystem::path> loading_paths();
};

// What the watcher's handler shares with the window, all behind one mutex but the flag.
struct WatchRecord {
    std::mutex mutex;
    FileChanges changes;
    // The folders the event paths are read from: the root, then the watched folders outside it.
    std::optional<std::filesystem::path> root;
    std::vector<std::filesystem::path> outside;
    std::atomic<bool> pending{false};
};

// Whether the path lies in a skipped folder, or is one, below `base` (the root, or the watched
// folder the event came from). Components above `base` never count: a project may live inside a
// folder named target.
bool in_skipped_folder(const std::filesystem::path& path, const std::filesystem::path& base);

// The handler's whole work for one delivery: an event with at least one path outside the skipped
// folders appends all its paths and raises the flag; anything else is dropped.
void collect_event(const Result<fs_watch::Event>& delivered, WatchRecord& record);

// Makes the watchers of windows; tests install their own as an App global.
struct WatcherFactory {
    std::function<Result<std::unique_ptr<fs_watch::Watcher>>(fs_watch::Handler, fs_watch::Options)> make;
};

// The watch budget of one window: half of the user's limit, or none without a known limit.
std::size_t window_watch_budget();

struct WatchState {
    std::shared_ptr<fs_watch::Watcher> watcher;
    std::shared_ptr<WatchRecord> record;
    // Folders watched on their own, beside the root's watch.
    std::vector<std::filesystem::path> watched_dirs;
    std::uint64_t watch_generation = 0;
    // Bumped by every start, so that the background watch of a superseded start is dropped.
    std::uint64_t start_generation = 0;
    // The root's tree did not fit the budget: the root is watched alone, with its open folders.
    bool root_alone = false;
    bool limit_toast_shown = false;
};

}  // namespace orv::workspace
