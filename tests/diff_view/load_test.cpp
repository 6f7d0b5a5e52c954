/*
 * Runs the whole diff load against real temporary git repositories and, for code host requests,
 * against a scripted test host. Each test arranges commits, index and working tree, loads one
 * DiffSource, and checks the resulting Loaded: its key and progress store, files, hunk keys,
 * fingerprints and highlights. The store's file name comes from the key, and fingerprints come
 * from each file's raw diff section, so several tests compute the expected digest themselves.
 * Later tests cover keeping highlights between loads and the errors a request load reports.
 */
#include "diff_view/load.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "diff_view/request_host.h"
#include "git/repository.h"
#include "review/progress.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace orv::diff_view {
namespace {

using test::Repo;
namespace fs = std::filesystem;

// Gives each test its own repository in m_repo. Tests that expect a load to fail use load_of and
// inspect the error, while the others use loaded_of and get the value directly.
class DiffLoad : public test::GitTest {
protected:
    Result<Loaded> load_of(const Repo& repo, const DiffSource& source, LoadHooks hooks = {}) const
    {
        return load(repo.root(), source, forge::Clis{}, hooks);
    }
    Loaded loaded_of(const Repo& repo, const DiffSource& source) const
    {
        auto loaded = load_of(repo, source);
        // Throwing ends the test with the load's own message, as gtest reports an escaped
        // exception as a failure. Going on would dereference a result that holds no value.
        if (!loaded)
            throw std::runtime_error(loaded.error().message);
        return std::move(*loaded);
    }
    std::vector<std::string> paths(const Loaded& loaded) const
    {
        std::vector<std::string> out;
        for (const auto& file : loaded.files)
            out.push_back(review::progress::display_path(file));
        return out;
    }
    Repo m_repo = Repo::init();
};

TEST_F(DiffLoad, KeysNameTheirScopeAndRevision)
{
    struct Case {
        std::string name;
        std::function<std::pair<DiffSource, std::string>(const Repo&)> setup;  // source, expected key
    };
    // Each setup gets a repository of its own and returns the key it expects, because commit ids
    // are known only after the setup has committed.
    const Case cases[] = {
        {"unborn uncommitted",
         [](const Repo& repo) {
             // Before the first commit there is no head to name, so the key is just "local\n".
             // With a commit, the head and another line break follow.
             repo.write("a.txt", "a\n");
             repo.git({"add", "a.txt"});
             return std::pair{DiffSource(source::Uncommitted{}), std::string("local\n")};
         }},
        {"uncommitted",
         [](const Repo& repo) {
             repo.commit_file("a.txt", "a\n");
             repo.write("a.txt", "b\n");
             return std::pair{DiffSource(source::Uncommitted{}), "local\n" + repo.head() + "\n"};
         }},
        {"unstaged tab",
         [](const Repo& repo) {
             repo.commit_file("a.txt", "a\n");
             repo.write("a.txt", "b\n");
             return std::pair{DiffSource(source::Staging{false}), "index:false\n" + repo.head() + "\n"};
         }},
        {"next commit tab",
         [](const Repo& repo) {
             repo.commit_file("a.txt", "a\n");
             repo.write("a.txt", "b\n");
             repo.git({"add", "a.txt"});
             return std::pair{DiffSource(source::Staging{true}), "index:true\n" + repo.head() + "\n"};
         }},
        {"baseline",
         [](const Repo& repo) {
             const auto id = repo.commit_file("a.txt", "a\n");
             // The key names the commit the baseline ref points to, not the head, and has no line
             // break after it.
             repo.git({"update-ref", "refs/orv/baseline", id});
             repo.write("a.txt", "b\n");
             return std::pair{DiffSource(source::SinceBaseline{}), "baseline\n" + id};
         }},
        {"two texts",
         [](const Repo& repo) {
             repo.commit_file("a.txt", "a\n");
             // The key uses the first path and a digest of the old text. The second path and the
             // new text do not appear, so a changed new text stays under the same record.
             return std::pair{DiffSource(source::Texts{"dir/a.txt", "a.txt", "old\n", "new\n"}),
                              "snapshot:dir/a.txt\n" + review::progress::digest("old\n")};
         }},
        {"two texts without an old text",
         [](const Repo& repo) {
             repo.commit_file("a.txt", "a\n");
             // A missing old text is digested like an empty one, so both cases lead to the same
             // key for the same path.
             return std::pair{DiffSource(source::Texts{"a.txt", "a.txt", std::nullopt, "new\n"}),
                              "snapshot:a.txt\n" + review::progress::digest("")};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto repo = Repo::init();
        const auto [source, key] = c.setup(repo);
        const auto loaded = loaded_of(repo, source);
        EXPECT_EQ(loaded.key, key);
        ASSERT_TRUE(loaded.store) << loaded.progress_error.value_or("");
        // The key holds line breaks and slashes, so its digest serves as the file name. Any change
        // in how a key is built therefore makes the load look for a different record.
        EXPECT_EQ(loaded.store->path, repo.path(".git/orv/reviews") / (review::progress::digest(key) + ".json"));
        EXPECT_FALSE(loaded.files.empty());
    }
}

TEST_F(DiffLoad, UnbornBranchFileAndItsRecordName)
{
    m_repo.write("new.txt", "x\n");
    m_repo.git({"add", "new.txt"});
    const auto loaded = loaded_of(m_repo, source::Uncommitted{});
    EXPECT_EQ(paths(loaded), std::vector<std::string>{"new.txt"});
    // The tree names the old side of the diff, and an unborn branch has no commit to name there.
    EXPECT_EQ(loaded.tree, "");
    EXPECT_EQ(loaded.store->path.filename(), review::progress::digest("local\n") + ".json");
    EXPECT_EQ(review::progress::digest("local\n").size(), 64u);
}

TEST_F(DiffLoad, StagingTabsHaveSeparateRecords)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    const auto unstaged = loaded_of(m_repo, source::Staging{false});
    const auto staged = loaded_of(m_repo, source::Staging{true});
    // Both tabs sit on the same head, so only the "index:false" and "index:true" parts of their
    // keys keep the review progress of one tab out of the other.
    EXPECT_NE(unstaged.store->path, staged.store->path);
}

// Hunk keys of a file whose change is made by `before` and `after`, through real git.
std::vector<std::string> hunk_keys(std::string_view path, std::string_view committed, std::string_view changed,
                                   std::optional<std::string_view> renamed = std::nullopt)
{
    // A new repository for each call keeps one change from affecting the next, so two calls with
    // the same arguments can be compared by their keys alone.
    const auto repo = Repo::init();
    repo.commit_file(std::string(path), committed);
    if (renamed) {
        repo.git({"mv", std::string(path), std::string(*renamed)});
        repo.write(std::string(*renamed), changed);
    } else {
        repo.write(std::string(path), changed);
    }
    // Staging everything does not hide the change, because the uncommitted source compares with
    // HEAD and so includes what is in the index.
    repo.git({"add", "-A"});
    auto loaded = load(repo.root(), source::Uncommitted{}, forge::Clis{});
    if (!loaded)
        throw std::runtime_error(loaded.error().message);
    std::vector<std::string> keys;
    for (const auto& [id, key] : loaded->hunk_keys)
        keys.push_back(key);
    return keys;
}

TEST_F(DiffLoad, HunkKeysFollowOldSideLinesOnly)
{
    // Twenty unchanged lines make a.txt and b.txt alike enough for git to pair them as a rename
    // rather than as a deletion and an addition.
    std::string tail;
    for (int i = 0; i < 20; ++i)
        tail += "t" + std::to_string(i) + "\n";
    const auto base = hunk_keys("a.txt", "1\n2\n3\n", "1\nX\n3\n");
    ASSERT_EQ(base.size(), 1u);
    struct Case {
        std::string name;
        std::vector<std::string> keys;
        bool same;
    };
    // Text on the new side counts as well: "X\r" in place of "X" gives another key although the
    // old lines are the same.
    const Case cases[] = {
        {"the same change again", hunk_keys("a.txt", "1\n2\n3\n", "1\nX\n3\n"), true},
        {"a carriage return", hunk_keys("a.txt", "1\n2\n3\n", "1\nX\r\n3\n"), false},
        {"a renamed file", hunk_keys("a.txt", "1\n2\n3\n" + tail, "1\nX\n3\n" + tail, "b.txt"), false},
        {"another old start", hunk_keys("a.txt", "0\n1\n2\n3\n", "0\n1\nX\n3\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.keys.empty());
        EXPECT_EQ(c.keys.front() == base.front(), c.same);
    }
    // The missing newline marker counts; the rest of the text is the same.
    EXPECT_NE(hunk_keys("a.txt", "1\n2\n3", "1\nX\n3"), hunk_keys("a.txt", "1\n2\n3\n", "1\nX\n3\n"));
    // Lines added far above move the new start only: the hunk below keeps its key.
    std::string body;
    for (int i = 0; i < 20; ++i)
        body += "b" + std::to_string(i) + "\n";
    const auto lone = hunk_keys("a.txt", body + "1\n2\n3\n", body + "1\nX\n3\n");
    const auto shifted = hunk_keys("a.txt", body + "1\n2\n3\n", "extra\nextra\n" + body + "1\nX\n3\n");
    ASSERT_EQ(lone.size(), 1u);
    ASSERT_EQ(shifted.size(), 2u);
    EXPECT_TRUE(std::find(shifted.begin(), shifted.end(), lone.front()) != shifted.end());
}

TEST_F(DiffLoad, UncommittedAndSinceBaseline)
{
    m_repo.commit_file("a.txt", "a\n");
    EXPECT_EQ(load_of(m_repo, source::SinceBaseline{}).error().message, "no review baseline");
    // The baseline is set before b.txt is committed, so b.txt is part of the changes since the
    // baseline but not of the uncommitted ones.
    m_repo.git({"update-ref", "refs/orv/baseline", m_repo.head()});
    m_repo.commit_file("b.txt", "b\n");
    m_repo.write("a.txt", "changed\n");
    m_repo.write("c.txt", "untracked\n");

    const auto uncommitted = loaded_of(m_repo, source::Uncommitted{});
    // The committed b.txt equals HEAD and c.txt is untracked, so this source lists neither. The
    // baseline source below lists both.
    EXPECT_EQ(paths(uncommitted), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(uncommitted.tree, m_repo.head());
    EXPECT_TRUE(uncommitted.file_fingerprints.contains("a.txt"));
    EXPECT_FALSE(uncommitted.baseline_age);

    const auto since = loaded_of(m_repo, source::SinceBaseline{});
    EXPECT_EQ(paths(since), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(since.tree, m_repo.rev("refs/orv/baseline"));
    EXPECT_TRUE(since.baseline_age);
    // Three files, each a hunk with a key and a fingerprint of its own section.
    EXPECT_EQ(since.hunk_keys.size(), 3u);
    EXPECT_EQ(since.file_fingerprints.size(), 3u);
    EXPECT_NE(since.file_fingerprints.at("a.txt"), since.file_fingerprints.at("b.txt"));
    // a.txt has the same content in HEAD and in the baseline, so both diffs hold the same section
    // for it. A fingerprint depends on that section alone, not on the source it was loaded from.
    EXPECT_EQ(since.file_fingerprints.at("a.txt"), uncommitted.file_fingerprints.at("a.txt"));
}

TEST_F(DiffLoad, StagingTabsAndThePartiallyStagedSet)
{
    m_repo.commit_file("both.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    m_repo.commit_file("staged.txt", "s\n");
    m_repo.write("both.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    m_repo.git({"add", "both.txt"});
    m_repo.write("both.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
    m_repo.write("staged.txt", "staged\n");
    m_repo.git({"add", "staged.txt"});
    m_repo.write("untracked.txt", "u\n");

    const auto unstaged = loaded_of(m_repo, source::Staging{false});
    const auto staged = loaded_of(m_repo, source::Staging{true});
    EXPECT_EQ(paths(unstaged), (std::vector<std::string>{"both.txt", "untracked.txt"}));
    EXPECT_EQ(paths(staged), (std::vector<std::string>{"both.txt", "staged.txt"}));
    const std::set<std::string> partial{"both.txt"};
    EXPECT_EQ(unstaged.partially_staged, partial);
    EXPECT_EQ(staged.partially_staged, partial);
    ASSERT_TRUE(unstaged.snapshot);
    // The unstaged tab compares the index with the working tree, so its old side is the tree that
    // write-tree makes from the index. The command's output ends in a line break, which has to go
    // before comparing.
    EXPECT_EQ(unstaged.tree, std::string(trim_white_space(m_repo.git({"write-tree"}))));
    EXPECT_EQ(staged.tree, m_repo.head());
    // The two tabs show the two halves of the partly staged file.
    EXPECT_EQ(unstaged.files[0].hunks[0].lines.back().text, "ten");
    EXPECT_EQ(staged.files[0].hunks[0].lines[1].text, "one");
}

TEST_F(DiffLoad, TwoTexts)
{
    // Without an old text the file counts as new: it has no old path, and its whole text is one
    // hunk of added lines.
    const auto added = loaded_of(m_repo, source::Texts{"a.txt", "a", std::nullopt, "x\ny\n"});
    ASSERT_EQ(added.files.size(), 1u);
    EXPECT_FALSE(added.files[0].old_path);
    ASSERT_EQ(added.files[0].hunks.size(), 1u);
    for (const auto& line : added.files[0].hunks[0].lines)
        EXPECT_EQ(line.kind, git::diff::LineKind::Added);
    EXPECT_TRUE(texts_diff({"a.txt", "a", std::nullopt, "x\n"}).find("\n--- /dev/null\n") != std::string::npos);

    // In the diff text these lines become "--- gone" and "+++ come", which look just like file
    // headers. Read as headers, they would cut the hunk short or start another file.
    const auto dashes =
        loaded_of(m_repo, source::Texts{"a.txt", "a", "keep\n-- gone\nkeep\n", "keep\n++ come\nkeep\n"});
    ASSERT_EQ(dashes.files.size(), 1u);
    ASSERT_EQ(dashes.files[0].hunks.size(), 1u);
    std::vector<std::pair<git::diff::LineKind, std::string>> lines;
    for (const auto& line : dashes.files[0].hunks[0].lines)
        lines.emplace_back(line.kind, line.text);
    EXPECT_EQ(lines,
              (std::vector<std::pair<git::diff::LineKind, std::string>>{{git::diff::LineKind::Context, "keep"},
                                                                        {git::diff::LineKind::Deleted, "-- gone"},
                                                                        {git::diff::LineKind::Added, "++ come"},
                                                                        {git::diff::LineKind::Context, "keep"}}));

    // Equal texts still give one file entry with no hunks, so code that uses the result cannot
    // count on a file having a first hunk.
    const auto equal = loaded_of(m_repo, source::Texts{"a.txt", "a", "same\n", "same\n"});
    ASSERT_EQ(equal.files.size(), 1u);
    EXPECT_TRUE(equal.files[0].hunks.empty());
}

TEST_F(DiffLoad, TwoTextsPathCannotAddLines)
{
    // A name with a line break must stay one name, not a second file's header.
    const std::string path = "a\n+++ b/evil.txt\ndiff --git a/evil.txt b/evil.txt";
    // Written out raw, this path would end the header line early and add a second "diff --git"
    // line. The path must survive the trip through the diff text unchanged, and the only hunk
    // lines are "x" deleted and "y" added.
    const auto loaded = loaded_of(m_repo, source::Texts{path, "a", "x\n", "y\n"});
    ASSERT_EQ(loaded.files.size(), 1u);
    EXPECT_EQ(review::progress::display_path(loaded.files[0]), path);
    ASSERT_EQ(loaded.files[0].hunks.size(), 1u);
    EXPECT_EQ(loaded.files[0].hunks[0].lines.size(), 2u);
}

TEST_F(DiffLoad, LargeDiffReadsLikeOneParse)
{
    // Enough files for the diff to be parsed in several parts at once.
    for (int i = 0; i < 600; ++i)
        m_repo.write("f" + std::to_string(i) + ".txt", "a\nb\n");
    m_repo.commit("files");
    // Odd files change their second line and even files their first, so neighbouring files have
    // different hunks and a mix-up between them would show.
    for (int i = 0; i < 600; ++i)
        m_repo.write("f" + std::to_string(i) + ".txt", i % 2 ? "a\nc\n" : "x\nb\n");
    const auto loaded = loaded_of(m_repo, source::Uncommitted{});
    const auto text = *git::unified_diff(m_repo.root(), "HEAD", std::nullopt, 3);
    const auto whole = git::diff::parse_unified(text);
    ASSERT_EQ(whole.size(), 600u);
    // Parsing the same text in one go is the reference: joining the parts must keep every file, in
    // the same order.
    EXPECT_EQ(loaded.files, whole);
    ASSERT_EQ(loaded.hunk_keys.size(), 600u);
    // The last file is looked up by its index in the whole diff. An index counted from the start
    // of its own part would put the key under another id.
    EXPECT_EQ(loaded.hunk_keys.at({599, 0}),
              review::progress::hunk_key_at(review::progress::display_path(whole[599]), whole[599].hunks[0].lines,
                                            whole[599].hunks[0].old_start));
    // The section runs from this file's header up to the next one. In git's path order f7.txt
    // comes before f70.txt, so a next header exists and end is a real position.
    const auto at = text.find("diff --git a/f7.txt ");
    const auto end = text.find("diff --git ", at + 1);
    EXPECT_EQ(loaded.file_fingerprints.at("f7.txt"), review::progress::digest(text.substr(at, end - at)));
}

TEST_F(DiffLoad, StreamedDiffCutInsideAHeader)
{
    m_repo.commit_file("a.txt", "a\n");
    const std::string first = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+A\n";
    const std::string second = "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b\n+B\n";
    const std::string cut = first + "\ndiff --g";  // the next header arrives in two reads
    const test::TempDir parts;
    // Nine characters of the second header, "diff --gi", end the first part, and "t a/b.txt"
    // begins the second. Neither part has a complete header for b.txt, so the reader has to carry
    // the unfinished line over.
    parts.write("one", first + second.substr(0, 9));
    parts.write("two", second.substr(9));
    test::ProcessRecorder recorder;
    // The script answers only the git call that has --find-renames, printing the two parts with a
    // pause so that they tend to arrive in separate reads. Other git calls go on to the real
    // program, since the load needs true answers about the repository.
    recorder.fake("git", "for arg; do [ \"$arg\" = --find-renames ] && { cat '" + (parts.path() / "one").string() +
                             "'; sleep 0.2; exec cat '" + (parts.path() / "two").string() + "'; }; done\nexec '" +
                             test::real_program("git").string() + "' \"$@\"\n");
    const auto loaded = loaded_of(m_repo, source::Uncommitted{});
    EXPECT_EQ(paths(loaded), (std::vector<std::string>{"a.txt", "b.txt"}));
    // The digest of a.txt must cover exactly its own section. If the cut "diff --gi" were counted
    // as its last line, this digest would differ even though both files were found.
    EXPECT_EQ(loaded.file_fingerprints.at("a.txt"), review::progress::digest(first));
    EXPECT_EQ(loaded.file_fingerprints.at("b.txt"), review::progress::digest(second));
    EXPECT_EQ(loaded.files[1].hunks.at(0).lines.at(1).text, "B");
}

TEST_F(DiffLoad, HeadMovedDuringTheLoadFails)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    LoadHooks hooks;
    // The hook commits while the load is under way, just before the checkout is compared, so HEAD
    // no longer matches the one the load began with. The result must be an error and not a diff
    // tied to the old commit.
    hooks.before_checkout_check = [&] { m_repo.commit_file("other.txt", "o\n"); };
    const auto loaded = load_of(m_repo, source::Uncommitted{}, hooks);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "The branch or commit changed. Refresh before changing this file");
}

TEST_F(DiffLoad, UnreadableProgressStillLoads)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    const auto key = "local\n" + m_repo.head() + "\n";
    // The key is built here just as the load builds it, so the bad record lies exactly where the
    // load looks for this diff's progress.
    m_repo.write(fs::path(".git/orv/reviews") / (review::progress::digest(key) + ".json"), "{}");
    const auto loaded = loaded_of(m_repo, source::Uncommitted{});
    // The broken record is moved aside, so a fresh store takes its place.
    ASSERT_TRUE(loaded.store);
    EXPECT_EQ(loaded.store->progress, review::progress::Progress{});
    // The problem is reported next to a usable result: the store is empty but present, and the
    // diff itself is complete.
    EXPECT_TRUE(loaded.progress_error);
    EXPECT_EQ(loaded.files.size(), 1u);
}

TEST_F(DiffLoad, HighlightsHunksOfKnownLanguagesOnly)
{
    m_repo.commit_file("a.rs", "fn main() {\n    let x = 1;\n}\n");
    m_repo.commit_file("b.unknown-ext", "plain\n");
    m_repo.write("a.rs", "fn main() {\n    let x = 2;\n}\n");
    m_repo.write("b.unknown-ext", "other\n");
    const auto loaded = loaded_of(m_repo, source::Uncommitted{});
    ASSERT_EQ(paths(loaded), (std::vector<std::string>{"a.rs", "b.unknown-ext"}));
    ASSERT_TRUE(loaded.highlights.contains({0, 0}));
    // A file of an unknown language gets no entry at all rather than an empty one, so look a hunk
    // up with contains before using at.
    EXPECT_FALSE(loaded.highlights.contains({1, 0}));
    const auto& spans = loaded.highlights.at({0, 0});
    const auto& lines = loaded.files[0].hunks[0].lines;
    // Each side has one entry for every line of the hunk, including lines that side lacks, so the
    // same index works for lines, old_side and new_side. An added line has an empty old entry, and
    // a deleted line an empty new one.
    ASSERT_EQ(spans.old_side.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == git::diff::LineKind::Added) {
            EXPECT_TRUE(spans.old_side[i].empty());
        }
        if (lines[i].kind == git::diff::LineKind::Deleted) {
            EXPECT_TRUE(spans.new_side[i].empty());
        }
        // Span ends are offsets into the line's own text. One past its size would make drawing
        // code read beyond the line.
        for (const auto& span : spans.new_side[i])
            EXPECT_LE(span.end, lines[i].text.size());
    }
    // "fn" opens the first line on both sides.
    ASSERT_FALSE(spans.new_side[0].empty());
    EXPECT_EQ(spans.new_side[0][0].start, 0u);
    EXPECT_EQ(spans.new_side[0][0].end, 2u);
}

TEST(KeptHighlights, OnlyHunksWithTheSameLinesInAFileOfTheSamePathKeepTheirColours)
{
    // Builds the file header around ready-made hunks, so the same hunk text can be put under
    // different paths.
    const auto diff_of = [](const std::string& path, const std::string& hunks) {
        return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" + hunks;
    };
    const std::string one = "@@ -1,2 +1,2 @@\n fn a() {}\n-fn b() {}\n+fn c() {}\n";
    const std::string two = "@@ -9,2 +9,2 @@\n fn x() {}\n-fn y() {}\n+fn z() {}\n";
    Loaded before;
    before.files = git::diff::parse_unified(diff_of("a.rs", one) + diff_of("b.rs", one) + diff_of("c.rs", one + two));
    // A mark no highlighter makes, to tell a kept colour from a new one.
    const syntax::HighlightSpan mark{"kept", 0, 1};
    for (std::size_t f = 0; f < before.files.size(); ++f) {
        // Each old hunk gets the mark on the first line of both sides, so after the transfer its
        // presence shows that the colours were carried over and not made again.
        for (std::size_t h = 0; h < before.files[f].hunks.size(); ++h)
            before.highlights[{f, h}] = HunkHighlights{{{mark}, {}, {}}, {{mark}, {}, {}}};
    }
    Loaded after;
    // A new file comes first, b.rs's hunk has another line and c.rs's first hunk is gone.
    after.files = git::diff::parse_unified(diff_of("new.rs", one) + diff_of("a.rs", one) +
                                           diff_of("b.rs", "@@ -1,2 +1,2 @@\n fn a() {}\n-fn b() {}\n+fn d() {}\n") +
                                           diff_of("c.rs", two));
    // Matching goes by path and hunk lines, not by position. The old a.rs hunk {0, 0} becomes {1,
    // 0} behind the new file, and the second c.rs hunk {2, 1} becomes {3, 0}.
    keep_highlights(after, before);
    const struct {
        HunkId hunk;
        bool kept;
    } cases[] = {{{0, 0}, false}, {{1, 0}, true}, {{2, 0}, false}, {{3, 0}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.hunk.first);
        EXPECT_EQ(after.highlights.contains(c.hunk), c.kept);
    }
    // Hunks are numbered straight through all files here: 0 is new.rs, 1 is a.rs, 2 is b.rs and 3
    // is c.rs. Nothing was kept for new.rs, so the first gap is 0.
    EXPECT_EQ(first_unhighlighted(after), 0u);
    highlight(after, 0, 1);
    // Hunk 0 now has colours and hunk 1 kept its own, so the search passes over both and stops at
    // b.rs.
    EXPECT_EQ(first_unhighlighted(after), 2u);
    // A pass over every hunk leaves the kept colours as they are.
    highlight(after, 0, hunk_count(after));
    // When no hunk is left to colour, the result equals the hunk count, which is one past the last
    // valid number.
    EXPECT_EQ(first_unhighlighted(after), hunk_count(after));
    EXPECT_EQ(after.highlights.at({1, 0}).old_side[0], std::vector{mark});
    // The changed b.rs hunk was coloured from scratch and so has no mark, while a.rs above still
    // has it after the same pass.
    EXPECT_NE(after.highlights.at({2, 0}).old_side[0], std::vector{mark});
}

// ---- requests, through a test code host ----

class RequestLoad : public DiffLoad {
protected:
    RequestLoad() { m_repo.commit_file("a.txt", "keep\nold\n"); }
    Result<Loaded> load_request(std::shared_ptr<test::TestRequestHost> host) const
    {
        // The host and project are pinned and no remote is given, so the key's location comes
        // straight from these values. The hooks hand the load the test host in place of a real
        // one.
        return load_of(m_repo, source::Request{std::nullopt, "github.com", "owner/repo", 12, forge::Kind::GitHub},
                       LoadHooks{test::hosts_of(std::move(host)), {}});
    }
    std::shared_ptr<test::TestRequestHost> host_with(review::gh::PrDetail detail, std::string patch) const
    {
        auto host = std::make_shared<test::TestRequestHost>();
        // The callback owns the detail and patch and returns copies, so it stays valid after this
        // method ends and gives the same answer on each call.
        host->review = [detail = std::move(detail), patch = std::move(patch)] {
            return Result<std::pair<review::gh::PrDetail, std::string>>(std::pair{detail, patch});
        };
        return host;
    }
};

TEST_F(RequestLoad, LoadsTheReviewWithItsKeyAndComments)
{
    auto host = host_with(test::one_line_detail(), std::string(test::one_line_patch));
    // A comment is outdated when it has no current line or when its head differs from the loaded
    // one. Comments 0 and 3 have a current line and no differing head, so they stay current.
    host->comments = [] {
        std::vector<review::gh::ReviewComment> comments(4);
        comments[0].line = 2;           // current, no positions
        comments[1].original_line = 2;  // no current line: outdated
        comments[2].line = 2;
        comments[2].base_sha = "base1";
        comments[2].start_sha = "start1";
        comments[2].head_sha = "older-head";  // against an older head: outdated
        comments[3].line = 2;
        comments[3].base_sha = "base1";
        comments[3].start_sha = "start1";
        comments[3].head_sha = "head1";
        return Result<std::vector<review::gh::ReviewComment>>(comments);
    };
    const auto loaded = load_request(host);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The second line of the key is the base commit. The head is not in it, so new commits on the
    // same base keep the review's progress record.
    EXPECT_EQ(loaded->key, "pr:12@github.com/owner/repo\nbase1");
    EXPECT_EQ(loaded->tree, "base1");
    EXPECT_EQ(loaded->repo, "repo");
    EXPECT_EQ(loaded->project, "owner/repo");
    EXPECT_EQ(loaded->host, "github.com");
    ASSERT_EQ(loaded->comments.size(), 4u);
    EXPECT_FALSE(loaded->comments[0].outdated);
    EXPECT_TRUE(loaded->comments[1].outdated);
    EXPECT_TRUE(loaded->comments[2].outdated);
    EXPECT_FALSE(loaded->comments[3].outdated);
}

TEST_F(RequestLoad, RefusesAnIncompleteDiff)
{
    constexpr std::string_view incomplete =
        "The host did not return the whole diff of this request. Review it on the web";
    struct Case {
        std::string name;
        std::function<void(review::gh::PrDetail&)> change;
        std::string patch;
        bool loads;
    };
    // Each case bends a detail that fits the one-line patch. The patch must contain the listed
    // files with their line counts and match the totals, but a file count of 0 turns the totals
    // check off: 9 additions then pass against a patch with fewer.
    const Case cases[] = {
        {"whole", [](review::gh::PrDetail&) {}, std::string(test::one_line_patch), true},
        {"a listed file missing",
         [](review::gh::PrDetail& d) {
             d.files.push_back({"b.txt", 1, 0});
         },
         std::string(test::one_line_patch), false},
        {"other line counts", [](review::gh::PrDetail& d) { d.files[0].additions = 2; },
         std::string(test::one_line_patch), false},
        {"other totals", [](review::gh::PrDetail& d) { d.additions = 5; }, std::string(test::one_line_patch), false},
        {"no patch for listed files", [](review::gh::PrDetail&) {}, "", false},
        {"no files, count 0",
         [](review::gh::PrDetail& d) {
             d.files.clear();
             d.changed_files = 0;
             d.additions = 0;
             d.deletions = 0;
         },
         "", true},
        {"count 0 skips the totals",
         [](review::gh::PrDetail& d) {
             d.changed_files = 0;
             d.additions = 9;
         },
         std::string(test::one_line_patch), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto detail = test::one_line_detail();
        // The change has to come before host_with, which stores its own copy of the detail. A
        // later edit would not reach the load.
        c.change(detail);
        const auto loaded = load_request(host_with(detail, c.patch));
        EXPECT_EQ(loaded.has_value(), c.loads) << (loaded ? "" : loaded.error().message);
        if (!loaded && !c.loads) {
            EXPECT_EQ(loaded.error().message, incomplete);
        }
    }
}

TEST_F(RequestLoad, CodeHostFailures)
{
    struct Case {
        std::string name;
        std::function<void(test::TestRequestHost&)> change;
        std::string message;
    };
    // When both calls fail, the comments error is the one reported. An exception from either call
    // becomes an ordinary error with a fixed text, so "boom" does not appear in the message and
    // nothing escapes from the load.
    const Case cases[] = {
        {"no project", [](test::TestRequestHost& h) { h.project = [] { return Result<std::string>(fail("nope")); }; },
         "Could not tell the request's project: nope"},
        {"no repository name",
         [](test::TestRequestHost& h) {
             h.repo = [] { return Result<std::string>(fail("GitLab returned no project")); };
         },
         "Could not load the review's comments: GitLab returned no project"},
        {"comments fail, review too",
         [](test::TestRequestHost& h) {
             h.comments = [] {
                 return Result<std::vector<review::gh::ReviewComment>>(fail("GitLab returned no discussions"));
             };
             h.review = [] {
                 return Result<std::pair<review::gh::PrDetail, std::string>>(
                     fail("The pull request keeps changing. Try again in a moment"));
             };
         },
         "Could not load the review's comments: GitLab returned no discussions"},
        {"review fails",
         [](test::TestRequestHost& h) {
             h.review = [] {
                 return Result<std::pair<review::gh::PrDetail, std::string>>(
                     fail("The pull request keeps changing. Try again in a moment"));
             };
         },
         "The pull request keeps changing. Try again in a moment"},
        {"review thread throws",
         [](test::TestRequestHost& h) {
             h.review = []() -> Result<std::pair<review::gh::PrDetail, std::string>> {
                 throw std::runtime_error("boom");
             };
         },
         "code host call panicked"},
        {"comments thread throws",
         [](test::TestRequestHost& h) {
             h.comments = []() -> Result<std::vector<review::gh::ReviewComment>> { throw std::logic_error("boom"); };
         },
         "Could not load the review's comments: code host call panicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a host that works and then breaks what it names, so the message
        // can come only from that change.
        auto host = host_with(test::one_line_detail(), std::string(test::one_line_patch));
        c.change(*host);
        const auto loaded = load_request(host);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, c.message);
    }
}

TEST_F(RequestLoad, KeyFallsBackToTheRemote)
{
    // Without a pinned host the location comes from the remote the request was listed from.
    auto host = host_with(test::one_line_detail(), std::string(test::one_line_patch));
    test::ProcessRecorder recorder;
    // A fake ssh that fails at once keeps the load from reaching out to a real machine, and the
    // test then shows that the load copes with ssh giving no answer.
    recorder.fake("ssh", "exit 255\n");
    const auto loaded = load_of(m_repo,
                                source::Request{"https://gitlab.example/group/sub/proj.git", std::nullopt, std::nullopt,
                                                7, forge::Kind::GitLab},
                                LoadHooks{test::hosts_of(host), {}});
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Only the two ends of the key are checked. "mr:" marks a GitLab request where GitHub has
    // "pr:", 7 is the request's number, and "base1" is the base commit from the test host's
    // detail.
    EXPECT_TRUE(loaded->key.starts_with("mr:7@")) << loaded->key;
    EXPECT_TRUE(loaded->key.ends_with("\nbase1"));
}

}  // namespace
}  // namespace orv::diff_view
