// The shared git fixtures themselves: other tests trust them to isolate and to record.
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include "git/command.h"

using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;

class GitFixtures : public GitTest {};

TEST_F(GitFixtures, ConfigurationIsTheTestsOwn)
{
    const auto repo = Repo::init();
    EXPECT_EQ(repo.git({"config", "user.email"}), "test@orv.invalid\n");
    EXPECT_EQ(std::string(std::getenv("HOME")), m_git_config.home().string());
    EXPECT_EQ(std::string(std::getenv("GIT_CONFIG_NOSYSTEM")), "1");
    m_git_config.set("orv.fixture", "yes");
    EXPECT_EQ(repo.git({"config", "--show-origin", "orv.fixture"}),
              "file:" + m_git_config.global_config().string() + "\tyes\n");
    EXPECT_EQ(repo.git({"symbolic-ref", "--short", "HEAD"}), "main\n");
}

TEST_F(GitFixtures, RepositoryBuilderMakesWhatItSays)
{
    const auto repo = Repo::init();
    const auto first = repo.commit_file("dir/a.txt", "a\n", "first");
    repo.symlink("dir/a.txt", "link").fifo("pipe").write("run.sh", "#!/bin/sh\n").make_executable("run.sh");
    repo.commit("second");
    EXPECT_EQ(repo.git({"ls-files", "-s", "link"}).substr(0, 6), "120000");
    EXPECT_EQ(repo.git({"ls-files", "-s", "run.sh"}).substr(0, 6), "100755");
    EXPECT_EQ(repo.git({"ls-files", "pipe"}), "");
    EXPECT_EQ(repo.rev("HEAD~1"), first);

    const auto detached = repo.add_detached_worktree(first);
    EXPECT_EQ(detached.try_git({"symbolic-ref", "-q", "HEAD"}).exit_code, 1);
    const auto linked = repo.add_worktree("topic");
    EXPECT_EQ(linked.git({"symbolic-ref", "--short", "HEAD"}), "topic\n");

    const auto origin = repo.make_origin();
    EXPECT_EQ(origin.git({"rev-parse", "--is-bare-repository"}), "true\n");
    EXPECT_EQ(repo.git({"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main\n");
    EXPECT_EQ(repo.rev("origin/topic"), repo.head());
}

TEST_F(GitFixtures, RecorderLogsEveryStartAndFakesPrograms)
{
    const auto repo = Repo::init();
    const ProcessRecorder recorder;
    repo.commit_file("a.txt", "a\n");
    EXPECT_TRUE(recorder.invocations().empty());  // the builder's own git runs are not recorded

    recorder.fake("gh", "printf '{\"number\": 7}\\n'\n");
    const auto gh = orv::test::run_process({"gh", "pr", "view", "--json", "number"}, repo.root());
    EXPECT_EQ(gh.out, "{\"number\": 7}\n");
    const auto git = orv::test::run_process({"git", "status", "--porcelain"}, repo.root());
    EXPECT_EQ(git.exit_code, 0);
    const auto glab = orv::test::run_process({"glab", "mr", "list"}, repo.root());
    EXPECT_NE(glab.exit_code, 0);

    const std::vector<ProcessRecorder::Invocation> expected{
        {"gh", {"pr", "view", "--json", "number"}, repo.root()},
        {"git", {"status", "--porcelain"}, repo.root()},
        {"glab", {"mr", "list"}, repo.root()},
    };
    EXPECT_EQ(recorder.invocations(), expected);
    EXPECT_EQ(recorder.invocations("git").size(), 1u);
    recorder.clear();
    EXPECT_TRUE(recorder.invocations().empty());

    // Arguments keep spaces, newlines and quotes.
    orv::test::run_process({"git", "-c", "x.y=a b\n'c\"", "version"}, repo.root());
    EXPECT_EQ(recorder.invocations("git").at(0).args, (std::vector<std::string>{"-c", "x.y=a b\n'c\"", "version"}));
}
