// Gathering the rows of the worktrees view for a repository of 20 worktrees without a code host,
// beside a shell script that runs the same git commands one after another. The script's commands
// are those a gathering ran, recorded once its per-worktree status set-up was in place.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forge/forge.h"
#include "support/git_fixture.h"
#include "twenty_worktrees.h"
#include "workspace/worktrees/gather.h"

namespace worktrees = orv::workspace::worktrees;
using orv::test::Repo;

namespace {

using orv::bench::worktree_count;

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct TwentyWorktrees : orv::bench::WorktreeRepo {
    orv::test::TempDir scratch;
    std::filesystem::path script;
    std::size_t commands = 0;

    TwentyWorktrees()
    {
        const orv::test::ProcessRecorder recorder;
        (void)gather();
        recorder.clear();
        (void)gather();
        const auto git = orv::test::real_program("git").string();
        std::string text = "set -e\n";
        for (const auto& run : recorder.invocations("git")) {
            text.append("cd ").append(quoted(run.dir.string())).append("\n").append(quoted(git));
            for (const auto& arg : run.args)
                text.append(" ").append(quoted(arg));
            // Failures (no upstream) are part of the work, as they are in a gathering.
            text += " >/dev/null 2>&1 </dev/null || :\n";
            ++commands;
        }
        script = scratch.write("gather.sh", text);
    }

    orv::Result<std::vector<worktrees::WorktreeInfo>> gather() const
    {
        return worktrees::gather(repo.root(), repo.root(), orv::forge::Clis{}, false);
    }
};

TwentyWorktrees& twenty()
{
    static TwentyWorktrees made;
    return made;
}

void BM_GatherTwentyWorktrees(benchmark::State& state)
{
    auto& repo = twenty();
    // The status set-up of each worktree is made once and kept; the script replays the runs of
    // a gathering that found it in place.
    (void)repo.gather();
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto gathered = repo.gather();
        rows = gathered ? gathered->size() : 0;
        benchmark::DoNotOptimize(rows);
    }
    if (rows != worktree_count)
        state.SkipWithError("the gathering missed worktrees");
}

void BM_ShellScriptOfTheSameCommands(benchmark::State& state)
{
    auto& repo = twenty();
    int exit_code = 0;
    for (auto _ : state)
        exit_code = orv::test::run_process({"sh", repo.script.string()}, repo.scratch.path()).exit_code;
    state.counters["commands"] = static_cast<double>(repo.commands);
    if (exit_code != 0 || repo.commands == 0)
        state.SkipWithError("the script failed");
}

}  // namespace

BENCHMARK(BM_GatherTwentyWorktrees)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ShellScriptOfTheSameCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
