#pragma once
// Update sessions: the windows, recovery snapshots and release notes that a restart for an update
// reopens.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/app.h"

namespace orv::updater::session {

// The value of the first "--restore-update-session"; none without the option.
[[nodiscard]] Result<std::optional<std::filesystem::path>> requested_path(const std::vector<std::string>& arguments);

// Reopens what the session file describes and gives the window to bring to the front. On an
// error the recovery files stay where they are.
[[nodiscard]] Result<framework::WindowId> restore_path(const std::filesystem::path& path, bool later_launch,
                                                       framework::App& app);

}  // namespace orv::updater::session
