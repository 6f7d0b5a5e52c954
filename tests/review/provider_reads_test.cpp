/*
 * Runs the provider read functions against fake gh and glab programs and checks both ends: the
 * argument lists the programs receive, and the values or error texts the caller gets back. A test
 * registers answers by leading arguments, builds a Provider whose client paths point at the fakes,
 * calls a read and then inspects the recorded runs. Where an answer list is given, its entries are
 * handed out in call order and the last one repeats, so the order of cases and answers must match.
 * The recorder is shared by the fakes of a test, so run counts need a clear or a separately named
 * fake first.
 */
#include "review/provider_reads.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace {

using orv::forge::Kind;
using orv::forge::Provider;
using orv::test::Answer;
using orv::test::FakeClient;
namespace provider = orv::review::provider;

// Compared as one whole argument, so the order of the names matters as much as the set.
constexpr std::string_view detail_fields =
    "number,title,body,author,headRefName,baseRefName,headRefOid,baseRefOid,url,state,isDraft,reviewDecision,"
    "files,reviews,comments,mergeable,statusCheckRollup,labels,additions,deletions,changedFiles,updatedAt";

// A page of `count` review comments numbered from `first`.
std::string comment_page(int first, int count)
{
    std::string page = "[";
    // The comma goes before an element, not after it, so a count of 0 gives "[]" and 1 gives no
    // stray comma. first 201 with count 7 yields ids 201 to 207.
    for (int i = 0; i < count; ++i)
        page += fmt::format("{}{{\"id\":{}}}", i == 0 ? "" : ",", first + i);
    return page + "]";
}

// Order and duplicates are kept, so comparing the result also checks the order in which pages were
// joined.
std::vector<std::uint64_t> ids(const std::vector<orv::review::gh::ReviewComment>& comments)
{
    std::vector<std::uint64_t> found;
    for (const auto& comment : comments)
        found.push_back(comment.id);
    return found;
}

class ProviderReads : public orv::test::GitTest {
protected:
    // A null gh falls back to the shared fake; a test passes its own when it needs separate
    // answers and run counts. The remote stays unset here, so path and host are all the reads have
    // to go on.
    Provider github(std::optional<std::string> path, std::optional<std::string> host,
                    const FakeClient* gh = nullptr) const
    {
        Provider p;
        p.kind = Kind::GitHub;
        p.path = std::move(path);
        p.host = std::move(host);
        p.gh = {(gh ? gh : &m_gh)->executable().string(), &orv::tool::GH};
        p.glab = {m_glab.executable().string(), &orv::tool::GLAB};
        return p;
    }

    Provider gitlab(std::optional<std::string> path) const
    {
        // Both clients are already filled in by github(), so only the kind and the remote need
        // changing. The remote is fixed to g/p even when path is empty.
        auto p = github(std::move(path), "lab.example");
        p.kind = Kind::GitLab;
        p.remote = "https://lab.example/g/p.git";
        return p;
    }

    orv::test::Repo m_repo = orv::test::Repo::init();
    // Must stay declared before the two fakes: members are initialised in declaration order, and
    // both fakes take the recorder in their initialisers.
    orv::test::ProcessRecorder m_recorder;
    FakeClient m_gh{m_recorder, "gh"};
    FakeClient m_glab{m_recorder, "glab"};
};

// The -R option appears only when the path is known, with the host in front if that is known too.
// A host without a path adds nothing, as the github.com case shows.
TEST_F(ProviderReads, GitHubCommandLinesNameTheRepositoryWhenKnown)
{
    m_gh.on({"pr", "list"}, Answer{"[]"});
    // Unreadable on purpose: the load fails after its first run, which leaves exactly one recorded
    // call to compare at the end.
    m_gh.on({"pr", "view"}, Answer{"not json"});
    const struct {
        Provider provider;
        std::vector<std::string> expected;
    } cases[] = {
        {github(std::nullopt, std::nullopt), {"pr", "list", "--state", "merged", "--limit", "60"}},
        {github(std::nullopt, "github.com"), {"pr", "list", "--state", "merged", "--limit", "60"}},
        {github("owner/name", "host.example"),
         {"pr", "list", "-R", "host.example/owner/name", "--state", "merged", "--limit", "60"}},
        {github("owner/name", std::nullopt), {"pr", "list", "-R", "owner/name", "--state", "merged", "--limit", "60"}},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        const auto listed = provider::list_prs(c.provider, m_repo.root(), "merged", 60);
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_TRUE(listed->empty());
        const auto calls = m_gh.calls();
        ASSERT_EQ(calls.size(), 1U);
        auto expected = c.expected;
        // The two adjacent literals join into a single argument, so this appends two elements, not
        // three.
        expected.insert(expected.end(),
                        {"--json", "number,title,author,headRefName,baseRefName,updatedAt,isDraft,reviewDecision,"
                                   "additions,deletions,changedFiles,url,state,labels,statusCheckRollup"});
        EXPECT_EQ(calls[0].args, expected);
    }
    m_recorder.clear();
    EXPECT_FALSE(provider::pr_review(github("o/r", std::nullopt), m_repo.root(), 9));
    ASSERT_EQ(m_gh.calls().size(), 1U);
    EXPECT_EQ(m_gh.calls()[0].args,
              (std::vector<std::string>{"pr", "view", "-R", "o/r", "9", "--json", std::string(detail_fields)}));
}

TEST_F(ProviderReads, GitLabListMapsStateLimitAndAnswer)
{
    // Answers are paired with the cases below by position, so reordering one list means reordering
    // the other. The first mixes a text iid and a numeric one; both must come out as numbers.
    m_glab.on(
        {"api", "--hostname", "lab.example", "graphql"},
        std::vector<Answer>{
            {R"({"data":{"project":{"mergeRequests":{"nodes":[{"iid":"3","title":"a"},{"iid":4,"title":"b"}]}}}})"},
            {R"({"data":{"project":null}})"},
            {R"({"data":{"project":{"mergeRequests":null}}})"},
            {R"({"data":{"project":{"mergeRequests":{"nodes":[{"iid":"3"},{"title":"no number"}]}}}})"},
        });
    // "open" becomes GitLab's "opened", while "Open" matches no known state and falls to "all", so
    // the match is case-sensitive. A limit of 250 is cut to 100. A null mergeRequests is an empty
    // list, but a null project is an error, and one row without a number fails the whole list even
    // though the row before it is good.
    const struct {
        std::string_view state;
        unsigned limit;
        std::string variables;
        std::string shown;
    } cases[] = {
        {"open", 250, "state=opened first=100", "3 4"},
        {"Open", 20, "state=all first=20", "GitLab project g/p was not found"},
        {"merged", 100, "state=merged first=100", ""},
        {"closed", 5, "state=closed first=5", "GitLab returned a merge request without a number"},
    };
    for (const auto& c : cases) {
        m_recorder.clear();
        const auto listed = provider::list_prs(gitlab("g/p"), m_repo.root(), c.state, c.limit);
        // Folds success and failure into one text, so a case needs a single expected value for
        // both outcomes.
        std::string shown;
        if (listed) {
            for (const auto& row : *listed)
                shown += (shown.empty() ? "" : " ") + std::to_string(row.number);
        } else {
            shown = listed.error().message;
        }
        EXPECT_EQ(shown, c.shown) << c.state;
        const auto calls = m_glab.calls();
        ASSERT_EQ(calls.size(), 1U) << c.state;
        std::string variables;
        // Only these two variables are compared, in the order they were passed; the query text
        // itself is left out of the check.
        for (const auto& arg : calls[0].args)
            if (arg.starts_with("state=") || arg.starts_with("first="))
                variables += (variables.empty() ? "" : " ") + arg;
        EXPECT_EQ(variables, c.variables) << c.state;
        EXPECT_NE(std::find(calls[0].args.begin(), calls[0].args.end(), "path=g/p"), calls[0].args.end());
    }
}

// A load is three runs: detail, diff, then the two commit ids again. If the ids differ from those
// in the detail, the whole round is repeated, so that the diff belongs to the detail it is
// returned with.
TEST_F(ProviderReads, GitHubLoadReadsAgainWhileTheHeadMoves)
{
    const std::string detail = R"({"number":7,"title":"t","headRefOid":"h1","baseRefOid":"b1"})";
    const std::string moved = R"({"headRefOid":"h2","baseRefOid":"b1"})";
    const std::string still = R"({"headRefOid":"h1","baseRefOid":"b1"})";
    // Moving once costs two rounds, 2 * 3 = 6 runs. A head that keeps moving is given up after
    // three rounds, 9 runs. A failed diff stops after 2 runs and an unreadable detail after 1,
    // without another try.
    const struct {
        const char* name;
        std::vector<Answer> details;
        Answer diff;
        std::vector<Answer> refs;
        std::size_t runs;
        std::string shown;
    } cases[] = {
        {"moves once", {{detail}}, {"diff text\n"}, {{moved}, {still}}, 6, "7 diff text\n"},
        {"always moves", {{detail}}, {"d"}, {{moved}}, 9, "The pull request keeps changing. Try again in a moment"},
        {"the diff fails", {{detail}}, {"", 1, "no diff here"}, {{still}}, 2, "gh pr: no diff here"},
        {"unreadable detail", {{"{"}}, {"d"}, {{still}}, 1, ""},
    };
    for (const auto& c : cases) {
        // The index comes from pointer arithmetic, so c has to be a reference into the array; a
        // copy would have an unrelated address. Separate names keep the runs of one case out of
        // the count of the next.
        FakeClient gh(m_recorder, fmt::format("gh-{}", &c - cases));
        // Both views ask for the same pull request; only the field list tells the detail read from
        // the later id read, hence the pattern that starts with "number,".
        gh.on({"pr", "view", "-R", "o/r", "7", "--json", "number,*"}, c.details);
        gh.on({"pr", "diff"}, c.diff);
        gh.on({"pr", "view", "-R", "o/r", "7", "--json", "headRefOid,baseRefOid"}, c.refs);
        const auto loaded = provider::pr_review(github("o/r", std::nullopt, &gh), m_repo.root(), 7);
        const auto shown = loaded ? std::to_string(loaded->detail.number) + " " + loaded->diff : loaded.error().message;
        // An empty expected text means that the load must fail but its wording is left open.
        if (!c.shown.empty())
            EXPECT_EQ(shown, c.shown) << c.name;
        else
            EXPECT_FALSE(loaded) << c.name;
        EXPECT_EQ(gh.calls().size(), c.runs) << c.name;
    }
}

TEST_F(ProviderReads, GitLabLoadAsksThePatchLoadForTheProjectAndNumber)
{
    // Failing the first api call ends the load early; the test looks only at what that call was
    // asked.
    m_glab.on({"api"}, Answer{"", 1, "stopped here"});
    const auto loaded = provider::pr_review(gitlab("g/p"), m_repo.root(), 12);
    ASSERT_FALSE(loaded);
    const auto calls = m_glab.calls();
    ASSERT_FALSE(calls.empty());
    const auto& args = calls[0].args;
    EXPECT_NE(std::find(args.begin(), args.end(), "path=g/p"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "iid=12"), args.end());
}

TEST_F(ProviderReads, CommentsAreReadSlurpedOrFlat)
{
    // Three shapes in call order: an array of pages, a plain array of comments, and an object that
    // is neither.
    m_gh.on({"api", "--paginate", "--slurp"},
            std::vector<Answer>{{R"([[{"id":1},{"id":2}],[{"id":3}]])"}, {R"([{"id":4}])"}, {R"({"id":5})"}});
    const auto p = github("o/r", std::nullopt);
    const auto slurped = provider::review_comments(p, m_repo.root(), "o/r", 5);
    ASSERT_TRUE(slurped) << slurped.error().message;
    EXPECT_EQ(ids(*slurped), (std::vector<std::uint64_t>{1, 2, 3}));
    const auto flat = provider::review_comments(p, m_repo.root(), "o/r", 5);
    ASSERT_TRUE(flat) << flat.error().message;
    EXPECT_EQ(ids(*flat), (std::vector<std::uint64_t>{4}));
    const auto neither = provider::review_comments(p, m_repo.root(), "o/r", 5);
    ASSERT_FALSE(neither);
    // The expected text is made by reading the same body as a flat list, so the test holds
    // whatever the reader's wording is.
    EXPECT_EQ(neither.error().message,
              orv::review::gh::read_list<orv::review::gh::ReviewComment>(R"({"id":5})").error().message);
    EXPECT_EQ(m_gh.calls()[0].args,
              (std::vector<std::string>{"api", "--paginate", "--slurp", "repos/o/r/pulls/5/comments?per_page=100"}));
}

TEST_F(ProviderReads, AGhWithoutSlurpIsPagedByHand)
{
    // An exit status of 1 with this complaint on the error stream is what makes the reader turn to
    // numbered pages.
    const Answer unknown{"", 1, "unknown flag: --slurp\n\nUsage:  gh api <endpoint> [flags]\n"};
    const std::string page = "repos/o/r/pulls/5/comments?per_page=100&page=";
    // A page with fewer than 100 comments ends the reading: 100 + 100 + 7 = 207 after three runs.
    // A full last page can't be told from a middle one, so an empty page has to follow it. Without
    // an end, reading stops with an error after 100 pages.
    const struct {
        const char* name;
        std::vector<std::string> pages;
        std::size_t page_runs;
        int rounds;
        std::string shown;
    } cases[] = {
        {"a short last page", {comment_page(1, 100), comment_page(101, 100), comment_page(201, 7)}, 3, 2, "207 1 207"},
        {"a full last page", {comment_page(1, 100), "[]"}, 2, 1, "100 1 100"},
        {"no end", {comment_page(1, 100)}, 100, 1, "Too many pages of review comments to read through"},
    };
    for (const auto& c : cases) {
        // The refusal is remembered per program, so a case that reused an earlier one would miss
        // the first --slurp run counted below.
        FakeClient gh(m_recorder, fmt::format("gh-old-{}", &c - cases));
        gh.on({"api", "--hostname", "gh.example", "--paginate", "--slurp"}, unknown);
        for (std::size_t k = 0; k < c.pages.size(); ++k)
            gh.on({"api", "--hostname", "gh.example", page + std::to_string(k + 1)}, Answer{c.pages[k]});
        // Pages past the listed ones repeat the last body, which gives the "no end" case a full
        // page at whatever number it asks for.
        gh.on({"api", "--hostname", "gh.example", page + "*"}, Answer{c.pages.back()});
        const auto p = github("o/r", "gh.example", &gh);
        for (int round = 0; round < c.rounds; ++round) {
            const auto comments = provider::review_comments(p, m_repo.root(), "o/r", 5);
            const auto shown =
                comments ? fmt::format("{} {} {}", comments->size(), comments->front().id, comments->back().id)
                         : comments.error().message;
            EXPECT_EQ(shown, c.shown) << c.name;
            if (comments) {
                const auto found = ids(*comments);
                EXPECT_TRUE(std::is_sorted(found.begin(), found.end())) << c.name;
            }
        }
        // The refusal is remembered: a second round pages at once.
        const auto calls = gh.calls();
        // One refused run plus the paged runs: 1 + 2 * 3 = 7 in the first case, 3 in the second
        // and 101 in the last.
        ASSERT_EQ(calls.size(), 1 + c.rounds * c.page_runs) << c.name;
        EXPECT_EQ(calls[0].args.back(), "repos/o/r/pulls/5/comments?per_page=100");
        for (std::size_t k = 1; k < calls.size(); ++k) {
            // Call 0 is the refused one, so paging starts at k = 1. With three pages a round, k =
            // 4 gives (4 - 1) % 3 + 1 = 1, the start of the second round.
            const auto number = (k - 1) % c.page_runs + 1;
            EXPECT_EQ(calls[k].args,
                      (std::vector<std::string>{"api", "--hostname", "gh.example", page + std::to_string(number)}))
                << c.name;
        }
    }
}

TEST_F(ProviderReads, OnlyOwnerAndNameGoIntoAGitHubApiPath)
{
    // The fake would answer happily, so a refusal below can only come from the check of the name.
    m_gh.on({"api"}, Answer{"[]"});
    // Exactly one slash, two non-empty parts, neither "." nor "..", and no "?", "#" or non-ASCII
    // letter. Dots as such are fine: "..c" is accepted further down.
    for (const auto* bad : {"o/r?x=1", "a/b/../c", "../x", "o", "o/", "/r", "./r", "o/..", "o//r", "o/r#1", "ö/r"}) {
        const auto comments = provider::review_comments(github("o/r", std::nullopt), m_repo.root(), bad, 5);
        ASSERT_FALSE(comments) << bad;
        EXPECT_EQ(comments.error().message, std::string("Not a GitHub repository: ") + bad);
    }
    // Has to come before the accepted names, which do start the client.
    EXPECT_TRUE(m_recorder.invocations().empty());
    for (const auto* good : {"o/r", "My-Org/re_po.js", "a.b/..c"})
        EXPECT_TRUE(provider::review_comments(github("o/r", std::nullopt), m_repo.root(), good, 5)) << good;
}

TEST_F(ProviderReads, RepositoryNameAndProjectPath)
{
    // The blanks and the newline around the name must not reach the caller.
    m_gh.on({"repo", "view"}, std::vector<Answer>{{"  o/r \n"}, {"\n"}});
    EXPECT_EQ(provider::repo_name(github("known/repo", std::nullopt), m_repo.root()), "known/repo");
    EXPECT_TRUE(m_recorder.invocations().empty());
    EXPECT_EQ(provider::repo_name(github(std::nullopt, std::nullopt), m_repo.root()), "o/r");
    EXPECT_EQ(provider::project_path(github(std::nullopt, std::nullopt), m_repo.root()), "");
    EXPECT_EQ(m_gh.calls()[0].args,
              (std::vector<std::string>{"repo", "view", "--json", "nameWithOwner", "--jq", ".nameWithOwner"}));
    EXPECT_EQ(provider::project_path(gitlab("g/p"), m_repo.root()), "g/p");
}

TEST_F(ProviderReads, SchemeAndOverHttpReadTheRemote)
{
    // The scheme is matched without regard to case. Ssh remotes, a missing remote and the
    // incomplete "http:/" all fall back to "https", so only over_http tells a real HTTPS remote
    // from that fallback.
    const struct {
        std::optional<std::string> remote;
        std::string scheme;
        bool over_http;
    } cases[] = {
        {"HTTP://Host.example/o/r", "http", true},
        {"HtTpS://host.example/o/r", "https", true},
        {"git@host.example:o/r.git", "https", false},
        {"ssh://git@host.example/o/r", "https", false},
        {"http:/", "https", false},
        {std::nullopt, "https", false},
    };
    for (const auto& c : cases) {
        Provider p;
        p.remote = c.remote;
        EXPECT_EQ(provider::scheme(p), c.scheme) << c.remote.value_or("(none)");
        EXPECT_EQ(provider::over_http(p), c.over_http) << c.remote.value_or("(none)");
    }
}

TEST_F(ProviderReads, GitLabProjectLookupsFailSilentlyOrAreSkipped)
{
    m_glab.on({"config", "get", "api_protocol"}, Answer{"", 1, "no such key"});
    auto p = gitlab("g/p");
    // An ssh remote names no web scheme, so the client's api_protocol is asked for; its failure
    // must lead to https, not to an error.
    p.remote = "git@lab.example:g/p.git";
    const auto project = provider::gitlab_project(p, m_repo.root());
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(project->repo, "https://lab.example/g/p");

    m_recorder.clear();
    auto linked = gitlab(std::nullopt);
    // With no path of its own, the provider takes the project from the link, so the client needn't
    // be asked to name it with "repo view".
    linked.pinned_repo = "x/y";
    const auto from_link = provider::gitlab_project(linked, m_repo.root());
    ASSERT_TRUE(from_link) << from_link.error().message;
    EXPECT_EQ(from_link->path, "x/y");
    for (const auto& call : m_glab.calls())
        EXPECT_NE(call.args.front(), "repo");
}

TEST_F(ProviderReads, AHugeAnswerThatIsNotJsonIsAClearError)
{
    // 50 << 20 is 52,428,800 bytes. The bound on the message below ensures that the answer isn't
    // copied whole into the error.
    m_gh.on({"pr", "list"}, Answer{std::string(50U << 20, 'x')});
    const auto listed = provider::list_prs(github("o/r", std::nullopt), m_repo.root(), "open", 30);
    ASSERT_FALSE(listed);
    EXPECT_FALSE(listed.error().message.empty());
    EXPECT_LT(listed.error().message.size(), 1000U);
}

}  // namespace
