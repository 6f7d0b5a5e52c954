// Reading the Zemlang case manifests the program carries, as the visible run does once at its
// start, and the generated family of method definitions beside them.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "zemlang_cases/zemlang_cases.h"

namespace {

using namespace orv::zemlang_cases;

void BM_ReadEmbeddedManifests(benchmark::State& state)
{
    ::unsetenv(cases_variable);
    std::size_t bytes = 0;
    for (const auto& manifest : embedded())
        bytes += manifest.text.size();
    for (auto _ : state) {
        auto manifest = cases();
        if (!manifest)
            state.SkipWithError(manifest.error().message.c_str());
        benchmark::DoNotOptimize(manifest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadEmbeddedManifests)->Unit(benchmark::kMillisecond);

void BM_GeneratedCases(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(generated_cases());
}
BENCHMARK(BM_GeneratedCases)->Unit(benchmark::kMillisecond);

}  // namespace
