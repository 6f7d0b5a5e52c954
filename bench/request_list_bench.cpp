// The request list in a window of its own, with the installed default key map, real background
// threads and every frame drawn and rasterised on the main thread: Down, from the key to the end
// of the frame that shows the next row selected, among 60 requests of three labels and ten checks
// each, answered from memory (goal: 4 ms), and the same among 600 (no higher: only the rows in
// view are built).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "review/request_list/list.h"
#include "view_window.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace panel = orv::review::panel;
namespace gh = orv::review::gh;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Every field is worked out from the index, so two runs show the same list. Request 5, for
// example, is number 1005 by author5, with 50 additions, 15 deletions and 6 changed files.
std::vector<gh::PrSummary> memory_requests(std::size_t count)
{
    std::vector<gh::PrSummary> rows;
    for (std::size_t i = 0; i < count; ++i) {
        gh::PrSummary row;
        row.number = 1000 + i;
        row.title = "Make the request list draw request " + std::to_string(i) + " quickly";
        row.author.login = "author" + std::to_string(i % 9);
        row.head_ref_name = "topic/branch-" + std::to_string(i);
        row.base_ref_name = "main";
        // The day runs from 1 to 9, which keeps it a single digit behind the fixed zero: index 8
        // gives 09 and index 9 starts again at 01.
        row.updated_at = "2024-05-0" + std::to_string(1 + i % 9) + "T09:05:00Z";
        row.is_draft = i % 7 == 3;
        row.review_decision = i % 3 == 0 ? "APPROVED" : i % 3 == 1 ? "REVIEW_REQUIRED" : "CHANGES_REQUESTED";
        row.additions = 10 * i;
        row.deletions = 3 * i;
        row.changed_files = 1 + i % 12;
        row.state = "OPEN";
        // The colours come both with and without a leading "#", so the list meets either spelling.
        row.labels = {{"bug", "d73a4a"}, {"ui", "#1d76db"}, {"needs review", "fbca04"}};
        for (int c = 0; c < 10; ++c) {
            gh::StatusCheck check;
            check.name = "check-" + std::to_string(c);
            // Odd requests have their tenth check still running, and every fifth request (0, 5, 10
            // and so on) has its first check failed, so the rows differ in their check summary.
            check.status = c == 9 && i % 2 ? "IN_PROGRESS" : "COMPLETED";
            check.conclusion = c == 0 && i % 5 == 0 ? "FAILURE" : "SUCCESS";
            row.status_check_rollup.push_back(std::move(check));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The outer lambda holds the constructor's parameter by reference and moves the rows out of it, so
// the base must call it during construction and only once.
struct Window : orv::bench::ViewWindow<panel::PullRequestList> {
    explicit Window(std::vector<gh::PrSummary> rows)
        : ViewWindow([&](fw::Window& w, fw::App& a) {
              // Ignores its arguments and answers with a copy of the captured rows, so no process
              // or network takes part and a repeated load gets the same list.
              const auto load = [rows = std::move(rows)](const fs::path&, const std::string&, const orv::forge::Clis&) {
                  panel::Listing listing;
                  listing.repo_name = "owner/repo";
                  listing.requests = rows;
                  return listing;
              };
              return panel::PullRequestList::create(fs::path("/home/user/repo"), orv::forge::Kind::GitHub, true, w, a,
                                                    load);
          })
    {
    }
};

// Each round presses Down once and takes the time by hand, from just before the key until the turn
// that draws has returned. The checks come after the second clock reading and so cost nothing in
// the result.
void BM_DownKeyToFrame(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    Window w(memory_requests(count));
    if (w.state().rows().size() != count) {
        state.SkipWithError("the list did not show every request");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        // On the last row Down has nowhere to go, so the selection is put back on row 0 first.
        // With 60 requests this happens whenever row 59 is selected. Settling finishes the work
        // this causes, which would otherwise fall into the next measurement.
        if (w.state().selected() + 1 == count) {
            state.PauseTiming();
            w.view->update(
                *w.app, [](panel::PullRequestList& view, panel::PullRequestList::Cx& cx) { view.press_row(0, 1, cx); });
            w.settle();
            state.ResumeTiming();
        }
        const auto from = w.state().selected();
        const auto pressed = Clock::now();
        w.key("down");
        w.turn();
        const auto shown = Clock::now() - pressed;
        // Both conditions are needed: the selection must have moved by exactly one row, and no
        // draw may be pending, or the time would not include the frame that shows it.
        if (w.state().selected() != from + 1 || w.window->needs_draw()) {
            state.SkipWithError("Down did not move the selection to a drawn frame");
            return;
        }
        // The library expects seconds here, while the counter for the slowest press is kept in
        // milliseconds.
        state.SetIterationTime(std::chrono::duration<double>(shown).count());
        worst = std::max(worst, ms(shown));
    }
    state.counters["worst_ms"] = worst;
}
// Manual time makes the library report the values handed to SetIterationTime instead of its own
// clock.
BENCHMARK(BM_DownKeyToFrame)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
