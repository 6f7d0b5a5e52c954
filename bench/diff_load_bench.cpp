// Loading the uncommitted changes of a repository for review: 2,000 changed files and 100,000
// changed lines, beside git's own "diff" of the same change in the same run. The load of the
// first frame (everything but highlights, the diff parsed while git writes it) aims at 1.1 times
// git's time; the steps are timed apart: parsing, fingerprints, hunk keys, and the highlights that
// follow the first frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "changed_repo.h"
#include "diff_view/load.h"
#include "git/diff.h"
#include "git/repository.h"
#include "review/progress.h"

namespace diff_view = orv::diff_view;
namespace progress = orv::review::progress;

namespace {

constexpr int changed_files = 2'000;
constexpr int changed_lines_per_file = 25;  // each replaced: 50 diff lines per file, 100,000 in all

const orv::test::Repo& repo() { return orv::bench::changed_repo<changed_files, changed_lines_per_file>(); }

const std::string& diff_text()
{
    static const auto text = *orv::git::unified_diff(repo().root(), "HEAD", std::nullopt, 3);
    return text;
}

void BM_GitDiff(benchmark::State& state) { orv::bench::time_git_diff(state, repo().root()); }
BENCHMARK(BM_GitDiff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFirstFrame(benchmark::State& state)
{
    const auto& root = repo().root();
    for (auto _ : state) {
        auto loaded = diff_view::load_plain(root, diff_view::source::Uncommitted{}, {});
        if (!loaded || loaded->files.size() != changed_files) {
            state.SkipWithError(loaded ? "unexpected files" : loaded.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepParse(benchmark::State& state)
{
    const auto& text = diff_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(orv::git::diff::parse_unified(text));
}
BENCHMARK(BM_StepParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepHunkKeys(benchmark::State& state)
{
    const auto files = orv::git::diff::parse_unified(diff_text());
    for (auto _ : state) {
        std::size_t count = 0;
        for (const auto& file : files) {
            const auto path = progress::display_path(file);
            for (const auto& hunk : file.hunks) {
                benchmark::DoNotOptimize(progress::hunk_key_at(path, hunk.lines, hunk.old_start));
                ++count;
            }
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_StepHunkKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepFingerprints(benchmark::State& state)
{
    const auto& text = diff_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(progress::digest(text));
}
BENCHMARK(BM_StepFingerprints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepHighlights(benchmark::State& state)
{
    auto plain = diff_view::load_plain(repo().root(), diff_view::source::Uncommitted{}, {});
    if (!plain) {
        state.SkipWithError(plain.error().message.c_str());
        return;
    }
    const auto hunks = diff_view::hunk_count(*plain);
    for (auto _ : state) {
        auto copy = *plain;
        diff_view::highlight(copy, 0, hunks);
        benchmark::DoNotOptimize(copy.highlights);
    }
}
BENCHMARK(BM_StepHighlights)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadWhole(benchmark::State& state)
{
    const auto& root = repo().root();
    for (auto _ : state)
        benchmark::DoNotOptimize(diff_view::load(root, diff_view::source::Uncommitted{}, {}));
}
BENCHMARK(BM_LoadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
