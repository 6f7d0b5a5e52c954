/*
 * Drives a restart into a staged update, from saving the session to the quit request, and checks
 * what is left behind when a step fails. The fixture builds two sealed installations on disk, sets
 * the global services that find workspaces and opens a window with unsaved text. A test calls
 * start() once to register the updater and hand it the staged update, then restart() to dispatch
 * the action and step the background jobs by hand. Two hooks let a test disturb the run between
 * jobs. The checks then read the disk, the program lock, the updater's state and the windows.
 */
#include "updater/restart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions.h"
#include "application/app_fixture.h"
#include "editor/editor.h"
#include "support/scoped_env.h"
#include "support/signing_keys.h"
#include "support/update_tarball.h"
#include "updater/presentation.h"
#include "updater/session/session.h"
#include "updater/updater.h"
#include "workspace/workspace.h"
#include "workspace_window.h"

namespace orv::updater {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using install::Installation;
using install::unix::Staged;
using Kind = UpdateState::Kind;

// Built on the first call and shared by the whole test program. The installed copy and the staged
// one are both sealed with it, and start() gives its public half to the staged update.
const test::SigningKey& publisher()
{
    static const test::SigningKey key("Orv releases <releases@orv.test>");
    return key;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An installation of `version` in `top`, sealed by the publisher.
void install_version(const fs::path& top, const std::string& version)
{
    fs::create_directories(top / "src");
    std::ofstream(top / "src/orv") << "#!/bin/sh\necho " << version << "\n";
    fs::permissions(top / "src/orv", fs::perms(0755));
    test::RecordFields fields;
    fields.identifier = std::string(install::unix::bundle_identifier());
    fields.version = version;
    test::seal(top, fields, publisher());
}

// Returns the whole script, not the bare number: for 0.13 that is the "#!/bin/sh" line followed by
// "echo 0.13" and a newline. A missing file reads as empty text.
std::string version_in(const fs::path& top) { return read_file(top / "src/orv"); }

// A window with unsaved text over an installation of 0.12 with 0.13 staged beside it: real
// folders, the real installation and exchange, and the helper's shell of the test's choosing.
struct Restart : test::AppFixture {
    fs::path recovery = folder("recovery");
    test::ScopedEnv recovery_env{"ORV_RECOVERY_DIR", recovery.string()};
    fs::path installed = folder("apps") / "orv";
    fs::path staging = folder("apps") / ".orv-update-test01";
    // Ignores its arguments and exits with success, so the helper starts and no real program is
    // run.
    fs::path helper_shell = "/bin/true";
    std::optional<fw::Entity<editor::Editor>> draft;

    Restart()
    {
        ::chmod(recovery.c_str(), 0700);
        auto& services = app.set_global(workspace::WorkspaceServices{});
        services.windows = std::make_shared<WorkspaceWindows>();
        services.workspaces = [](const fw::App& a) {
            std::vector<fw::Entity<workspace::Workspace>> out;
            for (const auto* window : a.windows())
                if (auto found = workspace_of(window->id(), a))
                    out.push_back(std::move(*found));
            return out;
        };
        install_version(installed, "0.12");
        install_version(staging / "orv", "0.13");
        const auto window = open_workspace_window_with_focus(std::nullopt, {}, std::nullopt, {}, true, app).value();
        workspace_of(window, app)->update(app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
            draft = state.new_file(*app.window(window), cx);
        });
        type("draft");
    }

    void type(std::string_view text)
    {
        draft->update(app, [&](editor::Editor& state, editor::Editor::Cx& cx) { state.insert(text, cx); });
        app.run_until_parked();
    }
    std::string draft_text() const { return draft->read(app).buffer().text().to_string(); }

    // Returns void because ASSERT_EQ leaves the function with a plain return. Call it once, before
    // restart(): it registers the updater, then puts the staged update in directly, so no check or
    // download leads to Ready.
    void start()
    {
        auto backend = program_backend();
        backend.probe = [this] { return Result<Installation>(Installation{Installation::Kind::Bundle, installed}); };
        backend.check = [](release::Version) { return Result<std::optional<release::Release>>(std::nullopt); };
        backend.helper_shell = helper_shell;
        init(app, backend);
        app.run_until_parked();
        // Device and inode identify the installed folder as it was at staging. The failed install
        // case puts a copy with the same content at the same path, and the inode is what still
        // tells the two apart.
        struct stat status {};
        ASSERT_EQ(::stat(installed.c_str(), &status), 0);
        Staged staged{installed,
                      staging / "orv",
                      "Faster diffs.",
                      install::unix::TemporaryFolder(staging),
                      status.st_dev,
                      status.st_ino,
                      release::Version::parse("0.13").value(),
                      publisher().armoured_public_key()};
        auto& updater = app.global<Updater>();
        updater.staged = std::make_shared<const Staged>(std::move(staged));
        updater.state = {Kind::Ready, "0.13"};
    }

    const Updater& updater() const { return app.global<Updater>(); }
    // Runs queued jobs one at a time and lets the app settle after each, as a job's result may
    // change the state that done() reads. It also ends when the queue is empty, so returning does
    // not prove that the condition was met.
    void run_background_until(const std::function<bool()>& done)
    {
        auto& dispatcher = app.test_dispatcher();
        while (!done() && dispatcher.queued_background() > 0) {
            dispatcher.run_background_job(0);
            app.run_until_parked();
        }
    }
    // Asks for the restart; `installing` runs once the session is saved, `installed` once the
    // exchange is done but before its outcome is applied.
    void restart(const std::function<void(Restart&)>& installing = {},
                 const std::function<void(Restart&)>& installed_hook = {})
    {
        // Background jobs are held before the action is dispatched, so they run only when the
        // loops below ask for them. Saving is over when the state is no longer Checking, and that
        // is the moment for the first hook.
        auto& dispatcher = app.test_dispatcher();
        dispatcher.hold_background(true);
        app.dispatch_global_action(actions::app::RestartToUpdate{});
        app.run_until_parked();
        run_background_until([&] { return updater().state.kind != Kind::Checking; });
        if (installing)
            installing(*this);
        // No run_until_parked here, unlike in run_background_until: the exchange is finished on
        // disk while its result still waits for the main loop, and installed_hook can disturb the
        // folders in between.
        while (dispatcher.queued_background() > 0)
            dispatcher.run_background_job(0);
        if (installed_hook)
            installed_hook(*this);
        dispatcher.hold_background(false);
        app.run_until_parked();
    }

    std::vector<fs::path> sessions() const
    {
        std::vector<fs::path> out;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(recovery, error))
            if (entry.path().filename().string().starts_with(session::name_prefix))
                out.push_back(entry.path());
        return out;
    }
    // Tries an exclusive lock without waiting, on a descriptor opened here. flock belongs to the
    // open file and not to the process, so a lock still held elsewhere in this same process would
    // refuse it. The lock taken here ends with the descriptor on return.
    bool lock_free() const
    {
        const files::UniqueFd program(::open((installed / "src/orv").c_str(), O_RDONLY | O_CLOEXEC));
        return program.valid() && ::flock(program.get(), LOCK_EX | LOCK_NB) == 0;
    }
};

TEST(UpdateRestart, EachFailureLeavesTheWindowsTheStagedUpdateAndTheLock)
{
    const std::string too_large = "Unsaved buffers are too large for an update restart. Save them first";
    const struct {
        std::string name;
        std::function<void(Restart&)> before;
        std::function<void(Restart&)> installing;
        std::function<void(Restart&)> installed;
        std::string message;  // a prefix for the unsavable session, whose cause is the system's
        std::string installed_version;
    } cases[] = {
        {"unsavable session",
         [](Restart& r) {
             // A regular file where a parent folder is needed makes the recovery folder impossible
             // to create.
             std::ofstream(r.root() / "blocked") << "";
             ::setenv("ORV_RECOVERY_DIR", (r.root() / "blocked" / "recovery").c_str(), 1);
         },
         {},
         {},
         "Could not preserve the session: ",
         "0.12"},
        {"failed install",
         [](Restart& r) {
             fs::rename(r.installed, r.installed.string() + ".moved");
             fs::copy(r.installed.string() + ".moved", r.installed, fs::copy_options::recursive);
         },
         {},
         {},
         "Orv was replaced since this download. Restart Orv and check again",
         "0.12"},
        {"rewrite too large",
         {},
         [](Restart& r) { r.type(std::string(session::max_bytes, 'a')); },
         {},
         too_large,
         "0.12"},
        {"helper not started",
         [](Restart& r) { r.app.global<Updater>().backend.helper_shell = r.root() / "no shell"; },
         {},
         {},
         "Could not start the update restart helper",
         "0.12"},
        {"failed swap back",
         [](Restart& r) { r.app.global<Updater>().backend.helper_shell = r.root() / "no shell"; },
         {},
         [](Restart& r) { fs::rename(r.staging / "orv", r.staging / "taken"); },
         "Restart failed and rollback failed",
         "0.13"},
    };
    for (const auto& c : cases) {
        Restart r;
        r.start();
        // Keeps a second pointer to the same object. The later comparison is by address, so an
        // equal but newly made update would not pass.
        const auto staged = r.updater().staged;
        if (c.before)
            c.before(r);
        const auto windows = r.app.windows().size();
        // The installing hook types into the draft, so for that case there is no earlier text to
        // compare with.
        const auto text = c.installing ? std::string() : r.draft_text();
        r.restart(c.installing, c.installed);
        ::setenv("ORV_RECOVERY_DIR", r.recovery.c_str(), 1);

        const auto& state = r.updater().state;
        EXPECT_EQ(state.kind, Kind::Failed) << c.name;
        EXPECT_TRUE(state.text.starts_with(c.message)) << c.name << ": " << state.text;
        if (c.name == "unsavable session") {
            EXPECT_TRUE(state.text.ends_with(". Save your files and try again.")) << state.text;
        } else {
            EXPECT_EQ(state.text, c.message) << c.name;
        }
        EXPECT_EQ(presentation(r.app).action, "Restart to update") << c.name;
        EXPECT_EQ(r.updater().staged, staged) << c.name;
        EXPECT_EQ(version_in(r.installed), "#!/bin/sh\necho " + c.installed_version + "\n") << c.name;
        // In the failed swap back the old installation was moved to "taken", so nothing is left at
        // staging/orv to read.
        if (c.installed_version == "0.12") {
            EXPECT_EQ(version_in(r.staging / "orv"), "#!/bin/sh\necho 0.13\n") << c.name;
        }
        EXPECT_TRUE(r.sessions().empty()) << c.name;
        EXPECT_TRUE(r.lock_free()) << c.name;
        EXPECT_EQ(r.app.windows().size(), windows) << c.name;
        EXPECT_EQ(r.app.test_platform().quit_requests(), 0) << c.name;
        if (!c.installing) {
            EXPECT_EQ(r.draft_text(), text) << c.name;
        }
    }
}

TEST(UpdateRestart, InstallsStartsTheHelperKeepsTheSessionAndQuits)
{
    Restart r;
    r.start();
    r.restart();
    EXPECT_EQ(r.updater().state.kind, Kind::Installing);
    EXPECT_EQ(presentation(r.app).status, "Installing update…");
    EXPECT_EQ(r.app.test_platform().quit_requests(), 1);
    EXPECT_EQ(version_in(r.installed), "#!/bin/sh\necho 0.13\n");
    EXPECT_TRUE(r.lock_free());
    // The previous installation went with the staged folder when the program quit.
    EXPECT_FALSE(r.updater().staged);
    EXPECT_FALSE(fs::exists(r.staging));
    const auto sessions = r.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto saved = session::parse(read_file(sessions.front())).value();
    EXPECT_EQ(saved.release_notes, (session::ReleaseNotes{"0.13", "Faster diffs."}));
    ASSERT_EQ(saved.windows.size(), 1u);
    ASSERT_EQ(saved.windows.front().snapshots.size(), 1u);
    EXPECT_EQ(saved.windows.front().snapshots.front().text, "draft");
}

TEST(UpdateRestart, ARestartAlreadyUnderWayIsNotStartedAgain)
{
    Restart r;
    r.start();
    auto& updater = r.app.global<Updater>();
    // Two separate guards are tried. First the state alone says Installing; then the state is
    // Ready and only in_flight tells that a restart is running. Either call getting through could
    // leave a session file or swap in 0.13.
    updater.state = {Kind::Installing, {}};
    restart(r.app);
    updater.state = {Kind::Ready, "0.13"};
    updater.in_flight = Intent::Restart;
    restart(r.app);
    r.app.run_until_parked();
    EXPECT_TRUE(r.sessions().empty());
    EXPECT_EQ(version_in(r.installed), "#!/bin/sh\necho 0.12\n");
}

}  // namespace
}  // namespace orv::updater
