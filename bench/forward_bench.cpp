// A second `orv FILE` beside a running Orv: from exec to the frame of the running window that
// shows the file, the wait of one launch as the user sees it. The command's own exit comes
// earlier (it returns once the request is handed over) and is given as exit_ms.
//
// Each repetition starts this build's Orv with --foreground on the offscreen platform, in a home
// of its own, on a project folder without the file open; it reports through ORV_TEST_FIRST_FRAME
// when its window first shows a file's text, which is the forwarded file. Once that Orv is ready
// and idle, `orv FILE` is started and the time runs until that report is on disk. Every Orv
// started here is ended at the end of its repetition, also when the repetition fails.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "instance/endpoint.h"
#include "instance/folder.h"
#include "support/spawn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
    if (::posix_spawn(&pid, ORV_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Asks the process to end, and kills it when it has not within five seconds.
void end_process(pid_t pid, bool child)
{
    if (!alive(pid))
        return;
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        if (child ? ::waitpid(pid, nullptr, WNOHANG) == pid : !alive(pid))
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    if (child)
        ::waitpid(pid, nullptr, 0);
}

// The user and system time the process has used, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    }
    return ticks;
}

// The processes other than this one whose environment holds the entry, as the Orvs started with
// a home's variables carry them, a detached one in a session of its own as well.
std::vector<pid_t> processes_with(const std::string& entry)
{
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const auto name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid())
            continue;
        std::ifstream file(process.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(file, variable, '\0');) {
            if (variable == entry) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

// A running Orv on a project folder in a temporary home, with the file to forward beside it.
class RunningOrv {
public:
    RunningOrv()
    {
        char pattern[] = "/tmp/orv-forward-XXXXXX";
        m_home = ::mkdtemp(pattern);
        fs::create_directories(m_home / "project");
        fs::create_directories(m_home / "runtime");
        fs::permissions(m_home / "runtime", fs::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_home / "state").c_str(), 1);
        ::setenv("ORV_RECOVERY_DIR", (m_home / "recovery").c_str(), 1);
        ::setenv("ORV_TEST_RUNTIME_HOME", (m_home / "runtime").c_str(), 1);
        ::setenv("ORV_TEST_FIRST_FRAME", report().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::ofstream(file()) << "int main(void)\n{\n    return 0;\n}\n";
        if (auto runtime = orv::instance::runtime_dir(m_home / "config" / "orv", m_home / "recovery",
                                                      orv::instance::this_process_facts()))
            m_runtime = *runtime;
        m_owner = start({"--foreground", (m_home / "project").string()});
    }

    ~RunningOrv()
    {
        end_process(m_owner, true);
        // A forward that found no Orv starts a detached one of its own.
        for (const pid_t other : processes_with("XDG_CONFIG_HOME=" + (m_home / "config").string()))
            end_process(other, false);
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    RunningOrv(const RunningOrv&) = delete;
    RunningOrv& operator=(const RunningOrv&) = delete;

    // Waits until it takes requests and has gone idle after its start.
    bool ready() const
    {
        const auto until = Clock::now() + std::chrono::seconds(60);
        bool taking = false;
        while (!taking && Clock::now() < until && alive(m_owner)) {
            const auto endpoint = orv::instance::read_endpoint(m_runtime);
            taking = endpoint && endpoint->ready;
            if (!taking)
                ::usleep(10000);
        }
        if (!taking)
            return false;
        for (long before = cpu_ticks(m_owner); Clock::now() < until;) {
            ::usleep(200000);
            const long now = cpu_ticks(m_owner);
            if (now == before)
                return true;
            before = now;
        }
        return false;
    }

    fs::path file() const { return m_home / "project" / "main.c"; }
    fs::path report() const { return m_home / "shown.json"; }

private:
    fs::path m_home;
    fs::path m_runtime;
    pid_t m_owner = -1;
};

void BM_ForwardToRunningOrv(benchmark::State& state)
{
    double exit_ms = 0;
    for (auto _ : state) {
        RunningOrv running;
        if (!running.ready()) {
            state.SkipWithError("the running Orv did not get ready and idle");
            return;
        }
        const auto began = Clock::now();
        const pid_t forward = start({running.file().string()});
        if (forward < 0) {
            state.SkipWithError("the forward could not be started");
            return;
        }
        std::optional<Clock::time_point> exited;
        std::optional<Clock::time_point> shown;
        int status = 0;
        const auto until = began + std::chrono::seconds(30);
        while ((!exited || !shown) && Clock::now() < until) {
            if (!exited && ::waitpid(forward, &status, WNOHANG) == forward)
                exited = Clock::now();
            if (!shown && fs::exists(running.report()))
                shown = Clock::now();
            if (!exited || !shown)
                ::usleep(200);
        }
        if (!exited) {
            end_process(forward, true);
            state.SkipWithError("the forward did not end within 30 seconds");
            return;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the forward failed");
            return;
        }
        if (!shown) {
            state.SkipWithError("the running window did not show the file within 30 seconds");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*shown - began).count());
        exit_ms += ms(*exited - began);
    }
    state.counters["exit_ms"] =
        exit_ms / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_ForwardToRunningOrv)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
