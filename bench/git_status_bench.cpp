// Working-tree reads:
//  - the isolated status of a repository with 4,000 tracked files, 400 of them changed, and 400
//    untracked files, against git's own "status --porcelain=v2 -uall" run alone on the same
//    repository. The first call of a window (every cache dropped before each iteration, and the
//    status directories kept for reuse removed untimed, as a window's first call makes one and
//    leaves it; goal: at most 1.2 times git's time) and the calls after it (goal: at most git's
//    time) are timed apart;
//  - the same first and later calls on a repository of 10,000 tracked files, 1 % of them changed,
//    and 1,000 untracked files, each iteration alternating with git's own status on the same
//    repository, so both sides see the same load; the time is Orv's, and the counters give the
//    medians of both sides and their ratio (goal: at most 1.2 on the first call);
//  - loading the staging snapshot of a repository with 10,000 untracked files (goal: at most
//    one second), and for comparison one diff process per untracked file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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

constexpr int tracked_files = 4'000;
constexpr int changed_every = 10;
constexpr int untracked_files = 400;
constexpr std::size_t expected_entries = tracked_files / changed_every + untracked_files;

std::string file_name(int i) { return fmt::format("dir_{:02}/file_{:04}.txt", i / 100, i); }

// Files written well before the index, so git trusts their stat data instead of reading them.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

const orv::test::Repo& mixed_repo()
{
    static const auto repo = [] {
        config_scope();
        auto made = orv::test::Repo::init();
        for (int i = 0; i < tracked_files; ++i)
            made.write(file_name(i), fmt::format("line one of {}\nline two\n", i));
        settle();
        made.commit("tracked files");
        for (int i = 0; i < tracked_files; i += changed_every)
            made.write(file_name(i), fmt::format("changed line of {}\nline two\n", i));
        for (int i = 0; i < untracked_files; ++i)
            made.write(fmt::format("new_{:02}/untracked_{:04}.txt", i / 20, i), fmt::format("fresh {}\n", i));
        settle();
        // git's own status refreshes the index once, so neither side pays for that in the loop.
        made.git({"status", "--porcelain"});
        return made;
    }();
    return repo;
}

struct RepoShape {
    int tracked = 0;
    int changed_every = 0;
    int untracked = 0;
    std::size_t expected() const { return static_cast<std::size_t>(tracked / changed_every + untracked); }
};

constexpr RepoShape large_shape{10'000, 100, 1'000};

const orv::test::Repo& large_repo()
{
    static const auto repo = [] {
        config_scope();
        auto made = orv::test::Repo::init();
        for (int i = 0; i < large_shape.tracked; ++i)
            made.write(file_name(i), fmt::format("line one of {}\nline two\n", i));
        settle();
        made.commit("tracked files");
        for (int i = 0; i < large_shape.tracked; i += large_shape.changed_every)
            made.write(file_name(i), fmt::format("changed line of {}\nline two\n", i));
        for (int i = 0; i < large_shape.untracked; ++i)
            made.write(fmt::format("new_{:02}/untracked_{:04}.txt", i / 50, i), fmt::format("fresh {}\n", i));
        settle();
        made.git({"status", "--porcelain"});
        return made;
    }();
    return repo;
}

bool isolated_status(benchmark::State& state, const std::filesystem::path& root,
                     std::size_t expected = expected_entries)
{
    const auto output = git::run_status(root);
    if (!output || !*output) {
        state.SkipWithError("status failed or was skipped");
        return false;
    }
    const auto entries = git::parse_status(**output);
    if (!entries || entries->size() != expected) {
        state.SkipWithError("unexpected entries");
        return false;
    }
    benchmark::DoNotOptimize(entries);
    return true;
}

void BM_IsolatedStatusFirstCall(benchmark::State& state)
{
    const auto& repo = mixed_repo();
    for (auto _ : state) {
        state.PauseTiming();
        git::command::remove_kept_status_dirs();
        state.ResumeTiming();
        git::invalidate_status_cache(repo.root());
        if (!isolated_status(state, repo.root()))
            return;
    }
}

void BM_IsolatedStatusLaterCall(benchmark::State& state)
{
    const auto& repo = mixed_repo();
    git::invalidate_status_cache(repo.root());
    if (!isolated_status(state, repo.root()))
        return;
    for (auto _ : state)
        if (!isolated_status(state, repo.root()))
            return;
}

bool plain_git_status(benchmark::State& state, const std::filesystem::path& root)
{
    auto process = git::command::command(root);
    process.arg("status").arg("--porcelain=v2").arg("-uall");
    const auto output = orv::process::output(std::move(process));
    if (!output || !output->status.success()) {
        state.SkipWithError("git status failed");
        return false;
    }
    benchmark::DoNotOptimize(output->out);
    return true;
}

void BM_PlainGitStatusV2(benchmark::State& state)
{
    const auto& repo = mixed_repo();
    for (auto _ : state)
        if (!plain_git_status(state, repo.root()))
            return;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

template <class Work>
double seconds_of(const Work& work)
{
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class Call { First, Later };

// Orv's status and git's own, one after the other in every iteration.
void BM_StatusAgainstGit(benchmark::State& state, Call call)
{
    const auto& repo = large_repo();
    const auto root = repo.root();
    git::invalidate_status_cache(root);
    if (call == Call::Later && !isolated_status(state, root, large_shape.expected()))
        return;
    std::vector<double> orv_times;
    std::vector<double> git_times;
    for (auto _ : state) {
        const auto git_time = seconds_of([&] { return plain_git_status(state, root); });
        if (call == Call::First) {
            git::invalidate_status_cache(root);
            git::command::remove_kept_status_dirs();
        }
        const auto orv_time = seconds_of([&] { return isolated_status(state, root, large_shape.expected()); });
        if (git_time < 0 || orv_time < 0)
            return;
        state.SetIterationTime(orv_time);
        orv_times.push_back(orv_time);
        git_times.push_back(git_time);
    }
    const auto orv = median(orv_times);
    const auto git = median(git_times);
    state.counters["orv_ms"] = orv * 1e3;
    state.counters["git_ms"] = git * 1e3;
    state.counters["ratio"] = git > 0 ? orv / git : 0;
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

}  // namespace

BENCHMARK(BM_IsolatedStatusFirstCall)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_IsolatedStatusLaterCall)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PlainGitStatusV2)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StatusAgainstGit, first_call, Call::First)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_StatusAgainstGit, later_call, Call::Later)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseManualTime();
BENCHMARK(BM_StagingLoadUntracked)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_UntrackedOneProcessPerFile)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
