/*
 * Submits reviews and checks out requests through fake gh and glab programs, then compares the
 * exact arguments, the bodies sent on standard input and the returned Partial or error. The
 * helpers build drafts and submissions, and the fixture wraps a fake client in a Provider whose
 * tool path is the fake's executable. The fakes share one recorder with the fixture, so its last
 * clear decides which runs a count covers. Where a step fails, the checks pin down what had
 * already gone up and that nothing later was tried.
 */
#include "review/provider_writes.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/repository.h"
#include "support/git_fixture.h"

namespace {

using orv::forge::Kind;
using orv::forge::Provider;
using orv::review::gh::DraftComment;
using orv::review::gh::Partial;
using orv::review::gh::ReviewComment;
using orv::review::gh::ReviewSubmission;
using orv::test::Answer;
using orv::test::FakeClient;
namespace provider = orv::review::provider;

using Args = std::vector<std::string>;

DraftComment line(std::string path, std::uint64_t number, std::string body)
{
    DraftComment draft;
    draft.path = std::move(path);
    // Reads draft.path, not the parameter, which has already been moved from.
    draft.old_path = "old/" + draft.path;
    draft.side = "RIGHT";
    draft.line = number;
    draft.other_line = number + 1;
    draft.body = std::move(body);
    return draft;
}

// Setting in_reply_to is what turns a draft into a reply. The path and line it also carries are
// filler: the GitHub body expected for such a draft holds just its text.
DraftComment reply(std::uint64_t to, std::string body)
{
    auto draft = line("a.c", 1, std::move(body));
    draft.in_reply_to = to;
    return draft;
}

// The number ends up in the request's path: 12 gives pulls/12, and the GitLab test passes 7 for
// merge_requests/7. Of the three commits, the GitHub review body carries head1 as its commit_id.
ReviewSubmission review(std::string event, std::string body, std::vector<DraftComment> drafts = {},
                        std::uint64_t number = 12)
{
    return {{"base1", "start1", "head1"}, std::move(event), std::move(body), std::move(drafts), number};
}

// Fits calls without a host. With one, --hostname and its value stand between api and -X, so that
// case spells out its own list.
Args post(std::string path) { return {"api", "-X", "POST", std::move(path), "--input", "-"}; }

class ProviderWrites : public orv::test::GitTest {
protected:
    // The path is empty by default: submit_review gets the repository as an argument of its own,
    // and the checkout cases expect -R when a path and host are given and no -R without them.
    Provider github(const FakeClient& gh, std::optional<std::string> path = std::nullopt,
                    std::optional<std::string> host = std::nullopt) const
    {
        Provider p;
        p.kind = Kind::GitHub;
        p.path = std::move(path);
        p.host = std::move(host);
        p.gh = {gh.executable().string(), &orv::tool::GH};
        return p;
    }

    // Passing nullopt for the path leaves the project unknown. The code under test then has to ask
    // glab repo view for it, which is how the tests reach a failed lookup.
    Provider gitlab(const FakeClient& glab, std::optional<std::string> path = "g/p") const
    {
        Provider p;
        p.kind = Kind::GitLab;
        p.path = std::move(path);
        p.host = "lab.example";
        p.remote = "https://lab.example/g/p.git";
        p.glab = {glab.executable().string(), &orv::tool::GLAB};
        return p;
    }

    // Reads the shared recorder instead of one fake's calls, so a git run would show up in the
    // list too.
    std::vector<std::string> programs() const
    {
        std::vector<std::string> names;
        for (const auto& run : m_recorder.invocations())
            names.push_back(run.program);
        return names;
    }

    orv::test::Repo m_repo = orv::test::Repo::init();
    // Declared after m_repo, so the repository has been set up before the recorder exists.
    orv::test::ProcessRecorder m_recorder;
};

TEST_F(ProviderWrites, GitHubSendsOneReviewThenEachReplyAndSaysWhatWentUp)
{
    const auto replies = [](std::string id) { return "repos/o/r/pulls/12/comments/" + id + "/replies"; };
    const struct {
        std::string_view name;
        std::optional<std::string> host;
        std::string repo;
        ReviewSubmission review;
        std::vector<std::string> failing;  // paths the fake refuses
        std::vector<Args> calls;
        std::vector<std::string> inputs;
        // Holds the message, the indexes of the drafts that went up, whether anything was sent and
        // whether the review itself was. With the drafts line, reply, line, reply and the first
        // reply refused, the review has taken 0 and 2, so {0, 2}, true, true is expected; draft 3
        // is not tried.
        std::optional<Partial> partial;  // none: success
    } cases[] = {
        {"an approval with nothing else",
         std::nullopt,
         "o/r",
         review("APPROVE", ""),
         {},
         {post("repos/o/r/pulls/12/reviews")},
         {R"({"commit_id":"head1","event":"APPROVE","body":"","comments":[]})"},
         std::nullopt},
        {"a comment with nothing to send",
         std::nullopt,
         "o/r",
         review("COMMENT", ""),
         {},
         {},
         {},
         Partial{"Write a comment or leave a note on a line first", {}, false, false}},
        {"only replies to a plain comment, the second refused",
         std::nullopt,
         "o/r",
         review("COMMENT", "", {reply(500, "yes"), reply(501, "no")}),
         {replies("501")},
         {post(replies("500")), post(replies("501"))},
         {R"({"body":"yes"})", R"({"body":"no"})"},
         Partial{"gh api: refused", {0}, true, false}},
        {"new comments and replies, the first reply refused",
         std::nullopt,
         "o/r",
         review("REQUEST_CHANGES", "Fix it",
                {line("a b.c", 3, "one"), reply(500, "yes"), line("c.c", 9, "two"), reply(501, "no")}),
         {replies("500")},
         {post("repos/o/r/pulls/12/reviews"), post(replies("500"))},
         {R"({"commit_id":"head1","event":"REQUEST_CHANGES","body":"Fix it","comments":[)"
          R"({"path":"a b.c","line":3,"side":"RIGHT","body":"one"},{"path":"c.c","line":9,"side":"RIGHT","body":"two"}]})",
          R"({"body":"yes"})"},
         Partial{"gh api: refused", {0, 2}, true, true}},
        {"a refused review",
         std::nullopt,
         "o/r",
         review("COMMENT", "", {line("a.c", 3, "one"), reply(500, "yes")}),
         {"repos/o/r/pulls/12/reviews"},
         {post("repos/o/r/pulls/12/reviews")},
         {R"({"commit_id":"head1","event":"COMMENT","body":"","comments":[{"path":"a.c","line":3,"side":"RIGHT","body":"one"}]})"},
         Partial{"gh api: refused", {}, false, false}},
        {"a host of its own",
         "git.example",
         "o/r",
         review("COMMENT", "", {reply(500, "yes")}),
         {},
         {{"api", "--hostname", "git.example", "-X", "POST", replies("500"), "--input", "-"}},
         {R"({"body":"yes"})"},
         std::nullopt},
        {"a repository that could address another endpoint",
         std::nullopt,
         "o/r/../../x",
         review("APPROVE", "", {reply(500, "yes")}),
         {},
         {},
         {},
         Partial{"Not a GitHub repository: o/r/../../x", {}, false, false}},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        FakeClient gh(m_recorder, "gh");
        // A refused path also fits the general answer registered below, so the expectations rely
        // on the refusal being the one given. Exit code 1 with the text "refused" comes back as
        // "gh api: refused".
        for (const auto& path : c.failing)
            gh.on({"api", "-X", "POST", path}, Answer{"", 1, "refused"});
        gh.on({"api"}, Answer{"{}"});
        const auto sent =
            provider::submit_review(github(gh, std::nullopt, c.host), m_repo.root(), c.repo, c.review, {});
        // Success becomes an empty optional, so one comparison covers both outcomes.
        EXPECT_EQ(sent ? std::nullopt : std::optional<Partial>(sent.error()), c.partial) << c.name;
        std::vector<Args> calls;
        for (const auto& call : gh.calls())
            calls.push_back(call.args);
        // Order counts here: the review goes first, then the replies in draft order up to the
        // first refusal.
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(gh.inputs(), c.inputs) << c.name;
        // These cases fail on their input alone, so not even a git process may have run.
        if (c.calls.empty()) {
            EXPECT_TRUE(m_recorder.invocations().empty()) << c.name;
        }
    }
}

TEST_F(ProviderWrites, GitLabRepliesFindTheirDiscussionAmongTheLoadedComments)
{
    FakeClient glab(m_recorder, "glab");
    glab.on({"api", "--hostname", "lab.example", "graphql"},
            Answer{R"({"data":{"project":{"mergeRequest":{"diffRefs":)"
                   R"({"baseSha":"base1","startSha":"start1","headSha":"head1"}}}}})"});
    glab.on({"api", "--hostname", "lab.example", "-X", "POST"}, Answer{R"({"id":3})"});
    glab.on({"api", "--hostname", "lab.example", "-X", "PUT"}, Answer{"{}"});
    // Two loaded comments share the id 900 but belong to different discussions. The reply is
    // expected in "later", so the last match in the list decides; a search that stopped at the
    // first match would send "first".
    std::vector<ReviewComment> comments(3);
    comments[0].id = 900;
    comments[0].thread_id = "first";
    comments[1].id = 901;
    comments[1].thread_id = "other";
    comments[2].id = 900;
    comments[2].thread_id = "later";
    // The repository argument plays no part for GitLab: the expected path uses the provider's g/p,
    // with its slash encoded as %2F.
    const auto sent = provider::submit_review(gitlab(glab), m_repo.root(), "not/used/here",
                                              review("COMMENT", "", {reply(900, "yes")}, 7), comments);
    ASSERT_TRUE(sent) << sent.error().error;
    ASSERT_EQ(glab.calls().size(), 3U);
    EXPECT_EQ(glab.calls()[1].args,
              (Args{"api", "--hostname", "lab.example", "-X", "POST", "projects/g%2Fp/merge_requests/7/draft_notes",
                    "-H", "Content-Type: application/json", "--input", "-"}));
    EXPECT_EQ(glab.inputs()[1], R"({"note":"yes","in_reply_to_discussion_id":"later"})");

    m_recorder.clear();
    FakeClient lost(m_recorder, "glab");
    // Without a project path the lookup comes first, and its failure ends the submission after one
    // call with nothing sent.
    lost.on({"repo", "view"}, Answer{"", 1, "no project here"});
    const auto unknown =
        provider::submit_review(gitlab(lost, std::nullopt), m_repo.root(), "", review("APPROVE", ""), comments);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), (Partial{"glab repo: no project here", {}, false, false}));
    EXPECT_EQ(lost.calls().size(), 1U);
}

TEST_F(ProviderWrites, CheckoutRunsTheClientForTheRequest)
{
    FakeClient gh(m_recorder, "gh");
    FakeClient glab(m_recorder, "glab");
    gh.on({}, Answer{""});
    glab.on({}, Answer{""});
    const struct {
        Provider provider;
        std::uint64_t number;
        const FakeClient& client;
        // A GitHub path is joined to its host, giving git.example/o/r. The GitLab URL is expected
        // without the .git that the provider's remote ends in.
        Args args;
    } cases[] = {
        {github(gh), 42, gh, {"pr", "checkout", "42"}},
        {github(gh, "o/r", "git.example"), 42, gh, {"pr", "checkout", "-R", "git.example/o/r", "42"}},
        {gitlab(glab), 7, glab, {"mr", "checkout", "7", "-R", "https://lab.example/g/p"}},
    };
    for (const auto& c : cases) {
        // The gh fake serves two rows, so without this the second row would count the first row's
        // call as well.
        m_recorder.clear();
        const auto done = provider::checkout_pr(c.provider, m_repo.root(), c.number);
        ASSERT_TRUE(done) << done.error().message;
        ASSERT_EQ(c.client.calls().size(), 1U);
        EXPECT_EQ(c.client.calls()[0].args, c.args);
    }
}

TEST_F(ProviderWrites, CheckoutHoldsTheWorktreeGuardOnlyWhileTheClientRuns)
{
    FakeClient gh(m_recorder, "gh");
    gh.on({}, Answer{"", 1, "could not fetch"});
    {
        // What a commit of the same worktree holds while it runs.
        const auto commit = orv::git::WorktreeOperation::acquire(m_repo.root());
        // The guard is held until the closing brace, so the checkout inside must be refused before
        // gh starts.
        ASSERT_TRUE(commit);
        m_recorder.clear();
        const auto refused = provider::checkout_pr(github(gh), m_repo.root(), 42);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "Another Git operation is running in this worktree. Try again when it finishes");
        EXPECT_TRUE(gh.calls().empty());
    }
    // The block above has released the guard, so this run reaches the client and the error is the
    // client's own.
    const auto failed = provider::checkout_pr(github(gh), m_repo.root(), 42);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "gh pr: could not fetch");
    // The guard taken here is a temporary that is dropped with this statement, so the probe does
    // not hold up the next checkout.
    EXPECT_TRUE(orv::git::WorktreeOperation::acquire(m_repo.root())) << "the guard stayed after a failed run";

    FakeClient glab(m_recorder, "glab");
    glab.on({"repo", "view"}, Answer{"", 1, "no project here"});
    // Leaves just the runs of the next checkout for programs() to list.
    m_recorder.clear();
    const auto lost = provider::checkout_pr(gitlab(glab, std::nullopt), m_repo.root(), 7);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, "glab repo: no project here");
    // The guard's git call never ran: the project was looked up first.
    EXPECT_EQ(programs(), std::vector<std::string>{"glab"});
}

}  // namespace
