#pragma once
// Helpers for benchmarks that measure Orv against another program in the same run: starting the
// peer with its output drained through a pipe (a peer may stop early when it sees /dev/null),
// and a reporter that prints each of our benchmarks as a ratio of its peer's time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::bench {

inline bool on_path(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

namespace detail {

// Runs the program to its end; returns the bytes it wrote on standard output (kept in `output`
// when given), or none when it could not be started or failed.
inline std::optional<std::size_t> run_peer(const std::vector<std::string>& args, const std::string& stdin_path,
                                           const std::string& cwd, std::string* output)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (!stdin_path.empty())
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::size_t total = 0;
    char buffer[1 << 16];
    for (;;) {
        const auto got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
        if (output != nullptr)
            output->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // grep-like tools exit with 1 when nothing matched; that is no failure here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return total;
}

}  // namespace detail

// Runs the program to its end; returns the bytes it wrote on standard output, or none when it
// could not be started or failed.
inline std::optional<std::size_t> run_peer(const std::vector<std::string>& args, const std::string& stdin_path = {},
                                           const std::string& cwd = {})
{
    return detail::run_peer(args, stdin_path, cwd, nullptr);
}

// The same, handing back what it wrote.
inline std::optional<std::string> run_peer_output(const std::vector<std::string>& args,
                                                  const std::string& stdin_path = {}, const std::string& cwd = {})
{
    std::string output;
    if (!detail::run_peer(args, stdin_path, cwd, &output))
        return std::nullopt;
    return output;
}

// Collects the real time per iteration of every repetition and prints "ours / peer" for each pair
// named "<group>/orv.../<case>" and "<group>/<peer>/<case>": the median of the ratios of the
// repetitions taken pairwise, beside the median time of each side.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Shows only the aggregates of repeated runs, while the repetitions still reach the ratios.
    void show_aggregates_only(bool on) { m_aggregates_only = on; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const auto& run : runs) {
            const bool repetition = run.run_type == Run::RT_Iteration;
            if (repetition && !run.error_occurred && run.iterations > 0)
                m_seconds[run.benchmark_name()].push_back(run.real_accumulated_time /
                                                          static_cast<double>(run.iterations));
            if (!(m_aggregates_only && repetition && run.repetitions > 1))
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    void print_ratios(const std::string& peer) const
    {
        std::printf("\n%-44s %12s %12s %8s\n", "case", "orv ms", (peer + " ms").c_str(), "ratio");
        for (const auto& [name, seconds] : m_seconds) {
            const auto group_end = name.find('/');
            const auto variant_end = name.find('/', group_end + 1);
            if (group_end == std::string::npos || variant_end == std::string::npos)
                continue;
            if (name.compare(group_end + 1, 3, "orv") != 0)
                continue;
            const auto peer_name = name.substr(0, group_end + 1) + peer + name.substr(variant_end);
            const auto found = m_seconds.find(peer_name);
            if (found == m_seconds.end())
                continue;
            std::vector<double> ratios;
            for (std::size_t i = 0; i < std::min(seconds.size(), found->second.size()); ++i)
                ratios.push_back(seconds[i] / found->second[i]);
            std::printf("%-44s %12.2f %12.2f %7.2fx\n", name.c_str(), median(seconds) * 1e3,
                        median(found->second) * 1e3, median(ratios));
        }
    }

private:
    static double median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::ranges::sort(values);
        const auto middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::map<std::string, std::vector<double>> m_seconds;
    bool m_aggregates_only = false;
};

// Registers one benchmark measured in milliseconds of real time, as peers run in processes.
template <class F, class... Args>
void register_timed(const std::string& name, F function, Args... args)
{
    benchmark::RegisterBenchmark(name.c_str(), function, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Runs what is registered and, when the peer took part, prints "ours / peer" per case. The
// library hands a reporter no repetitions when it reports aggregates only, so that choice is taken
// out of the arguments and made by the reporter for the console instead.
inline void run_with_ratios(int& argc, char** argv, const std::string& peer, bool peer_ran)
{
    bool aggregates_only = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool flag = arg.starts_with("--benchmark_report_aggregates_only") ||
                          arg.starts_with("--benchmark_display_aggregates_only");
        if (flag) {
            const auto equals = arg.find('=');
            const auto value = equals == std::string_view::npos ? std::string_view{} : arg.substr(equals + 1);
            aggregates_only = value.empty() || value == "true" || value == "1";
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.show_aggregates_only(aggregates_only);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (peer_ran)
        reporter.print_ratios(peer);
}

}  // namespace orv::bench
