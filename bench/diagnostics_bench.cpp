// What a diagnostics run costs beside the editor: outside the run an editor paint pays three
// hook look-ups (goal at most 100 ns); inside it one probe observation (goal at most 1 us); at
// its end a 200,000-line Rust snapshot is verified against a fresh parse (goal at most 3 s).
#include <benchmark/benchmark.h>

#include "diagnostics/driver/probe.h"
#include "diagnostics/driver/verification.h"
#include "editor/element/element.h"
#include "editor/element/paint_hooks.h"
#include "framework/test_app.h"
#include "syntax/highlighter/highlighter.h"

namespace fw = orv::framework;
namespace driver = orv::diagnostics::driver;
using orv::ByteRange;

namespace {

// The rows of a full editor page: 50 rows of 20 pixels, one partly above the top.
orv::editor::LayoutSnapshot page()
{
    orv::editor::LayoutSnapshot layout;
    layout.origin = {0, 40};
    for (std::uint64_t i = 0; i < 50; ++i) {
        orv::editor::RowLayout row;
        row.line = 100 + i;
        row.start = i * 40;
        row.end = i * 40 + 39;
        row.y = static_cast<float>(i) * 20.0f - 5.0f;
        layout.rows.push_back(row);
    }
    return layout;
}

std::string rust_lines(std::size_t count)
{
    std::string text;
    text.reserve(count * 40);
    for (std::size_t i = 0; i < count / 4; ++i) {
        const auto n = std::to_string(i);
        text += "fn item" + n + "(x: u32) -> u32 {\n    let y = x + " + n + ";\n    y * 2\n}\n";
    }
    return text;
}

}  // namespace

static void BM_EditorPaintWithoutHarness(benchmark::State& state)
{
    fw::TestApp app;
    const auto layout = page();
    const orv::editor::PaintReport report{fw::EntityId{1}, 1000, 3, 4, true, true, &layout};
    for (auto _ : state) {
        orv::editor::report_paint(app, report);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EditorPaintWithoutHarness);

static void BM_EditorPaintedWithProbe(benchmark::State& state)
{
    fw::TestApp app;
    [[maybe_unused]] auto first = orv::diagnostics::install_probe(app);
    const auto layout = page();
    std::uint64_t revision = 0;
    // The ring is full after its first 256 paints: each paint after that drops the oldest.
    for (auto _ : state)
        orv::diagnostics::editor_painted(fw::EntityId{1}, ++revision, 4, true, layout, 1000, app);
    benchmark::DoNotOptimize(app.global<orv::diagnostics::Probe>().dropped_paints);
}
BENCHMARK(BM_EditorPaintedWithProbe);

static void BM_VerifyRustSnapshot(benchmark::State& state)
{
    const auto text = rust_lines(200'000);
    orv::text::Buffer buffer(text);
    auto editor = orv::syntax::highlighter::Highlighter::new_blocking(orv::syntax::LanguageId::Rust);
    while (!(editor.update(buffer) && !editor.continue_injections())) {
    }
    const auto lines = buffer.line_count();
    std::vector<driver::HighlightSample> samples;
    for (const auto line : {std::size_t{0}, lines / 2, lines - 20}) {
        const ByteRange range{buffer.line_start(line), buffer.line_start(line + 20)};
        samples.push_back({range, editor.highlights(range.start, range.end, buffer)});
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<driver::Snapshot> snapshots;
        snapshots.push_back(driver::Snapshot{buffer.fork(), samples, text,
                                             orv::syntax::highlighter::copy_tree(editor.main()->tree()),
                                             orv::syntax::LanguageId::Rust});
        state.ResumeTiming();
        const auto verified = driver::verify_snapshots(std::move(snapshots));
        if (!verified)
            state.SkipWithError(verified.error().message.c_str());
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_VerifyRustSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);
