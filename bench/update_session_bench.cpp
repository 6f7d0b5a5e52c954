// The update session of eight project windows that together hold 100 unsaved buffers of 64 KiB
// and 400 clean tabs, as a restart for an update writes it and the next process reopens it.
//   - BM_Rewrite: capturing every window again, writing the 100 snapshots into the recovery
//     store and the session file over its old content, with the flush to stable storage.
//   - BM_Restore: reading that file back until its eight windows are open (their files still
//     loading); closing them again is not timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "framework/test_app.h"
#include "program_app.h"
#include "support/temp_dir.h"
#include "updater/session/session.h"
#include "workspace/workspace.h"
#include "workspace_window.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace ws = orv::workspace;
namespace session = orv::updater::session;

namespace {

constexpr int window_count = 8;
constexpr int unsaved_count = 100;
constexpr int clean_count = 400;
constexpr std::size_t unsaved_bytes = 64 * 1024;

// The vector is a copy, so callers can close windows while they walk it. Windows that hold no
// workspace are left out. The fixture also hands this function to the program's services.
std::vector<fw::Entity<ws::Workspace>> workspaces(const fw::App& app)
{
    std::vector<fw::Entity<ws::Workspace>> out;
    for (const auto* window : app.windows())
        if (auto found = orv::workspace_of(window->id(), app))
            out.push_back(std::move(*found));
    return out;
}

// Both benchmarks start from this state: eight open project windows with their unsaved text, and
// one saved session file. The directory is declared first because the recovery path is derived
// from it, and so that it is destroyed last, after the app that uses its files.
struct Fixture {
    orv::test::TempDir dir;
    fs::path recovery = dir.path() / "recovery";
    fw::TestApp app;
    std::optional<session::SessionFile> file;

    Fixture()
    {
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        ::setenv("ORV_RECOVERY_DIR", recovery.c_str(), 1);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::No);
        auto& services = app.set_global(ws::WorkspaceServices{});
        services.windows = std::make_shared<orv::WorkspaceWindows>();
        services.workspaces = workspaces;

        // With its newline a line is 64 bytes, so 1,024 of them make exactly 64 KiB.
        const std::string line = std::string(63, 'x') + "\n";
        std::string unsaved;
        while (unsaved.size() < unsaved_bytes)
            unsaved += line;
        int unsaved_left = unsaved_count;
        int clean_left = clean_count;
        for (int w = 0; w < window_count; ++w) {
            const auto root = dir.path() / ("project-" + std::to_string(w));
            fs::create_directories(root);
            // Dividing what is left by the windows left spreads the remainder without losing any:
            // 100 unsaved buffers fall as 12, 12, 12, 12, 13, 13, 13, 13, and the 400 clean tabs
            // as 50 each.
            const int dirty_here = unsaved_left / (window_count - w);
            const int clean_here = clean_left / (window_count - w);
            unsaved_left -= dirty_here;
            clean_left -= clean_here;
            std::vector<fs::path> files;
            for (int i = 0; i < dirty_here + clean_here; ++i) {
                files.push_back(root / ("file-" + std::to_string(i) + ".txt"));
                std::ofstream(files.back()) << "line\n";
            }
            const auto id = orv::open_workspace_window(root, files, app).value();
            // Opening leaves work queued, which has to finish before the tabs are walked below.
            app.run_until_parked();
            const auto workspace = *orv::workspace_of(id, app);
            int typed = 0;
            for (const auto& pane : workspace.read(app).panes()) {
                for (const auto& tab : pane.read(app).items()) {
                    const auto editor = tab.item.file_editor(app);
                    // The first dirty_here file editors get the text; the tabs after them stay
                    // clean.
                    if (!editor || typed == dirty_here)
                        continue;
                    editor->update(app, [&](orv::editor::Editor& state, orv::editor::Editor::Cx& cx) {
                        // The text is inserted and not saved, which is what makes the buffer an
                        // unsaved one.
                        state.insert(unsaved, cx);
                    });
                    ++typed;
                }
            }
            app.run_until_parked();
        }
        // Saving comes after the last window is filled, so the session covers all eight.
        file = session::save(app).value();
    }
};

void BM_Rewrite(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        // Every pass writes to the same session file, so from the first pass on there is old
        // content to replace.
        auto written = session::rewrite(*fixture.file, std::nullopt, fixture.app);
        if (!written)
            state.SkipWithError(written.error().message.c_str());
    }
    // This is the size of the session file alone, without the snapshots in the recovery store.
    state.counters["bytes"] = static_cast<double>(fs::file_size(fixture.file->path()));
}
BENCHMARK(BM_Rewrite)->Unit(benchmark::kMillisecond);

void BM_Restore(benchmark::State& state)
{
    Fixture fixture;
    const auto saved = fixture.file->path();
    // The session is read into memory once, so that each round can write its own copy under a new
    // name.
    std::string bytes;
    {
        std::ifstream in(saved, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The fixture's own windows have to go first, because the check in the loop counts every open
    // workspace and expects only the restored ones.
    for (const auto& workspace : workspaces(fixture.app))
        fixture.app.close_window(workspace.read(fixture.app).window_id());
    fixture.app.run_until_parked();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh name each time: a session this process restored is not reopened.
        const auto path = fixture.recovery / (".orv-update-session-b" + std::to_string(++round));
        // The copy is written and closed while the timer is paused, so only reading it back and
        // opening the windows is measured.
        std::ofstream(path, std::ios::binary) << bytes;
        state.ResumeTiming();
        auto restored = session::restore_path(path, false, fixture.app);
        if (!restored)
            state.SkipWithError(restored.error().message.c_str());
        state.PauseTiming();
        // Counted before the files have finished loading, since only the opening of the windows is
        // timed.
        if (workspaces(fixture.app).size() != window_count)
            state.SkipWithError("the windows did not open");
        for (const auto& workspace : workspaces(fixture.app))
            fixture.app.close_window(workspace.read(fixture.app).window_id());
        // The closing must be complete before the next round, or leftover windows would add to its
        // count of eight.
        fixture.app.run_until_parked();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond);

}  // namespace
