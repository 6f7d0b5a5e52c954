/*
 * Drives the updater through start-up, check, download and restart, and asserts its state, its
 * texts and the calls it made. Most tests run on a Backend of fakes that read the fields of
 * Updates, with init creating the global Updater. Its background jobs run on the test dispatcher,
 * so a test either lets them finish with run_until_parked or holds them to look at a state in
 * between. The last test uses the real check and prepare steps against an HTTPS server on the
 * loopback.
 */
#include "updater/updater.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "about/about.h"
#include "actions.h"
#include "base/log.h"
#include "framework/test_app.h"
#include "settings.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"
#include "support/update_tarball.h"
#include "updater/presentation.h"

namespace orv::updater {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using install::Installation;
using install::unix::Staged;
using Kind = UpdateState::Kind;
using namespace std::chrono_literals;

release::Release offered(std::string_view version)
{
    release::Release found;
    // The text goes through the real parser and value() throws on a failure, so callers must pass
    // a version that parses, such as 0.13.
    found.version = release::Version::parse(version).value();
    found.notes = "What is new in " + std::string(version);
    return found;
}

// A program with the updater over fakes: the installation found, what each check answers and
// what each download gives, on a wall clock the test moves.
struct Updates {
    fw::TestApp app;
    // Declared ahead of recovery and installation, whose initializers read its path.
    test::TempDir temp;
    // A restart saves its session here.
    test::ScopedEnv recovery{"ORV_RECOVERY_DIR", (temp.path() / "recovery").string()};
    WallClock now = WallClock{} + 500'000h;
    // Bundle is the kind for which a found release is downloaded. Tests that want another kind, or
    // a failed probe, assign this before start().
    Result<Installation> installation = Installation{Installation::Kind::Bundle, temp.path() / "orv"};
    // A check finds nothing newer unless a test says otherwise, which ends in UpToDate while
    // nothing is staged.
    std::function<Result<std::optional<release::Release>>()> answer = [] { return std::optional<release::Release>{}; };
    // Captures this, as the fakes in backend() do, so an Updates has to stay at the address where
    // it was built.
    std::function<Result<StagedUpdate>(release::Release)> download = [this](release::Release found) {
        return stage(found.version.text());
    };
    std::vector<std::string> checked;  // the version each check compared against
    // Versions handed to install, noted before it reports its failure.
    std::vector<std::string> installs;
    // Numbers the staging folders, so that two updates staged in one test never share one:
    // .orv-update-0, then .orv-update-1.
    int staged_count = 0;

    explicit Updates(bool auto_update = true)
    {
        config::Config config;
        config.auto_update = auto_update;
        // The settings have to be there before start() runs init, because the start-up check
        // already depends on auto_update.
        app.set_global(settings::Settings(config, std::nullopt, theme::Appearance::Dark));
    }

    // Each fake reads its field when it is called and not when the backend is built, so a test can
    // assign answer, download or installation after start() and the next check uses the new value.
    Backend backend()
    {
        Backend fake;
        fake.probe = [this] { return installation; };
        fake.check = [this](release::Version current) {
            checked.push_back(current.text());
            return answer();
        };
        // The installed path goes unused, as stage() makes its own folder under temp.
        fake.prepare = [this](release::Release found, const fs::path&) { return download(std::move(found)); };
        // Fails on every call, so a restart ends in Failed with this message while the update
        // stays staged. The version is recorded first and shows which update got this far.
        fake.install = [this](const Staged& staged) -> Result<files::UniqueFd> {
            installs.push_back(staged.version.text());
            return fail("Another Orv process is installing an update");
        };
        // Reports success without touching either path.
        fake.exchange = [](const fs::path&, const fs::path&) { return Result<void>{}; };
        fake.now = [this] { return now; };
        return fake;
    }
    // With the background running freely, this returns only when the start-up check has reached
    // its outcome. With it held, it returns with the first job still queued.
    void start()
    {
        init(app, backend());
        app.run_until_parked();
    }
    // Starts with the background held, then runs its jobs one by one until the state is `kind`.
    void start_held_until(Kind kind)
    {
        // The hold has to come before init, or the start-up jobs would run to the end and no state
        // in between could be seen.
        app.test_dispatcher().hold_background(true);
        start();
        // An empty queue ends the loop too, so a state that is not reached cannot hang the test.
        // The caller therefore has to assert the state it wanted.
        while (state().kind != kind && app.test_dispatcher().queued_background() > 0) {
            app.test_dispatcher().run_background_job(0);
            // The foreground must run between two jobs: it takes the result, moves the state on
            // and queues the next job. For Downloading, the probe and the check run, and the
            // download is left waiting in the queue.
            app.run_until_parked();
        }
    }

    // A staged update in a folder of its own, which goes with its last holder.
    StagedUpdate stage(const std::string& version)
    {
        const auto folder = temp.path() / (".orv-update-" + std::to_string(staged_count++));
        fs::create_directories(folder / "orv");
        Staged staged{temp.path() / "orv",
                      folder / "orv",
                      "notes",
                      install::unix::TemporaryFolder(folder),
                      0,
                      0,
                      release::Version::parse(version).value(),
                      ""};
        return std::make_shared<const Staged>(std::move(staged));
    }

    const Updater& updater() const { return app.global<Updater>(); }
    UpdateState state() const { return updater().state; }
    Presentation shown() const { return presentation(app); }
    // One minute of the schedule, the wall clock at `wall` when it ticks.
    void tick_at(WallClock wall)
    {
        // The wall clock is set before the timer moves, because the tick that fires during the
        // advance reads it to decide whether a check is due. The two clocks are separate: the
        // timer moves one interval, whatever step the wall clock takes, forwards or back.
        now = wall;
        app.advance_clock(tick_interval);
        app.run_until_parked();
    }
    void act(const fw::Action& action)
    {
        app.dispatch_global_action(action);
        app.run_until_parked();
    }
};

// Each row runs one start-up check to its end and then, except for the bundle, presses the button
// which that outcome offers. The failed probe has a release on offer but expects 0 checks, since
// without a known installation the check is not reached.
TEST(UpdaterState, EachOutcomeOfTheStartUpCheck)
{
    // Taken from the program, so that the expected text and the opened URL follow its host.
    const std::string site = std::string(about::site_host());
    const struct {
        std::string name;
        Result<Installation> installation;
        Result<std::optional<release::Release>> answer;
        Result<bool> download;  // whether a download was asked for, or its failure
        Presentation expected;
        std::size_t checks;
    } cases[] = {
        {"failed probe",
         fail("Could not find the running program: gone"),
         std::optional(offered("0.13")),
         false,
         {"Could not find the running program: gone", "Retry update check", false},
         0},
        {"up to date",
         Installation{Installation::Kind::Bundle, "/opt/orv"},
         std::optional<release::Release>{},
         false,
         {"Orv is up to date.", "Check for updates", false},
         1},
        {"unbundled",
         Installation{},
         std::optional(offered("0.13")),
         false,
         {"Orv 0.13 is available. Install the new app from " + site + ".", "View download options", true},
         1},
        {"package manager",
         Installation{Installation::Kind::PackageManager, {}},
         std::optional(offered("0.13")),
         false,
         {"Orv 0.13 is available. Update Orv with your package manager.", "View download options", true},
         1},
        {"bundle",
         Installation{Installation::Kind::Bundle, "/opt/orv"},
         std::optional(offered("0.13")),
         true,
         {"Orv 0.13 is ready. Your workspaces will reopen after the update.", "Restart to update", true},
         1},
        {"check error",
         Installation{Installation::Kind::Bundle, "/opt/orv"},
         tl::unexpected(caused_by("Update metadata is too large", Error{"while reading latest.json"})),
         false,
         {"Could not check for updates. Try again later.", "Retry update check", false},
         1},
        {"download error",
         Installation{Installation::Kind::Bundle, "/opt/orv"},
         std::optional(offered("0.13")),
         fail("Update checksum does not match", Error{"got 00ff"}),
         {"Update checksum does not match", "Retry update check", false},
         1},
    };
    for (const auto& c : cases) {
        Updates u;
        u.installation = c.installation;
        u.answer = [&] { return c.answer; };
        bool downloaded = false;
        u.download = [&](release::Release found) -> Result<StagedUpdate> {
            downloaded = true;
            if (!c.download)
                return tl::unexpected(c.download.error());
            return u.stage(found.version.text());
        };
        u.start();
        const auto shown = u.shown();
        // A failed check shows one general text whatever went wrong. A failed probe or download
        // shows its own message without the causes, so the "got 00ff" of the last row does not
        // appear.
        EXPECT_EQ(shown.status, c.expected.status) << c.name;
        EXPECT_EQ(shown.action, c.expected.action) << c.name;
        EXPECT_EQ(shown.prominent, c.expected.prominent) << c.name;
        EXPECT_EQ(u.checked.size(), c.checks) << c.name;
        // An error in the row means the download was asked for and failed. It is tested before the
        // dereference, since a failed Result has no value to read. For "bundle" this gives true,
        // for "download error" true, and for the other rows false.
        EXPECT_EQ(downloaded, !c.download || *c.download) << c.name;
        // A leftover in_flight would turn later checks away, so failures have to clear it as well
        // as successes.
        EXPECT_FALSE(u.updater().in_flight) << c.name;
        if (c.name == "bundle")
            continue;  // its button restarts, which the restart's own tests show
        // The button after the outcome: a check again, the download page, or nothing at all.
        perform_action(u.app);
        u.app.run_until_parked();
        if (c.name == "unbundled" || c.name == "package manager") {
            EXPECT_EQ(u.app.test_platform().opened_urls(), std::vector<std::string>{"https://" + site + "/"}) << c.name;
            EXPECT_EQ(u.checked.size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(u.app.test_platform().opened_urls().empty()) << c.name;
            // A retry adds one check, from 1 to 2. After the failed probe the count stays at 0,
            // because the installation still cannot be found.
            EXPECT_EQ(u.checked.size(), c.checks == 0 ? 0u : 2u) << c.name;
        }
    }
}

// The start-up run is stopped with its download still queued, which makes the state in between
// visible. Releasing the hold lets that same download finish and be staged.
TEST(UpdaterState, ADownloadShowsProminentlyUntilItIsStaged)
{
    Updates u;
    u.answer = [] { return std::optional(offered("0.13")); };
    u.start_held_until(Kind::Downloading);
    const auto shown = u.shown();
    EXPECT_EQ(shown.status, "Downloading Orv 0.13…");
    EXPECT_EQ(shown.action, "Downloading…");
    EXPECT_TRUE(shown.prominent);
    u.app.test_dispatcher().hold_background(false);
    u.app.run_until_parked();
    EXPECT_EQ(u.state(), (UpdateState{Kind::Ready, "0.13"}));
    // Asserted rather than expected, because the next line dereferences it.
    ASSERT_TRUE(u.updater().staged);
    EXPECT_EQ(u.updater().staged->version.text(), "0.13");
}

TEST(UpdaterState, ACheckFailureIsLoggedWithItsCauses)
{
    // Room for 8 lines where two are expected, so that an extra line would show up in the count
    // instead of pushing out an older one.
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto& logger = log::target("orv::updater");
    logger.sinks().push_back(sink);
    // The first expected line is logged at info level at the lowest, and a stricter level would
    // filter it out.
    logger.set_level(spdlog::level::info);
    Updates u;
    u.answer = [] {
        return Result<std::optional<release::Release>>(
            tl::unexpected(caused_by("Invalid update manifest", Error{"line 1: unexpected end"})));
    };
    u.start();
    // Takes off the sink pushed above, so that lines logged from here on do not reach the buffer.
    logger.sinks().pop_back();
    const auto logged = sink->last_formatted();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("Checking for Orv updates"), std::string::npos) << logged[0];
    // The log joins the message and its cause with colons. This is where the detail goes that the
    // general text on screen leaves out.
    EXPECT_NE(logged[1].find("Update check failed: Invalid update manifest: line 1: unexpected end"), std::string::npos)
        << logged[1];
}

// Writes state and staged straight into the global, so the texts can be compared without driving
// the updater into each state. start() is still needed first, because it creates that global.
TEST(UpdaterState, TheTextsOfEveryState)
{
    Updates u;
    u.start();
    auto& updater = u.app.global<Updater>();
    const struct {
        UpdateState state;
        bool staged;
        Presentation expected;
    } cases[] = {
        {{Kind::Idle, {}}, false, {"Checks at launch and every 24 hours.", "Check for updates", false}},
        {{Kind::Checking, {}}, false, {"Checking for updates…", "Checking…", false}},
        {{Kind::UpToDate, {}}, false, {"Orv is up to date.", "Check for updates", false}},
        {{Kind::Downloading, "1.0"}, false, {"Downloading Orv 1.0…", "Downloading…", true}},
        {{Kind::Ready, "0.13"},
         true,
         {"Orv 0.13 is ready. Your workspaces will reopen after the update.", "Restart to update", true}},
        {{Kind::Failed, "Could not start the update restart helper"},
         true,
         {"Could not start the update restart helper", "Restart to update", false}},
        {{Kind::Failed, "Could not check for updates. Try again later."},
         false,
         {"Could not check for updates. Try again later.", "Retry update check", false}},
        {{Kind::Installing, {}}, true, {"Installing update…", "Installing…", true}},
    };
    for (const auto& c : cases) {
        updater.state = c.state;
        // Matters for Failed, which appears twice: with an update staged the button offers the
        // restart again, and without one it offers another check.
        updater.staged = c.staged ? u.stage("0.13") : nullptr;
        const auto shown = u.shown();
        EXPECT_EQ(shown.status, c.expected.status);
        EXPECT_EQ(shown.action, c.expected.action) << c.expected.status;
        EXPECT_EQ(shown.prominent, c.expected.prominent) << c.expected.status;
    }
}

TEST(UpdaterSchedule, AutomaticChecksOffOnlyCheckWhenAsked)
{
    Updates u(false);
    u.start();
    EXPECT_EQ(u.shown().status, "Automatic update checks are off.");
    // Two days is well past the daily interval, so a schedule that was switched on would have
    // checked on this tick.
    u.tick_at(u.now + 48h);
    EXPECT_TRUE(u.checked.empty());
    check_with_intent(u.app, Intent::Check);
    u.app.run_until_parked();
    EXPECT_EQ(u.checked.size(), 1u);
    EXPECT_EQ(u.state().kind, Kind::UpToDate);
}

TEST(UpdaterSchedule, ChecksAtLaunchThenOnceADay)
{
    Updates u;
    const auto launch = u.now;
    u.start();
    ASSERT_EQ(u.checked, std::vector<std::string>{"0.12"});
    ASSERT_EQ(u.updater().last_check, launch);
    // A day is 86,400 s. One second short of it must not check, and the exact second must.
    u.tick_at(launch + 86'399s);
    EXPECT_EQ(u.checked.size(), 1u);
    u.tick_at(launch + 86'400s);
    EXPECT_EQ(u.checked.size(), 2u);

    // A clock set back before the last check checks at once.
    u.tick_at(launch + 3600s);
    // The last check is now at launch + 3,600 s, and the next day is counted from there instead of
    // from launch + 86,400 s.
    EXPECT_EQ(u.checked.size(), 3u);

    // A requested check postpones the automatic one by a day.
    u.tick_at(launch + 7200s);
    // The tick before this does not check, with only 3,600 s gone since the last one. It just
    // moves the clock, so that the requested check is stamped launch + 7,200 s.
    check_with_intent(u.app, Intent::Check);
    u.app.run_until_parked();
    EXPECT_EQ(u.checked.size(), 4u);
    // Counted from the automatic check at 3,600 s, 89,999 s have passed and a check would be due.
    // It is not, because the requested check started the day anew.
    u.tick_at(launch + 7200s + 86'399s);
    EXPECT_EQ(u.checked.size(), 4u);
    u.tick_at(launch + 7200s + 86'400s);
    EXPECT_EQ(u.checked.size(), 5u);
}

TEST(UpdaterChecks, OneAtATime)
{
    Updates u;
    u.start_held_until(Kind::Checking);
    // The probe has run; the check waits in the queue.
    ASSERT_EQ(u.state().kind, Kind::Checking);
    // A request, the button and a due tick all come while one check is in flight, and none of them
    // may lead to a second.
    check_with_intent(u.app, Intent::Check);
    perform_action(u.app);
    // 100,000 s is more than the 86,400 s of a day, so only the check in flight holds the schedule
    // back.
    u.tick_at(u.now + 100'000s);
    u.app.test_dispatcher().hold_background(false);
    u.app.run_until_parked();
    EXPECT_EQ(u.checked.size(), 1u);
    EXPECT_EQ(u.state().kind, Kind::UpToDate);
    // Nothing is staged, so there is nothing to restart into.
    u.act(actions::app::RestartToUpdate{});
    EXPECT_EQ(u.checked.size(), 1u);
}

TEST(UpdaterChecks, AnAutomaticCheckUnderAStagedUpdateStaysSilentAndReplacesIt)
{
    Updates u;
    u.answer = [] { return std::optional(offered("0.13")); };
    u.start();
    ASSERT_EQ(u.state(), (UpdateState{Kind::Ready, "0.13"}));
    // A copy of the path and not of the shared pointer. Holding the pointer would keep the folder
    // alive, and the test for its removal below would fail.
    const auto older = u.updater().staged->dir.path();

    u.answer = [] { return std::optional(offered("0.14")); };
    std::vector<UpdateState> seen;
    u.download = [&](release::Release found) {
        // Samples the state in the middle of the download, where an automatic check must leave
        // Ready 0.13 showing instead of Downloading 0.14.
        seen.push_back(u.state());
        return u.stage(found.version.text());
    };
    u.tick_at(u.now + 86'400s);
    // With an update staged, the check compares against its version and not the running 0.12, so
    // 0.13 is not offered a second time.
    EXPECT_EQ(u.checked.back(), "0.13");
    EXPECT_EQ(seen, std::vector<UpdateState>{(UpdateState{Kind::Ready, "0.13"})});
    EXPECT_EQ(u.state(), (UpdateState{Kind::Ready, "0.14"}));
    EXPECT_EQ(u.shown().action, "Restart to update");
    // Putting 0.14 in staged let go of the last holder of 0.13, and its folder went with it.
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(u.updater().staged->dir.path()));

    // Nothing newer again: the staged update stays offered.
    u.answer = [] { return std::optional<release::Release>{}; };
    u.tick_at(u.now + 86'400s);
    // An empty answer must not turn this into UpToDate, which would take away the restart button
    // while an update is waiting.
    EXPECT_EQ(u.state(), (UpdateState{Kind::Ready, "0.14"}));
}

// Holds an automatic check in flight while the restart is asked for. The request starts no check
// of its own: it changes the intent of the running one from Check to Restart, and the end of that
// check then goes on to install.
TEST(UpdaterChecks, RestartDuringAnAutomaticCheckTurnsItIntoARestart)
{
    Updates u;
    u.answer = [] { return std::optional(offered("0.13")); };
    u.start();
    ASSERT_EQ(u.state().kind, Kind::Ready);

    u.answer = [] { return std::optional<release::Release>{}; };
    u.app.test_dispatcher().hold_background(true);
    u.tick_at(u.now + 86'400s);
    ASSERT_EQ(u.updater().in_flight, Intent::Check);
    EXPECT_EQ(u.state().kind, Kind::Ready);
    u.act(actions::app::RestartToUpdate{});
    EXPECT_EQ(u.updater().in_flight, Intent::Restart);
    // The same check was silent under Ready until now. Once the user waits for it, its progress
    // shows.
    EXPECT_EQ(u.shown().status, "Checking for updates…");
    // Asked again while that runs: nothing more.
    u.act(actions::app::RestartToUpdate{});
    u.app.test_dispatcher().hold_background(false);
    u.app.run_until_parked();
    // One check at start-up and one from the tick. Both restart requests joined the second.
    EXPECT_EQ(u.checked.size(), 2u);
    // The check found nothing newer, so the restart began with the staged update.
    EXPECT_EQ(u.installs, std::vector<std::string>{"0.13"});
    EXPECT_EQ(u.state(), (UpdateState{Kind::Failed, "Another Orv process is installing an update"}));
    EXPECT_EQ(u.shown().action, "Restart to update");
    // A failed install keeps the staged update, so the restart can be tried again without another
    // download.
    EXPECT_TRUE(u.updater().staged);
}

// 0.13 is staged when the restart is asked for, but a newer release is on offer by then. The
// restart checks against 0.13, downloads 0.14 and installs that, so 0.13 never reaches the
// installer.
TEST(UpdaterChecks, ARestartChecksFirstAndRestartsWithWhatItFinds)
{
    Updates u;
    u.answer = [] { return std::optional(offered("0.13")); };
    u.start();
    u.answer = [] { return std::optional(offered("0.14")); };
    std::vector<UpdateState> seen;
    u.download = [&](release::Release found) {
        seen.push_back(u.state());
        return u.stage(found.version.text());
    };
    u.act(actions::app::RestartToUpdate{});
    EXPECT_EQ(u.checked, (std::vector<std::string>{"0.12", "0.13"}));
    // Asked to restart, the download shows.
    EXPECT_EQ(seen, std::vector<UpdateState>{(UpdateState{Kind::Downloading, "0.14"})});
    EXPECT_EQ(u.installs, std::vector<std::string>{"0.14"});
}

TEST(UpdaterChecks, AStaleResultIsDroppedAndItsFolderDeleted)
{
    Updates u;
    u.answer = [] { return std::optional(offered("0.13")); };
    u.start_held_until(Kind::Downloading);
    ASSERT_EQ(u.state().kind, Kind::Downloading);
    // Another check took over meanwhile.
    auto& updater = u.app.global<Updater>();
    // Makes the number that counts as current one higher than any check so far. The download in
    // flight belongs to an earlier number, so its result no longer matches when it arrives.
    updater.check_number = ++updater.counter;
    u.app.test_dispatcher().hold_background(false);
    u.app.run_until_parked();
    EXPECT_FALSE(updater.staged);
    // The download did run and made folder 0. The folder is gone again because the dropped result
    // was its last holder.
    EXPECT_EQ(u.staged_count, 1);
    EXPECT_FALSE(fs::exists(u.temp.path() / ".orv-update-0"));
    // A dropped result must leave the state alone too, since that now belongs to the check that
    // took over.
    EXPECT_EQ(u.state().kind, Kind::Downloading);
}

TEST(UpdaterChecks, QuittingDeletesTheStagedFolder)
{
    Updates u;
    u.answer = [] { return std::optional(offered("0.13")); };
    u.start();
    const auto folder = u.updater().staged->dir.path();
    ASSERT_TRUE(fs::exists(folder));
    // The app object lives on after this, so the folder goes because quitting clears staged and
    // not because the global is destroyed.
    u.app.quit();
    EXPECT_FALSE(u.updater().staged);
    EXPECT_FALSE(fs::exists(folder));
}

// A real feed on the loopback, answering with what an attacker might send.
struct HostileFeed : Updates {
    // Cleared in the constructor, so that requests go straight to the loopback server and not
    // through a proxy named in the environment of whoever runs the tests.
    test::ScopedEnv proxies[5] = {test::ScopedEnv{"https_proxy"}, test::ScopedEnv{"HTTPS_PROXY"},
                                  test::ScopedEnv{"all_proxy"}, test::ScopedEnv{"ALL_PROXY"},
                                  test::ScopedEnv{"http_proxy"}};
    // Members are built in this order: server needs the certificates, and key_file writes out the
    // public key of publisher.
    test::Certificates tls = test::make_certificates(temp.path() / "tls");
    test::HttpsServer server{tls};
    test::SigningKey publisher{"Orv releases <releases@orv.test>"};
    // A working key that the release source is not given, for a signature that is well formed but
    // made by the wrong signer.
    test::SigningKey stranger{"Someone else <else@orv.test>"};
    fs::path key_file = temp.write("keys/publisher.asc", publisher.armoured_public_key());

    HostileFeed()
    {
        for (const auto& proxy : proxies)
            proxy.unset();
        // Builds the installed program in temp: an executable script that prints 0.12, under a
        // record for the same version. The file and its mode come first, and then the seal is put
        // on the finished folder with the publisher's key.
        temp.write("orv/src/orv", "#!/bin/sh\necho 0.12\n");
        fs::permissions(temp.path() / "orv/src/orv", fs::perms(0755));
        test::RecordFields fields;
        fields.identifier = std::string(install::unix::bundle_identifier());
        fields.version = "0.12";
        test::seal(temp.path() / "orv", fields, publisher);
    }
    // Takes the program's own backend and replaces three steps. The probe reports the folder in
    // temp, and check and prepare run the real code with the loopback feed, its certificate
    // authority and the publisher's key. The lambdas hold copies of source, which is a local and
    // gone when they run.
    Backend real_backend() const
    {
        release::Source source;
        source.feed = server.address();
        source.authorities = tls.authority;
        source.signing_key = key_file;
        auto backend = program_backend();
        backend.probe = [folder = temp.path() / "orv"] {
            return Result<Installation>(Installation{Installation::Kind::Bundle, folder});
        };
        backend.check = [source](release::Version current) { return release::check(current, source); };
        backend.prepare = [source](release::Release found, const fs::path& installed) {
            return Staged::prepare(std::move(found), installed, source);
        };
        return backend;
    }
    // Gives both the url in the manifest and the route that is served, so the two cannot drift
    // apart.
    std::string archive_path() const
    {
        return "/releases/0.13/orv-0.13-" + std::string(release::platform_name()) + ".tar.gz";
    }
    // States the true hash and packed size of the archive, so a case fails for what it sets up and
    // not for a mismatch here.
    std::string manifest(const std::string& archive) const
    {
        return nlohmann::json{{"schema_version", 1},
                              {"version", "0.13"},
                              {"platforms",
                               {{std::string(release::platform_name()),
                                 {{"url", server.address() + archive_path()},
                                  {"sha256", test::sha256_hex(archive)},
                                  {"size", archive.size()}}}}}}
            .dump();
    }
};

// The cases share one feed and one app, so each later case also shows that the failure before it
// left the updater able to check again.
TEST(UpdaterChecks, AHostileFeedEndsInFailedAndLeavesNothingBehind)
{
    HostileFeed feed;
    // One byte past 512 MiB unpacked, in a small download.
    const auto bomb = test::tarball({{.name = "orv/", .kind = test::TarEntry::Kind::Folder},
                                     {.name = "orv/zeros", .declared = 512ll * 1024 * 1024 + 1}});
    // Used by the last three cases, which differ in how this text is served and who signed it.
    const auto offer = feed.manifest(bomb);
    // The first manifest is one byte over 1 MiB. The first three cases fail in the check and show
    // its general text. The last one gets through the check with a good signature and fails while
    // it is prepared, so its own message shows.
    const struct {
        std::string name;
        std::map<std::string, test::Route> routes;
        std::string message;
    } cases[] = {
        {"oversized manifest",
         {{"/latest.json", {.repeat = 1024 * 1024 + 1}}},
         "Could not check for updates. Try again later."},
        {"redirect",
         {{"/latest.json", {.status = 302, .location = feed.server.address() + "/elsewhere.json"}},
          {"/elsewhere.json", {.body = offer}}},
         "Could not check for updates. Try again later."},
        {"foreign signature",
         {{"/latest.json", {.body = offer}}, {"/releases/0.13/manifest.json.sig", {.body = feed.stranger.sign(offer)}}},
         "Could not check for updates. Try again later."},
        {"archive bomb",
         {{"/latest.json", {.body = offer}},
          {"/releases/0.13/manifest.json.sig", {.body = feed.publisher.sign(offer)}},
          {feed.archive_path(), {.body = bomb}}},
         "Update archive is too large"},
    };
    for (const auto& c : cases) {
        feed.server.serve(c.routes);
        // init runs once. The first case is met by the start-up check and the others by a
        // requested one.
        if (feed.app.has_global<Updater>())
            check_with_intent(feed.app, Intent::Check);
        else
            init(feed.app, feed.real_backend());
        feed.app.run_until_parked();
        EXPECT_EQ(feed.state(), (UpdateState{Kind::Failed, c.message})) << c.name;
        EXPECT_FALSE(feed.updater().in_flight) << c.name;
        EXPECT_FALSE(feed.updater().staged) << c.name;
        // Searches the folder that holds the installed orv by name prefix, because no staged
        // update is left that could give its path.
        for (const auto& entry : fs::directory_iterator(feed.temp.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".orv-update-")) << c.name;
    }
}

}  // namespace
}  // namespace orv::updater
