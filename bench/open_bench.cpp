// Opening a 100 MB log in a workspace window, from the request to the frames it brings. The
// time of an iteration is the whole wait of the user: from the request to the end of the first
// frame with the text, the file's read included. Here the read runs on this thread between the
// two frames, where the program runs it on a worker beside the loading tab's frame, so the time
// is the real one plus at most placeholder_ms. Each repetition opens the file in a fresh window
// and reports, in milliseconds:
//   - placeholder_ms: the request and the first frame after it, which shows the loading tab;
//   - read_ms: the background read (file.prepare), run apart so that the main thread's stretches
//     can be told from it;
//   - text_after_read_ms: from the end of the read to the end of the first frame with the text;
//   - longest_main_ms: the longest stretch of the main thread from the request to that frame;
//   - complete_ms and editor_ms: the spans file.complete and file.editor of the open's trace;
//   - shared_ms: the same file opened in a second pane, from the request to the end of its frame.
// The figures are the medians of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "actions.h"
#include "base/log.h"
#include "config.h"
#include "diagnostics/trace.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "program_app.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "workspace/workspace.h"

namespace fw = orv::framework;
namespace ws = orv::workspace;
namespace trace = orv::diagnostics::trace;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A 100 MB log in a folder of its own, written once for the process and removed at its end. The
// window opens on that folder: on the shared temporary folder it would walk and watch whatever
// else lies there, a cost that has nothing to do with the open.
const std::filesystem::path& large_log()
{
    struct File {
        std::filesystem::path path;
        File()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-open-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                return;
            path = std::filesystem::path(pattern) / "large.log";
            std::string block;
            for (int i = 0; i < 1000; ++i)
                block += std::to_string(100000 + i) + " 2026-12-27T03:00:00Z INFO request handled path=/api/v1/items/" +
                         std::to_string(i % 977) + " status=200\n";
            std::ofstream out(path, std::ios::binary);
            for (std::size_t written = 0; written < 100u << 20; written += block.size())
                out << block;
        }
        ~File()
        {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path.parent_path(), ignored);
        }
    };
    static const File file;
    return file.path;
}

struct Fixture {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;

    Fixture()
    {
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::Yes);
        app.set_global(ws::benchmark::Probe{});
        fw::WindowOptions options;
        options.size = {1600, 900};
        window = &app.open_window(options, [this](fw::Window& w, fw::App& a) {
            workspace = a.new_entity<ws::Workspace>(
                [&](ws::WorkspaceCx& cx) { return ws::Workspace::create(large_log().parent_path(), w, cx); });
            return fw::AnyView(*workspace);
        });
        frame();
    }

    fw::TestDispatcher& dispatcher() { return app.test_dispatcher(); }

    void frame()
    {
        dispatcher().run_until_parked();
        orv::bench::draw_frame(app, *window);
    }

    void open(const std::filesystem::path& path)
    {
        workspace->update(app, [&](ws::Workspace& state, ws::WorkspaceCx& cx) {
            (void)state.open_file_with(path, std::nullopt, std::nullopt, *window, cx);
        });
    }

    const ws::pane::Item* active_tab() const
    {
        const auto* active = workspace->read(app).active_pane().read(app).active_item();
        return active ? &active->item : nullptr;
    }
};

void trace_once()
{
    static const bool installed = [] {
        trace::install(trace::make_fixtures(large_log(), std::nullopt), trace::Clock::now());
        return true;
    }();
    (void)installed;
}

double span_ms(std::string_view stage, std::uint64_t stream)
{
    const auto* collector = trace::installed();
    const auto event = collector ? collector->find_latest(stage, stream, std::nullopt) : std::nullopt;
    return event ? event->duration_ms : -1;
}

void BM_OpenLargeFile(benchmark::State& state)
{
    const auto& path = large_log();
    if (path.empty()) {
        state.SkipWithError("no folder for the log could be made");
        return;
    }
    trace_once();
    double placeholder = 0, read = 0, text_after_read = 0, longest_main = 0, complete = 0, editor = 0, shared = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        Fixture f;
        f.dispatcher().hold_background(true);

        const auto requested = Clock::now();
        f.open(path);
        f.frame();
        const auto placeholder_shown = Clock::now();
        if (!f.active_tab() || f.active_tab()->kind() != ws::pane::ItemKind::Loading) {
            state.SkipWithError("the first frame after the request shows no loading tab");
            return;
        }

        const auto read_started = Clock::now();
        f.dispatcher().run_background_job(0);
        const auto read_done = Clock::now();
        f.dispatcher().hold_background(false);
        f.frame();
        const auto text_shown = Clock::now();
        const auto* tab = f.active_tab();
        if (!tab || !tab->as_editor() || tab->as_editor()->read(f.app).buffer().text().size() < (100u << 20)) {
            state.SkipWithError("the frame after the read shows no editor with the whole text");
            return;
        }

        placeholder += ms(placeholder_shown - requested);
        read += ms(read_done - read_started);
        text_after_read += ms(text_shown - read_done);
        longest_main += std::max(ms(placeholder_shown - requested), ms(text_shown - read_done));
        state.SetIterationTime(std::chrono::duration<double>(text_shown - requested).count());

        // The load's own stream is the one bound to the path for file.worker_queue.
        const auto* collector = trace::installed();
        if (collector) {
            for (std::uint64_t candidate = trace::NEXT_STREAM.load() - 1; candidate > 0; --candidate) {
                if (collector->find_latest("file.worker_queue", candidate, std::nullopt)) {
                    complete += span_ms("file.complete", candidate);
                    editor += span_ms("file.editor", candidate);
                    break;
                }
            }
        }

        f.window->dispatch_action(orv::actions::pane::SplitRight{});
        f.frame();
        const auto second_requested = Clock::now();
        f.open(path);
        f.frame();
        shared += ms(Clock::now() - second_requested);
        if (!f.active_tab() || !f.active_tab()->as_editor()) {
            state.SkipWithError("the second pane shows no editor at once");
            return;
        }
        ++runs;
    }
    const auto n = static_cast<double>(std::max<std::size_t>(runs, 1));
    state.counters["placeholder_ms"] = placeholder / n;
    state.counters["read_ms"] = read / n;
    state.counters["text_after_read_ms"] = text_after_read / n;
    state.counters["longest_main_ms"] = longest_main / n;
    state.counters["complete_ms"] = complete / n;
    state.counters["editor_ms"] = editor / n;
    state.counters["shared_ms"] = shared / n;
}
BENCHMARK(BM_OpenLargeFile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->DisplayAggregatesOnly(true);

}  // namespace
