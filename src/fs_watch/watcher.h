#pragma once
// Watching folders for changes made by other programs. The interface is ours so that each
// operating system's event service can sit behind it (inotify on Linux). Events and errors arrive
// on the watcher's own thread, never on the caller's.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orv::fs_watch {

// Reads and opens are never reported: a build or a git status reading the whole tree would
// otherwise flood the listener.
enum class EventKind {
    Create,
    Modify,  // contents or metadata
    Remove,
    Rename,      // paths are {from, to}; a single path moved out of or into the watched folders
    CloseWrite,  // a file opened for writing was closed: its contents are complete
    Rescan,      // events were lost; the paths are the watched folders, to be looked at again
};

struct Event {
    EventKind kind;
    std::vector<std::filesystem::path> paths;  // absolute, below the folder as it was given
    friend bool operator==(const Event&, const Event&) = default;
};

// Called on the watcher's thread for every event, and for errors (such as a new folder that could
// not be watched). It must be quick and must not call back into the watcher.
using Handler = std::function<void(Result<Event>)>;

enum class Recursion {
    Direct,     // the folder itself and its direct entries
    Recursive,  // everything below the folder, folders created later included
};

enum class Unwatched { Stopped, WasNotWatched };

struct Options {
    // At most this many kernel watches; 0 means the user's limit.
    std::size_t max_watches = 0;
    // Folder names that recursive watches do not descend into.
    std::vector<std::string> skipped_folders;
};

class Watcher {
public:
    virtual ~Watcher() = default;

    // Watches an existing absolute folder. Watching the same folder again with another recursion
    // replaces the first watch.
    [[nodiscard]] virtual Result<void> watch(const std::filesystem::path& folder, Recursion recursion) = 0;
    // Stops a watch made with watch(); a folder that was not watched is told apart, not an error.
    [[nodiscard]] virtual Result<Unwatched> unwatch(const std::filesystem::path& folder) = 0;
    // How many kernel watches this watcher holds (one per watched folder).
    virtual std::size_t watch_count() const = 0;
};

[[nodiscard]] Result<std::unique_ptr<Watcher>> make_watcher(Handler handler, Options options = {});

// The number of watches the kernel allows the user, if the platform has such a limit.
std::optional<std::size_t> user_watch_limit();

}  // namespace orv::fs_watch
