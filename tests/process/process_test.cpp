/*
 * Runs real shells through the `orv::process` entry points and checks what comes back: results at
 * a deadline, the wording of errors, streamed output and the number of threads in use. Most tests
 * are tables of cases whose outcome is reduced to a string, so that one comparison covers both
 * errors and results. For the deadline tests, `Lingering` describes a shell whose descendant keeps
 * the pipes open, and cleans up after it. The thread test reads /proc, so it needs Linux.
 */
#include "process/process.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace process = orv::process;

namespace {

// A shell that first leaves behind a descendant in a session of its own, out of reach of the
// kill of the shell's process group, which holds the shell's pipes for 30 seconds (standard
// output too when `holds_output`); then it runs `then`. The descendant's group is killed when
// the object goes.
class Lingering {
public:
    // The single quotes leave `$$` to the inner shell, and `exec` keeps its number for the sleep,
    // so the file names the leader of the new session and group. The loop holds `then` back until
    // that number is written: by then the descendant has left the shell's group. Without
    // `holds_output` only standard output is redirected; standard error stays held.
    Lingering(std::string_view then, bool holds_output)
        : m_script(std::string("setsid sh -c 'echo $$ > lingerer.pid; exec sleep 30' ") +
                   (holds_output ? "" : ">/dev/null ") + "& while [ ! -s lingerer.pid ]; do sleep 0.01; done; " +
                   std::string(then))
    {
    }
    // The destructor kills whatever the file in its folder names, so only one object may own that
    // folder.
    Lingering(const Lingering&) = delete;
    Lingering& operator=(const Lingering&) = delete;
    ~Lingering()
    {
        // A shell killed early may leave the descendant to write its number a little later.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t pid = 0;
        // The file is opened anew on each try. A missing or empty file leaves `pid` at 0, and the
        // wait goes on until the time is up. The folder still exists here, because members are
        // destroyed after the destructor's body.
        while (!(std::ifstream(m_dir.path() / "lingerer.pid") >> pid) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // With 0, kill would signal the group of the test itself. The negated number addresses the
        // descendant's whole group.
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }

    // The script writes its file by a relative name, so the process must run in the folder the
    // destructor reads. The object has to outlive the run.
    process::Process process() const
    {
        process::Process process;
        process.program = "sh";
        process.dir = m_dir.path();
        process.args = {"-c", m_script};
        return process;
    }

private:
    orv::test::TempDir m_dir;
    std::string m_script;
};

// Passes the system's reason through unchanged, so that a failed start shows up in the compared
// string.
std::string os_text(std::string_view os_error) { return std::string(os_error); }

// Reduces a run with a deadline of one second to an error message, "timed out" or "finished".
std::string run_within(const process::Process& process, std::optional<std::string_view> input)
{
    const auto run = process::output_within(process, input, std::chrono::seconds(1), os_text);
    if (!run)
        return run.error().message;
    return run->ending == process::Ending::TimedOut ? "timed out" : "finished";
}

// The text names the way reading ended, plus the output where there is some to show. ", success"
// is added only when an exit status is present and reports success.
std::string read_prefix(const process::Process& process, std::size_t limit, std::chrono::seconds deadline)
{
    const auto read = process::output_prefix(process, limit, deadline, os_text);
    if (!read)
        return read.error().message;
    switch (read->end) {
    case process::Prefix::End::StreamEnded:
        return "stream ended: " + read->out + (read->status && read->status->success() ? ", success" : "");
    case process::Prefix::End::LimitReached:
        return "limit reached: " + read->out;
    case process::Prefix::End::TimedOut:
        return "timed out";
    case process::Prefix::End::NoOutput:
        return "no output";
    }
    // Reached only if `end` matches none of the cases above.
    return "?";
}

}  // namespace

TEST(Deadline, HoldsWhileADescendantKeepsThePipesOpen)
{
    // One mebibyte is far more than a pipe holds by default on Linux (64 KiB), so writing it
    // blocks when the child does not read.
    const std::string input(1 << 20, 'x');
    const struct {
        std::string_view then;
        bool holds_output;
        std::function<std::string(const process::Process&)> run;
        std::string_view end;
    } cases[] = {
        // The shell is killed at the deadline.
        {"sleep 20", true, [](const auto& p) { return run_within(p, std::nullopt); }, "timed out"},
        // The shell ends at once, but its output does not.
        {"exit 0", true, [](const auto& p) { return run_within(p, std::nullopt); }, "timed out"},
        // Nobody reads the input, and the pipe is full.
        {"sleep 20", true, [&](const auto& p) { return run_within(p, input); }, "timed out"},
        {"sleep 20", true, [](const auto& p) { return read_prefix(p, 100, std::chrono::seconds(1)); }, "timed out"},
        // Enough was read long before the deadline: standard error is not waited for either.
        {"printf abc; sleep 20", true, [](const auto& p) { return read_prefix(p, 3, std::chrono::seconds(60)); },
         "limit reached: abc"},
        {"printf abc", false, [](const auto& p) { return read_prefix(p, 100, std::chrono::seconds(1)); },
         "stream ended: abc, success"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so the descendant of one case is killed before the next one
        // starts.
        const Lingering child(c.then, c.holds_output);
        // The bound of 15 seconds lies well above the deadline of one second and below both the
        // shell's 20 seconds of sleep and the descendant's 30. The case with a deadline of 60
        // seconds can pass only if reaching the limit ends the run.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(c.run(child.process()), c.end) << c.then;
        // Only a hang is looked for: the descendant holds the pipes for 30 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.then;
    }
}

namespace {

// What a run through each of the four entry points gave: the error, or "started".
std::vector<std::string> start_errors(const process::Process& description)
{
    std::vector<std::string> errors;
    // Generic because the entry points return different result types; all of them convert to bool
    // and carry an error with a message.
    const auto text = [&](const auto& run) { errors.push_back(run ? "started" : run.error().message); };
    text(process::output(description));
    text(process::output_with_input(description, "input"));
    text(process::output_within(description, std::nullopt, std::chrono::seconds(60)));
    text(process::output_prefix(description, 10, std::chrono::seconds(60)));
    return errors;
}

}  // namespace

TEST(StartFailure, NamesTheProgramItsPathAndTheReason)
{
    const orv::test::TempDir dir;
    // This file exists but cannot be executed, which gives a different reason than a missing one.
    const auto not_executable = dir.write("plain.txt", "#!/bin/sh\n");
    const auto missing_dir = dir.path() / "gone";
    // The shell is given by its path, so in the case with the missing folder only the folder can
    // make the start fail.
    const auto sh = orv::test::real_program("sh");
    // Messages open with the last part of the program's path, "tool" for "/nonexistent/tool", and
    // then give the program as it was set. A missing folder and a missing program have the same
    // system reason, so the folder is named too. An empty folder is no error.
    const struct {
        std::string program;
        std::filesystem::path dir;
        std::string expected;
    } cases[] = {
        {"/nonexistent/tool", dir.path(),
         "tool: could not start /nonexistent/tool in " + dir.path().string() + ": No such file or directory"},
        {"orv-no-such-program", dir.path(),
         "orv-no-such-program: could not start orv-no-such-program in " + dir.path().string() +
             ": No such file or directory"},
        {not_executable.string(), dir.path(),
         "plain.txt: could not start " + not_executable.string() + " in " + dir.path().string() +
             ": Permission denied"},
        {sh.string(), missing_dir,
         "sh: could not start " + sh.string() + " in " + missing_dir.string() + ": No such file or directory"},
        {sh.string(), "", "started"},
    };
    for (const auto& c : cases) {
        process::Process description;
        description.program = c.program;
        description.dir = c.dir;
        description.args = {"-c", "exit 0"};
        // Four copies of the text: each entry point must word the failure in the same way.
        EXPECT_EQ(start_errors(description), std::vector<std::string>(4, c.expected)) << c.program;
    }
}

TEST(StartFailure, TheCallersTextGetsTheReasonAlone)
{
    process::Process description;
    description.program = "/nonexistent/tool";
    // The callback receives only the system's reason, and its result becomes the whole message: no
    // program, path or folder is added.
    const auto own = [](std::string_view os_error) { return "own text: " + std::string(os_error); };
    const auto run = process::output_within(description, std::nullopt, std::chrono::seconds(60), own);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "own text: No such file or directory");
    const auto prefix = process::output_prefix(description, 10, std::chrono::seconds(60), own);
    ASSERT_FALSE(prefix);
    EXPECT_EQ(prefix.error().message, "own text: No such file or directory");
}

TEST(RunErrors, NameTheProgram)
{
    const orv::test::TempDir dir;
    // A child that ends without reading its input.
    process::Process description;
    description.program = orv::test::real_program("sh").string();
    description.dir = dir.path();
    description.args = {"-c", "exit 0"};
    // The input has to exceed the pipe's buffer. A short one could be stored there before the
    // child ends, and no write would fail.
    const auto output = process::output_with_input(description, std::string(1 << 20, 'x'));
    ASSERT_TRUE(output) << output.error().message;
    // A failed write does not fail the run: the output is still returned, with the write error in
    // a field beside it.
    ASSERT_TRUE(output->input_error);
    EXPECT_EQ(output->input_error->message, "sh: writing stdin: Broken pipe");
}

TEST(RunErrors, ATitledRunKeepsItsCallersWording)
{
    const orv::test::TempDir dir;
    process::Process description;
    description.program = orv::test::real_program("sh").string();
    // With a title set, the write error loses its "sh: writing stdin: " prefix and is the bare
    // reason.
    description.title = "Shell";
    description.dir = dir.path();
    description.args = {"-c", "exit 0"};
    const auto output = process::output_with_input(description, std::string(1 << 20, 'x'));
    ASSERT_TRUE(output) << output.error().message;
    ASSERT_TRUE(output->input_error);
    EXPECT_EQ(output->input_error->message, "Broken pipe");

    // The title is still set here, so a failed start uses the short wording, without the path and
    // the folder.
    description.program = "/nonexistent/tool";
    const auto failed = process::output(description);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "failed to run tool: No such file or directory");
}

namespace {

TEST(Streamed, HandsOverEveryPieceAndTheEnd)
{
    process::Process description;
    description.program = "sh";
    // The pause makes it likely that the output arrives in two pieces, but how it is split is not
    // fixed, so the test joins the pieces before comparing.
    description.args = {"-c", "printf one; sleep 0.05; printf two; printf oops >&2; exit 3"};
    std::vector<std::string> pieces;
    const auto run = process::output_streamed(description, [&](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_TRUE(run) << run.error().message;
    std::string joined;
    for (const auto& piece : pieces)
        joined += piece;
    EXPECT_EQ(joined, "onetwo");
    // Standard output went to the callback and is not collected a second time, while standard
    // error is still returned with the result. Exit code 3 is an outcome, not an error of the run.
    EXPECT_TRUE(run->out.empty());
    EXPECT_EQ(run->err, "oops");
    EXPECT_EQ(run->status, (process::ExitStatus{process::ExitStatus::Kind::Exited, 3}));

    description.program = "/nonexistent/program";
    const auto missing = process::output_streamed(description, [](std::string_view) {});
    ASSERT_FALSE(missing);
    // Only a part of the message is checked here; the full wording is covered by the StartFailure
    // tests.
    EXPECT_NE(missing.error().message.find("could not start"), std::string::npos) << missing.error().message;
}

}  // namespace

namespace {

// The "Threads:" line of a process's status: the child reads its parent's while it runs.
std::string threads_line(std::string_view status)
{
    // The line is cut before its line break. Text without such a line, for example the error
    // message of a failed run, gives "none" and so does not equal the test's own line.
    const auto start = status.find("Threads:");
    if (start == std::string_view::npos)
        return "none";
    return std::string(status.substr(start, status.find('\n', start) - start));
}

// The reference value, read while no child runs. A helper thread started for a run would make the
// child see a higher number than this.
std::string own_threads_line()
{
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return threads_line(status);
}

}  // namespace

// A thread started for each stream costs more than a short run of git on a busy machine: the
// runs without input read both streams on the calling thread.
TEST(Runs, ReadTheStreamsOnTheCallingThread)
{
    process::Process description;
    description.program = "sh";
    // `$PPID` is the process that started the shell. Writing to standard error as well gives both
    // streams something to read.
    description.args = {"-c", "cat /proc/$PPID/status; echo to stderr >&2"};
    const auto deadline = std::chrono::seconds(60);
    const struct {
        std::string_view entry;
        std::function<std::string()> run;
    } cases[] = {
        {"output",
         [&] {
             const auto run = process::output(description);
             return run ? run->out : run.error().message;
         }},
        {"output_within",
         [&] {
             const auto run = process::output_within(description, std::nullopt, deadline);
             return run ? run->output.out : run.error().message;
         }},
        {"output_prefix",
         [&] {
             // The limit is far above the size of a status file, so it does not cut the text
             // before the line that is looked for.
             const auto run = process::output_prefix(description, 1 << 20, deadline);
             return run ? run->out : run.error().message;
         }},
        {"output_streamed",
         [&] {
             // This entry point hands its output to the callback, so the status text is gathered
             // here.
             std::string out;
             const auto run = process::output_streamed(description, [&](std::string_view piece) { out += piece; });
             return run ? out : run.error().message;
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threads_line(c.run()), own_threads_line()) << c.entry;
}
