/*
 * Covers the parsing of branch lines, the listing of a repository's branches and the switch to a
 * listed one. The parser is checked on single lines without a repository. The other tests use a
 * fixture with a local repository and a bare origin, list the branches, pick one by its displayed
 * name and hand that entry to switch_to. Success is judged by what HEAD points at afterwards,
 * because a detached HEAD can show the right commit and still be wrong.
 */
#include "git/branches.h"

#include <gtest/gtest.h>

#include "git/repository.h"
#include "support/git_fixture.h"

using namespace orv::git;
using orv::test::GitTest;
using orv::test::Repo;

namespace {

// The pointer leads into the caller's vector, so the list must be kept in a variable for as long
// as the result is used. A name that is not listed gives null, which callers assert on before they
// read through it.
const Branch* find(const std::vector<Branch>& listed, std::string_view name)
{
    for (const auto& branch : listed)
        if (branch.name == name)
            return &branch;
    return nullptr;
}

std::string symbolic_head(const Repo& repo)
{
    const auto result = repo.try_git({"symbolic-ref", "-q", "HEAD"});
    // symbolic-ref fails on a detached HEAD. The word returned then cannot equal an expected ref,
    // which carries git's trailing newline.
    return result.exit_code == 0 ? result.out : "detached";
}

}  // namespace

TEST(ParseBranches, Lines)
{
    const struct {
        const char* name;
        const char* line;
        // The values stand in the order name, upstream, last commit, remote, current, ref. In the
        // first case "*" in the second field sets current, and the age and subject are joined to
        // "2 hours ago · Fix".
        std::optional<Branch> expected;
    } cases[] = {
        {"five fields", "main\t*\torigin/main\t2 hours ago\tFix",
         Branch{"main", "origin/main", "2 hours ago · Fix", false, true, "main"}},
        {"three fields give no detail", "main\t*\torigin/main", Branch{"main", "origin/main", {}, false, true, "main"}},
        {"two fields give no upstream", "main\t ", Branch{"main", {}, {}, false, false, "main"}},
        {"an empty upstream is none", "dev\t\t\t3 days ago", Branch{"dev", {}, "3 days ago · ", false, false, "dev"}},
        {"one field is skipped", "main", std::nullopt},
        {"origin/HEAD is skipped", "origin/HEAD\t\t\tnow\tx", std::nullopt},
        {"a full remote HEAD ref is skipped", "refs/remotes/origin/HEAD\t\t\tnow\tx", std::nullopt},
        {"origin's branch is remote", "origin/feature\t\t\tnow\tx",
         Branch{"origin/feature", {}, "now · x", true, false, "origin/feature"}},
        {"upstream's branch is remote", "upstream/fix\t", Branch{"upstream/fix", {}, {}, true, false, "upstream/fix"}},
        {"another remote's branch is listed as local", "refs/remotes/fork/feature\t",
         Branch{"fork/feature", {}, {}, false, false, "refs/remotes/fork/feature"}},
        {"a full local ref keeps its whole name", "refs/heads/origin/x\t*",
         Branch{"origin/x", {}, {}, false, true, "refs/heads/origin/x"}},
        {"a carriage return is dropped", "main\t*\r", Branch{"main", {}, {}, false, true, "main"}},
    };
    for (const auto& c : cases) {
        const auto listed = parse_branches(c.line);
        if (!c.expected) {
            EXPECT_TRUE(listed.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(listed.size(), 1u) << c.name;
        EXPECT_EQ(listed.front(), *c.expected) << c.name;
    }
}

class Branches : public GitTest {
protected:
    Branches()
    {
        m_repo.commit_file("a.txt", "one\n");
        m_repo.branch("feature");
        // The order matters: "feature" must exist when the origin is made and be deleted locally
        // afterwards. What remains is a branch known only as origin/feature, which the tracking
        // test needs.
        m_origin = m_repo.make_origin();
        m_repo.git({"branch", "-q", "-D", "feature"});
    }
    Repo m_repo = Repo::init();
    Repo m_origin = Repo::init(Repo::Kind::Bare);
};

TEST_F(Branches, ListsLocalAndRemoteBranchesWithoutTheRemotesHead)
{
    m_repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
    m_repo.git({"remote", "add", "fork", m_origin.root().string()});
    m_repo.git({"fetch", "-q", "fork"});
    const auto listed = branches(m_repo.root());
    const auto* main = find(listed, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->current);
    EXPECT_FALSE(main->remote);
    EXPECT_EQ(main->upstream, "origin/main");
    EXPECT_EQ(main->ref, "refs/heads/main");
    ASSERT_TRUE(main->last_commit);
    // The text begins with the commit's age, which depends on when the test runs, so only the
    // ending is compared.
    EXPECT_TRUE(main->last_commit->ends_with(" · change")) << *main->last_commit;
    ASSERT_NE(find(listed, "origin/feature"), nullptr);
    EXPECT_TRUE(find(listed, "origin/feature")->remote);
    ASSERT_NE(find(listed, "fork/feature"), nullptr);
    // A remote called "fork" is not marked as remote, in line with the parser's case for
    // refs/remotes/fork/feature.
    EXPECT_FALSE(find(listed, "fork/feature")->remote);
    EXPECT_EQ(find(listed, "origin/HEAD"), nullptr);
}

TEST_F(Branches, ListingOutsideARepositoryIsEmpty)
{
    const orv::test::TempDir dir;
    EXPECT_TRUE(branches(dir.path()).empty());
}

TEST_F(Branches, ARemoteBranchWithoutALocalOneGetsATrackingBranch)
{
    const auto listed = branches(m_repo.root());
    const auto* remote = find(listed, "origin/feature");
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(switch_to(m_repo.root(), *remote));
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/feature\n");
    EXPECT_EQ(m_repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature\n");
}

TEST_F(Branches, ATagNamedLikeABranchNeverDetaches)
{
    m_repo.branch("release");
    m_repo.commit_file("b.txt", "two\n");
    // The branch stays on the first commit and the tag names the second, so "release" alone is
    // ambiguous. Resolving it to the tag would detach HEAD, and symbolic_head would then say so.
    m_repo.git({"tag", "release"});
    const auto listed = branches(m_repo.root());
    const auto* local = find(listed, "release");
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(switch_to(m_repo.root(), *local));
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/release\n");
}

TEST_F(Branches, ABranchDeletedSinceListingFailsAndKeepsTheEdit)
{
    m_repo.commit_file("notes", "committed\n");
    m_repo.branch("notes");
    const auto listed = branches(m_repo.root());
    const auto* gone = find(listed, "notes");
    ASSERT_NE(gone, nullptr);
    // The entry in the list is now stale, and a file has the same name as the vanished branch. A
    // plain "git checkout notes" would take the name for the file and restore it, losing the edit.
    m_repo.git({"branch", "-q", "-D", "notes"});
    m_repo.write("notes", "edited\n");
    const auto switched = switch_to(m_repo.root(), *gone);
    ASSERT_FALSE(switched);
    EXPECT_NE(switched.error().message.find("notes"), std::string::npos) << switched.error().message;
    EXPECT_EQ(m_repo.read("notes"), "edited\n");
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/main\n");
}

TEST_F(Branches, SwitchingWaitsForNoOtherOperation)
{
    m_repo.branch("other");
    const auto listed = branches(m_repo.root());
    // The operation stays held until the test ends, so switch_to meets it and must return an error
    // at once instead of waiting; waiting here would hang the test.
    const auto held = WorktreeOperation::acquire(m_repo.root());
    ASSERT_TRUE(held);
    const auto switched = switch_to(m_repo.root(), *find(listed, "other"));
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message,
              "Another Git operation is running in this worktree. Try again when it finishes");
}
