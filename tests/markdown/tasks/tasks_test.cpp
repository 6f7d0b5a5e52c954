#include "markdown/tasks/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/git_fixture.h"

namespace orv::markdown {
namespace {

using test::Answer;
using test::FakeClient;
using test::ProcessRecorder;
using test::Repo;

// The chip's word, or "-" without one.
std::string word_of(const TaskRef& reference, const std::optional<TaskStatus>& status)
{
    // Goes through ref_look, so the tests that use it depend on the wording there. A reference
    // without a status has no word and gives "-".
    return ref_look(reference, status, theme::one_dark()).word.value_or("-");
}

// Keeps two outcomes apart: "no entry" means the reference was left out of the map, while "not
// found" is the word of a status that is there but missing.
std::string word_in(const StatusMap& statuses, const TaskRef& reference)
{
    const auto found = statuses.find(reference);
    return found == statuses.end() ? "no entry" : word_of(reference, found->second);
}

// Matches on the first argument, the subcommand; calls without arguments are passed over.
std::size_t count_calls(const ProcessRecorder& recorder, std::string_view program, std::string_view first)
{
    const auto calls = recorder.invocations(program);
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
        return !call.args.empty() && call.args.front() == first;
    }));
}

class TaskStatuses : public test::GitTest {};

// Each commit sits in a different place: the first on both branches, one on develop alone, one on
// the checked-out main alone, one on a side branch, and one hash that does not exist. Being in the
// base gives "merged"; failing that, being reachable from the checked-out branch gives "on
// branch", and neither gives "unmerged".
TEST_F(TaskStatuses, CommitsAgainstTheBaseOfOriginHead)
{
    const auto repo = Repo::init();
    const auto both = repo.commit_file("a.txt", "a\n", "on both");
    repo.branch("develop");
    repo.checkout("develop");
    const auto on_base = repo.commit_file("d.txt", "d\n", "only on develop");
    repo.checkout("main");
    repo.branch("side");
    repo.checkout("side");
    const auto elsewhere = repo.commit_file("s.txt", "s\n", "on a side branch");
    repo.checkout("main");
    // Origin's HEAD is set to develop while main stays checked out, so the base and the current
    // branch differ.
    const auto origin = repo.make_origin("develop");
    const auto on_head = repo.commit_file("m.txt", "m\n", "only on main");
    // Created after the repository is set up, so the git calls made for the set-up do not count
    // below.
    const ProcessRecorder recorder;
    const std::string unknown = "0123456789abcdef0123456789abcdef01234567";
    const std::vector<TaskRef> refs = {TaskRef::Commit(both), TaskRef::Commit(on_base), TaskRef::Commit(on_head),
                                       TaskRef::Commit(elsewhere), TaskRef::Commit(unknown)};
    const auto statuses = resolve_all(repo.root(), refs, forge::Clis{});
    EXPECT_EQ(word_in(statuses, refs[0]), "merged");
    // Only the base named by origin's HEAD holds this one; a base of "main" would not.
    EXPECT_EQ(word_in(statuses, refs[1]), "merged");
    EXPECT_EQ(word_in(statuses, refs[2]), "on branch");
    EXPECT_EQ(word_in(statuses, refs[3]), "unmerged");
    EXPECT_EQ(word_in(statuses, refs[4]), "not found");
    // With no commit found, the label is the first seven characters of the hash that was asked
    // for.
    EXPECT_EQ(ref_look(refs[4], statuses.at(refs[4]), theme::one_dark()).label, "0123456");
    const auto& commit = std::get<TaskStatus::Commit>(statuses.at(refs[2]).value);
    EXPECT_EQ(commit.subject, "only on main");
    // Only the beginning is compared, as git chooses how long a short hash is.
    EXPECT_TRUE(on_head.starts_with(commit.short_hash));
    // Without a request, no code-host client is resolved.
    EXPECT_EQ(count_calls(recorder, "git", "remote"), 0u);
    EXPECT_TRUE(recorder.invocations("gh").empty());
    EXPECT_TRUE(recorder.invocations("glab").empty());
    EXPECT_TRUE(recorder.invocations("ssh").empty());
}

// The first commit is on main and on the checked-out feature branch at once, and "merged" wins
// over "on branch". The second is on feature alone. Passing no base to commit_status turns the
// first commit from "merged" into "on branch".
TEST_F(TaskStatuses, ALocalMainWithoutRemotesIsTheBase)
{
    const auto repo = Repo::init();
    const auto first = repo.commit_file("a.txt", "a\n", "first");
    repo.branch("feature");
    repo.checkout("feature");
    const auto second = repo.commit_file("b.txt", "b\n", "second");
    EXPECT_EQ(word_of(TaskRef::Commit(first), commit_status(repo.root(), first, "main")), "merged");
    const std::vector<TaskRef> refs = {TaskRef::Commit(first), TaskRef::Commit(second)};
    const auto statuses = resolve_all(repo.root(), refs, forge::Clis{});
    EXPECT_EQ(word_in(statuses, refs[0]), "merged");
    EXPECT_EQ(word_in(statuses, refs[1]), "on branch");
    // Without a base nothing is merged.
    EXPECT_EQ(word_of(refs[0], commit_status(repo.root(), first, std::nullopt)), "on branch");
}

// Text that is no hash must not act as an option of git. Were "--output=x" read as one, together
// with the "^{commit}" suffix, git would write a file of that name, so the test also checks that
// none appears.
TEST_F(TaskStatuses, LogOutputOfTooFewFieldsOrAHashThatIsNoneIsMissing)
{
    const auto repo = Repo::init();
    const auto head = repo.commit_file("a.txt", "a\n", "first");
    EXPECT_EQ(commit_status(repo.root(), "--output=x", std::nullopt), TaskStatus{TaskStatus::Missing{}});
    EXPECT_FALSE(std::filesystem::exists(repo.path("x^{commit}")));
    const ProcessRecorder recorder;
    // Replaces git only now, as the commit above needs the real one. The answer has two fields,
    // separated by the byte 037, which is fewer than a commit needs.
    recorder.fake("git", "printf 'abc1234\\037subject only\\n'\n");
    EXPECT_EQ(commit_status(repo.root(), head, std::nullopt), TaskStatus{TaskStatus::Missing{}});
    // One call shows that a bad answer ends the lookup without a second attempt.
    EXPECT_EQ(recorder.invocations("git").size(), 1u);
}

class RequestStatuses : public test::GitTest {
protected:
    // Passing no path stands for a repository whose name is not known, which changes the arguments
    // given to gh.
    forge::Provider github(std::optional<std::string> path = "owner/name") const
    {
        forge::Provider provider;
        provider.kind = forge::Kind::GitHub;
        provider.path = std::move(path);
        provider.host = "github.com";
        provider.gh = {m_gh.executable().string(), &tool::GH};
        provider.glab = {m_glab.executable().string(), &tool::GLAB};
        return provider;
    }
    forge::Provider gitlab() const
    {
        forge::Provider provider;
        provider.kind = forge::Kind::GitLab;
        provider.path = "group/proj";
        provider.remote = "https://gitlab.example/group/proj.git";
        provider.host = "gitlab.example";
        provider.gh = {m_gh.executable().string(), &tool::GH};
        provider.glab = {m_glab.executable().string(), &tool::GLAB};
        return provider;
    }

    Repo m_repo = Repo::init();
    // Declared before the two clients, which refer to it: members are built in order of
    // declaration and destroyed in reverse.
    ProcessRecorder m_recorder;
    FakeClient m_gh{m_recorder, "gh"};
    FakeClient m_glab{m_recorder, "glab"};
};

// The answers are used up one per call, so the order of the calls below has to follow the list. A
// merged state wins over the review decision, and so does a draft. The third answer has no isDraft
// field and counts as no draft, which lets "approved" through.
TEST_F(RequestStatuses, GitHubAnswersIntoStatuses)
{
    m_gh.on({"pr", "view"},
            std::vector<Answer>{
                {R"({"number":12,"title":"Done","state":"MERGED","reviewDecision":"APPROVED","isDraft":false})"},
                {R"({"number":12,"title":"Wip","state":"OPEN","reviewDecision":"CHANGES_REQUESTED","isDraft":true})"},
                {R"({"number":12,"title":"Fine","state":"OPEN","reviewDecision":"APPROVED"})"},
                {"", 1, "no such request"},
                {"not json"},
                {R"([{"number":12,"title":"Done","state":"MERGED"}])"},
            });
    const auto pr = TaskRef::Pr(12);
    EXPECT_EQ(word_of(pr, request_status(m_repo.root(), 12, github(), false)), "merged");
    const auto draft = request_status(m_repo.root(), 12, github(), false);
    EXPECT_EQ(word_of(pr, draft), "draft");
    EXPECT_EQ(ref_look(pr, draft, theme::one_dark()).title, "Wip");
    EXPECT_EQ(word_of(pr, request_status(m_repo.root(), 12, github(std::nullopt), false)), "approved");
    // The names only label a failure. The three rounds use up the last three answers: a failing
    // exit code, text that is not JSON, and an array where an object is expected.
    for (const auto* failure : {"failing", "not JSON", "another shape"})
        EXPECT_EQ(request_status(m_repo.root(), 12, github(), false), TaskStatus{TaskStatus::Missing{}}) << failure;
    const auto calls = m_gh.calls();
    ASSERT_EQ(calls.size(), 6u);
    // With a known path the repository is named by host and path. Without one the option is left
    // out and gh works out the repository from the directory it runs in, which is why the
    // directory is checked as well.
    const std::vector<std::string> with_repo = {
        "pr", "view", "-R", "github.com/owner/name", "12", "--json", "number,title,state,reviewDecision,isDraft"};
    const std::vector<std::string> without_repo = {"pr", "view", "12", "--json",
                                                   "number,title,state,reviewDecision,isDraft"};
    EXPECT_EQ(calls[0].args, with_repo);
    EXPECT_EQ(calls[2].args, without_repo);
    EXPECT_EQ(calls[0].dir, m_repo.root());
}

// The first answer holds a request, with GitLab's "opened" read as open. In the second the project
// exists without the request, and in the third the project itself is null; both end as missing.
TEST_F(RequestStatuses, GitLabQueryAndAnswers)
{
    m_glab.on(
        {"api"},
        std::vector<Answer>{
            {R"({"data":{"project":{"mergeRequest":{"iid":"12","title":"Ship","state":"opened",)"
             R"("draft":false,"approvalsRequired":1,"approvalsLeft":0,"approvedBy":{"nodes":[{"username":"a"}]}}}}})"},
            {R"({"data":{"project":{"mergeRequest":null}}})"},
            {R"({"data":{"project":null}})"},
        });
    const auto mr = TaskRef::Mr(12);
    const auto open = request_status(m_repo.root(), 12, gitlab(), true);
    // Checked first because std::get throws when the status holds another kind.
    ASSERT_TRUE(std::holds_alternative<TaskStatus::Request>(open.value));
    EXPECT_EQ(std::get<TaskStatus::Request>(open.value).title, "Ship");
    EXPECT_EQ(std::get<TaskStatus::Request>(open.value).state, PrState::Open);
    EXPECT_EQ(request_status(m_repo.root(), 12, gitlab(), true), TaskStatus{TaskStatus::Missing{}});
    EXPECT_EQ(word_of(mr, request_status(m_repo.root(), 12, gitlab(), true)), "not found");
    const auto calls = m_glab.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The project path and number travel as fields of their own, so the query text stays the same
    // for different requests. The adjacent literals form one argument that must match to the last
    // space; a change to the query has to be made here too.
    const std::vector<std::string> expected = {
        "api",
        "--hostname",
        "gitlab.example",
        "graphql",
        "-f",
        "query=query($path: ID!, $iid: String!) { project(fullPath: $path) { mergeRequest(iid: $iid) { iid title "
        "state draft approvalsRequired approvalsLeft approvedBy { nodes { username } } reviewers { nodes { username "
        "mergeRequestInteraction { reviewState } } } detailedMergeStatus sourceProject { fullPath } } } }",
        "-f",
        "path=group/proj",
        "-f",
        "iid=12",
    };
    EXPECT_EQ(calls[0].args, expected);
}

// The last argument asks for a merge request when true and a pull request when false. GitHub has
// no merge requests and GitLab no pull requests, so a mismatch is answered as missing before a
// program is started.
TEST_F(RequestStatuses, AReferenceOfTheOtherKindRunsNothing)
{
    EXPECT_EQ(request_status(m_repo.root(), 12, github(), true), TaskStatus{TaskStatus::Missing{}});
    EXPECT_EQ(request_status(m_repo.root(), 12, gitlab(), false), TaskStatus{TaskStatus::Missing{}});
    EXPECT_TRUE(m_gh.calls().empty());
    EXPECT_TRUE(m_glab.calls().empty());
}

// Three of the six references lead to a gh call: two plain numbers and one that names the origin
// repository in capitals. Another host or another repository gets no entry at all, while a merge
// request is of the wrong kind for GitHub and gets "not found".
TEST_F(RequestStatuses, ResolveAllBuildsTheClientOnceAndSkipsOtherRepositories)
{
    m_repo.commit_file("a.txt", "a\n", "first");
    m_repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    // A single answer serves all calls, so the same open request comes back for 1, 2 and 3. Its
    // empty review decision leaves the word at "open".
    m_gh.on({"pr", "view"}, Answer{R"({"number":1,"title":"T","state":"OPEN","reviewDecision":""})"});
    forge::Clis clis;
    clis.gh.path = m_gh.executable().string();
    // Drops the set-up calls, among them the one that added the remote, which would otherwise be
    // counted with the "remote" calls below.
    m_recorder.clear();
    const std::vector<TaskRef> refs = {
        TaskRef::Pr(1),
        TaskRef::Pr(2),
        TaskRef::PrAt("https://github.com/O/R", 3),
        TaskRef::PrAt("https://elsewhere.example/o/r", 4),
        TaskRef::PrAt("https://github.com/x/y", 5),
        TaskRef::Mr(6),
    };
    const auto statuses = resolve_all(m_repo.root(), refs, clis);
    EXPECT_EQ(word_in(statuses, refs[0]), "open");
    EXPECT_EQ(word_in(statuses, refs[1]), "open");
    EXPECT_EQ(word_in(statuses, refs[2]), "open");
    EXPECT_EQ(word_in(statuses, refs[3]), "no entry");
    EXPECT_EQ(word_in(statuses, refs[4]), "no entry");
    EXPECT_EQ(word_in(statuses, refs[5]), "not found");
    // One call for three requests shows that the client is worked out once and then shared.
    EXPECT_EQ(count_calls(m_recorder, "git", "remote"), 1u);
    const auto calls = m_gh.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The number stands at index 4, after "pr", "view", "-R" and the repository.
    EXPECT_EQ(calls[2].args[4], "3");
    EXPECT_TRUE(m_glab.calls().empty());
}

// For requests the state decides first, then the draft flag, then the review decision: a merged
// draft reads "merged" and an approved draft reads "draft". A decision such as "REVIEW_REQUIRED"
// falls back to "open". A status of the wrong kind, such as a commit for a request, keeps its
// title but reads "not found". Without a status there is neither title nor word.
TEST(RefLook, RowsAndLabels)
{
    const auto theme = theme::one_dark();
    const auto commit = [](bool on_head, bool merged) {
        return TaskStatus{TaskStatus::Commit{"abc1234", "Subject", on_head, merged}};
    };
    const auto request = [](PrState state, bool draft, std::string decision) {
        return TaskStatus{TaskStatus::Request{"Title", std::move(decision), draft, state}};
    };
    const TaskStatus missing{TaskStatus::Missing{}};
    // Longer than the label: it is cut to seven characters unless a commit status brings its own
    // short hash.
    const auto hash = TaskRef::Commit("0123456789abcdef");
    struct Case {
        TaskRef reference;
        std::optional<TaskStatus> status;
        std::string label;
        std::optional<std::string> title;
        std::string icon;
        std::optional<std::string> word;
        theme::Hsla color;
    };
    const std::vector<Case> cases = {
        {hash, std::nullopt, "0123456", std::nullopt, "git-commit-vertical", std::nullopt, theme.text_muted},
        {hash, commit(true, true), "abc1234", "Subject", "git-merge", "merged", theme.success},
        {hash, commit(true, false), "abc1234", "Subject", "git-commit-vertical", "on branch", theme.accent},
        {hash, commit(false, false), "abc1234", "Subject", "git-commit-vertical", "unmerged", theme.warning},
        {hash, missing, "0123456", std::nullopt, "git-commit-vertical", "not found", theme.text_muted},
        {hash, request(PrState::Open, false, ""), "0123456", "Title", "git-commit-vertical", "not found",
         theme.text_muted},
        {TaskRef::Pr(5), std::nullopt, "#5", std::nullopt, "git-pull-request", std::nullopt, theme.text_muted},
        {TaskRef::Pr(5), request(PrState::Merged, true, "CHANGES_REQUESTED"), "#5", "Title", "git-merge", "merged",
         theme.success},
        {TaskRef::Mr(5), request(PrState::Closed, true, ""), "!5", "Title", "git-pull-request", "closed", theme.error},
        {TaskRef::Pr(5), request(PrState::Open, true, "APPROVED"), "#5", "Title", "git-pull-request", "draft",
         theme.text_muted},
        {TaskRef::Pr(5), request(PrState::Open, false, "CHANGES_REQUESTED"), "#5", "Title", "git-pull-request",
         "changes requested", theme.warning},
        {TaskRef::Pr(5), request(PrState::Open, false, "APPROVED"), "#5", "Title", "git-pull-request", "approved",
         theme.success},
        {TaskRef::Pr(5), request(PrState::Open, false, "REVIEW_REQUIRED"), "#5", "Title", "git-pull-request", "open",
         theme.accent},
        {TaskRef::Pr(5), missing, "#5", std::nullopt, "git-pull-request", "not found", theme.text_muted},
        {TaskRef::Pr(5), commit(true, true), "#5", "Subject", "git-pull-request", "not found", theme.text_muted},
        {TaskRef::PrAt("https://code.example/o/r", 5), std::nullopt, "o/r#5", std::nullopt, "git-pull-request",
         std::nullopt, theme.text_muted},
        {TaskRef::PrAt("/o/r", 5), std::nullopt, "o/r#5", std::nullopt, "git-pull-request", std::nullopt,
         theme.text_muted},
        {TaskRef::MrAt("/g/p", 3), std::nullopt, "g/p!3", std::nullopt, "git-pull-request", std::nullopt,
         theme.text_muted},
        {TaskRef::MrAt("https://code.example/g/p", 3), std::nullopt, "g/p!3", std::nullopt, "git-pull-request",
         std::nullopt, theme.text_muted},
    };
    // Counts by index so that a failure can name its row, as many rows share a label.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto look = ref_look(c.reference, c.status, theme);
        EXPECT_EQ(look, (RefLook{c.label, c.title, c.icon, c.word, c.color})) << "row " << i << " " << look.label;
    }
}

}  // namespace
}  // namespace orv::markdown
