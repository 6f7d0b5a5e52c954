// The file history view over a file with 5,000 commits: reading its log beside git's own log
// with the same arguments, run and read the same way in the same program (aim: at most 1.1
// times git's time); showing one commit of a 10,000-line file up to the drawn frame (goal: 100
// ms); and the frame of one drag move on the timeline (goal: 16 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "actions.h"
#include "framework/test_app.h"
#include "git/command.h"
#include "git/history.h"
#include "process/process.h"
#include "settings.h"
#include "support/git_fixture.h"
#include "workspace/history/history_view.h"

namespace fw = orv::framework;
namespace git = orv::git;
namespace history = orv::workspace::history;

namespace {

constexpr int commits = 5'000;
constexpr int big_lines = 10'000;

// One file changed by every commit, and a large file changed by the last two, written through
// fast-import: making 5,000 commits one by one would take minutes.
const orv::test::Repo& repo()
{
    static const orv::test::GitConfigScope scope;
    static const auto made = [] {
        auto repo = orv::test::Repo::init();
        std::string stream;
        const auto data = [&](const std::string& text) { stream += fmt::format("data {}\n{}\n", text.size(), text); };
        std::string content;
        std::string big;
        for (int line = 0; line < big_lines; ++line)
            big += fmt::format("line {} of the large file\n", line);
        for (int i = 1; i <= commits; ++i) {
            content += fmt::format("line {}\n", i);
            stream += fmt::format("commit refs/heads/main\nmark :{}\n", i);
            stream += fmt::format("committer Orv Bench <bench@example.com> {} +0000\n", 1'600'000'000 + i * 60);
            data(fmt::format("change {}", i));
            if (i > 1)
                stream += fmt::format("from :{}\n", i - 1);
            stream += "M 100644 inline history.txt\n";
            data(content);
            if (i >= commits - 1) {
                if (i == commits)
                    big.replace(big.find("line 5000 "), 10, "LINE 5000 ");
                stream += "M 100644 inline big.txt\n";
                data(big);
            }
        }
        const auto imported = orv::test::run_process({"git", "fast-import", "--quiet"}, repo.root(), {}, stream);
        if (imported.exit_code != 0)
            throw std::runtime_error(imported.err);
        repo.git({"reset", "-q", "--hard", "main"});
        return repo;
    }();
    return made;
}

void BM_GitLog(benchmark::State& state)
{
    const auto& root = repo().root();
    for (auto _ : state) {
        auto process = git::command::command(root);
        process.arg("--literal-pathspecs");
        for (const auto& arg : git::history_args("history.txt"))
            process.arg(arg);
        auto output = orv::process::output(std::move(process));
        if (!output || !output->status.success()) {
            state.SkipWithError("git log failed");
            return;
        }
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_GitLog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadHistory(benchmark::State& state)
{
    const auto& root = repo().root();
    for (auto _ : state) {
        auto entries = git::file_history(root, "history.txt");
        if (!entries || entries->size() != commits) {
            state.SkipWithError("wrong history");
            return;
        }
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Shown {
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<history::HistoryView> view;

    explicit Shown(const std::string& path)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        orv::actions::register_all(app.actions());
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        window = &app.open_test_window({1400, 900}, [&](fw::Window& w, fw::App& a) {
            view = history::HistoryView::create(repo().root(), path, w, a);
            return fw::AnyView(view);
        });
        app.run_until_parked();
    }
    void move(history::Move where)
    {
        view.update(app, [&](history::HistoryView& state, history::HistoryView::Cx& cx) { state.move(where, cx); });
    }
};

// From the move to the frame that shows the commit's diff: both texts read, the diff loaded.
void BM_ShowLargeEntry(benchmark::State& state)
{
    Shown shown("big.txt");
    if (shown.view.read(shown.app).entries().size() != 2) {
        state.SkipWithError("wrong history");
        return;
    }
    bool older = true;
    for (auto _ : state) {
        shown.move(older ? history::Move::Older : history::Move::Newer);
        shown.app.run_until_parked();
        older = !older;
    }
}
BENCHMARK(BM_ShowLargeEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pointer move of a drag over the timeline of 5,000 commits, up to its drawn frame; the
// texts it asks for are read outside the timing.
void BM_DragMoveFrame(benchmark::State& state)
{
    Shown shown("history.txt");
    auto& app = shown.app;
    auto& window = *shown.window;
    const auto line = *window.element_bounds("timeline");
    const fw::Point start{line.left() + 1, line.centre().y};
    app.simulate_mouse_move(window, start);
    app.simulate_input(window, fw::MouseDownEvent{start, fw::MouseButton::Left, {}, 1});
    app.run_until_parked();
    auto& jobs = app.test_dispatcher();
    float x = start.x;
    for (auto _ : state) {
        jobs.hold_background(true);
        x = x + 7 > line.right() ? line.left() + 1 : x + 7;
        app.simulate_mouse_move(window, {x, line.centre().y}, fw::MouseButton::Left);
        app.run_until_parked();
        state.PauseTiming();
        jobs.hold_background(false);
        app.run_until_parked();
        state.ResumeTiming();
    }
    app.simulate_input(window, fw::MouseUpEvent{{x, line.centre().y}, fw::MouseButton::Left, {}, 1});
    app.run_until_parked();
}
BENCHMARK(BM_DragMoveFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
