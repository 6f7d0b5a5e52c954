// Staging one hunk from the diff view's "Unstaged" tab, from the start of the operation to the rows
// rebuilt after the reload it triggers: the index step, the new snapshot and load, the move map and
// the rows. On a change of 20 files the goal is 50 ms; the same on 2,000 files shows how it grows.
// The view is driven headless; between runs the hunk is unstaged again outside the clock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "changed_repo.h"
#include "diff_view/diff_view.h"
#include "framework/test_app.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;

namespace {

constexpr int lines_per_file = 25;

struct Blank {
    fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
};

template <int Files>
void BM_StageHunk(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto& repo = orv::bench::changed_repo<Files, lines_per_file>();
    fw::TestApp app;
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({800, 600}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    const auto view =
        diff_view::DiffView::with_trust(repo.root(), diff_view::source::Staging{false}, true, window, app);
    app.run_until_parked();
    const auto counts = [&] { return view.read(app).staging_counts(); };
    if (counts() != std::pair<std::size_t, std::size_t>{Files, 0}) {
        state.SkipWithError("the change is not all unstaged");
        return;
    }
    auto& dispatcher = app.test_dispatcher();
    // Each background job in turn: the highlights that follow the rows stay queued, outside the clock.
    const auto run_first = [&] {
        dispatcher.run_background_job(0);
        app.run_until_parked();
    };
    dispatcher.hold_background(true);
    for (auto _ : state) {
        view.update(app, [](diff_view::DiffView& shown, diff_view::DiffView::Cx& cx) {
            shown.set_active(1, cx);
            shown.apply_index(0, 0, cx);
        });
        run_first();  // staging
        run_first();  // the reload and the rows
        state.PauseTiming();
        if (counts() != std::pair<std::size_t, std::size_t>{Files - 1, 1}) {
            state.SkipWithError(fmt::format("not staged: {}", view.read(app).debug_state().dump()).c_str());
            break;
        }
        dispatcher.hold_background(false);
        app.run_until_parked();
        repo.git({"reset", "-q"});
        view.update(app, [](diff_view::DiffView& shown, diff_view::DiffView::Cx& cx) { shown.refresh(cx); });
        app.run_until_parked();
        dispatcher.hold_background(true);
        state.ResumeTiming();
    }
    dispatcher.hold_background(false);
    app.run_until_parked();
    state.counters["files"] = Files;
}
BENCHMARK(BM_StageHunk<20>)->Name("BM_StageHunk/20")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageHunk<2'000>)->Name("BM_StageHunk/2000")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
