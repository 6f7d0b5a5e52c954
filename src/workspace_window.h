#pragma once
// Every project window of the program: its size and options, the Workspace at its root, the
// files it opens with, and where the focus goes.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/app.h"
#include "framework/geometry.h"
#include "recovery.h"
#include "workspace/integrations.h"
#include "workspace/window_opener.h"
#include "workspace/workspace.h"

namespace orv {

inline constexpr framework::Size default_window_size{1280, 820};
inline constexpr framework::Size minimum_window_size{480, 320};

// The size that ORV_WINDOW_SIZE asks for ("1440x900", blanks allowed around each number); the
// default when it is unset or malformed, the minimum for a part too small or not finite.
framework::Size window_size(std::optional<std::string_view> value);

// The trust of a window over a root: not required, the root itself trusted, not exact.
workspace::GitTrustScope default_trust(const std::optional<std::filesystem::path>& root);

enum class WorkspaceConstructor { Create, WithRecovery, WithRecoveryScope };
// The shortest constructor that gives the window this root, snapshots and trust.
WorkspaceConstructor constructor_for(const std::optional<std::filesystem::path>& root,
                                     const std::optional<std::vector<recovery::Snapshot>>& snapshots,
                                     const workspace::GitTrustScope& trust);

[[nodiscard]] Result<framework::WindowId>
open_workspace_window_with_focus(std::optional<std::filesystem::path> root,
                                 const std::vector<std::filesystem::path>& files,
                                 std::optional<std::vector<recovery::Snapshot>> snapshots,
                                 workspace::GitTrustScope trust, bool focus, framework::App& app);
[[nodiscard]] Result<framework::WindowId> open_workspace_window(std::optional<std::filesystem::path> root,
                                                                const std::vector<std::filesystem::path>& files,
                                                                framework::App& app);
[[nodiscard]] Result<framework::WindowId> open_recovery_window_in_background(std::optional<std::filesystem::path> root,
                                                                             recovery::Snapshot snapshot,
                                                                             workspace::GitTrustScope trust,
                                                                             framework::App& app);

// A window that could not be opened: logged, shown in the active window, and with no window
// left the program quits rather than run on without one.
void report_window_failure(const Error& error, framework::App& app);

// The Workspace at the root of a window of this program, if it is one.
std::optional<framework::Entity<workspace::Workspace>> workspace_of(framework::WindowId window,
                                                                    const framework::App& app);

// Whether the window was opened with a Workspace at its root, even one that is gone by now.
bool is_workspace_window(framework::WindowId window, const framework::App& app);

// Brings the window to the front with the focus in its active pane.
void activate_window(framework::WindowId window, framework::App& app);

// The windows' own requests for other windows.
class WorkspaceWindows final : public workspace::WindowOpener {
public:
    void open_recovery_window_in_background(std::optional<std::filesystem::path> root, workspace::GitTrustScope trust,
                                            std::vector<recovery::Snapshot> snapshots, framework::App& app) override;
    void open_workspace_window_with_focus(std::filesystem::path root, framework::App& app) override;
    void open_window_with_snapshots(std::optional<std::filesystem::path> root, workspace::GitTrustScope trust,
                                    std::vector<recovery::Snapshot> snapshots, framework::App& app) override;
    [[nodiscard]] Result<framework::WindowId> open_window(std::optional<std::filesystem::path> root,
                                                          const std::vector<std::filesystem::path>& files,
                                                          std::optional<std::vector<recovery::Snapshot>> snapshots,
                                                          workspace::GitTrustScope trust, bool focus,
                                                          framework::App& app) override;
};

}  // namespace orv
