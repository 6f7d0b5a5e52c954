// Keystrokes in a diff view to the frame that shows their effect, through the window's real key
// dispatch and the installed default key map, every frame drawn: "]" (next hunk) and "a" (mark the
// hunk reviewed, which rebuilds the rows and saves the review progress) on a unified diff of
// 104,000 rows; Shift+A (stage the hunk) on the "Unstaged" tab of 20 changed files, to the frame
// after the reload that follows. Aims: "]" within 4 ms, "a" within 16 ms, Shift+A within 50 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "actions.h"
#include "changed_repo.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;

namespace {

constexpr int changed_files = 2'000;
constexpr int changed_lines_per_file = 25;  // unified: a header, a hunk header and 50 lines per file

const orv::test::Repo& repo() { return orv::bench::changed_repo<changed_files, changed_lines_per_file>(); }

struct Shown {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<diff_view::DiffView>> view;

    explicit Shown(const std::filesystem::path& root = repo().root(),
                   diff_view::DiffSource source = diff_view::source::Uncommitted{})
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::actions::register_all(app.actions());
        (void)orv::keymap::install({}, app);
        orv::config::Config config;
        config.diff_layout = orv::config::DiffLayout::Unified;
        app.set_global(orv::settings::Settings(config, std::nullopt, orv::theme::Appearance::Dark));
        window = &app.open_test_window({1400, 900}, [&](fw::Window& shown, fw::App& a) {
            view = diff_view::DiffView::with_trust(root, source, true, shown, a);
            return fw::AnyView(*view);
        });
        window->focus(state().focus_handle());
        app.run_until_parked();
    }
    const diff_view::DiffView& state() const { return view->read(app); }
    void set_active(std::size_t row)
    {
        view->update(app, [&](diff_view::DiffView& v, diff_view::DiffView::Cx& cx) { v.set_active(row, cx); });
        app.run_until_parked();
    }
};

void BM_NextHunkKeyToFrame(benchmark::State& state)
{
    Shown shown;
    if (shown.state().rows().size() < 100'000) {
        state.SkipWithError("fewer rows than asked for");
        return;
    }
    shown.set_active(0);
    for (auto _ : state) {
        const auto before = shown.state().active_row();
        shown.app.simulate_keystrokes(*shown.window, "]");
        if (shown.state().active_row() == before) {
            state.SkipWithError("the active row did not move");
            return;
        }
        if (shown.state().active_row() + 200 > shown.state().rows().size()) {
            state.PauseTiming();
            shown.set_active(0);
            state.ResumeTiming();
        }
    }
    state.counters["rows"] = static_cast<double>(shown.state().rows().size());
}
BENCHMARK(BM_NextHunkKeyToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AcceptHunkKeyToFrame(benchmark::State& state)
{
    Shown shown;
    shown.set_active(0);
    shown.app.simulate_keystrokes(*shown.window, "]");
    for (auto _ : state) {
        // Marks the hunk and, on the next press, unmarks it: each press rebuilds every row and
        // writes the progress record.
        const auto marked = shown.state().review_progress().progress().hunks.size();
        shown.app.simulate_keystrokes(*shown.window, "a");
        if (shown.state().review_progress().progress().hunks.size() == marked) {
            state.SkipWithError("the mark did not change");
            return;
        }
    }
}
BENCHMARK(BM_AcceptHunkKeyToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageHunkKeyToReloadedFrame(benchmark::State& state)
{
    const auto& small = orv::bench::changed_repo<20, changed_lines_per_file>();
    Shown shown(small.root(), diff_view::source::Staging{false});
    const auto first_hunk = [&] {
        const auto& rows = shown.state().rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (std::holds_alternative<diff_view::row::HunkHeader>(rows[i]))
                return i;
        }
        return rows.size();
    };
    for (auto _ : state) {
        state.PauseTiming();
        shown.set_active(first_hunk());
        const auto files = shown.state().loaded()->files.size();
        state.ResumeTiming();
        shown.app.simulate_keystrokes(*shown.window, "shift-a");
        state.PauseTiming();
        if (shown.state().loaded()->files.size() + 1 != files) {
            state.SkipWithError("the hunk was not staged");
            return;
        }
        small.git({"reset", "-q"});
        shown.view->update(shown.app, [](diff_view::DiffView& v, diff_view::DiffView::Cx& cx) { v.refresh(cx); });
        shown.app.run_until_parked();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StageHunkKeyToReloadedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
