// The comment editor of a diff view in a window of its own, with the installed default key map,
// real background threads and every frame drawn and rasterised on the main thread, over a unified
// diff of 104,000 rows: "c" on a line, from the key to the end of the frame that shows the editor
// focused under the line (goal: 16 ms), and one letter typed into the open editor to the end of
// the frame that shows it (goal: 8 ms), which rebuilds no rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "changed_repo.h"
#include "diff_view/diff_view.h"
#include "view_window.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const orv::test::Repo& repo() { return orv::bench::changed_repo<2'000, 25>(); }

struct Window : orv::bench::ViewWindow<diff_view::DiffView> {
    Window()
        : ViewWindow([](fw::Window& w, fw::App& a) {
              return diff_view::DiffView::with_trust(repo().root(), diff_view::source::Uncommitted{}, true, w, a);
          })
    {
        // Unified, one row a line.
        if (!state().layout().unified()) {
            view->update(*app, [](diff_view::DiffView& v, diff_view::DiffView::Cx& cx) { v.toggle_layout(cx); });
            settle();
        }
        // The changed symbols land later and rebuild the rows once; measured before, a keystroke
        // would pay for them.
        const auto given_up = Clock::now() + std::chrono::seconds(60);
        while ((!state().loaded() || !state().loaded()->texts_computed) && Clock::now() < given_up)
            settle();
    }
    // A line row in the middle of the diff, made active with the list scrolled to it.
    bool on_a_line()
    {
        const auto& rows = state().rows();
        for (auto i = rows.size() / 2; i < rows.size(); ++i) {
            if (std::holds_alternative<diff_view::row::Line>(rows[i])) {
                view->update(*app, [&](diff_view::DiffView& v, diff_view::DiffView::Cx& cx) { v.set_active(i, cx); });
                settle();
                return true;
            }
        }
        return false;
    }
    bool editor_focused() const
    {
        const auto& open = state().comments().editor();
        return open && window->is_focused(open->field.read(*app).focus_handle());
    }
};

void BM_AddCommentKeyToFrame(benchmark::State& state)
{
    Window w;
    if (w.state().rows().size() < 100'000 || !w.on_a_line()) {
        state.SkipWithError("fewer rows than asked for");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        const auto pressed = Clock::now();
        w.key("c");
        w.turn();
        const auto shown = Clock::now() - pressed;
        if (!w.editor_focused() || w.window->needs_draw()) {
            state.SkipWithError("c did not show the comment editor focused in a drawn frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown).count());
        worst = std::max(worst, ms(shown));
        w.key("escape");
        w.settle();
    }
    state.counters["rows"] = static_cast<double>(w.state().rows().size());
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_AddCommentKeyToFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TypeIntoCommentEditorToFrame(benchmark::State& state)
{
    Window w;
    if (w.state().rows().size() < 100'000 || !w.on_a_line()) {
        state.SkipWithError("fewer rows than asked for");
        return;
    }
    w.key("c");
    w.settle();
    if (!w.editor_focused()) {
        state.SkipWithError("c did not open the comment editor");
        return;
    }
    const auto& field = w.state().comments().editor()->field;
    // A rebuild moves the rows to the other of the two vectors it alternates between.
    const auto* rows = w.state().rows().data();
    double worst = 0;
    std::size_t typed = 0;
    for (auto _ : state) {
        const auto pressed = Clock::now();
        w.key("x");
        w.turn();
        const auto shown = Clock::now() - pressed;
        ++typed;
        if (field.read(*w.app).buffer().text().to_string().size() != typed || w.window->needs_draw()) {
            state.SkipWithError("the letter did not reach a drawn frame");
            return;
        }
        if (w.state().rows().data() != rows) {
            state.SkipWithError("typing rebuilt the rows");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown).count());
        worst = std::max(worst, ms(shown));
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_TypeIntoCommentEditorToFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
