/*
 * Drives the quit sequence over a test App and reads the outcome from three places: the platform's
 * count of quit requests, the toasts of a window, and how often a window's integrations were asked
 * to flush. The fixture installs a factory that gives a project window integrations tied to a
 * record, and a test sets that record's answer before it runs the quit. Typing into a window makes
 * its tab unsaved, which is what a quit has to write or refuse over. The later tests reach the
 * same sequence from a closed window and from SIGTERM, where the ending of the process itself is
 * checked in a forked child.
 */
#include "quit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "application/start_env.h"
#include "instance/instance.h"
#include "workspace/workspace_host.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using workspace::test::Record;
using workspace::test::RecordingIntegrations;

// Project windows whose integrations answer the flush as each window's record says.
struct Quitting : test::AppFixture {
    // Constructed before the constructor's body, so the folder variables are in place before a
    // window opens.
    test::StartFolders folders;
    // Filled by the integrations factory in the order it is called, so records[0] belongs to the
    // first window opened and records[1] to the second.
    std::vector<std::shared_ptr<Record>> records;

    Quitting()
    {
        auto& services = app.set_global(workspace::WorkspaceServices{});
        services.windows = std::make_shared<WorkspaceWindows>();
        services.integrations = [this] {
            records.push_back(std::make_shared<Record>());
            // A window can flush unless its test says otherwise. The answer has three states:
            // nullopt for no way to write, an error for a failed write, and an empty Result for
            // success.
            records.back()->flush_answer = Result<void>{};
            return std::make_unique<RecordingIntegrations>(records.back());
        };
    }
    fw::WindowId open(const std::optional<fs::path>& file = std::nullopt)
    {
        std::vector<fs::path> files;
        if (file)
            files.push_back(*file);
        // The file's folder becomes the root: "one/a.txt" opens folder "one" with one tab. Without
        // a file there is neither root nor tab.
        auto opened = open_workspace_window(file ? std::optional(file->parent_path()) : std::nullopt, files, app);
        app.run_until_parked();
        return opened.value();
    }
    void type_into(fw::WindowId window, std::string_view text)
    {
        app.simulate_typing(*app.window(window), text);
        app.run_until_parked();
    }
    int quits() { return app.test_platform().quit_requests(); }
    void set_hot_exit(bool on)
    {
        auto& settings = app.global<settings::Settings>();
        // Works on a copy of the config in force, so the other settings keep their values.
        auto config = settings.config();
        config.hot_exit = on;
        settings.set_config(config, std::nullopt, theme::Appearance::Dark);
    }
};

TEST(Quit, WithNoWindowItQuitsAtOnce)
{
    Quitting quitting;
    quit::quit_sequence(quitting.app);
    EXPECT_EQ(quitting.quits(), 1);
}

TEST(Quit, TheSecondWindowFailsTheFirstIsWrittenAndOrvStays)
{
    Quitting quitting;
    const auto first = quitting.open(quitting.file("one/a.txt"));
    const auto second = quitting.open(quitting.file("two/b.txt"));
    quitting.type_into(first, "x");
    quitting.type_into(second, "y");
    ASSERT_EQ(quitting.records.size(), 2u);
    // The reason given here, "disk full", has to come back inside the second window's toast.
    quitting.records[1]->flush_answer = Result<void>(fail("disk full"));
    quit::quit_sequence(quitting.app);
    // Both windows were asked once: the failure of one does not spare or undo the writing of the
    // other, but it holds back the quit for both.
    EXPECT_EQ(quitting.records[0]->flushes, 1);
    EXPECT_EQ(quitting.records[1]->flushes, 1);
    EXPECT_TRUE(quitting.toasts(first).empty());
    EXPECT_EQ(quitting.toasts(second),
              std::vector<std::string>{"Could not save recovery data: disk full. Save your changes before quitting."});
    EXPECT_EQ(quitting.quits(), 0);
    EXPECT_EQ(quitting.app.windows().size(), 2u);

    // Once the second can write, the quit goes through.
    quitting.records[1]->flush_answer = Result<void>{};
    quit::quit_sequence(quitting.app);
    EXPECT_EQ(quitting.quits(), 1);
}

TEST(Quit, OnlyWindowsOfOtherKindsQuitWithNothingWritten)
{
    Quitting quitting;
    struct Plain {
        fw::Div render(fw::Window&, fw::Context<Plain>&) const { return fw::div(); }
    };
    const auto view = quitting.app.new_entity<Plain>([](auto&) { return Plain{}; });
    quitting.app.open_test_window({400, 300}, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    quit::quit_sequence(quitting.app);
    // No record means the factory was not called, so there was nothing to flush and nothing to
    // stop the quit.
    EXPECT_TRUE(quitting.records.empty());
    EXPECT_EQ(quitting.quits(), 1);
}

TEST(Quit, TheLastProjectWindowClosedBesideAnotherWindowDoesNotQuit)
{
    Quitting quitting;
    // The fixture does not connect closing to quitting, so the test does it here, before a window
    // can close.
    quitting.app.on_window_closed([](fw::WindowId, fw::App& a) { quit::window_closed(a); });
    struct Plain {
        fw::Div render(fw::Window&, fw::Context<Plain>&) const { return fw::div(); }
    };
    const auto view = quitting.app.new_entity<Plain>([](auto&) { return Plain{}; });
    auto& about = quitting.app.open_test_window({400, 300}, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    const auto project = quitting.open();
    quitting.app.close_window(project);
    quitting.app.run_until_parked();
    // The plain window is still open, so closing the project window leaves the App running.
    // Closing the plain one leaves no window, and that asks for the quit.
    EXPECT_EQ(quitting.quits(), 0);
    quitting.app.close_window(about.id());
    quitting.app.run_until_parked();
    EXPECT_EQ(quitting.quits(), 1);
}

TEST(Quit, UnsavedTabsWithHotExitOffOrNoWayToKeepThemStopTheQuit)
{
    for (const bool hot_exit : {false, true}) {
        Quitting quitting;
        const auto window = quitting.open(quitting.file("one/a.txt"));
        // Set before the typing below, so the choice is in force when the quit looks at the tabs.
        quitting.set_hot_exit(hot_exit);
        // With hot exit on, integrations that cannot write snapshots at all count as hot exit off.
        quitting.records[0]->flush_answer = hot_exit ? std::nullopt : std::optional<Result<void>>(Result<void>{});
        quit::quit_sequence(quitting.app);
        EXPECT_EQ(quitting.quits(), 1) << "a clean window never stops the quit";

        Quitting dirty;
        const auto changed = dirty.open(dirty.file("one/a.txt"));
        dirty.set_hot_exit(hot_exit);
        dirty.records[0]->flush_answer = hot_exit ? std::nullopt : std::optional<Result<void>>(Result<void>{});
        dirty.type_into(changed, "x");
        quit::quit_sequence(dirty.app);
        EXPECT_EQ(dirty.quits(), 0);
        EXPECT_EQ(dirty.toasts(changed), std::vector<std::string>{"Unsaved changes; save or close them first"});
        // With hot exit off the window is refused without a flush, so the count is 0. With it on
        // the flush is tried once, answers nullopt, and the same toast follows.
        EXPECT_EQ(dirty.records[0]->flushes, hot_exit ? 1 : 0);
        (void)window;
    }
}

TEST(Quit, ASignalRunsTheQuitOnTheMainThread)
{
    Quitting quitting;
    const auto window = quitting.open(quitting.file("one/a.txt"));
    quitting.set_hot_exit(false);
    quitting.type_into(window, "x");
    quit::quit_on_signals(quitting.app);
    ::raise(SIGTERM);
    // The handler only wrote to the pipe; nothing ran yet.
    EXPECT_TRUE(quitting.toasts(window).empty());
    // The quit runs from the App's own loop: its clock has to move and its tasks have to run
    // before the toast can appear.
    quitting.app.advance_clock(std::chrono::milliseconds(100));
    quitting.app.run_until_parked();
    EXPECT_EQ(quitting.toasts(window), std::vector<std::string>{"Unsaved changes; save or close them first"});
    EXPECT_EQ(quitting.quits(), 0);
}

TEST(Quit, ASecondSignalEndsAtOnce)
{
    for (const int signals : {1, 2}) {
        // The second signal kills the process that gets it, so the signals are raised in a child
        // and the test reads how that child ended.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fw::TestApp app;
            quit::quit_on_signals(app);
            // With one signal the loop ends and the child leaves with code 0. With two, the second
            // raise ends the child before it reaches _exit, which itself skips the exit handlers
            // and buffers copied from the parent.
            for (int i = 0; i < signals; ++i)
                ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (signals == 1) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first only asks to quit";
        } else {
            // Death by the signal itself is wanted here, not an exit with a code, so the parent
            // sees SIGTERM as the cause.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        }
    }
}

}  // namespace
}  // namespace orv
