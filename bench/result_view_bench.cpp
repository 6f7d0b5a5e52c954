// The result view of a diff view and the changed symbols behind it. "d" on a file of 100,000 lines,
// from the keystroke to the drawn frame (aim: 50 ms); a frame while "b" holds the old text (aim:
// 4 ms); the changed symbols of the 2,000-file change beside that change's load (aim: at most
// twice the load).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fmt/format.h>

#include "actions.h"
#include "changed_repo.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "diff_view/load.h"
#include "diff_view/symbols.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;

namespace {

// These must be compile-time constants because they are passed as template arguments. The file
// count is also what the two benchmarks of the change check their results against.
constexpr int changed_files = 2'000;
constexpr int changed_lines_per_file = 25;

const orv::test::Repo& changed() { return orv::bench::changed_repo<changed_files, changed_lines_per_file>(); }

// One Python file of 100,000 lines with a few hunks changed.
const orv::test::Repo& long_file()
{
    // Declared before the repository so that the git configuration is in place when it is made
    // and, as statics are destroyed in reverse order, is still there when it goes.
    static const orv::test::GitConfigScope scope;
    static const auto made = [] {
        std::string before, after;
        for (int i = 0; i < 100'000; ++i) {
            const auto line = i % 50 == 0 ? fmt::format("def f_{}(x):\n", i) : fmt::format("    x = x + {}\n", i);
            before += line;
            after += i % 10'000 == 5 ? fmt::format("    x = x * {}\n", i) : line;
        }
        auto repo = orv::test::Repo::init();
        // Only the first text is committed; the second stays in the working tree, which is what
        // the Uncommitted source compares.
        repo.commit_file("long.py", before);
        repo.write("long.py", after);
        return repo;
    }();
    return made;
}

// Holds the app, its window and the diff view of the long file. The app comes first so that it is
// destroyed last, after the view's handle.
struct Shown {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<diff_view::DiffView>> view;

    Shown()
    {
        // The final 0 keeps a platform that is already set in the environment; otherwise Qt runs
        // without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app.set_key_platform(fw::KeyPlatform::Linux);
        // The benchmarks work the view through keystrokes, so the actions and the key map are set
        // up before the window opens.
        orv::actions::register_all(app.actions());
        (void)orv::keymap::install({}, app);
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        // The callback also fills in the view member, so state() may be used only once the window
        // has been opened.
        window = &app.open_test_window({1400, 900}, [&](fw::Window& shown, fw::App& a) {
            view =
                diff_view::DiffView::with_trust(long_file().root(), diff_view::source::Uncommitted{}, true, shown, a);
            return fw::AnyView(*view);
        });
        // Lets the work started by opening the view finish, so that the callers find the change
        // loaded, and the second run does the same for the change of focus.
        app.run_until_parked();
        window->focus(state().focus_handle());
        app.run_until_parked();
    }
    const diff_view::DiffView& state() const { return view->read(app); }
};

// The presses alternate between showing and hiding the result, so the reported mean mixes both;
// the benchmark after this one times a first showing alone. The texts must be computed beforehand,
// or the first press would not measure the view only.
void BM_ToggleResultKeyToFrame(benchmark::State& state)
{
    Shown shown;
    if (!shown.state().loaded() || !shown.state().loaded()->texts_computed) {
        state.SkipWithError("the texts were not computed");
        return;
    }
    for (auto _ : state) {
        // On and off in turn: every second press builds the two editors over 100,000 lines.
        shown.app.simulate_keystrokes(*shown.window, "d");
        if (shown.state().read_result() && !shown.state().result_preview()) {
            state.SkipWithError("no preview");
            return;
        }
    }
}
BENCHMARK(BM_ToggleResultKeyToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Measures "d" on a view that has never shown its result, so nothing built by an earlier press can
// help. Building and destroying the view both happen while the clock is paused; the pointer lets
// the destruction take place at that point.
void BM_FirstResultKeyToFrame(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<Shown>();
        state.ResumeTiming();
        shown->app.simulate_keystrokes(*shown->window, "d");
        if (!shown->state().result_preview()) {
            state.SkipWithError("no preview");
            return;
        }
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
}
// Each run opens the view anew (not timed), so a few runs suffice.
BENCHMARK(BM_FirstResultKeyToFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Brings the view into the held state first, "d" for the result and then "b" for the old text, and
// checks the mode so that the loop does not time the wrong frame.
void BM_FrameWhileBeforeIsHeld(benchmark::State& state)
{
    Shown shown;
    shown.app.simulate_keystrokes(*shown.window, "d");
    shown.app.simulate_keystrokes(*shown.window, "b");
    const auto& preview = shown.state().result_preview();
    if (!preview || preview->mode != orv::diff_view::result::ResultPreview::Mode::Before) {
        state.SkipWithError("the old text is not shown");
        return;
    }
    for (auto _ : state) {
        // The auto-repeat of the held key, then its frame.
        shown.app.simulate_input(*shown.window, fw::KeyDownEvent{*fw::Keystroke::parse("b"), true});
        shown.app.simulate_input(*shown.window, fw::KeyUpEvent{*fw::Keystroke::parse("b"), true});
        // The old text is already on show, so a frame is requested explicitly and then run to
        // completion within the timed part.
        shown.window->refresh();
        shown.app.run_until_parked();
    }
}
BENCHMARK(BM_FrameWhileBeforeIsHeld)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gives the time against which the symbols of the same change are judged. The number of files is
// checked every round, so a partial load cannot pass as a fast one.
void BM_LoadOfTheChange(benchmark::State& state)
{
    const auto& root = changed().root();
    for (auto _ : state) {
        auto loaded = diff_view::load(root, diff_view::source::Uncommitted{}, {});
        if (!loaded || loaded->files.size() != changed_files) {
            state.SkipWithError("the change did not load");
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadOfTheChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComputeSymbolsOfTheChange(benchmark::State& state)
{
    const auto& root = changed().root();
    // The change is loaded once outside the loop, so that only the symbols are timed; each round
    // then starts from the same files and tree.
    const auto loaded = diff_view::load_plain(root, diff_view::source::Uncommitted{}, {});
    if (!loaded) {
        state.SkipWithError(loaded.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto symbols = diff_view::compute_symbols(root, diff_view::source::Uncommitted{}, loaded->files, std::nullopt,
                                                  loaded->tree);
        // One text entry is expected per changed file, 2,000 in all; fewer would mean that less
        // work was timed than the comparison with the load assumes.
        if (symbols.texts.size() != changed_files) {
            state.SkipWithError("texts missing");
            return;
        }
        benchmark::DoNotOptimize(symbols);
    }
}
BENCHMARK(BM_ComputeSymbolsOfTheChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
