#pragma once
// Hot exit: every unsaved editor of a window kept recoverable at all times (a snapshot written
// 1.5 s after the last change, all of them at once when the window closes or the program quits),
// and the snapshots of an earlier run brought back into editors. The operations themselves are
// Workspace methods, declared with the Workspace and defined in hot_exit.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "editor/editor.h"
#include "framework/app.h"
#include "recovery.h"

namespace orv::workspace {

inline constexpr auto snapshot_delay = std::chrono::milliseconds(1500);

// The identity under which an editor writes its snapshots.
recovery::Writer writer_of(const framework::Entity<editor::Editor>& editor);

// The snapshot as the editor adopts it.
editor::KeptText kept_text(const recovery::Snapshot& snapshot);

// The editor captured whole, on the main thread, under the given key.
recovery::Snapshot snapshot_of(const editor::Editor& editor, std::string key,
                               const std::optional<std::filesystem::path>& project_root);

// What a window keeps for hot exit.
struct HotExitState {
    // Editor entity -> how many snapshots were scheduled for it; only the newest task acts.
    std::map<framework::EntityId, std::uint64_t> counters;
    // A debounced write failed and the user was told; cleared by the next write that succeeds.
    bool write_failure_shown = false;
};

// "Reopening {} unsaved buffer{} from the last session".
std::string reopening_text(std::size_t count);

// Why the recovery folder gave no snapshots back, for the window.
std::string not_reopened_text(const Error& error);

}  // namespace orv::workspace
