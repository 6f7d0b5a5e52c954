// One frame of a window of about 2,000 elements with 200 text runs: build, lay out, paint
// and rasterise with the QPainter backend (what changed since the last frame: 200 texts).
#include <benchmark/benchmark.h>

#include <chrono>

#include "framework/platform/test_platform.h"
#include "framework/test_app.h"

using namespace orv::framework;

namespace {

struct Grid {
    int frame = 0;
    Div render(Window&, Context<Grid>&)
    {
        // 20 columns of 25 cells: each cell a row with a marker and a badge, then a text (200
        // cells) or a bar (300 cells): 2,000 elements in all, 200 of them text runs.
        std::vector<AnyElement> columns;
        for (int column = 0; column < 20; ++column) {
            std::vector<AnyElement> cells;
            for (int row = 0; row < 25; ++row) {
                const int cell = column * 25 + row;
                auto item = div()
                                .flex_row()
                                .gap(px(2))
                                .h(px(18))
                                .padding_x(px(2))
                                .bg(Color::rgb(0xf4f4f5))
                                .rounded(2)
                                .child(div().w(px(6)).h(px(6)).bg(Color::rgb(0x2563eb)))
                                .child(div().w(px(4)).h(px(4)).border(1, Color::rgb(0x71717a)));
                if (cell % 5 < 2)
                    cells.push_back(into_any(std::move(item).child(text("cell " + std::to_string(cell + frame % 2)))));
                else
                    cells.push_back(into_any(std::move(item).child(div().flex_1().h(px(4)).bg(Color::rgb(0xd4d4d8)))));
            }
            columns.push_back(into_any(div().flex_1().gap(px(2)).children(std::move(cells))));
        }
        return div()
            .size_full()
            .flex_row()
            .gap(px(2))
            .padding(px(4))
            .bg(Color::rgb(0xffffff))
            .text_size(px(13))
            .children(std::move(columns));
    }
};

}  // namespace

static void BM_FrameOf2000Elements(benchmark::State& state)
{
    TestApp app;
    auto grid = app.new_entity<Grid>([](auto&) { return Grid{}; });
    auto& window = app.open_test_window({1600, 900}, [&](Window&, App&) { return AnyView(grid); });
    const bool rasterise = state.range(0) != 0;
    double raster_pixels = 0;
    double raster_ms = 0;
    for (auto _ : state) {
        grid.update(app, [](Grid& g, Context<Grid>& cx) {
            ++g.frame;
            cx.notify();
        });
        window.draw();
        if (rasterise) {
            const auto& scene = window.scene();
            benchmark::DoNotOptimize(scene.size());
            const auto start = std::chrono::steady_clock::now();
            app.test_platform().rasterize(scene, window.viewport_size(), 1);
            raster_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            raster_pixels += static_cast<double>(app.test_platform().last_raster().pixels);
        }
    }
    state.counters["elements"] = static_cast<double>(window.elements().size());
    state.counters["primitives"] = static_cast<double>(window.scene().size());
    // The window's pixels that a frame rasterised, of 1,440,000.
    if (rasterise)
        state.counters["raster_px"] = benchmark::Counter(raster_pixels, benchmark::Counter::kAvgIterations);
    if (rasterise)
        state.counters["raster_ms"] = benchmark::Counter(raster_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FrameOf2000Elements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
