/*
 * Turns the updater's state into the status sentence and button label the program shows, and
 * carries out a press of that button. presentation() only reads the global, while perform_action()
 * decides afresh from the staged update and the state's kind, never from the label. A label
 * changed in one function therefore needs the matching branch in the other.
 */
#include "updater/presentation.h"

#include <fmt/format.h>

#include "settings.h"
#include "updater/updater.h"

namespace orv::updater {

namespace fw = orv::framework;
using Kind = UpdateState::Kind;

namespace {

// The maker's site, a build setting.
constexpr std::string_view site_host = ORV_SITE_HOST;

// A program without the settings global is described as checking automatically.
std::string idle_text(const fw::App& app)
{
    const auto* settings = app.try_global<settings::Settings>();
    return settings == nullptr || settings->config().auto_update ? "Checks at launch and every 24 hours."
                                                                 : "Automatic update checks are off.";
}

std::string available_text(const Updater& updater)
{
    const bool managed =
        updater.installation && updater.installation->kind == install::Installation::Kind::PackageManager;
    return fmt::format("Orv {} is available. {}", updater.state.text,
                       managed ? std::string("Update Orv with your package manager.")
                               : fmt::format("Install the new app from {}.", site_host));
}

}  // namespace

Presentation presentation(const fw::App& app)
{
    const auto* updater = app.try_global<Updater>();
    if (updater == nullptr)
        return {"", "Check for updates", false};
    const auto& state = updater->state;
    // What state.text holds depends on the kind: a version while downloading, ready or available,
    // but a whole sentence after a failure.
    switch (state.kind) {
    case Kind::Idle:
        return {idle_text(app), "Check for updates", false};
    case Kind::Checking:
        return {"Checking for updates…", "Checking…", false};
    case Kind::UpToDate:
        return {"Orv is up to date.", "Check for updates", false};
    case Kind::Downloading:
        return {fmt::format("Downloading Orv {}…", state.text), "Downloading…", true};
    case Kind::Ready:
        return {fmt::format("Orv {} is ready. Your workspaces will reopen after the update.", state.text),
                "Restart to update", true};
    case Kind::Available:
        return {available_text(*updater), "View download options", true};
    case Kind::Failed:
        // A failure can leave an update staged, and the label then has to offer the restart,
        // because perform_action() tests `staged` before anything else.
        return {state.text, updater->staged ? "Restart to update" : "Retry update check", false};
    case Kind::Installing:
        return {"Installing update…", "Installing…", true};
    }
    return {};
}

void perform_action(fw::App& app)
{
    const auto* updater = app.try_global<Updater>();
    if (updater == nullptr)
        return;
    // The staged update comes first whatever the kind, so a restart that failed can be tried
    // again.
    if (updater->staged)
        restart_to_update(app);
    else if (updater->state.kind == Kind::Available)
        (void)app.open_url(fmt::format("https://{}/", site_host));
    else
        check_with_intent(app, Intent::Check);
    refresh(app);
}

}  // namespace orv::updater
