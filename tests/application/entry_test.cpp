/*
 * Mostly runs the built program as a child process and checks what can be seen from outside: exit
 * status, output, the windows dump, the instance record and lock in the runtime folder, and thread
 * names under /proc. Orv gives each test a private home and a map of environment changes; a change
 * reaches only the starts made after it, because the child's environment is built at spawn time.
 * Starts that end by themselves go through run, while lasting ones are watched by polling with
 * eventually. SilentOwner and direct lock calls let the test process play another instance.
 * Display, BenchmarkStart and VisibleStart prepare the runs that need a real window.
 */
#include "entry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "about/about.h"
#include "base/json_name.h"
#include "instance/endpoint.h"
#include "instance/folder.h"
#include "instance/open_request.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, because iterators over a stream that failed
// to open are at their end at once. The polling tests depend on this: a dump may not exist yet,
// and a /proc entry can vanish between being listed and being read.
std::string read_all(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The condition is tried before the clock is read, so one that already holds costs no wait. After
// that it is tried about every 10 ms until 60 seconds have passed. Polling stops at the first
// true, which matters for conditions with an effect, such as a waitpid that reaps the child and
// could not succeed twice.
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

// What the program's windows show, from the file that ORV_TEST_WINDOWS names: each window's
// root and tab paths.
struct Shown {
    // Unset when the dump's root is not a string. A root that is a string but cannot be decoded
    // becomes "" instead, so the two cases compare unequal.
    std::optional<std::string> root;
    std::vector<std::string> tabs;
    // Tests compare whole vectors of Shown, so a surplus window, a surplus tab or another order
    // fails the match just as a missing path does.
    bool operator==(const Shown&) const = default;
};
std::vector<Shown> windows_in(const fs::path& dump)
{
    // The last argument turns parse exceptions off. An absent or half-written dump then yields a
    // discarded value that is not an array, the result is empty, and the caller's next poll reads
    // the file again.
    const auto parsed = nlohmann::json::parse(read_all(dump), nullptr, false);
    std::vector<Shown> out;
    if (!parsed.is_array())
        return out;
    for (const auto& window : parsed) {
        Shown shown;
        // Paths pass through name_from_json because a file name may hold bytes that are not UTF-8,
        // which a JSON string cannot carry as they are.
        if (window["root"].is_string())
            shown.root = name_from_json(window["root"].get<std::string>()).value_or("");
        for (const auto& tab : window["tabs"])
            shown.tabs.push_back(name_from_json(tab.get<std::string>()).value_or(""));
        out.push_back(std::move(shown));
    }
    return out;
}

// Shared by Orv and BenchmarkStart: the latter points ORV_CONFIG_DIR at another folder, where the
// file written by Orv's constructor would not be read.
constexpr std::string_view no_update_checks = "auto-update = false\n";

// The program in a home of its own, its output in files.
class Orv {
public:
    Orv()
    {
        // The variables that locate settings, state and recovery files all lead into the temporary
        // folder, so a start neither reads nor changes the files of the user who runs the tests.
        m_env["HOME"] = home().string();
        m_env["XDG_CONFIG_HOME"] = (home() / "config").string();
        m_env["XDG_STATE_HOME"] = (home() / "state").string();
        m_env["ORV_RECOVERY_DIR"] = (home() / "recovery").string();
        // Qt's offscreen platform needs no display server. The tests that must paint in a real
        // window replace this with xcb.
        m_env["QT_QPA_PLATFORM"] = "offscreen";
        // No start of the program in a test asks the release feed for updates.
        fs::create_directories(home() / "config" / "orv");
        std::ofstream(home() / "config" / "orv" / "config.toml") << no_update_checks;
    }
    // The order matters. Children are ended first; then the record is read, since it is where the
    // pid of a detached owner is found, and only then is the folder that holds it removed. The
    // temporary home goes last, because members are destroyed after this body, when the processes
    // using it have been sent their kill.
    ~Orv()
    {
        for (const auto pid : m_started) {
            // A child already reaped is gone, and its number may name another process by now.
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        // The detached owners are not our children.
        if (const auto folder = runtime(); folder) {
            if (const auto endpoint = instance::read_endpoint(*folder))
                ::kill(static_cast<pid_t>(endpoint->pid), SIGKILL);
            // The overload that takes an error code reports a failed removal there instead of
            // throwing out of the destructor.
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }
    }

    fs::path home() const { return m_dir.path(); }
    void set(const std::string& name, std::optional<std::string> value) { m_env[name] = std::move(value); }
    // The folder later starts run in; the test's own when unset.
    void set_folder(fs::path folder) { m_folder = std::move(folder); }
    // The runtime folder lives in the user's real home, named after this home's folders.
    Result<fs::path> runtime() const
    {
        // Worked out from the same two folders that the constructor's environment gives the child,
        // so the test can find the record and the lock without asking the program. The result can
        // be an error, which callers check or dereference as their setup allows.
        return instance::runtime_dir(home() / "config" / "orv", home() / "recovery", instance::this_process_facts());
    }

    // Starts the program and returns at once. The count goes up before the output paths are used,
    // so each start writes files of its own: the third start writes out-3 and err-3. Standard
    // input is /dev/null, so a child that reads it sees the end of input.
    pid_t start(const std::vector<std::string>& arguments)
    {
        ++m_count;
        std::vector<std::string> texts{ORV_PROGRAM};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        auto environment = test::environment_with(m_env);
        const auto argv = test::spawn_array(texts);
        const auto envp = test::spawn_array(environment);
        // These actions run in the child, in the order they are added, before the program begins.
        // The descriptors and working folder of the test process stay as they are.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (m_folder)
            ::posix_spawn_file_actions_addchdir_np(&actions, m_folder->c_str());
        pid_t pid = -1;
        ::posix_spawn(&pid, ORV_PROGRAM, &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        // Recorded so that the destructor can end the child even when a failed ASSERT leaves the
        // test early.
        m_started.push_back(pid);
        return pid;
    }

    // Runs to the end: the status, standard output and standard error.
    struct Ended {
        // The exit code, or 128 plus the signal number when a signal ended the child, as shells
        // report it: SIGKILL is 9 and gives 137. A crash therefore cannot pass for one of the
        // small codes that the tests expect.
        int status = -1;
        std::string out;
        std::string err;
    };
    // Blocks with no time limit, so it is meant for starts that end by themselves. One that keeps
    // its window open has to go through start and be polled.
    Ended run(const std::vector<std::string>& arguments)
    {
        const pid_t pid = start(arguments);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child has been reaped, so its pid no longer belongs in the list that the destructor
        // goes through.
        std::erase(m_started, pid);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_all(out_path()),
                read_all(err_path())};
    }
    // Reads the file of the newest start, even while that child is still writing. After another
    // start or run, the earlier child's text is no longer reachable through here.
    std::string error_output() const { return read_all(err_path()); }
    std::string output() const { return read_all(out_path()); }
    // True while the child runs. Asking has an effect: a child that has ended is reaped by this
    // call, after which its exit status can no longer be collected. A pid that is not a child of
    // the test gives false as well.
    bool alive(pid_t pid) const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    // Named by the current count, so the path changes with each start. Before the first one it
    // names a file that no start has written.
    fs::path out_path() const { return home() / ("out-" + std::to_string(m_count)); }
    fs::path err_path() const { return home() / ("err-" + std::to_string(m_count)); }

    test::TempDir m_dir;
    std::map<std::string, std::optional<std::string>> m_env;
    std::vector<pid_t> m_started;
    std::optional<fs::path> m_folder;
    int m_count = 0;
};

TEST(EntryArguments, OptionsAndPaths)
{
    using Parted = entry::Arguments;
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Parted> parted;  // none: refused with `refused`
        std::string refused;
    };
    // Options and paths are split into two lists that each keep their order, and the value of an
    // option such as --lock-fd stays beside it among the options. Only the first "--" is dropped:
    // "--", "-file", "--foreground", "--" leaves three paths, the last of them "--". An unknown
    // option before "--" refuses the whole line, even with a valid path ahead of it.
    const Case cases[] = {
        {{"a", "--foreground", "b"}, Parted{{"--foreground"}, {"a", "b"}}, ""},
        {{"--from-desktop", "file:///x", "--zemlang-visible-tests"},
         Parted{{"--from-desktop", "--zemlang-visible-tests"}, {"file:///x"}},
         ""},
        {{"-h", "--help", "-V", "--version", "--init-config"},
         Parted{{"-h", "--help", "-V", "--version", "--init-config"}, {}},
         ""},
        // What an Orv passes to the Orv it starts, values that look like options included.
        {{"--lock-fd", "5", "--handed", "2", "--after-exit", "7", "--launch-from", "/r/launch-x.json", "--foreground"},
         Parted{{"--lock-fd", "5", "--handed", "2", "--after-exit", "7", "--launch-from", "/r/launch-x.json",
                 "--foreground"},
                {}},
         ""},
        {{"--restore-update-session", "-s"}, Parted{{"--restore-update-session", "-s"}, {}}, ""},
        {{"a", "--restore-update-session"}, Parted{{"--restore-update-session"}, {"a"}}, ""},
        {{"--", "-file", "--foreground", "--"}, Parted{{}, {"-file", "--foreground", "--"}}, ""},
        {{"--foreground", "--", "--forground"}, Parted{{"--foreground"}, {"--forground"}}, ""},
        {{"--forground"}, std::nullopt, "unknown option '--forground'"},
        {{"a", "-x", "--", "b"}, std::nullopt, "unknown option '-x'"},
        {{"-"}, std::nullopt, "unknown option '-'"},
        {{"--version=1"}, std::nullopt, "unknown option '--version=1'"},
    };
    // The first argument labels a failure, so each case needs at least one argument.
    for (const auto& c : cases) {
        const auto parted = entry::parse_arguments(c.arguments);
        if (c.parted)
            EXPECT_EQ(parted, *c.parted) << c.arguments.front();
        else
            EXPECT_EQ(parted.error().message, c.refused) << c.arguments.front();
    }
}

TEST(Entry, OptionsThatEndTheProcess)
{
    Orv orv;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // The cases fix which answer wins when several apply. Help beats version even when it comes
    // second, and an unknown option beats help: "a -x --help" ends with 2 and puts the usage on
    // standard error instead of standard output. Status 2 is kept for a command line that does not
    // parse, while a start refused for another reason ends with 1.
    const Case cases[] = {
        {{"a", "--help", "b"}, 0, std::string(entry::usage), ""},
        {{"--version", "--help"}, 0, std::string(entry::usage), ""},
        {{"-h"}, 0, std::string(entry::usage), ""},
        {{"-V"}, 0, "Orv 0.12\n", ""},
        {{"x", "--version"}, 0, "Orv 0.12\n", ""},
        {{"a", "--restore-update-session"}, 1, "", "Could not open Orv: Missing update session path\n"},
        {{"--zemlang-visible-tests", "a"}, 1, "", "visible Zemlang tests do not accept paths\n"},
        {{"--zemlang-visible-tests"}, 1, "", "visible tests require an isolated ORV_CONFIG_DIR\n"},
        {{"--forground"}, 2, "", "orv: unknown option '--forground'\n" + std::string(entry::usage)},
        {{"a", "-x", "--help"}, 2, "", "orv: unknown option '-x'\n" + std::string(entry::usage)},
    };
    for (const auto& c : cases) {
        const auto ended = orv.run(c.arguments);
        EXPECT_EQ(ended.status, c.status) << c.arguments.front();
        EXPECT_EQ(ended.out, c.out) << c.arguments.front();
        EXPECT_EQ(ended.err, c.err) << c.arguments.front();
    }
    // The variable stays set for every later start of this object, so it comes after the loop,
    // where it would have replaced the outcomes expected there.
    orv.set("ORV_BENCHMARK_OUTPUT", "");
    const auto benchmark = orv.run({"a"});
    EXPECT_EQ(benchmark.status, 1);
    // Asked for, the benchmark is refused before anything else runs without its isolation.
    EXPECT_EQ(benchmark.err, "Could not open Orv: benchmark requires an isolated ORV_CONFIG_DIR\n");
}

TEST(Entry, AnUnknownOptionReachesNoOrvAndDashDashEndsTheOptions)
{
    Orv orv;
    // The program's dump shows resolved paths. The home is resolved before the other paths are
    // built from it, or a temporary folder behind a symbolic link would never match.
    const auto home = fs::canonical(orv.home());
    const auto project = home / "project";
    const auto elsewhere = home / "elsewhere";
    fs::create_directories(project);
    fs::create_directories(elsewhere);
    std::ofstream(project / "a.txt") << "a\n";
    std::ofstream(project / "-file") << "dash\n";
    const auto dump = home / "windows.json";
    orv.set("ORV_TEST_WINDOWS", dump.string());
    // Relative arguments are resolved against this folder, and it is also the root that the window
    // is expected to show.
    orv.set_folder(project);
    // The Orv that a shell start detaches keeps the path after "--" a path.
    const auto dashed = orv.run({"--", "-file"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    // The wait also ensures that an owner is up before the next starts, which are about what
    // reaches a running instance.
    ASSERT_TRUE(eventually([&] {
        return windows_in(dump) == std::vector<Shown>{{project.string(), {(project / "-file").string()}}};
    })) << read_all(dump);

    // A typo would have opened the folder it was typed in.
    orv.set_folder(elsewhere);
    // Typed in a folder that no window shows, so a launch that slipped through would appear as a
    // root of its own and break the exact comparison at the end.
    const auto refused = orv.run({"--forground"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "orv: unknown option '--forground'\n" + std::string(entry::usage));
    EXPECT_TRUE(refused.out.empty());

    // Launches arrive in order: once the next one shows, a forwarded typo would show too.
    orv.set_folder(project);
    const auto forwarded = orv.run({"a.txt"});
    EXPECT_EQ(forwarded.status, 0) << forwarded.err;
    // The tab from the first start stays in front and the new one follows it in the same window.
    // Both the order and the single window are part of the expectation.
    const std::vector<Shown> opened{{project.string(), {(project / "-file").string(), (project / "a.txt").string()}}};
    EXPECT_TRUE(eventually([&] { return windows_in(dump) == opened; })) << read_all(dump);
}

TEST(Entry, AForegroundStartSaysOnItsTerminalWhyAPathDidNotOpen)
{
    Orv orv;
    const auto home = fs::canonical(orv.home());
    const auto pipe = home / "pipe";
    // A named pipe exists and has a path like any file, so the refusal must come from its type and
    // not from a failed lookup.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    orv.start({"--foreground", pipe.string()});
    const auto told = "Could not open " + pipe.string() + ": not a regular file\n";
    // Searched for rather than compared with the whole output, as a lasting start may write other
    // lines around it. The test ends with the program still running, and Orv's destructor ends it.
    EXPECT_TRUE(eventually([&] { return orv.error_output().find(told) != std::string::npos; })) << orv.error_output();
}

TEST(Entry, APathThatIsNotUtf8ReachesTheRunningOrv)
{
    Orv orv;
    const auto home = fs::canonical(orv.home());
    // The byte 0xE9 announces a three-byte sequence in UTF-8, but a plain "." follows it, so the
    // name is not valid UTF-8. It must survive the argument list, the request to the running
    // instance and the dump.
    const auto file = home / "caf\xe9.txt";
    std::ofstream(file) << "latin-1 name\n";
    const auto dump = home / "windows.json";
    orv.set("ORV_TEST_WINDOWS", dump.string());
    orv.start({"--foreground", home.string()});
    // Both halves are needed. Without a ready record the next start might find nobody to forward
    // to, and the empty window is the state from which the new tab is then recognised.
    ASSERT_TRUE(eventually([&] {
        const auto endpoint = instance::read_endpoint(*orv.runtime());
        return endpoint && endpoint->ready && windows_in(dump) == std::vector<Shown>{{home.string(), {}}};
    })) << read_all(dump)
        << orv.error_output();
    const auto forwarded = orv.run({file.string()});
    EXPECT_EQ(forwarded.status, 0) << forwarded.err;
    const std::vector<Shown> opened{{home.string(), {file.string()}}};
    EXPECT_TRUE(eventually([&] { return windows_in(dump) == opened; })) << read_all(dump);
}

TEST(Entry, InitConfigWritesTheFileOrSaysWhyNot)
{
    Orv orv;
    // The constructor has already put a config.toml there, so the command must accept a file that
    // exists and still print its path. The extra argument changes nothing.
    const auto written = orv.run({"--init-config", "ignored"});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, (orv.home() / "config" / "orv" / "config.toml").string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(orv.home() / "config" / "orv" / "config.toml"));
    EXPECT_EQ(orv.run({"--init-config"}).out, written.out);

    // A file where the folder must go stops even a process that may write anywhere.
    std::ofstream(orv.home() / "blocked") << "";
    ::chmod((orv.home() / "blocked").c_str(), 0444);
    // The configuration home is now a regular file, so no folder can be created below it, whatever
    // the permissions of the user running the test.
    orv.set("XDG_CONFIG_HOME", (orv.home() / "blocked").string());
    const auto refused = orv.run({"--init-config"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.empty());
    // Only the start and the closing line break are fixed here, since the reason between them
    // comes from the failure itself.
    EXPECT_TRUE(refused.err.starts_with("could not create config: ")) << refused.err;
    EXPECT_TRUE(refused.err.ends_with("\n"));
}

TEST(Entry, AShellStartDetachesAnOwnerAndALaterStartForwardsToIt)
{
    Orv orv;
    std::ofstream(orv.home() / "a.txt") << "a\n";
    std::ofstream(orv.home() / "b.txt") << "b\n";
    // Without DISPLAY the start must still detach, because the platform chosen in the constructor
    // is offscreen.
    orv.set("DISPLAY", std::nullopt);
    const auto detached = orv.run({(orv.home() / "a.txt").string()});
    EXPECT_EQ(detached.status, 0) << detached.err;
    // The process that run waited for has ended, while the owner it left behind may still be
    // setting up. A ready record is the sign that it can be asked.
    ASSERT_TRUE(eventually([&] {
        const auto endpoint = instance::read_endpoint(*orv.runtime());
        return endpoint && endpoint->ready;
    }));
    // Kept to be compared after the second start: the same pid in the record then shows that no
    // other process took over the instance.
    const auto owner = instance::read_endpoint(*orv.runtime())->pid;
    // The kernel separates the arguments in cmdline with NUL bytes. A std::string keeps them, so
    // the search reaches past the program's name.
    EXPECT_EQ(read_all("/proc/" + std::to_string(owner) + "/cmdline").find("--foreground") != std::string::npos, true);
    // The detached owner's standard error goes to a private log.
    const auto log = orv.home() / "state" / "orv" / "orv.log";
    struct stat facts {};
    ASSERT_EQ(::stat(log.c_str(), &facts), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds.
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
    // The test now holds the lock. The next call clears close-on-exec, without which the
    // descriptor would be closed when the successor's program begins and the number passed with
    // --lock-fd would mean nothing there.
    ASSERT_EQ(instance::try_lock(lock->get()), instance::LockAttempt::Held);
    ::fcntl(lock->get(), F_SETFD, 0);
    const auto file = *runtime / "launch-handed.json";
    const std::vector<instance::OpenRequest> launches{instance::Paths{{folder.string()}},
                                                      instance::Paths{{(folder / "a.txt").string()}}};
    std::ofstream(file) << *instance::to_json(launches);

    const auto dump = orv.home() / "windows.json";
    orv.set("ORV_TEST_WINDOWS", dump.string());
    const auto successor = orv.start(
        {"--foreground", "--lock-fd", std::to_string(lock->get()), "--handed", "2", "--launch-from", file.string()});
    // Closed only after the spawn, since the child inherits the descriptor at that moment. From
    // here the successor's copy is what keeps the lock, so the Busy below cannot be caused by the
    // test's own hold.
    lock->reset();
    // The pid is compared too, so that a ready record counts only when the successor itself wrote
    // it.
    ASSERT_TRUE(eventually([&] {
        const auto endpoint = instance::read_endpoint(*runtime);
        return endpoint && endpoint->ready && endpoint->pid == static_cast<std::uint32_t>(successor);
    })) << orv.error_output();
    // The hand-off file must be gone by the time the successor calls itself ready, or its launches
    // could be taken up a second time.
    EXPECT_FALSE(fs::exists(file));
    // Opened afresh, because asking again through a descriptor that shares the holder's open file
    // would not show that the lock is taken.
    auto other = instance::open_lock(*runtime, std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(instance::try_lock(other->get()), instance::LockAttempt::Busy);
    EXPECT_TRUE(orv.alive(successor));
    // The first launch is the window's folder, the second opens in it.
    const std::vector<Shown> opened{{fs::canonical(folder).string(), {fs::canonical(folder / "a.txt").string()}}};
    EXPECT_TRUE(eventually([&] { return windows_in(dump) == opened; })) << read_all(dump);
}

TEST(Entry, ABadRuntimeFolderOpensOnItsOwn)
{
    Orv orv;
    // A runtime base that others may read is refused, not repaired.
    const auto base = orv.home() / "runtime-home";
    fs::create_directories(base / ".orv-runtime");
    ::chmod((base / ".orv-runtime").c_str(), 0755);
    orv.set("ORV_TEST_RUNTIME_HOME", base.string());
    const auto file = fs::canonical(orv.home()) / "a.txt";
    std::ofstream(file) << "a\n";
    // Neither start forwards nor detaches: each opens the file in a process of its own.
    for (const auto* name : {"first.json", "second.json"}) {
        // A dump for each start, so the second is judged by its own windows and cannot pass on
        // what the first one wrote.
        const auto dump = orv.home() / name;
        orv.set("ORV_TEST_WINDOWS", dump.string());
        const auto started = orv.start({file.string()});
        const std::vector<Shown> opened{{fs::canonical(orv.home()).string(), {file.string()}}};
        EXPECT_TRUE(eventually([&] { return windows_in(dump) == opened; })) << read_all(dump) << orv.error_output();
        // The process that was started is itself still running, which tells this outcome from both
        // a detach and a forward, where the starter exits.
        EXPECT_TRUE(orv.alive(started));
        EXPECT_NE(orv.error_output().find(
                      "Orv opens on its own: Orv runtime directory must be private to the current user\n"),
                  std::string::npos)
            << orv.error_output();
    }
    // A refused folder is left alone: not even a lock file is created in it.
    EXPECT_FALSE(fs::exists(base / ".orv-runtime" / "instance.lock"));
}

// An owner that holds the lock and names itself in the record but hangs up on every request;
// it lets go of the lock when a process other than the starter asks.
class SilentOwner {
public:
    // The steps follow what a starter does in return. The lock comes first, then a listening
    // socket, and the record last, so whoever reads the record can already connect. A failure on
    // the way leaves m_lock or m_socket invalid for ready to report instead of throwing.
    SilentOwner(const fs::path& runtime, pid_t starter) : m_starter(starter)
    {
        auto lock = instance::open_lock(runtime, std::nullopt);
        if (lock && instance::try_lock(lock->get()) == instance::LockAttempt::Held)
            m_lock = std::move(*lock);
        // A socket file left at this path would make bind fail because the address is in use, so
        // the name is unlinked before the socket is bound.
        const auto path = instance::socket_path(runtime);
        ::unlink(path.c_str());
        m_socket = files::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminating NUL. The runtime path has to be short enough to
        // fit into sun_path together with it.
        std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
        if (::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket.get(), 16) != 0)
            m_socket.reset();
        // The record names the test process and says ready, so a starter takes it for a working
        // owner and goes on to ask.
        if (!instance::publish(runtime, instance::Token{}, static_cast<std::uint32_t>(::getpid()), true))
            m_socket.reset();
        m_runtime = runtime;
    }
    // Declared after the test's Orv, this object is destroyed before it, so the record no longer
    // names the test when Orv's destructor looks for a pid to kill. A record that another process
    // has written since is left in place, and that process is still ended.
    ~SilentOwner()
    {
        join();
        // The program's clean-up ends whoever the record names, which must never be this test.
        if (const auto endpoint = instance::read_endpoint(m_runtime);
            endpoint && endpoint->pid == static_cast<std::uint32_t>(::getpid()))
            fs::remove(instance::endpoint_path(m_runtime));
    }
    bool ready() const { return m_lock.valid() && m_socket.valid(); }
    void set_starter(pid_t starter) { m_starter = starter; }
    // Answers from a thread, so the test can wait for the starter meanwhile. The poll returns at
    // least every 50 ms, which is how soon a set m_stop is noticed when no one connects.
    void serve()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd wait{m_socket.get(), POLLIN, 0};
                if (::poll(&wait, 1, 50) <= 0)
                    continue;
                // Owned by this pass of the loop: leaving the pass closes the connection with
                // nothing read or written, and that is the hang-up the starter sees.
                files::UniqueFd client(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
                // The kernel supplies the pid of the process that connected. It is what separates
                // a retry of the starter from a request by the process that the starter launches.
                ucred peer{};
                socklen_t size = sizeof peer;
                if (!client.valid() || ::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
                    continue;
                const auto now = std::chrono::steady_clock::now();
                if (peer.pid == m_starter.load()) {
                    // Set once, while m_last moves on with each request, so the pair spans the
                    // whole time the starter kept trying.
                    if (!m_first)
                        m_first = now;
                    m_last = now;
                    continue;
                }
                // The pid is noted, then the lock is released so that this process can become the
                // owner. The thread ends here, because its part is played.
                m_other = peer.pid;
                m_lock.reset();
                return;
            }
        });
    }
    // Called by the test and again by the destructor, hence the check for a joinable thread. The
    // plain members that the thread writes, m_first, m_last and m_other, may be read only after
    // this, as the join is what makes its writes visible.
    void join()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // How long the starter kept asking, from its first request to its last.
    std::chrono::steady_clock::duration asked_for() const { return m_last.value_or(*m_first) - *m_first; }
    // Must hold before asked_for is called, which dereferences the first request's time. A single
    // request gives a duration of zero.
    bool asked() const { return m_first.has_value(); }
    pid_t other() const { return m_other; }

private:
    fs::path m_runtime;
    files::UniqueFd m_lock;
    files::UniqueFd m_socket;
    // Atomic because the thread compares it with each peer while set_starter may be called from
    // the test's thread.
    std::atomic<pid_t> m_starter;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::optional<std::chrono::steady_clock::time_point> m_first;
    std::optional<std::chrono::steady_clock::time_point> m_last;
    // Zero until a process other than the starter has connected.
    pid_t m_other = 0;
};

TEST(Entry, ADesktopStartRetriesThenStartsAnOrvForItsDocuments)
{
    Orv orv;
    const auto runtime = orv.runtime();
    ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
    const auto file = fs::canonical(orv.home()) / "doc.txt";
    std::ofstream(file) << "doc\n";
    // The starter does not exist yet, so zero stands in for its pid. The lock, socket and record
    // have to be in place before it is spawned.
    SilentOwner owner(*runtime, 0);
    ASSERT_TRUE(owner.ready());
    const auto dump = orv.home() / "windows.json";
    orv.set("ORV_TEST_WINDOWS", dump.string());
    orv.set("ORV_TEST_DESKTOP_RETRY_MS", "2000");
    // The starter is known before it can ask: the owner serves only once it is set.
    const auto starter = orv.start({"--from-desktop", "file://" + file.string()});
    owner.set_starter(starter);
    owner.serve();
    // Called on the spot to collect the exit code. If the starter does not end in time, status
    // stays -1, which does not read as a normal exit, and the result is -1. The child is reaped
    // here, so the destructor's waitpid finds nothing to kill.
    const auto ended = [&] {
        int status = -1;
        eventually([&] { return ::waitpid(starter, &status, WNOHANG) == starter; });
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }();
    owner.join();
    EXPECT_EQ(ended, 0) << orv.error_output();
    // asked_for below needs at least one request, so this check ends the test before an empty time
    // could be read. The bound then leaves half a second of slack: five seconds plus two make 7000
    // ms, and 6500 is required.
    ASSERT_TRUE(owner.asked());
    // One probe gives up after the five-second lock deadline; the retries go on for two more.
    EXPECT_GT(owner.asked_for(), std::chrono::milliseconds(6500));
    ASSERT_NE(owner.other(), 0);
    // The process started for the request owns the instance and shows the document.
    EXPECT_TRUE(eventually([&] {
        // The record first named the test process. It has to name the process that asked second,
        // which shows that the process took over the lock the silent owner let go.
        const auto endpoint = instance::read_endpoint(*runtime);
        return endpoint && endpoint->ready && endpoint->pid == static_cast<std::uint32_t>(owner.other());
    }));
    const std::vector<Shown> opened{{fs::canonical(orv.home()).string(), {file.string()}}};
    EXPECT_TRUE(eventually([&] { return windows_in(dump) == opened; })) << read_all(dump);
}

TEST(Entry, ASignalToEndQuitsCleanlyAndGivesUpTheInstance)
{
    // Each signal ends its owner, so each gets a fresh program and home.
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        Orv orv;
        const auto dump = orv.home() / "windows.json";
        orv.set("ORV_TEST_WINDOWS", dump.string());
        const auto owner = orv.start({"--foreground"});
        ASSERT_TRUE(eventually([&] {
            const auto endpoint = instance::read_endpoint(*orv.runtime());
            return endpoint && endpoint->ready && endpoint->pid == static_cast<std::uint32_t>(owner);
        })) << orv.error_output();
        // The signal is held back until a window is up, so that it meets a running program and not
        // one still starting.
        ASSERT_TRUE(eventually([&] { return windows_in(dump).size() == 1; }));
        ASSERT_EQ(::kill(owner, number), 0);
        int status = 0;
        ASSERT_TRUE(eventually([&] { return ::waitpid(owner, &status, WNOHANG) == owner; }));
        // Not killed by the signal: the quit ran, with nothing unsaved to stop it.
        EXPECT_TRUE(WIFEXITED(status)) << number;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << number;
        // The lock can be taken by the test only if the ended owner no longer holds it. A living
        // owner would make this attempt Busy.
        auto lock = instance::open_lock(*orv.runtime(), std::nullopt);
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(instance::try_lock(lock->get()), instance::LockAttempt::Held) << number;
    }
}

TEST(Entry, AnAutotestRunSkipsTheInstance)
{
    Orv autotest;
    autotest.set("ORV_AUTOTEST", "");
    const auto testing = autotest.start({(autotest.home()).string()});
    // Its workers start once the instance is decided; an owner would have its listener by then.
    const auto threads = [&] {
        std::vector<std::string> names;
        // If the process has gone, the listing fails into this code and the loop has nothing to
        // walk, so the result is an empty list that the poll can try again.
        std::error_code ignored;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(testing) + "/task", ignored))
            names.push_back(read_all(task.path() / "comm"));
        return names;
    };
    const auto has_thread = [&](const std::string& name) {
        // The kernel ends the name in comm with a line break, hence the "\n" in the comparison. It
        // keeps at most 15 characters of a thread's name, and both names looked for here fit.
        const auto names = threads();
        return std::find(names.begin(), names.end(), name + "\n") != names.end();
    };
    // Waiting for the worker gives the next checks their meaning: before it appears, a missing
    // launches thread could simply be one that has not started yet.
    ASSERT_TRUE(eventually([&] { return has_thread("orv-worker"); }));
    EXPECT_TRUE(autotest.alive(testing));
    EXPECT_FALSE(has_thread("orv-launches"));
    EXPECT_FALSE(fs::exists(instance::endpoint_path(*autotest.runtime())));
}

// A private X server for the runs that need a real window; no name when Xvfb cannot start.
class Display {
public:
    Display()
    {
        // Xvfb writes the number of its display into this pipe. Both ends close on exec, so the
        // child keeps just the copy made as descriptor 3, which is the number given to -displayfd.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        // With -displayfd the server picks a free display itself, so runs side by side do not
        // compete for a fixed number.
        std::vector<std::string> texts{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"};
        const auto argv = test::spawn_array(texts);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Looked up along PATH. Where Xvfb is not installed the spawn fails, no name is set and
        // the tests that need a window skip themselves.
        const bool spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // The test's write end is closed by now, so if Xvfb dies early the read reports the end of
        // the pipe at once instead of waiting out the 30 seconds.
        std::string number;
        char got = 0;
        pollfd wait{ends[0], POLLIN, 0};
        // Read byte by byte up to the line break: "9", "9", "\n" gives the number 99 and the name
        // ":99". The limit applies to each wait for a byte, and a number without its line break is
        // not accepted.
        while (spawned && ::poll(&wait, 1, 30000) == 1 && ::read(ends[0], &got, 1) == 1 && got != '\n')
            number += got;
        ::close(ends[0]);
        // A failed spawn leaves the pid without a meaning, so it is put back to the value that the
        // destructor ignores. A server that started but sent no number keeps its pid and is still
        // stopped.
        if (!spawned)
            m_pid = -1;
        else if (got == '\n' && !number.empty())
            m_name = ":" + number;
    }
    ~Display()
    {
        // SIGTERM lets the server shut down in order, and the wait reaps it before the test goes
        // on.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::optional<std::string>& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::optional<std::string> m_name;
};

// A Rust source of about 10,000 lines that starts with a line comment.
std::string rust_fixture(std::string_view first_line = "// The benchmark's fixture, written by its test.\n")
{
    std::string text(first_line);
    // Each step is eight lines, so 1250 of them make 10000, and the first line makes 10001, the
    // count that the report must give. A replacement for the first line has to bring its own line
    // break, or the first function would be joined to it.
    for (int i = 0; i < 1250; ++i) {
        text += "pub fn step_" + std::to_string(i) + "(value: u64) -> u64 {\n";
        text += "    let doubled = value * 2; // twice\n";
        text += "    let name = \"step " + std::to_string(i) + "\";\n";
        text += "    if doubled > " + std::to_string(i) + " {\n";
        text += "        return doubled - name.len() as u64;\n";
        text += "    }\n";
        text += "    doubled\n";
        text += "}\n";
    }
    return text;
}

// A benchmark start in the program's own home: isolated folders, a report path and a fixture.
struct BenchmarkStart {
    // Has to stay the first member: the paths below are built from its home, and members are
    // initialised in the order they are declared.
    Orv orv;
    fs::path config = orv.home() / "bench-config";
    fs::path recovery = orv.home() / "bench-recovery";
    fs::path report = orv.home() / "report.json";
    fs::path fixture = orv.home() / "work" / "fixture.rs";
    fs::path windows = orv.home() / "windows.json";

    // The default fixture is a temporary string that ends with the expression creating this
    // object, so the views may be used inside the constructor but not kept in a member.
    explicit BenchmarkStart(std::string_view config_text = "hot-exit = false\n",
                            std::string_view fixture_text = rust_fixture())
    {
        fs::create_directories(config);
        fs::create_directories(recovery);
        // A private runtime folder for the toolkit, which warns on standard error without one.
        fs::create_directories(orv.home() / "runtime");
        ::chmod((orv.home() / "runtime").c_str(), 0700);
        orv.set("XDG_RUNTIME_DIR", (orv.home() / "runtime").string());
        fs::create_directories(fixture.parent_path());
        // This file stands in for the one in Orv's own configuration folder, so the line that
        // turns updates off is repeated ahead of the test's settings.
        std::ofstream(config / "config.toml") << no_update_checks << config_text;
        std::ofstream(fixture) << fixture_text;
        // Cleared in case the tests themselves run with these set, since either one makes the
        // program refuse a benchmark.
        orv.set("ORV_AUTOTEST", std::nullopt);
        orv.set("ORV_DIAGNOSTICS_OUTPUT", std::nullopt);
        orv.set("ORV_BENCHMARK_OUTPUT", report.string());
        orv.set("ORV_CONFIG_DIR", config.string());
        orv.set("ORV_RECOVERY_DIR", recovery.string());
        orv.set("ORV_BENCHMARK_SAMPLES", "5");
        orv.set("ORV_BENCHMARK_IDLE_MS", "1");
        // The file appears when windows are shown, so its absence is how the tests tell that a
        // start stopped earlier.
        orv.set("ORV_TEST_WINDOWS", windows.string());
    }
    void set(const std::string& name, std::optional<std::string> value) { orv.set(name, std::move(value)); }
    // On the real display, as the benchmark is meant to run.
    void show_on(const std::string& display)
    {
        // Replaces the offscreen platform set by Orv's constructor, so it must be called before
        // the start.
        orv.set("DISPLAY", display);
        orv.set("QT_QPA_PLATFORM", "xcb");
    }
};

TEST(Benchmark, ABadConfigurationStopsTheStartBeforeAnyWindow)
{
    struct Case {
        std::map<std::string, std::optional<std::string>> changes;
        std::string error;
    };
    const std::string refused = "Could not open Orv: ";
    // Accepted settings reach the fixture rule, which these starts, given no path, fail.
    const std::string accepted = "benchmark requires exactly one fixture file\n";
    // Each case alters an otherwise good setup, so the message can be tied to the changed setting.
    // The ranges are tried at their edges: 1000 samples is the limit and 1001 fails; 60000 ms
    // passes and 60001 fails. "-1" is refused as text before any range applies, while "+5" reads
    // as 5. Leaving both numbers unset is accepted, so defaults take their place.
    const Case cases[] = {
        {{{"ORV_AUTOTEST", ""}}, refused + "benchmark and autotest cannot run together\n"},
        {{{"ORV_CONFIG_DIR", std::nullopt}}, refused + "benchmark requires an isolated ORV_CONFIG_DIR\n"},
        {{{"ORV_CONFIG_DIR", ""}}, refused + "benchmark requires an isolated ORV_CONFIG_DIR\n"},
        {{{"ORV_CONFIG_DIR", "bench-config"}}, refused + "benchmark requires an isolated ORV_CONFIG_DIR\n"},
        {{{"ORV_RECOVERY_DIR", std::nullopt}}, refused + "benchmark requires an isolated ORV_RECOVERY_DIR\n"},
        {{{"ORV_RECOVERY_DIR", ""}}, refused + "benchmark requires an isolated ORV_RECOVERY_DIR\n"},
        {{{"ORV_RECOVERY_DIR", "bench-recovery"}}, refused + "benchmark requires an isolated ORV_RECOVERY_DIR\n"},
        {{{"ORV_BENCHMARK_SAMPLES", "0"}}, refused + "benchmark samples must be between 1 and 1000\n"},
        {{{"ORV_BENCHMARK_SAMPLES", "1001"}}, refused + "benchmark samples must be between 1 and 1000\n"},
        {{{"ORV_BENCHMARK_SAMPLES", "-1"}},
         refused + "invalid ORV_BENCHMARK_SAMPLES: '-1' is not an unsigned decimal number\n"},
        {{{"ORV_BENCHMARK_SAMPLES", ""}}, refused + "invalid ORV_BENCHMARK_SAMPLES: the value is empty\n"},
        {{{"ORV_BENCHMARK_SAMPLES", "+5"}}, accepted},
        {{{"ORV_BENCHMARK_SAMPLES", std::nullopt}, {"ORV_BENCHMARK_IDLE_MS", std::nullopt}}, accepted},
        {{{"ORV_BENCHMARK_IDLE_MS", "60000"}}, accepted},
        {{{"ORV_BENCHMARK_IDLE_MS", "60001"}}, refused + "benchmark idle time must be between 1 and 60000 ms\n"},
        {{{"ORV_BENCHMARK_IDLE_MS", "0"}}, refused + "benchmark idle time must be between 1 and 60000 ms\n"},
        // The benchmark's settings are read first; the diagnostics then refuse to run beside it.
        {{{"ORV_DIAGNOSTICS_OUTPUT", "diagnostics.json"}, {"ORV_CONFIG_DIR", std::nullopt}},
         refused + "benchmark requires an isolated ORV_CONFIG_DIR\n"},
    };
    for (const auto& c : cases) {
        BenchmarkStart start;
        // Run from the home, the relative names bench-config and bench-recovery lead to folders
        // that do exist. Their refusal is therefore about the path being relative, not about a
        // missing folder.
        start.orv.set_folder(start.orv.home());
        for (const auto& [name, value] : c.changes)
            start.set(name, value);
        const auto ended = start.orv.run({"--foreground"});
        // Taken from the first change in the map's key order, so each case needs at least one
        // change.
        const auto label = c.changes.begin()->first + "=" + c.changes.begin()->second.value_or("(unset)");
        EXPECT_EQ(ended.status, 1) << label;
        // After the warnings of the start, which tell of an ignored folder.
        EXPECT_TRUE(ended.err.ends_with(c.error)) << label << ": " << ended.err;
        EXPECT_EQ(ended.out, "") << label;
        EXPECT_FALSE(fs::exists(start.windows)) << label;
        EXPECT_FALSE(fs::exists(start.report)) << label;
    }
}

TEST(Benchmark, ItMeasuresExactlyOneFixtureFile)
{
    BenchmarkStart start;
    const auto other = start.fixture.parent_path() / "other.rs";
    std::ofstream(other) << "// other\n";
    // No path, two files, a folder and a missing file. The message is the same for all four, so
    // the count of paths is added to each failure to tell most of them apart.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {start.fixture.string(), other.string()},
        {start.fixture.parent_path().string()},
        {(start.fixture.parent_path() / "missing.rs").string()},
    };
    for (const auto& paths : refused) {
        std::vector<std::string> arguments{"--foreground"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        const auto ended = start.orv.run(arguments);
        EXPECT_EQ(ended.status, 1) << paths.size();
        // The whole error output is compared here, which holds because the rest of the setup is
        // valid and gives no warnings of its own.
        EXPECT_EQ(ended.err, "benchmark requires exactly one fixture file\n") << paths.size();
        EXPECT_FALSE(fs::exists(start.windows));
    }
    // With its one file the diagnostics are what refuses, after the benchmark's checks.
    start.set("ORV_DIAGNOSTICS_OUTPUT", (start.orv.home() / "diagnostics.json").string());
    const auto beside = start.orv.run({"--foreground", start.fixture.string()});
    EXPECT_EQ(beside.status, 1);
    EXPECT_EQ(beside.err, "diagnostics and release benchmarks cannot run together\n");
}

TEST(Benchmark, TheVisibleTestsReadOnlyTheirOwnConfiguration)
{
    BenchmarkStart start;
    // A benchmark start this bad would be refused with its own message.
    start.set("ORV_CONFIG_DIR", std::nullopt);
    // Together with the missing folder this would be enough to refuse a benchmark twice over. The
    // visible tests' message shows that their check comes before those settings are looked at.
    start.set("ORV_DIAGNOSTICS_OUTPUT", "diagnostics.json");
    const auto ended = start.orv.run({"--zemlang-visible-tests"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "visible tests require an isolated ORV_CONFIG_DIR\n");
}

// Runs a benchmark start to its end, watching that it never sets up a running instance.
Orv::Ended run_alone(BenchmarkStart& start, bool& instance_seen)
{
    const auto pid = start.orv.start({"--foreground", start.fixture.string()});
    const auto runtime = start.orv.runtime();
    int status = 0;
    // The loop lasts as long as the child and its last waitpid reaps it, leaving the status for
    // the result. It looks for both signs of an owner, the record and the launches thread, about
    // every 10 ms. The flag is only ever raised here, so the caller has to begin with false.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::error_code ignored;
        if (runtime && fs::exists(instance::endpoint_path(*runtime), ignored))
            instance_seen = true;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
            if (read_all(task.path() / "comm") == "orv-launches\n")
                instance_seen = true;
        ::usleep(10000);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), start.orv.output(),
            start.orv.error_output()};
}

TEST(Benchmark, ARealRunTypesScrollsVerifiesAndReports)
{
    const Display display;
    if (!display.name())
        GTEST_SKIP() << "Xvfb could not start";
    BenchmarkStart start;
    start.show_on(*display.name());
    bool instance_seen = false;
    const auto ended = run_alone(start, instance_seen);
    ASSERT_EQ(ended.status, 0) << ended.err;
    EXPECT_FALSE(instance_seen);
    EXPECT_EQ(ended.out, "ORV_BENCHMARK_FIRST_PAINT\n");

    const auto text = read_all(start.report);
    ASSERT_TRUE(text.ends_with("}\n")) << text;
    // The ordered variant keeps the keys as they stand in the file, so the comparison below checks
    // their order as well. The plain json type would sort them.
    const auto report = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << text;
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items())
        keys.push_back(key);
    const std::vector<std::string> expected_keys{"schema_version",
                                                 "version",
                                                 "release_build",
                                                 "idle_ms",
                                                 "post_paint_delay_ms",
                                                 "warmup_keystrokes",
                                                 "file_bytes",
                                                 "file_lines",
                                                 "requested_font_family",
                                                 "font_family",
                                                 "font_size",
                                                 "window_width",
                                                 "window_height",
                                                 "scale_factor",
                                                 "main_to_editor_paint_ms",
                                                 "file_open_to_editor_paint_ms",
                                                 "first_input_to_paint_ms",
                                                 "after_idle_input_to_paint_ms",
                                                 "steady_input_to_paint_ms",
                                                 "scroll_input_to_paint_ms",
                                                 "verified"};
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(report["schema_version"], 1);
    // The build flag checked next follows the NDEBUG of this test, so the program and its tests
    // have to be built with the same configuration.
    EXPECT_EQ(report["version"], std::string(about::version()));
#ifdef NDEBUG
    EXPECT_EQ(report["release_build"], true);
#else
    EXPECT_EQ(report["release_build"], false);
#endif
    EXPECT_EQ(report["idle_ms"], 1);
    EXPECT_EQ(report["file_bytes"], rust_fixture().size());
    // One comment line and 1250 functions of eight lines: 1 + 10000.
    EXPECT_EQ(report["file_lines"], 10001);
    // One entry for each of the five samples that BenchmarkStart asks for. The scroll series holds
    // one more.
    EXPECT_EQ(report["steady_input_to_paint_ms"].size(), 5u);
    EXPECT_EQ(report["scroll_input_to_paint_ms"].size(), 6u);
    EXPECT_EQ(report["verified"], true);
    EXPECT_TRUE(report["font_family"].is_string() && !report["font_family"].get<std::string>().empty());
    for (const auto* key : {"main_to_editor_paint_ms", "file_open_to_editor_paint_ms", "first_input_to_paint_ms",
                            "after_idle_input_to_paint_ms"})
        EXPECT_TRUE(report[key].is_number() && report[key].get<double>() >= 0) << key;
    // Opening the file comes after the start of main and both times end at the editor's paint, so
    // the shorter span cannot exceed the longer.
    EXPECT_LE(report["file_open_to_editor_paint_ms"].get<double>(), report["main_to_editor_paint_ms"].get<double>());

    // A report is never overwritten: the second run fails and the first report stays.
    // A run that lasted past the snapshot delay kept its typing for recovery, which the second run
    // would reopen and type over.
    fs::remove_all(start.recovery);
    fs::create_directories(start.recovery);
    // Started with the same report path, which exists by now. The failure shows up at the end of
    // the run, when the report is written, so this start also needs the display.
    const auto again = start.orv.run({"--foreground", start.fixture.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.ends_with("benchmark failed: " + start.report.string() + ": File exists\n")) << again.err;
    EXPECT_EQ(read_all(start.report), text);
}

// The visible Zemlang run of the real program, on a display of its own, asked to quit at its end.
struct VisibleStart {
    // First for the same reason as in BenchmarkStart: the paths that follow are built from its
    // home.
    Orv orv;
    fs::path config = orv.home() / "visible-config";
    fs::path recovery = orv.home() / "visible-recovery";
    fs::path result = orv.home() / "out.json";

    explicit VisibleStart(const std::string& display)
    {
        fs::create_directories(config);
        fs::create_directories(recovery);
        fs::create_directories(orv.home() / "runtime");
        ::chmod((orv.home() / "runtime").c_str(), 0700);
        orv.set("XDG_RUNTIME_DIR", (orv.home() / "runtime").string());
        orv.set("DISPLAY", display);
        orv.set("QT_QPA_PLATFORM", "xcb");
        // Settings of other modes are cleared, so that the environment the tests run in cannot
        // turn this start into another kind of run or change its cases.
        for (const char* other : {"ORV_AUTOTEST", "ORV_BENCHMARK_OUTPUT", "ORV_DIAGNOSTICS_OUTPUT", "ORV_ZEMLANG_CASES",
                                  "ORV_ZEMLANG_VISIBLE_HOLD_MS"})
            orv.set(other, std::nullopt);
        orv.set("ORV_CONFIG_DIR", config.string());
        orv.set("ORV_RECOVERY_DIR", recovery.string());
        orv.set("ORV_ZEMLANG_VISIBLE_RESULT", result.string());
        // Orv::run waits for the exit without a limit, so the program has to be told to quit once
        // its cases are done.
        orv.set("ORV_ZEMLANG_VISIBLE_QUIT", "");
    }
};

TEST(VisibleTests, ARealRunReportsItsOutcomeInItsExitStatus)
{
    const Display display;
    if (!display.name())
        GTEST_SKIP() << "Xvfb could not start";
    VisibleStart start(*display.name());
    const auto passed = start.orv.run({"--foreground", "--zemlang-visible-tests"});
    ASSERT_EQ(passed.status, 0) << passed.err;
    const auto result = nlohmann::ordered_json::parse(read_all(start.result), nullptr, false);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["status"], "pass");
    // The sums match the line looked for on standard error: 169 + 68 = 237 highlights, and 29 + 68
    // * 4 = 29 + 272 = 301 token checks. A change to the cases has to be carried into both places.
    EXPECT_EQ(result["highlights"], 169 + 68);
    EXPECT_EQ(result["token_checks"], 29 + 68 * 4);
    EXPECT_EQ(result["newlines"], 11);
    // No temporary file may be left beside the finished result.
    EXPECT_FALSE(fs::exists(start.result.string() + ".tmp"));
    // The quit keeps nothing of the shown cases for the next run to reopen over its editor.
    EXPECT_TRUE(fs::is_empty(start.recovery));
    // The text stops before the elapsed time, which differs from run to run.
    EXPECT_NE(
        passed.err.find("Zemlang visible: 237 highlights, 301 token checks, 11 newlines; all painted and passed in "),
        std::string::npos)
        << passed.err;

    // A wrong expectation fails the run, which still writes its result over the last one and quits.
    const auto extra = start.orv.home() / "extra.json";
    // The case expects two spaces of indentation after the line break, and the error below shows
    // that the editor adds none. The same start is reused so that the passing result is already
    // there to be replaced.
    std::ofstream(extra) << R"({"newlines": [{"name": "wrong", "before": "x = 1▮", "after": "x = 1\n  ▮"}]})";
    start.orv.set("ORV_ZEMLANG_CASES", extra.string());
    const auto failed = start.orv.run({"--foreground", "--zemlang-visible-tests"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    // The message shows the line break as a backslash and an "n", already escaped once. dump below
    // escapes it again for JSON, along with the quotes. The file is compared in full, down to its
    // two-space indent and the lack of a final line break.
    const std::string error = "wrong: expected \"x = 1\\n  ▮\", got \"x = 1\\n▮\"";
    EXPECT_EQ(read_all(start.result),
              "{\n  \"status\": \"fail\",\n  \"error\": " + nlohmann::json(error).dump() + "\n}");
    EXPECT_NE(failed.err.find("Zemlang visible tests failed: " + error + "\n"), std::string::npos) << failed.err;
}

TEST(Benchmark, ARunThatCannotBeTrustedWritesNoReport)
{
    const Display display;
    if (!display.name())
        GTEST_SKIP() << "Xvfb could not start";
    struct Case {
        std::string config;
        std::string fixture;
        std::string error;
    };
    // The first case changes just the opening line of the fixture, the other two just the
    // configuration, so each message can be traced to one cause.
    const Case cases[] = {
        // Found out only after every measurement, when the editor's text is checked.
        {"hot-exit = false\n", rust_fixture("# not a comment in Rust\n"),
         "benchmark failed: benchmark fixture must start with a comment\n"},
        // Hot exit is on unless the configuration turns it off.
        {"", rust_fixture(), "benchmark failed: benchmark must disable hot exit\n"},
        {"hot-exit = true\n", rust_fixture(), "benchmark failed: benchmark must disable hot exit\n"},
    };
    for (const auto& c : cases) {
        BenchmarkStart start(c.config, c.fixture);
        // These starts have valid settings and one fixture file, so they get past the early
        // refusals and need a real window to fail in.
        start.show_on(*display.name());
        const auto ended = start.orv.run({"--foreground", start.fixture.string()});
        EXPECT_EQ(ended.status, 1) << c.error;
        EXPECT_TRUE(ended.err.ends_with(c.error)) << ended.err;
        // The failure must leave no file at all, so that a report on disk can be taken as the
        // outcome of a completed run.
        EXPECT_FALSE(fs::exists(start.report)) << c.error;
    }
}

}  // namespace
}  // namespace orv
