/*
 * Pins down how git child processes are described, started, fed, read and stopped. The first test
 * looks at the process descriptions without running them; the others run real children in a fresh
 * repository, often through a shell alias that makes git start any script. The plain runner and
 * the read runner are put through the same situations to show where they differ: the read runner
 * adds sandbox arguments and variables and has a deadline. ProcessRecorder logs which programs
 * were started and with what.
 */
#include "git/command.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace git = orv::git;
namespace command = orv::git::command;
namespace process = orv::process;
using orv::test::GitTest;
using orv::test::process_gone;
using orv::test::ProcessRecorder;
using orv::test::Repo;

namespace {

// The loop does not stop at a match, so a later change to the same variable wins over an earlier
// one. Without any change for the name the result is nullopt.
std::optional<std::string> env_of(const process::Process& process, std::string_view name)
{
    std::optional<std::string> value;
    for (const auto& change : process.env)
        if (change.name == name)
            value = change.value;
    return value;
}

// A process that is gone, or dead and only waiting for its parent to reap it.
// git runs a "!" alias through the shell, which makes any child reachable through git itself.
std::vector<std::string> alias(std::string_view script) { return {"-c", "alias.t=!" + std::string(script), "t"}; }

}  // namespace

TEST(ProcessDescription, ReadSandboxLeadsWithItsTenArguments)
{
    const auto base = command::command("/some/dir");
    EXPECT_EQ(base.program, "git");
    EXPECT_EQ(base.dir, "/some/dir");
    EXPECT_TRUE(base.args.empty());
    EXPECT_EQ(env_of(base, "GIT_TERMINAL_PROMPT"), "0");
    EXPECT_TRUE(env_of(base, "PATH"));

    const auto read = command::read_command("/some/dir");
    // The order is part of the check, since these options must stand before the subcommand for git
    // to take them as its own. A "-c" value overrides the repository's configuration for that one
    // run.
    const std::vector<std::string> sandbox{"--no-pager", "--no-optional-locks",      "-c", "core.fsmonitor=false",
                                           "-c",         "core.hooksPath=/dev/null", "-c", "gc.auto=0",
                                           "-c",         "maintenance.auto=false"};
    EXPECT_EQ(read.args, sandbox);
    EXPECT_EQ(env_of(read, "GIT_NO_LAZY_FETCH"), "1");
    EXPECT_EQ(env_of(read, "GIT_ALLOW_PROTOCOL"), "");
    EXPECT_EQ(env_of(read, "GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(process::null_device(), "/dev/null");
}

class Runner : public GitTest {
protected:
    Repo m_repo = Repo::init();
};

TEST_F(Runner, ChildEnvironmentAndSearchPath)
{
    // The recorder must exist before the first run, because the child finds git through the search
    // path the recorder has put itself in front of.
    const ProcessRecorder recorder;
    const auto env = git::run(m_repo.root(), alias("env"));
    ASSERT_TRUE(env) << env.error().message;
    EXPECT_NE(env->find("GIT_TERMINAL_PROMPT=0\n"), std::string::npos);
    // git puts its own folder in front of the search path it was given.
    const auto path_at = env->find("\nPATH=");
    ASSERT_NE(path_at, std::string::npos);
    // The match begins at the newline, and "\nPATH=" is six characters long, so the value starts
    // at path_at + 6. With path_at 10 and the next newline at 20, the length is 20 - 10 - 6 = 4.
    // The leading newline keeps GIT_EXEC_PATH from matching.
    const auto path = env->substr(path_at + 6, env->find('\n', path_at + 1) - path_at - 6);
    EXPECT_NE(path.find(":" + recorder.bin().string() + ":"), std::string::npos) << path;
    EXPECT_NE(path.find("/opt/homebrew/bin"), std::string::npos) << path;
    EXPECT_EQ(env->find("GIT_ALLOW_PROTOCOL"), std::string::npos);

    const auto sandboxed = git::run_read(m_repo.root(), alias("env"));
    ASSERT_TRUE(sandboxed) << sandboxed.error().message;
    EXPECT_NE(sandboxed->find("GIT_NO_LAZY_FETCH=1\n"), std::string::npos);
    EXPECT_NE(sandboxed->find("GIT_ALLOW_PROTOCOL=\n"), std::string::npos);

    // "git" was found through the child's PATH, where the recorder comes first.
    const auto started = recorder.invocations("git");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].args, alias("env"));
    // The ten sandbox arguments are followed by the alias's three: "-c", its definition and "t".
    EXPECT_EQ(started[1].args.size(), 13u);
    EXPECT_EQ(started[1].args.front(), "--no-pager");
    EXPECT_EQ(started[1].dir, m_repo.root());
}

TEST_F(Runner, OutputIsUntrimmedAndLossyDecoded)
{
    // The blob holds a lone Latin-1 byte and a three-byte sequence cut after two bytes. It is
    // written by a direct call to git, since the runners under test take no standard input.
    const auto id = orv::test::run_process({orv::test::real_program("git").string(), "hash-object", "-w", "--stdin"},
                                           m_repo.root(), {}, "caf\xE9\n\xE2\x82\n");
    ASSERT_EQ(id.exit_code, 0);
    const auto object = std::string(orv::trim_white_space(id.out));
    for (auto* runner : {&git::run, &git::run_read}) {
        const auto text = (*runner)(m_repo.root(), {"cat-file", "blob", object});
        ASSERT_TRUE(text) << text.error().message;
        // Each broken sequence becomes one replacement character, so the two bytes E2 82 give one
        // and not two. The final newline is still there, which shows that nothing was trimmed.
        EXPECT_EQ(*text, "caf\uFFFD\n\uFFFD\n");
    }
}

TEST_F(Runner, FailureTextsNameTheArgumentsAndTrimmedStderr)
{
    const orv::test::TempDir outside;
    for (auto* runner : {&git::run, &git::run_read}) {
        const auto failed = (*runner)(outside.path(), {"rev-parse", "--show-toplevel"});
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message.starts_with("git rev-parse --show-toplevel: fatal: not a git repository"))
            << failed.error().message;
        EXPECT_FALSE(failed.error().message.ends_with("\n"));
        // The message repeats the arguments the caller gave; those the sandbox adds must not leak
        // into it.
        EXPECT_EQ(failed.error().message.find("--no-pager"), std::string::npos);
    }
    const auto with_variable = git::run_env(m_repo.root(), {"rev-parse", "--verify", "nothing"},
                                            std::pair<std::string, std::string>{"GIT_INDEX_FILE", "/nonexistent"});
    ASSERT_FALSE(with_variable);
    EXPECT_TRUE(with_variable.error().message.starts_with("git rev-parse --verify nothing: "));
}

TEST_F(Runner, StartFailures)
{
    // A folder that cannot be entered fails with the same system text as a missing program. The
    // plain runners put "failed to run git: " before it, while the read runner passes it on bare.
    const auto missing = m_repo.root() / "no-such-folder";
    EXPECT_EQ(git::run(missing, {"status"}).error().message, "failed to run git: No such file or directory");
    EXPECT_EQ(git::run_env(missing, {"status"}, std::nullopt).error().message,
              "failed to run git: No such file or directory");
    EXPECT_EQ(git::run_read(missing, {"status"}).error().message, "No such file or directory");

    // No git anywhere on the child's search path.
    const orv::test::TempDir empty;
    orv::test::EnvOverride env;
    env.set("PATH", empty.path().string());
    EXPECT_EQ(git::run(m_repo.root(), {"status"}).error().message, "failed to run git: No such file or directory");
    EXPECT_EQ(git::run_read(m_repo.root(), {"status"}).error().message, "No such file or directory");
}

TEST_F(Runner, InputIsFedWholeAndEndsStandardInput)
{
    const struct {
        std::optional<std::string_view> input;
        std::string_view object;
    } cases[] = {
        {std::nullopt, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n"},  // the end of input at once
        {"", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n"},
        {"hello\n", "ce013625030ba8dba906f756967f9e9ca394464a\n"},
    };
    for (const auto& c : cases) {
        auto process = command::read_command(m_repo.root());
        process.arg("hash-object").arg("--stdin");
        // hash-object prints its id after it has met the end of input. A standard input left open
        // would therefore show up as a timeout instead of an id.
        const auto output = command::output_with_timeout(process, c.input);
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_TRUE(output->status.success());
        EXPECT_EQ(output->out, c.object);
    }
}

TEST_F(Runner, LargeInputToAChildThatWritesFirstDoesNotDeadlock)
{
    // One mebibyte is more than a pipe usually buffers. The child writes as much before it reads
    // anything, so a parent that first wrote its whole input would wait for the child while the
    // child waited for it.
    const std::string input(1 << 20, 'x');
    auto process = command::command(m_repo.root());
    for (auto& arg : alias("head -c 1048576 /dev/zero; cat; echo done >&2"))
        process.arg(arg);
    const auto output = command::output_with_timeout(process, input);
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_TRUE(output->status.success());
    EXPECT_EQ(output->out, std::string(1 << 20, '\0') + input);
    EXPECT_EQ(output->err, "done\n");
}

TEST_F(Runner, ChildThatClosesItsInputEarlyGivesAWriteError)
{
    // The test program keeps the default broken-pipe disposition: the write must fail, not kill it.
    auto process = command::command(m_repo.root());
    for (auto& arg : alias("exit 0"))
        process.arg(arg);
    const auto output = command::output_with_timeout(process, std::string(1 << 20, 'x'));
    // The child exits with 0, yet the input was not delivered in full, so the result is an error
    // and not an output with a successful status.
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message, "Broken pipe");
}

TEST_F(Runner, ExitStatusTellsSignalsFromCodes)
{
    const struct {
        std::string_view script;
        process::ExitStatus status;
    } cases[] = {
        {"exit 0", {process::ExitStatus::Kind::Exited, 0}},
        {"exit 3", {process::ExitStatus::Kind::Exited, 3}},
        {"kill -9 $$", {process::ExitStatus::Kind::Signaled, 9}},
    };
    for (const auto& c : cases) {
        // The shell is started directly here, because git in between would report a killed alias
        // as an exit code of its own and the signal would be lost.
        process::Process process;
        process.program = "sh";
        process.dir = m_repo.root();
        process.args = {"-c", std::string(c.script)};
        const auto output = command::output_with_timeout(process, std::nullopt);
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(output->status, c.status) << c.script;
    }
    EXPECT_FALSE(git::run(m_repo.root(), alias("kill -9 $$")));
}

TEST_F(Runner, ReadDeadlineKillsTheWholeProcessGroup)
{
    // git starts a shell that starts sleep: all three must go when the deadline passes.
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        git::run_read(m_repo.root(), alias("sh -c 'sleep 10 & echo $! > sleeper.pid; wait; touch finished'"));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The time goes into the test report and is not checked, so a slow machine does not fail the
    // test.
    RecordProperty("elapsed_seconds", std::to_string(elapsed));

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "automatic Git read timed out after 5 seconds");
    const auto pid = std::stoi(m_repo.read("sleeper.pid"));
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(std::filesystem::exists(m_repo.path("finished")));
}

TEST_F(Runner, PlainRunnerHasNoDeadline)
{
    // Six seconds lie just beyond the five after which the read runner gives up.
    const auto result = git::run(m_repo.root(), alias("sleep 6; echo done"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "done\n");
}

TEST_F(Runner, ReadSandboxRunsNoMonitorAndContactsNoRemote)
{
    m_repo.commit_file("a.txt", "a\n");
    const auto origin = m_repo.make_origin();
    // A file-system monitor hook that leaves a mark when git asks it anything.
    m_repo.write("monitor.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/monitor-ran\"\nexit 1\n")
        .make_executable("monitor.sh");
    m_repo.git({"config", "core.fsmonitor", m_repo.path("monitor.sh").string()});

    const ProcessRecorder recorder;
    recorder.fake("ssh", "exit 255\n");

    // Status has to succeed and not merely avoid the hook, because a failed run would leave no
    // mark either.
    ASSERT_TRUE(git::run_read(m_repo.root(), {"status", "--porcelain"}));
    EXPECT_FALSE(std::filesystem::exists(m_repo.path("monitor-ran")));
    // Even an origin given as a local path is refused, since git treats that as a protocol too.
    EXPECT_FALSE(git::run_read(m_repo.root(), {"ls-remote", origin.root().string()}));
    EXPECT_FALSE(git::run_read(m_repo.root(), {"ls-remote", "ssh://example.invalid/repo.git"}));
    EXPECT_TRUE(recorder.invocations("ssh").empty());

    // The same commands outside the sandbox do both, which shows the checks above can fail.
    ASSERT_TRUE(git::run(m_repo.root(), {"status", "--porcelain"}));
    EXPECT_TRUE(std::filesystem::exists(m_repo.path("monitor-ran")));
    EXPECT_TRUE(git::run(m_repo.root(), {"ls-remote", origin.root().string()}));
    EXPECT_FALSE(git::run(m_repo.root(), {"ls-remote", "ssh://example.invalid/repo.git"}));
    EXPECT_EQ(recorder.invocations("ssh").size(), 1u);
}
