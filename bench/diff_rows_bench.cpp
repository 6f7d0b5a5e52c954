// Rebuilding the rows of a diff view and finding the user's place again: 2,000 changed files of
// 48 replaced lines each, 100,000 split rows, with the active row and the top of the list in the
// middle of the diff. Aims at 8 ms per rebuild. The steps are timed apart too: the rows alone
// over a fresh load, and the search for one place.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "changed_repo.h"
#include "diff_view/diff_view.h"
#include "framework/test_app.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;

namespace {

constexpr int changed_files = 2'000;
constexpr int lines_per_file = 48;  // each replaced: a file header, a hunk header and 48 pairs

const orv::test::Repo& repo() { return orv::bench::changed_repo<changed_files, lines_per_file>(); }

struct Blank {
    fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
};

void BM_RebuildRowsAndRestore(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fw::TestApp app;
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({800, 600}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    const auto view =
        diff_view::DiffView::with_trust(repo().root(), diff_view::source::Uncommitted{}, true, window, app);
    app.run_until_parked();
    const auto rows = view.read(app).rows().size();
    if (rows != std::size_t{changed_files} * (lines_per_file + 2)) {
        state.SkipWithError(fmt::format("{} rows", rows).c_str());
        return;
    }
    view.update(app, [&](diff_view::DiffView& shown, diff_view::DiffView::Cx& cx) {
        shown.set_active(rows / 2 - 20, cx);
        shown.set_active(rows / 2, cx);
    });
    for (auto _ : state)
        view.update(app, [](diff_view::DiffView& shown, diff_view::DiffView::Cx&) { shown.rebuild_rows(); });
    if (view.read(app).active_row() != rows / 2)
        state.SkipWithError("the active row moved");
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RebuildRowsAndRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two steps apart: the rows alone, and the search for one location.
const diff_view::Loaded& loaded()
{
    static const auto made = [] {
        auto loaded = diff_view::load_plain(repo().root(), diff_view::source::Uncommitted{}, {});
        if (!loaded)
            throw std::runtime_error(loaded.error().message);
        return std::move(*loaded);
    }();
    return made;
}

void BM_StepBuildRows(benchmark::State& state)
{
    const std::unordered_set<std::string> reviewed;
    const std::set<std::string> collapsed;
    diff_view::RowInputs inputs;
    inputs.reviewed_hunks = &reviewed;
    inputs.collapsed_files = &collapsed;
    std::vector<diff_view::Row> rows;
    for (auto _ : state) {
        diff_view::build_rows_into(rows, &loaded(), inputs);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_StepBuildRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepFind(benchmark::State& state)
{
    const auto rows = diff_view::build_rows(&loaded(), {});
    const auto wanted = diff_view::position::location(rows, &loaded(), rows.size() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(diff_view::position::find(*wanted, rows, loaded()));
}
BENCHMARK(BM_StepFind)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
