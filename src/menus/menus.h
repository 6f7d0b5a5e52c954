#pragma once
// The application's six menus, each entry dispatching one named action, and the application-wide
// handlers of the actions that must work with no window open.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/platform/platform.h"
#include "workspace/integrations.h"
#include "workspace/workspace.h"

namespace orv::menus {

// An entry of a menu table: a label and an action name; an empty name is a separator.
struct EntrySpec {
    std::string_view label;
    std::string_view action;
};

// The menus, built afresh at each call, each entry showing the keys bound to its action.
std::vector<framework::Menu> build(framework::App& app);

// What the shell supplies to the handlers.
struct Shell {
    // The quit sequence: snapshots of every window, then the instance goes.
    std::function<void(framework::App&)> quit;
    std::function<std::optional<framework::Entity<workspace::Workspace>>(framework::WindowId, const framework::App&)>
        workspace_of;
    // Opens a focused workspace window over the root with that trust and no files.
    std::function<void(std::optional<std::filesystem::path>, workspace::GitTrustScope, framework::App&)> open_window;
};

// The handlers of app::Quit, app::About, app::CheckForUpdates, app::UserGuide, app::Licenses,
// app::Hide, app::HideOthers and app::ShowAll, then the platform's menu bar.
void install(framework::App& app, const Shell& shell);
// Sets the platform's menu bar from the installed bindings; again after a reload, so hints follow them.
void set_menus(framework::App& app);
// The handler of workspace::NewWindow.
void install_new_window(framework::App& app, const Shell& shell);

// The other windows of the desktop are not the program's to hide on Linux: Hide minimises the
// program's windows; Hide Others and Show All do nothing.
void hide(framework::App& app);

// The online guide's address.
std::string user_guide_url();

}  // namespace orv::menus
