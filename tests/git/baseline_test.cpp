/*
 * Drives the marking, reading and clearing of the baseline, a commit kept under refs/orv/baseline,
 * against real repositories. A test arranges HEAD, index and disk through the fixture's Repo,
 * calls the function under test with the repository root, and then asks git itself what came out.
 * Where marking must not disturb anything, a snapshot taken after the setup and before the call is
 * compared with one taken afterwards. googletest builds the fixture anew for each test, so no
 * repository state passes between them.
 */
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "git/repository.h"
#include "support/git_fixture.h"

namespace git = orv::git;
using orv::test::GitTest;
using orv::test::Repo;

namespace {

std::string trimmed(const std::string& text) { return std::string(orv::trim_white_space(text)); }

// What marking must leave alone: the index as a tree, HEAD and every branch.
struct Untouched {
    // The tree id follows from the staged paths, modes and contents, so restaging the same content
    // compares equal while any other staged content does not.
    std::string index;
    std::string head;
    std::string branches;

    static Untouched of(const Repo& repo)
    {
        // HEAD is read with try_git because rev-parse exits with a failure on an unborn branch, a
        // state the first test takes a snapshot of. The baseline ref lies outside refs/heads, so
        // moving it does not disturb the comparison.
        return {repo.git({"write-tree"}), repo.try_git({"rev-parse", "-q", "--verify", "HEAD"}).out,
                repo.git({"for-each-ref", "refs/heads"})};
    }
    friend bool operator==(const Untouched&, const Untouched&) = default;
};

std::string field(const Repo& repo, const std::string& format, const std::string& commit)
{
    // Without "-1" log would go on to the ancestors and print their fields too. The trim removes
    // the newline git puts after the value, so a hash compares equal to a bare one.
    return trimmed(repo.git({"log", "-1", "--format=" + format, commit}));
}

class Baseline : public GitTest {
protected:
    Repo m_repo = Repo::init();
};

TEST_F(Baseline, OnAnUnbornBranchTheSnapshotHasNoParentAndTheRefIsMade)
{
    m_repo.write("a.txt", "one\n");
    const auto before = Untouched::of(m_repo);

    const auto commit = git::mark_baseline(m_repo.root());
    ASSERT_TRUE(commit) << commit.error().message;
    EXPECT_EQ(m_repo.rev("refs/orv/baseline"), *commit);
    EXPECT_EQ(field(m_repo, "%P", *commit), "");
    EXPECT_EQ(field(m_repo, "%an <%ae> %cn <%ce>", *commit), "orv <baseline@orv.invalid> orv <baseline@orv.invalid>");
    EXPECT_EQ(field(m_repo, "%B", *commit), "orv review baseline");
    EXPECT_EQ(m_repo.git({"show", *commit + ":a.txt"}), "one\n");
    EXPECT_EQ(Untouched::of(m_repo), before);
    EXPECT_EQ(git::baseline(m_repo.root()), *commit);
}

TEST_F(Baseline, RecordsTheWorkingTreeAsOnDiskAndChangesNothingElse)
{
    m_repo.write(".gitignore", "*.log\n").write("a.txt", "committed\n");
    const auto head = m_repo.commit("first");
    m_repo.branch("side");
    m_repo.write("a.txt", "staged\n");
    m_repo.git({"add", "a.txt"});
    // The file a.txt now has three versions: "committed" in HEAD, "staged" in the index and "on
    // disk" in the work tree. The snapshot has to hold the third, together with the untracked
    // new.txt but not the ignored noise.log.
    m_repo.write("a.txt", "on disk\n").write("new.txt", "new\n").write("noise.log", "ignored\n");
    const auto before = Untouched::of(m_repo);

    const auto first = git::mark_baseline(m_repo.root());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(m_repo.git({"ls-tree", "--name-only", *first}), ".gitignore\na.txt\nnew.txt\n");
    EXPECT_EQ(m_repo.git({"show", *first + ":a.txt"}), "on disk\n");
    EXPECT_EQ(field(m_repo, "%P", *first), head);
    EXPECT_EQ(Untouched::of(m_repo), before);
    EXPECT_EQ(m_repo.git({"show", ":a.txt"}), "staged\n");

    // A second mark starts again from HEAD, not from the first baseline.
    m_repo.write("new.txt", "newer\n");
    const auto second = git::mark_baseline(m_repo.root());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(*second, *first);
    EXPECT_EQ(m_repo.rev("refs/orv/baseline"), *second);
    // Had the second mark been built on the first, this parent would be *first instead of HEAD's
    // commit.
    EXPECT_EQ(field(m_repo, "%P", *second), head);
    EXPECT_EQ(Untouched::of(m_repo), before);
}

TEST_F(Baseline, AFileRewrittenInTheSecondOfTheLastIndexWriteIsReadAgain)
{
    // Git trusts a file's cached stat data only when the file is older than the index; an entry
    // as new as the index is read again. The scratch copy of the index must keep that doubt.
    namespace fs = std::filesystem;
    // The change time cannot be set back like the modification time, so git would notice the
    // rewrite by it and the test would pass for the wrong reason.
    m_repo.git({"config", "core.trustctime", "false"});
    m_repo.write("a.txt", "one\n");
    const auto when = fs::last_write_time(m_repo.path("a.txt")) - std::chrono::seconds(10);
    fs::last_write_time(m_repo.path("a.txt"), when);
    m_repo.commit("first");
    // Same size, same time as the entry and the index.
    m_repo.write("a.txt", "two\n");
    fs::last_write_time(m_repo.path("a.txt"), when);
    // With the index as old as its entry, git has to read a.txt again. "one" and "two" have the
    // same length and time, so a scratch index with a newer time would make the entry look
    // unchanged and the baseline would hold "one".
    fs::last_write_time(m_repo.path(".git/index"), when);

    const auto commit = git::mark_baseline(m_repo.root());
    ASSERT_TRUE(commit) << commit.error().message;
    EXPECT_EQ(m_repo.git({"show", *commit + ":a.txt"}), "two\n");
}

TEST_F(Baseline, ALockedRefFailsAndKeepsTheOldBaseline)
{
    const auto head = m_repo.commit_file("a.txt", "one\n");
    m_repo.git({"update-ref", "refs/orv/baseline", head});
    // Git locks a ref by creating this very file and gives up when it already exists, so both the
    // update and the deletion below must fail.
    m_repo.write(".git/refs/orv/baseline.lock", "");

    const auto marked = git::mark_baseline(m_repo.root());
    ASSERT_FALSE(marked);
    EXPECT_TRUE(marked.error().message.starts_with("git update-ref refs/orv/baseline ")) << marked.error().message;
    EXPECT_EQ(m_repo.rev("refs/orv/baseline"), head);

    const auto cleared = git::clear_baseline(m_repo.root());
    ASSERT_FALSE(cleared);
    EXPECT_TRUE(cleared.error().message.starts_with("git update-ref -d refs/orv/baseline: "))
        << cleared.error().message;
    EXPECT_EQ(m_repo.rev("refs/orv/baseline"), head);
}

TEST_F(Baseline, AConfiguredSignerThatFailsIsNeverAsked)
{
    m_repo.commit_file("a.txt", "one\n");
    const auto signer = m_repo.path(".git/failing-signer");
    // The script leaves a log beside itself before it fails, so a call shows even if its failure
    // were swallowed. It lives in .git, which keeps it out of the snapshot.
    m_repo.write(".git/failing-signer", "#!/bin/sh\necho asked >> \"$0.log\"\nexit 1\n")
        .make_executable(".git/failing-signer");
    m_repo.git({"config", "commit.gpgSign", "true"});
    m_repo.git({"config", "gpg.program", signer.string()});

    const auto commit = git::mark_baseline(m_repo.root());
    ASSERT_TRUE(commit) << commit.error().message;
    EXPECT_EQ(m_repo.rev("refs/orv/baseline"), *commit);
    EXPECT_FALSE(std::filesystem::exists(signer.string() + ".log"));
}

TEST_F(Baseline, ClearingDeletesTheRefAndAMissingOneIsNoError)
{
    m_repo.commit_file("a.txt", "one\n");
    ASSERT_TRUE(git::mark_baseline(m_repo.root()));
    ASSERT_TRUE(git::clear_baseline(m_repo.root()));
    EXPECT_EQ(git::baseline(m_repo.root()), std::nullopt);
    EXPECT_TRUE(git::clear_baseline(m_repo.root()));
}

}  // namespace
