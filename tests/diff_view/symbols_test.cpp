/*
 * Checks the symbol names shown for hunks: how compute_symbols reads both texts of each file and
 * labels its hunks, and how symbol_at and symbol_jump use the labels to move through rows. The
 * compute tests run real git in temporary repositories, so they cover reading the old text from a
 * commit and, for a request, fetching its head. Labels are keyed by file and hunk index, texts by
 * file index, both following the order of the parsed diff. The row tests need no repository and
 * fill the labels by hand.
 */
#include "diff_view/symbols.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "diff_view/load.h"
#include "git/diff.h"
#include "support/git_fixture.h"

namespace orv::diff_view {
namespace {

using test::Repo;

// Staging first brings removed and new files into the diff. With -U0 there is no context, so
// nearby changes stay separate hunks, and the hunk numbers in the tests depend on that. The other
// flags keep the user's git settings from changing the output.
std::vector<git::diff::FileDiff> diff_against_head(const Repo& repo)
{
    repo.git({"add", "-A"});
    return git::diff::parse_unified(
        repo.git({"diff", "--cached", "--no-color", "--no-renames", "--no-ext-diff", "-U0", "HEAD"}));
}

constexpr std::string_view cart_before = "class Cart:\n"
                                         "    def total(self):\n"
                                         "        return 0\n"
                                         "\n"
                                         "    def empty(self):\n"
                                         "        return True\n"
                                         "\n"
                                         "\n"
                                         "class Shop:\n"
                                         "    def open(self):\n"
                                         "        x = 1\n"
                                         "        y = 2\n"
                                         "        return x\n";
constexpr std::string_view cart_after = "import os\n"
                                        "class Cart:\n"
                                        "    def total(self):\n"
                                        "        return 1\n"
                                        "\n"
                                        "    def empty(self):\n"
                                        "        return True\n"
                                        "\n"
                                        "\n"
                                        "class Shop:\n"
                                        "    def open(self):\n"
                                        "        x = 1\n"
                                        "        return x\n";

// Reuse is decided file by file. cart.py, file 0, is the same in all cases, while shop.py, file 1,
// is rewritten for each, so one changed file must not cost the other its labels.
TEST(ComputeSymbols, AFileWithTheTextsAndHunksOfTheLoadBeforeTakesItsLabels)
{
    test::GitConfigScope config;
    const auto repo = Repo::init();
    repo.write("cart.py", cart_before).write("shop.py", cart_before);
    const auto head = repo.commit("start");
    repo.write("cart.py", cart_after).write("shop.py", cart_after);
    const auto files = diff_against_head(repo);
    ASSERT_EQ(files.size(), 2u);
    auto first = compute_symbols(repo.root(), source::Uncommitted{}, files, std::nullopt, head);
    ASSERT_EQ(first.texts.size(), 2u);
    // The load before, with labels no parse gives, to tell a kept label from a new one.
    Loaded before;
    before.files = files;
    before.texts = first.texts;
    before.texts_computed = true;
    for (const auto& [hunk, label] : first.labels)
        before.symbol_labels[hunk] = "kept " + label;
    struct Case {
        const char* name;
        std::string shop;  // shop.py's new text
        bool texts_computed = true;
        bool shop_kept = false;
    };
    const Case cases[] = {
        {"nothing changed", std::string(cart_after), true, true},
        {"shop.py changed", std::string(cart_after) + "# end\n", true, false},
        {"the load before has no texts", std::string(cart_after), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repo.write("shop.py", c.shop);
        const auto now = diff_against_head(repo);
        before.texts_computed = c.texts_computed;
        const auto symbols = compute_symbols(repo.root(), source::Uncommitted{}, now, std::nullopt, head, &before);
        ASSERT_EQ(symbols.texts.size(), 2u);
        EXPECT_EQ(symbols.texts.at(1).new_text, c.shop);
        for (const auto& [hunk, label] : symbols.labels) {
            // Without computed texts nothing is kept, even though the old load still holds texts
            // that would match. Otherwise cart.py keeps its labels each time and shop.py only when
            // its text is the same.
            const bool kept = hunk.first == 0 ? c.texts_computed : c.shop_kept;
            EXPECT_EQ(label.starts_with("kept "), kept) << hunk.first << "," << hunk.second << ": " << label;
        }
        // The loop above would pass on an empty map. This hunk, the changed return in Cart.total,
        // has to have a label in every case.
        EXPECT_TRUE(symbols.labels.contains({1, 1}));
    }
}

TEST(ComputeSymbols, LabelsEachHunkFromItsTextAndKeepsTextsWithLineFeeds)
{
    test::GitConfigScope config;
    const auto repo = Repo::init();
    repo.write("cart.py", cart_before).write("notes.txt", "one\r\ntwo\r\n").write("gone.py", "def old():\n    pass\n");
    const auto head = repo.commit("start");
    repo.write("cart.py", cart_after).write("notes.txt", "one\r\nTWO\r\n").remove("gone.py");
    const auto files = diff_against_head(repo);
    ASSERT_EQ(files.size(), 3u);  // cart.py, gone.py, notes.txt
    ASSERT_EQ(files[0].hunks.size(), 3u);

    const auto symbols = compute_symbols(repo.root(), source::Uncommitted{}, files, std::nullopt, head);
    // A hunk adding line 1 takes the symbol around line 1 (none here); the change inside a method
    // names it; a pure deletion is named from the new text at its new start.
    const std::map<HunkId, std::string> expected{
        {{0, 1}, "class Cart \u203A def total"}, {{0, 2}, "class Shop \u203A def open"}, {{1, 0}, "def old"}};
    // The whole map is compared, so the hunks without a label count too: the added import has no
    // symbol around it, and notes.txt has no grammar. The deleted "y = 2" has new start 12, which
    // is "x = 1" inside open. gone.py has no new text, so its label comes from the old one.
    EXPECT_EQ(symbols.labels, expected);
    ASSERT_EQ(symbols.texts.size(), 3u);
    EXPECT_EQ(symbols.texts.at(0).new_text, std::string(cart_after));
    EXPECT_EQ(symbols.texts.at(1).old_text, "def old():\n    pass\n");
    EXPECT_EQ(symbols.texts.at(1).new_text, std::nullopt);
    // No grammar: texts without labels, CR LF made LF.
    EXPECT_EQ(symbols.texts.at(2).old_text, "one\ntwo\n");
    EXPECT_EQ(symbols.texts.at(2).new_text, "one\nTWO\n");
}

TEST(ComputeSymbols, LabelLineIsTheFirstChangedLineOfTheParsedSide)
{
    const auto files = git::diff::parse_unified("diff --git a/a.py b/a.py\n--- a/a.py\n+++ b/a.py\n"
                                                "@@ -3,3 +3,2 @@\n x\n-y\n z\n"
                                                "@@ -10,2 +9,3 @@\n p\n+q\n r\n"
                                                "@@ -0,0 +1 @@\n+first\n");
    ASSERT_EQ(files.size(), 1u);
    const auto& hunks = files[0].hunks;
    EXPECT_EQ(symbols::label_line(hunks[0], true), 3u);   // no added line: the new start
    EXPECT_EQ(symbols::label_line(hunks[0], false), 4u);  // the deleted line
    EXPECT_EQ(symbols::label_line(hunks[1], true), 10u);
    EXPECT_EQ(symbols::label_line(hunks[1], false), 10u);
    EXPECT_EQ(symbols::label_line(hunks[2], false), 1u);  // an old start of 0 still names line 1
}

// A request whose head is published on a local bare origin as refs/pull/7/head and is missing here.
class RequestHead : public test::GitTest {
protected:
    // The order matters. The head is pushed before its branch is deleted, so the origin keeps it.
    // Then the reflog has to expire before gc, because a reflog entry would keep the commit alive
    // and has_head() would stay true. FETCH_HEAD is removed so that a later one can only come from
    // the code under test.
    RequestHead()
    {
        m_repo.commit_file("app.py", "def run():\n    return 0\n");
        m_base = m_repo.head();
        m_origin.emplace(m_repo.make_origin());
        m_repo.branch("feature");
        m_repo.checkout("feature");
        m_repo.commit_file("app.py", "def run():\n    return 1\n");
        m_head = m_repo.head();
        m_repo.git({"push", "-q", "origin", "feature:refs/pull/7/head"});
        m_repo.checkout("main");
        m_repo.git({"branch", "-q", "-D", "feature"});
        m_repo.git({"reflog", "expire", "--expire=now", "--all"});
        m_repo.git({"gc", "-q", "--prune=now"});
        std::filesystem::remove(m_repo.root() / ".git" / "FETCH_HEAD");
        m_files = git::diff::parse_unified("diff --git a/app.py b/app.py\n--- a/app.py\n+++ b/app.py\n"
                                           "@@ -1,2 +1,2 @@\n def run():\n-    return 0\n+    return 1\n");
        m_request.remote = m_origin->root().string();
        m_request.number = 7;
    }
    // The suffix makes git look for a commit, and -e reports through the exit code alone, without
    // printing the object.
    bool has_head() const { return m_repo.try_git({"cat-file", "-e", m_head + "^{commit}"}).exit_code == 0; }

    Repo m_repo = Repo::init();
    // Empty at first because the origin can only be made once the repository has a commit.
    std::optional<Repo> m_origin;
    std::string m_base, m_head;
    std::vector<git::diff::FileDiff> m_files;
    source::Request m_request;
};

TEST_F(RequestHead, MissingHeadIsFetchedFromTheOriginTheRequestCameFrom)
{
    ASSERT_FALSE(has_head());
    const test::ProcessRecorder recorder;
    const auto symbols = compute_symbols(m_repo.root(), m_request, m_files, m_head, m_base);
    EXPECT_TRUE(has_head());
    ASSERT_TRUE(symbols.texts.contains(0));
    EXPECT_EQ(symbols.texts.at(0).new_text, "def run():\n    return 1\n");
    EXPECT_EQ(symbols.labels.at({0, 0}), "def run");
    const auto git_runs = recorder.invocations("git");
    const auto fetch = std::find_if(git_runs.begin(), git_runs.end(),
                                    [](const auto& run) { return !run.args.empty() && run.args[0] == "fetch"; });
    ASSERT_NE(fetch, git_runs.end());
    // The request holds the origin's path, yet the fetch names the remote "origin", so the path
    // was matched to a configured remote. --end-of-options makes git read what follows as names,
    // never as flags, and --no-write-fetch-head leaves the user's FETCH_HEAD alone.
    EXPECT_EQ(fetch->args, (std::vector<std::string>{"fetch", "--quiet", "--no-write-fetch-head", "--end-of-options",
                                                     "origin", "refs/pull/7/head"}));
    EXPECT_FALSE(std::filesystem::exists(m_repo.root() / ".git" / "FETCH_HEAD"));
}

// An id that is not hex must not reach a git command line at all, where a leading dash could pass
// for an option. "HEAD" shows that a valid revision name is refused as well.
TEST_F(RequestHead, NothingIsFetchedOnceTheOriginChangedOrFromIdsThatAreNotHex)
{
    const test::ProcessRecorder recorder;
    for (const std::string head : {"-oops", "--upload-pack=touch /tmp/x", "HEAD"}) {
        const auto symbols = compute_symbols(m_repo.root(), m_request, m_files, head, m_base);
        EXPECT_TRUE(symbols.texts.contains(0)) << "the head step is skipped, the rest still runs";
    }
    for (const auto& run : recorder.invocations("git")) {
        EXPECT_NE(run.args.front(), "fetch");
        for (const auto& arg : run.args)
            EXPECT_FALSE(arg.starts_with("-oops") || arg.starts_with("--upload-pack") || arg.starts_with("HEAD"))
                << arg;
    }
    // A base that is not hex reads no old text, and reaches git as nothing.
    recorder.clear();
    const auto no_base = compute_symbols(m_repo.root(), source::Uncommitted{}, m_files, std::nullopt, "-x");
    EXPECT_TRUE(no_base.texts.empty());
    for (const auto& run : recorder.invocations("git"))
        EXPECT_EQ(std::count(run.args.begin(), run.args.end(), "-x"), 0);

    recorder.clear();
    m_repo.git({"remote", "set-url", "origin", m_repo.root().string()});
    // Here the id is well formed, but origin now points at the repository itself and no longer
    // matches the request's remote. Nothing is fetched, and the file gets no texts, unlike with
    // the malformed heads above.
    const auto symbols = compute_symbols(m_repo.root(), m_request, m_files, m_head, m_base);
    EXPECT_FALSE(has_head());
    EXPECT_TRUE(symbols.texts.empty()) << "the new text cannot be checked against a head that is not here";
    for (const auto& run : recorder.invocations("git"))
        EXPECT_NE(run.args.front(), "fetch");
}

TEST(SymbolRows, SymbolAtAndJumpsWalkTheRows)
{
    Loaded loaded;
    loaded.symbol_labels = {{{0, 0}, "A"}, {{0, 1}, "A"}, {{1, 0}, "A"}, {{1, 1}, "B"}, {{2, 1}, "C"}};
    const std::vector<Row> rows{
        row::FileHeader{0},       // 0
        row::HunkHeader{0, 0},    // 1 A
        row::Line{0, 0, 0, 0},    // 2
        row::HunkHeader{0, 1},    // 3 A
        row::FileHeader{1},       // 4
        row::HunkHeader{1, 0},    // 5 A
        row::HunkHeader{1, 1},    // 6 B
        row::ReviewedHunk{1, 2},  // 7
        row::FileHeader{2},       // 8
        row::ReviewedHunk{2, 0},  // 9
        row::HunkHeader{2, 1},    // 10 C
        row::Line{2, 1, 0, 0},    // 11
    };
    // The search goes up past hunks without a label but stops at the file header. Row 7 has no
    // label of its own and takes B from row 6. Row 9 meets the header of file 2 first and gets
    // nothing. Row 99 counts as the last row.
    const struct {
        std::size_t row;
        std::optional<std::string> label;
    } at[] = {{0, std::nullopt}, {2, "A"}, {4, std::nullopt}, {7, "B"}, {9, std::nullopt}, {11, "C"}, {99, "C"}};
    for (const auto& c : at)
        EXPECT_EQ(symbol_at(rows, loaded, c.row), c.label) << "row " << c.row;

    // A jump lands on the nearest hunk header whose label differs from the one at the start. From
    // row 1, rows 3 and 5 are also A, so it lands on 6. From row 2 backwards there is only A
    // itself, so there is nowhere to go.
    const struct {
        std::size_t from;
        Direction direction;
        std::optional<std::size_t> lands;
    } jumps[] = {
        {1, Direction::Forward, 6},  // equal labels are passed over, file headers too
        {6, Direction::Backward, 5},
        {7, Direction::Forward, 10},  // from inside B
        {0, Direction::Forward, 1},   // no label here: any labelled hunk
        {11, Direction::Forward, std::nullopt},
        {2, Direction::Backward, std::nullopt},
    };
    for (const auto& c : jumps)
        EXPECT_EQ(symbol_jump(rows, loaded, c.from, c.direction), c.lands) << "from " << c.from;
}

}  // namespace
}  // namespace orv::diff_view
