// GitLab merge request nodes read into the request records, as GitLab's GraphQL answers give them.
#include "review/glab_requests.h"

#include <gtest/gtest.h>

namespace glab = orv::review::glab;
namespace gh = orv::review::gh;
using glab::AllowFailure;
using glab::JobStatus;
using glab::Json;

namespace {

// Parses with the library's throwing default, so a mistyped literal in a table ends the test with
// an exception instead of looking like a node that could not be read.
Json node(std::string_view text) { return Json::parse(text); }

// One message serves summary, brief and detail alike, so the tests below compare all three against
// this text.
const std::string no_number = "GitLab returned a merge request without a number";

// The checks of a node whose pipeline has `status` and the jobs given as JSON.
std::vector<gh::StatusCheck> checks_of(std::string_view status, const Json& jobs,
                                       std::string_view url = "https://gl.example/g/p/-/merge_requests/3")
{
    // The number is given as JSON number 3 and the address comes from the caller, because the
    // links of the checks are built from the address.
    Json request = {{"iid", 3}, {"webUrl", url}};
    // The double braces around "nodes" matter: they make an object with one key, while a single
    // pair would make the array ["nodes", jobs]. Since `jobs` is placed as it is, a caller can
    // also pass something that is not a list.
    request["headPipeline"] = {{"status", status}, {"path", "/g/p/-/pipelines/5"}, {"jobs", {{"nodes", jobs}}}};
    // The checks are read through the public summary call, so these tests cover the path from a
    // whole node to its status_check_rollup.
    const auto read = glab::summary(request);
    EXPECT_TRUE(read) << read.error().message;
    // A failed read has already been recorded by the EXPECT above; the empty list only keeps the
    // caller from reading a value that is not there.
    return read ? read->status_check_rollup : std::vector<gh::StatusCheck>{};
}

// The jobs made here share one webPath, so the links of two checks can differ only through the
// merge request's address.
Json job(std::string_view name, std::string_view status, bool allow_failure = false)
{
    return {{"name", name}, {"status", status}, {"webPath", "/g/p/-/jobs/9"}, {"allowFailure", allow_failure}};
}

}  // namespace

// Whole texts are compared, spaces included, so a field added, dropped or moved in the header has
// to be repeated here. The two field lists are spelled out and then reused in the expected
// queries, which shows that list and request queries share one list, and brief and branch queries
// the other.
TEST(GlabRequests, FieldListsAndQueriesAreTheTextsGitLabIsAsked)
{
    // Adjacent literals are joined without a separator, so the space at the end of each piece is
    // part of the expected text. The limit in `jobs(first: 100)` is the one that
    // PipelineJobsBecomeChecks relies on.
    const std::string request_fields =
        "iid title webUrl state draft updatedAt author { username } sourceBranch targetBranch approvalsRequired "
        "approvalsLeft approvedBy { nodes { username } } reviewers { nodes { username mergeRequestInteraction { "
        "reviewState } } } labels { nodes { title color } } diffStatsSummary { additions deletions fileCount } "
        "headPipeline { status path jobs(first: 100) { nodes { name status webPath allowFailure } } } "
        "detailedMergeStatus conflicts";
    // The short list leaves out the author, labels, address and pipeline, but keeps the approval
    // and reviewer fields that a decision is made from.
    const std::string brief_fields =
        "iid title state draft approvalsRequired approvalsLeft approvedBy { nodes { username } } reviewers { "
        "nodes { username mergeRequestInteraction { reviewState } } } detailedMergeStatus sourceProject { fullPath "
        "}";
    EXPECT_EQ(glab::REQUEST_FIELDS, request_fields);
    EXPECT_EQ(glab::BRIEF_FIELDS, brief_fields);

    EXPECT_EQ(glab::list_query(), "query($path: ID!, $state: MergeRequestState, $first: Int!) { project(fullPath: "
                                  "$path) { mergeRequests(state: $state, first: $first, sort: UPDATED_DESC) { nodes "
                                  "{ " +
                                      request_fields + " } } } }");
    // The number travels as a String here, although the readers accept it both as text and as a
    // JSON number. The members after the shared fields are those that detail reads in addition to
    // a summary.
    EXPECT_EQ(glab::request_query(), "query($path: ID!, $iid: String!) { project(fullPath: $path) { "
                                     "mergeRequest(iid: $iid) { " +
                                         request_fields +
                                         " description diffHeadSha diffRefs { baseSha headSha startSha } diffStats "
                                         "{ path additions deletions } } } }");
    EXPECT_EQ(glab::brief_query(), "query($path: ID!, $iid: String!) { project(fullPath: $path) { "
                                   "mergeRequest(iid: $iid) { " +
                                       brief_fields + " } } }");
    // `$after` has no exclamation mark, so the first page can be asked for without a cursor;
    // `pageInfo` supplies the cursor for the next one.
    EXPECT_EQ(glab::branch_query(), "query($path: ID!, $branch: String!, $after: String) { project(fullPath: "
                                    "$path) { mergeRequests(sourceBranches: [$branch], state: opened, first: 100, "
                                    "after: $after) { pageInfo { hasNextPage endCursor } nodes { " +
                                        brief_fields + " } } } }");
}

// Runs each node through both readers, since they have to agree on number, draft flag and state. A
// usable number is the one thing a node must have; members that are missing or of another type
// fall back to a default.
TEST(GlabRequests, SummaryAndBriefReadANodeLeniently)
{
    const struct {
        std::string_view node;
        // A number may come as text or as a JSON number and must be a positive whole one. "17" and
        // 17 both give 17 and "+8" gives 8, while 0, -4, 1.5 and "x" are refused, and so is an
        // array around an otherwise good node.
        std::optional<std::uint64_t> number;  // none: the read fails
        // Only a JSON true counts: the text "true" and null both leave the flag false.
        bool draft;
        // Letter case does not matter, so "MeRgEd" gives "MERGED". Words other than merged and
        // closed, such as "locked", and values that are not text, such as 5, read as "OPEN".
        std::string_view state;
    } cases[] = {
        {R"({"iid": "17"})", 17, false, "OPEN"},
        {R"({"iid": 17, "draft": true, "state": "MeRgEd"})", 17, true, "MERGED"},
        {R"({"iid": "+8", "draft": "true", "state": "opened"})", 8, false, "OPEN"},
        {R"({"iid": 2, "state": "locked"})", 2, false, "OPEN"},
        {R"({"iid": 2, "state": "CLOSED"})", 2, false, "CLOSED"},
        {R"({"iid": 2, "state": 5, "draft": null})", 2, false, "OPEN"},
        {R"({"iid": "0"})", std::nullopt, false, ""},
        {R"({"iid": 0})", std::nullopt, false, ""},
        {R"({"title": "no number"})", std::nullopt, false, ""},
        {R"({"iid": "x"})", std::nullopt, false, ""},
        {R"({"iid": -4})", std::nullopt, false, ""},
        {R"({"iid": 1.5})", std::nullopt, false, ""},
        {R"([{"iid": 4}])", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        const auto request = node(c.node);
        const auto listed = glab::summary(request);
        const auto short_status = glab::brief(request);
        // For the rows without a number only the message is compared; their draft and state
        // columns are fillers and are skipped by the `continue`.
        if (!c.number) {
            ASSERT_FALSE(listed) << c.node;
            EXPECT_EQ(listed.error().message, no_number) << c.node;
            ASSERT_FALSE(short_status) << c.node;
            EXPECT_EQ(short_status.error().message, no_number) << c.node;
            continue;
        }
        ASSERT_TRUE(listed) << c.node;
        ASSERT_TRUE(short_status) << c.node;
        EXPECT_EQ(listed->number, *c.number) << c.node;
        EXPECT_EQ(listed->is_draft, c.draft) << c.node;
        EXPECT_EQ(listed->state, c.state) << c.node;
        // The label is the number behind an exclamation mark, so the first row gives "!17" next to
        // the number 17. The empty strings belong to members that none of the readable rows
        // supplies.
        EXPECT_EQ(*short_status,
                  (gh::PrBrief{"!" + std::to_string(*c.number), "", std::string(c.state), "", *c.number, c.draft}))
            << c.node;
    }
}

// Comparing whole records also covers the members that should have kept their defaults, not just
// those that were set.
TEST(GlabRequests, SummaryFillsEveryMemberFromGitLabsNames)
{
    // No decision is in the node: "REVIEW_REQUIRED" is worked out from one required approval and
    // nobody in approvedBy. The deletions come as the text "4" and still count as 4. Labels keep
    // GitLab's order, so zeta stays before alpha, and a label lacking its title or color is kept
    // with an empty string in that place.
    const auto listed = glab::summary(node(R"({
        "iid": 12, "title": "Tidy the parser", "webUrl": "https://gl.example/g/p/-/merge_requests/12",
        "state": "opened", "draft": false, "updatedAt": "2026-12-01T10:00:00Z",
        "author": {"username": "ada"}, "sourceBranch": "tidy", "targetBranch": "main",
        "approvalsRequired": 1, "approvalsLeft": 1,
        "labels": {"nodes": [{"title": "zeta", "color": "#ff0000"}, {"title": "alpha"}, {"color": "#00ff00"}]},
        "diffStatsSummary": {"additions": 30, "deletions": "4", "fileCount": 2}
    })"));
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, (gh::PrSummary{
                           .number = 12,
                           .title = "Tidy the parser",
                           .author = {"ada"},
                           .head_ref_name = "tidy",
                           .base_ref_name = "main",
                           .updated_at = "2026-12-01T10:00:00Z",
                           .is_draft = false,
                           .review_decision = "REVIEW_REQUIRED",
                           .additions = 30,
                           .deletions = 4,
                           .changed_files = 2,
                           .url = "https://gl.example/g/p/-/merge_requests/12",
                           .state = "OPEN",
                           .labels = {{"zeta", "#ff0000"}, {"alpha", ""}, {"", "#00ff00"}},
                           .status_check_rollup = {},
                       }));

    // Without its statistics, with its members of other types, a node still reads.
    const auto bare = glab::summary(node(R"({"iid": 1, "title": 7, "author": "ada", "labels": {"nodes": {}}})"));
    // A title that is a number, an author that is plain text and label nodes that are an object
    // each count as absent. What remains is the number and the state, whose default is "OPEN" and
    // not an empty string.
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (gh::PrSummary{.number = 1, .state = "OPEN"}));
}

// A request for changes comes first, then an approval with none left to give, then a required
// review, and otherwise the decision is empty. The order shows where several rules fit: three
// approvals do not outweigh one reviewer who asks for changes.
TEST(GlabRequests, DecisionFollowsItsRulesInOrder)
{
    // With one approver, approvalsLeft 0 or missing gives "APPROVED". With 1 left of 2 required it
    // is "REVIEW_REQUIRED", and with 2 left and no required count it is empty. Nothing left to
    // approve is not enough by itself: without an approver, 0 left of 1 required still asks for a
    // review. The merge status is matched in capitals only, unlike the state above.
    const struct {
        std::string_view node;
        std::string_view decision;
    } cases[] = {
        {R"({"detailedMergeStatus": "REQUESTED_CHANGES"})", "CHANGES_REQUESTED"},
        {R"({"detailedMergeStatus": "requested_changes"})", ""},
        {R"({"approvedBy": {"nodes": [{"username": "a"}, {"username": "b"}, {"username": "c"}]},
             "reviewers": {"nodes": [{"username": "d", "mergeRequestInteraction": {"reviewState": "APPROVED"}},
                                     {"username": "e", "mergeRequestInteraction": {"reviewState": "REQUESTED_CHANGES"}}]}})",
         "CHANGES_REQUESTED"},
        {R"({"approvedBy": {"nodes": [{"username": "a"}]}, "approvalsLeft": 1, "approvalsRequired": 2})",
         "REVIEW_REQUIRED"},
        {R"({"approvedBy": {"nodes": [{"username": "a"}]}, "approvalsLeft": 0, "approvalsRequired": 2})", "APPROVED"},
        {R"({"approvedBy": {"nodes": [{"username": "a"}]}})", "APPROVED"},
        {R"({"approvedBy": {"nodes": [{"username": "a"}]}, "approvalsLeft": 2})", ""},
        {R"({"approvedBy": {"nodes": []}, "approvalsLeft": 0, "approvalsRequired": 1})", "REVIEW_REQUIRED"},
        {R"({"approvalsRequired": 0})", ""},
        {R"({})", ""},
        {R"({"reviewers": {"nodes": "REQUESTED_CHANGES"}, "approvedBy": {"nodes": {"username": "a"}}})", ""},
        {R"([{"detailedMergeStatus": "REQUESTED_CHANGES"}])", ""},
        {R"("REQUESTED_CHANGES")", ""},
        {R"(null)", ""},
    };
    // Unlike the readers, decision has no error to return, so an array, a bare string or null
    // gives the empty text.
    for (const auto& c : cases)
        EXPECT_EQ(glab::decision(node(c.node)), c.decision) << c.node;
}

// The first word of a result is the conclusion and the second the status. The conclusion stays
// empty for as long as the status is not "completed".
TEST(GlabRequests, JobStatusInGitHubsWords)
{
    const struct {
        std::string_view status;
        // In these rows the flag turns a failure into "neutral", and a manual or scheduled job
        // from "queued" into a finished "skipped". Success, skipping, cancelling and an empty
        // status come out the same whichever way it is set.
        AllowFailure allow_failure;
        // Words that are not recognised count as "in_progress". "CANCELLED" with two Ls is one of
        // them, since GitLab spells it with one.
        JobStatus expected;
    } cases[] = {
        {"SUCCESS", AllowFailure::No, {"success", "completed"}},
        {"success", AllowFailure::Yes, {"success", "completed"}},
        {"FAILED", AllowFailure::No, {"failure", "completed"}},
        {"failed", AllowFailure::Yes, {"neutral", "completed"}},
        {"SKIPPED", AllowFailure::Yes, {"skipped", "completed"}},
        {"CANCELED", AllowFailure::No, {"cancelled", "completed"}},
        {"CANCELING", AllowFailure::Yes, {"cancelled", "completed"}},
        {"CANCELLED", AllowFailure::No, {"", "in_progress"}},
        {"manual", AllowFailure::No, {"", "queued"}},
        {"manual", AllowFailure::Yes, {"skipped", "completed"}},
        {"SCHEDULED", AllowFailure::No, {"", "queued"}},
        {"Scheduled", AllowFailure::Yes, {"skipped", "completed"}},
        {"RUNNING", AllowFailure::No, {"", "in_progress"}},
        {"", AllowFailure::No, {"", "in_progress"}},
        {"", AllowFailure::Yes, {"", "in_progress"}},
    };
    // Two rows can share a status, as the manual ones do; the expected value in the failure output
    // then tells which of them it was.
    for (const auto& c : cases)
        EXPECT_EQ(glab::job_status(c.status, c.allow_failure), c.expected) << c.status;
}

// A pipeline gets a check of its own only when its jobs do not tell the whole story: there are
// none, none of them explains a failed or cancelled pipeline, or the list is full and may have
// been cut.
TEST(GlabRequests, PipelineJobsBecomeChecks)
{
    // Each job, in order, linked under the merge request's scheme and host.
    const auto listed =
        checks_of("FAILED", Json::array({job("build", "SUCCESS"), job("lint", "FAILED", true), job("test", "FAILED")}));
    // The failed lint job is allowed to fail, so it is "neutral". The test job did fail and
    // explains the pipeline's "FAILED", so no fourth check follows.
    EXPECT_EQ(listed, (std::vector<gh::StatusCheck>{
                          {.name = "build",
                           .conclusion = "success",
                           .status = "completed",
                           .details_url = "https://gl.example/g/p/-/jobs/9"},
                          {.name = "lint",
                           .conclusion = "neutral",
                           .status = "completed",
                           .details_url = "https://gl.example/g/p/-/jobs/9"},
                          {.name = "test",
                           .conclusion = "failure",
                           .status = "completed",
                           .details_url = "https://gl.example/g/p/-/jobs/9"},
                      }));

    // Without jobs the pipeline stands for itself.
    EXPECT_EQ(checks_of("SUCCESS", Json::array()), (std::vector<gh::StatusCheck>{{
                                                       .name = "Pipeline",
                                                       .conclusion = "success",
                                                       .status = "completed",
                                                       .details_url = "https://gl.example/g/p/-/pipelines/5",
                                                   }}));

    // Exactly as many jobs as the query asks for. A full list cannot show whether more jobs exist,
    // so the pipeline's own check is added even though everything here passed.
    Json hundred = Json::array();
    for (int i = 0; i < 100; ++i)
        hundred.push_back(job("job" + std::to_string(i), "SUCCESS"));
    Json more = hundred;
    more.push_back(job("beyond", "FAILED"));
    const struct {
        std::string_view what;
        std::string_view status;
        Json jobs;
        // An allowed failure is "neutral" and does not explain a failed pipeline, so that row
        // expects the extra check; a job that really failed or was cancelled makes it unnecessary.
        bool pipeline_check;
    } cases[] = {
        {"a failed job tells why", "FAILED", Json::array({job("a", "SUCCESS"), job("b", "FAILED")}), false},
        {"a cancelled job tells why", "CANCELED", Json::array({job("b", "CANCELED")}), false},
        {"jobs that passed do not", "FAILED", Json::array({job("a", "SUCCESS"), job("b", "FAILED", true)}), true},
        {"a cancelled pipeline", "CANCELING", Json::array({job("a", "SUCCESS")}), true},
        {"a passing pipeline", "SUCCESS", Json::array({job("a", "SUCCESS")}), false},
        {"a running pipeline", "RUNNING", Json::array({job("a", "RUNNING")}), false},
        {"no jobs while running", "RUNNING", Json::array(), true},
        {"jobs not a list", "SUCCESS", Json::object(), true},
        {"a hundred jobs", "SUCCESS", hundred, true},
    };
    for (const auto& c : cases) {
        const auto found = checks_of(c.status, c.jobs);
        // The pipeline's check has to come after the jobs, so only the last element is looked at.
        // No job in the table may be named "Pipeline", or it would be mistaken for that check.
        const bool last_is_pipeline = !found.empty() && found.back().name == "Pipeline";
        EXPECT_EQ(last_is_pipeline, c.pipeline_check) << c.what;
        const auto jobs = c.jobs.is_array() ? c.jobs.size() : 0;
        // A hundred jobs plus the pipeline make 101, while an object in place of the list counts
        // as no jobs and leaves 1.
        EXPECT_EQ(found.size(), jobs + (c.pipeline_check ? 1 : 0)) << c.what;
    }

    // GitLab lists no more than a hundred; anything past them is not taken for a job.
    const auto beyond = checks_of("FAILED", more);
    // The count has to hold before elements 99 and 100 are read. By itself it proves little,
    // because 101 jobs without a pipeline check would give the same number; the names tell the two
    // apart.
    ASSERT_EQ(beyond.size(), 101u);
    EXPECT_EQ(beyond[99].name, "job99");
    EXPECT_EQ(beyond[100].name, "Pipeline");
    // The failure comes from the pipeline's status, as the failed job past the hundredth was
    // dropped and the others passed.
    EXPECT_EQ(beyond[100].conclusion, "failure");

    // No pipeline, no checks.
    for (const auto* request : {R"({"iid": 1})", R"({"iid": 1, "headPipeline": null})"}) {
        const auto read = glab::summary(node(request));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->status_check_rollup.empty()) << request;
    }
}

TEST(GlabRequests, CheckLinksTakeTheWebAddressesHost)
{
    const struct {
        std::string_view url;
        std::string_view link;
    } cases[] = {
        {"https://gl.example/g/p/-/merge_requests/3", "https://gl.example/g/p/-/jobs/9"},
        {"http://gl.example:8080/sub/g/p/-/merge_requests/3", "http://gl.example:8080/g/p/-/jobs/9"},
        {"https://gl.example", "https://gl.example/g/p/-/jobs/9"},
        {"gl.example/g/p/-/merge_requests/3", "gl.example/g/p/-/jobs/9"},
        {"gl.example", "gl.example/g/p/-/jobs/9"},
        {"", "/g/p/-/jobs/9"},
    };
    for (const auto& c : cases) {
        const auto found = checks_of("SUCCESS", Json::array({job("build", "SUCCESS")}), c.url);
        // One passed job in a passed pipeline gives one check; this has to hold before the first
        // element is read.
        ASSERT_EQ(found.size(), 1u) << c.url;
        EXPECT_EQ(found[0].details_url, c.link) << c.url;
    }
}

TEST(GlabRequests, DetailAddsTheMembersOfTheRequestQuery)
{
    // Several members contradict each other on purpose, to show which one wins: diffRefs against
    // diffHeadSha, the merge status against the conflicts flag, and two approvals against two
    // requests for changes.
    const auto request = node(R"({
        "iid": 3, "title": "Speed up", "state": "opened", "description": "Makes it **fast**",
        "approvedBy": {"nodes": [{"username": "bo"}, {"username": "cy"}]},
        "reviewers": {"nodes": [
            {"username": "di", "mergeRequestInteraction": {"reviewState": "REQUESTED_CHANGES"}},
            {"username": "ed", "mergeRequestInteraction": {"reviewState": "UNREVIEWED"}},
            {"username": "fa", "mergeRequestInteraction": {"reviewState": "REQUESTED_CHANGES"}}]},
        "diffHeadSha": "h2", "diffRefs": {"baseSha": "b1", "headSha": "h1", "startSha": "s1"},
        "diffStats": [{"path": "src/a b.cpp", "additions": 3, "deletions": 1}, {"path": "old.txt"}],
        "detailedMergeStatus": "MERGEABLE", "conflicts": true
    })");
    const auto found = glab::detail(request);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->number, 3u);
    EXPECT_EQ(found->title, "Speed up");
    EXPECT_EQ(found->state, "OPEN");
    EXPECT_EQ(found->review_decision, "CHANGES_REQUESTED");
    EXPECT_EQ(found->body, "Makes it **fast**");
    // The head in diffRefs goes before diffHeadSha, which would have given "h2", so head, base and
    // start come from one set of revisions.
    EXPECT_EQ(found->head_ref_oid, "h1");
    EXPECT_EQ(found->base_ref_oid, "b1");
    EXPECT_EQ(found->start_sha, "s1");
    // "MERGEABLE" as merge status is believed over the conflicts flag, which is true in this node.
    EXPECT_EQ(found->mergeable, "MERGEABLE");
    EXPECT_EQ(found->files, (std::vector<gh::PrFile>{{"src/a b.cpp", 3, 1}, {"old.txt", 0, 0}}));
    // Approvers come first, then the reviewers who asked for changes, each group in GitLab's
    // order. The unreviewed "ed" is left out, and GitLab's "REQUESTED_CHANGES" becomes
    // "CHANGES_REQUESTED".
    EXPECT_EQ(found->reviews, (std::vector<gh::ReviewSummary>{
                                  {.author = {"bo"}, .state = "APPROVED"},
                                  {.author = {"cy"}, .state = "APPROVED"},
                                  {.author = {"di"}, .state = "CHANGES_REQUESTED"},
                                  {.author = {"fa"}, .state = "CHANGES_REQUESTED"},
                              }));
    // The request query asks for no comments, so detail leaves the list empty.
    EXPECT_TRUE(found->comments.empty());

    // The rest is what the summary reads.
    const auto listed = glab::summary(request);
    ASSERT_TRUE(listed);
    EXPECT_EQ(found->labels, listed->labels);
    EXPECT_EQ(found->status_check_rollup, listed->status_check_rollup);

    const auto failed = glab::detail(node(R"({"title": "no number"})"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, no_number);
}

// diffHeadSha stands in when the head in diffRefs is empty, null or missing; when both are absent
// the head is empty and the read still succeeds.
TEST(GlabRequests, DetailHeadAndMergeability)
{
    // "CONFLICT" gives "CONFLICTING" even when the flag is false, and a status that settles
    // nothing, such as "CI_STILL_RUNNING", leaves the answer to the flag. The flag must be a JSON
    // true, and the status must be in capitals; otherwise the result is "UNKNOWN".
    const struct {
        std::string_view node;
        std::string_view head;
        std::string_view mergeable;
    } cases[] = {
        {R"({"iid": 1, "diffHeadSha": "h2", "diffRefs": {"headSha": ""}})", "h2", "UNKNOWN"},
        {R"({"iid": 1, "diffHeadSha": "h2", "diffRefs": {"headSha": null}})", "h2", "UNKNOWN"},
        {R"({"iid": 1, "diffHeadSha": "h2"})", "h2", "UNKNOWN"},
        {R"({"iid": 1, "diffRefs": null})", "", "UNKNOWN"},
        {R"({"iid": 1, "detailedMergeStatus": "CONFLICT", "conflicts": false})", "", "CONFLICTING"},
        {R"({"iid": 1, "detailedMergeStatus": "MERGEABLE", "conflicts": false})", "", "MERGEABLE"},
        {R"({"iid": 1, "detailedMergeStatus": "CI_STILL_RUNNING", "conflicts": true})", "", "CONFLICTING"},
        {R"({"iid": 1, "detailedMergeStatus": "mergeable", "conflicts": false})", "", "UNKNOWN"},
        {R"({"iid": 1, "conflicts": "true"})", "", "UNKNOWN"},
        {R"({"iid": 1})", "", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        const auto found = glab::detail(node(c.node));
        ASSERT_TRUE(found) << c.node;
        EXPECT_EQ(found->head_ref_oid, c.head) << c.node;
        EXPECT_EQ(found->mergeable, c.mergeable) << c.node;
    }
}

TEST(GlabRequests, HostileNodesGiveTheErrorOrEmptyValues)
{
    // Five hundred levels of nesting in each place a member is looked for.
    std::string deep;
    // Every level is an object whose "nodes" list holds the next level, so the first level has the
    // shape a connection should have and the depth lies below it.
    for (int i = 0; i < 500; ++i)
        deep += R"({"nodes": [)";
    for (int i = 0; i < 500; ++i)
        deep += "]}";
    const auto nested =
        node(R"({"iid": 5, "labels": )" + deep + R"(, "approvedBy": )" + deep + R"(, "reviewers": )" + deep +
             R"(, "headPipeline": {"jobs": )" + deep + R"(}, "author": )" + deep + R"(, "diffStats": [)" + deep + "]}");
    // Only the first level is taken from each place. It holds one node without the expected
    // members, so each list below has one element made of defaults.
    const auto found = glab::detail(nested);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->labels, (std::vector<gh::Label>{{"", ""}}));
    EXPECT_EQ(found->reviews, (std::vector<gh::ReviewSummary>{{.state = "APPROVED"}}));
    // The nameless approver still counts as an approval, and with no approvalsLeft in the node
    // nothing is left to give.
    EXPECT_EQ(found->review_decision, "APPROVED");
    // A job without a status counts as running. The pipeline has no status either, so there is no
    // failure that would add a check for it.
    EXPECT_EQ(found->status_check_rollup, (std::vector<gh::StatusCheck>{{.status = "in_progress"}}));
    EXPECT_EQ(found->files, (std::vector<gh::PrFile>{{"", 0, 0}}));

    // An object in place of the number is refused like any other value that is not a number.
    const auto no_number_deep = glab::brief(node(R"({"iid": )" + deep + "}"));
    ASSERT_FALSE(no_number_deep);
    EXPECT_EQ(no_number_deep.error().message, no_number);

    // A title of 64 MB is carried whole.
    Json big = {{"iid", 1}, {"title", std::string(64u << 20, 't')}};
    const auto titled = glab::brief(big);
    ASSERT_TRUE(titled);
    // 64u << 20 is 67,108,864 characters; comparing the size keeps a failure from printing the
    // title.
    EXPECT_EQ(titled->title.size(), 64u << 20);
}
