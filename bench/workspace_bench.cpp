// A workspace window of four panes side by side, each of ten editor tabs over the program's own
// source files, with the sidebar and five toasts. Two figures, each from the change to the end of
// its frame (the render of the whole window, layout, paint and the raster):
//   - a frame of the window after it is told to redraw;
//   - a layout preset: pane::LayoutColumns3 and pane::LayoutColumns2 in turn, the third pane's
//     tabs moving into the second and back to a new empty pane.
// Every tab shown in a frame has been highlighted before the clock runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "actions.h"
#include "base/log.h"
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
#include "workspace/workspace.h"

namespace fw = orv::framework;
namespace ws = orv::workspace;

namespace {

// Each benchmark builds its own `Fixture`, which opens the workspace, splits it into panes, fills
// them with editors and raises the toasts, settling as it goes. A timed step then makes one change
// and calls `frame`, which drains the dispatcher's jobs and draws, so work queued by the change is
// part of the figure. Times are taken by hand and handed to the library as manual time. They are
// also kept as samples, from which `report` derives the median and the 99th percentile.
constexpr std::size_t pane_count = 4;
constexpr std::size_t tabs_per_pane = 10;

// Directory iteration has no set order, so the paths are sorted before the cut to 40: each tab
// then holds the same file on every run over the same tree. The `min` stops `resize` from padding
// a shorter list with empty paths.
std::vector<std::filesystem::path> source_files()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ORV_SOURCE_DIR "/src")) {
        if (entry.is_regular_file() && entry.path().extension() == ".cpp")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    files.resize(std::min(files.size(), pane_count * tabs_per_pane));
    return files;
}

// The window belongs to `app` and `workspace` is a handle into it, so `app` is declared first and
// destroyed last.
struct Fixture {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;

    Fixture()
    {
        // Error toasts are logged: not on the benchmark's output.
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::Yes);
        fw::WindowOptions options;
        options.size = {1600, 900};
        window = &app.open_window(options, [this](fw::Window& w, fw::App& a) {
            // Stored from inside the callback because the rest of the constructor, starting with
            // the settling of tabs, reaches the panes through this handle.
            workspace = a.new_entity<ws::Workspace>(
                [&](ws::WorkspaceCx& cx) { return ws::Workspace::create(ORV_SOURCE_DIR, w, cx); });
            return fw::AnyView(*workspace);
        });
        frame();
        window->dispatch_action(orv::actions::pane::LayoutColumns4{});
        frame();
        const auto files = source_files();
        // Read only after the preset and its frame, when the four panes exist for the index below
        // to pick from.
        const auto panes = workspace->read(app).center().panes();
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto buffer = orv::text::Buffer::from_file(files[i]);
            auto editor = app.new_entity<orv::editor::Editor>([&](fw::Context<orv::editor::Editor>& cx) {
                auto state =
                    orv::editor::Editor::with_buffer(std::move(*buffer), orv::syntax::language_for_path(files[i]),
                                                     orv::editor::EditorMode::full(), *window, cx);
                state.set_recovery_identity({orv::recovery::key_for(files[i]), orv::recovery::new_owner()});
                return state;
            });
            // Files fill the panes in blocks of ten: 0 to 9 go to pane 0, and file 27 goes to pane
            // 2. With fewer than 40 files the later panes get fewer tabs or none.
            panes[i / tabs_per_pane].update(app, [&](ws::Pane& p, ws::Pane::Cx& cx) {
                p.add_item(ws::pane::ItemView::create(ws::pane::Item::editor(editor)), ws::pane::Focus::Yes, cx);
            });
            // Called after each tab rather than once at the end, since `settle` looks only at the
            // active item of each pane and would pass over the tabs behind it.
            settle();
        }
        workspace->update(app, [](ws::Workspace& state, ws::WorkspaceCx& cx) {
            for (int i = 0; i < 5; ++i)
                state.toast("Toast number " + std::to_string(i + 1), i % 2 == 0, cx);
        });
        settle();
    }

    // The cast holds because a `TestApp` runs on a `TestDispatcher`; any other dispatcher here
    // would make it undefined.
    void jobs() { static_cast<fw::TestDispatcher&>(app.dispatcher()).run_until_parked(); }

    void frame()
    {
        // Jobs come first, so that what they change is shown by the frame drawn next.
        jobs();
        orv::bench::draw_frame(app, *window);
    }

    // Until every shown editor is parsed and highlighted.
    void settle()
    {
        // The bound keeps an editor that never finishes from hanging the set-up: 3,000 rounds with
        // a 2 ms sleep give it at least 6 seconds.
        for (int i = 0; i < 3000; ++i) {
            frame();
            bool settled = true;
            for (const auto& pane : workspace->read(app).center().panes()) {
                const auto* active = pane.read(app).active_item();
                // An empty pane, or one showing something other than an editor, has nothing to
                // highlight and must not hold up the wait.
                if (!active || !active->item.as_editor())
                    continue;
                settled = settled && orv::bench::highlighted(active->item.as_editor()->read(app));
            }
            if (settled)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void redraw()
    {
        // Notifying without changing any state asks for a redraw of the same content, so each
        // sample measures equal work.
        workspace->update(app, [](ws::Workspace&, ws::WorkspaceCx& cx) { cx.notify(); });
        frame();
    }
};

// Sorts the caller's samples in place and needs at least one. With 500 of them the median is the
// value at index 250 and the 99th percentile the one at index 495.
void report(benchmark::State& state, std::vector<double>& samples, const Fixture& f)
{
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["panes"] = static_cast<double>(f.workspace->read(f.app).center().panes().size());
    state.counters["toasts"] = static_cast<double>(f.workspace->read(f.app).toasts().size());
    // Counts the scene of the last frame drawn, a hint at how much each raster had to handle.
    state.counters["primitives"] = static_cast<double>(f.window->scene().size());
}

}  // namespace

static void BM_WorkspaceFrame(benchmark::State& state)
{
    Fixture f;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        f.redraw();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        // The library takes seconds here, while the samples are kept in milliseconds.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    // Checked once after the loop, so it costs the samples nothing; a window lacking a pane, a
    // toast or the sidebar would give flattering times.
    if (f.workspace->read(f.app).center().panes().size() != pane_count ||
        f.workspace->read(f.app).toasts().size() != 5 || !f.window->element_bounds("sidebar"))
        state.SkipWithError("the window is not the one measured");
    report(state, samples, f);
}
// The fixed count gives `report` 500 samples however fast a frame is.
BENCHMARK(BM_WorkspaceFrame)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

static void BM_LayoutPresetToFrame(benchmark::State& state)
{
    Fixture f;
    // Brings the window from four columns to three and settles it before the clock, so that the
    // first timed step is already one of the two being measured.
    f.window->dispatch_action(orv::actions::pane::LayoutColumns3{});
    f.settle();
    std::vector<double> samples;
    // Holds the layout in place before a step: true means three columns, so the step goes to two.
    bool three = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (three)
            f.window->dispatch_action(orv::actions::pane::LayoutColumns2{});
        else
            f.window->dispatch_action(orv::actions::pane::LayoutColumns3{});
        f.frame();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        three = !three;
        // The flag has just been flipped and now names the layout that should be showing: after
        // the first step it is false and two panes are expected. The check sits outside the timed
        // span.
        if (f.workspace->read(f.app).center().panes().size() != (three ? 3u : 2u))
            state.SkipWithError("the preset did not reach the window");
        samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    report(state, samples, f);
}
BENCHMARK(BM_LayoutPresetToFrame)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);
