#pragma once
// Settings that follow the files: the reload of the configuration, key bindings and theme for a
// window, and the watch of the configuration folder that runs it in every project window.

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "framework/window.h"
#include "fs_watch/watcher.h"

namespace orv {

// Reads the configuration again and applies it with the key bindings, for the window's appearance.
// Problems become the settings' load error.
void reload_settings(framework::Window& window, framework::App& app);
// The same for a window about to open, which draws its first frame with them anyway.
void apply_settings(framework::App& app);

// Whether a changed path is one a reload looks at: a name with a dot after its first character
// whose last extension is exactly "toml".
bool is_config_change(const std::filesystem::path& path);

// The application's watch of the configuration folder; it lives as long as the application.
struct ConfigWatcher {
    struct Pending {
        std::mutex mutex;
        std::vector<std::filesystem::path> paths;
    };
    std::shared_ptr<Pending> pending;
    std::shared_ptr<fs_watch::Watcher> watcher;
    std::optional<framework::Task<void>> task;
};

// Watches the configuration folder (and, when config.toml is a link, its target's folder) and
// reloads every project window at the next poll after a change. Nothing when the folder is
// missing or cannot be watched.
void start_config_watcher(framework::App& app);

// Reloads every project window whenever the platform's appearance changes, when the
// configuration names both a light and a dark theme.
void follow_appearance(framework::App& app);

}  // namespace orv
