#pragma once
// What a window asks of the program's other windows.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "framework/app.h"
#include "recovery.h"
#include "workspace/integrations.h"

namespace orv::workspace {

class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    // A new window that is not focused, over the root with the trust scope, showing the snapshots.
    virtual void open_recovery_window_in_background(std::optional<std::filesystem::path> root, GitTrustScope trust,
                                                    std::vector<recovery::Snapshot> snapshots, framework::App& app) = 0;
    // A new focused window over the root with the trust scope, showing only the snapshots.
    virtual void open_window_with_snapshots(std::optional<std::filesystem::path> root, GitTrustScope trust,
                                            std::vector<recovery::Snapshot> snapshots, framework::App& app)
    {
        open_recovery_window_in_background(std::move(root), std::move(trust), std::move(snapshots), app);
    }
    // A new focused window over the root, showing no files. A program without other windows
    // opens none.
    virtual void open_workspace_window_with_focus(std::filesystem::path /*root*/, framework::App& /*app*/) {}
    // A new window over the root with the trust scope that opens the files in order; with
    // snapshots it shows exactly those instead of the recovery store's. A program without other
    // windows opens none.
    [[nodiscard]] virtual Result<framework::WindowId>
    open_window(std::optional<std::filesystem::path> /*root*/, const std::vector<std::filesystem::path>& /*files*/,
                std::optional<std::vector<recovery::Snapshot>> /*snapshots*/, GitTrustScope /*trust*/, bool /*focus*/,
                framework::App& /*app*/)
    {
        return fail("this program opens no other windows");
    }
};

}  // namespace orv::workspace
