// A merge request's discussions, fetched through a fake glab and read into review comments.
#include "review/glab_discussions.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace glab = orv::review::glab;
namespace gh = orv::review::gh;
using glab::Json;
using orv::test::Answer;
using orv::test::FakeClient;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::TempDir;

namespace {

// The ids of the discussions read, in order.
std::vector<std::string> ids(const std::vector<Json>& discussions)
{
    // A discussion without an id adds "", so the list stays as long as the input and a lost id
    // shows in the comparison.
    std::vector<std::string> found;
    for (const auto& discussion : discussions)
        found.push_back(glab::text(discussion, "id"));
    return found;
}

std::vector<gh::ReviewComment> comments_of(std::string_view discussion)
{
    return glab::thread_comments(Json::parse(discussion));
}

}  // namespace

// The recorder comes before the fake that uses it, and the fake before the tool that takes its
// path; members are built in this order.
class GlabDiscussions : public GitTest {
protected:
    // Runs one fetch for merge request 3 against a fake of its own, which lives only for this
    // call, so each case sees just its own answer.
    orv::Result<std::vector<Json>> fetch(const Answer& answer)
    {
        FakeClient fake(m_recorder, "glab");
        fake.on({}, answer);
        return glab::discussions(m_glab, m_dir.path(), m_project, 3);
    }

    TempDir m_dir;
    ProcessRecorder m_recorder;
    FakeClient m_fake{m_recorder, "glab"};
    orv::tool::Tool m_glab{m_fake.executable().string(), &orv::tool::GLAB};
    // The host is set here, so a request from this project carries --hostname unless a test takes
    // the host away.
    glab::Project m_project{"g/p", "gl.example", "https://gl.example/g/p"};
};

// The client does the paging itself through --paginate, so one run has to cover all pages, and
// exactly one is expected.
TEST_F(GlabDiscussions, AskedOverRestForEveryPage)
{
    m_fake.on({}, {.out = "[]"});
    for (const auto& host : {std::optional<std::string>("gl.example"), std::optional<std::string>()}) {
        m_recorder.clear();
        // Changing the member is fine, as the test framework builds a new fixture for each test.
        m_project.host = host;
        const auto read = glab::discussions(m_glab, m_dir.path(), m_project, 3);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_TRUE(read->empty());
        std::vector<std::string> expected{"api"};
        if (host)
            expected.insert(expected.end(), {"--hostname", *host});
        // The slash in "g/p" has to arrive as %2F, or the path would name another resource.
        expected.insert(expected.end(), {"--paginate", "projects/g%2Fp/merge_requests/3/discussions?per_page=100"});
        ASSERT_EQ(m_fake.calls().size(), 1u);
        EXPECT_EQ(m_fake.calls().front().args, expected);
        EXPECT_EQ(m_fake.calls().front().dir, m_dir.path());
    }
}

// With --paginate each page is printed as its own JSON list, one after another, so the output as a
// whole is not one JSON document. The reader has to take list after list and join their entries in
// order.
TEST_F(GlabDiscussions, PagesPrintedBackToBackReadAsOneList)
{
    // Pages may touch or be parted by any whitespace, and an empty page adds nothing. Output that
    // is empty or blank is an empty list here, whereas a GraphQL answer in that state is an error.
    const struct {
        std::string_view out;
        std::vector<std::string> ids;
    } cases[] = {
        {R"([{"id": "a"}, {"id": "b"}][{"id": "c"}])", {"a", "b", "c"}},
        {"[{\"id\": \"a\"}]\n[]\r\n\t [{\"id\": \"b\"}, {\"id\": \"c\"}]\n", {"a", "b", "c"}},
        {"", {}},
        {" \n", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        const auto read = fetch({.out = std::string(c.out)});
        ASSERT_TRUE(read) << c.out << ": " << read.error().message;
        EXPECT_EQ(ids(*read), c.ids) << c.out;
    }
}

// One page that is no list fails the whole read, even after good pages, so a partial set of
// discussions is never returned as if complete.
TEST_F(GlabDiscussions, AnAnswerThatIsNoListFails)
{
    // GitLab's own message is added when it is text. The number 404, a missing message or a value
    // that is no object leaves nothing after the colon. Text that does not parse is followed by
    // the parser's error instead.
    const struct {
        std::string_view out;
        std::string_view message;  // the whole error, or its start when `cause` is set
        bool cause;
    } cases[] = {
        {R"({"message": "404 Not found"})", "GitLab returned no discussions: 404 Not found", false},
        {R"([{"id": "a"}]{"message": "403 Forbidden"})", "GitLab returned no discussions: 403 Forbidden", false},
        {R"({"message": 404})", "GitLab returned no discussions: ", false},
        {R"({"error": "gone"})", "GitLab returned no discussions: ", false},
        {"null", "GitLab returned no discussions: ", false},
        {R"("text")", "GitLab returned no discussions: ", false},
        {"<html>Bad gateway</html>", "GitLab returned no discussions: ", true},
        {R"([{"id": "a"}] [{"id": )", "GitLab returned no discussions: ", true},
        {R"([{"id": "a"}] trailing)", "GitLab returned no discussions: ", true},
    };
    for (const auto& c : cases) {
        const auto read = fetch({.out = std::string(c.out)});
        ASSERT_FALSE(read) << c.out;
        if (c.cause) {
            EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error().message;
            // The parser's own words follow.
            EXPECT_NE(read.error().message.find("parse error"), std::string::npos) << read.error().message;
        } else {
            // Compared in full, so where no message was found the error must end right after the
            // colon and its space.
            EXPECT_EQ(read.error().message, c.message) << c.out;
        }
    }

    // The client's own failure passes on unchanged.
    const auto failed = fetch({.exit_code = 1, .err = "error\nHTTP 401: 401 Unauthorized\n"});
    // The error lacks the "returned no discussions" prefix because the run itself failed, and its
    // output is not read as discussions.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "glab api: HTTP 401: 401 Unauthorized");
}

// System notes and notes of an unfamiliar type are dropped. The first note kept opens the thread,
// and the later ones become replies to it.
TEST(GlabThreadComments, NotesBecomeCommentsOfOneThread)
{
    const auto comments = comments_of(R"({"id": "d1", "notes": [
        {"id": 1, "system": true, "body": "added 1 commit"},
        {"id": 2, "type": "DiffNote", "body": "Why this?", "author": {"username": "ada"},
         "created_at": "2026-12-01T10:00:00.000Z",
         "position": {"position_type": "text", "new_path": "src/a b.cpp", "old_path": "src/a b.cpp",
                      "new_line": 14, "old_line": 12, "base_sha": "b", "start_sha": "s", "head_sha": "h"}},
        {"id": 3, "type": "Other", "body": "left out"},
        {"id": 4, "type": null, "body": "Because.", "author": {"username": "bo"}},
        {"id": "5", "type": "", "system": "true", "body": "kept"},
        {"id": 6, "type": "DiscussionNote", "body": "Thanks"}
    ]})");
    // Six notes go in; 1 is a system note and 3 has the type "Other". Note 5 stays, since its
    // "true" is text and not a JSON true, and its empty type counts like a missing one.
    ASSERT_EQ(comments.size(), 4u);
    // The note has both a new line, 14, and an old one, 12. The new line wins and gives the side
    // RIGHT; with no original_position, original_line takes the same 14.
    EXPECT_EQ(comments[0], (gh::ReviewComment{
                               .id = 2,
                               .path = "src/a b.cpp",
                               .line = 14,
                               .original_line = 14,
                               .side = "RIGHT",
                               .body = "Why this?",
                               .author = {"ada"},
                               .created_at = "2026-12-01T10:00:00.000Z",
                               .thread_id = "d1",
                               .base_sha = "b",
                               .start_sha = "s",
                               .head_sha = "h",
                           }));
    // This note has no position, so the path stays empty and the line, side and SHAs stay unset;
    // nothing is copied from the opening comment.
    EXPECT_EQ(comments[1], (gh::ReviewComment{
                               .id = 4, .body = "Because.", .author = {"bo"}, .in_reply_to_id = 2, .thread_id = "d1"}));
    // The id came as the text "5" and is read as a number.
    EXPECT_EQ(comments[2].id, 5u);
    EXPECT_EQ(comments[3].id, 6u);
    // Replies point at the opening comment, not at the one just before them: 6 answers 2, not 5.
    for (std::size_t i = 1; i < comments.size(); ++i) {
        EXPECT_EQ(comments[i].in_reply_to_id, 2u) << i;
        EXPECT_EQ(comments[i].thread_id, "d1") << i;
    }

    // A note of another kind does not open the thread.
    const auto after_other = comments_of(R"({"id": "d2", "notes": [
        {"id": 7, "type": "Other"}, {"id": 8, "system": true}, {"id": 9}, {"id": 10}]})");
    // Notes 7 and 8 are dropped before the opening note is chosen; otherwise 9 would reply to an
    // id that is not in the result.
    ASSERT_EQ(after_other.size(), 2u);
    EXPECT_EQ(after_other[0].id, 9u);
    EXPECT_EQ(after_other[0].in_reply_to_id, std::nullopt);
    EXPECT_EQ(after_other[1].in_reply_to_id, 9u);

    // A system note, then one comment: a thread of one.
    const auto single = comments_of(R"({"notes": [{"id": 1, "system": true}, {"id": 2, "body": "Looks good"}]})");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].in_reply_to_id, std::nullopt);
    // A discussion without an id leaves the thread id empty but still yields its comments.
    EXPECT_EQ(single[0].thread_id, "");
}

// The current line comes from position alone. The original line comes from original_position, or
// from position if there is none. A new line means RIGHT and an old line LEFT.
TEST(GlabThreadComments, AnchorsGiveAPathALineAndASide)
{
    // shas says whether the note has an anchor object at all. If it has, the SHAs it lacks read as
    // ""; if not, they stay unset.
    struct Anchor {
        std::string path;
        std::optional<std::uint64_t> line;
        std::optional<std::uint64_t> original_line;
        std::optional<std::string> side;
        bool shas;
    };
    const struct {
        std::string_view note;
        Anchor expected;
    } cases[] = {
        {R"({"position": {"position_type": "text", "new_path": "a", "old_line": 5}})", {"a", 5, 5, "LEFT", true}},
        {R"({"position": {"position_type": "text", "new_path": "a", "new_line": 7, "old_line": 5}})",
         {"a", 7, 7, "RIGHT", true}},
        {R"({"position": {"position_type": "text", "new_path": "a", "new_line": 0}})", {"a", 0, 0, "RIGHT", true}},
        {R"({"position": {"position_type": "text", "new_path": "a", "new_line": null, "old_line": null},
             "original_position": {"position_type": "text", "new_path": "old", "old_line": 9}})",
         {"a", std::nullopt, 9, "LEFT", true}},
        {R"({"position": {"position_type": "text", "new_path": "a", "new_line": 3},
             "original_position": {"position_type": "text", "new_path": "a", "new_line": 2}})",
         {"a", 3, 2, "RIGHT", true}},
        {R"({"position": null,
             "original_position": {"position_type": "text", "new_path": "o", "new_line": 4}})",
         {"o", std::nullopt, 4, "RIGHT", true}},
        {R"({"position": {"position_type": "image", "new_path": "logo.png", "new_line": 3}})",
         {"logo.png", std::nullopt, std::nullopt, std::nullopt, true}},
        {R"({"position": {"position_type": "file", "new_path": "", "old_path": "gone.txt"}})",
         {"gone.txt", std::nullopt, std::nullopt, std::nullopt, true}},
        {R"({"position": {"position_type": "text", "new_path": "", "old_path": "gone.txt", "old_line": 1}})",
         {"gone.txt", 1, 1, "LEFT", true}},
        {R"({"position": {"position_type": "text", "new_path": "new.txt", "old_path": "old.txt", "new_line": 1}})",
         {"new.txt", 1, 1, "RIGHT", true}},
        {R"({"position": {"position_type": "text", "new_path": "a", "new_line": -3, "old_line": 2.5}})",
         {"a", std::nullopt, std::nullopt, std::nullopt, true}},
        {R"({"position": {"position_type": "text", "new_path": "a", "new_line": "4"}})",
         {"a", std::nullopt, std::nullopt, std::nullopt, true}},
        {R"({"position": "text"})", {"", std::nullopt, std::nullopt, std::nullopt, false}},
        {R"({"body": "no anchor"})", {"", std::nullopt, std::nullopt, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        const auto comments = comments_of(R"({"id": "d", "notes": [)" + std::string(c.note) + "]}");
        ASSERT_EQ(comments.size(), 1u) << c.note;
        const auto& comment = comments.front();
        EXPECT_EQ(comment.path, c.expected.path) << c.note;
        EXPECT_EQ(comment.line, c.expected.line) << c.note;
        EXPECT_EQ(comment.original_line, c.expected.original_line) << c.note;
        EXPECT_EQ(comment.side, c.expected.side) << c.note;
        // An empty string and an unset value differ here, so the comparison tells an anchor
        // without SHAs from no anchor.
        const std::optional<std::string> sha = c.expected.shas ? std::optional<std::string>("") : std::nullopt;
        EXPECT_EQ(comment.base_sha, sha) << c.note;
        EXPECT_EQ(comment.start_sha, sha) << c.note;
        EXPECT_EQ(comment.head_sha, sha) << c.note;
        EXPECT_EQ(comment.start_line, std::nullopt) << c.note;
        EXPECT_EQ(comment.diff_hunk, "") << c.note;
        EXPECT_EQ(comment.html_url, "") << c.note;
    }
}

// Odd shapes must neither throw nor end the read; whatever cannot be read is left at its default.
TEST(GlabThreadComments, HostileDiscussionsGiveEmptyValues)
{
    // Five hundred levels of nesting where notes and members are expected.
    std::string deep;
    // Each round opens an object and a list, so the text nests a thousand brackets deep, and the
    // second loop closes them in the reverse order.
    for (int i = 0; i < 500; ++i)
        deep += R"({"notes": [)";
    deep += "1";
    for (int i = 0; i < 500; ++i)
        deep += "]}";
    const auto nested = glab::read_discussions("[" + deep + "]");
    ASSERT_TRUE(nested) << nested.error().message;
    ASSERT_EQ(nested->size(), 1u);
    const auto from_nested = glab::thread_comments(nested->front());
    // Only the outermost notes list is read. Its one entry is an object with nothing but more
    // notes, so it yields one comment with every member at its default.
    ASSERT_EQ(from_nested.size(), 1u);
    EXPECT_EQ(from_nested[0], gh::ReviewComment{});
    // Here the list itself is passed in place of a discussion, and a list has no notes member to
    // read.
    EXPECT_TRUE(glab::thread_comments(nested->front().at("notes")).empty());

    // Notes that are not a list give no comments. Entries of a real list that are no objects still
    // give one comment each, four here, since they carry neither a system flag nor a type that
    // would drop them.
    const struct {
        std::string_view what;
        Json discussion;
        std::size_t comments;
    } cases[] = {
        {"notes as an object", Json::parse(R"({"id": "d", "notes": {"id": 1, "body": "x"}})"), 0},
        {"notes as text", Json::parse(R"({"id": "d", "notes": "x"})"), 0},
        {"no notes", Json::parse(R"({"id": "d"})"), 0},
        {"a list", Json::parse(R"([{"notes": [{"id": 1}]}])"), 0},
        {"null", Json(), 0},
        {"notes that are no objects", Json::parse(R"({"id": 7, "notes": [null, 3, "x", []]})"), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glab::thread_comments(c.discussion).size(), c.comments) << c.what;

    // A body of 64 MB is carried whole.
    Json big = Json::parse(R"({"id": "d", "notes": [{"id": 1}]})");
    // 64u << 20 is 67,108,864 bytes. The body is set on the parsed value, so this checks the
    // conversion to comments and not the parser.
    big["notes"][0]["body"] = std::string(64u << 20, 'x');
    const auto carried = glab::thread_comments(big);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].body.size(), 64u << 20);
}
