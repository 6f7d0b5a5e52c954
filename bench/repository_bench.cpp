// The window's repository work on large repositories:
//  - one refresh query (every git read of a refresh, the status among them) of a repository of
//    100,000 files with 1,000 changed, next to `git status --porcelain -z` in the same repository;
//  - from the last keystroke to the new gutter drawn, on a 100,000-line tracked file: the time
//    measured is everything after the 250 ms trailing delay (which runs in virtual time here):
//    the HEAD read, the line diff, the parse, applying the ranges and drawing the window. Add
//    250 ms for the figure a user sees.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.h"
#include "git/status.h"
#include "support/git_fixture.h"
#include "workspace/git_host.h"
#include "workspace/repository_state.h"

namespace fs = std::filesystem;
namespace ws = orv::workspace;
using orv::test::Repo;

namespace {

constexpr int folders = 1'000;
constexpr int files_per_folder = 100;
constexpr int changed = 1'000;

struct LargeRepository {
    orv::test::GitConfigScope config;
    Repo repo = Repo::init();

    LargeRepository()
    {
        for (int d = 0; d < folders; ++d) {
            const auto folder = repo.root() / std::string("d").append(std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < files_per_folder; ++f)
                std::ofstream(folder / std::string("f").append(std::to_string(f)).append(".txt"))
                    << "file " << d << " " << f << "\n";
        }
        repo.commit("many files");
        for (int i = 0; i < changed; ++i) {
            const auto d = (i * 7) % folders;
            std::ofstream(repo.root() / std::string("d").append(std::to_string(d)) /
                              (std::string("f").append(std::to_string(i % files_per_folder)) + ".txt"),
                          std::ios::app)
                << "changed\n";
        }
        // The index is brought up to date once, as any earlier status would have done.
        (void)repo.try_git({"status", "--porcelain"});
    }
};

LargeRepository& large_repository()
{
    static LargeRepository made;
    return made;
}

void BM_RefreshQuery(benchmark::State& state)
{
    auto& large = large_repository();
    const ws::GitTrustScope untrusted{std::nullopt, true, false};
    std::size_t changes = 0;
    for (auto _ : state) {
        const auto answer = ws::query_repository(large.repo.root(), orv::forge::Clis{}, untrusted);
        changes = answer.repo ? answer.repo->changes.size() : 0;
        benchmark::DoNotOptimize(changes);
    }
    if (changes != static_cast<std::size_t>(changed))
        state.SkipWithError("the refresh did not see every change");
}

// The status read alone, in its isolated git directory, for the share of the refresh it takes.
void BM_StatusRead(benchmark::State& state)
{
    auto& large = large_repository();
    for (auto _ : state) {
        const auto output = orv::git::run_status(large.repo.root());
        if (!output || !*output)
            state.SkipWithError("the status did not run");
        else
            benchmark::DoNotOptimize((*output)->size());
    }
}

void BM_GitStatusPorcelain(benchmark::State& state)
{
    auto& large = large_repository();
    const auto git = orv::test::real_program("git").string();
    for (auto _ : state) {
        const auto result = orv::test::run_process({git, "status", "--porcelain", "-z"}, large.repo.root());
        benchmark::DoNotOptimize(result.out.size());
        if (result.exit_code != 0)
            state.SkipWithError("git status failed");
    }
}

void BM_KeystrokeToGutter(benchmark::State& state)
{
    orv::log::target("orv::workspace").set_level(spdlog::level::off);
    orv::test::GitConfigScope config;
    const Repo repo = Repo::init();
    std::string text;
    for (int i = 0; i < 100'000; ++i)
        text += std::string("    let value_").append(std::to_string(i)) +
                std::string(" = compute(").append(std::to_string(i)) + ");\n";
    repo.commit_file("big.rs", text);
    ws::test::GitWindow window(repo.root(), {repo.root(), false, false});
    const auto editor = window.open(repo.path("big.rs"));
    std::size_t hunks_seen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto before = editor.read(window.app).diff_hunks();
        window.app.advance_clock(std::chrono::milliseconds(300));
        window.app.run_until_parked();
        state.ResumeTiming();
        // The keystroke and its scheduling, then what follows the delay.
        window.type(editor, "\n");
        window.app.advance_clock(std::chrono::milliseconds(250));
        window.app.run_until_parked();
        state.PauseTiming();
        if (editor.read(window.app).diff_hunks() != before)
            ++hunks_seen;
        state.ResumeTiming();
    }
    if (hunks_seen != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a keystroke did not change the gutter");
}

}  // namespace

BENCHMARK(BM_RefreshQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StatusRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_GitStatusPorcelain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_KeystrokeToGutter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
