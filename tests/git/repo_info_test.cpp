/*
 * Checks the parser for git's behind/ahead text on plain strings, and read_repo_info on real
 * repositories. Tests of the second kind start from a repository without commits, build the
 * history they need, and then read the info.
 */
#include "git/repo_info.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace git = orv::git;
using orv::test::GitTest;
using orv::test::Repo;

// The left number is behind and the right one ahead. One bad number voids both: "3\t-5" gives {0,
// 0}, not {3, 0}. 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer holds, so
// it counts as bad too.
TEST(UpstreamCounts, BehindThenAheadOrNothing)
{
    const struct {
        const char* output;
        git::UpstreamCounts counts;
    } cases[] = {
        {"3\t5\n", {3, 5}},    {"+3 +5", {3, 5}},  {"0\t0\n", {0, 0}},
        {"3\t5\t7\n", {3, 5}}, {"3\n", {0, 0}},    {"x\t5\n", {0, 0}},
        {"3\t-5\n", {0, 0}},   {"3\t+\n", {0, 0}}, {"18446744073709551616\t1\n", {0, 0}},
        {"", {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git::parse_upstream_counts(c.output), c.counts) << c.output;
}

class RepoInfoQuery : public GitTest {
protected:
    Repo m_repo = Repo::init();
};

TEST_F(RepoInfoQuery, UnbornBranchHasNoHeadAndNoCounts)
{
    m_repo.write("new.txt", "x\n");
    const auto info = git::read_repo_info(m_repo.root());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->root, m_repo.root());
    EXPECT_EQ(info->head, "");
    EXPECT_EQ(info->branch, "main");
    EXPECT_FALSE(info->detached);
    EXPECT_EQ(info->ahead, 0u);
    EXPECT_EQ(info->behind, 0u);
    EXPECT_TRUE(info->status_known);
    EXPECT_EQ(info->changes, (std::vector<git::StatusEntry>{{'?', "new.txt"}}));
    EXPECT_EQ(info->origin_url, std::nullopt);
}

TEST_F(RepoInfoQuery, DetachedHeadHasNoBranch)
{
    m_repo.commit_file("a.txt", "one\n");
    m_repo.commit_file("a.txt", "two\n");
    // HEAD~1 is the commit with "one", so HEAD no longer sits at the tip of main.
    m_repo.git({"checkout", "-q", "--detach", "HEAD~1"});
    const auto info = git::read_repo_info(m_repo.root());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->branch, std::nullopt);
    EXPECT_TRUE(info->detached);
    // rev-parse ends its output with a newline, so the text is cut to the length of head. An empty
    // head would match as well, which is why the next check is needed.
    EXPECT_EQ(info->head, m_repo.git({"rev-parse", "--short", "HEAD"}).substr(0, info->head.size()));
    EXPECT_FALSE(info->head.empty());
}

TEST_F(RepoInfoQuery, UpstreamCountsAndOrigin)
{
    m_repo.commit_file("a.txt", "one\n");
    // Without an upstream both counts are 0.
    auto info = git::read_repo_info(m_repo.root());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ahead, 0u);
    EXPECT_EQ(info->behind, 0u);

    const auto origin = m_repo.make_origin();
    // The upstream is set before the two commits below, so exactly those two are ahead.
    m_repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
    m_repo.commit_file("b.txt", "b\n");
    m_repo.commit_file("c.txt", "c\n");
    info = git::read_repo_info(m_repo.root());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ahead, 2u);
    EXPECT_EQ(info->behind, 0u);
    ASSERT_TRUE(info->origin_url);
    EXPECT_EQ(*info->origin_url, origin.root().string());
}

TEST_F(RepoInfoQuery, FilterAttributesLeaveTheStatusUnknown)
{
    m_repo.commit_file(".gitattributes", "*.bin filter=lfs\n");
    m_repo.commit_file("a.bin", "data\n");
    m_repo.write("a.bin", "changed\n");
    const auto info = git::read_repo_info(m_repo.root());
    ASSERT_TRUE(info);
    // An empty change list alone would look like an unmodified tree, although a.bin was edited;
    // status_known tells the two apart.
    EXPECT_FALSE(info->status_known);
    EXPECT_TRUE(info->changes.empty());
}

TEST_F(RepoInfoQuery, WorktreesOneAndTwo)
{
    m_repo.commit_file("a.txt", "one\n");
    auto info = git::read_repo_info(m_repo.root());
    ASSERT_TRUE(info);
    ASSERT_EQ(info->worktrees.size(), 1u);
    EXPECT_TRUE(info->worktrees[0].current);

    const auto linked = m_repo.add_worktree("topic");
    info = git::read_repo_info(linked.root());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->root, linked.root());
    EXPECT_EQ(info->branch, "topic");
    ASSERT_EQ(info->worktrees.size(), 2u);
    // The main worktree stays first in the list, and only the current flag moves to the one that
    // was asked.
    EXPECT_FALSE(info->worktrees[0].current);
    EXPECT_TRUE(info->worktrees[1].current);
}

TEST_F(RepoInfoQuery, NoneOutsideARepository)
{
    const orv::test::TempDir outside;
    EXPECT_EQ(git::read_repo_info(outside.path()), std::nullopt);
}
