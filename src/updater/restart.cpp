/*
 * Carries a staged update through the swap: restart saves the session, the backend's install runs
 * as a background task, and after_install goes on in the app with the install lock or an error.
 * Once the swap is done a failure has to undo it, so the lock is held until the helper is launched
 * or swap_back has run. The SessionFile moves along these steps and deletes its file when its last
 * owner lets go.
 */
#include "updater/restart.h"

#include <fmt/format.h>

#include "base/log.h"
#include "instance/instance.h"
#include "updater/session/session.h"
#include "updater/updater.h"

namespace orv::updater {

namespace fw = orv::framework;
using Kind = UpdateState::Kind;

namespace {

spdlog::logger& logger() { return log::target("orv::updater"); }

// Deletes the session file: nothing will restore it.
void discard(session::SessionFile) {}

void fail_with(fw::App& app, std::string_view message) { set_state(app, {Kind::Failed, std::string(message)}); }

// The previous installation goes back where it was; the staged folder holds the new one again.
void swap_back(fw::App& app, const install::unix::Staged& staged, files::UniqueFd lock, const Error& cause)
{
    const auto& updater = app.global<Updater>();
    // The same exchange that installed the update undoes it when run again, still under the
    // install lock.
    auto swapped = updater.backend.exchange(staged.bundle, staged.installed);
    lock.reset();
    if (!swapped) {
        const auto error = caused_by("Restart failed and rollback failed",
                                     caused_by("Could not restore the previous application", swapped.error()));
        logger().error("{}", error.message);
        fail_with(app, error.outermost());
        return;
    }
    logger().warn("Restart for the update failed: {}", cause.message);
    fail_with(app, cause.outermost());
}

// Hands the session to whoever starts next and quits; without an instance the helper is the
// only successor.
void hand_over(fw::App& app, const std::filesystem::path& session)
{
    auto* running = app.try_global<instance::RunningInstance>();
    if (running == nullptr) {
        app.quit();
        return;
    }
    instance::restore_first(session, *running);
    instance::quit(*running);
}

void after_install(fw::App& app, session::SessionFile file, const StagedUpdate& staged, Result<files::UniqueFd> lock)
{
    if (!lock) {
        logger().warn("Update installation failed: {}", lock.error().message);
        discard(std::move(file));
        fail_with(app, lock.error().outermost());
        return;
    }
    const session::ReleaseNotes notes{staged->version.text(), staged->notes};
    // Captures the windows a second time, so edits made while the install ran are in the session
    // as well.
    if (auto rewritten = session::rewrite(file, notes, app); !rewritten) {
        discard(std::move(file));
        swap_back(app, *staged, std::move(*lock), rewritten.error());
        return;
    }
    const auto executable = staged->installed / install::unix::executable_path;
    // launch takes the file over and has deleted it on an error, so only the installation is left
    // to restore.
    auto launched = session::launch(executable, std::move(file), {app.global<Updater>().backend.helper_shell, {}});
    if (!launched) {
        swap_back(app, *staged, std::move(*lock), launched.error());
        return;
    }
    lock->reset();
    hand_over(app, *launched);
}

}  // namespace

void restart(fw::App& app)
{
    auto* updater = app.try_global<Updater>();
    if (updater == nullptr || !updater->staged || updater->state.kind == Kind::Installing ||
        updater->in_flight == Intent::Restart)
        return;
    auto staged = updater->staged;
    // Saved before the installation is touched, so a failure here leaves nothing to swap back.
    auto saved = session::save(app);
    if (!saved) {
        logger().warn("Could not preserve the session for the update: {}", saved.error().message);
        fail_with(app, fmt::format("Could not preserve the session: {}. Save your files and try again.",
                                   saved.error().outermost()));
        return;
    }
    updater->in_flight.reset();
    // Until this restart ends, the Installing state makes another call return at the check above.
    set_state(app, {Kind::Installing, {}});
    // A SessionFile can be moved but not copied; the shared pointer lets the callback hold it, and
    // a callback dropped unrun deletes the file.
    auto file = std::make_shared<session::SessionFile>(std::move(*saved));
    app.background_spawn([install = updater->backend.install, staged] { return install(*staged); })
        .then(app, [file, staged](Result<files::UniqueFd> lock,
                                  fw::App& a) { after_install(a, std::move(*file), staged, std::move(lock)); })
        .detach();
}

}  // namespace orv::updater
