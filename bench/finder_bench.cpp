// The file finder of a workspace window over a project of 200,000 files (the index given, not
// walked), with the filters on real background threads and every frame drawn and rasterised on
// the main thread:
//   - Open: the finder's key to the end of the first frame that shows it;
//   - Type: eight characters 10 ms apart into the open finder, to the end of the frame that shows
//     the final list, the longest stretch of main-thread work without a break, and the filter's
//     own time for the final query.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions.h"
#include "base/log.h"
#include "config.h"
#include "framework/platform/test_platform.h"
#include "framework/window.h"
#include "keymap.h"
#include "loop_dispatcher.h"
#include "program_integrations.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "workspace/picker/filter.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace ws = orv::workspace;
namespace picker = orv::workspace::picker;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t file_count = 200'000;
constexpr std::string_view typed = "src3mod7";
constexpr auto keystroke_gap = std::chrono::milliseconds(10);

// Paths shaped like a source project, of many kinds of file, so that the icons take every road.
std::shared_ptr<const std::vector<std::string>> paths()
{
    // Built on the first call and shared from then on, so both benchmarks and each new index use
    // the same list.
    static const auto files = [] {
        constexpr std::array<std::string_view, 12> extensions{"rs",   "md", "cpp", "h",  "py",  "json",
                                                              "toml", "ts", "go",  "sh", "txt", "lock"};
        std::vector<std::string> list;
        list.reserve(file_count);
        // For n = 2920 this gives pkg0/src3/mod7/file2920.py, one of the paths that contain the
        // typed query's parts in order. The folders repeat after 40 * 10 * 50 = 20,000 files, so
        // each holds ten, and n in the file name keeps every path distinct.
        for (std::size_t n = 0; n < file_count; ++n)
            list.push_back("pkg" + std::to_string(n % 40) + "/src" + std::to_string(n / 40 % 10) + "/mod" +
                           std::to_string(n / 400 % 50) + "/file" + std::to_string(n) + "." +
                           std::string(extensions[n % extensions.size()]));
        return std::make_shared<const std::vector<std::string>>(std::move(list));
    }();
    return files;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Only a single character without control carries text: "s" gets a key_char, while control with
// "p" and "escape" do not.
fw::Keystroke stroke(std::string key, bool control = false)
{
    fw::Keystroke made;
    made.key = std::move(key);
    made.modifiers.control = control;
    if (!control && made.key.size() == 1)
        made.key_char = made.key;
    return made;
}

// A workspace window of the program's own over an empty folder whose index is the generated list.
struct Window {
    // The process id keeps runs at the same time apart. Windows made one after another in a run
    // reuse the path, since the destructor removes it.
    fs::path root = fs::temp_directory_path() / ("orv-finder-bench-" + std::to_string(::getpid()));
    // Borrowed, like platform and window below: the dispatcher belongs to the App once moved in,
    // so this pointer is good only as long as app is.
    orv::bench::LoopDispatcher* loop = nullptr;
    std::unique_ptr<fw::App> app;
    fw::platform::TestPlatform* platform = nullptr;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;

    Window()
    {
        orv::log::target("orv::workspace").set_level(spdlog::level::off);
        fs::create_directories(root);
        auto owned = std::make_unique<orv::bench::LoopDispatcher>();
        loop = owned.get();
        app = std::make_unique<fw::App>(std::move(owned));
        auto headless = std::make_unique<fw::platform::TestPlatform>();
        headless->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
        app->set_platform(std::move(headless));
        platform = static_cast<fw::platform::TestPlatform*>(app->platform());
        // Jobs the platform defers go to the loop's main queue, so they run inside the same turns
        // that the benchmarks time.
        platform->set_defer([this](std::function<void()> job) { loop->dispatch_main(std::move(job)); });
        app->set_key_platform(fw::KeyPlatform::Linux);
        orv::actions::register_all(app->actions());
        (void)orv::keymap::install(orv::config::Config{}, *app);
        app->set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        ws::WorkspaceServices services;
        services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
        app->set_global(std::move(services));
        fw::WindowOptions options;
        options.size = {1600, 900};
        window = &app->open_window(options, [this](fw::Window& w, fw::App& a) {
            workspace =
                a.new_entity<ws::Workspace>([&](ws::WorkspaceCx& cx) { return ws::Workspace::create(root, w, cx); });
            return fw::AnyView(*workspace);
        });
        // Startup work ends here, so that none of it falls into the first measurement.
        settle();
    }
    ~Window()
    {
        // The handle is released while the App still exists; the App itself goes after this body.
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        workspace.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void frame()
    {
        window->draw();
        platform->rasterize(window->scene(), window->viewport_size(), 1);
    }
    // Runs what is due now and draws a frame if one is wanted.
    void turn()
    {
        // Asks again with a new time after each success, because work that has just run may have
        // queued more that is already due.
        while (loop->run_due(Clock::now())) {
        }
        if (window->needs_draw())
            frame();
    }
    // Until nothing has happened for 100 ms.
    void settle()
    {
        // Only work that ran restarts the quiet period; a frame drawn alone does not.
        auto quiet_since = Clock::now();
        while (Clock::now() - quiet_since < std::chrono::milliseconds(100)) {
            const bool ran = loop->run_due(Clock::now() + std::chrono::milliseconds(5)).has_value();
            if (window->needs_draw())
                frame();
            if (ran)
                quiet_since = Clock::now();
        }
    }
    void index_fresh()
    {
        // Stamped with the dispatcher's present time and renewed before every opening, so the
        // index is never older than the iteration that uses it.
        workspace->update(*app, [&](ws::Workspace& w, ws::WorkspaceCx& cx) {
            w.set_project_index({paths(), cx.app().dispatcher().now()});
        });
    }
    // Null when no modal is open or the modal is of another kind. The pointer leads into an entity
    // the App holds, so callers fetch it again after each turn.
    const picker::Picker* finder() const
    {
        const auto* modal = dynamic_cast<const ws::EntityModal<picker::Picker>*>(workspace->read(*app).modal().get());
        return modal ? &modal->view().read(*app) : nullptr;
    }
    void key(fw::Keystroke keystroke) { window->dispatch_input(fw::KeyDownEvent{std::move(keystroke), false}); }
};

}  // namespace

static void BM_OpenFileFinderOf200kFiles(benchmark::State& state)
{
    Window w;
    double worst = 0;
    for (auto _ : state) {
        w.index_fresh();
        // Taken after the index is set, so the time covers the key, the work due and the frame,
        // but not the index.
        const auto pressed = Clock::now();
        w.key(stroke("p", true));
        w.turn();
        const auto shown = Clock::now() - pressed;

        // After one turn the list must already hold every file, so an opening that showed an empty
        // or partial list is an error and not a fast result.
        if (w.finder() == nullptr || w.finder()->matches().size() != file_count) {
            state.SkipWithError("the finder did not open on every file");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown).count());
        worst = std::max(worst, ms(shown));
        w.key(stroke("escape"));
        w.settle();
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_OpenFileFinderOf200kFiles)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

static void BM_TypeIntoFileFinderOf200kFiles(benchmark::State& state)
{
    Window w;
    std::vector<picker::PickerItem> rows;
    for (const auto& path : *paths())
        rows.push_back(picker::PickerItem{path});
    const std::string final_query(typed);
    // The filter's own time for the final query over every file, alone on the machine's threads.
    const auto alone_start = Clock::now();
    // Serves twice: its duration is the filter_alone_ms counter, and its result is what the finder
    // must show for the final query.
    const auto expected = picker::filter_items(rows, final_query);
    const auto filter_alone = Clock::now() - alone_start;
    double longest = 0, latency = 0, worst_latency = 0;
    for (auto _ : state) {
        w.index_fresh();
        w.key(stroke("p", true));
        // Opening is finished before the first key, so its cost stays out of the typing figures.
        w.settle();
        if (w.finder() == nullptr) {
            state.SkipWithError("the finder did not open");
            return;
        }
        std::size_t next_key = 0;
        // The planned time of the next key, moved on by a fixed gap whatever the delay. If a turn
        // lasts until 25 ms, the keys planned for 10 and 20 ms go out on the next passes without a
        // further wait.
        auto key_at = Clock::now();
        Clock::time_point last_key{};
        std::optional<Clock::time_point> final_shown;
        Clock::duration worst{};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!final_shown && Clock::now() < deadline) {
            // While keys remain, the limit is the next key's time; after the last one, short 2 ms
            // steps keep checking for the final list.
            const auto woke =
                w.loop->run_due(next_key < typed.size() ? key_at : Clock::now() + std::chrono::milliseconds(2));
            // Uses the time run_due gives when it ran something, else the present, so idle waiting
            // does not count as main-thread work.
            const auto busy_start = woke.value_or(Clock::now());
            if (next_key < typed.size() && busy_start >= key_at) {
                w.key(stroke(std::string(1, typed[next_key])));
                last_key = Clock::now();
                key_at += keystroke_gap;
                ++next_key;
            }
            w.turn();
            const auto done = Clock::now();
            // One stretch holds the work run_due did, the key if one was sent, and the turn with
            // its frame.
            worst = std::max(worst, done - busy_start);
            const auto* shown = w.finder();
            // All keys must be sent, the query complete, the list equal to the expected one and no
            // frame still wanted; an older query's list therefore cannot end the wait. The time
            // was read before this comparison, so the successful one adds nothing to the latency.
            if (next_key == typed.size() && shown != nullptr && shown->query(*w.app) == final_query &&
                shown->matches() == expected && !w.window->needs_draw())
                final_shown = done;
        }
        if (!final_shown) {
            state.SkipWithError("the final list never showed");
            return;
        }
        // Counted from the moment the last key's dispatch returned; the dispatch itself shows up
        // only in the longest stretch.
        latency = ms(*final_shown - last_key);
        state.SetIterationTime(latency / 1000);
        worst_latency = std::max(worst_latency, latency);
        longest = std::max(longest, ms(worst));
        w.key(stroke("escape"));
        w.settle();
    }
    // This and the next counter are the worst over all iterations, while the manual time reports
    // each iteration's latency for averaging.
    state.counters["longest_main_ms"] = longest;
    state.counters["worst_final_after_last_key_ms"] = worst_latency;
    state.counters["filter_alone_ms"] = ms(filter_alone);
    state.counters["matches"] = static_cast<double>(expected.size());
}
BENCHMARK(BM_TypeIntoFileFinderOf200kFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
