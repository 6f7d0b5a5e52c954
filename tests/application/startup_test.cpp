/*
 * Runs the program's start over a test App and checks what comes out: which windows open on which
 * folders, what the first one reports, and which hooks run and when. Most tests go through
 * Start::run or fill startup::Inputs themselves, then read roots, tabs and toasts from the
 * resulting windows. Hooks stand in for the harnesses, the updater and the grammar warm-up, and
 * note the order of their calls. Some parts work in real processes or threads, such as the
 * repository lookup, so those tests poll against a real deadline. The later tests use the started
 * program: its icon and fonts, a pull request from list to checkout, and the updater's texts.
 */
#include "startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "about/about.h"
#include "application/app_fixture.h"
#include "application/start_env.h"
#include "assets.h"
#include "config.h"
#include "diagnostics/trace.h"
#include "support/git_fixture.h"
#include "syntax/cache/cache.h"
#include "updater/updater.h"
#include "workspace/normalize.h"
#include "workspace/pane/item.h"
#include "workspace/status_bar/status_bar.h"
#include "workspace/workspace.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

// A start over the fixture's App, with hooks that do nothing unless a test sets them.
struct Start : test::AppFixture {
    // The variables are set after the fixture's App is built but before a test can call run, so
    // the start reads the temporary folders.
    test::StartFolders folders;
    startup::Hooks hooks;

    std::optional<fw::WindowId> run(std::vector<std::string> paths, bool from_desktop = false)
    {
        startup::Inputs inputs;
        // The same list serves as raw arguments and as paths. It is copied here first, because the
        // next line moves it away.
        inputs.arguments = paths;
        inputs.paths = std::move(paths);
        inputs.from_desktop = from_desktop;
        auto first = startup::run(std::move(inputs), app, hooks);
        // Runs the work the start has queued, so that callers see the windows as they settle.
        // Tests that call startup::run directly have to do this themselves where they need it.
        app.run_until_parked();
        return first;
    }
    std::vector<fw::WindowId> window_ids() const
    {
        std::vector<fw::WindowId> out;
        for (const auto* window : app.windows())
            out.push_back(window->id());
        return out;
    }
};

TEST(FirstWindow, ThePathsOfTheStartOnRealFolders)
{
    Start start;
    const auto a = start.folder("a");
    const auto b = start.file("a/b.txt");
    // A lone file gives its parent folder as the root, so "a/b.txt" opens folder "a" with b.txt as
    // the one tab.
    const auto first = start.run({b.string()});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(start.root_of(*first), a);
    EXPECT_EQ(start.tab_paths(*first), std::vector<fs::path>{b});
    EXPECT_EQ(start.window_ids().size(), 1u);
}

TEST(FirstWindow, AnotherFolderOpensAWindowOfItsOwn)
{
    Start start;
    const auto a = start.folder("A");
    const auto b = start.folder("B");
    const auto x = start.file("A/x");
    // x lies under A, so it becomes a tab of the first window although B was named between them. B
    // is outside A and gets its own window.
    const auto first = start.run({a.string(), b.string(), x.string()});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(start.root_of(*first), a);
    EXPECT_EQ(start.tab_paths(*first), std::vector<fs::path>{x});
    const auto windows = start.window_ids();
    ASSERT_EQ(windows.size(), 2u);
    // Picks the window that is not the first, so the test does not depend on the order in which
    // the App lists them.
    const auto other = windows[0] == *first ? windows[1] : windows[0];
    EXPECT_EQ(start.root_of(other), b);
}

TEST(FirstWindow, AFileUnderAnExtraFolderGoesBesideTheFirstWindow)
{
    Start start;
    const auto a = start.folder("A");
    const auto ab = start.folder("A/B");
    const auto y = start.file("A/B/y");
    // y lies under both A and A/B, and the closer folder wins. Although y is named before its
    // folder, open_beside() puts the folder first, so the window for A/B is there when y comes to
    // be opened.
    const auto plan = startup::plan_first_window({a.string(), y.string(), ab.string()});
    EXPECT_EQ(plan.root, a);
    EXPECT_TRUE(plan.beside.empty());
    EXPECT_EQ(plan.open_beside(), (std::vector<fs::path>{ab, y}));

    const auto first = start.run({a.string(), y.string(), ab.string()});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(start.tab_paths(*first).empty());
    const auto windows = start.window_ids();
    ASSERT_EQ(windows.size(), 2u);
    const auto other = windows[0] == *first ? windows[1] : windows[0];
    EXPECT_EQ(start.root_of(other), ab);
    EXPECT_EQ(start.tab_paths(other), std::vector<fs::path>{y});
}

TEST(FirstWindow, AMissingPathOpensInTheWindowOfItsFolder)
{
    Start start;
    const auto a = start.folder("A");
    const auto missing = a / "new.txt";
    // A path that does not exist is still planned, as missing and as something to open beside, so
    // that the attempt can report its failure.
    const auto plan = startup::plan_first_window({a.string(), missing.string()});
    EXPECT_EQ(plan.missing, std::vector<fs::path>{missing});
    EXPECT_EQ(plan.open_beside(), std::vector<fs::path>{missing});
    const auto first = start.run({a.string(), missing.string()});
    ASSERT_TRUE(first.has_value());
    // The missing file lies under A, which is already open, so no second window appears for it.
    EXPECT_EQ(start.window_ids(), std::vector<fw::WindowId>{*first});
    EXPECT_EQ(start.root_of(*first), a);
}

TEST(FirstWindow, ANamedPipeOpensNowhere)
{
    Start start;
    const auto a = start.folder("A");
    const auto pipe = a / "pipe";
    // A pipe exists but is no regular file, and opening one for reading can block until somebody
    // writes to it. It has to be sorted out before an attempt to open it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto plan = startup::plan_first_window({a.string(), pipe.string()});
    EXPECT_EQ(plan.root, a);
    EXPECT_TRUE(plan.beside.empty());
    // Unlike a missing path, a pipe is left out of the list altogether.
    EXPECT_TRUE(plan.open_beside().empty());
    const auto first = start.run({a.string(), pipe.string()});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(start.tab_paths(*first).empty());
    EXPECT_EQ(start.window_ids().size(), 1u);
}

TEST(FirstWindow, TheFirstWindowSaysWhyAPipeOrAMissingPathDidNotOpen)
{
    Start start;
    const auto a = start.folder("A");
    const auto pipe = a / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto missing = a / "new.txt";
    const auto first = start.run({a.string(), pipe.string(), missing.string()});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(start.window_ids(), std::vector<fw::WindowId>{*first});
    std::vector<std::string> told;
    for (const auto& toast : workspace_of(*first, start.app)->read(start.app).toasts())
        told.push_back(toast.text);
    // The missing path is reported first although the pipe was named before it: the order of the
    // toasts is not that of the arguments.
    EXPECT_EQ(told, (std::vector<std::string>{"Could not open " + missing.string() + ": No such file or directory",
                                              "Could not open " + pipe.string() + ": not a regular file"}));
    EXPECT_TRUE(start.tab_paths(*first).empty());
}

TEST(FirstWindow, ADesktopStartNeverTrustsItsRootAShellStartDoes)
{
    for (const bool from_desktop : {false, true}) {
        Start start;
        const auto a = start.folder("A");
        // The same folder is given both times, so the way the program was started is all that
        // differs.
        const auto first = start.run({a.string()}, from_desktop);
        ASSERT_TRUE(first.has_value());
        // A shell start trusts the normalized root. A desktop start has no trusted root and marks
        // the trust as withdrawn, even though the window does have a root.
        const auto trust = workspace_of(*first, start.app)->read(start.app).trust_scope();
        if (from_desktop) {
            EXPECT_EQ(trust.root, std::nullopt);
            EXPECT_TRUE(trust.withdrawn);
        } else {
            EXPECT_EQ(trust.root, workspace::normalize(a));
            EXPECT_FALSE(trust.withdrawn);
        }
    }
}

// The program's windows follow their repository: the status bar names the branch and its changes.
TEST(FirstWindow, AProgramWindowFollowsItsRepository)
{
    const test::GitConfigScope git_config;
    const auto repo = test::Repo::init();
    // Committed and then changed without a commit, so the working tree holds one modified file,
    // the single change expected in the status bar.
    repo.commit_file("a.txt", "one\n");
    repo.write("a.txt", "two\n");
    Start start;
    const auto first = start.run({repo.path("a.txt").string()});
    ASSERT_TRUE(first.has_value());
    const auto workspace = workspace_of(*first, start.app);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The repository is looked up in the background, so the window may have none right after the
    // start. The sleep gives that work real time, and the App then takes in its result.
    while (!workspace->read(start.app).repo() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        start.app.run_until_parked();
    }
    // The loop also ends at the deadline, so the result is checked before the status bar is read.
    ASSERT_TRUE(workspace->read(start.app).repo().has_value());
    const auto& bar = workspace->read(start.app).status_bar().read(start.app).git();
    EXPECT_EQ(bar.branch, "main");
    EXPECT_EQ(bar.changes, 1u);
}

TEST(FirstWindow, AFailingSessionRestoreGivesAnEmptyWindowThatSaysSo)
{
    Start start;
    // The file exists and is valid JSON but holds no session, so it is the restore that fails and
    // not the reading of the path.
    const auto session = start.file("session.json", "{}");
    startup::Inputs inputs;
    inputs.arguments = {"--restore-update-session", session.string()};
    // The session file also stands among the paths, as the start would get it. It must not be
    // opened as a document when the restore fails, hence the checks for no root and no tab below.
    inputs.paths = {session.string()};
    // Calls the start directly, since Start::run would set the arguments and the paths to the same
    // list.
    const auto first = startup::run(std::move(inputs), start.app, start.hooks);
    start.app.run_until_parked();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(start.window_ids(), std::vector<fw::WindowId>{*first});
    const auto& shown = workspace_of(*first, start.app)->read(start.app);
    EXPECT_EQ(shown.root(), std::nullopt);
    EXPECT_TRUE(start.tab_paths(*first).empty());
    ASSERT_EQ(shown.toasts().size(), 1u);
    EXPECT_EQ(shown.toasts().front().text, "Could not reopen the update session. Recovery files have been kept.");
    EXPECT_TRUE(shown.toasts().front().error);
}

// No window exists while the settings load: the first one shows what a reload would.
TEST(StartUp, TheFirstWindowShowsTheConfigurationsProblems)
{
    struct Case {
        std::string file;
        std::vector<std::string> toasts;  // "" stands for the load error as a reload shows it
    };
    // The first file has a value the load refuses, the second loads but names an unknown theme,
    // and the third is sound and must give no toast.
    const Case cases[] = {
        {"tab-size = 1000\n", {""}},
        {"theme = \"no-such-theme\"\n", {"unknown theme `no-such-theme`; falling back to one-dark"}},
        {"tab-size = 8\ntheme = \"nord\"\n", {}},
    };
    for (const auto& c : cases) {
        Start start;
        // Written before the start, because the settings are read there, ahead of the first
        // window.
        std::ofstream(start.folders.config / "config.toml") << c.file;
        const auto first = start.run({});
        ASSERT_TRUE(first.has_value());
        // Loads the same file again through the same environment to get the error's text, so the
        // wording is not repeated here.
        const auto loaded = config::Config::load();
        std::vector<std::string> expected;
        for (const auto& toast : c.toasts) {
            // A case that expects the load error needs a message to compare with; this stops the
            // test before the line below reads an empty optional.
            ASSERT_TRUE(!toast.empty() || loaded.message) << c.file;
            expected.push_back(toast.empty() ? "Config error: " + *loaded.message : toast);
        }
        std::vector<std::string> shown;
        for (const auto& toast : workspace_of(*first, start.app)->read(start.app).toasts()) {
            shown.push_back(toast.text);
            EXPECT_TRUE(toast.error) << toast.text;
        }
        EXPECT_EQ(shown, expected) << c.file;
    }
}

TEST(StartUp, AtMostOneHarnessInTheirOrder)
{
    struct Case {
        bool benchmark;
        bool diagnostics;
        std::optional<std::string> autotest;
        std::string expected;
    };
    // The benchmark comes before the diagnostics and those before the autotest; the first case
    // asks for all three. A variable set to an empty script still counts as set, which gives
    // "autotest " with its trailing space, while nullopt means it is not set at all.
    const Case cases[] = {
        {true, true, "", "benchmark"},    {false, true, "", "diagnostics"},
        {false, false, "", "autotest "},  {false, false, "script", "autotest script"},
        {false, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Built in place when a case needs it, since a ScopedEnv cannot be copied. It restores the
        // variable at the end of the round.
        std::optional<test::ScopedEnv> autotest;
        if (c.autotest)
            autotest.emplace("ORV_AUTOTEST", *c.autotest);
        else
            ::unsetenv("ORV_AUTOTEST");
        Start start;
        std::vector<std::string> ran;
        std::optional<fw::WindowId> driven;
        // Notes the call and its window, so the test can compare both the harness chosen and the
        // window it was given.
        start.hooks.benchmark = [&](const benchmark::Config&, fw::WindowId w, fw::App&) {
            ran.push_back("benchmark"), driven = w;
        };
        start.hooks.diagnostics = [&](fw::WindowId w, fw::App&) { ran.push_back("diagnostics"), driven = w; };
        start.hooks.autotest = [&](const std::string& script, fw::WindowId w, fw::App&) {
            ran.push_back("autotest " + script), driven = w;
        };
        start.hooks.visible_tests = [&](const zemlang_visible::Config&, fw::WindowId, fw::App&) {
            ran.push_back("visible");
        };
        std::vector<std::size_t> updater_started;  // the windows open when it started
        start.hooks.updater = [&](fw::App& app) { updater_started.push_back(app.windows().size()); };
        startup::Inputs inputs;
        if (c.benchmark)
            inputs.benchmark = benchmark::Config{};
        if (c.diagnostics)
            inputs.diagnostics = diagnostics::Config{};
        const auto first = startup::run(std::move(inputs), start.app, start.hooks);
        EXPECT_EQ(ran, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
        // The updater starts once, after the first window, whichever harness runs.
        EXPECT_EQ(updater_started, std::vector<std::size_t>{1}) << c.expected;
        if (!c.expected.empty()) {
            EXPECT_EQ(driven, first);
        }
    }
    // The visible tests run alone, with no session restore and no updater.
    Start start;
    // A fresh list, as the lambdas above wrote to lists that ended with their rounds.
    std::vector<std::string> ran;
    start.hooks.benchmark = [&](const benchmark::Config&, fw::WindowId, fw::App&) { ran.push_back("benchmark"); };
    start.hooks.visible_tests = [&](const zemlang_visible::Config&, fw::WindowId, fw::App&) {
        ran.push_back("visible");
    };
    start.hooks.updater = [&](fw::App&) { ran.push_back("updater"); };
    startup::Inputs inputs;
    // A benchmark is asked for as well, so that "visible" alone in the list shows that the visible
    // tests take precedence.
    inputs.benchmark = benchmark::Config{};
    inputs.visible_tests = zemlang_visible::Config{};
    // The path does not exist. Had the restore been tried, the first window would carry its error
    // toast, and the last check wants no toast.
    inputs.arguments = {"--restore-update-session", "/nowhere"};
    const auto first = startup::run(std::move(inputs), start.app, start.hooks);
    EXPECT_EQ(ran, std::vector<std::string>{"visible"});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(workspace_of(*first, start.app)->read(start.app).toasts().empty());
}

TEST(StartUp, TheBenchmarkIsInstalledBeforeTheFirstWindowAndRunsInIt)
{
    Start start;
    const auto fixture = start.file("a/fixture.rs");
    std::vector<std::string> ran;
    std::optional<fw::WindowId> driven;
    // Three seconds in the past, so the hook can pass only if it gets this very time and not one
    // taken during the start.
    const auto when = std::chrono::steady_clock::now() - std::chrono::seconds(3);
    // Counts the windows at the call: 0 here and 1 in the run hook, which shows that the
    // installation comes before the first window and the run after it.
    start.hooks.benchmark_install = [&](std::chrono::steady_clock::time_point started, fw::App& app) {
        ran.push_back("install, windows " + std::to_string(app.windows().size()));
        EXPECT_EQ(started, when);
    };
    start.hooks.benchmark = [&](const benchmark::Config& config, fw::WindowId window, fw::App& app) {
        ran.push_back("run, windows " + std::to_string(app.windows().size()));
        EXPECT_EQ(config.samples, 7u);
        driven = window;
    };
    startup::Inputs inputs;
    inputs.started = when;
    // The 7 is the number of samples, which the run hook looks for to show that the config arrives
    // unchanged.
    inputs.benchmark = benchmark::Config{start.folder("out") / "report.json", 7, 1};
    inputs.paths = {fixture.string()};
    inputs.arguments = inputs.paths;
    const auto first = startup::run(std::move(inputs), start.app, start.hooks);
    EXPECT_EQ(ran, (std::vector<std::string>{"install, windows 0", "run, windows 1"}));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(driven, first);
}

TEST(StartUp, TheDiagnosticsAreInstalledBeforeTheFirstWindowAndRunInIt)
{
    Start start;
    const auto fixture = start.file("a/fixture.rs");
    std::vector<std::string> ran;
    std::optional<fw::WindowId> driven;
    const auto when = std::chrono::steady_clock::now() - std::chrono::seconds(3);
    // Unlike the benchmark's, this hook gets the config at installation, and the run hook gets
    // just the window and the App.
    start.hooks.diagnostics_install = [&](std::chrono::steady_clock::time_point started,
                                          const diagnostics::Config& config, fw::App& app) {
        ran.push_back("install " + config.workload.id + ", windows " + std::to_string(app.windows().size()));
        EXPECT_EQ(started, when);
    };
    start.hooks.diagnostics = [&](fw::WindowId window, fw::App& app) {
        ran.push_back("run, windows " + std::to_string(app.windows().size()));
        driven = window;
    };
    startup::Inputs inputs;
    inputs.started = when;
    inputs.diagnostics =
        diagnostics::Config{start.folder("out") / "report.json", {1, "w-1", {}, fixture.string(), {}, 2}};
    inputs.paths = {fixture.string()};
    inputs.arguments = inputs.paths;
    const auto first = startup::run(std::move(inputs), start.app, start.hooks);
    EXPECT_EQ(ran, (std::vector<std::string>{"install w-1, windows 0", "run, windows 1"}));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(driven, first);
}

TEST(StartUp, TracedSpansAndAWarmUpOffTheMainThread)
{
    Start start;
    const auto rust = start.file("a/main.rs");
    const auto python = start.file("a/tool.py");
    // Grammars compile on the warm-up thread, the files' languages first.
    std::mutex mutex;
    // The loader below writes these lists on the warm-up thread while the test reads them, so both
    // sides take the mutex. They are declared before the cache, which refers to them and is
    // therefore destroyed first.
    std::vector<syntax::LanguageId> compiled;
    std::vector<std::thread::id> threads;
    syntax::cache::Cache cache([&](syntax::LanguageId id) -> std::optional<syntax::Grammar> {
        const std::lock_guard lock(mutex);
        compiled.push_back(id);
        threads.push_back(std::this_thread::get_id());
        // No grammar is built: the order and the thread of the calls are what the test is after.
        return std::nullopt;
    });
    std::vector<fs::path> warmed;
    start.hooks.warm_grammars = [&](std::span<const fs::path> paths) {
        // A span does not own its paths, so they are copied for the comparison after the start.
        warmed.assign(paths.begin(), paths.end());
        cache.warm_grammars(paths);
    };
    // Tracing has to be on before the start for its spans to be recorded, and finish() collects
    // them right after it.
    diagnostics::trace::install({}, diagnostics::trace::Clock::now());
    start.run({rust.string(), python.string()});
    const auto report = diagnostics::trace::finish();

    std::vector<std::string> stages;
    // Below any start time a span can have, so the first comparison holds even for a span that
    // starts at 0 ms.
    double previous_start = -1;
    for (const auto& event : report.events) {
        if (!std::string_view(event.stage).starts_with("startup."))
            continue;
        stages.emplace_back(event.stage);
        EXPECT_EQ(event.stream, 0u) << event.stage;
    }
    // Each is recorded as it ends: the callback's span holds the others.
    EXPECT_EQ(stages, (std::vector<std::string>{"startup.dock", "startup.settings", "startup.workspace", "startup.tail",
                                                "startup.callback"}));
    // Listed by start, where the list above is by end: the callback's span opens first and closes
    // last, so it moves from the end to the front.
    for (const auto* stage :
         {"startup.callback", "startup.dock", "startup.settings", "startup.workspace", "startup.tail"}) {
        for (const auto& event : report.events) {
            if (event.stage == stage) {
                EXPECT_GE(event.started_ms, previous_start) << stage;
                previous_start = event.started_ms;
            }
        }
    }

    EXPECT_EQ(warmed, (std::vector<fs::path>{rust, python}));
    const auto expected = syntax::cache::warm_up_list(warmed);
    // The languages of the two files come first, followed by the usual eleven, which name those
    // two again: 2 + 11 = 13 entries.
    ASSERT_EQ(expected.size(), 13u);
    EXPECT_EQ(expected[0], syntax::LanguageId::Rust);
    EXPECT_EQ(expected[1], syntax::LanguageId::Python);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        {
            // Held for the check alone and released before the sleep, so the loader can go on
            // adding to the list.
            const std::lock_guard lock(mutex);
            if (compiled.size() >= 11)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::lock_guard lock(mutex);
    // Rust and Python come again among the eleven, already compiled by then.
    ASSERT_EQ(compiled.size(), 11u);
    EXPECT_EQ(compiled[0], syntax::LanguageId::Rust);
    EXPECT_EQ(compiled[1], syntax::LanguageId::Python);
    // Compared with the thread running the test, which is the App's main thread.
    for (const auto& thread : threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(StartUp, TheWindowIconIsTheEmbeddedImage)
{
    Start start;
    start.run({});
    const auto icon = assets::Assets::get(startup::window_icon);
    ASSERT_TRUE(icon.has_value());
    // The sizes are compared, which is enough to tell the embedded image from no icon or from a
    // different one of another length.
    EXPECT_EQ(start.app.test_platform().icon_bytes(), icon->data.size());
}

TEST(StartUp, DiagramsFindTheirFontByNameInBothWeights)
{
    Start start;
    start.run({});
    auto& text_system = start.app.platform()->text_system();
    const fw::Font medium{{"Figtree"}, fw::FontWeight::Medium};
    const fw::Font semibold{{"Figtree"}, fw::FontWeight::Semibold};
    // A font that is not found would resolve to some other family, so getting the same name back
    // shows that it was loaded under this name.
    EXPECT_EQ(text_system.resolved_font_family(medium), "Figtree");
    EXPECT_EQ(text_system.resolved_font_family(semibold), "Figtree");
    const auto width = [&](const fw::Font& font) {
        const std::string text = "Diagram label";
        // A run's length is in bytes and this one covers the whole text, so the whole label is
        // shaped in one weight.
        const fw::TextRun run{text.size(), font, {}, {}, {}};
        return text_system.shape_line(text, 14, std::span(&run, 1))->width;
    };
    // Equal widths would mean that both weights fell back to one face, which the family name alone
    // would not show.
    EXPECT_GT(width(semibold), width(medium));
}

namespace request_road {

// The states a window's tabs report for its debug dump, of one kind.
std::vector<nlohmann::ordered_json> tab_states(fw::WindowId window, workspace::pane::ItemKind kind, fw::App& app)
{
    // A tab without view content, or whose content reports no state, is left out, so the size of
    // the result counts the tabs that can describe themselves.
    std::vector<nlohmann::ordered_json> out;
    for (const auto& pane : workspace_of(window, app)->read(app).panes())
        for (const auto& tab : pane.read(app).items())
            if (tab.item.kind() == kind)
                if (const auto* content = tab.item.view_content())
                    if (auto state = content->debug_state(app))
                        out.push_back(std::move(*state));
    return out;
}

// Runs the App until `done` holds, or 30 seconds passed: the clients run as real processes.
template <class F>
bool wait_for(fw::TestApp& app, F done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tried before the first sleep, so one that already holds costs no time.
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app.run_until_parked();
    }
    // Asked once more after the loop, so a condition that comes true in the last round still
    // counts.
    return done();
}

}  // namespace request_road

TEST(RequestRoad, AListedPullRequestOpensForReviewAndChecksOut)
{
    using test::Answer;
    using workspace::pane::ItemKind;
    const test::GitConfigScope git_config;
    const auto repo = test::Repo::init();
    // The base is on main and the head on the branch "fix", one line apart. The repository then
    // goes back to main, so the checkout at the end of the test is still to be done.
    const auto base = repo.commit_file("a.txt", "keep\nold\n");
    repo.git({"checkout", "-q", "-b", "fix"});
    const auto head = repo.commit_file("a.txt", "keep\nnew\n");
    // The patch comes from git itself, so the diff answered below fits the two commits and the
    // file's real content.
    const auto patch = repo.git({"diff", base, head});
    repo.git({"checkout", "-q", "main"});
    repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});

    const test::ProcessRecorder recorder;
    // Stands in for the gh program: it answers by the arguments it is called with and records the
    // calls, so no network or account is needed.
    test::FakeClient gh{recorder, "gh"};
    gh.on({"pr", "list"}, Answer{R"([{"number":12,"title":"Fix","author":{"login":"ann"},"headRefName":"fix",)"
                                 R"("baseRefName":"main","updatedAt":"2024-05-01T09:05:00Z","isDraft":false,)"
                                 R"("state":"OPEN","changedFiles":1,"additions":1,"deletions":1,"labels":[]}])"});
    // The narrower pattern, which asks for the two commits, is registered ahead of the general "pr
    // view". In these strings a doubled brace is fmt's way to write one brace of the JSON, and {}
    // takes a commit id.
    gh.on({"pr", "view", "*", "*", "12", "--json", "headRefOid,baseRefOid"},
          Answer{fmt::format(R"({{"headRefOid":"{}","baseRefOid":"{}"}})", head, base)});
    gh.on({"pr", "view"}, Answer{fmt::format(R"({{"number":12,"title":"Fix","author":{{"login":"ann"}},)"
                                             R"("headRefName":"fix","baseRefName":"main","headRefOid":"{}",)"
                                             R"("baseRefOid":"{}","url":"https://github.com/o/r/pull/12",)"
                                             R"("state":"OPEN","files":[{{"path":"a.txt","additions":1,)"
                                             R"("deletions":1}}],"additions":1,"deletions":1,"changedFiles":1}})",
                                             head, base)});
    gh.on({"pr", "diff"}, Answer{patch});
    gh.on({"api"}, Answer{fmt::format(R"([[{{"id":1,"path":"a.txt","line":2,"side":"RIGHT","body":"Why **new**?",)"
                                      R"("user":{{"login":"bob"}},"created_at":"2024-05-01T09:00:00Z",)"
                                      R"("commit_id":"{}","original_commit_id":"{}"}}]])",
                                      head, head)});
    gh.on({"pr", "checkout"}, Answer{""});

    Start start;
    const auto first = start.run({repo.root().string()});
    ASSERT_TRUE(first.has_value());
    auto& window = *start.app.window(*first);
    const auto workspace = workspace_of(*first, start.app);
    // The repository is found in the background, and the list of requests is asked for once it is
    // known.
    ASSERT_TRUE(request_road::wait_for(start.app, [&] { return workspace->read(start.app).repo().has_value(); }));

    start.app.simulate_keystrokes(window, "ctrl-shift-r");
    const auto lists = [&] { return request_road::tab_states(*first, ItemKind::RequestList, start.app); };
    ASSERT_TRUE(request_road::wait_for(start.app, [&] {
        // Takes one snapshot and tests that, so the size and the rows come from the same moment.
        // The size is checked first, which keeps shown[0] from reading an empty list.
        const auto shown = lists();
        return shown.size() == 1 && shown[0]["rows"].size() == 1;
    }));
    EXPECT_EQ(lists()[0]["rows"][0]["reference"], "#12");

    start.app.simulate_keystrokes(window, "enter");
    const auto reviews = [&] { return request_road::tab_states(*first, ItemKind::DiffView, start.app); };
    ASSERT_TRUE(request_road::wait_for(start.app, [&] {
        const auto shown = reviews();
        // The review counts as ready when loading is over and the comment has arrived. If the wait
        // fails, the tab's whole state goes into the message.
        return shown.size() == 1 && !shown[0]["loading"].get<bool>() && shown[0]["comments"] == 1;
    })) << (reviews().empty() ? std::string("no review") : reviews()[0].dump());
    EXPECT_EQ(reviews()[0]["title"], "#12 Fix");
    EXPECT_EQ(reviews()[0]["error"], nullptr);
    // The comment's Markdown is drawn rendered, by the bodies the start gives every diff view.
    start.app.run_until_parked();
    const auto& records = window.elements();
    // The body was sent as "Why **new**?". A text without the asterisks shows that the Markdown
    // was rendered and not printed as it came.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const fw::ElementRecord& r) { return r.kind == "text" && r.text == "Why new?"; }));

    // Opening it again from the list brings the same tab forward.
    start.app.simulate_keystrokes(window, "ctrl-shift-r");
    start.app.run_until_parked();
    start.app.simulate_keystrokes(window, "enter");
    start.app.run_until_parked();
    // Still one diff tab after the second "enter"; a list that opened a new tab for a request
    // already open would give 2 here.
    EXPECT_EQ(reviews().size(), 1u);

    // Built by its registered name and sent to the window, so the test depends on no key binding
    // for it.
    auto checkout = start.app.actions().build("review::Checkout");
    ASSERT_TRUE(checkout.has_value());
    window.dispatch_action(**checkout);
    ASSERT_TRUE(request_road::wait_for(start.app, [&] {
        const auto toasts = start.toasts(*first);
        return std::find(toasts.begin(), toasts.end(), "Checked out PR #12") != toasts.end();
    }));
    // The toast says that the checkout went through; the recorded calls show that gh was really
    // asked to do it.
    const auto checkouts = gh.calls();
    EXPECT_TRUE(std::any_of(checkouts.begin(), checkouts.end(), [](const auto& call) {
        return call.args.size() >= 2 && call.args[0] == "pr" && call.args[1] == "checkout";
    }));
    // Other toasts are allowed, but none may say that the request cannot be reviewed.
    for (const auto& toast : start.toasts(*first))
        EXPECT_EQ(toast.find("cannot be reviewed"), std::string::npos) << toast;
}

TEST(StartUp, TheStatusBarAndTheDebugDumpShowTheUpdater)
{
    Start start;
    ASSERT_TRUE(start.run({}).has_value());
    // Both globals are put in place by the start, so they can be read only after run.
    const auto& offer = start.app.global<workspace::status_bar::UpdateOffer>();
    const auto& services = start.app.global<workspace::WorkspaceServices>();
    // Start's updater hook is left empty, so the test installs an updater of its own and sets its
    // state by hand.
    auto& updater = start.app.set_global(updater::Updater{});
    // No label means the status bar offers nothing, as while idle or checking. The status text for
    // the dump is there in all four states.
    const struct {
        updater::UpdateState state;
        std::optional<std::string> label;
        std::string status;
    } cases[] = {
        {{updater::UpdateState::Kind::Idle, {}}, std::nullopt, "Checks at launch and every 24 hours."},
        {{updater::UpdateState::Kind::Checking, {}}, std::nullopt, "Checking for updates…"},
        {{updater::UpdateState::Kind::Ready, "0.13"},
         "Restart to update",
         "Orv 0.13 is ready. Your workspaces will reopen after the update."},
        {{updater::UpdateState::Kind::Available, "0.13"},
         "View download options",
         "Orv 0.13 is available. Install the new app from " + std::string(about::site_host()) + "."},
    };
    for (const auto& c : cases) {
        // Changed in place: the label and the status look the updater up through the App when
        // called, so nothing has to be told of the new state.
        updater.state = c.state;
        EXPECT_EQ(offer.label(start.app), c.label) << c.status;
        EXPECT_EQ(services.update_status(start.app), c.status);
    }
    const auto before = start.app.windows().size();
    offer.open_about(start.app);
    start.app.run_until_parked();
    // The offer opens a window of its own beside the first one, and does not replace it.
    EXPECT_EQ(start.app.windows().size(), before + 1);
}

}  // namespace
}  // namespace orv
