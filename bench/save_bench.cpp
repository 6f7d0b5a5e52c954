// Saving one file from a workspace window with Save (workspace::Save): the look at the disk
// before writing, the write in place and its fsync, all on the main thread. Files of 1 MB and
// 100 MB of 100-byte lines; before each save one character is typed (not timed), so that every
// save writes the whole text.
//   - BM_Save: the whole save, waited for.
//   - BM_SaveMainThread: the main thread's part alone, with background work held in its queue and
//     run apart (not timed), then what it hands back landed (timed with the main thread's part).
//   - BM_SaveAsMainThread: the same for Save As (workspace::SaveAs) through the save panel, to a
//     new file each time, so that the tab and its recovery record move with every save.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "actions.h"
#include "base/log.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "program_app.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "support/temp_dir.h"
#include "workspace/workspace.h"

namespace fw = orv::framework;
namespace ws = orv::workspace;

namespace {

struct Fixture {
    orv::test::TempDir dir;
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;
    std::optional<fw::Entity<orv::editor::Editor>> editor;

    explicit Fixture(std::size_t bytes)
    {
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::No);
        const auto path = dir.path() / "big.txt";
        {
            const std::string line = std::string(99, 'x') + "\n";
            std::ofstream out(path, std::ios::binary);
            for (std::size_t written = 0; written < bytes; written += line.size())
                out << line;
        }
        window = &app.open_test_window({1200, 800}, [&](fw::Window& w, fw::App& a) {
            workspace = a.new_entity<ws::Workspace>(
                [&](ws::WorkspaceCx& cx) { return ws::Workspace::create(dir.path(), w, cx); });
            return fw::AnyView(*workspace);
        });
        app.run_until_parked();
        workspace->update(app, [&](ws::Workspace& state, ws::WorkspaceCx& cx) {
            state.open_file_with(path, std::nullopt, std::nullopt, *window, cx);
        });
        app.run_until_parked();
        editor = workspace->read(app).active_editor(app);
    }

    void type()
    {
        editor->update(app, [](orv::editor::Editor& state, orv::editor::Editor::Cx& cx) { state.insert("y", cx); });
    }
    void save()
    {
        workspace->update(app, [&](ws::Workspace& state, ws::WorkspaceCx& cx) { state.save(*window, cx); });
    }
    void save_as(const std::filesystem::path& path)
    {
        app.test_platform().answer_new_path_prompt(path);
        workspace->update(app, [&](ws::Workspace& state, ws::WorkspaceCx& cx) { state.save_as(*window, cx); });
    }
    void finish()
    {
        do {
            auto& dispatcher = app.test_dispatcher();
            while (dispatcher.queued_background() > 0)
                dispatcher.run_background_job(0);
            app.run_until_parked();
        } while (app.test_dispatcher().queued_background() > 0);
    }
    bool saved_cleanly() const
    {
        return !editor->read(app).buffer().modified() && workspace->read(app).toasts().empty();
    }
};

void BM_Save(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)) << 20);
    if (!fixture.editor) {
        state.SkipWithError("the file did not open");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fixture.type();
        state.ResumeTiming();
        fixture.save();
        fixture.finish();
    }
    if (!fixture.saved_cleanly())
        state.SkipWithError("the save failed");
}

// The main thread's part of one save in each iteration, started by `save(fixture, iteration)`.
template <class Save>
void measure_main_thread(benchmark::State& state, Save save)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)) << 20);
    if (!fixture.editor) {
        state.SkipWithError("the file did not open");
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto& dispatcher = fixture.app.test_dispatcher();
    dispatcher.hold_background(true);
    double longest = 0;
    std::size_t iteration = 0;
    for (auto _ : state) {
        fixture.type();
        fixture.app.run_until_parked();
        const auto started = Clock::now();
        save(fixture, iteration++);
        fixture.app.run_until_parked();
        auto main_thread = Clock::now() - started;
        while (dispatcher.queued_background() > 0)
            dispatcher.run_background_job(0);
        const auto landing = Clock::now();
        fixture.app.run_until_parked();
        const auto landed = Clock::now() - landing;
        main_thread += landed;
        longest = std::max(longest,
                           std::chrono::duration<double, std::milli>(std::max(main_thread - landed, landed)).count());
        state.SetIterationTime(std::chrono::duration<double>(main_thread).count());
        fixture.finish();
    }
    state.counters["longest_main_ms"] = longest;
    if (!fixture.saved_cleanly())
        state.SkipWithError("the save failed");
}

void BM_SaveMainThread(benchmark::State& state)
{
    measure_main_thread(state, [](Fixture& fixture, std::size_t) { fixture.save(); });
}

void BM_SaveAsMainThread(benchmark::State& state)
{
    measure_main_thread(state, [](Fixture& fixture, std::size_t iteration) {
        // Two names in turn: each save moves the tab, and only two copies take up the disk.
        fixture.save_as(fixture.dir.path() / (iteration % 2 ? "copy-b.txt" : "copy-a.txt"));
    });
}

}  // namespace

BENCHMARK(BM_Save)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveMainThread)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SaveAsMainThread)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
