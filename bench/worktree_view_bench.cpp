// The worktrees view in a window of its own, with the installed default key map, real background
// threads and every frame drawn and rasterised on the main thread:
//   - Down: the key to the end of the frame that shows the next row selected, among 200 rows
//     answered from memory (goal: 4 ms);
//   - Refresh: "r" over a repository of 20 worktrees, to the end of the frame that shows the
//     gathered rows, with the longest stretch of main-thread work without a break while the
//     gathering runs (goal: under 16 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "twenty_worktrees.h"
#include "view_window.h"
#include "workspace/worktrees/view.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace worktrees = orv::workspace::worktrees;
using Clock = std::chrono::steady_clock;

namespace {

// Both benchmarks open the view through `Window`, whose base class loads and settles it before the
// constructor returns, and then drive the main loop by hand. The Down benchmark feeds it made-up
// rows, so a sample holds only key handling and drawing. The refresh benchmark uses the real
// `gather` and polls the loop until the new rows are drawn, timing each burst of main-thread work
// on the way. Every iteration checks the view's state before its time is reported, so a key that
// did nothing fails the run.
constexpr std::size_t shown_rows = 200;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Rows of every kind a repository in use shows: detached or on a branch, clean or changed, ahead
// and behind, some with an open request.
std::vector<worktrees::WorktreeInfo> memory_rows()
{
    std::vector<worktrees::WorktreeInfo> rows;
    // Everything derives from the index, so each run shows the same rows. The periods 7, 3 and 4
    // share no factor, so every mix of branch, changes and request turns up within 84 rows.
    for (std::size_t i = 0; i < shown_rows; ++i) {
        worktrees::WorktreeInfo row;
        row.name = std::string("worktree-").append(std::to_string(i));
        row.path = fs::path("/home/user/work") / row.name;
        // Forty equal characters from 'a' to 'f', the shape of a full hexadecimal commit id.
        row.head = std::string(40, static_cast<char>('a' + i % 6));
        if (i % 7 != 3)
            row.branch = std::string("topic/branch-").append(std::to_string(i));
        // Multiples of 3 leave the count unset, which differs from a count of zero: row 3 has
        // none, row 5 has 0 and row 4 has 4.
        if (i % 3 != 0)
            row.changes = i % 5;
        row.ahead = i % 4;
        row.behind = i % 3;
        row.age = std::to_string(i % 12 + 1) + " hours ago";
        row.subject = std::string("Change number ").append(std::to_string(i)) + " of the worktree";
        // Rows 1, 5, 9 and so on carry a request. Rows 1 and 9 are approved; rows 5 and 13 have no
        // decision and set the last flag instead.
        if (i % 4 == 1)
            row.request = orv::review::gh::PrBrief{std::string("#").append(std::to_string(100 + i)),
                                                   std::string("Request of branch ").append(std::to_string(i)),
                                                   "OPEN",
                                                   i % 8 == 1 ? "APPROVED" : "",
                                                   100 + i,
                                                   i % 8 == 5};
        // Row 0 is both current and main, and its path is the one the Down benchmark opens the
        // view on.
        row.current = i == 0;
        row.main = i == 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The lambda runs inside the base constructor, while `root` and `gather` are still alive, so
// capturing them by reference is enough. It moves `gather` away and is therefore good for one
// call.
struct Window : orv::bench::ViewWindow<worktrees::WorktreeView> {
    Window(const fs::path& root, worktrees::Gather gather)
        : ViewWindow([&](fw::Window& w, fw::App& a) {
              return worktrees::WorktreeView::create(root, root, false, w, a, std::move(gather));
          })
    {
    }
};

void BM_DownKeyToFrameOf200Rows(benchmark::State& state)
{
    // The gathering lambda refers to these rows, so they are declared before the window and
    // outlive it.
    const auto rows = memory_rows();
    Window w("/home/user/work/worktree-0",
             [&](const fs::path&, const fs::path&, const orv::forge::Clis&,
                 bool) -> orv::Result<std::vector<worktrees::WorktreeInfo>> { return rows; });
    if (w.state().rows().size() != shown_rows) {
        state.SkipWithError("the view did not show every row");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        const auto before = w.state().selected();
        // On the last row, index 199, Down has nowhere to go, so the selection is sent back to row
        // 0 first.
        if (before + 1 == shown_rows) {
            state.PauseTiming();
            w.view->update(*w.app, [&](worktrees::WorktreeView& view, worktrees::WorktreeView::Cx& cx) {
                view.press_row(0, 1, false, *w.window, cx);
            });
            // Draws the jump back to the top now, or its frame would be counted in the next key
            // press.
            w.settle();
            state.ResumeTiming();
        }
        // Read again, because the jump may have changed it since `before` was taken.
        const auto from = w.state().selected();
        const auto pressed = Clock::now();
        w.key("down");
        w.turn();
        const auto shown = Clock::now() - pressed;
        // A window that still wants a draw has not shown the new selection, so the time would stop
        // short of the frame it claims to cover.
        if (w.state().selected() != from + 1 || w.window->needs_draw()) {
            state.SkipWithError("Down did not move the selection to a drawn frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown).count());
        worst = std::max(worst, ms(shown));
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DownKeyToFrameOf200Rows)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RefreshOfTwentyWorktrees(benchmark::State& state)
{
    // Static, so a repeated run reuses the repository instead of building its worktrees again.
    static orv::bench::WorktreeRepo repo;
    Window w(repo.repo.root(), worktrees::gather);
    if (w.state().rows().size() != orv::bench::worktree_count) {
        state.SkipWithError("the gathering missed worktrees");
        return;
    }
    double longest = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto pressed = Clock::now();
        w.key("r");
        w.turn();
        // The key press and its first frame are themselves a stretch of main-thread work, so they
        // set the starting value.
        Clock::duration worst = Clock::now() - pressed;
        // The old rows are still on show, so without a running gathering the loop below would take
        // them for the new ones and end at once.
        if (!w.state().loading()) {
            state.SkipWithError("r did not start a gathering");
            return;
        }
        std::optional<Clock::time_point> shown;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!shown && Clock::now() < deadline) {
            // Waits up to 2 ms for a job. The time it returns marks where the work began, so the
            // wait is left out of the stretch.
            const auto woke = w.loop->run_due(Clock::now() + std::chrono::milliseconds(2));
            const auto busy_start = woke.value_or(Clock::now());
            const bool draws = w.window->needs_draw();
            if (draws) {
                w.frame();
                ++frames;
            }
            const auto done = Clock::now();
            // A round that neither ran a job nor drew was idle and does not count.
            if (woke || draws)
                worst = std::max(worst, done - busy_start);
            // The rows count as shown once loading has ended and no draw is pending; `done` was
            // read after the last frame, so the figure includes it.
            if (!w.state().loading() && !w.window->needs_draw())
                shown = done;
        }
        if (!shown || w.state().rows().size() != orv::bench::worktree_count || w.state().error()) {
            state.SkipWithError("the gathered rows never showed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*shown - pressed).count());
        longest = std::max(longest, ms(worst));
    }
    state.counters["longest_main_ms"] = longest;
    // Mean frames per refresh, without the one drawn by `turn` right after the key.
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefreshOfTwentyWorktrees)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace
