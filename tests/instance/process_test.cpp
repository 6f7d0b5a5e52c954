/*
 * Runs real stub processes against a private runtime folder to check how launches pass from one
 * process to another: forwarded to a running owner, put on a new process's command line or in a
 * launch file, or handed to a successor on quitting. The test often plays the owner itself;
 * destroying its instance starts the hand-off. Stubs write what they received into a record
 * folder, and the tests read it back by pid. Mode, folders and timings are process-wide, so they
 * have to be set before the step that starts a stub.
 */
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "instance/instance.h"
#include "instance/support.h"

namespace orv::instance {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::eventually;
using test::records_of;
using test::values_of;
using test::wait_exit;

// A stub records its arguments as one JSON array under "args". A process that recorded none gives
// an empty list, so callers check the size before indexing.
std::vector<std::string> args_of(const fs::path& record, pid_t pid)
{
    const auto args = values_of(records_of(record, pid), "args");
    return args.empty() ? std::vector<std::string>{}
                        : nlohmann::json::parse(args.front()).get<std::vector<std::string>>();
}

// Gives each launch its own path, so order and loss show up later: numbered(100, 200) yields /f200
// to /f299.
std::vector<OpenRequest> numbered(std::size_t count, std::size_t from = 0)
{
    std::vector<OpenRequest> out;
    for (std::size_t i = from; i < from + count; ++i)
        out.emplace_back(Paths{{"/f" + std::to_string(i)}});
    return out;
}

// Opens the file anew, because flock conflicts between separate opens even within one process;
// this also detects a lock held by the test itself. A lock taken here ends when fd closes on
// return. Without O_CREAT a missing file makes the result false.
bool lock_is_free(const fs::path& runtime)
{
    files::UniqueFd fd(::open(lock_path(runtime).c_str(), O_RDWR | O_CLOEXEC));
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Real stub processes in a private runtime folder; the stubs learn the folder and where to
// record from the environment, which processes started by the library inherit.
class StubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_runtime = m_dir.path() / "rt";
        m_record = m_dir.path() / "record";
        ASSERT_TRUE(private_dir(m_runtime));
        fs::create_directory(m_record);
        // Leaves an empty lock file behind, since lock_is_free and some tests open it without
        // O_CREAT.
        files::UniqueFd(::open(lock_path(m_runtime).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ::setenv("ORV_STUB_RUNTIME", m_runtime.c_str(), 1);
        ::setenv("ORV_STUB_RECORD", m_record.c_str(), 1);
        set_mode("exit0");
        set_lost_launches_log(m_dir.path() / "lost.log");
    }
    void TearDown() override
    {
        // Has to come first: destroying an owner that still has launches can start successors,
        // which must be recorded before the pids are read below, and the hand-off should still run
        // with the test's own timings.
        m_owner.reset();
        set_timings(Timings{});
        for (const pid_t pid : test::recorded_pids(m_record)) {
            // waitpid returns 0 only for a child of this process that is still running. One that
            // has ended is reaped by this very call, and a pid that is not a child gives -1;
            // neither is killed.
            if (::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    // Stubs inherit the environment when they start, so this affects later ones and not those
    // already running.
    static void set_mode(const char* mode) { ::setenv("ORV_STUB_MODE", mode, 1); }

    void become_owner()
    {
        auto connection = connect_with(m_runtime, Paths{}, Mode::Own, {}, 0, Handed::No, std::nullopt).value();
        // std::get throws if the connection turned out to be anything but an owner, so a test
        // cannot go on without the role it needs.
        m_owner.emplace(std::move(std::get<Owner>(connection)));
        // Successors are started from this path; without it the hand-off would not be sure to run
        // the stub.
        m_owner->instance->set_executable(fs::path(test::stub_program()));
    }
    Result<void> forward(std::vector<OpenRequest> launches, Handed handed = Handed::No)
    {
        return forward_all(m_runtime, std::move(launches), Monotonic::now() + seconds(30), handed);
    }
    // Polls until another process has published a ready endpoint, and returns nothing if that does
    // not happen in time. Excluding a pid keeps the test from mistaking its own endpoint for a
    // stub's.
    std::optional<Endpoint> endpoint_ready_other_than(pid_t pid)
    {
        std::optional<Endpoint> found;
        eventually([&] {
            auto endpoint = read_endpoint(m_runtime);
            if (endpoint && endpoint->ready && endpoint->pid != static_cast<std::uint32_t>(pid))
                found = *endpoint;
            return found.has_value();
        });
        return found;
    }
    // Stops a stub owner by sending it the path it takes as its cue.
    void stop(pid_t pid)
    {
        // The stop request travels the normal forwarding path, so the stub must still be accepting
        // launches. Waiting for the exit also reaps it, which leaves nothing for TearDown to kill.
        ASSERT_TRUE(forward({Paths{{"/stop"}}}));
        EXPECT_EQ(wait_exit(pid), 0);
    }
    // Returns the last list seen even when the wait gives up, so the caller's comparison shows
    // what is missing instead of just a timeout.
    std::vector<std::string> queued_of(pid_t pid, std::size_t expected)
    {
        std::vector<std::string> queued;
        eventually([&] {
            queued = values_of(records_of(m_record, pid), "queued");
            return queued.size() >= expected;
        });
        return queued;
    }
    std::vector<fs::path> launch_files() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(m_runtime))
            if (entry.path().filename().string().starts_with("launch-"))
                out.push_back(entry.path());
        return out;
    }

    test::TempDir m_dir;
    fs::path m_runtime;
    fs::path m_record;
    std::optional<Owner> m_owner;
};

TEST_F(StubTest, ASecondStartForwardsItsPathsAndEnds)
{
    const auto owner = test::start_stub({"/one"}, {{"ORV_STUB_MODE", "ready"}}, m_dir.path());
    // The second start must find a ready owner; begun earlier, it could race the first for the
    // role.
    ASSERT_TRUE(endpoint_ready_other_than(::getpid()));
    const auto second = test::start_stub({"a.txt"}, {{"ORV_STUB_MODE", "forward"}}, m_dir.path(), m_dir.path());
    EXPECT_EQ(wait_exit(second.pid), 0) << second.error_output();
    // The stub makes a.txt absolute from its working directory, which the system reports with
    // links resolved, so the expected path needs the same treatment.
    const auto here = fs::canonical(m_dir.path()).string();
    EXPECT_EQ(queued_of(owner.pid, 1), std::vector<std::string>{"{\"Paths\":[\"" + here + "/a.txt\"]}"});
    EXPECT_EQ(values_of(records_of(m_record, owner.pid), "first"), std::vector<std::string>{R"({"Paths":["/one"]})"});
    stop(owner.pid);
}

TEST_F(StubTest, AnOwnerThatNeverAnswersMakesTheNextStartFail)
{
    files::UniqueFd held(::open(lock_path(m_runtime).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // Holding the lock without publishing an endpoint leaves the second start stuck between roles:
    // it cannot become owner, and nobody answers its request.
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const auto second = test::start_stub({"x"}, {{"ORV_STUB_MODE", "forward"}}, m_dir.path());
    EXPECT_EQ(wait_exit(second.pid), 1);
    EXPECT_TRUE(second.error_output().starts_with(
        "Could not open Orv: The running Orv did not accept the request; close it and try again: " +
        std::string(unidentified)))
        << second.error_output();
}

TEST_F(StubTest, ADetachedStartRunsInASessionOfItsOwnAndMeetsTheSameFolder)
{
    const auto home = m_dir.path() / "home";
    fs::create_directory(home);
    // ORV_LAUNCHER is set here so that the check for "unset" below proves it was removed for the
    // child. The home, configuration and recovery folders let the child work out its runtime
    // folder itself.
    const std::map<std::string, std::string> env{{"ORV_STUB_MODE", "background"},
                                                 {"ORV_LAUNCHER", "1"},
                                                 {"ORV_STUB_HOME", home.string()},
                                                 {"ORV_STUB_CONFIG", (m_dir.path() / "cfg").string()},
                                                 {"ORV_STUB_RECOVERY", (m_dir.path() / "recovery").string()}};
    const auto starter = test::start_stub({"a.txt"}, env, m_dir.path());
    EXPECT_EQ(wait_exit(starter.pid), 0) << starter.error_output();
    std::vector<std::pair<std::string, std::string>> records;
    // The starter ends without telling the detached child's pid, so the records are searched for
    // the process that wrote a runtime folder.
    ASSERT_TRUE(eventually([&] {
        for (const pid_t pid : test::recorded_pids(m_record)) {
            records = records_of(m_record, pid);
            if (!values_of(records, "runtime").empty())
                return true;
        }
        return false;
    }));
    EXPECT_EQ(values_of(records, "args"), std::vector<std::string>{R"(["a.txt","--foreground"])"});
    EXPECT_EQ(values_of(records, "sid"), values_of(records, "pid")) << "the child leads a new session";
    EXPECT_EQ(values_of(records, "null_input"), std::vector<std::string>{"true"});
    EXPECT_EQ(values_of(records, "launcher"), std::vector<std::string>{"unset"});
    // The same inputs, resolved in this process, must lead to the folder the detached child found.
    const auto here = runtime_dir(m_dir.path() / "cfg", m_dir.path() / "recovery", {home, m_dir.path()}).value();
    EXPECT_EQ(values_of(records, "runtime"), std::vector<std::string>{here.string()});
}

TEST_F(StubTest, RelaunchPutsShortLaunchesOnTheCommandLineAndTheRestInAFile)
{
    const auto exe = std::optional<fs::path>(test::stub_program());
    // Two slices of 12,288 bytes come to exactly 24,576, which still fits the command line; one
    // byte more moves the launch into a file.
    const std::string slice(24'576 / 2, 'p');
    struct Case {
        const char* name;
        std::vector<OpenRequest> launches;
        std::size_t handed;
        std::vector<std::string> args;  // "FILE" stands for the launch file
    };
    // One launch within the budget becomes plain arguments, while two launches need a file
    // whatever their size. A path that starts with a dash has to follow "--", so the options are
    // written before it; otherwise -notes would be read as an option.
    const std::vector<Case> cases = {
        {"paths", {Paths{{"/a", "/b", "/c"}}}, 0, {"/a", "/b", "/c", "--handed", "0", "--foreground"}},
        {"documents", {Documents{{"/d"}}}, 3, {"--from-desktop", "/d", "--handed", "3", "--foreground"}},
        {"a path like an option",
         {Documents{{"-notes", "/d"}}},
         0,
         {"--from-desktop", "--handed", "0", "--foreground", "--", "-notes", "/d"}},
        {"restore",
         {RestoreSession{"/s", 42}},
         0,
         {"--restore-update-session", "/s", "--after-exit", "42", "--handed", "0", "--foreground"}},
        {"at the budget", {Paths{{slice, slice}}}, 0, {slice, slice, "--handed", "0", "--foreground"}},
        {"over the budget",
         {Paths{{slice, slice + "p"}}},
         0,
         {"--launch-from", "FILE", "--handed", "0", "--foreground"}},
        {"two launches",
         {Paths{{"/a"}}, Documents{{"/b"}}},
         1,
         {"--launch-from", "FILE", "--handed", "1", "--foreground"}},
    };
    for (const auto& test : cases) {
        auto spawned = relaunch_runs(m_runtime, exe, test.launches, test.handed, std::nullopt);
        ASSERT_TRUE(spawned) << test.name;
        EXPECT_TRUE(lease_active(m_runtime)) << test.name;
        // The stub has finished writing its record once it has exited, so the reads below need no
        // polling.
        ASSERT_EQ(wait_exit(spawned->pid()), 0) << test.name;
        auto args = args_of(m_record, spawned->pid());
        const auto records = records_of(m_record, spawned->pid());
        if (spawned->launch_file()) {
            // Stops the test before args[1] is read from a list that is too short.
            ASSERT_EQ(args.size(), test.args.size());
            EXPECT_EQ(args[1], spawned->launch_file()->string());
            args[1] = "FILE";
            EXPECT_EQ(values_of(records, "file"), std::vector<std::string>{to_json(test.launches).value()});
            EXPECT_EQ(fs::status(*spawned->launch_file()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            spawned->end();
        }
        EXPECT_EQ(args, test.args) << test.name;
    }
    EXPECT_TRUE(launch_files().empty()) << "ending a process deletes its launch file";

    files::UniqueFd lock(::open(lock_path(m_runtime).c_str(), O_RDWR | O_CLOEXEC));
    // The child inherits the descriptor under the same number, so the number on its command line
    // is valid there as well.
    auto with_lock = relaunch_runs(m_runtime, exe, {Paths{{"/a"}}}, 0, lock.get());
    ASSERT_TRUE(with_lock);
    ASSERT_EQ(wait_exit(with_lock->pid()), 0);
    EXPECT_EQ(args_of(m_record, with_lock->pid()), (std::vector<std::string>{"/a", "--handed", "0", "--foreground",
                                                                             "--lock-fd", std::to_string(lock.get())}));

    EXPECT_FALSE(relaunch_runs(m_runtime, exe, numbered(129), 0, std::nullopt)) << "too many launches for one Orv";
    // With no program to start, two launches would still need a file, so the check below covers
    // cleaning up after a failed start.
    EXPECT_FALSE(relaunch_runs(m_runtime, std::nullopt, numbered(2), 0, std::nullopt));
    EXPECT_TRUE(launch_files().empty()) << "a start that fails leaves no launch file";
}

TEST_F(StubTest, HandedLaunchFilesAreCheckedReadAndDeleted)
{
    const auto write = [&](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    };
    const auto good = write(m_runtime / "launch-abc123.json", R"([{"Paths":["/a"]},{"Documents":["/b"]}])");
    auto read = handed_launch({"x", "--launch-from", good}, m_runtime).value();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<OpenRequest>{Paths{{"/a"}}, Documents{{"/b"}}}));
    EXPECT_FALSE(fs::exists(good));

    // A command line without the option is a success that holds no launches, not an error.
    EXPECT_FALSE(handed_launch({"/a"}, m_runtime).value());
    EXPECT_EQ(handed_launch({"--launch-from"}, m_runtime).error().message, "Missing launch file");
    EXPECT_EQ(handed_launch({"--launch-from", good}, std::nullopt).error().message,
              "No runtime directory to read the launch file from");
    struct Refused {
        fs::path path;
        std::string text;
        std::string error;
        bool stays;
    };
    // A file outside the runtime folder or with another name is left alone, as is one whose
    // content cannot be read as launches. A file that parses is deleted even when it is refused,
    // for being empty or for holding 129 launches where 128 is the most.
    const Refused cases[] = {
        {m_dir.path() / "launch-out.json", "[]", "Not a launch file of Orv's", true},
        {m_runtime / "other.json", "[]", "Not a launch file of Orv's", true},
        {m_runtime / "launch-empty.json", "[]", "The launch file holds no launch", false},
        {m_runtime / "launch-bad.json", "[{\"paths\":[]}]", "The launch file holds no launch", true},
        {m_runtime / "launch-many.json", to_json(numbered(129)).value(), "The launch file holds too many launches",
         false},
    };
    for (const auto& test : cases) {
        const auto path = write(test.path, test.text);
        const auto result = handed_launch({"--launch-from", path}, m_runtime);
        ASSERT_FALSE(result) << path;
        EXPECT_TRUE(result.error().message.starts_with(test.error)) << result.error().message;
        EXPECT_EQ(fs::exists(path), test.stays) << path;
    }
    // A relative name is refused although it has the right prefix and ending.
    EXPECT_EQ(handed_launch({"--launch-from", "launch-x.json"}, m_runtime).error().message,
              "Not a launch file of Orv's");
}

TEST(HiddenOptions, CountsComeOffTheCommandLineOnlyWhenValid)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::size_t> handed;
        std::size_t left;
    };
    // A valid count goes together with its option; an invalid one leaves both in place. The search
    // ends at the first --handed, so in the last case the valid 3 further on is not used and four
    // arguments remain.
    const Case cases[] = {
        {{"a", "--handed", "+7", "b"}, 7, 2},
        {{"--handed", "x7"}, std::nullopt, 2},
        {{"--handed", ""}, std::nullopt, 2},
        {{"--handed"}, std::nullopt, 1},
        {{"--handed", "no", "--handed", "3"}, std::nullopt, 4},
    };
    for (auto [arguments, handed, left] : cases) {
        EXPECT_EQ(take_handed(arguments), handed);
        EXPECT_EQ(arguments.size(), left);
    }
    // The value must fit 32 unsigned bits: 4294967296 is one too many, 4294967295 is the largest
    // accepted.
    std::vector<std::string> after{"--after-exit", "4294967296"};
    EXPECT_FALSE(take_after_exit(after));
    after = {"--after-exit", "4294967295", "p"};
    EXPECT_EQ(take_after_exit(after), 4294967295u);
    EXPECT_EQ(after, std::vector<std::string>{"p"});
}

TEST_F(StubTest, ALeaseIsClearedOnlyByTheOneWhoWroteIt)
{
    files::UniqueFd create(::open(lock_path(m_runtime).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const auto first = refresh_hand_off(m_runtime);
    ASSERT_TRUE(first);
    struct stat info {};
    ::stat(lock_path(m_runtime).c_str(), &info);
    EXPECT_TRUE(same_time(info.st_mtim, *first));
    EXPECT_TRUE(lease_active(m_runtime));
    ASSERT_TRUE(set_modified(create.get(), wall_after(milliseconds(15000))));  // another starter's lease
    // The file now carries a different time from the one in first, so clearing does nothing. The
    // next refresh writes a time of its own, and clearing with that value matches and ends the
    // lease.
    clear_hand_off(m_runtime, first);
    EXPECT_TRUE(lease_active(m_runtime));
    const auto second = refresh_hand_off(m_runtime);
    clear_hand_off(m_runtime, second);
    EXPECT_FALSE(lease_active(m_runtime));
}

TEST_F(StubTest, DeliverCountsWhatTheNewProcessDidWithItsLaunches)
{
    Timings quick;
    // Shortens the wait for the never-ready stub, whose case lasts until the window ends.
    quick.window = milliseconds(1500);
    set_timings(quick);
    const auto exe = std::optional<fs::path>(test::stub_program());
    // Computed afresh for each call, so time spent in one case does not eat into the next.
    const auto deadline = [] { return Monotonic::now() + seconds(30); };

    set_mode("exit0");  // as a process that forwarded its launch elsewhere
    EXPECT_TRUE(deliver(m_runtime, exe, {Paths{{"/a"}}}, deadline(), 0));
    EXPECT_FALSE(lease_active(m_runtime)) << "its lease is cleared";
    EXPECT_TRUE(std::ifstream(lock_path(m_runtime)).good());

    set_mode("exit1");
    // The three records counted below are one from the exit0 case above and two from this call,
    // the first try and its repeat.
    EXPECT_FALSE(deliver(m_runtime, exe, numbered(2), deadline(), 0));
    EXPECT_EQ(test::recorded_pids(m_record).size(), 3u) << "a failed process is started once more";
    EXPECT_TRUE(launch_files().empty());

    set_mode("ready");
    EXPECT_TRUE(deliver(m_runtime, exe, {Paths{{"/r"}}}, deadline(), 0));
    stop(static_cast<pid_t>(read_endpoint(m_runtime).value().pid));

    set_mode("never-ready");  // owns the endpoint when its window ends
    // Owning the endpoint when the window closes counts as delivered, although the stub never
    // reports ready.
    EXPECT_TRUE(deliver(m_runtime, exe, {Paths{{"/n"}}}, deadline(), 0));
    const auto endpoint = read_endpoint(m_runtime).value();
    EXPECT_FALSE(endpoint.ready);
    stop(static_cast<pid_t>(endpoint.pid));
}

TEST_F(StubTest, StartEachOutOfTimeGoesInSequences)
{
    set_mode("exit0");
    // With the deadline already reached, the launches go out in files of at most 128, one process
    // each. The handed count says how many launches are still to come after this file: 300 - 128 =
    // 172, 172 - 128 = 44, and the last 44 leave 0.
    start_each(m_runtime, fs::path(test::stub_program()), numbered(300), Monotonic::now());
    std::map<std::string, std::size_t> sizes;  // handed count -> launches in the file
    for (const pid_t pid : test::recorded_pids(m_record)) {
        const auto args = args_of(m_record, pid);
        ASSERT_EQ(args.size(), 5u);
        const auto file = values_of(records_of(m_record, pid), "file");
        ASSERT_EQ(file.size(), 1u);
        sizes[args[3]] = parse_open_requests(file.front()).value().size();
    }
    EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{{"172", 128}, {"44", 128}, {"0", 44}}));
}

TEST_F(StubTest, QuittingHandsThreeHundredLaunchesToOneSuccessor)
{
    set_mode("ready");
    become_owner();
    for (std::size_t from = 0; from < 300; from += 100)
        ASSERT_TRUE(forward(numbered(100, from), Handed::Yes));
    // The hand-off happens inside this call: when it returns, the endpoint already belongs to the
    // successor, so it can be read without polling.
    m_owner->instance.reset();

    const auto endpoint = read_endpoint(m_runtime).value();
    const auto successor = static_cast<pid_t>(endpoint.pid);
    EXPECT_NE(successor, ::getpid());
    EXPECT_TRUE(endpoint.ready);
    // A flock belongs to the open file, not to the process that took it, so the inherited
    // descriptor keeps it held after the old owner lets go.
    EXPECT_FALSE(lock_is_free(m_runtime)) << "the successor holds the inherited lock";
    const auto args = args_of(m_record, successor);
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "--launch-from");
    // The slice skips the launch file's path and the descriptor number, which vary from run to
    // run. The file carries 128 launches; the other 172 are forwarded once the successor is up.
    EXPECT_EQ((std::vector<std::string>(args.begin() + 2, args.end() - 1)),
              (std::vector<std::string>{"--handed", "172", "--foreground", "--lock-fd"}));
    EXPECT_EQ(values_of(records_of(m_record, successor), "first"), std::vector<std::string>{R"({"Paths":["/f0"]})"});
    const auto queued = queued_of(successor, 299);
    ASSERT_EQ(queued.size(), 299u);
    // The first launch is recorded apart as "first", so queued entry 0 is /f1 and the order must
    // hold across the step from the file to the forwarded rest.
    for (std::size_t i = 0; i < queued.size(); ++i)
        EXPECT_EQ(queued[i], "{\"Paths\":[\"/f" + std::to_string(i + 1) + "\"]}");
    EXPECT_TRUE(launch_files().empty());
    stop(successor);
    EXPECT_TRUE(lock_is_free(m_runtime));
}

TEST_F(StubTest, ASuccessorThatNeverGetsReadyStillGetsTheRestAtTheDeadline)
{
    Timings quick;
    quick.hand_off_deadline = milliseconds(2000);
    quick.window = milliseconds(1000);
    set_timings(quick);
    set_mode("never-ready");
    become_owner();
    // 130 launches are two more than one file holds. The successor starts with the first, queues
    // 127 from the file, and must still receive the last 2 without ever being ready: 127 + 2 =
    // 129.
    ASSERT_TRUE(forward(numbered(65), Handed::Yes));
    ASSERT_TRUE(forward(numbered(65, 65), Handed::Yes));
    m_owner->instance.reset();
    const auto endpoint = read_endpoint(m_runtime).value();
    EXPECT_FALSE(endpoint.ready);
    EXPECT_EQ(queued_of(static_cast<pid_t>(endpoint.pid), 129).size(), 129u);
    stop(static_cast<pid_t>(endpoint.pid));
}

TEST_F(StubTest, QuittingPutsTheRestoreFirstThenTheHeldLaunchThenTheQueue)
{
    set_mode("exit0");
    become_owner();
    ASSERT_TRUE(forward({Paths{{"/queued"}}}));
    RunningInstance app;
    install(std::move(m_owner->instance), app);
    // The calls are made in a different order from the expected result: the queued launch came
    // first and the restore last, yet quitting sends the restore, then the held launch, then the
    // queue.
    hold(Paths{{"/held"}}, app);
    restore_first("/session.json", app);
    quit(app);
    const auto pids = test::recorded_pids(m_record);
    ASSERT_EQ(pids.size(), 1u);
    // restore_first was given just a path; the request that goes out also names this process's pid
    // in its after field.
    const std::vector<OpenRequest> expected{RestoreSession{"/session.json", static_cast<std::uint32_t>(::getpid())},
                                            Paths{{"/held"}}, Paths{{"/queued"}}};
    EXPECT_EQ(values_of(records_of(m_record, pids.front()), "file"),
              std::vector<std::string>{to_json(expected).value()});
    EXPECT_FALSE(fs::exists(endpoint_path(m_runtime))) << "the quitting owner withdrew its endpoint";
}

TEST_F(StubTest, LaunchesNoProcessCanTakeAreWrittenDown)
{
    become_owner();
    // Makes the start of a successor fail, which leaves the log as the last place for launches
    // already accepted.
    m_owner->instance->set_executable(m_dir.path() / "missing-program");
    ASSERT_TRUE(forward(numbered(2)));
    m_owner->instance.reset();
    std::ifstream lost(m_dir.path() / "lost.log");
    const std::string text((std::istreambuf_iterator<char>(lost)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(R"({"Paths":["/f0"]})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"Paths":["/f1"]})"), std::string::npos) << text;
    // The lock must be given up even though no successor took it over, or the next start would
    // find it held.
    EXPECT_TRUE(lock_is_free(m_runtime));
}

}  // namespace
}  // namespace orv::instance
