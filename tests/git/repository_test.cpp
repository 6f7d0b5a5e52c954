/*
 * Runs the repository functions against real git repositories: lookups, diffs, the baseline, trees
 * written from the work tree, the worktree guard, and branch changes. The fixture gives each test
 * a repository with one commit, whose id serves as the old side of diffs and as the expected head
 * of worktrees. Results are checked against git's own answers, and side effects through the files
 * left on disk. Where the way git is called matters, a ProcessRecorder lists the git processes
 * that were started or puts a fake git in their place.
 */
#include "git/repository.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "git/command.h"
#include "git/diff.h"
#include "support/git_fixture.h"

namespace git = orv::git;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;

namespace {

// Git ends its output with a newline, which would spoil a comparison with a bare name.
std::string trimmed(const std::string& text) { return std::string(orv::trim_white_space(text)); }

// Searches the whole git directory, since the data of linked worktrees lies in subfolders of it.
// An empty result means that no scratch index was left behind.
std::vector<std::filesystem::path> scratch_leftovers(const std::filesystem::path& git_dir)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(git_dir))
        if (entry.path().filename().string().starts_with("orv-index-"))
            found.push_back(entry.path());
    return found;
}

// Takes the new path of each file and falls back to the old one, because a deleted file has no new
// path. The order is that of the diff.
std::vector<std::string> paths_of(const std::string& diff)
{
    std::vector<std::string> paths;
    for (const auto& file : git::diff::parse_unified(diff))
        paths.push_back(file.new_path.value_or(file.old_path.value_or("")));
    return paths;
}

}  // namespace

class Repository : public GitTest {
protected:
    // Members are initialised before the constructor body runs, so m_repo is ready when the first
    // commit is made.
    Repository() { m_first = m_repo.commit_file("a.txt", "one\n", "first"); }

    Repo m_repo = Repo::init();
    std::string m_first;
};

TEST_F(Repository, ToplevelResolvesLinksAndIsAbsentOutside)
{
    m_repo.write("sub/deeper/file", "x");
    const orv::test::TempDir links;
    std::filesystem::create_directory_symlink(m_repo.root(), links.path() / "linked");

    // The question comes from a subfolder that holds no tracked file; the answer is still the top
    // of the work tree.
    EXPECT_EQ(git::toplevel(m_repo.path("sub/deeper")), m_repo.root());
    EXPECT_EQ(git::toplevel(links.path() / "linked" / "sub"), m_repo.root());
    EXPECT_EQ(git::toplevel(links.path()), std::nullopt);
}

TEST_F(Repository, DefaultBranchFromOriginHead)
{
    EXPECT_EQ(git::default_branch(m_repo.root()), "main");  // no origin at all
    m_repo.branch("develop");
    // A branch whose own name begins with "origin/" becomes refs/remotes/origin/origin/x on the
    // remote side. Only the leading refs/remotes/origin/ may be cut off: cutting at the last slash
    // would be right for develop but is wrong for names that contain slashes.
    m_repo.branch("origin/x");
    m_repo.make_origin("develop");
    const struct {
        std::string target;
        std::string expected;
    } cases[] = {
        {"refs/remotes/origin/develop", "develop"},
        {"refs/remotes/origin/origin/x", "x"},
        {"refs/remotes/origin/main", "main"},
    };
    for (const auto& c : cases) {
        // Pointing the symbolic ref by hand changes the answer without touching the branches, so
        // the cases can run one after another in one repository.
        m_repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", c.target});
        EXPECT_EQ(git::default_branch(m_repo.root()), c.expected) << c.target;
    }
}

TEST_F(Repository, WorktreesListMainLinkedAndDetached)
{
    const auto linked = m_repo.add_worktree("feature");
    const auto detached = m_repo.add_detached_worktree(m_first);

    const auto from_main = git::worktrees(m_repo.root());
    ASSERT_EQ(from_main.size(), 3u);
    const git::Worktree expected_main{m_repo.root(), m_first.substr(0, 8), "main", true, true, m_first};
    EXPECT_EQ(from_main[0], expected_main);
    // git lists the linked worktrees in the order of their paths.
    const auto find = [](const std::vector<git::Worktree>& list, const std::filesystem::path& path) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const git::Worktree& w) { return w.path == path; });
        return it == list.end() ? git::Worktree{} : *it;
    };
    // Both flags are false because the list was asked for from the main worktree.
    const git::Worktree expected_linked{linked.root(), m_first.substr(0, 8), "feature", false, false, m_first};
    const git::Worktree expected_detached{detached.root(), m_first.substr(0, 8), std::nullopt, false, false, m_first};
    EXPECT_EQ(find(from_main, linked.root()), expected_linked);
    EXPECT_EQ(find(from_main, detached.root()), expected_detached);

    const auto from_linked = git::worktrees(linked.root());
    ASSERT_EQ(from_linked.size(), 3u);
    // Asked from the linked worktree, the main one is still first and still marked main, but it is
    // no longer the current one.
    EXPECT_FALSE(from_linked[0].current);
    EXPECT_TRUE(from_linked[0].main);
    EXPECT_TRUE(find(from_linked, linked.root()).current);
    EXPECT_FALSE(find(from_linked, detached.root()).current);

    const orv::test::TempDir outside;
    EXPECT_TRUE(git::worktrees(outside.path()).empty());
}

TEST_F(Repository, FileContentsAtRevisions)
{
    const auto second = m_repo.commit_file("a.txt", "two\n", "second");
    EXPECT_EQ(git::show_head(m_repo.root(), "a.txt"), "two\n");
    // The same path gives "one" or "two" depending on the revision, and the second commit leaves
    // the first one's content readable.
    EXPECT_EQ(git::show_rev(m_repo.root(), m_first, "a.txt"), "one\n");
    EXPECT_EQ(git::show_rev(m_repo.root(), "HEAD", "a.txt"), "two\n");
    EXPECT_EQ(git::show_head(m_repo.root(), "missing.txt"), std::nullopt);
    EXPECT_EQ(git::show_rev(m_repo.root(), "no-such-rev", "a.txt"), std::nullopt);
    // A revision from outside that looks like an option is never read as one.
    EXPECT_EQ(git::show_rev(m_repo.root(), "--output=" + m_repo.path("written").string(), "a.txt"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(m_repo.path("written")));
}

TEST_F(Repository, UnifiedDiffBetweenRevisionsFindsRenames)
{
    // b.txt gets exactly the old content of a.txt, so git pairs the deletion and the addition as a
    // rename. The diff then has two files, the rename and the new c.txt, instead of three.
    m_repo.remove("a.txt").write("b.txt", "one\n").write("c.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
    const auto second = m_repo.commit("rename");
    m_repo.write("c.txt", "1\n2\n3\n4\nfive\n6\n7\n8\n");
    const auto third = m_repo.commit("edit");

    const auto renamed = git::unified_diff(m_repo.root(), m_first, second, 3);
    ASSERT_TRUE(renamed) << renamed.error().message;
    const auto files = git::diff::parse_unified(*renamed);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].renamed);
    EXPECT_EQ(files[0].old_path, "a.txt");
    EXPECT_EQ(files[0].new_path, "b.txt");

    const auto narrow = git::unified_diff(m_repo.root(), second, third, 1);
    ASSERT_TRUE(narrow);
    // The edit replaces 5 with five, so the hunk holds 4, the removed 5, the added five, and 6.
    const auto hunks = git::diff::parse_unified(*narrow).at(0).hunks;
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].lines.size(), 4u);  // one line of context on each side

    // No difference is a success with empty text, not an error.
    const auto against_work_tree = git::unified_diff(m_repo.root(), "HEAD", std::nullopt, 3);
    ASSERT_TRUE(against_work_tree);
    EXPECT_EQ(*against_work_tree, "");

    // "--cached" is a valid option of git diff, so taking it as one would succeed. The call has to
    // fail instead, and the error starts with the command that was run.
    const auto bad = git::unified_diff(m_repo.root(), "--cached", std::nullopt, 3);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("git diff --no-color --no-ext-diff --no-textconv -U3 --find-renames "))
        << bad.error().message;
}

TEST_F(Repository, StreamedDiffGivesTheSameBytes)
{
    for (int i = 0; i < 300; ++i)
        m_repo.write("f" + std::to_string(i) + ".txt", "line " + std::to_string(i) + "\n");
    // A diff against a revision leaves out untracked files, so the new files must be in the index
    // to appear at all.
    m_repo.git({"add", "-A"});
    std::string streamed;
    int pieces = 0;
    // Where one piece ends and the next begins is left open: the pieces only have to add up to the
    // text of the unstreamed diff, with at least one piece delivered.
    const auto ran = git::unified_diff_streamed(m_repo.root(), m_first, std::nullopt, 3, [&](std::string_view piece) {
        streamed += piece;
        ++pieces;
    });
    ASSERT_TRUE(ran) << ran.error().message;
    const auto whole = git::unified_diff(m_repo.root(), m_first, std::nullopt, 3);
    ASSERT_TRUE(whole);
    EXPECT_EQ(streamed, *whole);
    EXPECT_GT(pieces, 0);

    const auto bad = git::unified_diff_streamed(m_repo.root(), "--cached", std::nullopt, 3, [](std::string_view) {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("git diff --no-color")) << bad.error().message;
}

TEST_F(Repository, SandboxedReadsNeverReadTheWorkTree)
{
    // A filter driver leaves a mark whenever git reads a work-tree file through it.
    const auto marker = m_repo.path("filter-ran");
    // The driver touches the marker and then passes the content through unchanged, so the commits
    // below hold the same bytes as they would without it.
    const auto driver = "sh -c 'touch " + marker.string() + "; cat'";
    m_repo.git({"config", "filter.mark.clean", driver});
    m_repo.git({"config", "filter.mark.smudge", driver});
    m_repo.write(".gitattributes", "* filter=mark\n");
    const auto second = m_repo.commit_file("a.txt", "two\n", "second");
    m_repo.make_origin();
    m_repo.add_worktree("other");
    // Committing a file and checking out a worktree run the driver themselves, so the marker is
    // cleared only after the setup is done.
    std::filesystem::remove(marker);
    // The edit gives git a reason to read a.txt again: any call below that compares the work tree
    // would have to run the clean filter on it.
    m_repo.write("a.txt", "changed in the work tree\n");

    EXPECT_TRUE(git::toplevel(m_repo.root()));
    EXPECT_EQ(git::default_branch(m_repo.root()), "main");
    EXPECT_EQ(git::worktrees(m_repo.root()).size(), 2u);
    EXPECT_EQ(git::show_head(m_repo.root(), "a.txt"), "two\n");
    EXPECT_TRUE(git::unified_diff(m_repo.root(), m_first, second, 3));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Reading the work tree does run the driver: the mark above would have shown it.
    EXPECT_TRUE(git::unified_diff(m_repo.root(), "HEAD", std::nullopt, 3));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(Repository, BaselineQueries)
{
    EXPECT_EQ(git::baseline(m_repo.root()), std::nullopt);
    EXPECT_EQ(git::baseline_age(m_repo.root()), std::nullopt);
    // A missing baseline is reported as an error with its own text, so it can't be mistaken for an
    // empty diff.
    EXPECT_EQ(git::diff_since_baseline(m_repo.root(), 3).error().message, "no review baseline");

    // The baseline is just this ref, so setting it with plain git is enough for the queries to
    // find it.
    m_repo.git({"update-ref", "refs/orv/baseline", m_first});
    EXPECT_EQ(git::baseline(m_repo.root()), m_first);
    const auto age = git::baseline_age(m_repo.root());
    ASSERT_TRUE(age);
    EXPECT_TRUE(age->ends_with("ago")) << *age;

    m_repo.commit_file("a.txt", "two\n", "second");
    m_repo.write("untracked.txt", "new\n").write("ignored.log", "noise\n").write(".gitignore", "*.log\n");
    const auto diff = git::diff_since_baseline(m_repo.root(), 3);
    ASSERT_TRUE(diff) << diff.error().message;
    // The diff covers the commit made since the baseline as well as files git does not track yet,
    // such as .gitignore itself. ignored.log is left out by the pattern.
    EXPECT_EQ(paths_of(*diff), (std::vector<std::string>{".gitignore", "a.txt", "untracked.txt"}));
}

TEST_F(Repository, BaselineGivesUpOnAStalledGitAtTheReadDeadline)
{
    // The window asks for the baseline on its main thread: a git that stalls there must not hold it.
    m_repo.git({"update-ref", "refs/orv/baseline", m_first});
    const ProcessRecorder recorder;
    // The fake git sleeps for 8 seconds when its arguments name the baseline ref, and then prints
    // the right commit. Waiting it out would therefore return m_first, and only giving up early
    // gives nullopt. Other calls go to the real program by its path, since plain "git" could lead
    // back to the fake.
    recorder.fake("git", "case \"$*\" in *refs/orv/baseline*) sleep 8; echo " + m_first +
                             "; exit 0;; esac\n"
                             "exec '" +
                             orv::test::real_program("git").string() + "' \"$@\"\n");
    EXPECT_EQ(git::baseline(m_repo.root()), std::nullopt);
    // One call means that the stalled read is not tried a second time, which would double the
    // wait.
    ASSERT_EQ(recorder.invocations("git").size(), 1u);
}

TEST_F(Repository, WorktreeTreeRecordsEverythingAndLeavesTheIndexAlone)
{
    m_repo.write("staged.txt", "staged\n");
    m_repo.git({"add", "staged.txt"});
    m_repo.write("untracked.txt", "new\n").write("ignored.log", "x\n").write(".gitignore", "*.log\n");
    m_repo.write("a.txt", "edited\n");
    // The raw bytes are kept, so even a mere refresh of the index by git would show up as a
    // difference.
    const auto index_before = m_repo.read(".git/index");

    const auto tree = git::worktree_tree(m_repo.root());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(m_repo.read(".git/index"), index_before);
    EXPECT_TRUE(scratch_leftovers(m_repo.path(".git")).empty());
    // The tree holds committed, staged and untracked files alike, but not ignored.log.
    EXPECT_EQ(m_repo.git({"ls-tree", "--name-only", *tree}), ".gitignore\na.txt\nstaged.txt\nuntracked.txt\n");
    // a.txt was edited without being staged, so this content can only have come from the work
    // tree.
    EXPECT_EQ(m_repo.git({"show", *tree + ":a.txt"}), "edited\n");
}

TEST_F(Repository, WorktreeTreeKeepsLinksAndSubmodulesAndSkipsFifos)
{
    const auto module = Repo::init();
    const auto module_head = module.commit_file("m.txt", "module\n");
    m_repo.add_submodule(module, "vendor/module");
    // Opening a FIFO for reading blocks until something writes to it, so reading the pipe like a
    // file could hang the test.
    m_repo.symlink("a.txt", "link").fifo("pipe");

    const auto tree = git::worktree_tree(m_repo.root());
    ASSERT_TRUE(tree) << tree.error().message;
    const auto listing = m_repo.git({"ls-tree", "-r", *tree});
    // 120000 is git's mode for a symbolic link and 160000 the one for a submodule, whose entry
    // records the commit checked out there instead of file content.
    EXPECT_NE(listing.find("120000 blob"), std::string::npos) << listing;
    EXPECT_NE(listing.find("160000 commit " + module_head + "\tvendor/module"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("pipe"), std::string::npos) << listing;
}

TEST_F(Repository, WorktreeTreeWithoutAnIndexAndInALinkedWorktree)
{
    const auto fresh = Repo::init();
    fresh.write("only.txt", "x\n");
    // A repository in which nothing was ever added has no index file. The call has to cope with
    // that, and must not leave one behind either.
    ASSERT_FALSE(std::filesystem::exists(fresh.path(".git/index")));
    const auto tree = git::worktree_tree(fresh.root());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(fresh.git({"ls-tree", "--name-only", *tree}), "only.txt\n");
    EXPECT_FALSE(std::filesystem::exists(fresh.path(".git/index")));

    const auto linked = m_repo.add_worktree("side");
    linked.write("side.txt", "side\n");
    // A linked worktree has an index of its own inside the main git directory, while objects are
    // shared. So the main repository can list this tree, and the search for leftovers there covers
    // both.
    const auto linked_tree = git::worktree_tree(linked.root());
    ASSERT_TRUE(linked_tree) << linked_tree.error().message;
    EXPECT_EQ(m_repo.git({"ls-tree", "--name-only", *linked_tree}), "a.txt\nside.txt\n");
    EXPECT_TRUE(scratch_leftovers(m_repo.path(".git")).empty());
}

TEST_F(Repository, WorktreeTreeFailureRemovesTheScratchIndex)
{
    // A required clean filter that fails makes "add" fail after the scratch index was made.
    m_repo.git({"config", "filter.broken.clean", "false"});
    // Without "required", git would take the content unfiltered when the filter fails, and the add
    // would succeed.
    m_repo.git({"config", "filter.broken.required", "true"});
    // The edit matters: git skips the filter for files that the index already records as
    // unchanged.
    m_repo.write(".gitattributes", "*.txt filter=broken\n").write("a.txt", "edited\n");
    const auto tree = git::worktree_tree(m_repo.root());
    ASSERT_FALSE(tree);
    EXPECT_TRUE(tree.error().message.starts_with("git add -A -- .: ")) << tree.error().message;
    EXPECT_TRUE(scratch_leftovers(m_repo.path(".git")).empty());
}

TEST_F(Repository, ConcurrentWorktreeTreesAreBothRight)
{
    for (int i = 0; i < 200; ++i)
        m_repo.write("many/file" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
    // A tree id depends only on names, modes and content, so one run on its own fixes the id that
    // the parallel runs must reach.
    const auto expected = git::worktree_tree(m_repo.root());
    ASSERT_TRUE(expected);

    // The results exist before the threads start, and the vector does not grow afterwards, so each
    // thread writes to its own element and no reference goes stale. They begin as failures, so one
    // that was not written would be noticed.
    std::vector<orv::Result<std::string>> results(4, orv::fail("not run"));
    std::vector<std::thread> threads;
    // The lambda captures the vector element that the loop reference names, not the loop variable,
    // so it stays valid after the iteration ends.
    for (auto& result : results)
        threads.emplace_back([&] { result = git::worktree_tree(m_repo.root()); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, *expected);
    }
}

TEST_F(Repository, GuardRefusesASecondMutationInOneWorktreeOnly)
{
    const auto sibling = m_repo.add_worktree("sibling");
    const std::string busy = "Another Git operation is running in this worktree. Try again when it finishes";
    {
        // The path is spelled differently from the root used below, so the refusal shows that the
        // guard goes by the worktree and not by the text of the path.
        const auto first = git::WorktreeOperation::acquire(m_repo.path("."));
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_EQ(first->git_dir(), m_repo.path(".git"));

        const auto second = git::WorktreeOperation::acquire(m_repo.root());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, busy);
        // Functions that change the repository take the guard themselves, so they are refused
        // while a caller holds it for the same worktree.
        EXPECT_EQ(git::create_branch(m_repo.root(), "blocked").error().message, busy);
        EXPECT_EQ(git::checkout(m_repo.root(), "sibling").error().message, busy);

        // The sibling has its own guard although it shares the repository, so this succeeds while
        // the first guard is still held.
        const auto beside = git::WorktreeOperation::acquire(sibling.root());
        ASSERT_TRUE(beside) << beside.error().message;
        EXPECT_TRUE(git::create_branch(sibling.root(), "beside").error().message == busy);
    }
    // The guard taken here is a temporary that is released at the end of the statement; otherwise
    // the create_branch call in the same worktree below would be refused.
    EXPECT_TRUE(git::WorktreeOperation::acquire(m_repo.root()));
    EXPECT_TRUE(git::create_branch(sibling.root(), "beside"));
    EXPECT_TRUE(git::create_branch(m_repo.root(), "after"));
    EXPECT_EQ(git::WorktreeOperation::acquire(std::filesystem::temp_directory_path()).has_value(), false);
}

TEST_F(Repository, MovedGuardReleasesOnce)
{
    auto first = git::WorktreeOperation::acquire(m_repo.root());
    ASSERT_TRUE(first);
    {
        const auto moved = std::move(*first);
        EXPECT_FALSE(git::WorktreeOperation::acquire(m_repo.root()));
    }
    // The moved-from guard inside first is still alive at this point, so acquiring works only if
    // the hold went over to the new guard and ended with it.
    EXPECT_TRUE(git::WorktreeOperation::acquire(m_repo.root()));
}

TEST_F(Repository, CheckoutLocalAndRemoteBranches)
{
    const auto current = [&] { return trimmed(m_repo.git({"symbolic-ref", "--short", "HEAD"})); };
    m_repo.branch("feature");
    m_repo.branch("remote-only");
    m_repo.make_origin();
    // The branch was there when origin was made, so after this deletion only origin/remote-only is
    // left.
    m_repo.git({"branch", "-D", "remote-only"});
    // This commit comes after origin was made, so the local main is one commit ahead of
    // origin/main.
    m_repo.commit_file("a.txt", "local feature\n", "local");

    ASSERT_TRUE(git::checkout(m_repo.root(), "feature"));
    EXPECT_EQ(current(), "feature");
    ASSERT_TRUE(git::checkout(m_repo.root(), "origin/main"));  // the local branch exists
    EXPECT_EQ(current(), "main");
    // The content of the newest local commit shows that the local main was checked out, and that
    // it was not moved back to the commit of origin/main.
    EXPECT_EQ(m_repo.read("a.txt"), "local feature\n");

    const auto tracked = git::checkout(m_repo.root(), "origin/remote-only");
    ASSERT_TRUE(tracked) << tracked.error().message;
    EXPECT_EQ(current(), "remote-only");
    // The new local branch must have its remote counterpart as upstream, or later ahead and behind
    // counts would have nothing to compare with.
    EXPECT_EQ(trimmed(m_repo.git({"rev-parse", "--abbrev-ref", "remote-only@{upstream}"})), "origin/remote-only");
}

TEST_F(Repository, CheckoutNeverRestoresAPathOfTheSameName)
{
    // A stale picker row names a branch that is gone while a file of that name has edits.
    m_repo.commit_file("gone", "committed\n", "file named like a branch");
    // Plain "git checkout gone" without such a branch would take the name as a path, restore the
    // file and lose these edits.
    m_repo.write("gone", "unsaved edits\n");
    const ProcessRecorder recorder;
    const struct {
        std::string name;
    } cases[] = {{"gone"}, {"origin/gone"}, {"-f"}, {"--orphan=x"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(git::checkout(m_repo.root(), c.name)) << c.name;
        EXPECT_EQ(m_repo.read("gone"), "unsaved edits\n") << c.name;
    }
    // Refusing the names is not enough: this also shows that none of the git processes started got
    // them as something it could read as an option.
    for (const auto& started : recorder.invocations("git"))
        for (const auto& arg : started.args)
            EXPECT_FALSE(arg.starts_with("-f") || arg.starts_with("--orphan")) << arg;
}

TEST_F(Repository, CreateBranchAndAddWorktree)
{
    ASSERT_TRUE(git::create_branch(m_repo.root(), "topic"));
    EXPECT_EQ(trimmed(m_repo.git({"symbolic-ref", "--short", "HEAD"})), "topic");
    EXPECT_FALSE(git::create_branch(m_repo.root(), "topic"));

    m_repo.branch("existing");
    const orv::test::TempDir place;
    // The temporary directory may be reached through a link, while git lists resolved paths, so
    // the expected paths are resolved as well.
    const auto existing_path = std::filesystem::canonical(place.path()) / "existing";
    const auto fresh_path = std::filesystem::canonical(place.path()) / "fresh";
    ASSERT_TRUE(git::add_worktree(m_repo.root(), "existing", existing_path));
    // No branch called fresh exists, so this call creates it, at the current HEAD as checked
    // below. The call before it checked out a branch that was already there.
    const auto added = git::add_worktree(m_repo.root(), "fresh", fresh_path);
    ASSERT_TRUE(added) << added.error().message;

    const auto listed = git::worktrees(m_repo.root());
    ASSERT_EQ(listed.size(), 3u);  // in the order of their paths
    EXPECT_EQ(listed[1].path, existing_path);
    EXPECT_EQ(listed[1].branch, "existing");
    EXPECT_EQ(listed[2].path, fresh_path);
    EXPECT_EQ(listed[2].branch, "fresh");
    EXPECT_EQ(m_repo.rev("fresh"), m_repo.head());

    const auto odd = git::add_worktree(m_repo.root(), "-bad", std::filesystem::canonical(place.path()) / "odd");
    EXPECT_FALSE(odd);
}
