/*
 * Loads the configuration into the settings global and repeats this when its files or the system's
 * appearance change. The file watcher's callback only queues paths under a mutex; a timer on the
 * app drains the queue and does the reloading, so app state is not touched from the callback. Each
 * reload goes through apply_settings, which installs the key bindings before the settings.
 */
#include "settings_reload.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "config.h"
#include "keymap.h"
#include "menus/menus.h"
#include "settings.h"
#include "workspace_window.h"

namespace orv {

namespace fw = orv::framework;
namespace fs = std::filesystem;

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(400);

// Without a platform the appearance counts as dark.
theme::Appearance appearance_of(const fw::App& app)
{
    const auto* platform = app.platform();
    return platform != nullptr && platform->appearance() == fw::Appearance::Light ? theme::Appearance::Light
                                                                                  : theme::Appearance::Dark;
}

// Gives ids rather than pointers, so that callers look each window up again and skip one that has
// gone in the meantime.
std::vector<fw::WindowId> workspace_windows(const fw::App& app)
{
    std::vector<fw::WindowId> out;
    for (const auto* window : app.windows()) {
        if (workspace_of(window->id(), app))
            out.push_back(window->id());
    }
    return out;
}

void poll_soon(const std::shared_ptr<ConfigWatcher::Pending>& pending, fw::App& app);

void poll(const std::shared_ptr<ConfigWatcher::Pending>& pending, fw::App& app)
{
    std::vector<fs::path> changed;
    {
        // The swap empties the queue in one short lock, so the watcher's callback does not wait
        // while the settings reload.
        const std::lock_guard lock(pending->mutex);
        changed.swap(pending->paths);
    }
    bool kept = false;
    bool themes = false;
    for (const auto& path : changed) {
        if (!is_config_change(path))
            continue;
        kept = true;
        themes = themes || path.parent_path().filename() == "themes";
    }
    if (!kept)
        return;
    for (const auto id : workspace_windows(app)) {
        auto* window = app.window(id);
        const auto workspace = workspace_of(id, app);
        if (window == nullptr || !workspace)
            continue;
        reload_settings(*window, app);
        workspace->update(app,
                          [](workspace::Workspace& state, workspace::WorkspaceCx& cx) { state.rebuild_menu_bar(cx); });
        const auto& settings = app.global<settings::Settings>();
        // A configuration error takes the place of the theme message, so a window gets at most one
        // toast for each poll, however many files changed.
        std::optional<std::pair<std::string, bool>> toast;
        if (settings.config_error())
            toast = {settings::config_error_toast(*settings.config_error()), true};
        else if (themes)
            toast = {"Theme reloaded: " + settings.theme()->name, false};
        if (toast) {
            workspace->update(app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
                state.toast(toast->first, toast->second, cx);
            });
        }
    }
    menus::set_menus(app);
}

// The timer fires once, so each poll arms the next one after its work is done. The task is kept in
// the ConfigWatcher global, and the chain ends when that global is absent.
void poll_soon(const std::shared_ptr<ConfigWatcher::Pending>& pending, fw::App& app)
{
    auto* watcher = app.try_global<ConfigWatcher>();
    if (watcher == nullptr)
        return;
    watcher->task = app.timer(poll_interval).then(app, [pending](fw::App& a) {
        poll(pending, a);
        poll_soon(pending, a);
    });
}

}  // namespace

void apply_settings(fw::App& app)
{
    auto loaded = config::Config::load();
    auto error = std::move(loaded.message);
    // Runs while `loaded.config` is still whole, since it is moved into the settings below.
    const auto messages = keymap::install(loaded.config, app);
    std::string joined;
    for (const auto& message : messages) {
        log::target("orv").warn("keymap: {}", message);
        joined += (joined.empty() ? "" : "; ") + message;
    }
    // The file's own problem comes first; binding problems are then only logged.
    if (!error && !messages.empty())
        error = std::move(joined);
    // Existing settings are updated in place, which keeps the zoom step and lets the generation go
    // on counting.
    if (auto* settings = app.try_global<settings::Settings>())
        settings->set_config(std::move(loaded.config), std::move(error), appearance_of(app));
    else
        app.set_global(settings::Settings(std::move(loaded.config), std::move(error), appearance_of(app)));
}

void reload_settings(fw::Window& window, fw::App& app)
{
    apply_settings(app);
    window.refresh();
}

// Accepts names ending in ".toml" with something before the dot: "config.toml" passes, while
// ".toml" (dot at 0) and "config.toml.swp" (ending "swp") do not.
bool is_config_change(const fs::path& path)
{
    const auto name = path.filename().string();
    if (name.empty() || name == "..")
        return false;
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot >= 1 && name.substr(dot + 1) == "toml";
}

void start_config_watcher(fw::App& app)
{
    const auto folder = config::Config::dir();
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return;
    auto pending = std::make_shared<ConfigWatcher::Pending>();
    // A config.toml that is a link to a file elsewhere changes there: its folder is watched too,
    // and a change of the target counts as one of config.toml.
    const auto file = folder / "config.toml";
    std::optional<fs::path> target;
    if (fs::is_symlink(file, error)) {
        // A link whose target does not exist fails here and leaves `target` empty; only the folder
        // is then watched.
        if (auto resolved = fs::canonical(file, error); !error)
            target = std::move(resolved);
    }
    auto made = fs_watch::make_watcher([pending, file, target](Result<fs_watch::Event> event) {
        if (!event)
            return;
        const std::lock_guard lock(pending->mutex);
        // A target may have any name, say "orv.conf", which is_config_change would turn down;
        // queued as config.toml it passes.
        for (const auto& path : event->paths)
            pending->paths.push_back(target && path == *target ? file : path);
    });
    if (!made)
        return;
    std::shared_ptr<fs_watch::Watcher> watcher(std::move(*made));
    if (!watcher->watch(folder, fs_watch::Recursion::Recursive))
        return;
    // A target directly in the folder is already covered by the watch above. Failure here is
    // ignored, as the folder itself is still watched.
    if (target && target->parent_path() != folder)
        (void)watcher->watch(target->parent_path(), fs_watch::Recursion::Direct);
    // The global must be set before poll_soon, which arms no timer without it. It also holds the
    // watcher, while the queue is shared with the callback and the timer.
    app.set_global(ConfigWatcher{pending, std::move(watcher), std::nullopt});
    poll_soon(pending, app);
}

void follow_appearance(fw::App& app)
{
    if (app.platform() == nullptr)
        return;
    // The callback holds `app` by reference, so `app` must outlive it. It reads the configuration
    // anew at each change; unless both themes are set, the appearance does not affect the theme
    // and nothing is reloaded.
    app.platform()->on_appearance_changed([&app] {
        const auto& config = app.global<settings::Settings>().config();
        if (!config.light_theme || !config.dark_theme)
            return;
        for (const auto id : workspace_windows(app)) {
            if (auto* window = app.window(id))
                reload_settings(*window, app);
        }
    });
}

}  // namespace orv
