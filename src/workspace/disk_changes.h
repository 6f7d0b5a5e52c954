#pragma once
// What a window does with the files that changed on disk: the batch of each flush brings the
// tree, index, git state, loading tabs, diff views, editors and previews up to date, and marks
// the files the user has not looked at yet (in the tree with the folders above them, and in their
// editors by line). The Workspace operations are declared with the Workspace and defined in
// disk_changes.cpp.

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "framework/executor.h"

namespace orv::workspace {

// A change to a file that the window saved less than this long ago is its own write.
inline constexpr auto own_save_window = std::chrono::seconds(3);

struct DiskMarks {
    // File -> when an editor of this window saved it.
    std::map<std::filesystem::path, framework::Clock::time_point> recent_saves;
    // Files changed on disk that the user has not looked at since, and the folders between them
    // and the root; each is the root as stored joined with the path below the normalised root.
    std::set<std::filesystem::path> changed_unseen;
};

}  // namespace orv::workspace
