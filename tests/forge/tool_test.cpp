#include "forge/tool.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "files/io.h"
#include "support/git_fixture.h"

namespace tool = orv::tool;
using orv::test::EnvOverride;
using orv::test::GitTest;
using orv::test::process_gone;
using orv::test::ProcessRecorder;
using orv::test::TempDir;

namespace {

tool::Tool gh(std::optional<std::string> path = std::nullopt) { return {std::move(path), &tool::GH}; }
tool::Tool glab() { return {std::nullopt, &tool::GLAB}; }

std::string read_text(const std::filesystem::path& path) { return orv::files::read_all(path).value_or(std::string()); }

pid_t pid_in(const std::filesystem::path& path) { return std::stoi(read_text(path)); }

}  // namespace

TEST(ToolPaths, ExecutableRules)
{
    const std::optional<std::filesystem::path> home = "/home/ada";
    const struct {
        std::optional<std::string> path;
        std::optional<std::filesystem::path> home;
        std::string expected;  // the executable, or the error
        bool ok;
    } cases[] = {
        {std::nullopt, home, "gh", true},
        {"", home, "gh", true},  // empty is as good as absent
        {"~/bin/gh", home, "/home/ada/bin/gh", true},
        {"/opt/gh/bin/gh", home, "/opt/gh/bin/gh", true},
        {"bin/gh", home, "gh-path must be an absolute executable path or start with ~/ in Orv settings", false},
        {"~", home, "gh-path must be an absolute executable path or start with ~/ in Orv settings", false},
        {"~ada/bin/gh", home, "gh-path must be an absolute executable path or start with ~/ in Orv settings", false},
        {"~/bin/gh", std::nullopt, "Cannot expand gh-path: home directory is unavailable", false},
    };
    for (const auto& c : cases) {
        const auto chosen = tool::executable(gh(c.path), c.home);
        ASSERT_EQ(chosen.has_value(), c.ok) << c.path.value_or("(absent)");
        EXPECT_EQ(c.ok ? *chosen : chosen.error().message, c.expected) << c.path.value_or("(absent)");
    }
    EXPECT_EQ(tool::executable({"bin/glab", &tool::GLAB}, home).error().message,
              "glab-path must be an absolute executable path or start with ~/ in Orv settings");
}

TEST(ToolPaths, SearchPathAppendsTheToolFoldersOnce)
{
    const std::optional<std::filesystem::path> home = "/home/ada";
    const struct {
        std::optional<std::string_view> inherited;
        std::optional<std::filesystem::path> home;
        std::string expected;
    } cases[] = {
        {std::nullopt, home,
         "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin:/opt/local/bin:/home/ada/.local/bin"},
        {"/usr/local/bin/:/usr/bin", home,
         "/usr/local/bin/:/usr/bin:/opt/homebrew/bin:/opt/local/bin:/home/ada/.local/bin"},
        {"/home/ada/.local/bin:/opt/homebrew/bin:/opt/local/bin:/usr/local/bin", home,
         "/home/ada/.local/bin:/opt/homebrew/bin:/opt/local/bin:/usr/local/bin"},
        {"/bin", std::nullopt, "/bin:/opt/homebrew/bin:/usr/local/bin:/opt/local/bin"},
    };
    for (const auto& c : cases) {
        const auto path = tool::search_path(c.inherited, c.home);
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(*path, c.expected) << c.inherited.value_or("(unset)");
    }
    EXPECT_FALSE(tool::search_path("/bin", std::filesystem::path("/home/a:b")));
}

TEST(ToolMessages, StandardErrorBecomesOneLine)
{
    const struct {
        std::string_view err;
        std::string_view expected;
    } cases[] = {
        {"error\nnot found\n", "not found"},  {"", "failed"},
        {"  ERROR \r\n\r\n", "failed"},       {"first  \r\n\n  second\n", "first second"},
        {"errors matter\n", "errors matter"}, {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool::error_message(c.err), c.expected) << c.err;
}

class ToolRun : public GitTest {
protected:
    TempDir m_dir;
    ProcessRecorder m_recorder;
};

TEST_F(ToolRun, ChildGetsTheFixedEnvironmentAndSearchPath)
{
    m_recorder.fake("gh", "printf '%s|%s|%s|%s' \"$GH_PROMPT_DISABLED\" \"$NO_COLOR\" \"$GLAB_NO_PROMPT\" \"$PATH\"\n");
    m_recorder.fake("glab", "printf '%s|%s|%s' \"$GLAB_NO_PROMPT\" \"$NO_COLOR\" \"$GLAB_CHECK_UPDATE\"\n");
    const auto out = gh().run(m_dir.path(), {"api", "user"});
    ASSERT_TRUE(out) << out.error().message;
    const auto home = std::string(std::getenv("HOME"));
    EXPECT_EQ(*out, "1|1||" + *tool::search_path(std::string(std::getenv("PATH")), home));
    EXPECT_NE(out->find(home + "/.local/bin"), std::string::npos);
    const auto glab = tool::Tool{std::nullopt, &tool::GLAB}.run(m_dir.path(), {"mr", "list"});
    ASSERT_TRUE(glab) << glab.error().message;
    EXPECT_EQ(*glab, "1|1|false");
    EXPECT_EQ(m_recorder.invocations("gh").at(0).args, (std::vector<std::string>{"api", "user"}));
    EXPECT_EQ(m_recorder.invocations("gh").at(0).dir, m_dir.path());
}

TEST_F(ToolRun, ConfiguredPathsAreRunOrRefused)
{
    const auto home = std::filesystem::path(std::getenv("HOME"));
    std::filesystem::create_directories(home / "bin");
    {
        std::ofstream script(home / "bin/gh");
        script << "#!/bin/sh\necho home gh \"$@\"\n";
    }
    std::filesystem::permissions(home / "bin/gh", std::filesystem::perms::owner_all);
    const auto out = gh("~/bin/gh").run(m_dir.path(), {"--version"});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, "home gh --version\n");

    const auto relative = gh("bin/gh").run(m_dir.path(), {"--version"});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, "gh-path must be an absolute executable path or start with ~/ in Orv settings");
    EXPECT_TRUE(m_recorder.invocations("gh").empty());
}

TEST_F(ToolRun, MissingClientSaysHowToInstallIt)
{
    EnvOverride env;
    env.set("PATH", m_dir.path().string());  // nothing there, nor in the extra folders
    const auto out = gh().run(m_dir.path(), {"pr", "list"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "Could not run GitHub CLI (gh): No such file or directory. Install gh or set "
                                   "gh-path to its executable in Orv settings.");
    const auto missing = gh("/nonexistent/gh").run_prefix(m_dir.path(), {"pr", "diff"}, 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Could not run GitHub CLI (/nonexistent/gh): No such file or directory. "
                                       "Install gh or set gh-path to its executable in Orv settings.");
}

TEST_F(ToolRun, FailureSentenceNamesProgramAndFirstArgument)
{
    const struct {
        std::string_view script;
        std::vector<std::string> args;
        std::string_view expected;
    } cases[] = {
        {"echo error >&2; echo 'not found' >&2; exit 1", {"pr", "view"}, "gh pr: not found"},
        {"exit 1", {"pr", "view"}, "gh pr: failed"},
        {"kill -9 $$", {"auth"}, "gh auth: failed"},
        {"exit 2", {}, "gh : failed"},
        {"echo 'fatal: https://me:t0ken@host/x failed' >&2; exit 1",
         {"repo"},
         "gh repo: fatal: https://me:***@host/x failed"},
    };
    for (const auto& c : cases) {
        m_recorder.fake("gh", c.script);
        for (const bool prefix : {false, true}) {
            const auto out = prefix ? gh().run_prefix(m_dir.path(), c.args, 100) : gh().run(m_dir.path(), c.args);
            ASSERT_FALSE(out) << c.script;
            EXPECT_EQ(out.error().message, c.expected) << c.script << (prefix ? " (prefix)" : "");
        }
    }
}

TEST_F(ToolRun, InputIsFedOnItsOwnThread)
{
    const auto seen = m_dir.path() / "stdin";
    m_recorder.fake("gh", "readlink /proc/$$/fd/0 | cut -c1-5 > '" + seen.string() + "'; cat\n");
    const struct {
        std::optional<std::string_view> input;
        std::string_view out;
        std::string_view stdin_kind;
    } cases[] = {
        {std::nullopt, "", "/dev/"},
        {"", "", "pipe:"},
        {"{\"body\": \"x\"}", "{\"body\": \"x\"}", "pipe:"},
    };
    for (const auto& c : cases) {
        const auto out = gh().run(m_dir.path(), {"api"}, c.input);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, c.out);
        EXPECT_EQ(read_text(seen), std::string(c.stdin_kind) + "\n");
    }

    // A client that writes a megabyte before it reads its input must not deadlock.
    m_recorder.fake("gh", "head -c 1048576 /dev/zero; cat\n");
    const std::string input(1 << 20, 'x');
    const auto out = gh().run(m_dir.path(), {"api"}, input);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, std::string(1 << 20, '\0') + input);

    // A client that ends without reading: its own failure explains more than the broken pipe.
    m_recorder.fake("gh", "echo 'HTTP 401: Bad credentials' >&2; exit 1\n");
    EXPECT_EQ(gh().run(m_dir.path(), {"api"}, input).error().message, "gh api: HTTP 401: Bad credentials");
    m_recorder.fake("gh", "exit 0\n");
    EXPECT_EQ(gh().run(m_dir.path(), {"api"}, input).error().message, "Broken pipe");
}

TEST_F(ToolRun, DeadlineKillsTheClientAndWhatItStarted)
{
    // The deadline leaves a loaded machine time to start the fake client and write its file.
    const auto pid_file = m_dir.path() / "sleeper.pid";
    m_recorder.fake("gh", "sleep 30 & echo $! > '" + pid_file.string() + "'; wait\n");
    const auto out = gh().run(m_dir.path(), {"pr", "checkout"}, std::nullopt, std::chrono::milliseconds(2000));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "GitHub CLI did not finish within 2 seconds");
    EXPECT_TRUE(process_gone(pid_in(pid_file)));

    const auto prefix = gh().run_prefix(m_dir.path(), {"pr", "diff"}, 100, std::chrono::milliseconds(2000));
    ASSERT_FALSE(prefix);
    EXPECT_EQ(prefix.error().message, "GitHub CLI did not finish within 2 seconds");
    EXPECT_TRUE(process_gone(pid_in(pid_file)));
}

TEST_F(ToolRun, PrefixReadStopsTheClientAtTheLimit)
{
    const auto pid_file = m_dir.path() / "client.pid";
    const auto finished = m_dir.path() / "finished";
    m_recorder.fake("gh", "echo $$ > '" + pid_file.string() + "'; head -c 1048576 /dev/zero | tr '\\0' a; touch '" +
                              finished.string() + "'\n");
    for (const std::size_t limit : {std::size_t{8000}, std::size_t{0}}) {
        const auto out = gh().run_prefix(m_dir.path(), {"pr", "diff"}, limit);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, std::string(limit, 'a'));
        EXPECT_TRUE(process_gone(pid_in(pid_file)));
        EXPECT_FALSE(std::filesystem::exists(finished));
    }

    m_recorder.fake("gh", "printf 0123456789; echo ignored >&2\n");
    const auto small = gh().run_prefix(m_dir.path(), {"pr", "diff"}, 8000);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(*small, "0123456789");

    // A standard error that is not UTF-8 is dropped from the sentence.
    m_recorder.fake("gh", "printf 'bad \\377\\n' >&2; exit 1\n");
    EXPECT_EQ(gh().run_prefix(m_dir.path(), {"pr", "diff"}, 10).error().message, "gh pr: failed");
    EXPECT_EQ(gh().run(m_dir.path(), {"pr", "diff"}).error().message, "gh pr: bad \xEF\xBF\xBD");
}

TEST_F(ToolRun, RunawayAnswerStopsTheClientAndKeepsNothing)
{
    const auto pid_file = m_dir.path() / "client.pid";
    m_recorder.fake("glab", "echo $$ > '" + pid_file.string() + "'; head -c 314572800 /dev/zero; sleep 30\n");
    const auto out = glab().run(m_dir.path(), {"api", "projects"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "GitLab CLI answered more than 256 MiB");
    EXPECT_TRUE(process_gone(pid_in(pid_file)));
    // The whole answer, or a copy of it, would have passed this.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 600L * 1024) << "peak resident KiB";
}

TEST_F(ToolRun, AnswerUpToTheLimitIsKeptWhole)
{
    m_recorder.fake("glab", "head -c 268435456 /dev/zero\n");
    const auto out = glab().run(m_dir.path(), {"api", "projects"});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->size(), std::size_t{256} << 20);
    EXPECT_EQ(out->find_first_not_of('\0'), std::string::npos);
}

TEST_F(ToolRun, FloodedStandardErrorIsQuotedToItsFirst64KiB)
{
    m_recorder.fake("glab", "{ printf start; head -c 10485760 /dev/zero | tr '\\0' x; printf end; } >&2; exit 1\n");
    const auto out = glab().run(m_dir.path(), {"api", "projects"});
    ASSERT_FALSE(out);
    const std::string_view prefix = "glab api: ";
    const auto& message = out.error().message;
    ASSERT_TRUE(message.starts_with(std::string(prefix) + "startxxx")) << message.substr(0, 40);
    EXPECT_EQ(message.size(), prefix.size() + (std::size_t{64} << 10));
    EXPECT_EQ(message.find("end"), std::string::npos);
}
