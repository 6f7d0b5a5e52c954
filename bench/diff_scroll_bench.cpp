// Frames of a diff view over 100,000 split rows (2,000 changed files of 48 replaced lines each,
// loaded and highlighted from a real repository): scrolled one page per frame by the wheel, and
// with the top row jumping from hunk to hunk, and one page down and back up again, which shows
// rows drawn a frame before. Aims at 4 ms per frame. With the argument 1 each
// frame is also rasterised by the QPainter backend.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "changed_repo.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "framework/platform/test_platform.h"
#include "framework/test_app.h"
#include "settings.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;
using namespace orv;

namespace {

constexpr int changed_files = 2'000;
constexpr int lines_per_file = 48;
constexpr fw::Size window_size{1300, 850};

struct Shown {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<diff_view::DiffView>> view;
    std::vector<std::size_t> hunks;  // the rows of the hunk headers
};

// One view per run, opened and loaded with its highlights before timing starts.
bool open(Shown& shown, benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto& app = shown.app;
    app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
    const auto& repo = bench::changed_repo<changed_files, lines_per_file>();
    shown.window = &app.open_test_window(window_size, [&](fw::Window& window, fw::App& a) {
        shown.view = diff_view::DiffView::with_trust(repo.root(), diff_view::source::Uncommitted{}, true, window, a);
        return fw::AnyView(*shown.view);
    });
    app.run_until_parked();
    const auto& rows = shown.view->read(app).rows();
    if (rows.size() != std::size_t{changed_files} * (lines_per_file + 2)) {
        state.SkipWithError(fmt::format("{} rows", rows.size()).c_str());
        return false;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::holds_alternative<diff_view::row::HunkHeader>(rows[i]))
            shown.hunks.push_back(i);
    return true;
}

void frame(Shown& shown, bool rasterise, double& raster_ms)
{
    shown.window->draw();
    if (!rasterise)
        return;
    const auto start = std::chrono::steady_clock::now();
    shown.app.test_platform().rasterize(shown.window->scene(), shown.window->viewport_size(), 1);
    raster_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, const Shown& shown, double raster_ms)
{
    state.counters["rows"] = static_cast<double>(shown.view->read(shown.app).rows().size());
    state.counters["elements"] = static_cast<double>(shown.window->elements().size());
    if (state.range(0) != 0)
        state.counters["raster_ms"] = benchmark::Counter(raster_ms, benchmark::Counter::kAvgIterations);
}

// The rows list of a view opened for the benchmark; none when the benchmark is skipped.
std::optional<fw::Bounds> open_rows(Shown& shown, benchmark::State& state)
{
    if (!open(shown, state))
        return std::nullopt;
    auto at = shown.window->element_bounds("diff-rows");
    if (!at)
        state.SkipWithError("no rows list");
    return at;
}

void BM_DiffScrollPagePerFrame(benchmark::State& state)
{
    Shown shown;
    const auto at = open_rows(shown, state);
    if (!at)
        return;
    const float page = at->size.height;
    const auto& list = shown.view->read(shown.app).list_state();
    const bool rasterise = state.range(0) != 0;
    double raster_ms = 0;
    float direction = -1;
    for (auto _ : state) {
        // Down to the end, then back up: every frame shows a page it has not shown just before.
        shown.window->dispatch_input(fw::ScrollWheelEvent{at->centre(), {0, direction * page}, {}});
        frame(shown, rasterise, raster_ms);
        const auto top = list.logical_scroll_top().item;
        if (top + 200 > list.item_count())
            direction = 1;
        else if (top == 0)
            direction = -1;
    }
    report(state, shown, raster_ms);
}
BENCHMARK(BM_DiffScrollPagePerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DiffScrollPageDownAndBack(benchmark::State& state)
{
    Shown shown;
    const auto at = open_rows(shown, state);
    if (!at)
        return;
    const float page = at->size.height;
    const bool rasterise = state.range(0) != 0;
    double raster_ms = 0;
    float direction = -1;
    frame(shown, false, raster_ms);
    for (auto _ : state) {
        shown.window->dispatch_input(fw::ScrollWheelEvent{at->centre(), {0, direction * page}, {}});
        frame(shown, rasterise, raster_ms);
        direction = -direction;
    }
    report(state, shown, raster_ms);
}
BENCHMARK(BM_DiffScrollPageDownAndBack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DiffJumpHunkToHunk(benchmark::State& state)
{
    Shown shown;
    if (!open(shown, state))
        return;
    const bool rasterise = state.range(0) != 0;
    double raster_ms = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        // Every 37th hunk: far enough that the rows around it were never measured before.
        next = (next + 37) % shown.hunks.size();
        shown.view->update(shown.app, [&](diff_view::DiffView& view, diff_view::DiffView::Cx& cx) {
            view.set_active(shown.hunks[next], cx);
        });
        frame(shown, rasterise, raster_ms);
    }
    report(state, shown, raster_ms);
}
BENCHMARK(BM_DiffJumpHunkToHunk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
