/*
 * Checks how a window's size is read from text, how a workspace constructor is picked, and how
 * windows open, take focus and report failure. The first two tests feed tables of inputs to plain
 * functions and need no running app. The others each build their own fixture, open windows through
 * its app, and let pending work settle with run_until_parked before they read workspace state or
 * focus. What a window was asked for is read from the options the test platform keeps, and what it
 * became is read from the app.
 */
#include "workspace_window.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "framework/platform/test_platform.h"
#include "instance/instance.h"

namespace orv {
namespace {

namespace fw = orv::framework;

TEST(WindowSize, ReadsWidthByHeight)
{
    struct Case {
        std::optional<std::string_view> value;
        fw::Size size;
    };
    // Text that does not split into two numbers around one lowercase x gives the whole default,
    // 1280 by 820. Text that does split is judged part by part, so one bad part leaves the other
    // alone. Spaces and tabs around a number are accepted.
    const Case cases[] = {
        {std::nullopt, {1280, 820}},
        {"1440x900", {1440, 900}},
        {" 1440 x\t900 ", {1440, 900}},
        {"1440X900", {1280, 820}},
        {"1440*900", {1280, 820}},
        {"1440x", {1280, 820}},
        {"x900", {1280, 820}},
        {"800.5x600", {800.5f, 600}},
        {"1440x900x2", {1280, 820}},
        // Below the minimum, or not a size at all, a part gives the minimum.
        {"100x900", {480, 900}},
        {"0x-5", {480, 320}},
        {"infx900", {480, 900}},
        {"1440xnan", {1440, 320}},
    };
    for (const auto& c : cases) {
        // An unset value has no text to print, so the failure message needs a word of its own for
        // it.
        EXPECT_EQ(window_size(c.value), c.size) << (c.value ? std::string(*c.value) : "unset");
    }
}

TEST(WorkspaceConstructor, TheShortestThatGivesTheTrust)
{
    const std::filesystem::path root = "/nonexistent/project";
    const auto normal = default_trust(root).root;
    // The rows below use this root as the ordinary trust for the project, so without it they would
    // test something else.
    ASSERT_TRUE(normal.has_value());
    // Empty but present, which differs from no list at all: with the root and its ordinary trust,
    // no list gives Create and this one gives WithRecovery.
    const std::vector<recovery::Snapshot> none;
    struct Case {
        std::optional<std::filesystem::path> root;
        std::optional<std::vector<recovery::Snapshot>> snapshots;
        workspace::GitTrustScope trust;
        WorkspaceConstructor expected;
    };
    // Create needs no snapshot list and exactly the default trust for the root. WithRecovery
    // covers a present list with that trust, or a trust without a root whose first flag is set.
    // The remaining rows need the scope passed outright. An empty trust is the default only when
    // there is no root: row 1 gives Create, row 8 WithRecoveryScope.
    const Case cases[] = {
        {root, std::nullopt, {normal, false, false}, WorkspaceConstructor::Create},
        {std::nullopt, std::nullopt, {std::nullopt, false, false}, WorkspaceConstructor::Create},
        {root, none, {normal, false, false}, WorkspaceConstructor::WithRecovery},
        {root, std::nullopt, {std::nullopt, true, false}, WorkspaceConstructor::WithRecovery},
        {root, none, {std::nullopt, true, false}, WorkspaceConstructor::WithRecovery},
        {root, std::nullopt, {normal, true, false}, WorkspaceConstructor::WithRecoveryScope},
        {root, std::nullopt, {normal, false, true}, WorkspaceConstructor::WithRecoveryScope},
        {root,
         std::nullopt,
         {std::filesystem::path("/elsewhere"), false, false},
         WorkspaceConstructor::WithRecoveryScope},
        {root, std::nullopt, {std::nullopt, false, false}, WorkspaceConstructor::WithRecoveryScope},
    };
    // The index goes into the message because several rows expect the same constructor; it counts
    // from 0.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(constructor_for(c.root, c.snapshots, c.trust), c.expected) << "case " << i;
    }
}

TEST(WorkspaceWindow, OpensWithItsOptionsFilesAndDefaultTrust)
{
    test::AppFixture fixture;
    const auto a = fixture.file("a.txt", "a\n");
    const auto b = fixture.file("b.txt", "b\n");
    // The files go in as b then a, so the tab check below tells the given order from a sorted one.
    auto opened = open_workspace_window(fixture.root(), {b, a}, fixture.app);
    ASSERT_TRUE(opened.has_value());
    fixture.app.run_until_parked();
    const auto workspace = workspace_of(*opened, fixture.app);
    ASSERT_TRUE(workspace.has_value());
    const auto& state = workspace->read(fixture.app);
    EXPECT_EQ(state.trust_scope(), default_trust(fixture.root()));
    EXPECT_EQ(fixture.tab_paths(*opened), (std::vector<std::filesystem::path>{b, a}));
    const auto& options = fixture.app.test_platform().windows().back()->options();
    EXPECT_EQ(options.title, "Orv");
    EXPECT_EQ(options.minimum_size, minimum_window_size);
    EXPECT_TRUE(options.focus);
}

TEST(WorkspaceWindow, ARecoveryWindowInTheBackgroundTakesNoFocus)
{
    test::AppFixture fixture;
    // This window has to be open first, so that there is an active window for the background one
    // to leave alone.
    auto front = open_workspace_window(fixture.root(), {}, fixture.app);
    ASSERT_TRUE(front.has_value());
    recovery::Snapshot snapshot;
    snapshot.key = "k";
    snapshot.owner = "owner";
    snapshot.text = "recovered\n";
    auto back = open_recovery_window_in_background(std::nullopt, snapshot, {std::nullopt, true, false}, fixture.app);
    ASSERT_TRUE(back.has_value());
    fixture.app.run_until_parked();
    // Focus is checked twice: in the app's live state, and in the options the new window was
    // created with.
    EXPECT_TRUE(fixture.app.window(*front)->is_active());
    EXPECT_FALSE(fixture.app.window(*back)->is_active());
    EXPECT_FALSE(fixture.app.test_platform().windows().back()->options().focus);
    EXPECT_EQ(workspace_of(*back, fixture.app)->read(fixture.app).trust_scope(),
              (workspace::GitTrustScope{std::nullopt, true, false}));
}

TEST(WorkspaceWindow, AWorktreeOpensInAFocusedWindowOfItsOwn)
{
    test::AppFixture fixture;
    auto front = open_workspace_window(std::nullopt, {}, fixture.app);
    ASSERT_TRUE(front.has_value());
    // Counted before the call, so that the check below proves a new window was made and the front
    // one was not reused.
    const auto before = fixture.app.test_platform().windows().size();
    WorkspaceWindows windows;
    windows.open_workspace_window_with_focus(fixture.root(), fixture.app);
    fixture.app.run_until_parked();
    ASSERT_EQ(fixture.app.test_platform().windows().size(), before + 1);
    EXPECT_TRUE(fixture.app.test_platform().windows().back()->options().focus);
    EXPECT_FALSE(fixture.app.window(*front)->is_active());
}

TEST(WorkspaceWindow, AWindowThatCannotOpenQuitsOnlyWithNoWindowLeft)
{
    test::AppFixture fixture;
    int quits = 0;
    // The handler is set through the returned reference, so it lands on the instance the app holds
    // and not on the temporary.
    auto& running = fixture.app.set_global(instance::RunningInstance{});
    running.set_quit_application([&] { ++quits; });
    auto kept = open_workspace_window(std::nullopt, {}, fixture.app);
    ASSERT_TRUE(kept.has_value());
    report_window_failure(Error{"no room"}, fixture.app);
    fixture.app.run_until_parked();
    EXPECT_EQ(quits, 0);
    // With a window still open, the failure becomes an error toast in it, with "open window: " put
    // before the error's own text.
    const auto& toasts = workspace_of(*kept, fixture.app)->read(fixture.app).toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "open window: no room");
    EXPECT_TRUE(toasts[0].error);

    fixture.app.close_window(*kept);
    // The close has to settle first, so that the second report finds no window left.
    fixture.app.run_until_parked();
    report_window_failure(Error{"no room"}, fixture.app);
    // Checked with no further run of the app, so the quit handler must be called within
    // report_window_failure itself.
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace orv
