// Typing into one of two panes that show the same 100,000-line file, from the keystroke to the
// end of the window's frame (key dispatch, the edit, its replay into the other pane's editor, the
// render of the whole window, layout, paint and the raster). Both editors stand at the middle of
// the file, so every frame draws the new character twice. Argument 0: plain text; 1: a
// highlighted language, so both highlighters take every keystroke.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "actions.h"
#include "base/log.h"
#include "config.h"
#include "editor/editor.h"
#include "editor/vertical.h"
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
using orv::editor::Editor;

namespace {

constexpr std::uint64_t line_count = 100'000;

std::filesystem::path write_file(const std::filesystem::path& folder, bool highlighted)
{
    const auto path = folder / (highlighted ? "big.rs" : "big.txt");
    std::ofstream out(path, std::ios::binary);
    // Functions of 20 lines, so that the highlighted variant parses as the language it claims.
    for (std::uint64_t i = 0; i < line_count; ++i) {
        if (i % 20 == 0)
            out << "fn block_" << i / 20 << "() -> Result<(), Error> {\n";
        else if (i % 20 == 18)
            out << "    Ok(())\n";
        else if (i % 20 == 19)
            out << "}\n";
        else
            out << "    let value_" << i << " = compute(input, options)?; // line " << i << "\n";
    }
    return path;
}

struct Fixture {
    orv::test::TempDir dir;
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;
    fw::Entity<Editor> typed;
    fw::Entity<Editor> mirror;

    explicit Fixture(bool highlighted)
    {
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        app.set_key_platform(fw::KeyPlatform::Linux);
        app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
        orv::config::Config config;
        config.cursor_blink = false;
        app.set_global(orv::settings::Settings(config, std::nullopt, orv::theme::Appearance::Dark));
        orv::actions::register_all(app.actions());
        (void)orv::keymap::install(config, app);
        app.set_global(orv::editor::HighlighterSource{orv::editor::make_syntax_highlighter});
        const auto path = write_file(dir.path(), highlighted);
        fw::WindowOptions options;
        options.size = {1600, 900};
        window = &app.open_window(options, [this](fw::Window& w, fw::App& a) {
            workspace = a.new_entity<ws::Workspace>(
                [&](ws::WorkspaceCx& cx) { return ws::Workspace::create(dir.path(), w, cx); });
            return fw::AnyView(*workspace);
        });
        frame();
        mirror = open(path);
        window->dispatch_action(orv::actions::pane::SplitRight{});
        frame();
        typed = open(path);
        for (const auto& editor : {mirror, typed}) {
            editor.update(
                app, [](Editor& e, fw::Context<Editor>& cx) { orv::editor::go_to_line(e, line_count / 2 + 2, 5, cx); });
        }
        window->focus(typed.read(app).focus_handle());
        settle();
    }

    // Opens the file in the active pane and waits until its editor stands there.
    fw::Entity<Editor> open(const std::filesystem::path& path)
    {
        workspace->update(app, [&](ws::Workspace& state, ws::WorkspaceCx& cx) {
            state.open_file_with(path, std::nullopt, std::nullopt, *window, cx);
        });
        for (int i = 0; i < 30'000; ++i) {
            frame();
            if (const auto editor = workspace->read(app).active_editor(app))
                return *editor;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::abort();
    }

    void jobs() { static_cast<fw::TestDispatcher&>(app.dispatcher()).run_until_parked(); }

    void frame()
    {
        jobs();
        orv::bench::draw_frame(app, *window);
    }

    // Until both editors are parsed and highlighted.
    void settle()
    {
        for (int i = 0; i < 30'000; ++i) {
            frame();
            bool settled = true;
            for (const auto& editor : {mirror, typed})
                settled = settled && orv::bench::highlighted(editor.read(app));
            if (settled)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool in_step() const
    {
        const auto& a = typed.read(app).buffer();
        const auto& b = mirror.read(app).buffer();
        return a.text().size() == b.text().size() && a.text().to_string() == b.text().to_string();
    }
};

void type_into_one_of_two(benchmark::State& state)
{
    Fixture f(state.range(0) != 0);
    if (f.typed == f.mirror || f.typed.read(f.app).recovery_owner() != f.mirror.read(f.app).recovery_owner())
        state.SkipWithError("the two panes do not share one buffer");
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    const std::string_view keys = "abcdefghij";
    std::size_t typed = 0;
    for (auto _ : state) {
        const char key[2] = {keys[typed++ % keys.size()], 0};
        const auto start = std::chrono::steady_clock::now();
        // The key's dispatch, the work it starts and the window's draw; then the raster.
        f.app.simulate_typing(*f.window, key);
        f.app.test_platform().rasterize(f.window->scene(), f.window->viewport_size(), 1);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    if (!f.in_step() || f.typed.read(f.app).buffer().text().size() == 0)
        state.SkipWithError("the other pane did not follow");
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["primitives"] = static_cast<double>(f.window->scene().size());
}

}  // namespace

BENCHMARK(type_into_one_of_two)->Arg(0)->Arg(1)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
