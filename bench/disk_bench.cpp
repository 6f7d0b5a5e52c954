// How a window follows the disk, with the window's own integrations:
//   - BM_WindowOnFolder/0 and /1: a window opened on an empty folder and on a generated tree the
//     size of a home folder (30,030 folders, 300,000 files). first_frame_ms is the window's
//     creation and first frame; the root's recursive watch then runs on the background executor
//     (watch_ms, off the main thread), and install_ms is the main thread's part once it is done.
//     longest_main_ms is the longest of the two main-thread stretches.
//   - BM_ApplyDiskChanges: one file of 50 open editors rewritten on disk, and the batch that names
//     it applied: every editor synced with its file, the changed one merged and marked.
//   - BM_FlushWithLargeFileOpen: 20 open files, one of 100 MB, while 1,000 other files of the
//     project are rewritten; the real watcher collects the changes and the main thread's flush
//     of them is timed. peak_rss_growth_mib is how far the process's peak memory rose over the
//     runs, past what opening the files took.
// Background work is held in its queue and run apart, so that main-thread time is what is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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
#include "workspace/workspace.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace ws = orv::workspace;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A folder of the temporary folder for the process, removed at its end.
struct Scratch {
    fs::path path;
    explicit Scratch(const std::string& name)
        : path(fs::temp_directory_path() /
               ("orv-bench-disk-" + name + std::string("-").append(std::to_string(::getpid()))))
    {
        fs::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const Scratch& recovery_folder()
{
    static const Scratch folder("recovery");
    return folder;
}

const fs::path& home_sized_tree()
{
    struct Tree : Scratch {
        Tree() : Scratch("home")
        {
            for (int top = 0; top < 30; ++top) {
                for (int sub = 0; sub < 1000; ++sub) {
                    const auto folder = path / std::string("t").append(std::to_string(top)) /
                                        std::string("s").append(std::to_string(sub));
                    fs::create_directories(folder);
                    for (int file = 0; file < 10; ++file)
                        std::ofstream(folder / (std::string("f").append(std::to_string(file)) + ".txt")) << "x\n";
                }
            }
        }
    };
    static const Tree tree;
    return tree.path;
}

const fs::path& empty_folder()
{
    static const Scratch folder("empty");
    return folder.path;
}

struct Fixture {
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;

    Fixture()
    {
        ::setenv("ORV_RECOVERY_DIR", recovery_folder().path.c_str(), 1);
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        app.set_key_platform(fw::KeyPlatform::Linux);
        orv::bench::install_program(app, orv::bench::Highlighting::Yes);
        dispatcher().hold_background(true);
    }

    fw::TestDispatcher& dispatcher() { return app.test_dispatcher(); }

    void open(const fs::path& root)
    {
        fw::WindowOptions options;
        options.size = {1600, 900};
        window = &app.open_window(options, [&](fw::Window& w, fw::App& a) {
            workspace =
                a.new_entity<ws::Workspace>([&](ws::WorkspaceCx& cx) { return ws::Workspace::create(root, w, cx); });
            return fw::AnyView(*workspace);
        });
    }

    // Opens each file as a plain-text editor in the active pane, then shows the tab `active`.
    void open_plain_editors(const std::vector<fs::path>& files, std::size_t active)
    {
        const auto pane = workspace->read(app).active_pane();
        for (const auto& file : files) {
            auto buffer = orv::text::Buffer::from_file(file);
            auto editor = app.new_entity<orv::editor::Editor>([&](fw::Context<orv::editor::Editor>& cx) {
                return orv::editor::Editor::with_buffer(std::move(*buffer), orv::syntax::LanguageId::PlainText,
                                                        orv::editor::EditorMode::full(), *window, cx);
            });
            pane.update(app, [&](ws::Pane& p, ws::Pane::Cx& cx) {
                p.add_item(ws::pane::ItemView::create(ws::pane::Item::editor(std::move(editor))), ws::pane::Focus::Yes,
                           cx);
            });
        }
        pane.update(app, [&](ws::Pane& p, ws::Pane::Cx& cx) { p.activate(active, ws::pane::Focus::Yes, cx); });
    }

    void frame()
    {
        dispatcher().run_until_parked();
        orv::bench::draw_frame(app, *window);
    }

    // Runs the queued background jobs, oldest first, until none is left.
    void run_background()
    {
        while (dispatcher().queued_background() > 0)
            dispatcher().run_background_job(0);
    }
    // Runs background jobs and what they hand back to the main thread until both are quiet.
    void settle()
    {
        do {
            run_background();
            dispatcher().run_until_parked();
        } while (dispatcher().queued_background() > 0);
    }
};

void BM_WindowOnFolder(benchmark::State& state)
{
    const auto& root = state.range(0) == 0 ? empty_folder() : home_sized_tree();
    double first_frame = 0, watch = 0, install = 0, longest = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        Fixture f;
        const auto started = Clock::now();
        f.open(root);
        f.frame();
        const auto shown = Clock::now();
        f.run_background();
        const auto watched = Clock::now();
        f.frame();
        const auto installed = Clock::now();
        const auto& watch_state = f.workspace->read(f.app).watch_state();
        if (!watch_state.watcher || watch_state.root_alone) {
            state.SkipWithError("the root is not watched recursively");
            return;
        }
        first_frame += ms(shown - started);
        watch += ms(watched - shown);
        install += ms(installed - watched);
        longest += std::max(ms(shown - started), ms(installed - watched));
        state.SetIterationTime(std::chrono::duration<double>(shown - started).count());
        ++runs;
    }
    const auto n = static_cast<double>(std::max<std::size_t>(runs, 1));
    state.counters["first_frame_ms"] = first_frame / n;
    state.counters["watch_ms"] = watch / n;
    state.counters["install_ms"] = install / n;
    state.counters["longest_main_ms"] = longest / n;
}
BENCHMARK(BM_WindowOnFolder)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ApplyDiskChanges(benchmark::State& state)
{
    const Scratch project("apply");
    std::string text;
    for (int line = 0; line < 400; ++line)
        text += std::string("line ").append(std::to_string(line)) + " of a source file that an editor has open\n";
    std::vector<fs::path> files;
    for (int i = 0; i < 50; ++i) {
        files.push_back(project.path / (std::string("file").append(std::to_string(i)) + ".txt"));
        std::ofstream(files.back(), std::ios::binary) << text;
    }
    Fixture f;
    f.open(project.path);
    f.frame();
    f.run_background();
    f.frame();
    f.open_plain_editors(files, 0);
    f.frame();
    const auto& changed = files[25];
    std::size_t round = 0;
    for (auto _ : state) {
        std::ofstream(changed, std::ios::binary | std::ios::trunc) << text << "appended in round " << ++round << "\n";
        const auto started = Clock::now();
        f.workspace->update(f.app,
                            [&](ws::Workspace& w, ws::WorkspaceCx& cx) { w.apply_disk_changes({changed}, {}, cx); });
        f.dispatcher().run_until_parked();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        f.run_background();
        f.frame();
    }
    const auto& marks = f.workspace->read(f.app).disk_marks();
    if (!marks.changed_unseen.contains(changed))
        state.SkipWithError("the changed file is not marked");
}
BENCHMARK(BM_ApplyDiskChanges)->UseManualTime()->Unit(benchmark::kMillisecond);

double peak_rss_mib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FlushWithLargeFileOpen(benchmark::State& state)
{
    const Scratch project("flush");
    std::vector<fs::path> open_files;
    {
        const std::string line = std::string(99, 'x') + "\n";
        std::string big;
        big.reserve(100u << 20);
        while (big.size() < (100u << 20))
            big += line;
        open_files.push_back(project.path / "big.txt");
        std::ofstream(open_files.back(), std::ios::binary) << big;
    }
    std::string text;
    for (int line = 0; line < 400; ++line)
        text += std::string("line ").append(std::to_string(line)) + " of a source file that an editor has open\n";
    for (int i = 1; i < 20; ++i) {
        open_files.push_back(project.path / (std::string("open").append(std::to_string(i)) + ".txt"));
        std::ofstream(open_files.back(), std::ios::binary) << text;
    }
    const auto others = project.path / "generated";
    fs::create_directories(others);
    const auto rewrite_others = [&](std::size_t round) {
        for (int i = 0; i < 1000; ++i)
            std::ofstream(others / (std::string("out").append(std::to_string(i)) + ".txt"),
                          std::ios::binary | std::ios::trunc)
                << "round " << round << " file " << i << "\n";
    };
    rewrite_others(0);

    Fixture f;
    f.open(project.path);
    f.frame();
    f.run_background();
    f.frame();
    if (!f.workspace->read(f.app).watch_state().watcher) {
        state.SkipWithError("the root is not watched");
        return;
    }
    f.open_plain_editors(open_files, 1);
    f.frame();
    f.run_background();
    f.frame();
    // Whatever opening the files set off is flushed before the runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f.workspace->update(f.app, [](ws::Workspace& w, ws::WorkspaceCx& cx) { w.flush_disk_changes(cx); });
    f.settle();
    f.frame();

    const auto peak_before = peak_rss_mib();
    std::size_t round = 0;
    for (auto _ : state) {
        rewrite_others(++round);
        // The watcher's own thread collects the events meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto started = Clock::now();
        f.workspace->update(f.app, [](ws::Workspace& w, ws::WorkspaceCx& cx) { w.flush_disk_changes(cx); });
        f.dispatcher().run_until_parked();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        f.settle();
        f.frame();
    }
    state.counters["peak_rss_growth_mib"] = peak_rss_mib() - peak_before;
    if (f.workspace->read(f.app).disk_marks().changed_unseen.empty())
        state.SkipWithError("the rewritten files are not marked");
}
BENCHMARK(BM_FlushWithLargeFileOpen)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
