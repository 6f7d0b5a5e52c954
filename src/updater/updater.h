#pragma once
// The updater: one application-wide global that knows what kind of installation runs, whether a
// check, download or installation is under way, what the last check found, and the update staged
// beside the installation. It checks at launch and then once a day, each check on a background
// task, and restarts into a staged update when asked.
//
// The global is read and written only on the main thread; network and disk work runs on the
// background executor and comes back through main-thread tasks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "files/io.h"
#include "framework/app.h"
#include "updater/install/install.h"
#include "updater/install/unix/unix.h"
#include "updater/release/release.h"

namespace orv::updater {

// What a check is for: telling the user what it found, or restarting into the update at once.
enum class Intent { Check, Restart };

// What the user sees. Downloading, Ready and Available carry the release's version text,
// Failed its message.
struct UpdateState {
    enum class Kind { Idle, Checking, UpToDate, Downloading, Ready, Available, Failed, Installing };
    Kind kind = Kind::Idle;
    std::string text;
    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

using WallClock = std::chrono::system_clock::time_point;
using StagedUpdate = std::shared_ptr<const install::unix::Staged>;

// What the updater calls beyond itself. The program's own are the defaults; tests fake them.
struct Backend {
    std::function<Result<install::Installation>()> probe;
    std::function<Result<std::optional<release::Release>>(release::Version current)> check;
    std::function<Result<StagedUpdate>(release::Release, const std::filesystem::path& installed)> prepare;
    std::function<Result<files::UniqueFd>(const install::unix::Staged&)> install;
    std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    // The shell that runs the restart helper.
    std::filesystem::path helper_shell = "/bin/sh";
    std::function<WallClock()> now;
};
Backend program_backend();

struct Updater {
    UpdateState state;
    std::optional<install::Installation> installation;  // none until the probe has found it
    std::optional<WallClock> last_check;                // memory only: every launch checks
    std::uint64_t check_number = 0;                     // the check whose results are awaited
    std::optional<Intent> in_flight;
    StagedUpdate staged;
    std::uint64_t counter = 0;  // the last check number handed out
    Backend backend;
};

// How long the schedule waits between checks, and how often it looks.
inline constexpr std::chrono::seconds check_interval{86'400};
inline constexpr std::chrono::seconds tick_interval{60};

// Once, after the first window: the global, the quit hook that releases the staged update, the
// `app::RestartToUpdate` handler, and the start-up task (probe, then a tick every minute).
void init(framework::App& app, Backend backend = program_backend());

// Starts a check unless one runs, an installation is under way or the probe has not succeeded.
void check_with_intent(framework::App& app, Intent intent);

// One look of the schedule: checks when automatic checks are on and a day has passed since the
// last check, none has run yet, or the clock was set back before it.
void schedule_tick(framework::App& app);

// `app::RestartToUpdate`: with an update staged, a check with the intent to restart.
void restart_to_update(framework::App& app);

// Every open window redraws.
void refresh(framework::App& app);

// Sets the state and redraws.
void set_state(framework::App& app, UpdateState state);

}  // namespace orv::updater
