// From the start of a second process that names a path to the owner having that path queued:
// the whole road of a later launch (process start, endpoint read, connect, frames, answer).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "instance/instance.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn lets each child inherit
// the ORV_STUB variables set below.
extern char** environ;

namespace instance = orv::instance;

// Makes this process the owner in a private temporary folder, then repeatedly starts the stub with
// a path and waits on the owner's queue.
static void BM_SecondStartUntilQueued(benchmark::State& state)
{
    // mkdtemp overwrites the six X characters in place, so afterwards this string holds the real
    // folder name.
    std::string folder = (std::filesystem::temp_directory_path() / "orv-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path runtime = std::filesystem::path(folder) / "rt";
    (void)instance::private_dir(runtime);
    auto connection = instance::connect_with(runtime, instance::Paths{}, instance::Mode::Own, {}, 0,
                                             instance::Handed::No, std::nullopt);
    if (!connection || !std::holds_alternative<instance::Owner>(*connection)) {
        state.SkipWithError("could not become the owner");
        return;
    }
    // Refers into `connection`, so it must not be used after that variable is reassigned at the
    // end.
    auto& owner = std::get<instance::Owner>(*connection);
    owner.instance->set_executable(std::nullopt);
    ::setenv("ORV_STUB_MODE", "forward", 1);
    ::setenv("ORV_STUB_RUNTIME", runtime.c_str(), 1);
    ::unsetenv("ORV_STUB_RECORD");

    std::string program = ORV_INSTANCE_STUB;
    std::string path = folder + "/file.txt";
    // posix_spawn takes non-const pointers and a null terminator. They point into `program` and
    // `path`, which must stay unchanged while the loop runs.
    char* argv[] = {program.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        const auto queued = owner.launches.receive_for(std::chrono::seconds(10));
        // Read before waitpid, so the child's exit isn't counted; the wait then reaps it before
        // the next start.
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        ::waitpid(pid, nullptr, 0);
        if (!queued) {
            state.SkipWithError("the path was never queued");
            // Leaves the loop rather than the function, so the cleanup below still runs.
            break;
        }
        samples.push_back(elapsed.count());
        state.SetIterationTime(elapsed.count());
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        // Samples are in seconds and sorted: with 200 of them the median is index 100 and the 90th
        // percentile index 180.
        state.counters["median_ms"] = samples[samples.size() / 2] * 1000.0;
        state.counters["p90_ms"] = samples[samples.size() * 9 / 10] * 1000.0;
    }
    // Replacing the variant's value destroys the owner before its runtime folder is deleted.
    connection = instance::NoneRunning{};
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SecondStartUntilQueued)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
