// Marking the review baseline in the repository of the 2,000-file change (every line of every
// file replaced since HEAD), through the window's own action:
//   - snapshot_ms (the iteration time): the background snapshot, the working tree recorded
//     through a scratch index, the commit written and the ref moved;
//   - request_ms: the main thread from the action to the end of the frame after it;
//   - apply_ms: the main thread from the snapshot's result to the end of the frame that shows the
//     changes since the baseline (the toast, the baseline read and the diff view made; its load
//     is background work and not counted);
//   - longest_main_ms: the longer of the two main-thread stretches (goal: under 16 ms).
// The first mark of a run writes the changed files' objects; it runs before timing starts, as
// any later mark finds them written.
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/log.h"
#include "changed_repo.h"
#include "diff_view/diff_view.h"
#include "git/repository.h"
#include "support/embedded_assets.h"
#include "workspace/git_host.h"

namespace fw = orv::framework;
namespace ws = orv::workspace;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const orv::test::Repo& repo() { return orv::bench::changed_repo<2'000, 25>(); }

void BM_MarkBaseline(benchmark::State& state)
{
    orv::log::target("orv::workspace").set_level(spdlog::level::off);
    const auto& root = repo().root();
    if (const auto warm = orv::git::mark_baseline(root); !warm) {
        state.SkipWithError(warm.error().message.c_str());
        return;
    }
    ws::test::GitWindow window(root, {root, false, false});
    window.app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    window.app.global<ws::WorkspaceServices>().local_diff_view = orv::diff_view::local_factory();
    window.refresh();
    auto& dispatcher = window.app.test_dispatcher();
    const auto frame = [&] {
        dispatcher.run_until_parked();
        window.window->draw();
    };
    frame();
    double request = 0, apply = 0, longest = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto toasts = window.state().toasts().size();
        dispatcher.hold_background(true);
        const auto asked = Clock::now();
        window.with([&](ws::Workspace& w, ws::WorkspaceCx& cx) { ws::mark_baseline(w, *window.window, cx); });
        frame();
        const auto requested = Clock::now();
        if (dispatcher.queued_background() != 1) {
            state.SkipWithError("the mark did not start one background snapshot");
            return;
        }
        state.ResumeTiming();
        dispatcher.run_background_job(0);
        state.PauseTiming();
        const auto snapshot_done = Clock::now();
        frame();
        const auto shown = Clock::now();
        const auto* active = window.state().active_pane().read(window.app).active_item();
        if (!active || active->item.kind() != ws::pane::ItemKind::DiffView ||
            active->item.title(window.app) != "Changes since baseline" ||
            window.state().toasts().size() != toasts + 1 ||
            !window.state().toasts().back().text.starts_with("Review baseline marked at ")) {
            state.SkipWithError("the frame after the mark does not show the changes since the baseline");
            return;
        }
        // The diff view's own load is not part of the mark.
        while (dispatcher.queued_background() > 0)
            dispatcher.run_background_job(0);
        dispatcher.hold_background(false);
        frame();
        request += ms(requested - asked);
        apply += ms(shown - snapshot_done);
        longest += std::max(ms(requested - asked), ms(shown - snapshot_done));
        ++runs;
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(std::max<std::size_t>(runs, 1));
    state.counters["request_ms"] = request / n;
    state.counters["apply_ms"] = apply / n;
    state.counters["longest_main_ms"] = longest / n;
}

}  // namespace

BENCHMARK(BM_MarkBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
