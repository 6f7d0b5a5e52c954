// Opening the uncommitted changes of a repository in a diff view: 2,000 changed files and 100,000
// changed lines, from the view's creation to its first drawn frame with rows, beside `git diff` of
// the same change as a whole process to the end of its output, in the same run. Prints each
// repetition's ratio; aims at git's time or less. Alternate the two with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actions.h"
#include "changed_repo.h"
#include "diff_view/diff_view.h"
#include "framework/test_app.h"
#include "git/repository.h"
#include "peer.h"
#include "settings.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;

namespace {

constexpr int changed_files = 2'000;
constexpr int changed_lines_per_file = 25;  // each replaced: 50 diff lines per file, 100,000 in all

const orv::test::Repo& repo() { return orv::bench::changed_repo<changed_files, changed_lines_per_file>(); }

struct Blank {
    fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
};

// The first file's header row drawn in the diff's list in the window's last frame.
bool rows_drawn(const fw::Window& window) { return window.element_bounds("fh-0").has_value(); }

// What a user runs in a terminal: the output goes through a pipe, so git neither pages nor colours.
void git_diff(benchmark::State& state)
{
    const std::vector<std::string> args{"git", "diff", "HEAD"};
    for (auto _ : state) {
        const auto bytes = orv::bench::run_peer(args, {}, repo().root().string());
        if (!bytes || *bytes == 0) {
            state.SkipWithError("git diff failed");
            return;
        }
    }
}

void open_to_first_frame_with_rows(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto& root = repo().root();
    fw::TestApp app;
    orv::actions::register_all(app.actions());
    app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({1400, 900}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    auto& jobs = app.test_dispatcher();
    std::chrono::steady_clock::duration load_time{}, frame_time{};
    int runs = 0;
    for (auto _ : state) {
        // The highlights that follow the first frame run on the background executor beside it in
        // the program; here they wait until the frame is drawn.
        jobs.hold_background(true);
        const auto view = diff_view::DiffView::with_trust(root, diff_view::source::Uncommitted{}, true, window, app);
        window.set_root(fw::AnyView(view));
        window.refresh();
        app.run_until_parked();
        if (jobs.queued_background() != 1) {
            state.SkipWithError(fmt::format("{} loads queued", jobs.queued_background()).c_str());
            return;
        }
        const auto loading = std::chrono::steady_clock::now();
        jobs.run_background_job(0);
        const auto loaded = std::chrono::steady_clock::now();
        // The load's completion, then the frame it asks for.
        app.run_until_parked();
        const auto drawn = std::chrono::steady_clock::now();
        load_time += loaded - loading;
        frame_time += drawn - loaded;
        ++runs;
        state.PauseTiming();
        if (!rows_drawn(window) || view.read(app).rows().empty()) {
            state.SkipWithError("no rows drawn");
            return;
        }
        jobs.hold_background(false);
        window.set_root(fw::AnyView(blank));
        window.refresh();
        app.run_until_parked();
        state.ResumeTiming();
    }
    // The two steps apart: the background load, then its completion with the frame it draws.
    const auto ms = [&](std::chrono::steady_clock::duration total) {
        return runs ? std::chrono::duration<double, std::milli>(total).count() / runs : 0.0;
    };
    state.counters["load_ms"] = ms(load_time);
    state.counters["frame_ms"] = ms(frame_time);
}

}  // namespace

int main(int argc, char** argv)
{
    repo();
    orv::bench::register_timed("first_frame/orv/2000_files", open_to_first_frame_with_rows);
    orv::bench::register_timed("first_frame/git/2000_files", git_diff);
    orv::bench::run_with_ratios(argc, argv, "git", true);
    benchmark::Shutdown();
}
