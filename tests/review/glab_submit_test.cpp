/*
 * Submits reviews to a GitLab merge request through a fake glab client and compares the error, the
 * progress reached and the exact order of calls. A Host says how GitLab behaves, install turns it
 * into canned answers, and step shortens each recorded call so that a Scenario can list the calls
 * it expects. A submission runs in stages: a read of the revisions, the line notes, the summary
 * and the verdict, with further reads of the revisions around the last two. Since those reads are
 * numbered, a scenario picks the moment a head moves by its number. The recorder is shared by the
 * cases of a test and has to be cleared between them.
 */
#include "review/glab_submit.h"

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace {

using orv::review::gh::DraftComment;
using orv::review::gh::Partial;
using orv::review::gh::ReviewSubmission;
using orv::test::Answer;
using orv::test::FakeClient;
namespace glab = orv::review::glab;

// Expected whenever the head is no longer the reviewed one and no verdict had to be withdrawn. It
// also ends the longer messages that begin with a failed clean-up.
constexpr std::string_view changed = "The merge request changed since you opened it. Refresh and review again";

// The path goes into REST addresses as "g%2Fp", the host follows `--hostname`, and the last member
// follows `-R` when approving.
const glab::Project project{"g/p", "lab.example", "https://lab.example/g/p"};

// What the fake GitLab answers. Reads of the revisions and note ids are counted from 1.
struct Host {
    int moves_from = 0;       // the first read of the revisions that sees another head; 0: none
    int reads_fail_from = 0;  // the first read of the revisions that fails; 0: none
    int publish_fails = 0;    // the draft note whose publishing fails; 0: none
    // Covers pending notes and a posted summary alike, because install answers each DELETE with
    // one rule.
    bool deletes_fail = false;
    // Applies to withdrawing an approval. A request for changes is withdrawn by a mutation, which
    // this flag does not touch.
    bool withdrawal_fails = false;
    bool verdict_refused = false;      // the approval or the request for changes is turned down
    bool old_server = false;           // no "changeRequesters" connection
    // Answers given here are used first, and install fills up behind them with ids that start at
    // 101.
    std::vector<std::string> created;  // answers to creating draft notes; empty: ids 101, 102, ...
    // The id in this answer is what a later "DELETE notes/55" is made from; an answer without it
    // leaves the summary with no way to be taken down.
    std::string summary = R"({"id":55})";
    // The name is looked for among the approvers, requesters and reviewers, so "me" in one of
    // their pages means the user already holds that state.
    std::string user = R"({"username":"me"})";
    // Pages of nodes of each connection; a page "!" fails.
    std::vector<std::string> approvers = {"[]"};
    std::vector<std::string> requesters = {"[]"};
    std::vector<std::string> reviewers = {"[]"};
};

// Only the head varies, so a moved merge request differs from the reviewed one in that single
// value. The doubled braces are literal ones to the formatter.
std::string refs_answer(std::string_view head)
{
    return fmt::format(
        R"({{"data":{{"project":{{"mergeRequest":{{"diffRefs":{{"baseSha":"base1","startSha":"start1","headSha":"{}"}}}}}}}}}})",
        head);
}

// Two pages come out as one with hasNextPage true and cursor "c1", then one with false and "c2".
// The reader must send "c1" back to get the second, and step shows that call as "approvedBy c1".
std::vector<Answer> pages(std::string_view connection, const std::vector<std::string>& nodes)
{
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool more = i + 1 < nodes.size();
        if (nodes[i] == "!") {
            // An exit code of 1 with an error text stands for a client that failed, as opposed to
            // an answer from GitLab that reports errors.
            answers.push_back({"", 1, "paging refused"});
            continue;
        }
        answers.push_back(
            {fmt::format(R"({{"data":{{"project":{{"mergeRequest":{{"{}":{{"pageInfo":{{"hasNextPage":{},)"
                         R"("endCursor":"c{}"}},"nodes":{}}}}}}}}}}})",
                         connection, more ? "true" : "false", i + 1, nodes[i])});
    }
    return answers;
}

// The last element is a pattern for the query text, with `*` standing for any run of characters.
// Arguments that follow it in a call, such as a cursor, do not have to be listed.
std::vector<std::string> graphql(std::string query)
{
    return {"api", "--hostname", "lab.example", "graphql", "-f", query};
}

std::vector<std::string> rest(std::string method, std::string path)
{
    return {"api", "--hostname", "lab.example", "-X", std::move(method), std::move(path)};
}

// Registers an answer for each call a submission can make. Where two rules fit the same call, the
// one for the special case is registered first, so that order has to be kept.
void install(FakeClient& fake, const Host& host)
{
    std::vector<Answer> reads;
    // Twelve answers are more than needed: the longest scenario reads the revisions five times.
    // With moves_from = 3, reads 1 and 2 give "head1" and all later ones "moved", so a head that
    // has moved stays moved.
    for (int read = 1; read <= 12; ++read) {
        // The failure is tested before the move, so a read that is due for both fails.
        if (host.reads_fail_from != 0 && read >= host.reads_fail_from)
            reads.push_back({"", 1, "read refused"});
        else
            reads.push_back({refs_answer(host.moves_from != 0 && read >= host.moves_from ? "moved" : "head1")});
    }
    fake.on(graphql("query=*diffRefs*"), reads);
    // The opening parenthesis ties the pattern to the paged connection with its arguments, so a
    // query that merely names the field does not match.
    fake.on(graphql("query=*approvedBy(*"), pages("approvedBy", host.approvers));
    // An old server answers normally, but with a GraphQL error about the unknown field. That is
    // what sends the submission on to the reviewers, while a client that fails stops it.
    if (host.old_server)
        fake.on(graphql("query=*changeRequesters(*"),
                Answer{R"({"errors":[{"message":"Field 'changeRequesters' doesn't exist on type 'MergeRequest'"}]})"});
    else
        fake.on(graphql("query=*changeRequesters(*"), pages("changeRequesters", host.requesters));
    fake.on(graphql("query=*reviewers(*"), pages("reviewers", host.reviewers));
    // The refusal sits inside an answer that otherwise succeeded, so the submission has to look at
    // the mutation's own errors. It must be registered ahead of the general mutation rule, whose
    // pattern is the same.
    if (host.verdict_refused)
        fake.on(graphql("query=mutation*"),
                Answer{R"({"data":{"mergeRequestRequestChanges":{"errors":["not allowed"]}}})"});
    fake.on(graphql("query=mutation*"), Answer{R"({"data":{}})"});
    fake.on({"api", "--hostname", "lab.example", "user"}, Answer{host.user});

    std::vector<Answer> created;
    for (const auto& answer : host.created)
        created.push_back({answer});
    // With no answers from the host the ids run from 101 to 110; with one given, nine more follow
    // it. Answers are used up in order, so the first note of a scenario is 101, the second 102.
    for (int id = 101; created.empty() || created.size() < 10; ++id)
        created.push_back({fmt::format(R"({{"id":{}}})", id)});
    fake.on(rest("POST", "*/draft_notes"), created);
    // Comes before the general publish rule, which fits this note as well and would let it
    // through.
    if (host.publish_fails != 0)
        fake.on(rest("PUT", fmt::format("*/draft_notes/{}/publish", host.publish_fails)),
                Answer{"", 1, "publish refused"});
    fake.on(rest("PUT", "*/publish"), Answer{"{}"});
    fake.on(rest("DELETE", "*"), host.deletes_fail ? Answer{"", 1, "delete refused"} : Answer{""});
    // The slash before "notes" keeps this rule apart from the one for draft notes, whose path ends
    // in "/draft_notes".
    fake.on(rest("POST", "*/notes"), Answer{host.summary});
    fake.on(rest("POST", "*/unapprove"), host.withdrawal_fails ? Answer{"", 1, "unapprove refused"} : Answer{"{}"});
    fake.on({"mr", "approve"}, host.verdict_refused ? Answer{"", 1, "approve refused"} : Answer{""});
}

// One call as a short step: the GraphQL field or mutation asked for, or the REST method and the
// path below the merge request.
std::string step(const orv::test::ProcessRecorder::Invocation& call)
{
    const auto& args = call.args;
    if (args.size() >= 2 && args[0] == "mr")
        return fmt::format("{} {}", args[0], args[1]);
    // The shared beginning `api --hostname lab.example` fills the first three places, so the
    // fourth tells a user read from a GraphQL or REST call.
    if (args.size() >= 4 && args[3] == "user")
        return "user";
    if (args.size() >= 6 && args[3] == "graphql") {
        std::string cursor;
        // A later page carries its cursor in an argument such as "after=c1"; the six characters of
        // "after=" are cut and the step becomes "approvedBy c1".
        for (const auto& arg : args)
            if (arg.starts_with("after="))
                cursor = " " + arg.substr(6);
        // Connections and mutations are recognised by the parenthesis behind their name, diffRefs
        // by a space, as it takes no arguments. The first name found wins.
        for (const std::string_view name : {"mergeRequestRequestChanges", "mergeRequestDestroyRequestedChanges",
                                            "diffRefs", "approvedBy", "changeRequesters", "reviewers"})
            if (args[5].find(std::string(name) + (name == "diffRefs" ? " " : "(")) != std::string::npos)
                return std::string(name) + cursor;
        // Never expected by a scenario, so a query of an unknown kind shows up as a difference in
        // the steps.
        return "graphql?";
    }
    if (args.size() >= 6 && args[3] == "-X") {
        const auto below = args[5].find("merge_requests/7/");
        // "merge_requests/7/" is 17 characters long, so "projects/g%2Fp/merge_requests/7/notes" is
        // cut to "notes" and the step reads "POST notes". This depends on review using merge
        // request 7.
        return args[4] + " " + (below == std::string::npos ? args[5] : args[5].substr(below + 17));
    }
    return "?";
}

// `other` is the number of the same line on the opposite side and is given only for an unchanged
// line; an added or removed line has none.
DraftComment line(std::string path, std::string side, std::uint64_t number,
                  std::optional<std::uint64_t> other = std::nullopt, std::string body = "note")
{
    DraftComment draft;
    draft.path = std::move(path);
    draft.side = std::move(side);
    draft.line = number;
    draft.other_line = other;
    draft.body = std::move(body);
    return draft;
}

// The place is filled in although a reply is sent with its text and discussion alone, so
// in_reply_to has to win over path and line.
DraftComment reply(std::uint64_t to, std::string body = "reply")
{
    DraftComment draft;
    draft.in_reply_to = to;
    draft.path = "a.c";
    draft.side = "RIGHT";
    draft.line = 1;
    draft.body = std::move(body);
    return draft;
}

// The three revisions equal those of the fake's unmoved answer, so a submission goes ahead until
// the Host changes the head. The 7 is the merge request's number.
ReviewSubmission review(std::string event, std::string body, std::vector<DraftComment> drafts = {})
{
    return {{"base1", "start1", "head1"}, std::move(event), std::move(body), std::move(drafts), 7};
}

// One submission against the fake host: where it stopped, what stood, and the calls it made.
struct Scenario {
    std::string_view name;
    ReviewSubmission review;
    // Maps the id of a comment that can be replied to onto the id of its discussion: with {900,
    // "d900"}, a reply to 900 goes to "d900" and one to 901 finds nothing.
    glab::Threads threads;
    Host host;
    std::string error;  // empty: success
    // Positions in the review's list of drafts, not note ids. A draft is listed once its note is
    // published, so one that was created but not published is missing.
    std::vector<std::size_t> posted;
    // Also true when there was no summary to write and the submission got past that stage, as with
    // an approval that has no text.
    bool summary_done;
    // True when this submission put up a verdict that is, or may be, still there: after success,
    // and after a withdrawal that failed. A verdict the user already held does not count.
    bool verdict_stands;
    std::vector<std::string> steps;
};

// The first list is taken by value, so `start` and `states` can be extended again and again
// without being changed.
std::vector<std::string> then(std::vector<std::string> steps, const std::vector<std::string>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Each submission that has something to send begins with this read, before anything is written.
const std::vector<std::string> start = {"diffRefs"};
// The verdict stage's read of the revisions and of the user's own state, with nothing found.
const std::vector<std::string> states = {"diffRefs", "user", "approvedBy", "changeRequesters", "reviewers"};

class GitLabSubmission : public orv::test::GitTest {
protected:
    orv::tool::Tool tool(const FakeClient& fake) const { return {fake.executable().string(), &orv::tool::GLAB}; }

    // Uses EXPECT throughout, so one failing scenario does not hide the ones after it; the name in
    // each message says which it was.
    void run(std::span<const Scenario> cases) const
    {
        for (const auto& c : cases) {
            // Without this, the calls of the previous scenario would still be in the recorder and
            // would appear among the steps of this one.
            m_recorder.clear();
            // A new client for each scenario also starts the answers over, so the revisions are
            // again counted from read 1 and the notes from 101.
            FakeClient fake(m_recorder, "glab");
            install(fake, c.host);
            // The submission updates this record as it goes, which is why it can be compared after
            // a failure as well as after success.
            Partial progress{"review did not finish", {}, false, false};
            const auto done =
                glab::submit_review_from(tool(fake), m_repo.root(), project, c.review, c.threads, progress);
            EXPECT_EQ(done ? std::string() : done.error().message, c.error) << c.name;
            EXPECT_EQ(progress.posted, c.posted) << c.name;
            EXPECT_EQ(progress.summary_done, c.summary_done) << c.name;
            EXPECT_EQ(progress.verdict_stands, c.verdict_stands) << c.name;
            std::vector<std::string> steps;
            for (const auto& call : fake.calls())
                steps.push_back(step(call));
            EXPECT_EQ(steps, c.steps) << c.name;
        }
    }

    orv::test::Repo m_repo = orv::test::Repo::init();
    orv::test::ProcessRecorder m_recorder;
};

// Published notes stay when a later step fails: the submission stops there, and posted tells how
// far it came. What is taken back is the one item in flight, either a note that could not be
// published or a summary whose revisions could not be confirmed.
TEST_F(GitLabSubmission, CommentsAndSummaryStopWhereTheHostOrTheRevisionsSay)
{
    // For a review with a summary, read 1 is at the start, read 2 just before the summary and read
    // 3 just after it. A move at read 2 therefore keeps the summary from being posted, and a move
    // or failure at read 3 deletes note 55 again. Without summary text reads 2 and 3 do not
    // happen, so a review of line notes ends with its last publish. When a clean-up fails too, its
    // message comes first and the cause follows.
    const Scenario cases[] = {
        {"a comment with nothing to send",
         review("COMMENT", ""),
         {},
         {},
         "Write a comment or leave a note on a line first",
         {},
         false,
         false,
         {}},
        {"an approval alone goes to the verdict",
         review("APPROVE", ""),
         {},
         {},
         "",
         {},
         true,
         true,
         then(then(start, states), {"mr approve", "diffRefs"})},
        {"a head that moved before the start",
         review("COMMENT", "Fine", {line("a.c", "RIGHT", 3)}),
         {},
         {.moves_from = 1},
         std::string(changed),
         {},
         false,
         false,
         start},
        {"a failed first read",
         review("COMMENT", "Fine"),
         {},
         {.reads_fail_from = 1},
         "glab api: read refused",
         {},
         false,
         false,
         start},
        {"new threads and replies in draft order",
         review("COMMENT", "", {line("a.c", "RIGHT", 3), reply(900), line("b.c", "LEFT", 2)}),
         {{900, "d900"}},
         {},
         "",
         {0, 1, 2},
         true,
         false,
         then(start, {"POST draft_notes", "PUT draft_notes/101/publish", "POST draft_notes",
                      "PUT draft_notes/102/publish", "POST draft_notes", "PUT draft_notes/103/publish"})},
        {"a reply whose thread is gone",
         review("COMMENT", "", {line("a.c", "RIGHT", 3), reply(901)}),
         {{900, "d900"}},
         {},
         "The thread to reply to is gone. Refresh and try again",
         {0},
         false,
         false,
         then(start, {"POST draft_notes", "PUT draft_notes/101/publish"})},
        {"a reply without any threads",
         review("COMMENT", "", {reply(900)}),
         {},
         {},
         "The thread to reply to is gone. Refresh and try again",
         {},
         false,
         false,
         start},
        {"a failed publish deletes the pending note",
         review("COMMENT", "", {line("a.c", "RIGHT", 3), line("a.c", "RIGHT", 4)}),
         {},
         {.publish_fails = 102},
         "glab api: publish refused",
         {0},
         false,
         false,
         then(start, {"POST draft_notes", "PUT draft_notes/101/publish", "POST draft_notes",
                      "PUT draft_notes/102/publish", "DELETE draft_notes/102"})},
        {"a pending note that cannot be deleted either",
         review("COMMENT", "", {line("a.c", "RIGHT", 3)}),
         {},
         {.publish_fails = 101, .deletes_fail = true},
         "and the pending note could not be deleted: glab api: delete refused: glab api: publish refused",
         {},
         false,
         false,
         then(start, {"POST draft_notes", "PUT draft_notes/101/publish", "DELETE draft_notes/101"})},
        {"a summary that stands",
         review("COMMENT", "Summary"),
         {},
         {},
         "",
         {},
         true,
         false,
         then(start, {"diffRefs", "POST notes", "diffRefs"})},
        {"a head that moved before the summary",
         review("COMMENT", "Summary", {line("a.c", "RIGHT", 3)}),
         {},
         {.moves_from = 2},
         std::string(changed),
         {0},
         false,
         false,
         then(start, {"POST draft_notes", "PUT draft_notes/101/publish", "diffRefs"})},
        {"a summary posted while the head moved is deleted",
         review("COMMENT", "Summary"),
         {},
         {.moves_from = 3},
         std::string(changed),
         {},
         false,
         false,
         then(start, {"diffRefs", "POST notes", "diffRefs", "DELETE notes/55"})},
        {"a summary that cannot be taken down",
         review("COMMENT", "Summary"),
         {},
         {.moves_from = 3, .deletes_fail = true},
         "and the summary could not be taken down: glab api: delete refused: " + std::string(changed),
         {},
         false,
         false,
         then(start, {"diffRefs", "POST notes", "diffRefs", "DELETE notes/55"})},
        {"a failed read-back after the summary",
         review("COMMENT", "Summary"),
         {},
         {.reads_fail_from = 3},
         "The merge request could not be read back after the summary went up: glab api: read refused",
         {},
         false,
         false,
         then(start, {"diffRefs", "POST notes", "diffRefs", "DELETE notes/55"})},
        {"a summary whose answer names no note",
         review("COMMENT", "Summary"),
         {},
         {.moves_from = 3, .summary = R"({"note":"x"})"},
         "and the summary could not be taken down: GitLab did not say which note the summary became: " +
             std::string(changed),
         {},
         false,
         false,
         then(start, {"diffRefs", "POST notes", "diffRefs"})},
        {"a summary whose answer is not JSON",
         review("COMMENT", "Summary"),
         {},
         {.moves_from = 3, .summary = "<html>"},
         "and the summary could not be taken down: GitLab did not say which note the summary became: " +
             std::string(changed),
         {},
         false,
         false,
         then(start, {"diffRefs", "POST notes", "diffRefs"})},
    };
    run(cases);
}

// A verdict is followed by one more read of the revisions. If the head has moved by then, or
// cannot be read, the verdict is withdrawn, since it would otherwise stand on revisions nobody
// reviewed.
TEST_F(GitLabSubmission, AVerdictStandsOnlyOnTheReviewedRevisions)
{
    // Without a summary, read 2 opens the verdict stage and read 3 follows the verdict, so 3 hits
    // the moment after it went up. An approval is withdrawn by unapprove, a request for changes by
    // its own mutation. If the user held the opposite state before, the new verdict ended it, and
    // the message says that it is not put back. A refused verdict needs neither a further read nor
    // a withdrawal. The refusals reach the user differently: the approval as a failed client, the
    // request as an error inside GitLab's answer.
    const Scenario cases[] = {
        {"a new request for changes with everything",
         review("REQUEST_CHANGES", "Summary", {line("a.c", "RIGHT", 3)}),
         {},
         {},
         "",
         {0},
         true,
         true,
         then(then(then(start,
                        {"POST draft_notes", "PUT draft_notes/101/publish", "diffRefs", "POST notes", "diffRefs"}),
                   states),
              {"mergeRequestRequestChanges", "diffRefs"})},
        {"approving after requesting changes while the head moved",
         review("APPROVE", ""),
         {},
         {.moves_from = 3, .requesters = {R"([{"username":"me"}])"}},
         "The merge request changed while approving. The approval was withdrawn, and the request for changes you held "
         "before, which it had ended, is not put back; refresh and review again",
         {},
         true,
         false,
         then(start,
              {"diffRefs", "user", "approvedBy", "changeRequesters", "mr approve", "diffRefs", "POST unapprove"})},
        {"an approval that cannot be withdrawn",
         review("APPROVE", ""),
         {},
         {.moves_from = 3, .withdrawal_fails = true},
         "The merge request changed while approving, and the approval could not be withdrawn; it may still stand on "
         "the changed request: glab api: unapprove refused",
         {},
         true,
         true,
         then(then(start, states), {"mr approve", "diffRefs", "POST unapprove"})},
        {"a request for changes whose read-back fails",
         review("REQUEST_CHANGES", ""),
         {},
         {.reads_fail_from = 3, .approvers = {R"([{"username":"me"}])"}},
         "The merge request could not be read back after requesting changes, so the request was withdrawn, and the "
         "approval you held before, which it had ended, is not put back: glab api: read refused",
         {},
         true,
         false,
         then(then(start, states), {"mergeRequestRequestChanges", "diffRefs", "mergeRequestDestroyRequestedChanges"})},
        {"an approval that cannot be withdrawn after a failed read",
         review("APPROVE", ""),
         {},
         {.reads_fail_from = 3, .withdrawal_fails = true},
         "The merge request changed while approving, and the approval could not be withdrawn; it may still stand on "
         "the changed request: glab api: unapprove refused",
         {},
         true,
         true,
         then(then(start, states), {"mr approve", "diffRefs", "POST unapprove"})},
        {"a refused approval",
         review("APPROVE", ""),
         {},
         {.verdict_refused = true},
         "glab mr: approve refused",
         {},
         true,
         false,
         then(then(start, states), {"mr approve"})},
        {"a refused request for changes",
         review("REQUEST_CHANGES", ""),
         {},
         {.verdict_refused = true},
         "GitLab: not allowed",
         {},
         true,
         false,
         then(then(start, states), {"mergeRequestRequestChanges"})},
    };
    run(cases);
}

// A verdict the user already holds is not sent again, yet the revisions are still read once more,
// so a head that moved in the meantime is reported even though nothing was changed.
TEST_F(GitLabSubmission, TheUsersOwnStateSaysWhetherAVerdictMustGoUp)
{
    // The user is on the second page only, so a reader that stopped after the first would approve
    // again. The step "approvedBy c1" proves that the cursor was followed.
    const auto approved_second_page = std::vector<std::string>{R"([{"username":"you"}])", R"([{"username":"me"}])"};
    // Names are compared whole: "mel" on the first page is not "me". Among the reviewers both name
    // and state must fit, so "me" with REVIEWED and "you" with REQUESTED_CHANGES are passed over
    // and the search goes on to the next page. An approval already found does not end the reads,
    // as the requests for changes are looked up as well. If the user or one of these lists cannot
    // be read, no verdict is sent, because it might end a state the user was never told about.
    const Scenario cases[] = {
        {"an already approved merge request, found on the second page",
         review("APPROVE", ""),
         {},
         {.approvers = approved_second_page},
         "",
         {},
         true,
         false,
         then(start, {"diffRefs", "user", "approvedBy", "approvedBy c1", "changeRequesters", "reviewers", "diffRefs"})},
        {"already approved while the head moved",
         review("APPROVE", ""),
         {},
         {.moves_from = 3, .approvers = {R"([{"username":"me"}])"}},
         std::string(changed),
         {},
         true,
         false,
         then(then(start, states), {"diffRefs"})},
        {"changes already requested, found on the second page",
         review("REQUEST_CHANGES", ""),
         {},
         {.requesters = {R"([{"username":"mel"}])", R"([{"username":"me"}])"}},
         "",
         {},
         true,
         false,
         then(start, {"diffRefs", "user", "approvedBy", "changeRequesters", "changeRequesters c1", "diffRefs"})},
        {"an old server falls back to the reviewers",
         review("REQUEST_CHANGES", ""),
         {},
         {.old_server = true,
          .reviewers = {R"([{"username":"me","mergeRequestInteraction":{"reviewState":"REVIEWED"}},)"
                        R"({"username":"you","mergeRequestInteraction":{"reviewState":"REQUESTED_CHANGES"}}])",
                        R"([{"username":"me","mergeRequestInteraction":{"reviewState":"REQUESTED_CHANGES"}}])"}},
         "",
         {},
         true,
         false,
         then(start, {"diffRefs", "user", "approvedBy", "changeRequesters", "reviewers", "reviewers c1", "diffRefs"})},
        {"approvers that cannot be read",
         review("APPROVE", ""),
         {},
         {.approvers = {"!"}},
         "Could not read your review state, so none was changed: glab api: paging refused",
         {},
         true,
         false,
         then(start, {"diffRefs", "user", "approvedBy"})},
        {"change requesters that cannot be read",
         review("REQUEST_CHANGES", ""),
         {},
         {.requesters = {"!"}},
         "Could not read your review state, so none was changed: glab api: paging refused",
         {},
         true,
         false,
         then(start, {"diffRefs", "user", "approvedBy", "changeRequesters"})},
        {"reviewers that cannot be read",
         review("REQUEST_CHANGES", ""),
         {},
         {.old_server = true, .reviewers = {"!"}},
         "Could not read your review state, so none was changed: glab api: paging refused",
         {},
         true,
         false,
         then(start, {"diffRefs", "user", "approvedBy", "changeRequesters", "reviewers"})},
        {"a user without a name",
         review("APPROVE", ""),
         {},
         {.user = R"({"username":""})"},
         "Could not tell who you are on GitLab, so no review state was changed",
         {},
         true,
         false,
         then(start, {"diffRefs", "user"})},
        {"a user answer that is not JSON",
         review("APPROVE", ""),
         {},
         {.user = "<html>"},
         "Could not tell who you are on GitLab, so no review state was changed",
         {},
         true,
         false,
         then(start, {"diffRefs", "user"})},
    };
    run(cases);
}

// Calls the verdict functions directly and compares their full arguments, which the short steps of
// the scenarios leave out.
TEST_F(GitLabSubmission, VerdictCallsAddressTheMergeRequestAtTheReviewedHead)
{
    FakeClient fake(m_recorder, "glab");
    // An empty pattern fits every call, so one harmless answer serves the client command, the REST
    // call and the mutation.
    fake.on({}, Answer{R"({"data":{}})"});
    const auto glab_tool = tool(fake);
    const auto& dir = m_repo.root();
    EXPECT_TRUE(glab::approve(glab_tool, dir, project, 7, "head1"));
    EXPECT_TRUE(glab::undo_approval(glab_tool, dir, project, 7));
    EXPECT_TRUE(glab::undo_request(glab_tool, dir, project, 7));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3U);
    // `--sha` ties the approval to the reviewed head, so GitLab can turn it down if the merge
    // request has moved on.
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"mr", "approve", "7", "-R", "https://lab.example/g/p", "--sha", "head1"}));
    // The slash in the project path is written as %2F, since GitLab expects the whole path as one
    // segment of the address.
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"api", "--hostname", "lab.example", "-X", "POST",
                                                       "projects/g%2Fp/merge_requests/7/unapprove"}));
    // The count is asserted first because the sixth argument is read next. Only the start of the
    // mutation is compared, so its inner fields can change without touching this test.
    ASSERT_GE(calls[2].args.size(), 6U);
    EXPECT_TRUE(calls[2].args[5].starts_with("query=mutation($path: ID!, $iid: String!) { "
                                             "mergeRequestDestroyRequestedChanges(input:"))
        << calls[2].args[5];

    // Without a host or a repository reference the client's defaults are used.
    m_recorder.clear();
    // With neither host nor reference, `-R` is left out altogether instead of being passed with an
    // empty value.
    EXPECT_TRUE(glab::approve(glab_tool, dir, {"g/p", std::nullopt, std::nullopt}, 7, "head1"));
    ASSERT_EQ(fake.calls().size(), 1U);
    EXPECT_EQ(fake.calls()[0].args, (std::vector<std::string>{"mr", "approve", "7", "--sha", "head1"}));
}

// The entry point keeps the progress record itself and returns it as the error, whereas the
// scenarios above pass in their own to submit_review_from.
TEST_F(GitLabSubmission, TheEntryPointReturnsTheProgressReachedWithTheError)
{
    FakeClient fake(m_recorder, "glab");
    // Of the two drafts the first becomes note 101 and is published; the second becomes 102 and is
    // refused, which leaves position 0 as the only one posted.
    install(fake, {.publish_fails = 102});
    const auto drafts = std::vector<DraftComment>{line("a.c", "RIGHT", 3), line("a.c", "RIGHT", 4)};
    const auto stopped = glab::submit_review(tool(fake), m_repo.root(), project, review("COMMENT", "", drafts), {});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), (Partial{"glab api: publish refused", {0}, false, false}));

    // The same client goes on counting, so this note is 103 and its publishing is not refused.
    // Success returns no progress, so only the result is checked.
    EXPECT_TRUE(glab::submit_review(tool(fake), m_repo.root(), project, review("COMMENT", "", {drafts[0]}), {}));
}

TEST_F(GitLabSubmission, NotesCarryTheirLineOnBothSidesWhenUnchangedAndTheirDiscussionWhenReplies)
{
    FakeClient fake(m_recorder, "glab");
    install(fake, {});
    // An unchanged line in a renamed file: 5 on the new side and 4 on the old, and both numbers
    // have to be sent. For drafts without an old_path, such as those in "d.c", the one path is
    // used for both sides.
    auto renamed = line("src/new name.c", "RIGHT", 5, 4, "kept line");
    renamed.old_path = "src/old.c";
    // The drafts cover a removed line, an added line, an unchanged line commented on its old side,
    // and a reply, so each form of a note's body appears once.
    const auto sent =
        review("COMMENT", "Sum \"up\"",
               {renamed, line("d.c", "LEFT", 3, std::nullopt, "gone"), line("d.c", "RIGHT", 9, std::nullopt, "added"),
                line("d.c", "LEFT", 7, 8, "old side"), reply(900, "agreed")});
    ASSERT_TRUE(glab::submit_review(tool(fake), m_repo.root(), project, sent, {{900, "d-900"}}));
    std::vector<std::string> bodies;
    // Calls that send nothing on standard input are recorded with an empty entry; dropping those
    // leaves the bodies in the order they were sent.
    for (const auto& input : fake.inputs())
        if (!input.empty())
            bodies.push_back(input);
    // All line notes carry the revisions that were reviewed, taken from the submission itself.
    constexpr std::string_view shas =
        R"("base_sha":"base1","start_sha":"start1","head_sha":"head1","position_type":"text")";
    // The exact text is compared, so the order of the keys counts: the line on the commented side
    // comes first, then the other one. A draft on the LEFT at 7 with 8 opposite gives old_line 7,
    // new_line 8. A reply has no position at all, as its discussion already has one.
    const std::vector<std::string> expected = {
        fmt::format(R"({{"note":"kept line","position":{{{},"old_path":"src/old.c","new_path":"src/new name.c",)"
                    R"("new_line":5,"old_line":4}}}})",
                    shas),
        fmt::format(R"({{"note":"gone","position":{{{},"old_path":"d.c","new_path":"d.c","old_line":3}}}})", shas),
        fmt::format(R"({{"note":"added","position":{{{},"old_path":"d.c","new_path":"d.c","new_line":9}}}})", shas),
        fmt::format(R"({{"note":"old side","position":{{{},"old_path":"d.c","new_path":"d.c","old_line":7,)"
                    R"("new_line":8}}}})",
                    shas),
        R"({"note":"agreed","in_reply_to_discussion_id":"d-900"})",
        R"({"body":"Sum \"up\""})",
    };
    EXPECT_EQ(bodies, expected);
    const auto calls = fake.calls();
    // Guards the subtraction below, which would wrap around to a huge index if there were fewer
    // than two calls.
    ASSERT_GE(calls.size(), 2U);
    // The summary, before the read that confirms it.
    EXPECT_EQ(calls[calls.size() - 2].args,
              (std::vector<std::string>{"api", "--hostname", "lab.example", "-X", "POST",
                                        "projects/g%2Fp/merge_requests/7/notes", "-H", "Content-Type: application/json",
                                        "--input", "-"}));
}

// Sends one text both as a line note and as the summary, and reads it back from the JSON the
// client was given.
TEST_F(GitLabSubmission, BodiesOfAnyTextReachTheClientAsValidJson)
{
    // The text with a nul byte is built with its length of 12, because a plain literal would end
    // at the nul. The long one is 1,048,576 letters and a closing quote, so escaping is also tried
    // at the very end of a large text. In the last row the single byte e9 is replaced by U+FFFD,
    // which is the three bytes ef bf bd.
    const struct {
        std::string body;
        std::string arrives;  // empty: the body itself
    } cases[] = {
        {"say \"hi\" \\ there", ""},
        {"line one\nline two\r\n\ttabbed", ""},
        {std::string("nul \0 inside", 12), ""},
        {std::string(1 << 20, 'x') + "\"", ""},
        // A byte that is not UTF-8 cannot be written as JSON text; it must not fail the review.
        {"caf\xe9 ok", "caf\xef\xbf\xbd ok"},
    };
    for (const auto& c : cases) {
        const auto& body = c.body;
        const auto arrives = c.arrives.empty() ? body : c.arrives;
        m_recorder.clear();
        FakeClient fake(m_recorder, "glab");
        install(fake, {});
        ASSERT_TRUE(glab::submit_review(tool(fake), m_repo.root(), project,
                                        review("COMMENT", body, {line("a.c", "RIGHT", 1, std::nullopt, body)}), {}));
        std::vector<std::string> read;
        for (const auto& input : fake.inputs()) {
            if (input.empty())
                continue;
            // Parsed without exceptions: text that is not JSON gives a discarded value, which the
            // next line reports with the first 80 characters.
            const auto parsed = glab::Json::parse(input, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << input.substr(0, 80);
            // A draft note keeps its text under "note", the summary under "body"; the key tells
            // which of the two this input was.
            read.push_back(parsed.contains("note") ? parsed.at("note").get<std::string>()
                                                   : parsed.at("body").get<std::string>());
        }
        // Two entries, the line note and then the summary, so a body that was never sent fails
        // here as well as one that was altered.
        EXPECT_EQ(read, (std::vector<std::string>{arrives, arrives})) << body.substr(0, 20);
    }
}

// Publishing and deleting both need the id of the pending note, so a creation whose answer has no
// usable id ends the submission.
TEST_F(GitLabSubmission, AnswersThatNameNoNoteStopTheSubmission)
{
    const struct {
        std::string created;
        // The first message is followed by further detail, so only its beginning is compared. An
        // id has to be a number that is not negative, which is why -3 is treated like a missing
        // one.
        std::string error;
    } cases[] = {
        {"<html>", "GitLab returned no pending note: "},
        {R"({"note":"x"})", "GitLab did not name the pending note"},
        {R"({"id":-3})", "GitLab did not name the pending note"},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        FakeClient fake(m_recorder, "glab");
        install(fake, {.created = {c.created}});
        const auto stopped = glab::submit_review(tool(fake), m_repo.root(), project,
                                                 review("COMMENT", "", {line("a.c", "RIGHT", 3)}), {});
        ASSERT_FALSE(stopped) << c.created;
        EXPECT_TRUE(stopped.error().error.starts_with(c.error)) << stopped.error().error;
        // The note was never published, so its draft must not be counted as posted, even though
        // GitLab did answer the request to create it.
        EXPECT_TRUE(stopped.error().posted.empty());
        // The unnamed note is left as it is: nothing to publish or delete.
        EXPECT_EQ(fake.calls().size(), 2U) << c.created;
    }
}

}  // namespace
