/*
 * Carries out window commands that end in a new tab or a toast: showing the keymap, installing the
 * terminal command and reloading the configuration. The install does its work in the background
 * and reports when it finishes, while the other two complete within the call.
 */
#include <fmt/format.h>

#include "config.h"
#include "files/io.h"
#include "settings.h"
#include "terminal_install/terminal_install.h"
#include "workspace/keymap_view/keymap_view.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

void Workspace::show_keymap(fw::Window& window, Cx& cx)
{
    auto view =
        cx.new_entity<KeymapView>([&](fw::Context<KeymapView>& vcx) { return KeymapView::create(window, vcx); });
    auto tab = pane::ItemView::create(pane::Item::of(pane::ItemKind::KeymapView, std::move(view)));
    m_active_pane.update(
        cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(tab), pane::Focus::Yes, pane_cx); });
}

void Workspace::install_terminal_command(fw::Window&, Cx& cx)
{
    // Preparation runs before any background work, so its failure is reported at once and nothing
    // is started.
    auto prepared = terminal_install::prepare();
    if (!prepared) {
        toast(prepared.error().message, true, cx);
        return;
    }
    // The job owns the prepared install and doesn't touch the workspace; only the second callback,
    // which is given the workspace, shows the outcome.
    cx.spawn_background(
          [install = std::move(*prepared)] { return install.run(); },
          [](Workspace& state, Result<std::filesystem::path> installed, Cx& inner) {
              if (installed)
                  state.toast(
                      fmt::format("Installed {}. Open a new terminal to use the orv command", installed->string()),
                      false, inner);
              else
                  state.toast(fmt::format("Cannot install terminal command: {}", installed.error().message), true,
                              inner);
          })
        .detach();
}

// The reload has to come before config_error is read, so that the toast describes the new load and
// not the previous one.
void Workspace::reload_config(const std::function<void(fw::Window&, fw::App&)>& reload, fw::Window& window, Cx& cx)
{
    reload(window, cx.app());
    auto error = cx.global<settings::Settings>().config_error();
    // The settings fall back to the defaults silently when the file cannot be read; the user who
    // asked for the reload hears why.
    if (!error) {
        const auto path = config::Config::dir() / "config.toml";
        std::error_code missing;
        // A missing file is not an error and ends in "Config reloaded". The error_code overload
        // keeps the check from throwing.
        if (std::filesystem::exists(path, missing)) {
            // The file is read only to learn why reading fails; text that reads well is dropped.
            if (const auto text = files::read_all_utf8(path); !text)
                error = path.string() + ": " + text.error().message;
        }
    }
    if (error)
        toast(settings::config_error_toast(*error), true, cx);
    else
        toast("Config reloaded", false, cx);
    cx.notify();
}

}  // namespace orv::workspace
