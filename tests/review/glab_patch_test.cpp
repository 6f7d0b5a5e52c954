// A merge request's diff read from GitLab through a fake glab and written as a git patch.
#include "review/glab_patch.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "files/io.h"
#include "git/diff.h"
#include "review/glab_requests.h"
#include "support/git_fixture.h"

namespace glab = orv::review::glab;
using glab::EmptyKind;
using glab::Json;
using orv::test::Answer;
using orv::test::FakeClient;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::TempDir;

namespace {

// The copy turns the shared message into a std::string that lives as long as the program, so the
// string_view columns in the tables below can point at it.
const std::string not_whole(glab::not_whole);
// The two commits differ, so a probe sent to the wrong side would carry the wrong ref and show up
// in the compared arguments. The first twelve digits, 1a2b3c4d5e6f, come back in an error message
// further down.
constexpr std::string_view head = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
constexpr std::string_view base = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";

// A file that cannot be read gives the same empty string as an empty file, so callers have to
// treat empty as a failure if the difference matters.
std::string read_text(const std::filesystem::path& path) { return orv::files::read_all(path).value_or(std::string()); }

// Expected patches are kept as files and compared byte for byte. None of them may be empty,
// because empty text is how a missing file is noticed.
std::string golden(std::string_view name)
{
    // The path starts at the source tree given by the build, so the tests do not depend on the
    // directory they are run from.
    const auto path = std::filesystem::path(ORV_SOURCE_DIR) / "tests/review/patches" / name;
    const auto text = read_text(path);
    // ADD_FAILURE marks the test as failed but does not stop it. The empty text is still returned,
    // and the caller's comparison then prints the patch that was really made.
    if (text.empty())
        ADD_FAILURE() << "no golden patch at " << path;
    return text;
}

// Malformed JSON, or JSON that is not an array, throws here, so a typing error in a table ends the
// test instead of passing as an empty list.
Json::array_t diffs_of(std::string_view text) { return Json::parse(text).get<Json::array_t>(); }

// What the diff view will do with the patch: parse it and trust its hunk counts.
void expect_reads_back(std::string_view patch, std::size_t files)
{
    // Reading the patch with the project's own parser catches what a text comparison cannot: a
    // header line swallowed by the hunk before it changes the number of files, and a wrong hunk
    // header fails counts_match.
    const auto parsed = orv::git::diff::parse_unified(patch);
    EXPECT_EQ(parsed.size(), files) << patch;
    EXPECT_TRUE(orv::git::diff::counts_match(parsed)) << patch;
}

}  // namespace

// Each row goes from GitLab's JSON to a whole patch. Three rows share binary.patch on purpose: a
// kind given by the caller, GitLab's own "Binary files" text and an empty or absent text must all
// give the same bytes.
TEST(GlabPatch, FileDiffsBecomeTheGoldenPatches)
{
    // The kinds are keyed by a file's position in the diffs array, so {1, EmptyKind::Binary}
    // speaks of the second file. In the final_newline row the first text ends in "+b" without a
    // newline, and the next file's header must still start on its own line.
    const struct {
        std::string_view golden;
        std::string_view diffs;
        glab::Kinds kinds;
    } cases[] = {
        {"new_empty_file.patch",
         R"([{"old_path": "x", "new_path": "x", "a_mode": "0", "b_mode": "100644", "new_file": true, "diff": ""}])",
         {{0, EmptyKind::Empty}}},
        {"pure_rename.patch",
         R"([{"old_path": "old.txt", "new_path": "new.txt", "a_mode": "100644", "b_mode": "100644",
              "renamed_file": true, "diff": ""}])",
         {{0, EmptyKind::Unchanged}}},
        {"mode_change.patch",
         R"([{"old_path": "run.sh", "new_path": "run.sh", "a_mode": "100644", "b_mode": "100755", "diff": ""}])",
         {{0, EmptyKind::Unchanged}}},
        {"binary.patch",
         R"([{"old_path": "x", "new_path": "x", "a_mode": "100644", "b_mode": "100644", "diff": ""},
             {"old_path": "y", "new_path": "y", "a_mode": "0", "b_mode": "100644", "new_file": true, "diff": ""}])",
         {{0, EmptyKind::Binary}, {1, EmptyKind::Binary}}},
        // The same lines without kinds, as GitLab says it itself.
        {"binary.patch",
         R"([{"old_path": "x", "new_path": "x", "diff": "Binary files a/x and b/x differ\n"},
             {"old_path": "y", "new_path": "y", "b_mode": "100644", "new_file": true, "diff": "Binary files differ"}])",
         {}},
        // An empty text without a kind is taken for binary.
        {"binary.patch",
         R"([{"old_path": "x", "new_path": "x", "diff": ""},
             {"old_path": "y", "new_path": "y", "b_mode": "100644", "new_file": true}])",
         {}},
        {"final_newline.patch",
         R"([{"old_path": "x", "new_path": "x", "diff": "@@ -1 +1 @@\n-a\n+b"},
             {"old_path": "y", "new_path": "y", "diff": "@@ -1,2 +1,2 @@\n c\n-a\n+b\n"}])",
         {}},
        {"lines_before_hunks.patch",
         R"([{"old_path": "x", "new_path": "x",
              "diff": "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ int main()\n x\n-a\n+b\n"}])",
         {}},
        {"no_newline_marker.patch",
         R"([{"old_path": "x", "new_path": "x",
              "diff": "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n"}])",
         {}},
        {"deleted_and_renamed.patch",
         R"([{"old_path": "my notes.txt", "new_path": "my notes.txt", "a_mode": "100755", "b_mode": "0",
              "deleted_file": true, "diff": "@@ -1,2 +0,0 @@\n-one\n-two\n"},
             {"old_path": "src/old.c", "new_path": "src/new.c", "a_mode": "100644", "b_mode": "100644",
              "renamed_file": true, "diff": "@@ -3 +3 @@\n-x\n+y\n"}])",
         {}},
        // Kinds of files whose text holds no hunk but is not empty either.
        {"empty_and_unchanged_text.patch",
         R"([{"old_path": "x", "new_path": "x", "b_mode": "100644", "new_file": true, "diff": "\n"},
             {"old_path": "y", "new_path": "y", "diff": "no hunks here\n"}])",
         {{0, EmptyKind::Empty}, {1, EmptyKind::Unchanged}}},
    };
    for (const auto& c : cases) {
        const auto diffs = diffs_of(c.diffs);
        const auto patch = glab::unified_patch(diffs, c.kinds);
        // The assertion has to stop the test, because the next lines read the patch out of the
        // result and a failed result holds none.
        ASSERT_TRUE(patch) << c.golden << ": " << patch.error().message;
        EXPECT_EQ(*patch, golden(c.golden)) << c.diffs;
        // One section is expected for each listed file, including files without a hunk, so a file
        // that was dropped or split is noticed.
        expect_reads_back(*patch, diffs.size());
    }
}

// A mode goes into a header line of the patch, so its text must not be able to add anything to
// that line or start another. A bad mode that would have to be written fails the whole patch
// instead of being left out.
TEST(GlabPatch, ModesAreWrittenOnlyAsSixOctalDigits)
{
    // Which side counts depends on the file: b_mode for a new one, a_mode for a deleted one, both
    // when the modes differ. An empty b_mode on an ordinary change counts as no mode change.
    // "100648" has six digits but 8 is not octal, and "1007558" has one digit too many.
    const struct {
        std::string_view diffs;
        bool written;
    } cases[] = {
        // GitLab's "0" for the side that does not exist is never written, so never looked at.
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "0", "b_mode": "100755", "new_file": true, "diff": ""}])",
         true},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "120000", "b_mode": "0", "deleted_file": true}])", true},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "100644", "b_mode": "", "diff": "@@ -1 +1 @@\n-a\n+b\n"}])",
         true},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "100644\ndiff --git a/evil b/evil", "b_mode": "100755"}])",
         false},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "100644", "b_mode": "100 755"}])", false},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "100644", "b_mode": "1007558"}])", false},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "0", "b_mode": "0", "new_file": true}])", false},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "0", "new_file": true}])", false},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "mode", "b_mode": "0", "deleted_file": true}])", false},
        {R"([{"old_path": "x", "new_path": "x", "a_mode": "100648", "b_mode": "0", "deleted_file": true}])", false},
    };
    for (const auto& c : cases) {
        // No kinds are passed, so the rows with an empty or absent diff are written as binary
        // files and the mode alone decides the outcome.
        const auto patch = glab::unified_patch(diffs_of(c.diffs), {});
        if (c.written) {
            ASSERT_TRUE(patch) << c.diffs << ": " << patch.error().message;
            expect_reads_back(*patch, 1);
        } else {
            ASSERT_FALSE(patch) << c.diffs << " gave:\n" << *patch;
            EXPECT_EQ(patch.error().message, not_whole);
        }
    }
}

// Text that is present but has no hunk is not the same as empty text. Empty text without a kind is
// taken for binary, while "index 1..2" without a kind is refused.
TEST(GlabPatch, AFileWithoutHunksOrKindFailsThePatch)
{
    const auto diffs = diffs_of(R"([{"old_path": "x", "new_path": "x", "diff": "@@ -1 +1 @@\n-a\n+b\n"},
                                    {"old_path": "y", "new_path": "y", "diff": "index 1..2\n"}])");
    // The kind given here belongs to file 0, which has a hunk and does not need it. File 1 is
    // still unexplained, so the patch fails. Moving the same kind to key 1 is enough to make it
    // succeed.
    const auto patch = glab::unified_patch(diffs, {{0, EmptyKind::Binary}});
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().message, not_whole);
    EXPECT_TRUE(glab::unified_patch(diffs, {{1, EmptyKind::Binary}}));
}

// A path with a space is quoted even though nothing in it is escaped, and so is one with a Unicode
// space, whose bytes stay as they are. Other printable text, such as é, passes unquoted.
TEST(GlabPatch, PathsAreQuotedOnlyWhenGitWouldNeedIt)
{
    // Control bytes without a short escape become three octal digits: 0x1B is 27, written \033,
    // and U+0085 is the bytes C2 85, written \302\205. The NUL row gives its length, 4, because a
    // plain literal would end at the NUL. The "break" literals are split because the b would
    // otherwise be read as another hex digit of \xA0.
    const struct {
        std::string_view path;
        std::string_view written;
    } cases[] = {
        {"src/main.c", "src/main.c"},
        {"\xC3\xA9.txt", "\xC3\xA9.txt"},  // é
        {"a\tb", R"("a\tb")"},
        {"a\nb", R"("a\nb")"},
        {"a\rb", R"("a\rb")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"esc\x1B", R"("esc\033")"},
        {"next\xC2\x85line", R"("next\302\205line")"},  // U+0085
        {"del\x7F", R"("del\177")"},
        {std::string_view("nul\0", 4), R"("nul\000")"},
        {"my notes.txt", R"("my notes.txt")"},
        {"no\xC2\xA0"
         "break",
         "\"no\xC2\xA0"
         "break\""},                                             // U+00A0 stays itself
        {"ideo\xE3\x80\x80space", "\"ideo\xE3\x80\x80space\""},  // U+3000
        {"../outside", "../outside"},
        {"-dash", "-dash"},
        {"bad\xFF", "bad\xFF"},  // a byte that is no UTF-8 passes as it is
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glab::quote_git_path(c.path), c.written) << c.path;
}

// This ties the quoting to the parser: whatever quote_git_path escapes, parse_unified must undo.
// If one side changes its escapes alone, this test fails even when the table above was updated to
// match.
TEST(GlabPatch, QuotedPathsReadBackAsTheyWere)
{
    // A rename puts two different names into the patch, so both are tested at once. The newline in
    // the new name would cut its header line in two if it were written raw.
    const Json file{{"old_path", "tab\there \"q\" \\ \x1B"},
                    {"new_path", "n\xC2\x85w\n.txt"},
                    {"renamed_file", true},
                    {"diff", "@@ -1 +1 @@\n-a\n+b\n"}};
    const Json::array_t diffs{file};
    const auto patch = glab::unified_patch(diffs, {});
    ASSERT_TRUE(patch) << patch.error().message;
    const auto parsed = orv::git::diff::parse_unified(*patch);
    // The count is asserted before the first element is used, since indexing an empty list would
    // be undefined behaviour.
    ASSERT_EQ(parsed.size(), 1u) << *patch;
    EXPECT_EQ(parsed[0].old_path, file["old_path"].get<std::string>());
    EXPECT_EQ(parsed[0].new_path, file["new_path"].get<std::string>());
}

// Covers how check_whole decides that GitLab has sent the complete diff: the state must be exactly
// "collected", the count must agree when it can be read, and no file may be cut. The state is
// looked at before the list, as the bare [] row gives the not-whole message and not the one about
// a missing diff.
TEST(GlabPatch, CompletenessOfTheVersionDiffs)
{
    // The entries hold "@@" so that they are not empty, because an empty or absent text together
    // with "collapsed" counts as cut.
    const std::string three = R"([{"diff": "@@"}, {"diff": "@@"}, {"diff": "@@"}])";
    const std::string two = R"([{"diff": "@@"}, {"diff": "@@"}])";
    // Twelve entries let "12+" be tested against a list of exactly twelve. The count agrees, so
    // the trailing plus, which says there are more, is the one thing that can fail that row.
    std::string twelve = "[";
    for (int i = 0; i < 12; ++i)
        twelve += i == 0 ? R"({"diff": "@@"})" : R"(, {"diff": "@@"})";
    twelve += "]";
    // A real_size that is no plain count, such as "abc", 2.5, -1 or null, does not fail the diff;
    // the count check is just skipped. A trailing plus does fail it, even when repeated or
    // followed by a space. The flag too_large counts as the boolean true, not as the string
    // "true".
    const struct {
        std::string answer;
        std::string_view message;  // empty when whole
    } cases[] = {
        {R"({"state": "collected", "real_size": "3", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": " 3 ", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": "+3", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": 3, "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": "abc", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": null, "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": -1, "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": 2.5, "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": "", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": "+", "diffs": )" + three + "}", ""},
        // Too long to be a number: the check is skipped.
        {R"({"state": "collected", "real_size": "123456789012345678901234567890", "diffs": )" + three + "}", ""},
        {R"({"state": "collected", "real_size": "12+", "diffs": )" + twelve + "}", not_whole},
        {R"({"state": "collected", "real_size": "12", "diffs": )" + twelve + "}", ""},
        {R"({"state": "collected", "real_size": "3++ ", "diffs": )" + three + "}", not_whole},
        {R"({"state": "collected", "real_size": "3", "diffs": )" + two + "}", not_whole},
        {R"({"state": "collected", "real_size": 3, "diffs": )" + two + "}", not_whole},
        {R"({"state": "collecting", "real_size": "3", "diffs": )" + three + "}", not_whole},
        {R"({"state": "Collected", "diffs": )" + three + "}", not_whole},
        {R"({"diffs": )" + three + "}", not_whole},
        {R"({"state": "collected", "diffs": [{"diff": "@@"}, {"diff": "@@", "too_large": true}]})", not_whole},
        {R"({"state": "collected", "diffs": [{"diff": "@@", "too_large": "true"}]})", ""},
        {R"({"state": "collected", "diffs": [{"diff": "", "collapsed": true}]})", not_whole},
        {R"({"state": "collected", "diffs": [{"collapsed": true}]})", not_whole},
        {R"({"state": "collected", "diffs": [{"diff": "@@", "collapsed": true}]})", ""},
        {R"({"state": "collected", "diffs": {"0": {}}})", "GitLab returned no diff"},
        {R"({"state": "collected"})", "GitLab returned no diff"},
        {R"([])", not_whole},
    };
    for (const auto& c : cases) {
        const auto whole = glab::check_whole(Json::parse(c.answer));
        if (c.message.empty()) {
            EXPECT_TRUE(whole) << c.answer << ": " << whole.error().message;
        } else {
            ASSERT_FALSE(whole) << c.answer;
            EXPECT_EQ(whole.error().message, c.message) << c.answer;
        }
    }
}

// ---- through a fake glab ------------------------------------------------------------------

class GlabDiff : public GitTest {
protected:
    // GitLab's answers for merge request !7 of "g/p", whose diff is at `head` on `base`.
    static std::string request_answer()
    {
        // The head here is what a version has to match. The iid is a string, as GraphQL sends it,
        // and the loaded detail is expected to hold the number 7.
        return Json{{"data",
                     {{"project",
                       {{"mergeRequest",
                         {{"iid", "7"},
                          {"title", "Change"},
                          {"diffRefs", {{"baseSha", base}, {"headSha", head}, {"startSha", "s1"}}}}}}}}}}
            .dump();
    }
    // Version 5 has the same base and start commits as request_answer(), so the head passed in
    // decides whether it matches. Version 4 comes first with another head, which shows that the
    // loader does not simply take the first entry.
    static std::string versions(std::string_view head_sha)
    {
        return Json::array(
                   {{{"id", 4}, {"head_commit_sha", "old"}, {"base_commit_sha", base}},
                    {{"id", 5}, {"head_commit_sha", head_sha}, {"base_commit_sha", base}, {"start_commit_sha", "s1"}}})
            .dump();
    }
    // The count is taken from the list itself and sent as a string, so an answer built here passes
    // the completeness check and a test that fails does so for its own reason.
    static std::string version_diffs(const Json& diffs)
    {
        return Json{{"state", "collected"}, {"real_size", std::to_string(diffs.size())}, {"diffs", diffs}}.dump();
    }
    // Both sides get the same path and mode, so the patch has no rename or mode lines unless a
    // test changes the fields afterwards.
    static Json text_change(std::string_view path, std::string_view diff)
    {
        return {{"old_path", path}, {"new_path", path}, {"a_mode", "100644"}, {"b_mode", "100644"}, {"diff", diff}};
    }
    // Looks like the output of a HEAD request printed with its headers: status line, fields ending
    // in CRLF, then a blank line. The size is text so that tests can pass forms such as "+9000".
    static std::string headers(std::string_view blob_id, std::string_view size)
    {
        return "HTTP/2.0 200 OK\r\nContent-Type: text/plain\r\nX-Gitlab-Blob-Id: " + std::string(blob_id) +
               "\r\nX-Gitlab-Size: " + std::string(size) + "\r\n\r\n";
    }
    // The path must already be percent-encoded by the caller, as in "src%2Fa.c". Spelling it out
    // keeps the expected arguments independent of the encoder under test.
    static std::string raw(std::string_view encoded_path, std::string_view commit)
    {
        return "projects/g%2Fp/repository/files/" + std::string(encoded_path) + "/raw?ref=" + std::string(commit);
    }

    // Sets up the three steps of a load: the request, its versions, then the diffs of one version.
    // A pattern matches the leading arguments, so the graphql one also covers the query fields
    // that follow it.
    void answer(const std::vector<Answer>& versions_answers, const std::vector<Answer>& diffs_answers)
    {
        m_fake.on({"api", "graphql"}, {.out = request_answer()});
        m_fake.on({"api", "*/versions"}, versions_answers);
        m_fake.on({"api", "*/versions/*"}, diffs_answers);
    }
    // Asks for the headers of one file at one commit. The options stand before the address, which
    // keeps this pattern apart from the one for reading content.
    void probe(std::string_view encoded_path, std::string_view commit, const Answer& answer)
    {
        m_fake.on({"api", "-X", "HEAD", "-i", raw(encoded_path, commit)}, answer);
    }
    // Answers a read of the file's content, which is needed when the headers alone cannot tell
    // whether the file is binary.
    void prefix(std::string_view encoded_path, std::string_view commit, const Answer& answer)
    {
        m_fake.on({"api", raw(encoded_path, commit)}, answer);
    }
    orv::Result<glab::RequestDiff> load() { return glab::load_request(m_glab, m_dir.path(), m_project, 7); }
    std::vector<std::vector<std::string>> calls() const
    {
        std::vector<std::vector<std::string>> args;
        for (const auto& call : m_fake.calls())
            args.push_back(call.args);
        return args;
    }

    // The order of these members matters, as they are built from top to bottom: the fake needs the
    // recorder, and the tool takes its path from the fake.
    TempDir m_dir;
    ProcessRecorder m_recorder;
    FakeClient m_fake{m_recorder, "glab"};
    // Tests that make their own FakeClient still run this tool. They use the same recorder and the
    // name "glab", so the new fake answers at the same path.
    orv::tool::Tool m_glab{m_fake.executable().string(), &orv::tool::GLAB};
    glab::Project m_project{"g/p", std::nullopt, std::nullopt};
};

// Files that come with hunks must not cause any probes, so the cost stays at three runs however
// many such files there are.
TEST_F(GlabDiff, AnOrdinaryRequestCostsThreeRuns)
{
    const Json diffs = Json::array(
        {text_change("src/a.c", "@@ -1 +1 @@\n-a\n+b\n"), text_change("../outside", "@@ -0,0 +1 @@\n+new\n")});
    answer({{.out = versions(head)}}, {{.out = version_diffs(diffs)}});
    const auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->detail.number, 7u);
    EXPECT_EQ(loaded->detail.head_ref_oid, head);
    // The "../outside" path goes into the patch unchanged. Equal modes on both sides give no mode
    // lines.
    EXPECT_EQ(loaded->patch, "diff --git a/src/a.c b/src/a.c\n--- a/src/a.c\n+++ b/src/a.c\n@@ -1 +1 @@\n-a\n+b\n"
                             "diff --git a/../outside b/../outside\n--- a/../outside\n+++ b/../outside\n"
                             "@@ -0,0 +1 @@\n+new\n");
    // Comparing the whole list of runs fixes their order and number as well as their arguments.
    // The id 5 in the last address shows that the version was picked by its head commit.
    const std::vector<std::vector<std::string>> expected{
        {"api", "graphql", "-f", "query=" + std::string(glab::request_query()), "-f", "path=g/p", "-f", "iid=7"},
        {"api", "projects/g%2Fp/merge_requests/7/versions"},
        {"api", "projects/g%2Fp/merge_requests/7/versions/5?unidiff=true"},
    };
    EXPECT_EQ(calls(), expected);
}

// When no version fits the head of the request, the loader starts over once, reading the request
// again as well as the versions. After the second miss it gives up with a message that asks the
// user to try again.
TEST_F(GlabDiff, ARequestThatMovesIsReadOnceMore)
{
    const Json diffs = Json::array({text_change("a", "@@ -1 +1 @@\n-a\n+b\n")});
    const std::string moved = versions("newer");
    // Five runs are request, versions, request, versions, diffs. Four are the same without the
    // diffs, as no version was found to ask for. In the second row valid JSON that is no list
    // counts as a miss and is tried again.
    const struct {
        std::vector<Answer> versions;
        std::size_t runs;
        bool loads;
    } cases[] = {
        {{{.out = moved}, {.out = versions(head)}}, 5, true},
        {{{.out = R"({"message": "busy"})"}, {.out = versions(head)}}, 5, true},
        {{{.out = moved}, {.out = moved}}, 4, false},
        // A match without an id cannot be asked for its diffs.
        {{{.out = R"([{"head_commit_sha": ")" + std::string(head) + R"(", "base_commit_sha": ")" + std::string(base) +
                  R"(", "start_commit_sha": "s1"}])"}},
         4,
         false},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        FakeClient fake(m_recorder, "glab");
        fake.on({"api", "graphql"}, {.out = request_answer()});
        fake.on({"api", "*/versions"}, c.versions);
        fake.on({"api", "*/versions/*"}, {.out = version_diffs(diffs)});
        const auto loaded = glab::load_request(m_glab, m_dir.path(), m_project, 7);
        EXPECT_EQ(fake.calls().size(), c.runs);
        if (c.loads) {
            ASSERT_TRUE(loaded) << loaded.error().message;
            EXPECT_EQ(loaded->patch, "diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -1 +1 @@\n-a\n+b\n");
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().message, "The merge request keeps changing. Try again in a moment");
        }
    }
}

// Failures at each step of the load, told apart by their messages. Output of glab that is not JSON
// is reported for the step it belongs to, and a failed run passes on what glab wrote to its error
// stream, without the newline.
TEST_F(GlabDiff, AnswersThatAreNoDiffFailTheLoad)
{
    // Empty braces stand for the steps after the one that is expected to fail. In the row with
    // wrong counts, "@@ -1,3 +1,3 @@" promises three lines on each side but one of each follows.
    // In the last two rows the hunk is already full after "+b", so the lines after it would be
    // read as headers.
    const struct {
        Answer request;
        Answer versions;
        Answer diffs;
        std::string_view message;
    } cases[] = {
        {{.out = request_answer()}, {.out = "<html>502</html>"}, {}, "GitLab returned no diff versions"},
        {{.out = request_answer()}, {.out = ""}, {}, "GitLab returned no diff versions"},
        {{.out = request_answer()}, {.out = versions(head)}, {.out = "{\"state\""}, "GitLab returned no diff"},
        {{.out = request_answer()},
         {.out = versions(head)},
         {.out = R"({"state": "collected", "diffs": "none"})"},
         "GitLab returned no diff"},
        {{.out = request_answer()},
         {.out = versions(head)},
         {.out = R"({"state": "collecting", "diffs": []})"},
         glab::not_whole},
        {{.out = R"({"data": {"project": null}})"}, {}, {}, "GitLab project g/p was not found"},
        {{.out = R"({"data": {"project": {"mergeRequest": null}}})"}, {}, {}, "Merge request !7 was not found"},
        {{.out = R"({"data": {"project": {"mergeRequest": {"title": "no number"}}}})"},
         {},
         {},
         "GitLab returned a merge request without a number"},
        {{.exit_code = 1, .err = "HTTP 401 Unauthorized\n"}, {}, {}, "glab api: HTTP 401 Unauthorized"},
        {{.out = request_answer()}, {.exit_code = 1, .err = "HTTP 404\n"}, {}, "glab api: HTTP 404"},
        // Hunk counts that do not add up.
        {{.out = request_answer()},
         {.out = versions(head)},
         {.out = version_diffs(Json::array({text_change("a", "@@ -1,3 +1,3 @@\n-a\n+b\n")}))},
         glab::not_whole},
        // A section hidden in a hunk text would add a file GitLab did not list.
        {{.out = request_answer()},
         {.out = versions(head)},
         {.out = version_diffs(
              Json::array({text_change("a", "@@ -1 +1 @@\n-a\n+b\ndiff --git a/evil b/evil\n--- a/evil\n+++ b/evil\n"
                                            "@@ -1 +1 @@\n-x\n+y\n")}))},
         glab::not_whole},
        // Or rename the one it did.
        {{.out = request_answer()},
         {.out = versions(head)},
         {.out = version_diffs(Json::array({text_change("a", "@@ -1 +1 @@\n-a\n+b\n--- a/evil\n+++ b/evil\n")}))},
         glab::not_whole},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        FakeClient fake(m_recorder, "glab");
        fake.on({"api", "graphql"}, c.request);
        fake.on({"api", "*/versions"}, c.versions);
        fake.on({"api", "*/versions/*"}, c.diffs);
        const auto loaded = glab::load_request(m_glab, m_dir.path(), m_project, 7);
        ASSERT_FALSE(loaded) << c.message << " gave:\n" << loaded->patch;
        EXPECT_EQ(loaded.error().message, c.message);
    }
}

// Each of the four files takes another way to its kind without hunks: a rename with equal blob
// ids, a new file with a NUL in its content, a deleted file of size 0, and a change where both
// sides have size 0.
TEST_F(GlabDiff, FilesWithoutHunksAreProbed)
{
    const std::string a = "src%2Fa.c";
    // The first entry is turned into a rename below, so its old and new sides are probed under
    // different paths. The second and third have no diff field at all, which must work like an
    // empty one.
    Json diffs =
        Json::array({text_change("src/a.c", ""),  // unchanged rename
                     {{"old_path", "n.bin"}, {"new_path", "n.bin"}, {"b_mode", "100644"}, {"new_file", true}},
                     {{"old_path", "gone"}, {"new_path", "gone"}, {"a_mode", "100644"}, {"deleted_file", true}},
                     text_change("e", "")});
    diffs[0]["new_path"] = "src/b.c";
    diffs[0]["renamed_file"] = true;
    probe("src%2Fb.c", head, {.out = headers("blob1", "12")});
    probe(a, base, {.out = headers("blob1", "12")});
    // A size with a leading plus is accepted as 9000. The file is not empty and has no old side to
    // compare with, so its content has to be read.
    probe("n.bin", head, {.out = headers("blob2", "+9000")});
    // The length 6 is given because the text holds NUL bytes, and those are what marks the file as
    // binary.
    prefix("n.bin", head, {.out = std::string("PK\x03\x04\0\0", 6), .endless = true});
    probe("gone", base, {.out = headers("blob3", "0")});
    // The blob ids differ here, but both sizes are 0, so there is no content to look at and no
    // prefix is read.
    probe("e", head, {.out = headers("blob4", "0")});
    probe("e", base, {.out = headers("blob5", "0")});
    answer({{.out = versions(head)}}, {{.out = version_diffs(diffs)}});

    const auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The rename shows its two names and nothing else, the binary file its "Binary files" line,
    // and the two empty ones their path lines without a hunk.
    EXPECT_EQ(loaded->patch,
              "diff --git a/src/a.c b/src/b.c\nrename from src/a.c\nrename to src/b.c\n"
              "diff --git a/n.bin b/n.bin\nnew file mode 100644\nBinary files /dev/null and b/n.bin differ\n"
              "diff --git a/gone b/gone\ndeleted file mode 100644\n--- a/gone\n+++ /dev/null\n"
              "diff --git a/e b/e\n--- a/e\n+++ b/e\n");
    expect_reads_back(loaded->patch, 4);
    // Equal blob ids need no prefix; each side is probed at its own commit, the new side first.
    const auto runs = calls();
    // The first three runs are the request, the versions and the diffs, which other tests cover,
    // so the comparison starts after them.
    const std::vector<std::vector<std::string>> probes(runs.begin() + 3, runs.end());
    // Files are probed in the order of the list. A new file is not probed at the base commit, nor
    // a deleted one at the head, because that side does not exist.
    const std::vector<std::vector<std::string>> expected{
        {"api", "-X", "HEAD", "-i", raw("src%2Fb.c", head)}, {"api", "-X", "HEAD", "-i", raw(a, base)},
        {"api", "-X", "HEAD", "-i", raw("n.bin", head)},     {"api", raw("n.bin", head)},
        {"api", "-X", "HEAD", "-i", raw("gone", base)},      {"api", "-X", "HEAD", "-i", raw("e", head)},
        {"api", "-X", "HEAD", "-i", raw("e", base)},
    };
    EXPECT_EQ(probes, expected);
}

TEST_F(GlabDiff, AProbeThatFindsNoAnswerFailsTheLoad)
{
    // The old side is empty in every row, so the outcome depends on the new one. In the second row
    // the NUL is byte 8001, so the row holds as long as no more than 8000 bytes are read.
    const struct {
        Answer new_probe;
        Answer new_prefix;
        std::string_view message;
    } cases[] = {
        // Content on a side, but no NUL in its first bytes: GitLab left the hunks out.
        {{.out = headers("blob9", "20")}, {.out = "just some text\n"}, glab::not_whole},
        // The NUL lies past the bytes that are read.
        {{.out = headers("blob9", "9000")}, {.out = std::string(8000, 'a') + std::string(1, '\0')}, glab::not_whole},
        {{.out = headers("blob9", "20")}, {.exit_code = 1, .err = "HTTP 500\n"}, "glab api: HTTP 500"},
        {{.out = "HTTP/2.0 200 OK\r\nX-Gitlab-Blob-Id: blob9\r\n"},
         {},
         "GitLab did not describe src/a.c at 1a2b3c4d5e6f"},
        {{.exit_code = 1, .err = "HTTP 404\n"}, {}, "glab api: HTTP 404"},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        FakeClient fake(m_recorder, "glab");
        fake.on({"api", "graphql"}, {.out = request_answer()});
        fake.on({"api", "*/versions"}, {.out = versions(head)});
        fake.on({"api", "*/versions/*"}, {.out = version_diffs(Json::array({text_change("src/a.c", "")}))});
        fake.on({"api", "-X", "HEAD", "-i", raw("src%2Fa.c", head)}, c.new_probe);
        fake.on({"api", "-X", "HEAD", "-i", raw("src%2Fa.c", base)}, {.out = headers("blob0", "0")});
        fake.on({"api", raw("src%2Fa.c", head)}, c.new_prefix);
        const auto loaded = glab::load_request(m_glab, m_dir.path(), m_project, 7);
        ASSERT_FALSE(loaded) << c.message << " gave:\n" << loaded->patch;
        EXPECT_EQ(loaded.error().message, c.message);
    }
}

// Header names match in any letter case, spaces around names and values are dropped, and plain
// newlines work as well as CRLF. The status line must come first and start with "HTTP/" in
// capitals, and both the blob id and a size that is not negative are required.
TEST_F(GlabDiff, TheProbeReadsGitLabsHeaders)
{
    const struct {
        std::string out;
        std::optional<glab::BlobMeta> meta;
    } cases[] = {
        {headers("abc123", "42"), glab::BlobMeta{"abc123", 42}},
        {"HTTP/1.1 200 OK\nx-gitlab-size:7\nX-GITLAB-BLOB-ID:  id with space \n", glab::BlobMeta{"id with space", 7}},
        {"HTTP/2 200\r\nnot a header\r\n  x-Gitlab-Size  : +0\r\nx-gitlab-blob-id: z\r\n", glab::BlobMeta{"z", 0}},
        {"HTTP/2 200\r\nx-gitlab-blob-id: z\r\n", std::nullopt},
        {"HTTP/2 200\r\nx-gitlab-size: 5\r\n", std::nullopt},
        {"HTTP/2 200\r\nx-gitlab-blob-id: z\r\nx-gitlab-size: five\r\n", std::nullopt},
        {"HTTP/2 200\r\nx-gitlab-blob-id: z\r\nx-gitlab-size: -5\r\n", std::nullopt},
        {"x-gitlab-blob-id: z\r\nx-gitlab-size: 5\r\n", std::nullopt},
        {"http/2 200\r\nx-gitlab-blob-id: z\r\nx-gitlab-size: 5\r\n", std::nullopt},
    };
    // Twenty digits, longer than the twelve that the error message shows, so the shortening can be
    // seen there while the address keeps the full value.
    const std::string commit = "0123456789abcdef0123";
    for (const auto& c : cases) {
        m_recorder.clear();
        FakeClient fake(m_recorder, "glab");
        // An empty pattern answers any command, so a wrong argument shows up in the comparison
        // below and not as a run that nothing answered.
        fake.on({}, {.out = c.out});
        // The slash, the é and the space must all be encoded for the address: %2F, %C3%A9 (its two
        // UTF-8 bytes) and %20. The error message keeps the path as the user knows it.
        const auto meta = glab::blob_meta(m_glab, m_dir.path(), m_project, "dir/é x.c", commit);
        if (c.meta) {
            ASSERT_TRUE(meta) << c.out << ": " << meta.error().message;
            EXPECT_EQ(*meta, *c.meta) << c.out;
        } else {
            ASSERT_FALSE(meta) << c.out;
            EXPECT_EQ(meta.error().message, "GitLab did not describe dir/é x.c at 0123456789ab");
        }
        // One run is expected for the bad answers too, so headers that cannot be read are not
        // asked for again.
        ASSERT_EQ(fake.calls().size(), 1u);
        EXPECT_EQ(fake.calls().front().args,
                  (std::vector<std::string>{"api", "-X", "HEAD", "-i",
                                            "projects/g%2Fp/repository/files/dir%2F%C3%A9%20x.c/raw?ref=" + commit}));
    }

    // With a host, and a commit that is not a plain id cannot add to the query.
    m_recorder.clear();
    FakeClient fake(m_recorder, "glab");
    fake.on({}, {.out = headers("b", "1")});
    // The host adds its option right after "api". Changing the member does not reach other tests,
    // as each one gets a new fixture.
    m_project.host = "gl.example";
    ASSERT_TRUE(glab::blob_meta(m_glab, m_dir.path(), m_project, "x", "main&private_token=1"));
    // The & and = of the commit arrive as %26 and %3D, so the whole text stays the value of ref.
    EXPECT_EQ(fake.calls().front().args,
              (std::vector<std::string>{"api", "--hostname", "gl.example", "-X", "HEAD", "-i",
                                        "projects/g%2Fp/repository/files/x/raw?ref=main%26private_token%3D1"}));
}

TEST_F(GlabDiff, ThePrefixReadStopsAnEndlessFile)
{
    // The script leaves its process id here before it prints anything, so the file is there once
    // the read has received data.
    const auto pid_file = m_dir.path() / "glab.pid";
    // The loop has no end, so the read can return only by stopping at its own limit. Waiting for
    // the program to exit first would hang the test.
    m_recorder.fake("endless-glab", "echo $$ > '" + pid_file.string() + "'; while :; do printf 'abcdefgh'; done\n");
    const orv::tool::Tool endless{(m_recorder.bin() / "endless-glab").string(), &orv::tool::GLAB};
    // Being cut off at the limit counts as success, although the program did not end by itself.
    const auto read = glab::file_prefix(endless, m_dir.path(), m_project, "big.bin", head);
    ASSERT_TRUE(read) << read.error().message;
    // The limit is met exactly, with nothing past it, and the next check shows that the bytes kept
    // are those from the start of the output.
    EXPECT_EQ(read->size(), glab::prefix_limit);
    EXPECT_EQ(read->substr(0, 16), "abcdefghabcdefgh");
    // Returning is not enough: the program must also be gone by then, or each large file would
    // leave a process behind that goes on writing.
    EXPECT_TRUE(orv::test::process_gone(std::stoi(read_text(pid_file))));
    const auto runs = m_recorder.invocations("endless-glab");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().args, (std::vector<std::string>{"api", raw("big.bin", head)}));
}
