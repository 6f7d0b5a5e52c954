// One short git run through Orv's runners, beside the same git started with posix_spawn from the
// benchmark itself, its output read to the end and the child reaped: what the runner adds to a run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "git/command.h"
#include "process/process.h"
#include "support/git_fixture.h"

// Times two git commands, `--version` and `rev-parse HEAD`, each in a pair of benchmarks: one
// starts git through spawned(), the other through a runner. All four work in the root of one
// shared repository, which repo() builds on its first call, before the timed loop. A run that
// fails ends its benchmark with an error, so failed runs are not averaged in.
extern char** environ;

namespace {

const orv::test::Repo& repo()
{
    // Constructed before the repository and, since statics are destroyed in reverse order,
    // destroyed after it.
    static const orv::test::GitConfigScope scope;
    static const auto made = [] {
        auto made = orv::test::Repo::init();
        // `rev-parse HEAD` needs a commit to resolve.
        made.commit_file("README", "readme\n", "first");
        return made;
    }();
    return made;
}

// git started bare: stdout on a pipe read to the end, stderr and stdin on the null device.
int spawned(const std::string& git, std::vector<std::string> args, const std::filesystem::path& dir)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child performs these actions in the order added, so the write end must become stdout
    // before the closes below drop it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // argv only borrows the strings of git and args, which must outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(git.c_str())};
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so git must be a path. It returns its error number, with 0
    // for success.
    const int rc = ::posix_spawn(&pid, git.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string out;
    char buffer[64 * 1024];
    ssize_t n = 0;
    // Reading ends only once every write end is closed, hence the parent's close above. Draining
    // comes before waitpid because a child blocked on a full pipe would never exit.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(out);
    // An exit code of 128 is returned as 128 and death by a signal as -1, so callers need only
    // test for nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_GitVersionPosixSpawn(benchmark::State& state)
{
    const auto git = orv::test::real_program("git").string();
    const auto& made = repo();
    for (auto _ : state)
        if (spawned(git, {"--version"}, made.root()) != 0)
            return state.SkipWithError("git failed");
}

void BM_GitVersionThroughPlainRunner(benchmark::State& state)
{
    const auto& made = repo();
    for (auto _ : state) {
        // The run consumes the command, so each iteration builds a new one and its cost is timed
        // too.
        auto process = orv::git::command::command(made.root());
        process.arg("--version");
        const auto run = orv::process::output(std::move(process));
        if (!run || !run->status.success())
            return state.SkipWithError("git failed");
        benchmark::DoNotOptimize(run->out);
    }
}

void BM_RevParsePosixSpawn(benchmark::State& state)
{
    const auto git = orv::test::real_program("git").string();
    const auto& made = repo();
    for (auto _ : state)
        if (spawned(git, {"rev-parse", "HEAD"}, made.root()) != 0)
            return state.SkipWithError("git failed");
}

// The read runner: the sandbox's arguments and environment, and the deadline.
void BM_RevParseThroughReadRunner(benchmark::State& state)
{
    const auto& made = repo();
    for (auto _ : state) {
        const auto head = orv::git::run_read(made.root(), {"rev-parse", "HEAD"});
        if (!head)
            return state.SkipWithError("git failed");
        benchmark::DoNotOptimize(*head);
    }
}

}  // namespace

// Git works in a child process, whose time the benchmark's own CPU clock would miss, so wall time
// is used.
BENCHMARK(BM_GitVersionPosixSpawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GitVersionThroughPlainRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RevParsePosixSpawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RevParseThroughReadRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
