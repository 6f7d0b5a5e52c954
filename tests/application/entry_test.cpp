#include "entry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "instance/endpoint.h"
#include "instance/folder.h"
#include "instance/open_request.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        ::usleep(10000);
    }
    return true;
}

// The program in a home of its own, its output in files.
class Orv {
public:
    Orv()
    {
        m_env["HOME"] = home().string();
        m_env["XDG_CONFIG_HOME"] = (home() / "config").string();
        m_env["XDG_STATE_HOME"] = (home() / "state").string();
        m_env["ORV_RECOVERY_DIR"] = (home() / "recovery").string();
        m_env["QT_QPA_PLATFORM"] = "offscreen";
    }
    ~Orv()
    {
        for (const auto pid : m_started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The detached owners are not our children.
        if (const auto folder = runtime(); folder) {
            if (const auto endpoint = instance::read_endpoint(*folder))
                ::kill(static_cast<pid_t>(endpoint->pid), SIGKILL);
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }
    }

    fs::path home() const { return m_dir.path(); }
    void set(const std::string& name, std::optional<std::string> value) { m_env[name] = std::move(value); }
    // The runtime folder lives in the user's real home, named after this home's folders.
    Result<fs::path> runtime() const
    {
        return instance::runtime_dir(home() / "config" / "orv", home() / "recovery", instance::this_process_facts());
    }

    pid_t start(const std::vector<std::string>& arguments)
    {
        ++m_count;
        std::vector<std::string> texts{ORV_PROGRAM};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (!m_env.contains(text.substr(0, text.find('='))))
                environment.push_back(text);
        }
        for (const auto& [name, value] : m_env) {
            if (value)
                environment.push_back(name + "=" + *value);
        }
        std::vector<char*> argv;
        for (auto& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        ::posix_spawn(&pid, ORV_PROGRAM, &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        m_started.push_back(pid);
        return pid;
    }

    // Runs to the end: the status, standard output and standard error.
    struct Ended {
        int status = -1;
        std::string out;
        std::string err;
    };
    Ended run(const std::vector<std::string>& arguments)
    {
        const pid_t pid = start(arguments);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(m_started, pid);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_all(out_path()),
                read_all(err_path())};
    }
    std::string error_output() const { return read_all(err_path()); }
    bool alive(pid_t pid) const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    fs::path out_path() const { return home() / ("out-" + std::to_string(m_count)); }
    fs::path err_path() const { return home() / ("err-" + std::to_string(m_count)); }

    test::TempDir m_dir;
    std::map<std::string, std::optional<std::string>> m_env;
    std::vector<pid_t> m_started;
    int m_count = 0;
};

TEST(Entry, OptionsThatEndTheProcess)
{
    Orv orv;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"a", "--help", "b"}, 0, std::string(entry::usage), ""},
        {{"--version", "--help"}, 0, std::string(entry::usage), ""},
        {{"-h"}, 0, std::string(entry::usage), ""},
        {{"-V"}, 0, "Orv 0.12\n", ""},
        {{"x", "--version"}, 0, "Orv 0.12\n", ""},
        {{"a", "--restore-update-session"}, 1, "", "Could not open Orv: Missing update session path\n"},
        {{"--zemlang-visible-tests", "a"}, 1, "", "visible Zemlang tests do not accept paths\n"},
        {{"--zemlang-visible-tests"}, 1, "", "--zemlang-visible-tests is not part of this build\n"},
    };
    for (const auto& c : cases) {
        const auto ended = orv.run(c.arguments);
        EXPECT_EQ(ended.status, c.status) << c.arguments.front();
        EXPECT_EQ(ended.out, c.out) << c.arguments.front();
        EXPECT_EQ(ended.err, c.err) << c.arguments.front();
    }
    orv.set("ORV_BENCHMARK_OUTPUT", "");
    const auto benchmark = orv.run({"a"});
    EXPECT_EQ(benchmark.status, 1);
    EXPECT_EQ(benchmark.err, "ORV_BENCHMARK_OUTPUT is not part of this build\n");
}

TEST(Entry, InitConfigWritesTheFileOrSaysWhyNot)
{
    Orv orv;
    const auto written = orv.run({"--init-config", "ignored"});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, (orv.home() / "config" / "orv" / "config.toml").string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(orv.home() / "config" / "orv" / "config.toml"));
    EXPECT_EQ(orv.run({"--init-config"}).out, written.out);

    // A file where the folder must go stops even a process that may write anywhere.
    std::ofstream(orv.home() / "blocked") << "";
    ::chmod((orv.home() / "blocked").c_str(), 0444);
    orv.set("XDG_CONFIG_HOME", (orv.home() / "blocked").string());
    const auto refused = orv.run({"--init-config"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_TRUE(refused.err.starts_with("could not create config: ")) << refused.err;
    EXPECT_TRUE(refused.err.ends_with("\n"));
}

TEST(Entry, AShellStartDetachesAnOwnerAndALaterStartForwardsToIt)
{
    Orv orv;
    std::ofstream(orv.home() / "a.txt") << "a\n";
    std::ofstream(orv.home() / "b.txt") << "b\n";
    orv.set("DISPLAY", std::nullopt);
    const auto detached = orv.run({(orv.home() / "a.txt").string()});
    EXPECT_EQ(detached.status, 0) << detached.err;
    ASSERT_TRUE(eventually([&] {
        const auto endpoint = instance::read_endpoint(*orv.runtime());
        return endpoint && endpoint->ready;
    }));
    const auto owner = instance::read_endpoint(*orv.runtime())->pid;
    EXPECT_EQ(read_all("/proc/" + std::to_string(owner) + "/cmdline").find("--foreground") != std::string::npos, true);
    // The detached owner's standard error goes to a private log.
    const auto log = orv.home() / "state" / "orv" / "orv.log";
    struct stat facts {};
    ASSERT_EQ(::stat(log.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);

    const auto forwarded = orv.run({(orv.home() / "b.txt").string()});
    EXPECT_EQ(forwarded.status, 0) << forwarded.err;
    EXPECT_EQ(instance::read_endpoint(*orv.runtime())->pid, owner);
}

TEST(Entry, AHandOffSuccessorHoldsTheLockAndTakesTheLaunches)
{
    Orv orv;
    const auto folder = orv.home() / "project";
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "a\n";
    const auto runtime = orv.runtime();
    ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
    // This test plays the quitting owner: it holds the lock and writes the launches it hands on.
    auto lock = instance::open_lock(*runtime, std::nullopt);
    ASSERT_TRUE(lock.has_value());
    ASSERT_EQ(instance::try_lock(lock->get()), instance::LockAttempt::Held);
    ::fcntl(lock->get(), F_SETFD, 0);
    const auto file = *runtime / "launch-handed.json";
    const std::vector<instance::OpenRequest> launches{instance::Paths{{folder.string()}},
                                                      instance::Paths{{(folder / "a.txt").string()}}};
    std::ofstream(file) << *instance::to_json(launches);

    const auto successor = orv.start({"--foreground", "--lock-fd", std::to_string(lock->get()), "--handed", "2",
                                      "--launch-from", file.string()});
    lock->reset();
    ASSERT_TRUE(eventually([&] {
        const auto endpoint = instance::read_endpoint(*runtime);
        return endpoint && endpoint->ready && endpoint->pid == static_cast<std::uint32_t>(successor);
    })) << orv.error_output();
    EXPECT_FALSE(fs::exists(file));
    auto other = instance::open_lock(*runtime, std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(instance::try_lock(other->get()), instance::LockAttempt::Busy);
    EXPECT_TRUE(orv.alive(successor));
}

TEST(Entry, AnAutotestRunSkipsTheInstance)
{
    Orv autotest;
    autotest.set("ORV_AUTOTEST", "");
    const auto testing = autotest.start({(autotest.home()).string()});
    // Its workers start once the instance is decided; an owner would have its listener by then.
    const auto threads = [&] {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(testing) + "/task", ignored))
            names.push_back(read_all(task.path() / "comm"));
        return names;
    };
    const auto has_thread = [&](const std::string& name) {
        const auto names = threads();
        return std::find(names.begin(), names.end(), name + "\n") != names.end();
    };
    ASSERT_TRUE(eventually([&] { return has_thread("orv-worker"); }));
    EXPECT_TRUE(autotest.alive(testing));
    EXPECT_FALSE(has_thread("orv-launches"));
    EXPECT_FALSE(fs::exists(instance::endpoint_path(*autotest.runtime())));
}

} // namespace
} // namespace orv
