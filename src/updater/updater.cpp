/*
 * Runs an update check as a chain of background tasks, from the backend's check to its prepare,
 * and brings each result back through a continuation that looks the global up again. Starting a
 * check hands out a number and sets in_flight; both stay in force through the download, and a
 * result whose number no longer fits is dropped. When the chain ends, in_flight is cleared, the
 * outcome is shown, and a restart begins if the intent is Restart by then. The probe has to
 * succeed first, because checks are refused while installation is empty.
 */
#include "updater/updater.h"

#include <utility>

#include "actions.h"
#include "base/log.h"
#include "framework/window.h"
#include "settings.h"
#include "updater/restart.h"

namespace orv::updater {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using Kind = UpdateState::Kind;

namespace {

constexpr std::string_view check_failed_text = "Could not check for updates. Try again later.";

spdlog::logger& logger() { return log::target("orv::updater"); }

// Without a settings global, automatic checks count as on.
bool auto_update_on(const fw::App& app)
{
    const auto* settings = app.try_global<settings::Settings>();
    return settings == nullptr || settings->config().auto_update;
}

// The last holder deletes the staged folder, which is disk work.
void release_in_background(StagedUpdate staged, fw::App& app)
{
    // An empty pointer starts no task, so callers can pass on whatever they swapped out. Moving
    // the pointer into the task gives up this thread's reference.
    if (staged)
        app.background_spawn([staged = std::move(staged)]() mutable { staged.reset(); }).detach();
}

// A result belongs to the check still awaited, or to none.
Updater* current(fw::App& app, std::uint64_t number)
{
    // With check 5 awaited, a result numbered 4 gives null, and so does 5 once in_flight has been
    // cleared.
    auto* updater = app.try_global<Updater>();
    if (updater == nullptr || !updater->in_flight || updater->check_number != number)
        return nullptr;
    return updater;
}

// The check has ended: what is staged shows, else what it found, and a restart asked for starts.
void end_check(fw::App& app, Updater& updater, std::optional<UpdateState> otherwise)
{
    // Read before the reset and not earlier, since restart_to_update can raise the intent from
    // Check to Restart while the check runs. The dereference relies on the caller having gone
    // through current.
    const auto intent = *updater.in_flight;
    updater.in_flight.reset();
    // A staged update outweighs the outcome of this check: with 0.13 staged, a failed check still
    // ends in Ready with 0.13.
    if (updater.staged)
        set_state(app, {Kind::Ready, updater.staged->version.text()});
    else
        set_state(app, otherwise.value_or(UpdateState{Kind::UpToDate, {}}));
    if (intent == Intent::Restart && app.try_global<Updater>()->staged)
        restart(app);
}

void on_prepared(fw::App& app, std::uint64_t number, Result<StagedUpdate> prepared)
{
    auto* updater = current(app, number);
    if (updater == nullptr) {
        // A late result still holds a staged folder, so it is released here instead of being
        // dropped on this thread.
        if (prepared)
            release_in_background(std::move(*prepared), app);
        return;
    }
    std::optional<UpdateState> failed;
    if (!prepared) {
        logger().warn("Update download failed: {}", prepared.error().message);
        failed = UpdateState{Kind::Failed, std::string(prepared.error().outermost())};
    } else {
        // The exchange puts the new update in place first and hands the previous one, null on the
        // first download, to the background.
        release_in_background(std::exchange(updater->staged, std::move(*prepared)), app);
    }
    end_check(app, *updater, std::move(failed));
}

void download(fw::App& app, Updater& updater, std::uint64_t number, release::Release found, const fs::path& installed)
{
    // A plain check over a staged update downloads without changing what is shown. The version is
    // read here, before found moves into the task.
    if (!updater.staged || updater.in_flight == Intent::Restart)
        set_state(app, {Kind::Downloading, found.version.text()});
    app.background_spawn([prepare = updater.backend.prepare, found = std::move(found), installed]() mutable {
           return prepare(std::move(found), installed);
       })
        .then(app, [number](Result<StagedUpdate> prepared, fw::App& a) { on_prepared(a, number, std::move(prepared)); })
        .detach();
}

void on_checked(fw::App& app, std::uint64_t number, const install::Installation& installation,
                Result<std::optional<release::Release>> found)
{
    auto* updater = current(app, number);
    if (updater == nullptr)
        return;
    if (!found) {
        logger().warn("Update check failed: {}", found.error().message);
        end_check(app, *updater, UpdateState{Kind::Failed, std::string(check_failed_text)});
    } else if (!*found) {
        end_check(app, *updater, std::nullopt);
    } else if (installation.kind != install::Installation::Kind::Bundle) {
        // Only a Bundle goes on to the download. For the other kinds the check ends here, and
        // without this reset check_with_intent would refuse every later one.
        updater->in_flight.reset();
        set_state(app, {Kind::Available, (*found)->version.text()});
    } else {
        download(app, *updater, number, std::move(**found), installation.bundle);
    }
}

void run_check(fw::App& app, const Updater& updater, release::Version version)
{
    const auto number = updater.check_number;
    // The task gets copies of the backend function and the version, so it touches no field of the
    // global. The installation is copied too, and the dereference needs it set, as
    // check_with_intent makes sure.
    app.background_spawn([check = updater.backend.check, version] { return check(version); })
        .then(app, [number, installation = *updater.installation](
                       Result<std::optional<release::Release>> found,
                       fw::App& a) { on_checked(a, number, installation, std::move(found)); })
        .detach();
}

void keep_ticking(fw::App& app)
{
    // Looks first, then arms one timer that calls this function again. A second call from
    // elsewhere would start a second chain of ticks beside the first.
    schedule_tick(app);
    app.timer(tick_interval).then(app, [](fw::App& a) { keep_ticking(a); }).detach();
}

void start(fw::App& app)
{
    app.background_spawn([probe = app.global<Updater>().backend.probe] { return probe(); })
        .then(app,
              [](Result<install::Installation> found, fw::App& a) {
                  auto* updater = a.try_global<Updater>();
                  if (updater == nullptr)
                      return;
                  // After a failed probe, installation stays empty: the ticks go on but start no
                  // check, and the failure stays on show.
                  if (found)
                      updater->installation = *found;
                  else
                      updater->state = {Kind::Failed, std::string(found.error().outermost())};
                  // The state was written directly above, not through set_state, so the redraw is
                  // asked for here.
                  refresh(a);
                  keep_ticking(a);
              })
        .detach();
}

}  // namespace

Backend program_backend()
{
    Backend backend;
    backend.probe = [] { return install::probe(); };
    backend.check = [](release::Version current) { return release::check(current); };
    backend.prepare = [](release::Release found, const fs::path& installed) {
        return install::unix::Staged::prepare(std::move(found), installed);
    };
    backend.install = [](const install::unix::Staged& staged) { return install::unix::Staged::install(staged); };
    backend.exchange = [](const fs::path& a, const fs::path& b) { return install::unix::exchange(a, b); };
    backend.now = [] { return std::chrono::system_clock::now(); };
    return backend;
}

void init(fw::App& app, Backend backend)
{
    Updater updater;
    updater.backend = std::move(backend);
    // The global has to be in place before start, which reads the probe function from it.
    app.set_global(std::move(updater));
    app.on_quit([](fw::App& a) {
        if (auto* found = a.try_global<Updater>())
            found->staged.reset();
    });
    app.on_action<actions::app::RestartToUpdate>([](const auto&, fw::App& a) { restart_to_update(a); });
    start(app);
}

void check_with_intent(fw::App& app, Intent intent)
{
    auto* updater = app.try_global<Updater>();
    if (updater == nullptr || updater->in_flight || updater->state.kind == Kind::Installing || !updater->installation)
        return;
    // Set when the check starts, not when it succeeds, so after a failure the schedule also waits
    // a full check_interval.
    updater->last_check = updater->backend.now();
    logger().info("Checking for Orv updates");
    // With 0.13 staged, the backend is asked with 0.13 as the current version instead of the
    // program's own.
    const auto version =
        updater->staged ? updater->staged->version : *release::Version::parse(release::program_version);
    // Numbers are not reused within a run: a counter of 4 makes this check 5. It must be set
    // before run_check, which copies it into the continuation.
    updater->check_number = ++updater->counter;
    updater->in_flight = intent;
    // An automatic check under a staged update keeps offering the restart.
    if (intent == Intent::Restart || !updater->staged)
        set_state(app, {Kind::Checking, {}});
    run_check(app, *updater, version);
}

void schedule_tick(fw::App& app)
{
    const auto* updater = app.try_global<Updater>();
    if (updater == nullptr || !auto_update_on(app) || !updater->installation || updater->in_flight ||
        updater->state.kind == Kind::Installing)
        return;
    const auto now = updater->backend.now();
    // With a last check at 1,000 s, a look at 87,399 s does nothing and one at 87,400 s checks,
    // the difference being exactly 86,400. A clock put back to 900 s checks at once.
    if (!updater->last_check || now < *updater->last_check || now - *updater->last_check >= check_interval)
        check_with_intent(app, Intent::Check);
}

void restart_to_update(fw::App& app)
{
    auto* updater = app.try_global<Updater>();
    if (updater == nullptr || !updater->staged || updater->state.kind == Kind::Installing ||
        updater->in_flight == Intent::Restart)
        return;
    // With no check running, a new one looks for something newer before the restart; end_check
    // then restarts into whatever is staged.
    if (!updater->in_flight) {
        check_with_intent(app, Intent::Restart);
        return;
    }
    // A running check is taken over rather than repeated: its number stays, so its result is still
    // accepted, and end_check finds the raised intent.
    updater->in_flight = Intent::Restart;
    set_state(app, {Kind::Checking, {}});
}

void refresh(fw::App& app)
{
    for (auto* window : app.windows())
        window->refresh();
}

void set_state(fw::App& app, UpdateState state)
{
    if (auto* updater = app.try_global<Updater>())
        updater->state = std::move(state);
    refresh(app);
}

}  // namespace orv::updater
