/*
 * Checks staging and unstaging of files and single hunks, committing, and undoing, on real
 * repositories. A test changes the work tree or the index, loads a Snapshot, and then acts through
 * it with a file index and an optional hunk index. A successful apply returns an undo record with
 * the patch and the direction that takes the step back. A snapshot describes one moment, so a
 * change between loading and acting has to be refused with a message, and another step needs a
 * newly loaded snapshot. The last test compares the patches for untracked files with git's own,
 * byte for byte.
 */
#include "git/staging.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "git/repository.h"
#include "git/undo.h"
#include "support/git_fixture.h"

namespace git = orv::git;
namespace staging = orv::git::staging;
namespace undo = orv::git::undo;
using orv::test::GitTest;
using orv::test::Repo;
using staging::List;

namespace {

// A failed load is thrown, so it ends the test with git's message and callers can use the snapshot
// without checking it.
staging::Snapshot load(const Repo& repo)
{
    auto snapshot = staging::Snapshot::load(repo.root());
    if (!snapshot)
        throw std::runtime_error("load: " + snapshot.error().message);
    return std::move(*snapshot);
}

// A deleted file has no new path, so its old one is used. A "?" in a failed comparison stands for
// an entry with neither.
std::vector<std::string> names(const std::vector<staging::File>& files)
{
    std::vector<std::string> found;
    for (const auto& file : files)
        found.push_back(file.diff.new_path.value_or(file.diff.old_path.value_or("?")));
    return found;
}

// Both ends are included: from 2 to 19 gives 18 lines.
std::string numbered_lines(int from, int to, const std::function<std::string(int)>& line)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += line(i) + "\n";
    return text;
}

// A file long enough that edits at both ends make two hunks.
std::string long_file(std::string_view first, std::string_view last)
{
    return std::string(first) + "\n" + numbered_lines(2, 19, [](int i) { return std::to_string(i); }) +
           std::string(last) + "\n";
}

// Patches are compared byte for byte, so the options spell out prefixes, context, colour and id
// length rather than leave them to the configuration. A change in the format of the staged patches
// has to be repeated here.
const std::string diff_args[] = {"diff",
                                 "--no-ext-diff",
                                 "--no-textconv",
                                 "--no-renames",
                                 "--no-color",
                                 "--src-prefix=a/",
                                 "--dst-prefix=b/",
                                 "--binary",
                                 "--full-index",
                                 "--submodule=short",
                                 "-U3",
                                 "--ita-invisible-in-index"};

// git's patch for one untracked file, asked for that file alone.
std::string per_file_patch(const Repo& repo, const std::string& path)
{
    std::vector<std::string> args(std::begin(diff_args), std::end(diff_args));
    for (const char* arg : {"--no-index", "--", "/dev/null"})
        args.emplace_back(arg);
    // The path follows "--", so a name such as -dash.txt is not read as an option.
    args.push_back(path);
    // With --no-index git exits with 1 when the files differ, so a failing exit code is the normal
    // case here and only the output counts.
    return repo.try_git(args).out;
}

}  // namespace

class Staging : public GitTest {
protected:
    // Changing just the first line of this file gives one hunk, and changing the first and the
    // last gives two. The hunk indexes in the tests below rest on that.
    Staging() { m_repo.commit_file("a.txt", long_file("one", "twenty"), "first"); }

    Repo m_repo = Repo::init();
};

TEST_F(Staging, CleanRepositoryAndBranchLabel)
{
    auto snapshot = load(m_repo);
    EXPECT_TRUE(snapshot.unstaged.empty());
    EXPECT_TRUE(snapshot.staged.empty());
    EXPECT_EQ(snapshot.branch_label, "main");
    // The identity keeps git's output as it came, with the newline, while the label is trimmed for
    // display.
    EXPECT_EQ(snapshot.identity.branch, "main\n");
    EXPECT_EQ(snapshot.identity.head, m_repo.head() + "\n");
    EXPECT_TRUE(snapshot.check(m_repo.root()));

    m_repo.git({"checkout", "-q", "--detach"});
    snapshot = load(m_repo);
    EXPECT_EQ(snapshot.branch_label, "detached HEAD");
    // On a detached HEAD there is no branch to compare, so the identity holds nothing, although
    // the label still has text to show.
    EXPECT_EQ(snapshot.identity.branch, std::nullopt);
}

TEST_F(Staging, ListsStagedTrackedAndUntrackedChanges)
{
    // These two are committed first, so that what happens to them next is a change to tracked
    // files: one is deleted, and the other is replaced by a FIFO.
    m_repo.write("gone.txt", "g\n").write("pipe-me", "p\n").commit("more");
    m_repo.remove("gone.txt").remove("pipe-me").fifo("pipe-me");
    m_repo.write("a.txt", long_file("ONE", "twenty"))
        .write("staged.txt", "s\n")
        .write("z-new.txt", "line\n")
        .symlink("a.txt", "m-link")
        .write("nested/.git/HEAD", "ref: refs/heads/main\n");
    m_repo.git({"add", "staged.txt"});

    const auto snapshot = load(m_repo);
    // The lists are asserted in full because the tests below pick entries by position.
    ASSERT_EQ(names(snapshot.staged), std::vector<std::string>{"staged.txt"});
    // The pipe is left out rather than read; the nested repository is skipped.
    ASSERT_EQ(names(snapshot.unstaged), (std::vector<std::string>{"a.txt", "gone.txt", "m-link", "z-new.txt"}));

    const auto& staged = snapshot.staged[0];
    EXPECT_TRUE(staged.diff.added);
    EXPECT_EQ(staged.diff.old_path, std::nullopt);
    const auto& deleted = snapshot.unstaged[1];
    EXPECT_TRUE(deleted.diff.deleted);
    EXPECT_EQ(deleted.diff.new_path, std::nullopt);
    const auto& link = snapshot.unstaged[2];
    EXPECT_TRUE(link.diff.added);
    EXPECT_NE(link.patch.find("new file mode 120000\n"), std::string::npos) << link.patch;
    const auto& untracked = snapshot.unstaged[3];
    EXPECT_TRUE(untracked.diff.added);
    EXPECT_EQ(untracked.diff.old_path, std::nullopt);
    ASSERT_EQ(untracked.hunks.size(), 1u);
    // The start of a hunk is an offset into the patch text, so cutting there drops the file
    // header. The header ends exactly where the first hunk starts.
    EXPECT_EQ(untracked.patch.substr(untracked.hunks[0].start), "@@ -0,0 +1 @@\n+line\n");
    EXPECT_EQ(untracked.header_len, untracked.hunks[0].start);

    // File 3 is z-new.txt. Staging a hunk of an untracked file adds the file to the index, next to
    // what was already staged.
    const auto record = snapshot.apply(m_repo.root(), List::Unstaged, 3, 0);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->label, "Staged hunk in z-new.txt");
    EXPECT_EQ(m_repo.git({"diff", "--cached", "--name-only"}), "staged.txt\nz-new.txt\n");
}

TEST_F(Staging, TypeChangeIsOneEntryStagedOnlyWhole)
{
    // Git describes a regular file that becomes a link as a deletion followed by an addition of
    // the same path. The snapshot has to fold these into one entry that is neither added nor
    // deleted.
    m_repo.remove("a.txt").symlink("elsewhere", "a.txt");
    const auto snapshot = load(m_repo);
    ASSERT_EQ(snapshot.unstaged.size(), 1u);
    const auto& file = snapshot.unstaged[0];
    EXPECT_FALSE(file.diff.added);
    EXPECT_FALSE(file.diff.deleted);
    EXPECT_EQ(file.diff.hunks.size(), 2u);  // the deletion's and the addition's
    // Both hunks can be shown, but none is offered for staging: half of a type change would leave
    // the index with a deletion or an addition that makes no sense alone.
    EXPECT_TRUE(file.hunks.empty());
    EXPECT_EQ(snapshot.apply(m_repo.root(), List::Unstaged, 0, 0).error().message, "Stage this file as a whole");

    const auto record = snapshot.apply(m_repo.root(), List::Unstaged, 0, std::nullopt);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->label, "Staged file a.txt");
    EXPECT_EQ(m_repo.git({"ls-files", "-s", "a.txt"}).substr(0, 6), "120000");
}

TEST_F(Staging, EachSideReadsTheIndexIdentityOnlyAsOftenAsItsChecksNeed)
{
    m_repo.write("a.txt", long_file("ONE", "TWENTY"));
    // Staging proves the snapshot fresh once, through a whole new snapshot (an identity before and
    // after its lists); unstaging has no lists to read again, only the identity.
    const struct {
        List list;
        std::size_t write_trees;
    } cases[] = {{List::Unstaged, 2}, {List::Staged, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list == List::Staged ? "unstaging" : "staging");
        const auto snapshot = load(m_repo);
        // The recorder starts after the load, so only the write-tree calls made by apply are
        // counted.
        const orv::test::ProcessRecorder recorder;
        const auto record = snapshot.apply(m_repo.root(), c.list, 0, 0);
        ASSERT_TRUE(record) << record.error().message;
        const auto runs = recorder.invocations("git");
        EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                                [](const auto& run) { return !run.args.empty() && run.args[0] == "write-tree"; }),
                  c.write_trees);
    }
}

TEST_F(Staging, OneHunkLeavesTheModeChangeUnstaged)
{
    // The file now has three changes to separate: a hunk at each end and the executable bit.
    m_repo.write("a.txt", long_file("ONE", "TWENTY")).make_executable("a.txt");
    const auto snapshot = load(m_repo);
    ASSERT_EQ(snapshot.unstaged.size(), 1u);
    ASSERT_EQ(snapshot.unstaged[0].hunks.size(), 2u);

    // Hunk 1 is the one at the end of the file, which turns twenty into TWENTY.
    const auto record = snapshot.apply(m_repo.root(), List::Unstaged, 0, 1);
    ASSERT_TRUE(record) << record.error().message;
    // The patch of a single hunk must not carry the mode lines from the file header, or staging
    // the hunk would stage the executable bit along with it.
    EXPECT_EQ(record->patch.find("mode"), std::string::npos) << record->patch;
    EXPECT_EQ(m_repo.git({"ls-files", "-s", "a.txt"}).substr(0, 6), "100644");
    const auto staged = m_repo.git({"diff", "--cached"});
    EXPECT_NE(staged.find("+TWENTY"), std::string::npos);
    EXPECT_EQ(staged.find("+ONE"), std::string::npos);
    const auto unstaged = m_repo.git({"diff"});
    EXPECT_NE(unstaged.find("old mode 100644\nnew mode 100755\n"), std::string::npos) << unstaged;
    EXPECT_NE(unstaged.find("+ONE"), std::string::npos);

    // The whole file brings the mode along.
    const auto again = load(m_repo);
    ASSERT_TRUE(again.apply(m_repo.root(), List::Unstaged, 0, std::nullopt));
    EXPECT_EQ(m_repo.git({"ls-files", "-s", "a.txt"}).substr(0, 6), "100755");
    EXPECT_EQ(m_repo.git({"diff"}), "");
}

TEST_F(Staging, UndoRecordsRestoreTheIndexExactly)
{
    // The length is given because the content starts with a zero byte, at which a plain C string
    // would end. That byte also makes git treat the file as binary.
    m_repo.write("a.txt", long_file("ONE", "TWENTY")).write("b.bin", std::string("\0\1\2", 3));
    const auto before = m_repo.git({"ls-files", "-s"});
    // The tree id sums up names, modes and content in the index, so equal ids before and after
    // mean that the undo lost nothing.
    const auto tree_before = m_repo.git({"write-tree"});

    const struct {
        std::size_t file;
        std::optional<std::size_t> hunk;
        // File 0 is a.txt and file 1 is b.bin in every round, because each undo puts the index
        // back and the work tree is left as it is.
        std::string label;
    } steps[] = {
        {0, 0, "Staged hunk in a.txt"}, {0, std::nullopt, "Staged file a.txt"}, {1, std::nullopt, "Staged file b.bin"}};
    for (const auto& step : steps) {
        const auto snapshot = load(m_repo);
        const auto record = snapshot.apply(m_repo.root(), List::Unstaged, step.file, step.hunk);
        ASSERT_TRUE(record) << record.error().message;
        EXPECT_EQ(record->label, step.label);
        // Staging applied the patch forward to the index alone, so its undo applies the same patch
        // in reverse, again to the index alone.
        EXPECT_TRUE(record->reverse);
        EXPECT_TRUE(record->cached);
        EXPECT_NE(m_repo.git({"write-tree"}), tree_before);

        // The guard is taken only after apply, which needs it for itself and would be refused
        // otherwise. It ends with the round, so the next apply finds the worktree free.
        const auto guard = git::WorktreeOperation::acquire(m_repo.root());
        ASSERT_TRUE(guard);
        // The record remembers the checkout it was made on. This has to be confirmed before the
        // patch is applied, since on another branch it could fit the wrong content.
        ASSERT_TRUE(record->checkout.check(m_repo.root()));
        const auto undone = undo::apply(m_repo.root(), record->patch, undo::Direction::Reverse, undo::Target::Index);
        ASSERT_TRUE(undone) << undone.error().message;
        EXPECT_EQ(m_repo.git({"write-tree"}), tree_before) << step.label;
        EXPECT_EQ(m_repo.git({"ls-files", "-s"}), before) << step.label;
    }

    // Unstaging, and its undo, which stages again.
    m_repo.git({"add", "a.txt"});
    const auto staged_tree = m_repo.git({"write-tree"});
    const auto snapshot = load(m_repo);
    // Both hunks are staged and the second is taken out, so ONE stays in the index while TWENTY
    // leaves it.
    const auto record = snapshot.apply(m_repo.root(), List::Staged, 0, 1);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->label, "Unstaged hunk in a.txt");
    // Unstaging already applied the patch backwards, so its undo goes forward.
    EXPECT_FALSE(record->reverse);
    ASSERT_TRUE(undo::apply(m_repo.root(), record->patch, undo::Direction::Forward, undo::Target::Index));
    EXPECT_EQ(m_repo.git({"write-tree"}), staged_tree);
    m_repo.git({"reset", "-q"});
    EXPECT_EQ(m_repo.git({"write-tree"}), tree_before);
}

TEST_F(Staging, RefusalsSayWhatChanged)
{
    const auto sub = Repo::init();
    sub.commit_file("inner.txt", "i\n");
    m_repo.add_submodule(sub, "mod");

    using Check = std::function<orv::Result<void>(const Repo&)>;
    // Drops the value and keeps the error, so that apply, commit and check can all be run through
    // one function type.
    const auto as_void = [](auto result) -> orv::Result<void> {
        if (!result)
            return tl::unexpected(result.error());
        return {};
    };
    const struct {
        std::string name;
        Check run;
        std::string message;
    } cases[] = {
        {"file edited again",
         [&](const Repo& repo) {
             repo.write("a.txt", long_file("ONE", "twenty"));
             const auto snapshot = load(repo);
             // The snapshot was taken with ONE in the first line, so its patch no longer describes
             // the file.
             repo.write("a.txt", long_file("ONE!", "twenty"));
             return as_void(snapshot.apply(repo.root(), List::Unstaged, 0, 0));
         },
         "The working file changed. Refresh and try again"},
        {"another tool staged",
         [&](const Repo& repo) {
             repo.write("a.txt", long_file("ONE", "twenty")).write("other.txt", "o\n");
             const auto snapshot = load(repo);
             // The file to be staged is untouched; the index alone has moved on, and that is
             // enough for a refusal.
             repo.git({"add", "other.txt"});
             return as_void(snapshot.apply(repo.root(), List::Unstaged, 0, 0));
         },
         "The index or branch changed. Refresh and try again"},
        {"branch switched before an undo",
         [&](const Repo& repo) {
             repo.write("a.txt", long_file("ONE", "twenty"));
             const auto record = load(repo).apply(repo.root(), List::Unstaged, 0, 0);
             if (!record)
                 return as_void(record);
             // The new branch points at the same commit, so only the branch name differs, and the
             // check has to notice that too.
             repo.git({"checkout", "-q", "-b", "elsewhere"});
             return record->checkout.check(repo.root());
         },
         "The branch or commit changed. Refresh before changing this file"},
        {"empty message, checked before anything else",
         [&](const Repo& repo) {
             repo.write("a.txt", long_file("ONE", "twenty"));
             repo.git({"add", "a.txt"});
             const auto snapshot = load(repo);
             // This also makes the snapshot stale, so the expected message appears only if the
             // text is checked before the freshness.
             repo.git({"reset", "-q"});
             return as_void(snapshot.commit(repo.root(), " \n\t "));
         },
         "Enter a commit message"},
        {"nothing staged", [&](const Repo& repo) { return as_void(load(repo).commit(repo.root(), "message")); },
         "Stage changes before committing"},
        {"file index past the list",
         [&](const Repo& repo) { return as_void(load(repo).apply(repo.root(), List::Staged, 0, std::nullopt)); },
         "This file no longer exists"},
        {"hunk index past the file",
         [&](const Repo& repo) {
             repo.write("a.txt", long_file("ONE", "twenty"));
             // Only the first line changed, so the file has one hunk, number 0, and 1 is just past
             // the end.
             return as_void(load(repo).apply(repo.root(), List::Unstaged, 0, 1));
         },
         "This hunk no longer exists"},
        {"hunk of a binary file",
         [&](const Repo& repo) {
             // A binary file has no hunks to pick from, so the answer points to staging it whole.
             repo.write("b.bin", std::string("\0\1", 2));
             return as_void(load(repo).apply(repo.root(), List::Unstaged, 0, 0));
         },
         "Stage this file as a whole"},
        {"submodule with inner changes only",
         [&](const Repo& repo) {
             // The submodule still has the same commit checked out, and that commit id is all the
             // outer index can record, so there would be nothing to stage.
             repo.write("mod/inner.txt", "changed\n");
             const auto snapshot = load(repo);
             return as_void(snapshot.apply(repo.root(), List::Unstaged, 0, std::nullopt));
         },
         "Commit changes inside the submodule before staging it"},
        {"busy worktree",
         [&](const Repo& repo) {
             repo.write("a.txt", long_file("ONE", "twenty"));
             const auto snapshot = load(repo);
             const auto guard = git::WorktreeOperation::acquire(repo.root());
             return as_void(snapshot.apply(repo.root(), List::Unstaged, 0, 0));
         },
         "Another Git operation is running in this worktree. Try again when it finishes"},
    };
    for (const auto& c : cases) {
        const auto head = m_repo.head();
        const auto result = c.run(m_repo);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        // A refusal must not have created a commit on the way.
        EXPECT_EQ(m_repo.head(), head) << c.name;
        // Later cases count on an unmodified repository on main, where the file they change is
        // entry 0. The steps undo, in turn, a switched branch, staged changes, new files and edits
        // inside the submodule.
        m_repo.git({"checkout", "-q", "-f", "main"});
        m_repo.git({"reset", "-q", "--hard"});
        m_repo.git({"clean", "-qfd"});
        m_repo.git({"submodule", "-q", "update", "--force"});
        sub.git({"checkout", "-q", "-f", "."});
        orv::test::run_process({"git", "checkout", "-q", "-f", "."}, m_repo.path("mod"));
    }
}

TEST_F(Staging, ConflictsAndBadPatchesAreReported)
{
    m_repo.branch("side");
    m_repo.commit_file("a.txt", "main\n", "main side");
    m_repo.checkout("side");
    m_repo.commit_file("a.txt", "side\n", "other side");
    // The merge is meant to stop with a conflict, which git reports with a failing exit code, so
    // the variant that accepts failure is used.
    m_repo.try_git({"merge", "-q", "main"});
    // Git can't write a tree from an index with unmerged entries, so there is no identity to build
    // a snapshot on.
    EXPECT_EQ(staging::Snapshot::load(m_repo.root()).error().message,
              "Cannot read the index. Resolve any merge conflicts first");
    m_repo.git({"merge", "--abort"});

    const auto bad = undo::apply(m_repo.root(), "not a patch\n", undo::Direction::Forward, undo::Target::Index);
    ASSERT_FALSE(bad);
    // Git's own explanation has to come through in the error, not just the fact that the patch
    // failed.
    EXPECT_NE(bad.error().message.find("No valid patches in input"), std::string::npos) << bad.error().message;
}

TEST_F(Staging, CommitReportsTheNewCommit)
{
    m_repo.write("a.txt", long_file("ONE", "twenty"));
    m_repo.git({"add", "a.txt"});
    const auto snapshot = load(m_repo);
    const auto report = snapshot.commit(m_repo.root(), "Subject line\n\nBody text\n");
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_NE(report->find("Subject line"), std::string::npos) << *report;
    EXPECT_FALSE(report->ends_with("\n"));
    // The format prints the message with its own final newline, and log adds another one after it,
    // hence the two at the end.
    EXPECT_EQ(m_repo.git({"log", "-1", "--format=%B"}), "Subject line\n\nBody text\n\n");
    EXPECT_TRUE(load(m_repo).staged.empty());
    // The snapshot is stale now.
    EXPECT_EQ(snapshot.commit(m_repo.root(), "again").error().message,
              "The index or branch changed. Refresh and try again");
}

TEST_F(Staging, UntrackedFilesBatchedMatchGitsPatchForEachFile)
{
    // Each entry is a case where a patch put together from a batch could differ from git's: a
    // missing final newline, zero bytes, no content, an executable bit, names with spaces,
    // accents, a leading dash or pattern characters, and CRLF line ends.
    const struct {
        std::string path;
        std::string content;
        bool executable;
    } files[] = {
        {"plain.txt", "one\ntwo\n", false},
        {"no-newline.txt", "a\nb", false},
        {"binary.dat", std::string("x\0y\0z", 5), false},
        {"empty", "", false},
        {"run.sh", "#!/bin/sh\n", true},
        {"with space.txt", "s\n", false},
        {"d\xc3\xa9j\xc3\xa0/vu.txt", "\xc3\xa9\n", false},
        {"crlf.txt", "a\r\nb\r\n", false},
        {"-dash.txt", "d\n", false},
        {"glob[*].txt", "g\n", false},
    };
    for (const auto& file : files) {
        m_repo.write(file.path, file.content);
        if (file.executable)
            m_repo.make_executable(file.path);
    }
    // An ignored file inside an untracked folder, and a nested repository beside it.
    m_repo.write(".gitignore", "*.log\n").write("d\xc3\xa9j\xc3\xa0/noise.log", "n\n");
    m_repo.write("nested/inner.txt", "i\n");
    orv::test::run_process({orv::test::real_program("git").string(), "init", "-q"}, m_repo.path("nested"));
    // The settings change how git converts line ends, quotes names and reads modes. The batch must
    // follow them, and only with core.filemode off may it ask git for a single file.
    const struct {
        std::vector<std::pair<std::string, std::string>> settings;
        long asked_alone;  // files git is asked for one by one
    } configs[] = {
        {{}, 0},
        {{{"core.autocrlf", "true"}}, 0},
        {{{"core.autocrlf", "input"}, {"core.quotepath", "false"}}, 0},
        {{{"core.filemode", "false"}}, 1},
    };
    for (const auto& [config, asked_alone] : configs) {
        for (const auto& [key, value] : config)
            m_repo.git({"config", key, value});
        // Taking the names from git gives the expected order as well, and -z keeps them unquoted
        // whatever core.quotepath says.
        const auto listed = m_repo.git({"ls-files", "--others", "--exclude-standard", "-z"});
        std::vector<std::string> expected;
        // Each path ends with a zero byte: for "a\0b\0" the first round takes 0 to 1 and continues
        // at 2, and the loop ends when start reaches 4.
        for (std::size_t start = 0; start < listed.size();) {
            const auto end = listed.find('\0', start);
            const auto path = listed.substr(start, end - start);
            if (!path.ends_with('/'))  // a nested repository is no file of ours
                expected.push_back(per_file_patch(m_repo, path));
            start = end + 1;
        }
        // The expected patches above were made with --no-index too, so recording may start only
        // now or they would be counted as well.
        const orv::test::ProcessRecorder recorder;
        const auto batched = staging::untracked(m_repo.root());
        ASSERT_TRUE(batched) << batched.error().message;
        const auto runs = recorder.invocations("git");
        EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                                [](const auto& run) {
                                    return std::find(run.args.begin(), run.args.end(), "--no-index") != run.args.end();
                                }),
                  asked_alone)
            << (runs.empty() ? "" : runs.back().args.back());
        // The sizes have to agree first, because the loop below reads both lists at the same
        // index.
        ASSERT_EQ(batched->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ((*batched)[i].patch, expected[i]) << i << " with " << config.size() << " settings";
        // The settings are taken back so that the next round runs with its own and nothing else.
        for (const auto& [key, value] : config)
            m_repo.git({"config", "--unset", key});
    }
}
