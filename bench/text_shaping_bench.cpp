// Shaping lines of code that were never shaped before, as each page of a scrolled diff brings
// about ninety of them: the text system's share of such a frame. And the same ninety lines asked
// for again, as a frame that lays out and paints rows already shaped does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/platform/platform.h"
#include "framework/test_app.h"
#include "framework/text_system.h"

using namespace orv::framework;

static void BM_ShapeNewCodeLines(benchmark::State& state)
{
    TestApp app;
    auto& text = app.platform()->text_system();
    Font mono;
    mono.families = {"DejaVu Sans Mono"};
    const std::string body = "    let value = compute_total(items.iter().map(|item| item.price * item.count));";
    std::size_t serial = 0;
    for (auto _ : state) {
        for (int line = 0; line < 90; ++line) {
            const auto shown = body + " // " + std::to_string(serial++);
            // A keyword, an identifier, punctuation and the rest, as highlighted code has.
            std::vector<TextRun> runs{{4, mono, Color::rgb(0x000000)},
                                      {3, mono, Color::rgb(0x7c3aed)},
                                      {8, mono, Color::rgb(0x111111)},
                                      {shown.size() - 15, mono, Color::rgb(0x2563eb)}};
            benchmark::DoNotOptimize(text.shape_line(shown, 13, runs));
        }
        text.end_frame();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 90);
}
BENCHMARK(BM_ShapeNewCodeLines)->Unit(benchmark::kMillisecond);

static void BM_ShapeCodeLinesShapedBefore(benchmark::State& state)
{
    TestApp app;
    auto& text = app.platform()->text_system();
    Font mono;
    mono.families = {"DejaVu Sans Mono"};
    const std::string body = "    let value = compute_total(items.iter().map(|item| item.price * item.count));";
    std::vector<std::string> lines;
    for (int line = 0; line < 90; ++line)
        lines.push_back(body + " // " + std::to_string(line));
    const auto runs_of = [&](const std::string& shown) {
        return std::vector<TextRun>{{4, mono, Color::rgb(0x000000)},
                                    {3, mono, Color::rgb(0x7c3aed)},
                                    {8, mono, Color::rgb(0x111111)},
                                    {shown.size() - 15, mono, Color::rgb(0x2563eb)}};
    };
    for (const auto& shown : lines)
        text.shape_line(shown, 13, runs_of(shown));
    for (auto _ : state) {
        for (const auto& shown : lines)
            benchmark::DoNotOptimize(text.shape_line(shown, 13, runs_of(shown)));
        text.end_frame();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 90);
}
BENCHMARK(BM_ShapeCodeLinesShapedBefore)->Unit(benchmark::kMicrosecond);
