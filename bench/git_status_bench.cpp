// Working-tree reads on large repositories:
//  - the isolated status of 100,000 tracked files with 1,000 changed, against git's own
//    "status --porcelain=v2" run alone on the same repository (goal: at most 1.2 times as long);
//  - loading the staging snapshot of a repository with 10,000 untracked files (goal: at most
//    one second), and for comparison one diff process per untracked file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "git/command.h"
#include "git/filter_attributes.h"
#include "git/staging.h"
#include "git/status.h"
#include "process/process.h"
#include "support/git_fixture.h"

namespace git = orv::git;

namespace {

const orv::test::GitConfigScope& config_scope()
{
    static const orv::test::GitConfigScope scope;
    return scope;
}

std::string file_name(int i) { return fmt::format("dir_{:03}/file_{:05}.txt", i / 1000, i); }

// Files written well before the index, so git trusts their stat data instead of reading them.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

const orv::test::Repo& large_repo()
{
    static const auto repo = [] {
        config_scope();
        auto made = orv::test::Repo::init();
        for (int i = 0; i < 100'000; ++i)
            made.write(file_name(i), fmt::format("line one of {}\nline two\n", i));
        settle();
        made.commit("tracked files");
        for (int i = 0; i < 100'000; i += 100)
            made.write(file_name(i), fmt::format("changed line of {}\nline two\n", i));
        return made;
    }();
    return repo;
}

const orv::test::Repo& untracked_repo()
{
    static const auto repo = [] {
        config_scope();
        auto made = orv::test::Repo::init();
        made.commit_file("README", "readme\n", "first");
        for (int i = 0; i < 10'000; ++i)
            made.write(fmt::format("new_{:02}/untracked_{:05}.txt", i / 500, i), fmt::format("fresh {}\n", i));
        return made;
    }();
    return repo;
}

void BM_IsolatedStatus(benchmark::State& state)
{
    const auto& repo = large_repo();
    for (auto _ : state) {
        const auto output = git::run_status(repo.root());
        if (!output || !*output) {
            state.SkipWithError("status failed or was skipped");
            return;
        }
        const auto entries = git::parse_status(**output);
        if (!entries || entries->size() != 1000) {
            state.SkipWithError("unexpected entries");
            return;
        }
        benchmark::DoNotOptimize(entries);
    }
}

void BM_PlainGitStatusV2(benchmark::State& state)
{
    const auto& repo = large_repo();
    for (auto _ : state) {
        auto process = git::command::command(repo.root());
        process.arg("status").arg("--porcelain=v2");
        const auto output = orv::process::output(std::move(process));
        if (!output || !output->status.success()) {
            state.SkipWithError("git status failed");
            return;
        }
        benchmark::DoNotOptimize(output->out);
    }
}

void BM_StagingLoadUntracked(benchmark::State& state)
{
    const auto& repo = untracked_repo();
    for (auto _ : state) {
        const auto snapshot = git::staging::Snapshot::load(repo.root());
        if (!snapshot || snapshot->unstaged.size() != 10'000) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(snapshot);
    }
}

void BM_UntrackedOneProcessPerFile(benchmark::State& state)
{
    const auto& repo = untracked_repo();
    const auto listed = repo.git({"ls-files", "--others", "--exclude-standard", "-z"});
    for (auto _ : state) {
        for (const auto path : git::nul_records(listed)) {
            auto process = git::staging::diff_command(repo.root());
            process.arg("--no-index").arg("--").arg("/dev/null").arg(std::string(path));
            const auto patch = git::staging::output(std::move(process), git::staging::ExitOne::Allowed);
            benchmark::DoNotOptimize(patch);
        }
    }
}

} // namespace

BENCHMARK(BM_IsolatedStatus)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PlainGitStatusV2)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_StagingLoadUntracked)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_UntrackedOneProcessPerFile)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
