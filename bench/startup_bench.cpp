// From a process's start to the first frame that shows a 10,000-line file's text (or a small C
// file's), the process's resident size by then and its threads' processor time, on the display
// in DISPLAY (an Xvfb), with fresh configuration and recovery folders for every start. The program
// reports when that frame was drawn and the start-up's spans through ORV_TEST_FIRST_FRAME; the
// time counted here runs from before the exec to that report. Run under Xvfb: DISPLAY=:N.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_all(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Folder {
    fs::path path;
    Folder()
    {
        char pattern[] = "/tmp/orv-startup-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path write_fixture(const fs::path& folder)
{
    const auto file = folder / "large.rs";
    std::ofstream out(file);
    for (int line = 1; line <= 10000; ++line)
        out << "fn line_" << line << "(value: u64) -> u64 { value * " << line << " + 7 } // filler text\n";
    return file;
}

// A small C file, the usual case: it parses within one slice on the main thread.
fs::path write_small_fixture(const fs::path& folder)
{
    const auto file = folder / "small.c";
    std::ofstream out(file);
    out << "#include <stdio.h>\n\n";
    for (int f = 1; f <= 12; ++f) {
        out << "/* Sums the values past the threshold. */\n"
            << "static int sum_" << f << "(const int *values, int count, int threshold)\n{\n"
            << "    int total = 0;\n    for (int i = 0; i < count; ++i) {\n"
            << "        if (values[i] > threshold)\n            total += values[i] * " << f << ";\n    }\n"
            << "    return total;\n}\n\n";
    }
    out << "int main(void)\n{\n    int values[] = {1, 2, 3};\n    printf(\"%d\\n\", sum_1(values, 3, 1));\n"
        << "    return 0;\n}\n";
    return file;
}

// The peak and current resident size of a process, in MiB, from its status file.
std::pair<double, double> resident_mib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double peak = 0;
    double now = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            peak = std::stod(line.substr(6)) / 1024;
        else if (line.starts_with("VmRSS:"))
            now = std::stod(line.substr(6)) / 1024;
    }
    return {peak, now};
}

// The time on a processor, in ms, of a process's main thread and of all its threads still
// running, from their scheduler statistics: on a loaded machine the wall time waits for
// processors, and these tell what the start itself costs.
std::pair<double, double> cpu_ms(pid_t pid)
{
    const auto on_cpu = [](const fs::path& schedstat) {
        std::ifstream in(schedstat);
        double nanoseconds = 0;
        in >> nanoseconds;
        return nanoseconds / 1e6;
    };
    const auto tasks = fs::path("/proc") / std::to_string(pid) / "task";
    double all = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error))
        all += on_cpu(task.path() / "schedstat");
    return {on_cpu(tasks / std::to_string(pid) / "schedstat"), all};
}

// A folder the size of a home: many folders of many small files.
void fill_like_a_home(const fs::path& folder)
{
    for (int d = 0; d < 400; ++d) {
        const auto sub = folder / ("project-" + std::to_string(d)) / "src";
        fs::create_directories(sub);
        for (int f = 0; f < 250; ++f)
            std::ofstream(sub / ("file" + std::to_string(f) + ".txt")) << "x\n";
    }
}

pid_t start(const fs::path& file, const fs::path& home, const fs::path& report)
{
    const std::map<std::string, std::optional<std::string>> overrides{
        {"XDG_CONFIG_HOME", (home / "config").string()},    {"XDG_STATE_HOME", (home / "state").string()},
        {"ORV_RECOVERY_DIR", (home / "recovery").string()}, {"ORV_TEST_RUNTIME_HOME", (home / "runtime").string()},
        {"ORV_TEST_FIRST_FRAME", report.string()},          {"QT_QPA_PLATFORM", "xcb"}};
    auto environment = orv::test::environment_with(overrides);
    const auto envp = orv::test::spawn_array(environment);
    std::vector<std::string> texts{ORV_PROGRAM, "--foreground", file.string()};
    const auto argv = orv::test::spawn_array(texts);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    ::posix_spawn(&pid, ORV_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

enum class Fixture : std::uint8_t { Large, Small };

void run(benchmark::State& state, bool home_sized, Fixture fixture = Fixture::Large)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("DISPLAY is not set: run under Xvfb");
        return;
    }
    Folder fixtures;
    auto root = fixtures.path / "home";
    fs::create_directories(root);
    if (home_sized)
        fill_like_a_home(root);
    const auto file = fixture == Fixture::Small ? write_small_fixture(root) : write_fixture(root);
    std::map<std::string, double> spans;
    double reported = 0;
    std::vector<double> samples;
    double peak_mib = 0;
    double resident = 0;
    double main_cpu = 0;
    double all_cpu = 0;
    for (auto _ : state) {
        Folder home;  // fresh configuration, recovery and runtime folders
        fs::create_directories(home.path / "runtime");
        fs::permissions(home.path / "runtime", fs::perms::owner_all);
        const auto report = home.path / "first-frame.json";
        const auto began = Clock::now();
        const pid_t pid = start(file, home.path, report);
        const auto until = began + std::chrono::seconds(30);
        while (!fs::exists(report) && Clock::now() < until)
            ::usleep(200);
        const auto ended = Clock::now();
        const auto [peak, now] = resident_mib(pid);
        peak_mib += peak;
        resident += now;
        const auto [main_thread, threads] = cpu_ms(pid);
        main_cpu += main_thread;
        all_cpu += threads;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (!fs::exists(report)) {
            state.SkipWithError("no first frame within 30 seconds");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
        samples.push_back(std::chrono::duration<double, std::milli>(ended - began).count());
        const auto parsed = nlohmann::json::parse(read_all(report));
        reported += parsed["first_frame_ms"].get<double>();
        for (const auto& [stage, timing] : parsed["spans"].items()) {
            if (stage.starts_with("startup."))
                spans[stage] += timing[1].get<double>();
        }
    }
    const auto runs = static_cast<double>(state.iterations());
    if (runs == 0)
        return;
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
        state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["in_process_ms"] = reported / runs;
    state.counters["VmHWM_MiB"] = peak_mib / runs;
    state.counters["VmRSS_MiB"] = resident / runs;
    state.counters["main_cpu_ms"] = main_cpu / runs;
    state.counters["all_cpu_ms"] = all_cpu / runs;
    for (const auto& [stage, total] : spans)
        state.counters[stage.substr(std::string("startup.").size())] = total / runs;
}

void BM_StartupToFirstFrame(benchmark::State& state) { run(state, false); }
void BM_StartupToFirstFrameInAHomeSizedFolder(benchmark::State& state) { run(state, true); }
void BM_StartupToFirstFrameOfASmallFile(benchmark::State& state) { run(state, false, Fixture::Small); }
BENCHMARK(BM_StartupToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_StartupToFirstFrameInAHomeSizedFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_StartupToFirstFrameOfASmallFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
