// A pane of 50 editor tabs over the program's own source files: pane::NextTab to the end of the
// frame that shows the next tab (the action, the render of the tab bar and the editor, layout,
// paint and the raster). Every tab has been shown and highlighted once before the clock runs, so
// a figure is one switch between files already open. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "program_app.h"
#include "recovery.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "syntax/language.h"
#include "workspace/pane/pane.h"

namespace fw = orv::framework;
using orv::workspace::pane::Pane;

namespace {

// Builds one fixture with a window, a pane and an editor per source file, then times tab switches
// in it by hand. Files are loaded into editors and added to the pane, after which the fixture
// steps through the tabs and waits at each for its highlighting. The timed loop sends the same
// action through the window, runs the queued jobs and draws. It also compares the active tab
// before and after, so a switch that did nothing turns the run into an error.
constexpr std::size_t tab_count = 50;

// Sorted before the cut, because directory iteration has no specified order and the same tree
// should give the same tabs. With 60 files the first 50 by path stay; with 30 all of them stay.
std::vector<std::filesystem::path> source_files()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ORV_SOURCE_DIR "/src")) {
        if (entry.is_regular_file() && entry.path().extension() == ".cpp")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    files.resize(std::min(files.size(), tab_count));
    return files;
}

struct Fixture {
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<Pane> pane;

    Fixture()
    {
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::Yes);
        fw::WindowOptions options;
        options.size = {1200, 800};
        // The callback stores the pane while open_window is still running, so it uses its own
        // argument w: the window member is set only after the call returns.
        window = &app.open_window(options, [this](fw::Window& w, fw::App& a) {
            pane = a.new_entity<Pane>([&](auto&) { return Pane(w); });
            return fw::AnyView(pane);
        });
        for (const auto& path : source_files()) {
            auto buffer = orv::text::Buffer::from_file(path);
            auto editor = app.new_entity<orv::editor::Editor>([&](fw::Context<orv::editor::Editor>& cx) {
                auto state = orv::editor::Editor::with_buffer(std::move(*buffer), orv::syntax::language_for_path(path),
                                                              orv::editor::EditorMode::full(), *window, cx);
                state.set_recovery_identity({orv::recovery::key_for(path), orv::recovery::new_owner()});
                return state;
            });
            pane.update(app, [&](Pane& p, Pane::Cx& cx) {
                p.insert_item(orv::workspace::pane::ItemView::create(orv::workspace::pane::Item::editor(editor)),
                              std::nullopt, orv::workspace::pane::Focus::Yes, cx);
            });
        }
        // These steps come before the clock runs, so first-time highlighting is not part of a
        // sample.
        for (std::size_t i = 0; i < tab_count; ++i) {
            next_tab();
            settle();
        }
    }

    void jobs() { static_cast<fw::TestDispatcher&>(app.dispatcher()).run_until_parked(); }

    void frame()
    {
        jobs();
        orv::bench::draw_frame(app, *window);
    }

    void next_tab()
    {
        window->dispatch_action(orv::actions::pane::NextTab{});
        frame();
    }

    // Dereferences the active item and its editor unchecked, which holds here as the fixture puts
    // only editors in the pane.
    const orv::editor::Editor& active_editor() const
    {
        return pane.read(app).active_item()->item.as_editor()->read(app);
    }

    // Until the shown file is parsed and highlighted.
    void settle()
    {
        // Sleeps between tries add up to at most 3000 x 2 ms = 6 s, on top of the frames drawn.
        for (int i = 0; i < 3000; ++i) {
            frame();
            if (orv::bench::highlighted(active_editor()))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

}  // namespace

static void BM_NextTabToFrame(benchmark::State& state)
{
    Fixture f;
    std::vector<double> samples;
    std::size_t moved = 0;
    for (auto _ : state) {
        const auto before = f.pane.read(f.app).active();
        const auto start = std::chrono::steady_clock::now();
        f.next_tab();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        moved += f.pane.read(f.app).active() != before ? 1 : 0;
        samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        // UseManualTime takes this value, in seconds, as the iteration's time, so reading the
        // active tab and storing the sample stay outside the figure.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    if (moved != samples.size())
        state.SkipWithError("pane::NextTab did not reach the pane");
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    // With 500 samples the index is 500 * 99 / 100 = 495, the 496th smallest; the median above is
    // index 250, the upper of the two middle ones.
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["tabs"] = static_cast<double>(f.pane.read(f.app).items().size());
    state.counters["primitives"] = static_cast<double>(f.window->scene().size());
}
BENCHMARK(BM_NextTabToFrame)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);
