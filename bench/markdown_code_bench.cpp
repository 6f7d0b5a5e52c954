// Code blocks and reference statuses of a Markdown document: re-parsing a document of 200 code
// blocks after an edit outside them (every block a cache hit) beside its first parse, the
// highlighting share of that re-parse alone, and the statuses of 100 commits in a real repository.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "markdown/code.h"
#include "markdown/parse.h"
#include "markdown/tasks/tasks.h"
#include "support/git_fixture.h"

namespace {

using orv::markdown::HighlightCache;

constexpr int block_count = 200;

std::string block_code(int n)
{
    const auto i = std::to_string(n);
    return "fn step_" + i + "(input: &[u32]) -> u32 {\n    let mut total = " + i +
           ";\n    for value in input {\n        total += value * 2;\n    }\n    total\n}";
}

std::string document(std::string_view word)
{
    std::string text = "# Notes\n\nThe " + std::string(word) + " plan.\n\n";
    for (int n = 0; n < block_count; ++n)
        text += "Step " + std::to_string(n) + ":\n\n```rust\n" + block_code(n) + "\n```\n\n";
    return text;
}

void BM_FirstParse(benchmark::State& state)
{
    const auto text = document("first");
    for (auto _ : state) {
        auto doc = orv::markdown::parse_with_roots(text, std::make_shared<HighlightCache>(), {});
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_FirstParse)->Unit(benchmark::kMillisecond);

void BM_ReparseAfterAnEditOutsideTheBlocks(benchmark::State& state)
{
    const auto cache = std::make_shared<HighlightCache>();
    const auto before = orv::markdown::parse_with_roots(document("first"), cache, {});
    const auto edited = document("second");
    for (auto _ : state) {
        auto doc = orv::markdown::parse_with_roots(edited, cache, {});
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ReparseAfterAnEditOutsideTheBlocks)->Unit(benchmark::kMillisecond);

// The highlighting share of that re-parse: one lookup per block, every one a hit.
void BM_HighlightHitsOfTheReparse(benchmark::State& state)
{
    HighlightCache cache;
    std::vector<std::string> codes;
    const std::optional<std::string> lang = "rust";
    for (int n = 0; n < block_count; ++n) {
        codes.push_back(block_code(n));
        benchmark::DoNotOptimize(orv::markdown::highlight(&cache, lang, codes.back()));
    }
    for (auto _ : state) {
        for (const auto& code : codes)
            benchmark::DoNotOptimize(orv::markdown::highlight(&cache, lang, code));
    }
}
BENCHMARK(BM_HighlightHitsOfTheReparse)->Unit(benchmark::kMicrosecond);

void BM_ResolveAllOf100Commits(benchmark::State& state)
{
    const orv::test::GitConfigScope config;
    const auto repo = orv::test::Repo::init();
    std::vector<orv::markdown::TaskRef> refs;
    for (int n = 0; n < 100; ++n)
        refs.push_back(orv::markdown::TaskRef::Commit(repo.commit_file("f.txt", std::to_string(n), "step")));
    const auto origin = repo.make_origin("main");
    for (auto _ : state) {
        auto statuses = orv::markdown::resolve_all(repo.root(), refs, orv::forge::Clis{});
        benchmark::DoNotOptimize(statuses);
    }
}
BENCHMARK(BM_ResolveAllOf100Commits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
