// A second `orv FILE` beside a running Orv: from exec to exit, the whole forward of one launch.
// The running Orv is this build's, started with --foreground on the offscreen platform in a
// home of its own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "instance/endpoint.h"
#include "instance/folder.h"
#include "support/spawn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t start(const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts{ORV_PROGRAM};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    const auto argv = orv::test::spawn_array(texts);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    ::posix_spawn(&pid, ORV_PROGRAM, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void BM_ForwardToRunningOrv(benchmark::State& state)
{
    char pattern[] = "/tmp/orv-forward-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("ORV_RECOVERY_DIR", (home / "recovery").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(home / "a.txt") << "a\n";
    const auto runtime =
        *orv::instance::runtime_dir(home / "config" / "orv", home / "recovery", orv::instance::this_process_facts());
    const pid_t owner = start({"--foreground", home.string()});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        const auto endpoint = orv::instance::read_endpoint(runtime);
        if (endpoint && endpoint->ready)
            break;
        ::usleep(10000);
    }
    const auto file = (home / "a.txt").string();
    for (auto _ : state) {
        const pid_t pid = start({file});
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the forward failed");
    }
    ::kill(owner, SIGTERM);
    ::waitpid(owner, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
    fs::remove_all(home, ignored);
}
BENCHMARK(BM_ForwardToRunningOrv)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
