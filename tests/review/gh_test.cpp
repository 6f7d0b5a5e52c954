// The request records as the GitHub client's answers are read into them, and the two small
// functions over them.
#include "review/gh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace gh = orv::review::gh;
using orv::Error;
using orv::Result;

namespace {

// Sets just the number and title, the two fields a list record cannot do without. The others keep
// their defaults, which is also what the reader must leave when an answer omits them.
gh::PrSummary summary(std::uint64_t number, std::string title)
{
    gh::PrSummary made;
    made.number = number;
    made.title = std::move(title);
    return made;
}

// A comment record needs only its id, so the result equals what reading an object with that single
// member gives.
gh::ReviewComment comment(std::uint64_t id)
{
    gh::ReviewComment made;
    made.id = id;
    return made;
}

// T appears only in the return type and cannot be deduced, so callers name it.
template <class T>
Result<T> failure(std::string message)
{
    return tl::unexpected(Error{std::move(message)});
}

// A read against what it should give: the same error message, or the same value.
template <class T>
void expect_read(const Result<T>& read, const Result<T>& expected, std::string_view answer)
{
    // An answer that was read although it should fail has no error to ask for, so a fixed text
    // stands in and the comparison fails with a readable message.
    if (!expected) {
        EXPECT_EQ(read ? "(it read)" : read.error().message, expected.error().message) << answer;
        return;
    }
    // The assertion stops here on a failed read, since the next line would otherwise dereference a
    // result that holds no value.
    ASSERT_TRUE(read) << answer << ": " << read.error().message;
    EXPECT_EQ(*read, *expected) << answer;
}

// Depth 2 gives "[[]]": balanced text, so the only thing to object to is its depth or its type.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Pins down which answers are accepted and the exact message for the others. Unknown members are
// skipped, even repeated ones, while a repeated known member is an error. Names are matched by
// exact case, so "Title" does not count as the title. An omitted optional member is fine, but null
// in its place is refused here.
TEST(GhRecords, RequestListAnswers)
{
    using List = Result<std::vector<gh::PrSummary>>;
    // Builds the expected one-element list from the minimal record, so that a case states only the
    // field in which it differs.
    const auto with = [](auto change) {
        auto made = summary(1, "t");
        change(made);
        return List(std::vector{made});
    };
    // The column tells what kind of fault it is. In the author cases the value starts at column
    // 35: null is reported there as a wrong type, while the empty object is reported at 36, its
    // closing brace, where it is certain that the login is missing. A duplicate is placed at the
    // opening quote of the second name, and a text cut short one column past its last character.
    // The number 18446744073709551616 is 2^64, one more than 64 bits can hold.
    const struct {
        std::string_view answer;
        List read;
    } cases[] = {
        {"[]", List(std::vector<gh::PrSummary>{})},
        {" [ ] \n", List(std::vector<gh::PrSummary>{})},
        {R"([{"number":1,"title":"t"}])", List(std::vector{summary(1, "t")})},
        {R"([{"title":"t","number":1}])", List(std::vector{summary(1, "t")})},
        {R"([{"number":1,"title":"t","author":{"id":"U_1","login":"ann","is_bot":false,"name":null}}])",
         with([](auto& r) { r.author.login = "ann"; })},
        {R"([{"number":1,"title":"t","author":{}}])",
         failure<std::vector<gh::PrSummary>>("missing field `login` at line 1 column 36")},
        {R"([{"number":1,"title":"t","author":null}])",
         failure<std::vector<gh::PrSummary>>("expected an object, found null at line 1 column 35")},
        {R"([{"number":1,"title":"t","reviewDecision":""}])", with([](auto&) {})},
        {R"([{"number":1,"title":"t","reviewDecision":null}])",
         failure<std::vector<gh::PrSummary>>("expected a string, found null at line 1 column 43")},
        {R"([{"number":-1,"title":"t"}])",
         failure<std::vector<gh::PrSummary>>("expected an unsigned integer, found -1 at line 1 column 12")},
        {R"([{"number":1.5,"title":"t"}])",
         failure<std::vector<gh::PrSummary>>("expected an unsigned integer, found 1.5 at line 1 column 12")},
        {R"([{"number":"1","title":"t"}])",
         failure<std::vector<gh::PrSummary>>("expected an unsigned integer, found a string at line 1 column 12")},
        {R"([{"url":"u"}])", failure<std::vector<gh::PrSummary>>("missing field `number` at line 1 column 12")},
        {R"([{"number":1}])", failure<std::vector<gh::PrSummary>>("missing field `title` at line 1 column 13")},
        {R"([{"number":1,"title":"t","title":"u"}])",
         failure<std::vector<gh::PrSummary>>("duplicate field `title` at line 1 column 26")},
        {R"([{"number":1,"x":1,"title":"t","x":[2],"x":{"y":null}}])", List(std::vector{summary(1, "t")})},
        {R"([{"number":1,"Title":"t"}])",
         failure<std::vector<gh::PrSummary>>("missing field `title` at line 1 column 25")},
        {R"([{"number":1,"title":"t"},{"number":2,"title":"u","isDraft":"yes"}])",
         failure<std::vector<gh::PrSummary>>("expected true or false, found a string at line 1 column 61")},
        {R"([{"number":1,"title":"t"},{"number":2}])",
         failure<std::vector<gh::PrSummary>>("missing field `title` at line 1 column 38")},
        // A record is an object only, never the array of its field values.
        {R"([[1,"t"]])", failure<std::vector<gh::PrSummary>>("expected an object, found an array at line 1 column 2")},
        {R"({"number":1,"title":"t"})",
         failure<std::vector<gh::PrSummary>>("expected an array, found an object at line 1 column 1")},
        {R"([{"number":1,"title":"t","labels":null}])",
         failure<std::vector<gh::PrSummary>>("expected an array, found null at line 1 column 35")},
        {R"([{"number":1,"title":"t"}] x)",
         failure<std::vector<gh::PrSummary>>("more text follows the value at line 1 column 28")},
        {R"([{"number":1,"title":"t"},{"number":2,"ti)",
         failure<std::vector<gh::PrSummary>>("the text ends inside a string at line 1 column 42")},
        {R"([{"number":18446744073709551616,"title":"t"}])",
         failure<std::vector<gh::PrSummary>>(
             "the number is larger than an unsigned 64-bit integer can hold at line 1 column 12")},
        {R"([{"number":1,"title":"a\u0000b"}])", with([](auto& r) { r.title = std::string("a\0b", 3); })},
        {R"([{"number":1,"title":"\ud800"}])",
         failure<std::vector<gh::PrSummary>>("a \\u escape holds half of a surrogate pair at line 1 column 23")},
    };
    for (const auto& c : cases)
        expect_read(gh::read_list<gh::PrSummary>(c.answer), c.read, c.answer);
}

// Every member of the list command's answer lands in its own field.
TEST(GhRecords, RequestListFillsEveryField)
{
    // The two checks have different shapes: one carries a name, status, conclusion and details
    // address, the other a context, state and target address. Both are read into the same record
    // type, each filling its own members. The "__typename" member has no field and is skipped.
    const auto read = gh::read_list<gh::PrSummary>(R"([
  {
    "additions": 12, "author": {"login": "ann"}, "baseRefName": "main", "changedFiles": 3,
    "deletions": 4, "headRefName": "feature", "isDraft": true,
    "labels": [{"name": "bug", "color": "d73a4a"}, {"name": "ui"}],
    "number": 42, "reviewDecision": "CHANGES_REQUESTED", "state": "OPEN",
    "statusCheckRollup": [
      {"__typename": "CheckRun", "name": "build", "status": "COMPLETED", "conclusion": "SUCCESS",
       "detailsUrl": "https://ci.example/1"},
      {"__typename": "StatusContext", "context": "legacy", "state": "PENDING", "targetUrl": "https://ci.example/2"}
    ],
    "title": "Fix the login", "updatedAt": "2026-12-01T10:00:00Z", "url": "https://github.com/o/r/pull/42"
  }
])");
    ASSERT_TRUE(read) << read.error().message;
    gh::PrSummary expected = summary(42, "Fix the login");
    expected.author.login = "ann";
    expected.head_ref_name = "feature";
    expected.base_ref_name = "main";
    expected.updated_at = "2026-12-01T10:00:00Z";
    expected.is_draft = true;
    expected.review_decision = "CHANGES_REQUESTED";
    expected.additions = 12;
    expected.deletions = 4;
    expected.changed_files = 3;
    expected.url = "https://github.com/o/r/pull/42";
    expected.state = "OPEN";
    // A label without a color is accepted and its color stays empty.
    expected.labels = {{"bug", "d73a4a"}, {"ui", ""}};
    expected.status_check_rollup = {
        {.name = "build", .conclusion = "SUCCESS", .status = "COMPLETED", .details_url = "https://ci.example/1"},
        {.context = "legacy", .state = "PENDING", .target_url = "https://ci.example/2"},
    };
    // Comparing whole records also catches a value that lands in a field where it does not belong.
    EXPECT_EQ(*read, std::vector{expected});
}

TEST(GhRecords, RequestDetailFillsEveryField)
{
    // Besides filling the fields, this shows what may be left out: the second file has no counts
    // and the second review is an empty object. "startSha" is a decoy, a name the reader does not
    // know, so no expectation is set for it.
    const auto read = gh::read<gh::PrDetail>(R"({
  "number": 7, "title": "Speed up", "body": "Makes it *fast*.", "author": {"login": "bo"},
  "headRefName": "fast", "baseRefName": "main", "headRefOid": "h1", "baseRefOid": "b1",
  "startSha": "ignored", "url": "https://github.com/o/r/pull/7", "state": "MERGED", "isDraft": false,
  "reviewDecision": "APPROVED",
  "files": [{"path": "a.txt", "additions": 1, "deletions": 2}, {"path": "b c.txt"}],
  "reviews": [{"author": {"login": "cy"}, "state": "APPROVED", "body": "ok", "submittedAt": "t1"}, {}],
  "comments": [{"author": {"login": "di"}, "body": "thanks", "createdAt": "t2"}],
  "mergeable": "MERGEABLE", "statusCheckRollup": [], "labels": [{"name": "perf"}],
  "additions": 1, "deletions": 2, "changedFiles": 2, "updatedAt": "t3"
})");
    ASSERT_TRUE(read) << read.error().message;
    gh::PrDetail expected;
    expected.number = 7;
    expected.title = "Speed up";
    expected.body = "Makes it *fast*.";
    expected.author.login = "bo";
    expected.head_ref_name = "fast";
    expected.base_ref_name = "main";
    expected.head_ref_oid = "h1";
    expected.base_ref_oid = "b1";
    expected.url = "https://github.com/o/r/pull/7";
    expected.state = "MERGED";
    expected.review_decision = "APPROVED";
    // The counts missing from the second file are read as 0.
    expected.files = {{"a.txt", 1, 2}, {"b c.txt", 0, 0}};
    // An empty review object gives a default record. The author as a whole may be absent here,
    // whereas an author object that is present must have a login.
    expected.reviews = {{{"cy"}, "APPROVED", "ok", "t1"}, {}};
    expected.comments = {{{"di"}, "thanks", "t2"}};
    expected.mergeable = "MERGEABLE";
    expected.labels = {{"perf", ""}};
    expected.additions = 1;
    expected.deletions = 2;
    expected.changed_files = 2;
    expected.updated_at = "t3";
    EXPECT_EQ(*read, expected);

    // Only the spelling with an underscore fills the field. With both present "s1" must win, and
    // "s2" is skipped as an unknown member rather than reported as a duplicate.
    const auto gitlab = gh::read<gh::PrDetail>(R"({"number":1,"title":"t","start_sha":"s1","startSha":"s2"})");
    ASSERT_TRUE(gitlab) << gitlab.error().message;
    EXPECT_EQ(gitlab->start_sha, "s1");
}

// Covers the smaller records, each through the function that reads it: comments through the
// listing reader, labels and files inside a request detail, and the pair of commit ids on its own.
TEST(GhRecords, CommentRefLabelAndFileRecords)
{
    auto with_line_none = comment(3);
    with_line_none.line = std::nullopt;
    // Gives every member in the answer its own value, so that mixed-up fields show. The answer's
    // "user" becomes the author and its "thread" becomes the thread id.
    auto full = comment(9);
    full.path = "src/a b.cpp";
    full.line = 12;
    full.original_line = 10;
    full.start_line = 11;
    full.side = "RIGHT";
    full.body = "Why?";
    full.author.login = "ann";
    full.created_at = "2026-12-01T10:00:00Z";
    full.in_reply_to_id = 8;
    full.diff_hunk = "@@ -1 +1 @@\n-a\n+b";
    full.html_url = "https://github.com/o/r/pull/1#discussion_r9";
    full.thread_id = "T9";

    using Comments = Result<std::vector<gh::ReviewComment>>;
    // Null is accepted for the line numbers, the side and the replied-to id, which then count as
    // not given. The body and the user do not allow it: for both, the error is placed at column
    // 17, where the null starts.
    const struct {
        std::string_view answer;
        Comments read;
    } comments[] = {
        {R"([{"id":7}])", Comments(std::vector{comment(7)})},
        {R"([{"id":3,"line":null,"original_line":null,"start_line":null,"side":null,"in_reply_to_id":null}])",
         Comments(std::vector{with_line_none})},
        {R"([{"id":9,"path":"src/a b.cpp","line":12,"original_line":10,"start_line":11,"side":"RIGHT",
"body":"Why?","user":{"login":"ann","type":"User"},"created_at":"2026-12-01T10:00:00Z","in_reply_to_id":8,
"diff_hunk":"@@ -1 +1 @@\n-a\n+b","html_url":"https://github.com/o/r/pull/1#discussion_r9","thread":"T9"}])",
         Comments(std::vector{full})},
        {R"([{"id":1},{"id":2,"line":"3"}])",
         failure<std::vector<gh::ReviewComment>>("expected an unsigned integer, found a string at line 1 column 26")},
        {R"([{"id":1},{"path":"a"}])",
         failure<std::vector<gh::ReviewComment>>("missing field `id` at line 1 column 22")},
        {R"([{"id":1,"body":null}])",
         failure<std::vector<gh::ReviewComment>>("expected a string, found null at line 1 column 17")},
        {R"([{"id":1,"user":null}])",
         failure<std::vector<gh::ReviewComment>>("expected an object, found null at line 1 column 17")},
        {R"([{"id":1,"line":-4}])",
         failure<std::vector<gh::ReviewComment>>("expected an unsigned integer, found -4 at line 1 column 17")},
        {R"([{"id":1,"id":1}])", failure<std::vector<gh::ReviewComment>>("duplicate field `id` at line 1 column 10")},
    };
    for (const auto& c : comments)
        expect_read(gh::read_comment_listing(c.answer), c.read, c.answer);

    using Detail = Result<gh::PrDetail>;
    // Number and title are filled in because a detail without them would fail before its labels or
    // files could be judged.
    const auto detail = [](std::vector<gh::Label> labels, std::vector<gh::PrFile> files) {
        gh::PrDetail made;
        made.number = 1;
        made.title = "t";
        made.labels = std::move(labels);
        made.files = std::move(files);
        return Detail(made);
    };
    // A fault inside a nested record fails the whole request. The label without a name is reported
    // at column 64, its own closing brace, and not at the end of the request.
    const struct {
        std::string_view answer;
        Detail read;
    } requests[] = {
        {R"({"number":1,"title":"t","labels":[{"name":"bug"}]})", detail({{"bug", ""}}, {})},
        {R"({"number":1,"title":"t","labels":[{"name":"bug"},{"color":"fff"}]})",
         failure<gh::PrDetail>("missing field `name` at line 1 column 64")},
        {R"({"number":1,"title":"t","files":[{"path":"a"}]})", detail({}, {{"a", 0, 0}})},
        {R"({"number":1,"title":"t","files":[{"additions":1}]})",
         failure<gh::PrDetail>("missing field `path` at line 1 column 48")},
    };
    for (const auto& c : requests)
        expect_read(gh::read<gh::PrDetail>(c.answer), c.read, c.answer);

    using Refs = Result<gh::pr_refs::Refs>;
    // Both ids may be missing and are then empty, so even an empty object is read. The expected
    // pairs give the head first and the base second, whatever the order in the answer.
    const struct {
        std::string_view answer;
        Refs read;
    } refs[] = {
        {R"({"headRefOid":"h1"})", Refs(gh::pr_refs::Refs{"h1", ""})},
        {R"({"baseRefOid":"b1","headRefOid":"h1"})", Refs(gh::pr_refs::Refs{"h1", "b1"})},
        {R"({})", Refs(gh::pr_refs::Refs{})},
        {R"({"headRefOid":null})", failure<gh::pr_refs::Refs>("expected a string, found null at line 1 column 15")},
    };
    for (const auto& c : refs)
        expect_read(gh::read<gh::pr_refs::Refs>(c.answer), c.read, c.answer);
}

// Checks positions in text of several lines. A line feed starts a new line and the column counts
// from 1 again, with indentation included: on the fifth line of the first case three spaces, the
// quoted name, the colon and a space take 16 columns, so the value stands at 17.
TEST(GhRecords, FaultsArePlacedAtTheirToken)
{
    // In the second case the outer record lacks a title as well, but the author object closes
    // first, so its missing login is what gets reported.
    const struct {
        std::string_view answer;
        std::string error;
    } cases[] = {
        {"[\n  {\"number\": 1, \"title\": \"a\"},\n  {\"number\": 2,\n   \"title\": \"b\",\n   \"additions\": true}\n]",
         "expected an unsigned integer, found a boolean at line 5 column 17"},
        {"[\n  {\"number\": 1,\n   \"author\": {\n     \"name\": \"Ann\"\n   }\n  }\n]",
         "missing field `login` at line 5 column 4"},
        {"[\n  {\"number\": 1,\n   \"title\": \"a\",\n   \"title\": \"b\"\n  }\n]",
         "duplicate field `title` at line 4 column 4"},
        {"[\n  {\"number\": 1,\n   \"title\": \"a\"\n  }\n  {}\n]",
         "expected ',' or ']' in an array at line 5 column 3"},
    };
    for (const auto& c : cases) {
        const auto read = gh::read_list<gh::PrSummary>(c.answer);
        ASSERT_FALSE(read) << c.answer;
        EXPECT_EQ(read.error().message, c.error) << c.answer;
    }
}

// A listing may be a flat array of comments or an array of pages, each an array itself. Pages are
// joined in order and empty ones add nothing, so [1, 2] and [3] give 1, 2, 3.
TEST(GhRecords, CommentListingJoinsPages)
{
    using Comments = Result<std::vector<gh::ReviewComment>>;
    // When the pages cannot be read, the flat reading decides the message. A comment without an id
    // on the second page is therefore reported as an array at column 2, where the flat reading
    // expected an object, and the missing id goes unmentioned.
    const struct {
        std::string_view answer;
        Comments read;
    } cases[] = {
        {R"([[{"id":1},{"id":2}],[{"id":3}]])", Comments(std::vector{comment(1), comment(2), comment(3)})},
        {R"([[],[{"id":3}],[]])", Comments(std::vector{comment(3)})},
        {"[]", Comments(std::vector<gh::ReviewComment>{})},
        {"[[],[]]", Comments(std::vector<gh::ReviewComment>{})},
        {R"([{"id":1},{"id":2}])", Comments(std::vector{comment(1), comment(2)})},
        // Neither shape: the error is that of the flat reading.
        {R"([[{"id":1}],{"id":2}])",
         failure<std::vector<gh::ReviewComment>>("expected an object, found an array at line 1 column 2")},
        {R"([[{"id":1}],[{"path":"a"}]])",
         failure<std::vector<gh::ReviewComment>>("expected an object, found an array at line 1 column 2")},
        {R"({"id":1})",
         failure<std::vector<gh::ReviewComment>>("expected an array, found an object at line 1 column 1")},
        {"", failure<std::vector<gh::ReviewComment>>("the text ends where an array should be at line 1 column 1")},
    };
    for (const auto& c : cases)
        expect_read(gh::read_comment_listing(c.answer), c.read, c.answer);
}

// Broken or extremely deep text must end in an ordinary error. The depth of 100,000 is far beyond
// the limit of 256 levels, so a reader that simply recursed for every bracket could run out of
// stack.
TEST(GhRecords, HostileAnswersFailCleanly)
{
    // Both strings must outlive the table below, which holds only views of them.
    const std::string deep = nested_arrays(100'000);
    // The unknown member is skipped, yet its depth still counts. The outer array and the record
    // use two levels, and the brackets start at column 30, so 254 of them reach level 256 and the
    // next one, at column 284, is refused.
    const std::string deep_member = R"([{"number":1,"title":"t","x":)" + std::string(100'000, '[');
    const struct {
        std::string_view answer;
        std::string_view error;
    } cases[] = {
        {"[] x", "more text follows the value at line 1 column 4"},
        {R"([{"number":1,"title":"t","labels":[{"na)", "the text ends inside a string at line 1 column 40"},
        {R"([{"number":1,"title":"t","labels":[)", "the text ends inside an array at line 1 column 36"},
        {deep, "expected an object, found an array at line 1 column 2"},
        {deep_member, "the value nests deeper than 256 levels at line 1 column 284"},
    };
    // Failure messages show just the first 40 characters, as some of these answers are over
    // 100,000 characters long.
    for (const auto& c : cases) {
        const auto read = gh::read_list<gh::PrSummary>(c.answer);
        ASSERT_FALSE(read) << c.answer.substr(0, 40);
        EXPECT_EQ(read.error().message, c.error) << c.answer.substr(0, 40);
    }
    // Here the first inner array could be a page, but its content is another array and no comment.
    // The error is again that of the flat reading, found at the second bracket without going
    // deeper.
    const auto comments = gh::read_comment_listing(deep);
    ASSERT_FALSE(comments);
    EXPECT_EQ(comments.error().message, "expected an object, found an array at line 1 column 2");
    // There is no outer array this time, so one level fewer is in use and the brackets start one
    // column earlier, at 29. The two differences cancel out and the limit is again passed at
    // column 284.
    const auto skipped = gh::read<gh::PrDetail>(R"({"number":1,"title":"t","x":)" + nested_arrays(100'000) + "}");
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message, "the value nests deeper than 256 levels at line 1 column 284");
}

// Sorts checks into failed, passed and pending. Words are compared without regard to case, and
// neutral and skipped count as passed. Failed checks are listed with a name and an address, while
// the other two are only counted.
TEST(GhRecords, SummarizeChecks)
{
    using gh::StatusCheck;
    // The summaries hold the failures, then the passed count, then the pending count. No checks at
    // all give no summary instead of one full of zeros. A check that is completed but has no
    // conclusion counts as pending, as does one with only a name. For a failed check the details
    // address is preferred, and the target address is used when there is none: "unit" gets "d" and
    // "e2e" gets "t2".
    const struct {
        std::vector<StatusCheck> checks;
        std::optional<gh::ChecksSummary> summary;
    } cases[] = {
        {{}, std::nullopt},
        {{{.name = "build", .conclusion = "SUCCESS", .status = "COMPLETED"}}, gh::ChecksSummary{{}, 1, 0}},
        {{{.name = "lint", .conclusion = "Neutral"}, {.name = "docs", .conclusion = "skipped"}},
         gh::ChecksSummary{{}, 2, 0}},
        {{{.context = "legacy", .state = "SUCCESS"}}, gh::ChecksSummary{{}, 1, 0}},
        // Passed wins over a status that still says it runs.
        {{{.name = "a", .conclusion = "success", .status = "in_progress"}}, gh::ChecksSummary{{}, 1, 0}},
        {{{.name = "run", .status = "completed"}}, gh::ChecksSummary{{}, 0, 1}},
        {{{.name = "q", .status = "QUEUED"}, {.name = "p", .status = "pending", .details_url = "u"}},
         gh::ChecksSummary{{}, 0, 2}},
        {{{.context = "ci", .state = "expected"}, {.context = "cd", .state = "Pending"}}, gh::ChecksSummary{{}, 0, 2}},
        {{{.name = "unit", .conclusion = "failure", .status = "completed", .details_url = "d", .target_url = "t"},
          {.name = "e2e", .conclusion = "failure", .target_url = "t2"}},
         gh::ChecksSummary{{{"unit", "d"}, {"e2e", "t2"}}, 0, 0}},
        {{{.context = "ci/legacy", .state = "error", .target_url = "https://ci.example/s"}},
         gh::ChecksSummary{{{"ci/legacy", "https://ci.example/s"}}, 0, 0}},
        {{{.name = "a", .conclusion = "cancelled"}, {.name = "b", .conclusion = "success"}, {.name = "c"}},
         gh::ChecksSummary{{{"a", ""}}, 1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gh::summarize_checks(c.checks), c.summary) << testing::PrintToString(c.checks.size());
}

// Unlike the strict readers, this one never fails on a wrong type in these cases: a text of
// another type becomes empty and a draft flag that is not a real boolean becomes false, even for
// "true" or 1. An answer that is no object at all still gives a brief.
TEST(GhRecords, BriefReadsLeniently)
{
    // Most answers carry no number, so the 5 in the reference and in the number field comes from
    // the argument of the call.
    const struct {
        std::string_view answer;
        gh::PrBrief brief;
    } cases[] = {
        {R"({"number":5,"title":"Fix","state":"OPEN","reviewDecision":"APPROVED","isDraft":true})",
         {"#5", "Fix", "OPEN", "APPROVED", 5, true}},
        {R"({"title":"Fix","isDraft":"true"})", {"#5", "Fix", "", "", 5, false}},
        {R"({"title":7,"state":null,"reviewDecision":["APPROVED"],"isDraft":1})", {"#5", "", "", "", 5, false}},
        {R"({})", {"#5", "", "", "", 5, false}},
        {R"(["Fix"])", {"#5", "", "", "", 5, false}},
        {R"("Fix")", {"#5", "", "", "", 5, false}},
        {"null", {"#5", "", "", "", 5, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gh::brief(nlohmann::json::parse(c.answer), 5), c.brief) << c.answer;
    // Zero is written out like other numbers and is not treated as a missing one.
    EXPECT_EQ(gh::brief(nlohmann::json::object(), 0).reference, "#0");
}

// An error turned into a partial result keeps its message and claims no progress: no comments
// posted, no summary done and no verdict standing.
TEST(GhRecords, PartialFromAnErrorHasNothingSent)
{
    const auto partial = gh::Partial::from(Error{"GitHub refused the review"});
    EXPECT_EQ(partial.error, "GitHub refused the review");
    EXPECT_TRUE(partial.posted.empty());
    EXPECT_FALSE(partial.summary_done);
    EXPECT_FALSE(partial.verdict_stands);
}
