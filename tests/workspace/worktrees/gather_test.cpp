/*
 * Runs the worktree gathering against real temporary repositories and checks the rows it returns:
 * their order, state, upstream counts, code-host request and current flag. The `Gather` fixture
 * owns the repository and the client settings, and its tests swap in shell scripts for `git`, `gh`
 * or `glab` through a `ProcessRecorder`, which also tells which runs were made. The smaller suites
 * call the helpers behind a row directly, with tables of cases. `GitlabRequest` drives the paged
 * GitLab lookup alone, without a repository's rows around it. Scripts and fakes have to be in
 * place before the gathering starts, since it launches the programs itself.
 */
#include "workspace/worktrees/gather.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "git/repository.h"
#include "review/glab_requests.h"
#include "support/git_fixture.h"

namespace worktrees = orv::workspace::worktrees;
namespace glab = orv::review::glab;
using orv::review::gh::PrBrief;
using orv::test::Answer;
using orv::test::FakeClient;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using orv::test::TempDir;
using worktrees::WorktreeInfo;

namespace {

using Args = std::vector<std::string>;

// A git that answers the runs whose arguments contain `marker` with `script` and hands every
// other run to the real git.
std::string git_answering(const std::string& marker, const std::string& script)
{
    // The arguments are padded with a space on both sides so that `marker` matches a whole
    // argument even in first or last place: "log" matches `log -1` but not `--log`. After `esac`
    // the real git runs, so a script that means to replace git's answer must end in `exit`; one
    // that does not only adds a side effect before the real run.
    return "case \" $* \" in *' " + marker + " '*) " + script + ";; esac\nexec '" +
           orv::test::real_program("git").string() + "' \"$@\"\n";
}

bool has_arg(const Args& args, std::string_view wanted)
{
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

// The pointer leads into `rows`, so it is good only while that vector lives unchanged, and it is
// null when no row matches. Paths are compared as written, without resolving links, so callers
// pass the resolved form that the rows carry.
const WorktreeInfo* row_at(const std::vector<WorktreeInfo>& rows, const std::filesystem::path& path)
{
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const WorktreeInfo& r) { return r.path == path; });
    return it == rows.end() ? nullptr : &*it;
}

// The paths of git's own porcelain list, in its order.
std::vector<std::filesystem::path> porcelain_paths(const Repo& repo)
{
    std::vector<std::filesystem::path> paths;
    const auto out = repo.git({"worktree", "list", "--porcelain"});
    std::size_t at = 0;
    while (at < out.size()) {
        // `find` gives `npos` for a last line without a newline; `min` turns that into the end of
        // the text, and `at` then moves past it and ends the loop.
        const auto end = std::min(out.find('\n', at), out.size());
        const auto line = out.substr(at, end - at);
        if (line.starts_with("worktree "))
            paths.push_back(std::filesystem::canonical(line.substr(9)));
        at = end + 1;
    }
    return paths;
}

// A GitHub request as `gh pr list --json` prints it.
std::string github_request_json(int number, bool fork, const std::string& title = "Title")
{
    // The title goes into the JSON unescaped, so it must not contain quotes or backslashes.
    return R"({"number": )" + std::to_string(number) + R"(, "title": ")" + title +
           R"(", "state": "OPEN", "reviewDecision": "", "isDraft": false, "isCrossRepository": )" +
           (fork ? "true" : "false") + "}";
}

}  // namespace

class Gather : public GitTest {
protected:
    // `m_repo` is initialised before this body runs, whatever its place below. The commit gives
    // added worktrees something to check out, and its id is the head expected of every worktree
    // that makes no commit of its own.
    Gather() { m_first = m_repo.commit_file("a.txt", "one\n", "first commit"); }

    orv::Result<std::vector<WorktreeInfo>> gather(const std::filesystem::path& current, bool trusted = false) const
    {
        return worktrees::gather(m_repo.root(), current, m_clis, trusted);
    }

    // Code-host clients that are the fake ones, named the way the settings name them.
    void use_fakes(const FakeClient& gh, const FakeClient& glab)
    {
        // Both paths are set even when a test expects one client only, so a call to the wrong
        // client lands in a fake and can be counted instead of reaching an installed program.
        m_clis.gh.path = gh.executable().string();
        m_clis.glab.path = glab.executable().string();
    }

    Repo m_repo = Repo::init();
    std::string m_first;
    orv::forge::Clis m_clis;
};

TEST_F(Gather, RowsComeInGitsOrderWithTheMainWorktreeFirst)
{
    const auto zeta = m_repo.add_worktree("zeta");
    const auto alpha = m_repo.add_worktree("alpha");
    const auto middle = m_repo.add_detached_worktree();
    const auto rows = gather(m_repo.root());
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::filesystem::path> paths;
    for (const auto& row : *rows)
        paths.push_back(row.path);
    // The expected order is read from git rather than written down, so the test holds whatever
    // order git lists linked worktrees in. The names are added out of alphabetical order.
    EXPECT_EQ(paths, porcelain_paths(m_repo));
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths.front(), m_repo.root());
}

TEST_F(Gather, OutsideARepositoryNothingButTheTopLevelQueryRuns)
{
    const TempDir outside;
    const ProcessRecorder recorder;
    // The fixture's helper always starts from `m_repo`, so the function is called directly here.
    // Trust is given on purpose: even then no code-host client may run, which the loop checks by
    // requiring every run to be git's top-level query.
    const auto rows = worktrees::gather(outside.path(), outside.path(), m_clis, true);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "not a git repository");
    const auto runs = recorder.invocations();
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) {
        EXPECT_EQ(run.program, "git");
        EXPECT_TRUE(has_arg(run.args, "--show-toplevel"));
        EXPECT_FALSE(has_arg(run.args, "worktree"));
    }
}

TEST_F(Gather, AWorktreeListThatFailsOrIsEmptyFindsNoWorktrees)
{
    const ProcessRecorder recorder;
    // Status 128 is a failing list, and status 0 without output is a list with nothing in it. Both
    // must give the same message, while the top-level query still reaches the real git and
    // succeeds.
    for (const auto* script : {"exit 128", "exit 0"}) {
        recorder.fake("git", git_answering("worktree", script));
        const auto rows = gather(m_repo.root(), true);
        ASSERT_FALSE(rows) << script;
        EXPECT_EQ(rows.error().message, "no worktrees found") << script;
    }
}

TEST_F(Gather, EachRowCarriesItsOwnWorktreesState)
{
    // This file is never added, and it is the single change expected of the main worktree.
    m_repo.write("untracked.txt", "new\n");
    const auto detached = m_repo.add_detached_worktree();
    const auto clean = m_repo.add_worktree("clean");
    m_repo.branch("filtered");
    const auto filtered = m_repo.add_worktree("filtered");
    // With a filter attribute in the worktree the change count is expected to be absent, not 0,
    // although everything is committed. The row's other fields are still filled in.
    filtered.write(".gitattributes", "*.bin filter=lfs\n").write("data.bin", "bytes\n");
    const auto filtered_head = filtered.commit("filters");
    const auto no_log = m_repo.add_worktree("no-log");

    // Origin is on GitHub, so that every branch would ask the host; the detached one must not.
    m_repo.git({"remote", "add", "origin", "https://github.com/owner/name.git"});
    ProcessRecorder recorder;
    FakeClient gh{recorder, "gh"};
    FakeClient glab{recorder, "glab"};
    // The empty argument list lets this answer serve every `gh` call. An empty array means the
    // host was asked and has no request, so the rows stay without one while the calls are still
    // recorded.
    gh.on({}, {.out = "[]"});
    use_fakes(gh, glab);
    // Only a `log` run from inside the `no-log` folder fails; the same command elsewhere goes to
    // the real git. The space after the path is used up by the first part of the pattern, so `log`
    // matches only with at least one argument before it and one after it.
    recorder.fake("git", "case \"$PWD $*\" in '" + no_log.root().string() + " '*' log '*) exit 1;; esac\nexec '" +
                             orv::test::real_program("git").string() + "' \"$@\"\n");

    const auto rows = gather(m_repo.root(), true);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 5u);

    // A missing value and a zero differ here: a detached worktree has no branch but a known count
    // of 0 changes, while the filtered one has a branch and no count. A failed `log` empties the
    // subject and leaves head, branch and changes intact.
    const struct {
        const char* name;
        std::filesystem::path path;
        std::string head;
        std::optional<std::string> branch;
        std::optional<std::size_t> changes;
        std::string subject;
        bool main;
    } cases[] = {
        {"main with an untracked file", m_repo.root(), m_first, "main", 1, "first commit", true},
        {"detached", detached.root(), m_first, std::nullopt, 0, "first commit", false},
        {"clean branch", clean.root(), m_first, "clean", 0, "first commit", false},
        {"filter attributes", filtered.root(), filtered_head, "filtered", std::nullopt, "filters", false},
        {"last commit unreadable", no_log.root(), m_first, "no-log", 0, "", false},
    };
    for (const auto& c : cases) {
        const auto* row = row_at(*rows, c.path);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->head, c.head) << c.name;
        EXPECT_EQ(row->branch, c.branch) << c.name;
        EXPECT_EQ(row->changes, c.changes) << c.name;
        EXPECT_EQ(row->subject, c.subject) << c.name;
        // Subject and age must be both present or both empty, so a failed read of the last commit
        // leaves no half-filled row.
        EXPECT_EQ(row->age.empty(), c.subject.empty()) << c.name;
        EXPECT_EQ(row->main, c.main) << c.name;
        EXPECT_EQ(row->name, c.path.filename().string()) << c.name;
        EXPECT_EQ(row->request, std::nullopt) << c.name;
    }

    std::vector<std::filesystem::path> asked;
    for (const auto& call : gh.calls())
        asked.push_back(std::filesystem::canonical(call.dir));
    // Five rows less the detached one make four calls. The folders are resolved first so that they
    // compare equal to the worktree roots.
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), detached.root()), 0);
}

TEST(WorktreeName, IsTheLastComponentOrTheWholePath)
{
    // A trailing slash does not count as an empty last component, so `/home/me/work/` still gives
    // `work`. The root and a path ending in `..` have no usable last component and come back
    // whole. A byte that is not valid UTF-8 is replaced by U+FFFD, whose three bytes are in the
    // last expected value.
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/", "/"},
        {"/home/me/work", "work"},
        {"/home/me/work/", "work"},
        {"/home/me/my work", "my work"},
        {"/home/me/..", "/home/me/.."},
        {"/home/caf\xe9", "caf\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(worktrees::worktree_name(c.path), c.expected) << c.path;
}

TEST_F(Gather, AheadAndBehindComeFromTheUpstreamCounts)
{
    const ProcessRecorder recorder;
    // The first number is behind and the second ahead, so "3\t5" means 3 behind and 5 ahead. The
    // pair counts only as a whole: a missing, non-numeric or too large number sets both to 0.
    // 18446744073709551616 is one more than 64 bits can hold, so the valid 1 beside it is dropped
    // too, while 18446744073709551615 is the largest value that fits.
    const struct {
        std::string output;
        std::uint64_t behind;
        std::uint64_t ahead;
    } cases[] = {
        {"3\t5\n", 3, 5},
        {"+2 +3\n", 2, 3},
        {"7\n", 0, 0},
        {"x 1\n", 0, 0},
        {"18446744073709551616\t1\n", 0, 0},
        {"1\t18446744073709551615\n", 1, 18446744073709551615u},
    };
    for (const auto& c : cases) {
        // The output becomes the format string of the shell's `printf`, so a case must not contain
        // a percent sign or a single quote.
        recorder.fake("git", git_answering("rev-list", "printf '" + c.output + "'; exit 0"));
        const auto rows = gather(m_repo.root());
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(rows->front().behind, c.behind) << c.output;
        EXPECT_EQ(rows->front().ahead, c.ahead) << c.output;
    }
}

// A row's reads each wait on a git of their own, so they run at once: here the upstream counts
// are only given once the last commit's read has started, which a row reading one after the
// other never reaches.
TEST_F(Gather, ARowsReadsRunAtOnce)
{
    const TempDir marks;
    const auto started = (marks.path() / "log started").string();
    const ProcessRecorder recorder;
    // The wait is bounded: after 300 sleeps of 0.01 seconds, about three seconds, the script exits
    // with 1. Reads made one after the other therefore fail the expectations below instead of
    // hanging the test.
    const auto counts_once_log_started = "n=0; while [ ! -e '" + started +
                                         "' ]; do n=$((n + 1)); [ $n -gt 300 ] && exit 1; sleep 0.01; done; "
                                         "printf '3\\t4\\n'; exit 0";
    // Two `case` blocks run in turn. The `rev-list` script always exits, so it never gets to the
    // second block; the `log` script only creates the mark file and falls through to the real git,
    // which is why the subject is still the real one.
    recorder.fake("git", "case \" $* \" in *' rev-list '*) " + counts_once_log_started + ";; esac\n" +
                             git_answering("log", ": > '" + started + "'"));
    const auto rows = gather(m_repo.root());
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->front().behind, 3u);
    EXPECT_EQ(rows->front().ahead, 4u);
    EXPECT_EQ(rows->front().subject, "first commit");
}

TEST_F(Gather, AheadAndBehindOfRealBranches)
{
    // The origin is made before the two commits below, so `origin/main` stays at the first commit
    // and the main worktree ends up 2 ahead and 0 behind.
    const auto origin = m_repo.make_origin();
    m_repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
    m_repo.commit_file("b.txt", "two\n");
    m_repo.commit_file("c.txt", "three\n");
    const auto lone = m_repo.add_worktree("lone");
    // This commit shows that a branch without an upstream reports 0 and 0, even with work that no
    // other branch has.
    lone.commit_file("d.txt", "four\n");

    const auto rows = gather(m_repo.root());
    ASSERT_TRUE(rows) << rows.error().message;
    const auto* tracking = row_at(*rows, m_repo.root());
    const auto* without_upstream = row_at(*rows, lone.root());
    ASSERT_TRUE(tracking && without_upstream);
    EXPECT_EQ(tracking->ahead, 2u);
    EXPECT_EQ(tracking->behind, 0u);
    EXPECT_EQ(without_upstream->ahead, 0u);
    EXPECT_EQ(without_upstream->behind, 0u);
}

TEST_F(Gather, OnlyATrustedWorktreeOfTheSameRepositoryAsksTheHost)
{
    m_repo.git({"remote", "add", "origin", "https://github.com/owner/name.git"});
    const auto linked = m_repo.add_worktree("feature");
    // A worktree folder that now holds a repository of its own, with the branch git still lists.
    const auto stranger = m_repo.add_worktree("stranger");
    // Removing the folder takes away its link to the main repository, but git's own record of the
    // worktree remains, so it is still listed. The new repository has the same branch name and
    // remote, which leaves its being a different repository as the only reason not to ask.
    std::filesystem::remove_all(stranger.root());
    std::filesystem::create_directories(stranger.root());
    stranger.git({"init", "-q", "-b", "stranger"});
    stranger.git({"remote", "add", "origin", "https://github.com/owner/name.git"});
    stranger.commit_file("s.txt", "s\n");

    const struct {
        bool trusted;
        std::vector<std::filesystem::path> asked;
    } cases[] = {
        {false, {}},
        {true, {m_repo.root(), linked.root()}},
    };
    for (const auto& c : cases) {
        // Each case gets its own recorder and fakes, so calls from one case are not counted in the
        // next.
        ProcessRecorder recorder;
        FakeClient gh{recorder, "gh"};
        FakeClient glab{recorder, "glab"};
        gh.on({}, {.out = "[" + github_request_json(12, false) + "]"});
        use_fakes(gh, glab);

        const auto rows = gather(m_repo.root(), c.trusted);
        ASSERT_TRUE(rows) << rows.error().message;
        std::vector<std::filesystem::path> asked;
        for (const auto& call : gh.calls())
            asked.push_back(std::filesystem::canonical(call.dir));
        // Both lists are sorted because the order in which the worktrees ask the host is not part
        // of what is checked.
        std::sort(asked.begin(), asked.end());
        auto expected = c.asked;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(asked, expected) << c.trusted;
        EXPECT_TRUE(recorder.invocations("glab").empty()) << c.trusted;
        EXPECT_TRUE(recorder.invocations("ssh").empty()) << c.trusted;
        for (const auto& row : *rows) {
            const bool asks = std::find(expected.begin(), expected.end(), row.path) != expected.end();
            // The fake gives request 12 to whoever asks, so a row has a request exactly when its
            // worktree asked.
            EXPECT_EQ(row.request.has_value(), asks) << row.path << " trusted " << c.trusted;
        }
    }
}

TEST_F(Gather, TheGithubRequestOfAWorktreeBranch)
{
    m_repo.git({"remote", "add", "origin", "https://github.com/owner/name.git"});
    ProcessRecorder recorder;
    FakeClient gh{recorder, "gh"};
    FakeClient glab{recorder, "glab"};
    // The fork's request comes first, so taking the first entry would give 5. It is passed over
    // because its `isCrossRepository` is true, and 7 is chosen.
    gh.on({},
          {.out = "[" + github_request_json(5, true, "Theirs") + ", " + github_request_json(7, false, "Ours") + "]"});
    use_fakes(gh, glab);

    const auto rows = gather(m_repo.root(), true);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_TRUE(rows->front().request);
    EXPECT_EQ(rows->front().request->number, 7u);
    EXPECT_EQ(rows->front().request->title, "Ours");
    EXPECT_EQ(rows->front().request->reference, "#7");
    const auto calls = gh.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The `-R` value comes from the remote's URL without its `.git` ending. `--head` filters by
    // branch name, which a fork can share, so `isCrossRepository` has to be among the requested
    // fields for the choice above to work.
    EXPECT_EQ(calls[0].args,
              (Args{"pr", "list", "-R", "github.com/owner/name", "--head", "main", "--state", "open", "--limit", "20",
                    "--json", "number,title,state,reviewDecision,isDraft,isCrossRepository"}));
}

TEST_F(Gather, TheGitlabRequestOfAWorktreeBranch)
{
    m_repo.git({"remote", "add", "origin", "https://gitlab.com/group/app.git"});
    ProcessRecorder recorder;
    FakeClient gh{recorder, "gh"};
    FakeClient glab{recorder, "glab"};
    // `iid` is written as a string, as GitLab's GraphQL API gives it, so the number 9 expected
    // below has to be parsed from text.
    const auto request = [](int iid, const std::string& source) {
        return R"({"iid": ")" + std::to_string(iid) + R"(", "title": "MR )" + std::to_string(iid) +
               R"(", "state": "opened", "sourceProject": {"fullPath": ")" + source + R"("}})";
    };
    // The real call carries more arguments than the four named here, the project path among them.
    // Of the two requests, the one from `fork/app` is passed over, and `Group/App` is accepted for
    // `group/app` because project paths are compared without regard to case.
    glab.on({"api", "--hostname", "gitlab.com", "graphql"},
            {.out = R"({"data": {"project": {"mergeRequests": {"pageInfo": {"hasNextPage": false}, "nodes": [)" +
                    request(4, "fork/app") + ", " + request(9, "Group/App") + "]}}}}"});
    use_fakes(gh, glab);

    const auto rows = gather(m_repo.root(), true);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_TRUE(rows->front().request);
    EXPECT_EQ(rows->front().request->number, 9u);
    EXPECT_EQ(rows->front().request->title, "MR 9");
    EXPECT_TRUE(gh.calls().empty());
    const auto calls = glab.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(std::find(calls[0].args.begin(), calls[0].args.end(), "path=group/app"), calls[0].args.end());

    // A host that fails for the branch leaves the row without one.
    ProcessRecorder other;
    FakeClient silent{other, "gh"};
    FakeClient failing{other, "glab"};
    // A failing client must not fail the gathering: the result still holds the rows, and only the
    // request is missing.
    failing.on({}, Answer{.exit_code = 1, .err = "no project"});
    use_fakes(silent, failing);
    const auto without = gather(m_repo.root(), true);
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_FALSE(without->front().request);
}

TEST(GithubListArgs, NameTheRepositoryTheProviderKnows)
{
    // `-R` is given only when the repository path is known, with the host in front when that is
    // known too. A host alone names no repository, so the option is left out and `gh` has to work
    // the repository out from the folder it runs in.
    const struct {
        std::optional<std::string> host;
        std::optional<std::string> path;
        std::string branch;
        Args expected_start;
    } cases[] = {
        {"ghe.example", "owner/name", "main", {"pr", "list", "-R", "ghe.example/owner/name", "--head", "main"}},
        {std::nullopt, "owner/name", "main", {"pr", "list", "-R", "owner/name", "--head", "main"}},
        {"github.com", std::nullopt, "main", {"pr", "list", "--head", "main"}},
        {std::nullopt, std::nullopt, "-x", {"pr", "list", "--head", "-x"}},
    };
    for (const auto& c : cases) {
        orv::forge::Provider provider;
        provider.host = c.host;
        provider.path = c.path;
        const auto args = worktrees::github_list_args(provider, c.branch);
        // The length is checked first because the iterators below would otherwise run past the end
        // of a shorter list.
        ASSERT_GE(args.size(), c.expected_start.size());
        EXPECT_EQ(Args(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(c.expected_start.size())),
                  c.expected_start);
        EXPECT_EQ(Args(args.begin() + static_cast<std::ptrdiff_t>(c.expected_start.size()), args.end()),
                  (Args{"--state", "open", "--limit", "20", "--json",
                        "number,title,state,reviewDecision,isDraft,isCrossRepository"}));
    }
}

TEST_F(Gather, GithubAnswersThatNameNoOwnRequest)
{
    // A request counts only when it is plainly the repository's own. A missing fork flag is not
    // read as false, and a first entry that is not an object gives no request even though a valid
    // one follows it. Numbers must be whole and not negative, so -1 and 2.5 are refused.
    const struct {
        std::string name;
        Answer answer;
        std::optional<std::uint64_t> number;
    } cases[] = {
        {"own", {.out = "[" + github_request_json(3, false) + "]"}, 3},
        {"fork then own", {.out = "[" + github_request_json(4, true) + "," + github_request_json(9, false) + "]"}, 9},
        {"fork only", {.out = "[" + github_request_json(4, true) + "]"}, std::nullopt},
        {"no fork flag", {.out = R"([{"number": 2, "title": "t"}])"}, std::nullopt},
        {"empty", {.out = "[]"}, std::nullopt},
        {"first not an object", {.out = "[1, " + github_request_json(3, false) + "]"}, std::nullopt},
        {"negative number", {.out = R"([{"number": -1, "isCrossRepository": false}])"}, std::nullopt},
        {"fractional number", {.out = R"([{"number": 2.5, "isCrossRepository": false}])"}, std::nullopt},
        {"not JSON", {.out = "oops"}, std::nullopt},
        {"client failed", {.out = "", .exit_code = 1, .err = "no"}, std::nullopt},
    };
    for (const auto& c : cases) {
        ProcessRecorder recorder;
        FakeClient gh{recorder, "gh"};
        gh.on({}, c.answer);
        orv::forge::Provider provider;
        provider.gh = {gh.executable().string(), &orv::tool::GH};
        const auto found = worktrees::github_request(provider, m_repo.root(), "-x");
        // A failed call and an answer without a match both become an empty optional here, so the
        // table does not tell them apart.
        EXPECT_EQ(found ? std::optional(found->number) : std::nullopt, c.number) << c.name;
        const auto calls = gh.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        // The branch `-x` looks like an option, so the check is that it directly follows `--head`
        // unchanged, where it is read as that option's value.
        const auto head = std::find(calls[0].args.begin(), calls[0].args.end(), "--head");
        ASSERT_NE(head, calls[0].args.end()) << c.name;
        EXPECT_EQ(*std::next(head), "-x") << c.name;
    }
}

TEST_F(Gather, TheWorktreeTheWindowShowsIsCurrent)
{
    const auto linked = m_repo.add_worktree("feature");
    // The third case names the same folder with a trailing `.`, so a plain comparison of path
    // texts would find no current row.
    const struct {
        std::filesystem::path shown;
        std::filesystem::path expected;
    } cases[] = {
        {linked.root(), linked.root()},
        {m_repo.root(), m_repo.root()},
        {linked.root() / ".", linked.root()},
    };
    for (const auto& c : cases) {
        const auto rows = gather(c.shown);
        ASSERT_TRUE(rows) << rows.error().message;
        // Every row is checked, so a second row wrongly marked as current fails the test as well
        // as a missing one.
        for (const auto& row : *rows)
            EXPECT_EQ(row.current, row.path == c.expected) << c.shown << " row " << row.path;
    }
}

TEST(CurrentFlags, OnlyTheShownFolderStaysCurrent)
{
    const TempDir dir;
    const auto real = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(real / "shown");
    std::filesystem::create_directories(real / "other");
    std::filesystem::create_symlink(real / "shown", real / "link");
    // `top` fills the entry's own `current` flag, which is input here: it marks the entry as the
    // one for the top level and does not yet say that this is the folder shown.
    const auto entry = [](std::filesystem::path path, bool top) {
        orv::git::Worktree worktree;
        worktree.path = std::move(path);
        worktree.current = top;
        return worktree;
    };
    // An entry that leads to the shown folder wins, even when another one carries the top-level
    // flag. Failing that, a flagged entry is accepted if it is the only one and the top level
    // resolves to the shown folder: `gone` is never created, yet it is current in the fourth case
    // because `link` resolves to `shown`. With two flagged entries, as in the third case, neither
    // is chosen.
    const struct {
        const char* name;
        std::vector<orv::git::Worktree> entries;
        std::filesystem::path top;
        std::filesystem::path current;
        std::vector<bool> expected;
    } cases[] = {
        {"the folder itself",
         {entry(real / "other", true), entry(real / "shown", false)},
         real / "other",
         real / "shown",
         {false, true}},
        {"through a link to the top level",
         {entry(real / "other", true), entry(real / "shown", false)},
         real / "link",
         real / "shown",
         {false, true}},
        {"two top-level entries, neither the folder",
         {entry(real / "other", true), entry(real / "gone", true)},
         real / "link",
         real / "shown",
         {false, false}},
        {"the top-level entry through the top level's canonical path",
         {entry(real / "gone", true), entry(real / "other", false)},
         real / "link",
         real / "shown",
         {true, false}},
        {"a listed link to the folder", {entry(real / "link", true)}, real / "link", real / "shown", {true}},
        {"a shown link", {entry(real / "shown", true)}, real / "shown", real / "link", {true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(worktrees::current_flags(c.entries, c.top, c.current), c.expected) << c.name;
}

TEST_F(Gather, AStalledUpstreamCountGivesUpAndTheGatheringGoesOn)
{
    const auto linked = m_repo.add_worktree("feature");
    const ProcessRecorder recorder;
    // `exec` replaces the shell with `sleep`, so ending the started process ends the sleep itself
    // and leaves no child behind holding its output open. Only the linked worktree's count stalls;
    // the main worktree's goes to the real git.
    recorder.fake("git", "case \"$PWD $*\" in '" + linked.root().string() + " '*' rev-list '*) exec sleep 60;; esac\n" +
                             "exec '" + orv::test::real_program("git").string() + "' \"$@\"\n");
    const auto rows = gather(m_repo.root());
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    const auto* stalled = row_at(*rows, linked.root());
    ASSERT_NE(stalled, nullptr);
    EXPECT_EQ(stalled->ahead, 0u);
    EXPECT_EQ(stalled->behind, 0u);
    // The stall costs this row its counts only. Its subject is read separately and must still
    // arrive, as must the other row's.
    EXPECT_EQ(stalled->subject, "first commit");
    EXPECT_EQ(rows->front().subject, "first commit");
}

// Without its own deadline the client's five minutes would outlast the test's time limit.
TEST_F(Gather, AHostThatNeverAnswersCostsOnlyItsDeadline)
{
    m_repo.git({"remote", "add", "origin", "https://github.com/owner/name.git"});
    ProcessRecorder recorder;
    FakeClient gh{recorder, "gh"};
    FakeClient glab{recorder, "glab"};
    use_fakes(gh, glab);
    // Set after the `FakeClient` was made and under the same name, this script takes the place of
    // its answers. In the opposite order the client would answer at once and no deadline would be
    // tested.
    recorder.fake("gh", "exec sleep 600");
    const auto rows = gather(m_repo.root(), true);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().request, std::nullopt);
    EXPECT_EQ(rows->front().subject, "first commit");
}

TEST_F(Gather, WorktreePathsWithSpacesAndLettersBeyondAscii)
{
    const TempDir dir;
    // The folder is resolved before the name is added, so the path equals the one in the row. The
    // name and the branch below hold two-byte UTF-8 letters, which have to come through unquoted
    // and unescaped.
    const auto path = std::filesystem::canonical(dir.path()) / "my w\xc3\xb6rk tree";
    m_repo.git({"worktree", "add", "-q", "-b", "\xc3\xa9t\xc3\xa9", path.string()});
    const auto rows = gather(path);
    ASSERT_TRUE(rows) << rows.error().message;
    const auto* row = row_at(*rows, path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->name, "my w\xc3\xb6rk tree");
    EXPECT_EQ(row->branch, "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(row->subject, "first commit");
    EXPECT_EQ(row->changes, 0u);
    EXPECT_TRUE(row->current);
}

// Calls the GitLab lookup directly with a fake `glab`. A lookup has three outcomes that the tests
// keep apart: an error, a success without a request, and a success with one.
class GitlabRequest : public GitTest {
protected:
    orv::Result<std::optional<PrBrief>> lookup(const std::string& project_path = "group/app")
    {
        const glab::Project project{project_path, std::nullopt, std::nullopt};
        return worktrees::gitlab_request(m_glab, m_dir.path(), project, "feature",
                                         "iid title sourceProject { fullPath }",
                                         [](const glab::Json& node) -> orv::Result<PrBrief> {
                                             PrBrief brief;
                                             // `stoull` throws on text that is not a number, so
                                             // the nodes built for these tests always carry digits
                                             // in `iid`.
                                             brief.number = std::stoull(glab::text(node, "iid"));
                                             brief.reference = "!" + glab::text(node, "iid");
                                             brief.title = glab::text(node, "title");
                                             return brief;
                                         });
    }

    std::vector<Args> runs() const
    {
        std::vector<Args> found;
        for (const auto& call : m_fake.calls())
            found.push_back(call.args);
        return found;
    }

    TempDir m_dir;
    ProcessRecorder m_recorder;
    // Members are initialised in the order they are declared: the fake needs the recorder, and the
    // tool below takes its path from the fake. Moving one above what it uses would read an object
    // that does not exist yet.
    FakeClient m_fake{m_recorder, "glab"};
    orv::tool::Tool m_glab{m_fake.executable().string(), &orv::tool::GLAB};
};

namespace {

std::string node(int iid, const std::string& source)
{
    return R"({"iid": ")" + std::to_string(iid) + R"(", "title": "MR )" + std::to_string(iid) +
           R"(", "sourceProject": {"fullPath": ")" + source + R"("}})";
}

// `page_info` is placed directly before the `nodes` key, so it must be empty or end with its own
// comma, as `more` and `no_more` do.
std::string page(const std::vector<std::string>& nodes, const std::string& page_info)
{
    std::string joined;
    for (const auto& n : nodes)
        joined += (joined.empty() ? "" : ",") + n;
    return R"({"data": {"project": {"mergeRequests": {)" + page_info + R"("nodes": [)" + joined + "]}}}}";
}

std::string more(const std::string& cursor)
{
    return R"("pageInfo": {"hasNextPage": true, "endCursor": ")" + cursor + R"("}, )";
}

const std::string no_more = R"("pageInfo": {"hasNextPage": false, "endCursor": null}, )";

}  // namespace

TEST_F(GitlabRequest, ForksAreSkippedPageByPage)
{
    // The two answers are given in turn. The first page holds only forks, so the lookup has to go
    // on with the cursor `c1`; it then skips 3 and finds 4.
    m_fake.on({}, std::vector<Answer>{{.out = page({node(1, "fork/app"), node(2, "other/app")}, more("c1"))},
                                      {.out = page({node(3, "someone/app"), node(4, "Group/App")}, no_more)}});
    const auto found = lookup();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->number, 4u);
    EXPECT_EQ((*found)->title, "MR 4");
    const auto calls = runs();
    ASSERT_EQ(calls.size(), 2u);
    const auto query = "query=" + glab::branch_query("iid title sourceProject { fullPath }");
    // The first call has no `after` argument at all, and the second differs from it only by the
    // cursor added at the end.
    EXPECT_EQ(calls[0], (Args{"api", "graphql", "-f", query, "-f", "path=group/app", "-f", "branch=feature"}));
    EXPECT_EQ(calls[1],
              (Args{"api", "graphql", "-f", query, "-f", "path=group/app", "-f", "branch=feature", "-f", "after=c1"}));
}

TEST_F(GitlabRequest, TheQueryAsksForOpenRequestsOfTheBranch)
{
    // `$after` is the one variable without an exclamation mark, so GraphQL lets the first page's
    // call leave it out.
    EXPECT_EQ(glab::branch_query("iid"),
              "query($path: ID!, $branch: String!, $after: String) { project(fullPath: $path) { "
              "mergeRequests(sourceBranches: [$branch], state: opened, first: 100, after: $after) { pageInfo { "
              "hasNextPage endCursor } nodes { iid } } } }");
}

TEST_F(GitlabRequest, PagesThatEndOrCannotGoOn)
{
    // Only a real boolean true in `hasNextPage` means more pages, so the text "true" ends the
    // lookup normally without a request. Once more pages are announced, a cursor that is not text
    // is an error, because the search cannot be completed and "none found" would be unfounded.
    const struct {
        const char* name;
        std::string answer;
        bool fails;
    } cases[] = {
        {"no next page", page({node(1, "fork/app")}, no_more), false},
        {"no page info", page({node(1, "fork/app")}, ""), false},
        {"next page as text", page({}, R"("pageInfo": {"hasNextPage": "true", "endCursor": "c"}, )"), false},
        {"cursor not text", page({}, R"("pageInfo": {"hasNextPage": true, "endCursor": 5}, )"), true},
        {"no project", R"({"data": {"project": null}})", true},
        {"errors", R"({"errors": [{"message": "nope"}]})", true},
        {"client failed", "", true},
    };
    for (const auto& c : cases) {
        ProcessRecorder recorder;
        FakeClient fake{recorder, "glab"};
        fake.on({}, c.answer.empty() ? Answer{.out = "", .exit_code = 1, .err = "down"} : Answer{.out = c.answer});
        // `lookup` runs whatever `m_glab` points to, so each case directs it to its own fake and
        // the call count below starts from zero.
        m_glab.path = fake.executable().string();
        const auto found = lookup();
        EXPECT_EQ(!found, c.fails) << c.name;
        if (found) {
            EXPECT_EQ(*found, std::nullopt) << c.name;
        }
        // No case may ask for a second page or try again after a failure.
        EXPECT_EQ(fake.calls().size(), 1u) << c.name;
    }
}

TEST_F(GitlabRequest, AFiftiethPageThatAnnouncesMoreEndsTheLookup)
{
    // One answer serves every call, so each page announces another and the page limit is all that
    // stops the loop. Giving up must be an error and not an empty result, since requests on later
    // pages were never seen.
    m_fake.on({}, {.out = page({node(1, "fork/app")}, more("next"))});
    const auto found = lookup();
    EXPECT_FALSE(found);
    EXPECT_EQ(runs().size(), worktrees::max_request_pages);
}

TEST_F(GitlabRequest, AHostThatNeverAnswersFailsAtItsDeadline)
{
    m_recorder.fake("glab", "exec sleep 600");
    EXPECT_FALSE(lookup());
    // The stalled run is still recorded, and the count of one shows that the lookup does not try
    // again after the deadline.
    EXPECT_EQ(runs().size(), 1u);
}
