/*
 * Checks how a parsed diff and a revision are turned back into the full old and new text of a
 * file, and how its hunks become markers and line maps between the two sides. The table test
 * builds a real repository for each case, takes the diff that git prints and runs it through all
 * of these functions. The other tests pin down when git is started: not for a malformed revision,
 * and once for a whole batch of blobs. Expected line numbers count from 0, and marker ranges leave
 * out their end.
 */
#include "diff_view/result.h"

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "git/diff.h"
#include "support/git_fixture.h"
#include "text/merge.h"

namespace orv::diff_view::result {
namespace {

using test::Repo;
using Kind = DiffHunk::Kind;

// The one file of the staged change against HEAD, as git writes it.
git::diff::FileDiff staged_file(const Repo& repo)
{
    // Staging comes first because a diff against HEAD leaves out untracked files, so a newly
    // written f.txt would not show up.
    repo.git({"add", "-A"});
    const auto files =
        git::diff::parse_unified(repo.git({"diff", "--cached", "--no-color", "--no-renames", "--no-ext-diff", "HEAD"}));
    // Guards front(), which is undefined on an empty vector, for instance when a case writes the
    // content that is already committed.
    if (files.size() != 1)
        throw std::runtime_error("expected one changed file");
    return files.front();
}

// A repository whose HEAD holds `old_content` at f.txt (or only another file), with f.txt then
// changed to `new_content` (or removed); the diff of that change and HEAD.
std::pair<git::diff::FileDiff, std::string> change(const Repo& repo, std::optional<std::string> old_content,
                                                   std::optional<std::string> new_content)
{
    // Gives the repository a commit even when there is no old content; without one, HEAD would not
    // resolve and the diff would fail.
    repo.commit_file("keep.txt", "keep\n");
    if (old_content)
        repo.commit_file("f.txt", *old_content);
    if (new_content)
        repo.write("f.txt", *new_content);
    else
        repo.remove("f.txt");
    // The change is staged but not committed, so head() still names the commit with the old text.
    return {staged_file(repo), repo.head()};
}

// One row of the table. Empty line maps check nothing, so a row fills in only what it is about.
struct Case {
    std::string name;
    std::function<std::pair<git::diff::FileDiff, std::string>(const Repo&)> setup;  // the file and revision
    // The outer nullopt means that file_texts must give no result; an inner one means that the
    // file does not exist on that side.
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> texts;
    std::vector<DiffHunk> old_markers;
    std::vector<DiffHunk> new_markers;
    std::vector<std::pair<std::size_t, std::size_t>> relocated;    // old line -> new line, through a line diff
    std::vector<std::pair<std::size_t, std::size_t>> to_old;       // new line -> old line, through the hunks
    std::vector<std::pair<std::size_t, std::size_t>> to_new = {};  // old line -> new line, through the hunks
};

TEST(ResultTexts, TextsMarkersAndLineMappingOnRealRepositories)
{
    test::GitConfigScope config;
    // In the marker lists, a side that has no lines in a change gets an empty range of kind
    // Deleted at the place of the change. Inserting b and c after a gives {1, 1} on the old side
    // and {1, 3} on the new side.
    const Case cases[] = {
        {"a new file",
         [](const Repo& repo) { return change(repo, std::nullopt, "a\nb\n"); },
         std::pair{std::nullopt, std::string("a\nb\n")},
         {{0, 0, Kind::Deleted}},
         {{0, 2, Kind::Added}},
         {},
         {{0, 0}, {1, 0}}},
        {"a deleted file",
         [](const Repo& repo) { return change(repo, "a\nb\n", std::nullopt); },
         std::pair{std::string("a\nb\n"), std::nullopt},
         {{0, 2, Kind::Deleted}},
         {{0, 0, Kind::Deleted}},
         {},
         {}},
        {"CR LF lines are rebuilt with both bytes",
         [](const Repo& repo) { return change(repo, "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"); },
         std::pair{std::string("a\r\nb\r\nc\r\n"), std::string("a\r\nB\r\nc\r\n")},
         {{1, 2, Kind::Modified}},
         {{1, 2, Kind::Modified}},
         {},
         {}},
        {"a last line without a newline",
         [](const Repo& repo) { return change(repo, "a\nb", "a\nc"); },
         std::pair{std::string("a\nb"), std::string("a\nc")},
         {{1, 2, Kind::Modified}},
         {{1, 2, Kind::Modified}},
         {},
         {}},
        {"a context line that differs from the blob",
         [](const Repo& repo) {
             // The diff is taken while the first line is "a", then a commit changes that line to
             // "x". The hunk's context no longer matches the blob at the returned revision, so no
             // text may be built, while the markers still follow from the hunks alone.
             auto [file, revision] = change(repo, "a\nb\nc\n", "a\nB\nc\n");
             repo.git({"reset", "-q", "--hard"});
             repo.commit_file("f.txt", "x\nb\nc\n");
             return std::pair{file, repo.head()};
         },
         std::nullopt,
         {{1, 2, Kind::Modified}},
         {{1, 2, Kind::Modified}},
         {},
         {}},
        {"an old start of 0 with a count",
         [](const Repo& repo) {
             auto [file, revision] = change(repo, "a\nb\n", "a\nB\n");
             // In a unified diff an old start of 0 goes with an old count of 0, but this hunk
             // still covers two old lines.
             file.hunks.front().old_start = 0;
             return std::pair{file, revision};
         },
         std::nullopt,
         {},
         {},
         {},
         {}},
        {"a deleted file whose hunks leave text",
         [](const Repo& repo) {
             auto [file, revision] = change(repo, "a\nb\n", std::nullopt);
             auto& hunk = file.hunks.front();
             // Dropping the last deleted line and lowering old_len together keeps the hunk
             // consistent in itself. What is wrong is only that "b" would be left over in a file
             // said to be deleted.
             hunk.lines.pop_back();
             hunk.old_len = 1;
             return std::pair{file, revision};
         },
         std::nullopt,
         {},
         {},
         {},
         {}},
        {"two deleted lines and one added",
         [](const Repo& repo) { return change(repo, "a\nb\nc\nd\n", "a\nX\nd\n"); },
         std::pair{std::string("a\nb\nc\nd\n"), std::string("a\nX\nd\n")},
         {{1, 3, Kind::Modified}},
         {{1, 2, Kind::Modified}},
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}},
         // Git lists the deleted lines first: the added one lands after them.
         {{0, 0}, {1, 3}, {2, 3}},
         // Deleted lines land on the new line after them.
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"only added lines",
         [](const Repo& repo) { return change(repo, "a\nd\n", "a\nb\nc\nd\n"); },
         std::pair{std::string("a\nd\n"), std::string("a\nb\nc\nd\n")},
         {{1, 1, Kind::Deleted}},
         {{1, 3, Kind::Added}},
         {{0, 0}, {1, 3}},
         // The added lines land on the old line that follows the insertion.
         {{0, 0}, {1, 1}, {2, 1}, {3, 1}},
         {{0, 0}, {1, 3}}},
        {"five lines replaced by two",
         [](const Repo& repo) { return change(repo, "a\n1\n2\n3\n4\n5\nz\n", "a\nX\nY\nz\n"); },
         std::pair{std::string("a\n1\n2\n3\n4\n5\nz\n"), std::string("a\nX\nY\nz\n")},
         {{1, 6, Kind::Modified}},
         {{1, 3, Kind::Modified}},
         {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 3}},
         {{1, 6}, {2, 6}, {3, 6}},
         {{1, 1}, {3, 1}, {5, 1}, {6, 3}}},
        {"a deleted line, and a line past every operation",
         [](const Repo& repo) { return change(repo, "a\nb\nc\n", "a\nc\n"); },
         std::pair{std::string("a\nb\nc\n"), std::string("a\nc\n")},
         {{1, 2, Kind::Deleted}},
         {{1, 1, Kind::Deleted}},
         {{1, 1}, {2, 1}, {40, 1}},
         {{0, 0}, {1, 2}, {9, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto repo = Repo::init();
        const auto [file, revision] = c.setup(repo);
        const auto texts = file_texts(repo.root(), source::Uncommitted{}, file, revision);
        // Stops the whole test on a mismatch, because the lines below dereference c.texts whenever
        // texts is set.
        ASSERT_EQ(texts.has_value(), c.texts.has_value());
        if (texts) {
            EXPECT_EQ(texts->old_text, c.texts->first);
            EXPECT_EQ(texts->new_text, c.texts->second);
        }
        // Giving either list has both sides compared; rows that give neither leave markers
        // unchecked.
        if (!c.old_markers.empty() || !c.new_markers.empty()) {
            EXPECT_EQ(markers(file, Side::Old), c.old_markers);
            EXPECT_EQ(markers(file, Side::New), c.new_markers);
        }
        if (!c.relocated.empty()) {
            const auto diff = text::merge::diff_lines(*texts->old_text, *texts->new_text);
            for (const auto& [from, to] : c.relocated)
                EXPECT_EQ(relocate_line(diff.ops, diff.new_lines.size(), from), to) << "old line " << from;
        }
        for (const auto& [from, to] : c.to_old)
            EXPECT_EQ(new_to_old_line(file, from), to) << "new line " << from;
        for (const auto& [from, to] : c.to_new)
            EXPECT_EQ(old_to_new_line(file, from), to) << "old line " << from;
    }
}

TEST(ResultTexts, RevisionsThatAreNotObjectIdsNeverReachGit)
{
    test::GitConfigScope config;
    const auto repo = Repo::init();
    const auto [file, head] = change(repo, "a\nb\n", "a\nB\n");
    // Created after the setup, so that the git commands run by change are not counted.
    const test::ProcessRecorder recorder;
    // The first two would read as options on a git command line. HEAD and main~1 are names git
    // could resolve, yet they are refused too, since only hexadecimal ids pass; "12g4" fails on
    // its g.
    for (const std::string revision : {"-h", "--output=/tmp/x", "HEAD", "main~1", "12g4", ""}) {
        EXPECT_FALSE(file_texts(repo.root(), source::Uncommitted{}, file, revision).has_value()) << revision;
        EXPECT_FALSE(is_object_id(revision)) << revision;
    }
    EXPECT_TRUE(recorder.invocations("git").empty());
    // A checked id with white space around it is read.
    EXPECT_TRUE(file_texts(repo.root(), source::Uncommitted{}, file, " " + head + "\n").has_value());
    EXPECT_EQ(recorder.invocations("git").size(), 1u);
}

TEST(ResultTexts, OneBatchReadsManyBlobsAndLeavesOutWhatIsMissing)
{
    test::GitConfigScope config;
    const auto repo = Repo::init();
    repo.write("a.txt", "alpha\n").write("b.txt", "").write("dir/c d.txt", "gamma\nno newline");
    // An empty file, a path with a space and a text without a final newline are each easy to
    // misread when many blobs arrive in one stream.
    const auto head = repo.commit("three");
    const std::vector<std::string> names{object_name(head, "a.txt"), object_name(head, "missing.txt"),
                                         object_name(head, "b.txt"), object_name(head, "dir"),
                                         object_name(head, "dir/c d.txt")};
    const test::ProcessRecorder recorder;
    const auto blobs = Blobs::read(repo.root(), names);
    ASSERT_TRUE(blobs.has_value()) << blobs.error().message;
    EXPECT_EQ(recorder.invocations("git").size(), 1u);
    // find returns a null pointer for a name that gave no blob, so each hit is asserted before it
    // is dereferenced. The empty b.txt must still give a pointer, which tells it apart from
    // missing.txt.
    ASSERT_NE(blobs->find(names[0]), nullptr);
    EXPECT_EQ(*blobs->find(names[0]), "alpha\n");
    EXPECT_EQ(blobs->find(names[1]), nullptr);
    ASSERT_NE(blobs->find(names[2]), nullptr);
    EXPECT_EQ(*blobs->find(names[2]), "");
    EXPECT_EQ(blobs->find(names[3]), nullptr);  // a tree is no text
    ASSERT_NE(blobs->find(names[4]), nullptr);
    EXPECT_EQ(*blobs->find(names[4]), "gamma\nno newline");
}

TEST(ResultTexts, TwoTextsAndBinaryFilesNeedNoGit)
{
    const source::Texts texts{"p.txt", "P", "old\n", std::nullopt};
    git::diff::FileDiff file;
    file.old_path = "p.txt";
    // The Blobs object holds nothing, so the old text can only come from the source itself. The
    // absent new side must stay nullopt and not become an empty text.
    const auto got = file_texts(Blobs{}, texts, file, "");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->old_text, "old\n");
    EXPECT_EQ(got->new_text, std::nullopt);
    // For a binary file the answer is no result at all, not a pair of empty texts.
    file.binary = true;
    EXPECT_FALSE(file_texts(Blobs{}, source::Uncommitted{}, file, "abcd").has_value());
}

}  // namespace
}  // namespace orv::diff_view::result
