// Tracing off must cost a traced site one relaxed load: compare a span with an empty loop body.
#include <benchmark/benchmark.h>

#include "diagnostics/trace.h"

namespace trace = orv::diagnostics::trace;

static void BM_EmptyLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::ClobberMemory();
}
BENCHMARK(BM_EmptyLoop);

static void BM_SpanTracingOff(benchmark::State& state)
{
    for (auto _ : state) {
        const trace::Span span("editor.after_edit", 7, 3);
        benchmark::DoNotOptimize(span);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpanTracingOff);

static void BM_StreamTracingOff(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(trace::next_stream());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StreamTracingOff);

static void BM_RecordTracingOn(benchmark::State& state)
{
    // A private collector, so that the process-wide flag stays off for the other benchmarks;
    // renewed before it fills up, since a full table takes the cheaper dropping path.
    std::optional<trace::Trace> collector;
    collector.emplace(std::vector<trace::Fixture>{}, trace::Clock::now());
    std::size_t recorded = 0;
    for (auto _ : state) {
        const auto started = trace::Clock::now();
        collector->record("editor.after_edit", 7, 3, started, trace::Clock::now() - started);
        if (++recorded == trace::max_entries) {
            state.PauseTiming();
            collector.emplace(std::vector<trace::Fixture>{}, trace::Clock::now());
            recorded = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_RecordTracingOn);
