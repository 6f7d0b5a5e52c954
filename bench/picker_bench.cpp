// The picker over 500,000 real paths (a listing of the machine's own folders, ORV_BENCH_ROOT,
// default /, repeated when shorter), typed into quickly: eight characters 20 ms apart through the
// window's real key dispatch, with the filters on background threads and every frame drawn and
// rasterised on the main thread. Reports the longest stretch of main-thread work without a break
// (a job or a frame), how long after the last keystroke the final list was on screen, and the
// filter's own time for the final query. Also one frame of the key-binding tab scrolled by a row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "actions.h"
#include "config.h"
#include "framework/platform/test_platform.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "loop_dispatcher.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "workspace/keymap_view/keymap_view.h"
#include "workspace/pane/pane.h"
#include "workspace/picker/picker.h"

namespace fw = orv::framework;
namespace fs = std::filesystem;
namespace picker = orv::workspace::picker;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the picker and the key-binding tab through headless windows. The picker benchmark first
// runs the filter by itself, and that result later tells when the list on screen is the final one.
// It then plays the main loop by hand: each turn runs due jobs, sends at most one key, runs what
// has become due and draws if needed. The longest turn and the delay after the last key come from
// those turns, while setup and the first frame stay out of both counters.
constexpr std::size_t item_count = 500'000;
constexpr std::string_view typed = "localbin";
constexpr auto keystroke_gap = std::chrono::milliseconds(20);

// The list is built on the first call and shared afterwards, so the walk over the disk happens
// once per process.
std::shared_ptr<const std::vector<picker::PickerItem>> paths()
{
    static const auto items = [] {
        const char* root = std::getenv("ORV_BENCH_ROOT");
        std::vector<picker::PickerItem> list;
        std::error_code error;
        auto it = fs::recursive_directory_iterator(root != nullptr ? root : "/",
                                                   fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator() && list.size() < item_count; it.increment(error)) {
            const auto& path = it->path();
            // These folders are neither listed nor entered: disable_recursion_pending stops the
            // descent, and continue still advances the iterator. The comparison is with the full
            // path, so a folder named dev deeper down is kept.
            if (path == "/proc" || path == "/sys" || path == "/dev") {
                it.disable_recursion_pending();
                continue;
            }
            list.push_back(picker::PickerItem{path.string()});
        }
        // Reads from the list while it grows. With 200,000 real paths, i = 0 fills place 200,000,
        // and i = 200,000 later copies that copy, so the listing repeats in order. An empty list
        // is left empty, as there is nothing to repeat.
        for (std::size_t i = 0; !list.empty() && list.size() < item_count; ++i)
            list.push_back(list[i]);
        return std::make_shared<const std::vector<picker::PickerItem>>(std::move(list));
    }();
    return items;
}

// The picker is optional because creating it takes the window, and the window is opened with this
// host as its view; until then the host renders an empty root.
struct PickerHost {
    std::optional<fw::Entity<picker::Picker>> picker;
    fw::Div render(fw::Window&, fw::Context<PickerHost>&)
    {
        auto root = fw::div().size_full().flex_col().items(fw::Align::Center);
        if (picker)
            std::move(root).child_view(*picker);
        return root;
    }
};

void install(fw::App& app)
{
    app.set_key_platform(fw::KeyPlatform::Linux);
    orv::actions::register_all(app.actions());
    (void)orv::keymap::install(orv::config::Config{}, app);
    app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

static void BM_TypeIntoPickerOf500kPaths(benchmark::State& state)
{
    const auto items = paths();
    const auto final_query = std::string(typed);
    // The filter's own time for the final query, alone on the machine's threads.
    const auto alone_start = Clock::now();
    // Serves twice: its duration is the filter_alone_ms counter, and its matches are what the
    // picker has to show before the typing loop ends.
    const auto expected = picker::filter_items(*items, final_query);
    const auto filter_alone = Clock::now() - alone_start;

    double longest = 0, latency = 0;
    for (auto _ : state) {
        auto owned = std::make_unique<orv::bench::LoopDispatcher>();
        // The app takes ownership of the dispatcher on the next line; this reference stays usable
        // for as long as the app lives.
        auto& loop = *owned;
        fw::App app(std::move(owned));
        auto headless = std::make_unique<fw::platform::TestPlatform>();
        headless->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
        app.set_platform(std::move(headless));
        install(app);
        auto* platform = static_cast<fw::platform::TestPlatform*>(app.platform());
        // Work the platform defers goes through the same loop, so it is run and timed with the
        // other main-thread jobs.
        platform->set_defer([&loop](std::function<void()> job) { loop.dispatch_main(std::move(job)); });
        auto host = app.new_entity<PickerHost>([](auto&) { return PickerHost{}; });
        fw::WindowOptions options;
        options.size = {1200, 800};
        auto& window = app.open_window(options, [&](fw::Window&, fw::App&) { return fw::AnyView(host); });
        host.update(app, [&](PickerHost& state_, fw::Context<PickerHost>& cx) {
            state_.picker = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& picker_cx) {
                return picker::Picker::create(
                    "Search files by name", std::vector<picker::PickerItem>(*items),
                    [](std::size_t, picker::Split, const std::string&, fw::Window&, fw::App&) {}, window, picker_cx);
            });
            cx.notify();
        });
        const auto shown = *host.read(app).picker;
        window.focus(shown.read(app).query_focus_handle(app));
        const auto frame = [&] {
            window.draw();
            platform->rasterize(window.scene(), window.viewport_size(), 1);
        };
        // Draws once before typing starts, so the cost of the first frame does not count as the
        // longest stretch.
        frame();

        std::size_t next_key = 0;
        auto key_at = Clock::now();
        Clock::time_point last_key{};
        std::optional<Clock::time_point> final_shown;
        Clock::duration worst{};
        // If the final list is not up within 30 s the loop ends with final_shown empty, and the
        // latency is reported as -1.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!final_shown && Clock::now() < deadline) {
            // While keys remain, the time passed is when the next one is due; after the last it is
            // 5 ms ahead, so the deadline is checked again regularly.
            const auto woke =
                loop.run_due(next_key < typed.size() ? key_at : Clock::now() + std::chrono::milliseconds(5));
            const auto busy_start = woke.value_or(Clock::now());
            if (next_key < typed.size() && busy_start >= key_at) {
                fw::Keystroke stroke;
                stroke.key = std::string(1, typed[next_key]);
                stroke.key_char = stroke.key;
                window.dispatch_input(fw::KeyDownEvent{stroke, false});
                last_key = Clock::now();
                // Advances from the planned time and not from now, so a slow turn does not stretch
                // the schedule: the eight keys fall due at 0, 20 and so on up to 140 ms. Keys that
                // became overdue go out one per turn.
                key_at += keystroke_gap;
                ++next_key;
            }
            while (loop.run_due(Clock::now())) {
            }
            if (window.needs_draw())
                frame();
            const auto done = Clock::now();
            // The stretch covers the whole turn from busy_start: the key, the jobs drained after
            // it and the frame count together.
            worst = std::max(worst, done - busy_start);
            const auto& now_shown = shown.read(app);
            // All four conditions are needed: a list for a shorter prefix may still be showing
            // after the last key, and matching results count as shown only once no draw is
            // pending.
            if (next_key == typed.size() && now_shown.query(app) == final_query && now_shown.matches() == expected &&
                !window.needs_draw())
                final_shown = done;
        }
        longest = std::max(longest, ms(worst));
        latency = final_shown ? ms(*final_shown - last_key) : -1;
        host.update(app, [](PickerHost& h, auto&) { h.picker.reset(); });
    }
    state.counters["longest_main_ms"] = longest;
    state.counters["final_after_last_key_ms"] = latency;
    state.counters["filter_alone_ms"] = ms(filter_alone);
    state.counters["matches"] = static_cast<double>(expected.size());
}
BENCHMARK(BM_TypeIntoPickerOf500kPaths)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Draws the tab in a real pane, with pending jobs run before the loop so that they do not fall
// into the first measured frame.
static void BM_KeymapTabFrame(benchmark::State& state)
{
    fw::TestApp app;
    install(app);
    app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    fw::WindowOptions options;
    options.size = {1200, 800};
    std::optional<fw::Entity<orv::workspace::pane::Pane>> pane;
    auto& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
        pane = a.new_entity<orv::workspace::pane::Pane>([&](auto&) { return orv::workspace::pane::Pane(w); });
        return fw::AnyView(*pane);
    });
    auto view = app.new_entity<orv::workspace::KeymapView>(
        [&](auto& cx) { return orv::workspace::KeymapView::create(window, cx); });
    pane->update(app, [&](orv::workspace::pane::Pane& p, auto& cx) {
        p.add_item(orv::workspace::pane::ItemView::create(
                       orv::workspace::pane::Item::of(orv::workspace::pane::ItemKind::KeymapView, view)),
                   orv::workspace::pane::Focus::Yes, cx);
    });
    app.run_until_parked();
    // Each frame one row further down the list, back to the top every 100 rows.
    const auto scroll = view.read(app).scroll_handle();
    std::size_t step = 0;
    for (auto _ : state) {
        // The step is raised first, so the offsets run from 1 to 99 rows and then 0. The offset is
        // written directly into the scroll handle, and the refresh below asks for a new frame.
        scroll->offset.y = orv::workspace::keymap_row_height * static_cast<float>(++step % 100);
        window.refresh();
        window.draw();
        app.test_platform().rasterize(window.scene(), window.viewport_size(), 1);
    }
}
BENCHMARK(BM_KeymapTabFrame)->Unit(benchmark::kMillisecond);
