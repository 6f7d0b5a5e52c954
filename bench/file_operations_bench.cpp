// Renaming a folder that holds 200 open editors, 100 in each of two workspace windows: the
// main-thread work of the operation (the snapshots of unsaved editors written under the write
// lock, the rename, the editors re-pointed, both windows relocated and refreshed). The argument
// is how many of the 200 editors have unsaved edits. Each iteration renames the folder back and
// forth; the background work it starts is run untimed.
#include <benchmark/benchmark.h>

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
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/file_operations/operations.h"
#include "workspace/normalize.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace ws = orv::workspace;
namespace ops = orv::workspace::file_operations;

namespace {

// Two windows of this many editors make the 200 files, so the registered argument 200 means "all
// unsaved" only while this stays at 100.
constexpr std::size_t editors_per_window = 100;

// Member order matters: the recovery folder exists before the variable that names it, and both are
// in place before the app is built. Destruction runs the other way, so the workspace handles go
// before the app, and the app before the folders.
struct Fixture {
    orv::test::TempDir dir;
    orv::test::TempDir recovery;
    orv::test::ScopedEnv recovery_env{"ORV_RECOVERY_DIR", recovery.path().string()};
    fw::TestApp app;
    std::vector<fw::Entity<ws::Workspace>> workspaces;
    fs::path root;

    explicit Fixture(std::size_t dirty)
    {
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::No);
        ws::WorkspaceServices services;
        // Reads the member at call time, so windows pushed later are included. The captured
        // pointer means the Fixture must stay at one address while the app lives.
        services.workspaces = [this](const fw::App&) { return workspaces; };
        app.set_global(std::move(services));
        root = ws::normalize(dir.path());
        fs::create_directories(root / "a");
        // Counts on across both windows, so file names never collide and the edited files come
        // first: 150 would edit all of the first window and half of the second.
        std::size_t made = 0;
        for (int w = 0; w < 2; ++w) {
            std::optional<fw::Entity<ws::Workspace>> workspace;
            auto& window = app.open_test_window({1200, 800}, [&](fw::Window& win, fw::App& a) {
                workspace = a.new_entity<ws::Workspace>(
                    [&](ws::WorkspaceCx& cx) { return ws::Workspace::create(root, win, cx); });
                return fw::AnyView(*workspace);
            });
            app.run_until_parked();
            workspaces.push_back(*workspace);
            for (std::size_t i = 0; i < editors_per_window; ++i, ++made) {
                const auto path = root / "a" / ("file" + std::to_string(made) + ".txt");
                std::ofstream(path) << "line of text " << made << "\n";
                workspace->update(app, [&](ws::Workspace& state, ws::WorkspaceCx& cx) {
                    state.open_file_with(path, std::nullopt, std::nullopt, window, cx);
                });
                // The open must finish first, because the edit below goes to whichever editor is
                // active.
                app.run_until_parked();
                if (made < dirty) {
                    auto editor = *workspace->read(app).active_editor(app);
                    editor.update(app, [](orv::editor::Editor& e, orv::editor::Editor::Cx& cx) { e.insert("y", cx); });
                }
            }
        }
        app.run_until_parked();
    }
};

void BM_RenameFolderWith200Editors(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    // Tells which name the folder has now. It flips only after a successful rename, so the first
    // iteration goes from a to b and the second from b to a.
    bool at_a = true;
    for (auto _ : state) {
        const auto from = fixture.root / (at_a ? "a" : "b");
        auto outcome = ops::perform({from, ops::FileOperationKind::Rename}, at_a ? "b" : "a", {}, fixture.app);
        // The clock stops as soon as perform returns, which leaves out the check and the queued
        // work run below.
        state.PauseTiming();
        if (!outcome) {
            state.SkipWithError(outcome.error().message.c_str());
            return;
        }
        at_a = !at_a;
        fixture.app.run_until_parked();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RenameFolderWith200Editors)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
